// Downloading and installing a product's package into the data repository.
// A single-file package (plain or zstd-compressed tick file) is fetched into
// a part file in the repository's "temp" folder, resumed from what an earlier
// run left, checked against its size and SHA-256 (a package without a digest
// is refused; a free practice package must also carry a valid signature),
// decompressed when needed, checked as a tick file and moved into "chunks";
// its first project record is then written. Progress goes out as
// "jvr://data_center_download_progress" events.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "data_center/progress.hpp"
#include "data_center/records.hpp"
#include "platform/maker_hosts.hpp"

namespace vd::data_center {

inline constexpr std::string_view kDownloadCancelledText = "DATA_CENTER.DOWNLOAD_CANCELLED: 下载已取消，已下载的部分会在下次继续";
// The data service's download host, where free practice packages live.
inline constexpr std::string_view kOfficialDownloadHost = platform::kMakerDownloadHost;

struct DownloadEnvironment {
  std::filesystem::path app_dir;     // application data folder (project records)
  std::filesystem::path repository;  // data repository folder
  std::function<void(std::string_view event, std::string_view payload)> emit;
  std::string official_host = std::string(kOfficialDownloadHost);
  std::string public_key_hex;  // empty: the built-in key
  // The whole transfer of one package.
  std::chrono::milliseconds transfer_timeout = std::chrono::hours(12);
  // A transfer that receives less than a byte a second for this long has
  // stalled: it ends with a timeout naming its file and keeps its part file.
  std::chrono::seconds stall_timeout{30};
  // Transfers (chunks and yearly bundles) of one TickPack run that may be
  // under way at once; installation has a worker of its own besides them.
  std::size_t chunk_workers = 4;
  // Unix milliseconds for the progress reports of a TickPack run; empty: the system clock.
  std::function<std::uint64_t()> clock_ms;
};

struct DownloadResult {
  std::string project_file_path;
  std::string tickbin_path;
  std::string symbol;
  bool reused = false;
  std::optional<std::string> data_format;
  std::optional<std::uint64_t> total_chunks;
  std::optional<std::uint64_t> downloaded_chunks;
  std::optional<std::uint64_t> reused_chunks;
  // Compact JSON; absent values leave their keys out.
  std::string to_json() const;
};

Result<DownloadResult, std::string> download_product(const DownloadEnvironment& env, DataCenterProduct product);

// "write <path>: <error>".
std::string io_error_text(const std::filesystem::path& path, std::string_view error);


}  // namespace vd::data_center
