// The steps that the single-file and TickPack downloads share: a resumable
// transfer into a part file, zstd decompression, the move into place and the
// first project record of an installed product.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "data_center/download.hpp"
#include "data_center/package_rules.hpp"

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
// text and keeps the part file; so does a transfer that stalls longer than
// the environment's stall limit. A part file left empty is removed. Error
// texts name `subject` (for example "分片 EURUSD_2024_03"); the network
// library's own text goes to the log, not to the user.
Status fetch_into(const DownloadEnvironment& env, const std::string& symbol, const std::string& url, const std::string& subject,
                  const std::filesystem::path& part, std::uint64_t offset,
                  const std::function<void(std::uint64_t written)>& progress, const TransferShare& share = {});

// How much output a decompression may produce before it is refused.
struct DecompressBound {
  // The size the manifest promises; more output fails with `size_error`.
  std::optional<std::uint64_t> raw_size;
  // Bound by the size that the tick file header in the first 128 bytes
  // claims (and check that much free space) when no raw size is known.
  bool tick_file_header = false;
  std::string size_error;
};
// Decompresses `from` into `to`, never writing past the bound; on any
// failure `to` is removed.
Status decompress_zst(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& symbol,
                      const DecompressBound& bound);
// Renames within one file system and syncs the folder.
Status move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);
// Records the installed package in the catalog's `assets` table (its chunk
// counts when `counts` carries them), so the local data list knows it.
Status record_asset(const std::filesystem::path& repository, const DataCenterProduct& product,
                    const std::filesystem::path& installed, PackageFormat format, const DownloadResult& counts);
Result<std::string, std::string> write_project_record(const DownloadEnvironment& env, const DataCenterProduct& product,
                                                      const std::filesystem::path& installed);

}  // namespace vd::data_center::detail
