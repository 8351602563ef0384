// The update check: asks the update service for the manifest of this
// platform's channel and, when it names a newer version, builds and verifies
// the installer package for the page to download.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "updater/package.hpp"
#include "updater/update_http.hpp"
#include "updater/version.hpp"

namespace vd::updater {

inline constexpr std::string_view kPlatformLabel = "windows";
inline constexpr std::string_view kArchLabel = "x86_64";

struct UpdateCheckRequest {
  std::optional<std::string> channel;       // absent: "stable"
  std::optional<std::string> manifest_url;  // absent: the settings' address
};
// The command argument (an object; both keys optional or null).
Result<UpdateCheckRequest, std::string> check_request_from_value(const nlohmann::json& value);

struct ManifestPackage {
  std::optional<std::string> platform;
  std::optional<std::string> arch;
  std::optional<std::string> download_url;
  std::optional<std::string> url;
  std::optional<std::string> file_name;
  std::optional<std::uint64_t> file_size;
  std::string sha256;
  std::optional<std::string> signature;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> channel;
  std::optional<std::string> release_notes;
  std::optional<std::string> notes;
  std::optional<std::string> published_at;
  std::optional<bool> mandatory;
  std::optional<std::string> download_url;
  std::optional<std::string> url;
  std::optional<std::string> file_name;
  std::optional<std::uint64_t> file_size;
  std::optional<std::string> sha256;
  std::optional<std::string> signature;
  // `packages`: keyed by platform label (ascending key order) or a list (keys empty).
  struct Packages {
    bool keyed = false;
    std::vector<std::pair<std::string, ManifestPackage>> entries;
  };
  std::optional<Packages> packages;
};

// The manifest JSON (duplicate keys refused, unknown keys ignored, null as
// absent); the reader's description on failure.
Result<UpdateManifest, std::string> parse_manifest(std::string_view text);

// This platform's installer from a manifest whose version is newer (not yet
// validated). Errors: "UPDATE.MANIFEST_INVALID: ...", "UPDATE.PLATFORM_UNAVAILABLE: ...".
Result<UpdatePackage, std::string> manifest_package(const UpdateManifest& manifest);

struct CheckEnvironment {
  std::string default_manifest_url;
  std::string public_key;  // Base64
  UpdateHttpLimits limits;
  std::string current_version = std::string(kCurrentVersion);
};

// The `UpdateCheckResult` as compact JSON, or the first failure's text.
Result<std::string, std::string> check_for_update(const UpdateCheckRequest& request, const CheckEnvironment& env);

}  // namespace vd::updater
