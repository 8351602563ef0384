// The installer download: streams the package's bytes into a temporary file
// in the updates folder while hashing them, reports progress with the event
// "jvr://update_download_progress", checks digest, signature and size, and
// only then gives the file its final name. The body is never held whole in
// memory; it may not exceed 512 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "updater/package.hpp"
#include "updater/update_http.hpp"
#include "updater/version.hpp"

namespace vd::updater {

inline constexpr std::string_view kDownloadProgressEvent = "jvr://update_download_progress";
inline constexpr std::string_view kUpdatesFolder = "updates";

struct DownloadedUpdate {
  std::string version;
  std::string path;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string sha256;  // lower case
  std::uint64_t downloaded_at_ms = 0;
  std::optional<std::string> signature;
};

// {"version","path","fileName","fileSize","sha256","downloadedAtMs","signature"}.
nlohmann::ordered_json downloaded_json(const DownloadedUpdate& downloaded);
// The install command's argument: every key required but `signature`.
Result<DownloadedUpdate, std::string> downloaded_from_value(const nlohmann::json& value);

struct DownloadEnvironment {
  std::filesystem::path app_dir;
  std::string public_key;  // Base64
  UpdateHttpLimits limits;
  std::string current_version = std::string(kCurrentVersion);
  std::function<void(std::string_view event, std::string_view payload)> emit;
};

// The temporary name beside the final one: its extension replaced by
// "download" ("x.exe" -> "x.download", "x" -> "x.download").
std::filesystem::path temporary_download_path(const std::filesystem::path& final_path);

Result<DownloadedUpdate, std::string> download_update(const UpdatePackage& package, const DownloadEnvironment& env);

}  // namespace vd::updater
