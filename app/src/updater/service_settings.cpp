#include "updater/service_settings.hpp"

#include "common/fs.hpp"
#include "common/json_strict.hpp"
#include "common/path_text.hpp"

namespace vd::updater {

Result<UpdateServiceSettings, std::string> load_update_service_settings(const std::filesystem::path& app_dir) {
  UpdateServiceSettings settings;
  const auto path = app_dir / kUpdateServiceSettingsFileName;
  if (!fs::exists(path)) return settings;
  const std::string prefix = "UPDATE.SETTINGS_INVALID: " + path_text(path) + ": ";
  auto text = fs::read_file(path, 1 << 20);
  if (!text) return unexpected(prefix + text.error().text);
  auto value = json::parse_strict(*text);
  if (!value) return unexpected(prefix + value.error().display());
  if (!value->is_object()) return unexpected(prefix + json::invalid_type(*value, "an object"));
  for (auto [key, out] : {std::pair<std::string_view, std::string*>{"manifestUrl", &settings.manifest_url},
                          {"publicKey", &settings.public_key}}) {
    const json::Json* v = json::find_member(*value, key);
    if (v == nullptr || v->is_null()) continue;
    auto read = json::read_string(*v);
    if (!read) return unexpected(prefix + std::string(key) + ": " + read.error());
    *out = std::move(*read);
  }
  return settings;
}

}  // namespace vd::updater
