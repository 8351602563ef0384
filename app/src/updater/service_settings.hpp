// The user's settings for the update service ("update-service.json" in the
// application data folder): the manifest address and the Ed25519 public key
// (standard Base64 of 32 bytes) that installers must be signed with. A
// missing file, or a missing key in it, gives the maker's service and key,
// so nothing needs to be set for the normal service.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::updater {

inline constexpr std::string_view kUpdateServiceSettingsFileName = "update-service.json";
inline constexpr std::string_view kDefaultManifestUrl = "https://www.vomardesk.com/wp-json/vomar-replay/v1/desktop-update";
// The maker's signing key; the data service signs free packages with the same one.
inline constexpr std::string_view kDefaultUpdatePublicKey = "SIARfw1uoH59Yrc5fcnCnCGV9tbz22JqbUk888gM4sQ=";

struct UpdateServiceSettings {
  std::string manifest_url = std::string(kDefaultManifestUrl);
  std::string public_key = std::string(kDefaultUpdatePublicKey);
};

// One JSON object, the keys "manifestUrl" and "publicKey" optional texts,
// unknown keys ignored. A file that cannot be read or parsed fails with
// "UPDATE.SETTINGS_INVALID: <path>: <description>" rather than falling back,
// so a key the user set is never silently replaced by another. The key text
// itself is checked when a signature is verified.
Result<UpdateServiceSettings, std::string> load_update_service_settings(const std::filesystem::path& app_dir);

}  // namespace vd::updater
