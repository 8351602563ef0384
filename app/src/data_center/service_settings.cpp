#include "data_center/service_settings.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "common/json_strict.hpp"
#include "common/path_text.hpp"
#include "data_center/normalize.hpp"
#include "platform/text.hpp"

namespace vd::data_center {
namespace {

constexpr std::string_view kPrefix = "DATA_CENTER.SETTINGS: ";

bool is_key_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

Result<DataServiceSettings, std::string> load_data_service_settings(const std::filesystem::path& app_dir) {
  DataServiceSettings settings;
  const auto path = app_dir / kDataServiceSettingsFileName;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return settings;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf())) return unexpected(std::string(kPrefix) + "read " + path_text(path));
  auto value = vd::json::parse_strict(text.str());
  if (!value) return unexpected(std::string(kPrefix) + value.error().display());
  if (!value->is_object()) return unexpected(std::string(kPrefix) + "not an object");
  if (auto it = value->find("freePackagePublicKey"); it != value->end()) {
    auto key = vd::json::read_string(*it);
    if (!key) return unexpected(std::string(kPrefix) + "freePackagePublicKey: " + key.error());
    const std::string trimmed(trim(*key));
    if (!is_key_hex(trimmed)) return unexpected(std::string(kPrefix) + "freePackagePublicKey is not 32 bytes in hexadecimal");
    settings.free_package_public_key = ascii_lower(trimmed);
  }
  return settings;
}

}  // namespace vd::data_center
