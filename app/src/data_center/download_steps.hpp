// The steps that the single-file and TickPack downloads share: a resumable
// transfer into a part file, zstd decompression, the move into place and the
// first project record of an installed product.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "data_center/download.hpp"

namespace vd::data_center::detail {

// How a transfer runs beside others of the same run.
struct TransferShare {
  // Turns true when the rest of the run failed.
  const std::atomic<bool>* halt = nullptr;
  // Transfers of the run that may be under way at once; they split the rate limit.
  std::uint64_t transfers = 1;
};

// Fetches `url` into `part`, continuing after `offset` bytes when the server
// sends the rest; `progress` gets the part file's size as it grows. A
// cancellation of `symbol`, or the share's halt, stops it with the cancelled
// text and keeps the part file.
Status fetch_into(const DownloadEnvironment& env, const std::string& symbol, const std::string& url,
                  const std::filesystem::path& part, std::uint64_t offset,
                  const std::function<void(std::uint64_t written)>& progress, const TransferShare& share = {});
Status decompress_zst(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& symbol);
// Renames within one file system and syncs the folder.
Status move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);
Result<std::string, std::string> write_project_record(const DownloadEnvironment& env, const DataCenterProduct& product,
                                                      const std::filesystem::path& installed);

}  // namespace vd::data_center::detail
