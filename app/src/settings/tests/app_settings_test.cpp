/*
 * Checks loading, the exact saved text and the choice of repository folder against real files in
 * temporary folders. The loading table pairs file contents with the settings they must give, or
 * with none where the file must be refused. The other tests cover read errors as opposed to parse
 * errors, the round trip through the file text, and the recovery of the repository folder from a
 * file that fails to load.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "common/testing/temp_dir.hpp"
#include "settings/app_settings.hpp"

namespace vd::settings {
namespace {

// The stream is flushed and closed when the function returns, so a load that follows sees the
// whole text. Binary mode keeps the bytes exactly as given.
void write_text(const stdfs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Gives the defaults with one change applied, so each expected value names only the field that
// differs. The plain function pointer accepts lambdas without captures.
AppSettings with(void (*change)(AppSettings&)) {
  AppSettings s;
  change(s);
  return s;
}

TEST(AppSettingsLoad, NoFileGivesDefaultsAndCreatesNothing) {
  testing::TempDir tmp;
  // Only named, never created, so the last check can show that loading does not make the folder
  // either.
  const auto app = tmp.path() / "app";
  auto loaded = load_app_settings(app);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, AppSettings{});
  EXPECT_EQ(loaded->default_position_mode, "hedging");
  EXPECT_FALSE(stdfs::exists(app));
}

// Each file content and the settings it loads as (nullopt: unreadable).
TEST(AppSettingsLoad, ReadingAndNormalisationTable) {
  // `expected` holds the complete settings, so a row also proves that no other field was changed.
  struct Case {
    const char* name;
    std::string text;
    std::optional<AppSettings> expected;
  };
  const AppSettings defaults;
  // Rows that look alike can take different routes. Volume 1000 is clamped to 100, but volume 0
  // returns to the default 0.1; autosave 0 is clamped to 2, but autosave -1 makes the file
  // unreadable because the field is unsigned. 4294967296 is 2^32, one more than the version field
  // can hold.
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{\"lang\":\"en\"}", with([](AppSettings& s) { s.lang = "en"; })},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF {\"theme\":\"dark\"} \n", with([](AppSettings& s) { s.theme = "dark"; })},
      {"version 7", R"({"version":7})", defaults},
      {"lang EN", R"({"lang":"EN"})", defaults},
      {"theme Dark", R"({"theme":"Dark"})", defaults},
      {"granularity 2h", R"({"defaultGranularity":"2h"})", defaults},
      {"granularity 4H", R"({"defaultGranularity":"4H"})", defaults},
      {"granularity 1mn", R"({"defaultGranularity":"1mn"})", with([](AppSettings& s) { s.default_granularity = "1mn"; })},
      {"balance 0", R"({"defaultInitialBalance":0})", defaults},
      {"balance -5", R"({"defaultInitialBalance":-5.5})", defaults},
      {"balance huge", R"({"defaultInitialBalance":1e12})", with([](AppSettings& s) { s.default_initial_balance = 1e12; })},
      {"volume 1000", R"({"defaultOrderVolume":1000})", with([](AppSettings& s) { s.default_order_volume = 100; })},
      {"volume 0.001", R"({"defaultOrderVolume":0.001})", with([](AppSettings& s) { s.default_order_volume = 0.01; })},
      {"volume 0.0001", R"({"defaultOrderVolume":0.0001})", with([](AppSettings& s) { s.default_order_volume = 0.01; })},
      {"volume 0", R"({"defaultOrderVolume":0})", defaults},
      {"volume -3", R"({"defaultOrderVolume":-3})", defaults},
      {"speed 0.1", R"({"defaultPlaybackSpeed":0.1})", with([](AppSettings& s) { s.default_playback_speed = 0.25; })},
      {"speed 500", R"({"defaultPlaybackSpeed":500})", with([](AppSettings& s) { s.default_playback_speed = 100; })},
      {"speed 0", R"({"defaultPlaybackSpeed":0})", defaults},
      {"autosave 0", R"({"autosaveSeconds":0})", with([](AppSettings& s) { s.autosave_seconds = 2; })},
      {"autosave 1", R"({"autosaveSeconds":1})", with([](AppSettings& s) { s.autosave_seconds = 2; })},
      {"autosave 121", R"({"autosaveSeconds":121})", with([](AppSettings& s) { s.autosave_seconds = 120; })},
      {"position netting", R"({"defaultPositionMode":"netting"})", with([](AppSettings& s) { s.default_position_mode = "netting"; })},
      {"sound on", R"({"soundEnabled":true})", with([](AppSettings& s) { s.sound_enabled = true; })},
      {"quoted folder", "{\"dataRepositoryDir\":\" \\u3000\\\"/data/x\\\" \\t\"}", with([](AppSettings& s) { s.data_repository_dir = "/data/x"; })},
      {"unknown key", R"({"other":[1,2],"lang":"en"})", with([](AppSettings& s) { s.lang = "en"; })},
      {"empty file", "", std::nullopt},
      {"only a brace", "{", std::nullopt},
      {"autosave -1", R"({"autosaveSeconds":-1})", std::nullopt},
      {"autosave 2.5", R"({"autosaveSeconds":2.5})", std::nullopt},
      {"version fraction", R"({"version":1.5})", std::nullopt},
      {"version above u32", R"({"version":4294967296})", std::nullopt},
      {"position Netting", R"({"defaultPositionMode":"Netting"})", std::nullopt},
      {"null value", R"({"soundEnabled":null})", std::nullopt},
      {"string for float", R"({"defaultPlaybackSpeed":"2"})", std::nullopt},
      {"duplicate key", R"({"lang":"en","lang":"zh"})", std::nullopt},
      {"text after object", R"({} x)", std::nullopt},
      {"not an object", R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row, so no row can pass on a file left by the one before.
    testing::TempDir tmp;
    write_text(tmp.path() / "app-settings.json", c.text);
    auto loaded = load_app_settings(tmp.path());
    if (c.expected) {
      // The row's name is printed on failure, since all rows share these lines.
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
      EXPECT_EQ(*loaded, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(loaded) << c.name;
      // rfind with start position 0 can match only at the beginning, so this tests the prefix. The
      // detail after the path is left open.
      EXPECT_EQ(loaded.error().rfind("parse app settings " + (tmp.path() / "app-settings.json").string() + ": ", 0), 0u)
          << c.name << ": " << loaded.error();
    }
  }
}

TEST(AppSettingsLoad, UnreadableFileIsAReadError) {
  testing::TempDir tmp;
  // The metadata of a folder can be read, so the load does not take the route that returns
  // defaults; it fails when it tries to read the bytes.
  stdfs::create_directories(tmp.path() / "app-settings.json");  // a folder in its place
  auto folder = load_app_settings(tmp.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("read app settings ", 0), 0u) << folder.error();

  testing::TempDir bad;
  // The byte FF never occurs in UTF-8. The JSON around it is well formed, and the expected prefix
  // is "read", which pins the encoding check ahead of the parser.
  write_text(bad.path() / "app-settings.json", "{\"lang\":\"\xFF\"}");
  auto invalid = load_app_settings(bad.path());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().rfind("read app settings ", 0), 0u) << invalid.error();
}

TEST(AppSettingsFile, SavedLayoutIsExact) {
  AppSettings s;
  // The quotes inside the path must come out escaped, which the last line of the expected text
  // shows.
  s.data_repository_dir = "/data/\"market\"";
  EXPECT_EQ(settings_file_text(s),
            "{\n"
            "  \"version\": 1,\n"
            "  \"lang\": \"zh\",\n"
            "  \"theme\": \"system\",\n"
            "  \"defaultInitialBalance\": 10000.0,\n"
            "  \"defaultOrderVolume\": 0.1,\n"
            "  \"defaultGranularity\": \"4h\",\n"
            "  \"defaultPositionMode\": \"hedging\",\n"
            "  \"defaultPlaybackSpeed\": 1.0,\n"
            "  \"autosaveSeconds\": 5,\n"
            "  \"soundEnabled\": false,\n"
            "  \"dataRepositoryDir\": \"/data/\\\"market\\\"\"\n"
            "}");
  // The compact form is compared with untouched defaults, where the empty folder still appears as
  // a key with an empty string.
  EXPECT_EQ(settings_compact_json(AppSettings{}),
            R"({"version":1,"lang":"zh","theme":"system","defaultInitialBalance":10000.0,"defaultOrderVolume":0.1,)"
            R"("defaultGranularity":"4h","defaultPositionMode":"hedging","defaultPlaybackSpeed":1.0,"autosaveSeconds":5,)"
            R"("soundEnabled":false,"dataRepositoryDir":""})");
  // What is written reads back to the same settings.
  s.default_playback_speed = 0.25;
  // This number has no exact binary form, so equality after the round trip holds only if the text
  // carries enough digits.
  s.default_initial_balance = 12345.678;
  // Decoding does not normalise, so the closing quote of the folder survives; load_app_settings
  // would strip it.
  EXPECT_EQ(decode_app_settings(settings_file_text(s)).value(), s);
}

TEST(RepositoryFolder, DerivedFromTheChosenFolder) {
  struct Case {
    const char* chosen;
    const char* expected;
  };
  // The name must match as a whole: "VomarReplayData2" is one character longer and gets a child
  // folder. Letter case is ignored, and a match returns the chosen text unchanged, trailing slash
  // included. A relative folder is accepted here because only the save command insists on an
  // absolute one.
  const Case cases[] = {
      {"/mnt/market", "/mnt/market/VomarReplayData"},
      {"/mnt/market/", "/mnt/market/VomarReplayData"},
      {"/mnt/market/vomarreplaydata", "/mnt/market/vomarreplaydata"},
      {"/mnt/market/VOMARREPLAYDATA/", "/mnt/market/VOMARREPLAYDATA/"},
      {"/mnt/VomarReplayData2", "/mnt/VomarReplayData2/VomarReplayData"},
      {"relative", "relative/VomarReplayData"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_data_repository_dir(c.chosen).string(), c.expected) << c.chosen;

  // The outer spaces go first, then two quotes at each end; the space within "a b" and the final
  // slash stay.
  EXPECT_EQ(normalize_dir_input("  \"\"/a b/\"\"  "), "/a b/");
  // Trimming leaves a quoted space, removing the quotes leaves the space, and the second trim
  // leaves nothing.
  EXPECT_EQ(normalize_dir_input(" \" \" "), "");
}

TEST(RepositoryFolder, ResolvedFromSettingsAndKeptWhenAnotherFieldIsBad) {
  testing::TempDir tmp;
  // No settings file exists yet, so the load gives defaults with an empty folder, and the lookup
  // falls to the default name under the application folder.
  EXPECT_EQ(resolve_data_repository_dir(tmp.path()), tmp.path() / "VomarReplayData");

  // The spaces around the path are part of the JSON string, so this also shows that the lookup
  // uses the normalised value.
  write_text(tmp.path() / "app-settings.json", R"({"dataRepositoryDir":" /srv/ticks ","autosaveSeconds":5})");
  EXPECT_EQ(resolve_data_repository_dir(tmp.path()), stdfs::path("/srv/ticks/VomarReplayData"));

  // A bad autosave value makes the file unreadable as a whole, but the
  // user's data must not silently move to the default folder.
  write_text(tmp.path() / "app-settings.json", "\xEF\xBB\xBF{\"autosaveSeconds\":-1,\"dataRepositoryDir\":\"/srv/ticks\"}");
  // Confirms that the full load really fails; otherwise the next check would pass without using
  // the recovery route. The leading byte-order mark means that route has to skip marks as well.
  ASSERT_FALSE(load_app_settings(tmp.path()));
  EXPECT_EQ(resolve_data_repository_dir(tmp.path()), stdfs::path("/srv/ticks/VomarReplayData"));

  // Nothing readable at all: the default folder.
  write_text(tmp.path() / "app-settings.json", "{");
  // The text is not complete JSON, so recovery finds no member to read either, and the lookup
  // still returns a folder instead of an error.
  EXPECT_EQ(resolve_data_repository_dir(tmp.path()), tmp.path() / "VomarReplayData");
}

}  // namespace
}  // namespace vd::settings
