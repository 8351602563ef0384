/*
 * Runs get_app_settings and save_app_settings against real temporary folders and checks both the
 * returned value and what is left on disk. A successful save returns the normalized settings,
 * creates the repository folder and writes app-settings.json. The refusal and failure tests check
 * the error text and then that the settings file is absent or unchanged.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "settings/settings_commands.hpp"

namespace vd::settings {
namespace {

// The is_directory test comes first because is_empty throws on a missing path; this way a missing
// folder simply fails the expectation.
bool is_empty_dir(const stdfs::path& dir) { return stdfs::is_directory(dir) && stdfs::is_empty(dir); }

TEST(SettingsCommands, GetRepliesDefaultsOrTheLoadError) {
  testing::TempDir tmp;
  EXPECT_EQ(get_app_settings(tmp.path()).value(), settings_compact_json(AppSettings{}));
  // A file that exists but is empty is a load error, unlike a missing file, which yields the
  // defaults.
  std::ofstream(tmp.path() / "app-settings.json") << "";
  auto broken = get_app_settings(tmp.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("parse app settings ", 0), 0u);
}

TEST(SettingsCommands, SaveCreatesTheRepositoryAndStoresTheChosenFolder) {
  testing::TempDir tmp;
  const auto app = tmp.path() / "app";
  AppSettings s;
  // The location arrives as spaces, quote, path, quote, space; the save must return the bare path.
  s.data_repository_dir = "  \"" + (tmp.path() / "x").string() + "\" ";
  s.autosave_seconds = 500;
  auto saved = save_app_settings(s, app);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->data_repository_dir, (tmp.path() / "x").string());
  // Out-of-range input is clamped, not refused: 500 comes back as 120.
  EXPECT_EQ(saved->autosave_seconds, 120u);
  // The probe file was written and removed again.
  EXPECT_TRUE(is_empty_dir(tmp.path() / "x" / "VomarReplayData"));
  auto stored = fs::read_file(app / "app-settings.json", 1 << 20);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, settings_file_text(*saved));
  EXPECT_EQ(load_app_settings(app).value(), *saved);

  // Empty location: the default repository in the application data folder.
  auto defaults = save_app_settings(AppSettings{}, app);
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_TRUE(is_empty_dir(app / "VomarReplayData"));
}

TEST(SettingsCommands, SaveRefusesFilesAndStoresNothing) {
  testing::TempDir tmp;
  const auto app = tmp.path() / "app";
  std::ofstream(tmp.path() / "file.txt") << "x";
  stdfs::create_directories(tmp.path() / "parent");
  std::ofstream(tmp.path() / "parent" / "VomarReplayData") << "x";

  AppSettings chosen_file;
  chosen_file.data_repository_dir = (tmp.path() / "file.txt").string();
  auto r1 = save_app_settings(chosen_file, app);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "数据仓库位置不能选择文件，请选择文件夹：" + (tmp.path() / "file.txt").string());

  // Here the chosen location is a proper folder, but the repository name inside it is taken by a
  // file, so the error names the child path.
  AppSettings child_file;
  child_file.data_repository_dir = (tmp.path() / "parent").string();
  auto r2 = save_app_settings(child_file, app);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "数据仓库路径指向了文件，请选择其它文件夹：" + (tmp.path() / "parent" / "VomarReplayData").string());

  EXPECT_FALSE(stdfs::exists(app / "app-settings.json"));
}

TEST(SettingsCommands, SaveRefusesRelativeAndNulLocationsBeforeCreatingAnything) {
  testing::TempDir tmp;
  const auto app = tmp.path() / "app";
  // The process id keeps the name from matching a folder that already exists, which would fail the
  // must_not_exist check.
  const std::string rel = "vd-rel-repo-" + std::to_string(::getpid());
  struct Case {
    std::string location;
    std::string error;
    stdfs::path must_not_exist;  // where a careless save would have created a folder
  };
  // The NUL strings need explicit lengths, since a plain literal would end at the NUL. Their
  // must_not_exist is the part before it, the folder a C path call would see.
  const Case cases[] = {
      {"../../" + rel, std::string(kRepositoryRelativeText) + "../../" + rel, stdfs::current_path() / "../.." / rel},
      {rel, std::string(kRepositoryRelativeText) + rel, stdfs::current_path() / rel},
      {(tmp.path() / "a").string() + std::string("\0b", 2), std::string(kRepositoryNulText), tmp.path() / "a"},
      {std::string("a\0b", 3), std::string(kRepositoryNulText), stdfs::current_path() / "a"},
  };
  for (const Case& c : cases) {
    AppSettings s;
    s.data_repository_dir = c.location;
    auto r = save_app_settings(s, app);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(stdfs::exists(c.must_not_exist)) << c.must_not_exist;
  }
  // Even the application data folder is absent, so the location is checked before any folder is
  // made.
  EXPECT_FALSE(stdfs::exists(app));
}

TEST(SettingsCommands, FailedProbeKeepsThePreviousFile) {
  testing::TempDir tmp;
  const auto app = tmp.path() / "app";
  ASSERT_TRUE(save_app_settings(AppSettings{}, app));
  const std::string before = fs::read_file(app / "app-settings.json", 1 << 20).value();

  AppSettings changed;
  changed.lang = "en";
  {
    // Only creating the probe file fails, with EROFS; other operations get 0, so the error must
    // come from the probe.
    fs::ScopedFaultHook hook([](fs::FileOp op, const stdfs::path& p) {
      return op == fs::FileOp::Create && p.filename().string().rfind(".vomar-write-test-", 0) == 0 ? EROFS : 0;
    });
    auto r = save_app_settings(changed, app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("数据仓库目录不可写 " + (app / "VomarReplayData").string() + ": ", 0), 0u) << r.error();
  }
  {
    // Now the probe can be created but not removed, and that alone must also fail the save.
    fs::ScopedFaultHook hook([](fs::FileOp op, const stdfs::path&) { return op == fs::FileOp::Remove ? EBUSY : 0; });
    auto r = save_app_settings(changed, app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("清理数据仓库写入探针失败 " + (app / "VomarReplayData").string() + "/.vomar-write-test-", 0), 0u)
        << r.error();
  }
  // Identical bytes show that the "en" of either failed save never reached the file.
  EXPECT_EQ(fs::read_file(app / "app-settings.json", 1 << 20).value(), before);
}

}  // namespace
}  // namespace vd::settings
