#include "ai/ai_settings.hpp"

#include <sys/stat.h>

#include <limits>

#include "ai/records.hpp"
#include "common/base64.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "platform/text.hpp"
#include "platform/user_data_protection.hpp"

namespace vd::ai {
namespace {

namespace stdfs = std::filesystem;

struct StoredAiSettings {
  std::uint32_t version = 0;
  std::string protection;
  std::string data;
};

Result<StoredAiSettings, std::string> read_stored(const Json& v) {
  StoredAiSettings s;
  const RecordField fields[] = {
      field("version", s.version, read_u32),
      field("protection", s.protection, read_text),
      field("data", s.data, read_text),
  };
  VD_TRY(read_record(v, "StoredAiSettings", fields));
  return s;
}

Result<AiSecretSettings, std::string> read_secret(const Json& v) {
  AiSecretSettings s;
  const RecordField fields[] = {
      field("version", s.version, read_u32),
      field("provider", s.provider, read_text),
      field("endpoint", s.endpoint, read_text),
      field("model", s.model, read_text),
      field("apiKey", s.api_key, read_text),
      field("updatedAtMs", s.updated_at_ms, read_u64),
  };
  VD_TRY(read_record(v, "AiSecretSettings", fields));
  return s;
}

std::string trimmed_or(std::string_view text, std::string_view fallback) {
  const std::string_view t = platform::trim_unicode_whitespace(text);
  return std::string(t.empty() ? fallback : t);
}

}  // namespace

void AiSecretSettings::normalize() {
  version = 1;
  provider = platform::ascii_lower(trimmed_or(provider, kDefaultProvider));
  endpoint = trimmed_or(endpoint, kDefaultEndpoint);
  model = trimmed_or(model, kDefaultModel);
  api_key = std::string(platform::trim_unicode_whitespace(api_key));
}

std::string AiSettingsView::to_json() const {
  nlohmann::ordered_json j;
  j["version"] = version;
  j["provider"] = provider;
  j["endpoint"] = endpoint;
  j["model"] = model;
  j["hasApiKey"] = has_api_key;
  j["updatedAtMs"] = updated_at_ms;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

AiSettingsView view_of(const AiSecretSettings& settings) {
  return {settings.version, settings.provider,       settings.endpoint,
          settings.model,   !settings.api_key.empty(), settings.updated_at_ms};
}

Result<AiSecretSettings, std::string> load_settings(const AppDataDir& app_data_dir) {
  auto app_dir = app_data_dir();
  if (!app_dir) return unexpected(std::move(app_dir).error());
  const stdfs::path dir = *app_dir / kFolderName;
  if (auto r = fs::create_directories(dir); !r) return unexpected("create ai dir: " + r.error().text);
  const stdfs::path path = dir / kFileName;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return AiSecretSettings{};

  const std::string shown = path_text(path);
  auto text = fs::read_file(path, kMaxFileBytes);
  if (!text) return unexpected("read ai settings " + shown + ": " + text.error().text);
  if (!platform::is_valid_utf8(*text)) {
    return unexpected("read ai settings " + shown + ": stream did not contain valid UTF-8");
  }

  auto doc = parse_record_text(*text);
  if (!doc) return unexpected("parse ai settings: " + doc.error());
  auto stored = read_stored(*doc);
  if (!stored) return unexpected("parse ai settings: " + stored.error());
  if (stored->version != 1) {
    return unexpected("AI.STORAGE_VERSION: unsupported ai file version " + std::to_string(stored->version));
  }
  if (stored->protection != kProtection) {
    return unexpected("AI.STORAGE_PROTECTION: unsupported ai protection " + stored->protection);
  }
  auto blob = decode_base64_strict(stored->data);
  if (!blob) return unexpected("decode protected ai: " + blob.error());
  if (blob->size() > std::numeric_limits<std::uint32_t>::max()) return unexpected(std::string(kTooLargeText));

  const platform::UserDataProtection protection(platform::user_protection_key_file(*app_dir));
  auto plain = protection.unprotect(*blob);
  if (!plain) return unexpected("AI.STORAGE_DECRYPT: " + plain.error());
  auto secret = parse_record_text(plain->text());
  if (!secret) return unexpected("parse protected ai: " + secret.error());
  auto settings = read_secret(*secret);
  if (!settings) return unexpected("parse protected ai: " + settings.error());
  settings->normalize();
  return settings;
}

Result<AiSettingsView, std::string> load_settings_view(const AppDataDir& app_data_dir) {
  auto settings = load_settings(app_data_dir);
  if (!settings) return unexpected(std::move(settings).error());
  return view_of(*settings);
}

}  // namespace vd::ai
