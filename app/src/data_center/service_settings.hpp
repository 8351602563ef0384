// The user's settings for the data service ("data-service.json" in the
// application data folder): the Ed25519 public key that free practice
// packages must be signed with. A missing file, or a missing key, gives the
// data service's own key, so nothing needs to be set for the normal service.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "data_center/verify.hpp"

namespace vd::data_center {

inline constexpr std::string_view kDataServiceSettingsFileName = "data-service.json";

struct DataServiceSettings {
  std::string free_package_public_key = std::string(kDataServicePublicKeyHex);  // 64 hexadecimal digits
};

// One JSON object, every key optional, unknown keys ignored. A file that
// cannot be read or parsed, or a key that is not 32 bytes in hexadecimal,
// fails with a "DATA_CENTER.SETTINGS: " text rather than falling back to the
// default, so a key the user set is never silently ignored.
Result<DataServiceSettings, std::string> load_data_service_settings(const std::filesystem::path& app_dir);

}  // namespace vd::data_center
