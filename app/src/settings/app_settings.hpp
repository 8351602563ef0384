// The user's application-wide preferences ("app-settings.json" in the
// application data folder): language, theme, the defaults of a new replay,
// the autosave interval, the sound switch and the data repository location.
//
// Nothing is cached: every user loads the file afresh. Loading never writes;
// a missing file gives the defaults. Every value is normalised after reading,
// so callers can rely on the ranges documented below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::settings {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kSettingsFileName = "app-settings.json";
inline constexpr std::string_view kRepositoryFolderName = "VomarReplayData";
inline constexpr std::string_view kImportsFolderName = "imports";

struct AppSettings {
  std::uint32_t version = 1;                      // always 1
  std::string lang = "zh";                        // "zh" | "en"
  std::string theme = "system";                   // "dark" | "light" | "system"
  double default_initial_balance = 10000.0;       // finite, > 0
  double default_order_volume = 0.1;              // 0.01 ... 100
  std::string default_granularity = "4h";         // a timeframe label
  std::string default_position_mode = "hedging";  // "hedging" | "netting"
  double default_playback_speed = 1.0;            // 0.25 ... 100
  std::uint64_t autosave_seconds = 5;             // 2 ... 120
  bool sound_enabled = false;
  std::string data_repository_dir;  // the folder as the user chose it; empty: the default repository

  // Replaces every out-of-range or unknown value as the field comments say.
  void normalize();

  bool operator==(const AppSettings&) const = default;
};

// Reading rules of the file and of the save command's argument: one JSON
// object, every key optional, unknown keys ignored, a duplicate key, a wrong
// type (null included), a negative or fractional integer, or an unknown
// position mode make the whole value unreadable. Leading U+FEFF characters are
// skipped. The result is not yet normalised.
Result<AppSettings, std::string> decode_app_settings(std::string_view text);

// The file layout: pretty-printed with two-space indentation, the eleven keys
// in field order, floats with a fraction ("10000.0"), no final line break.
std::string settings_file_text(const AppSettings& settings);

// The same keys as one compact JSON object (the commands' reply).
std::string settings_compact_json(const AppSettings& settings);

// Trims white space, then double quotes at both ends, then white space again.
std::string normalize_dir_input(std::string_view raw);

// The repository folder that a chosen folder stands for: the folder itself
// when its last component is "VomarReplayData" (any ASCII case), else its
// "VomarReplayData" child.
stdfs::path default_data_repository_dir(const stdfs::path& folder);

// Loads and normalises the settings file of `app_dir`. Errors:
// "read app settings <path>: ..." and "parse app settings <path>: ...".
Result<AppSettings, std::string> load_app_settings(const stdfs::path& app_dir);

// Same, for the application data folder of this user.
Result<AppSettings, std::string> load_app_settings();

// The data repository folder of `app_dir`'s settings. A settings file that
// cannot be decoded as a whole still gives its "dataRepositoryDir" when that
// member can be read on its own, so one bad field never moves the user's data
// to the default folder.
stdfs::path resolve_data_repository_dir(const stdfs::path& app_dir);

// Same, for the application data folder of this user; fails only with
// "app_local_data_dir: ...".
Result<stdfs::path, std::string> data_repository_dir();

}  // namespace vd::settings
