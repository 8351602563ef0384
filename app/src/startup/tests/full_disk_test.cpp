// A full disk under the data folders: the settings save and the diagnostics
// export say that the disk is full (the system's text, once, after the one
// path that matters), keep no temporary of what the disk refused, and the
// start-up sweep removes the temporaries that a writer which died left there.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "diagnostics_export/diagnostics_export.hpp"
#include "settings/settings_commands.hpp"
#include "startup/startup_repair.hpp"

namespace vd::startup {
namespace {

namespace stdfs = std::filesystem;

const std::string kDiskFull = fs::IoError::from_errno(ENOSPC).text;

diagnostics_export::DiagnosticsFeed quiet_feed() {
  diagnostics_export::DiagnosticsFeed f;
  f.recent_logs = [] { return std::vector<diagnostics_export::LogRecord>{}; };
  f.recent_errors = [] { return std::vector<diagnostics_export::ErrorRecord>{}; };
  f.recent_error_count = [] { return std::size_t{0}; };
  f.record_event = [](std::string_view, std::string_view) {};
  f.record_page_event = f.record_event;
  f.redact = [](nlohmann::json&) {};
  f.ai_settings = [] { return std::optional<nlohmann::json>(); };
  return f;
}

// Every file below `root` whose name says it is a temporary or a probe.
std::vector<std::string> temporaries_below(const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".tmp") || name.find(".tmp.") != std::string::npos || name.ends_with(".bak")) {
      out.push_back(e.path().string());
    }
  }
  return out;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// What a settings save and a diagnostics export say on the full disk.
struct FullDiskErrors {
  std::string settings;
  std::string diagnostics;
};

FullDiskErrors save_and_export(const stdfs::path& app) {
  settings::AppSettings changed;
  changed.lang = "en";
  FullDiskErrors out;
  auto saved = settings::save_app_settings(changed, app);
  out.settings = saved ? "saved" : saved.error();
  auto exported = diagnostics_export::export_diagnostics(app, std::nullopt, quiet_feed(), 42);
  out.diagnostics = exported ? "exported" : exported.error();
  return out;
}

void expect_disk_full_texts(const stdfs::path& app, const FullDiskErrors& e) {
  const std::string repo = (app / "VomarReplayData").string();
  const std::string bundle = (app / "diagnostics" / "tarvik-diagnostics-42.json").string();
  EXPECT_EQ(e.settings, "数据仓库所在磁盘已满 " + repo + ": " + kDiskFull);
  EXPECT_EQ(e.diagnostics, "write " + bundle + ": " + kDiskFull);
  EXPECT_EQ(occurrences(e.diagnostics, bundle), 1u) << e.diagnostics;
  EXPECT_EQ(occurrences(e.settings, kDiskFull), 1u) << e.settings;
}

TEST(FullDisk, InjectedThroughTheFileLayer) {
  testing::TempDir root;
  const stdfs::path app = root / "app";
  ASSERT_TRUE(settings::save_app_settings(settings::AppSettings{}, app));
  const std::string before = fs::read_file(app / "app-settings.json", 1 << 20).value();
  {
    // The disk takes names but no more bytes, as a full one does.
    fs::ScopedFaultHook full([](fs::FileOp op, const stdfs::path&) {
      return op == fs::FileOp::Write || op == fs::FileOp::Sync ? ENOSPC : 0;
    });
    expect_disk_full_texts(app, save_and_export(app));
  }
  EXPECT_EQ(temporaries_below(root.path()), std::vector<std::string>{});
  EXPECT_EQ(fs::read_file(app / "app-settings.json", 1 << 20).value(), before);

  // The probe passes but the settings file itself finds the disk full: the
  // crash-safe replace's own text, and its temporary is gone too.
  {
    fs::ScopedFaultHook full([](fs::FileOp op, const stdfs::path& p) {
      return op == fs::FileOp::Write && p.filename().string().starts_with("app-settings.json.") ? ENOSPC : 0;
    });
    settings::AppSettings changed;
    changed.lang = "en";
    auto saved = settings::save_app_settings(changed, app);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("write " + (app / "app-settings.json.").string())) << saved.error();
    EXPECT_TRUE(saved.error().ends_with(".tmp: " + kDiskFull)) << saved.error();
  }
  EXPECT_EQ(temporaries_below(root.path()), std::vector<std::string>{});
}

TEST(FullDisk, TheSweepKnowsEveryTemporaryName) {
  testing::TempDir root;
  const stdfs::path app = root / "app";
  const stdfs::path repo = app / "VomarReplayData";
  const stdfs::path package = repo / "imports" / "EURUSD_x_v4_local.tickpack";
  for (const auto& d : {app / "diagnostics", app / "health-cache", package}) stdfs::create_directories(d);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const auto old_time = stdfs::file_time_type::clock::now() - std::chrono::minutes(5);
  struct Case {
    stdfs::path path;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {app / "diagnostics" / ("tarvik-diagnostics-41.json." + dead + ".1765900000000.tmp"), true, true},
      {repo / ".vomar-write-test-1765900000000.tmp", true, true},
      {repo / ".vomar-write-test-1765900000001.tmp", false, false},  // a save may be writing it now
      {repo / ".vomar-write-test-x.tmp", true, false},               // not a probe's name
      {app / "diagnostics" / "tarvik-diagnostics-41.json", true, false},
      {app / "health-cache" / ("0123456789abcdef.json." + dead + ".1765900000000.tmp"), true, true},
      {package / ("manifest.json." + dead + ".1765900000000.tmp"), true, true},
  };
  for (const Case& c : cases) {
    std::ofstream(c.path) << "x";
    if (c.old) stdfs::last_write_time(c.path, old_time);
  }
  EXPECT_EQ(sweep_abandoned_temporaries(app, repo), 4u);
  for (const Case& c : cases) EXPECT_EQ(stdfs::exists(c.path), !c.removed) << c.path;
}

// A tmpfs of its own, filled to the last page. Only where the test may
// mount (root with the capability); elsewhere the injected run above covers
// the same paths.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const stdfs::path& at) : at_(at) {
    stdfs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a filler file until the disk refuses more.
  bool fill() const {
    std::FILE* f = std::fopen((at_ / "filler").c_str(), "wb");
    if (f == nullptr) return false;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    const bool full = errno == ENOSPC;
    std::fclose(f);
    return full;
  }

 private:
  stdfs::path at_;
  bool mounted_ = false;
};

TEST(FullDisk, OnASmallFilesystemOfItsOwn) {
  testing::TempDir root;
  SmallFilesystem disk(root / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const stdfs::path app = root / "disk" / "app";
  ASSERT_TRUE(settings::save_app_settings(settings::AppSettings{}, app));
  ASSERT_TRUE(diagnostics_export::export_diagnostics(app, std::nullopt, quiet_feed(), 41));
  ASSERT_TRUE(disk.fill());
  expect_disk_full_texts(app, save_and_export(app));
  EXPECT_EQ(temporaries_below(root / "disk"), std::vector<std::string>{});
  EXPECT_EQ(sweep_abandoned_temporaries(app, app / "VomarReplayData"), 0u);
}

}  // namespace
}  // namespace vd::startup
