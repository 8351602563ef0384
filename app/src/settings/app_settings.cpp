/*
 * Reads the settings file into an AppSettings, writes one back as JSON text, and derives the data
 * repository folder from it. A load passes through the file read, a UTF-8 check, strict parsing,
 * member-by-member decoding and finally normalize(), so type errors stop the load while odd but
 * well-typed values are mostly corrected. Both writers draw on one member table, which keeps their
 * keys and order identical. The folder lookup prefers a full load and otherwise picks its single
 * member out of the damaged file.
 */
#include "settings/app_settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common/float_text.hpp"
#include "common/fs.hpp"
#include "common/json_strict.hpp"
#include "common/path_text.hpp"
#include "platform/app_dirs.hpp"
#include "platform/text.hpp"

namespace vd::settings {
namespace {

using json::Json;

// A settings file is a few hundred bytes; anything this large is not one.
constexpr std::uint64_t kMaxSettingsFileBytes = 4ull << 20;

// Matched exactly and with case: "4h" is accepted, while "4H" and "2h" fall back to the default in
// normalize().
constexpr std::array<std::string_view, 9> kGranularities = {"1m", "5m", "15m", "30m", "1h", "4h", "1d", "1w", "1mn"};

// Loops because a file can begin with more than one mark, and the JSON parser should see none of
// them. The result is a view into the caller's text, so that text must outlive it.
std::string_view skip_byte_order_marks(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

// The finite test is needed besides the sign test, since infinity is also greater than 0.
double positive_or(double value, double fallback) { return std::isfinite(value) && value > 0 ? value : fallback; }

// Reads one optional member into `out` with `reader`; errors name the key.
template <class T, class Reader>
Status read_member(const Json& object, std::string_view key, T& out, Reader reader) {
  const Json* v = json::find_member(object, key);
  // An absent key leaves `out` untouched, so the field keeps the default it was constructed with.
  if (v == nullptr) return {};
  auto r = reader(*v);
  if (!r) return unexpected(r.error() + " for key `" + std::string(key) + "`");
  out = std::move(*r);
  return {};
}

// An unknown mode fails the decode instead of being replaced, unlike an unknown language or theme.
// normalize() therefore has no step for this field. "Netting" gives "unknown variant `Netting`,
// expected `hedging` or `netting`", to which read_member adds the key.
Result<std::string, std::string> read_position_mode(const Json& v) {
  auto s = json::read_string(v);
  if (!s) return s;
  if (*s != "hedging" && *s != "netting") {
    return unexpected("unknown variant `" + *s + "`, expected `hedging` or `netting`");
  }
  return s;
}

Result<AppSettings, std::string> decode_value(const Json& v) {
  if (!v.is_object()) return unexpected(json::invalid_type(v, "struct AppSettings"));
  // Starts from the defaults and overwrites them in the order below; the first unreadable member
  // ends the decode, so the error names the earliest bad field in this order, not in file order.
  AppSettings s;
  VD_TRY(read_member(v, "version", s.version, json::read_u32));
  VD_TRY(read_member(v, "lang", s.lang, json::read_string));
  VD_TRY(read_member(v, "theme", s.theme, json::read_string));
  VD_TRY(read_member(v, "defaultInitialBalance", s.default_initial_balance, json::read_f64));
  VD_TRY(read_member(v, "defaultOrderVolume", s.default_order_volume, json::read_f64));
  VD_TRY(read_member(v, "defaultGranularity", s.default_granularity, json::read_string));
  VD_TRY(read_member(v, "defaultPositionMode", s.default_position_mode, read_position_mode));
  VD_TRY(read_member(v, "defaultPlaybackSpeed", s.default_playback_speed, json::read_f64));
  VD_TRY(read_member(v, "autosaveSeconds", s.autosave_seconds, json::read_u64));
  VD_TRY(read_member(v, "soundEnabled", s.sound_enabled, json::read_bool));
  VD_TRY(read_member(v, "dataRepositoryDir", s.data_repository_dir, json::read_string));
  return s;
}

// Floats always carry a fraction so that they read back as floats.
std::string float_text(double v) {
  std::string s = format_shortest(v);
  // Whole numbers get the suffix, so 10000 becomes "10000.0". A point or an exponent already marks
  // a float, and the letters n and a keep "nan" and "inf" from being extended.
  if (s.find_first_of(".eEna") == std::string::npos) s += ".0";
  return s;
}

// Non-ASCII characters are written as they are, and invalid UTF-8 becomes the replacement
// character; the library's default handler would throw on it.
std::string string_text(const std::string& s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The eleven members in field order, as (key, JSON value text).
std::array<std::pair<std::string_view, std::string>, 11> members(const AppSettings& s) {
  // The second half of each pair is finished JSON, with strings already quoted and escaped, so the
  // writers append it unchanged. A new field needs an entry here and a read_member line in
  // decode_value, or it will not survive a save and load.
  return {{
      {"version", std::to_string(s.version)},
      {"lang", string_text(s.lang)},
      {"theme", string_text(s.theme)},
      {"defaultInitialBalance", float_text(s.default_initial_balance)},
      {"defaultOrderVolume", float_text(s.default_order_volume)},
      {"defaultGranularity", string_text(s.default_granularity)},
      {"defaultPositionMode", string_text(s.default_position_mode)},
      {"defaultPlaybackSpeed", float_text(s.default_playback_speed)},
      {"autosaveSeconds", std::to_string(s.autosave_seconds)},
      {"soundEnabled", s.sound_enabled ? "true" : "false"},
      {"dataRepositoryDir", string_text(s.data_repository_dir)},
  }};
}

// Only the repository location, read on its own from a file whose other
// members may be unreadable.
std::string salvage_repository_dir(std::string_view text) {
  // The last argument turns exceptions off; a syntax error yields a discarded value, tested next.
  // Member types are not checked here, which is why a bad autosave value elsewhere does no harm.
  const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  const Json* dir = json::find_member(doc, "dataRepositoryDir");
  if (dir == nullptr || !dir->is_string()) return {};
  return normalize_dir_input(dir->get<std::string>());
}

}  // namespace

void AppSettings::normalize() {
  version = 1;
  if (lang != "zh" && lang != "en") lang = "zh";
  if (theme != "dark" && theme != "light" && theme != "system") theme = "system";
  default_initial_balance = positive_or(default_initial_balance, 10000.0);
  // positive_or runs before the clamp because std::clamp would pass a NaN through. It also
  // separates two cases: 0 or -3 becomes the default 0.1, whereas 0.001 is merely too small and
  // becomes 0.01.
  default_order_volume = std::clamp(positive_or(default_order_volume, 0.1), 0.01, 100.0);
  if (std::find(kGranularities.begin(), kGranularities.end(), default_granularity) == kGranularities.end()) {
    default_granularity = "4h";
  }
  default_playback_speed = std::clamp(positive_or(default_playback_speed, 1.0), 0.25, 100.0);
  // No default is involved here: 0 becomes 2 and 121 becomes 120.
  autosave_seconds = std::clamp<std::uint64_t>(autosave_seconds, 2, 120);
  data_repository_dir = normalize_dir_input(data_repository_dir);
}

Result<AppSettings, std::string> decode_app_settings(std::string_view text) {
  auto doc = json::parse_strict(skip_byte_order_marks(text));
  if (!doc) return unexpected(doc.error().display());
  return decode_value(*doc);
}

std::string settings_file_text(const AppSettings& settings) {
  std::string out = "{\n";
  const auto m = members(settings);
  for (std::size_t i = 0; i < m.size(); ++i) {
    out += "  \"";
    out += m[i].first;
    out += "\": ";
    out += m[i].second;
    out += i + 1 < m.size() ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

std::string settings_compact_json(const AppSettings& settings) {
  std::string out = "{";
  const auto m = members(settings);
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i > 0) out += ",";
    out += "\"";
    out += m[i].first;
    out += "\":";
    out += m[i].second;
  }
  out += "}";
  return out;
}

std::string normalize_dir_input(std::string_view raw) {
  std::string_view s = platform::trim_unicode_whitespace(raw);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  // The second trim removes space that stood inside the quotes. Quotes in the middle of the path
  // are kept.
  return std::string(platform::trim_unicode_whitespace(s));
}

stdfs::path default_data_repository_dir(const stdfs::path& folder) {
  std::string_view s = folder.native();
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  // Trailing slashes are gone by now, otherwise the last component would be empty. The root "/" is
  // kept whole, has an empty last component and so gives "/VomarReplayData".
  const std::size_t slash = s.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  // The equal-length test comes first because std::equal takes its length from `last` alone and
  // could otherwise read past the constant.
  const bool named = last.size() == kRepositoryFolderName.size() && platform::is_valid_utf8(last) &&
                     std::equal(last.begin(), last.end(), kRepositoryFolderName.begin(), [](char a, char b) {
                       auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                       return lower(a) == lower(b);
                     });
  // Returns the folder as given, with its own letter case and any trailing slash.
  if (named) return folder;
  return folder / std::string(kRepositoryFolderName);
}

Result<AppSettings, std::string> load_app_settings(const stdfs::path& app_dir) {
  const stdfs::path path = app_dir / std::string(kSettingsFileName);
  // No readable metadata (no file, no folder, no access): the defaults.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return AppSettings{};
  auto bytes = fs::read_file(path, kMaxSettingsFileBytes);
  if (!bytes) return unexpected("read app settings " + path_text(path) + ": " + bytes.error().text);
  // Checked ahead of parsing, so bad encoding is reported as a read error and not as a parse
  // error.
  if (!platform::is_valid_utf8(*bytes)) {
    return unexpected("read app settings " + path_text(path) + ": stream did not contain valid UTF-8");
  }
  auto decoded = decode_app_settings(*bytes);
  if (!decoded) return unexpected("parse app settings " + path_text(path) + ": " + decoded.error());
  decoded->normalize();
  return decoded;
}

Result<AppSettings, std::string> load_app_settings() {
  auto dir = platform::app_local_data_dir();
  if (!dir) return unexpected(dir.error());
  return load_app_settings(*dir);
}

stdfs::path resolve_data_repository_dir(const stdfs::path& app_dir) {
  std::string chosen;
  // Failure is never reported to the caller. With "autosaveSeconds": -1 the load fails, the file
  // is read a second time and only the folder is taken from it; if that fails too, `chosen` stays
  // empty and selects the default folder.
  if (auto loaded = load_app_settings(app_dir)) {
    chosen = loaded->data_repository_dir;
  } else if (auto bytes = fs::read_file(app_dir / std::string(kSettingsFileName), kMaxSettingsFileBytes)) {
    chosen = salvage_repository_dir(skip_byte_order_marks(*bytes));
  }
  chosen = std::string(platform::trim_unicode_whitespace(chosen));
  if (chosen.empty()) return app_dir / std::string(kRepositoryFolderName);
  return default_data_repository_dir(chosen);
}

Result<stdfs::path, std::string> data_repository_dir() {
  auto dir = platform::app_local_data_dir();
  if (!dir) return unexpected(dir.error());
  return resolve_data_repository_dir(*dir);
}

}  // namespace vd::settings
