#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/testing/wait.hpp"
#include "platform/process.hpp"
#include "update_helper/file_version.hpp"
#include "update_helper/update_helper.hpp"

namespace vd::update_helper {
namespace {

namespace stdfs = std::filesystem;

TEST(HelperArgs, ValuesAndPidParsing) {
  const std::vector<std::string> args = {"--handoff-id", "--version", "1.2", "--version", "9", "--app"};
  EXPECT_EQ(arg_value(args, "--handoff-id").value(), "--version");
  EXPECT_EQ(arg_value(args, "--version").value(), "1.2");  // the first occurrence wins
  EXPECT_EQ(arg_value(args, "--app").error(), "missing value for --app");
  EXPECT_EQ(arg_value(args, "--status").error(), "missing --status");

  struct Case {
    const char* text;
    const char* result;  // the value, or the error
  };
  const Case cases[] = {
      {"42", "42"},
      {"+42", "42"},
      {"4294967295", "4294967295"},
      {"4294967296", "number too large to fit in target type"},
      {"-1", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"4x", "invalid digit found in string"},
      {" 4", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    auto r = parse_u32_decimal(c.text);
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.result) << c.text;
  }
}

// A fake installation: an application script stamped with a version that
// logs how it was started, an installer script that records what it saw and
// may stamp the application with a new version, and a status file path.
class HelperFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(tmp_.path() / "install");
    stdfs::create_directories(log_);
    write_app("1.0.0");
  }
  void TearDown() override {
    for (pid_t p : children_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }

  void write_script(const stdfs::path& path, const std::string& text, bool executable = true) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
  }
  std::string app_text(const std::string& version) {
    return "#!/bin/sh\n# " VD_FILE_VERSION_MARKER("") + version + "\necho \"$@\" > \"" + log_.string() + "/app$1\"\n";
  }
  void write_app(const std::string& version, bool executable = true) { write_script(app_, app_text(version), executable); }
  // The helper records "installer_started" only once the installer process
  // exists, so an installer that wants to see that record waits for it (up to
  // a minute) instead of assuming the helper got there first.
  void write_installer(int exit_code, const std::string& new_version, bool await_started = false) {
    std::string text = "#!/bin/sh\n";
    if (await_started) {
      text += "i=0\nwhile ! grep -q '\"state\":\"installer_started\"' \"" + status_.string() +
              "\" 2>/dev/null && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n";
    }
    text += "cp \"" + status_.string() + "\" \"" + log_.string() + "/status-at-install.json\"\n" +
            "echo \"$@\" > \"" + log_.string() + "/installer-args\"\n";
    if (!new_version.empty()) text += "cat > \"" + app_.string() + "\" <<'EOF'\n" + app_text(new_version) + "EOF\n";
    text += "exit " + std::to_string(exit_code) + "\n";
    write_script(installer_, text);
  }

  pid_t start_parent(const char* seconds) {
    auto pid = platform::spawn_process("/bin/sleep", {"sleep", seconds});
    EXPECT_TRUE(pid);
    children_.push_back(*pid);
    return *pid;
  }

  std::vector<std::string> args(pid_t parent, const std::string& version, std::string digest = "") {
    if (digest.empty()) digest = file_sha256(installer_).value();
    return {"--handoff-id", "h-7", "--version", version, "--parent-pid", std::to_string(parent), "--installer",
            installer_.string(), "--app", app_.string(), "--status", status_.string(), std::string(kInstallerDigestFlag),
            digest};
  }

  int run(const std::vector<std::string>& a, std::uint64_t timeout_ms = 10'000) {
    HelperOptions options;
    options.parent_timeout_ms = timeout_ms;
    options.report = [this](std::string_view line) { errors_.emplace_back(line); };
    return run_update_helper(a, options);
  }

  std::string status_text() { return fs::read_file(status_, 1 << 16).value_or(std::string("<no status file>")); }

  // Started processes run on their own; wait until the log shows them.
  std::string wait_for_log(const std::string& name) {
    std::string text;
    const bool seen = testing::wait_until([&] {
      text = fs::read_file(log_ / name, 4096).value_or(std::string());
      return !text.empty();
    });
    return seen ? text : "<missing " + name + ">";
  }

  static std::string status_pattern(const std::string& state, const char* installer, const char* relaunch,
                                    const char* exit_code, const std::string& error) {
    return R"(\{"schemaVersion":1,"handoffId":"h-7","version":"2\.0\.0","state":")" + state +
           R"(","parentPid":\d+,"helperPid":\d+,"installerPid":)" + installer + R"(,"relaunchPid":)" + relaunch +
           R"(,"updatedAtMs":\d+,"exitCode":)" + exit_code + R"(,"error":)" + error + R"(\})";
  }

  testing::TempDir tmp_;
  stdfs::path app_ = tmp_.path() / "install" / "vomardesk";
  stdfs::path installer_ = tmp_.path() / "setup.sh";
  stdfs::path status_ = tmp_.path() / "handoff" / "status.json";
  stdfs::path log_ = tmp_.path() / "log";
  std::vector<pid_t> children_;
  std::vector<std::string> errors_;
};

TEST_F(HelperFlow, SuccessRunsTheInstallerAndRelaunches) {
  write_installer(0, "2.0.0", true);
  EXPECT_EQ(run(args(start_parent("0.2"), "2.0.0")), 0) << (errors_.empty() ? "" : errors_[0]);
  EXPECT_EQ(wait_for_log("app--update-relaunch-fallback"), "--update-relaunch-fallback\n");
  EXPECT_EQ(wait_for_log("installer-args"), "/UPDATE /P /D=" + (tmp_.path() / "install").string() + "\n");
  EXPECT_TRUE(std::regex_match(fs::read_file(log_ / "status-at-install.json", 4096).value(),
                               std::regex(status_pattern("installer_started", R"(\d+)", "null", "null", "null"))));
  EXPECT_TRUE(std::regex_match(status_text(), std::regex(status_pattern("installer_succeeded", R"(\d+)", R"(\d+)", "0", "null"))))
      << status_text();
  EXPECT_TRUE(errors_.empty());
}

TEST_F(HelperFlow, FailingInstallerStartsTheRecoveryApplication) {
  write_installer(3, "");
  EXPECT_EQ(run(args(start_parent("0.2"), "2.0.0")), 1);
  EXPECT_EQ(errors_, std::vector<std::string>{"update helper failed: installer failed"});
  EXPECT_EQ(wait_for_log("app--update-recovery"), "--update-recovery\n");
  EXPECT_TRUE(std::regex_match(
      status_text(), std::regex(status_pattern("recovery_app_started", R"(\d+)", "null", "3",
                                               R"("installer failed; recovery application started as pid \d+")"))))
      << status_text();
}

TEST_F(HelperFlow, VersionMismatchIsReportedAndRecovered) {
  // Without the execute bit the recovery start fails, so the mismatch record stays.
  write_app("1.0.0", false);
  write_installer(0, "");
  EXPECT_EQ(run(args(start_parent("0.2"), "2.0.0")), 1);
  EXPECT_EQ(errors_, std::vector<std::string>{"update helper failed: installer did not update the active application path"});
  const std::string message = "installer exited successfully but the active application at " + app_.string() +
                              " is still v1.0.0 (expected v2.0.0); the update was not applied to this installation";
  EXPECT_TRUE(std::regex_match(status_text(), std::regex(status_pattern("installer_target_mismatch", R"(\d+)", "null", "0",
                                                                        "\"" + std::regex_replace(message, std::regex(R"([.()/])"), R"(\$&)") + "\""))))
      << status_text();

  // With a runnable application the recovery start follows.
  write_app("1.0.0");
  errors_.clear();
  EXPECT_EQ(run(args(start_parent("0.2"), "2.0.0")), 1);
  EXPECT_EQ(wait_for_log("app--update-recovery"), "--update-recovery\n");
  EXPECT_NE(status_text().find("\"state\":\"recovery_app_started\""), std::string::npos);
}

TEST_F(HelperFlow, ParentThatDoesNotExitTimesOutWithoutInstalling) {
  write_installer(0, "2.0.0");
  EXPECT_EQ(run(args(start_parent("30"), "2.0.0"), 100), 1);
  EXPECT_EQ(errors_, std::vector<std::string>{"update helper failed: old application exit timed out"});
  EXPECT_TRUE(std::regex_match(status_text(), std::regex(status_pattern("parent_exit_timeout", "null", "null", "null",
                                                                        R"("old application did not exit within 120 seconds")"))))
      << status_text();
  EXPECT_FALSE(stdfs::exists(log_ / "installer-args"));
  EXPECT_EQ(kParentExitTimeoutMs, 120'000u);
}

TEST_F(HelperFlow, InstallerWithAnotherDigestIsNeverRun) {
  write_installer(0, "2.0.0");
  write_app("1.0.0", false);  // keep the launch-failure record visible
  EXPECT_EQ(run(args(start_parent("0.2"), "2.0.0", std::string(64, 'a'))), 1);
  EXPECT_EQ(errors_, std::vector<std::string>{"update helper failed: installer launch failed"});
  EXPECT_NE(status_text().find("\"state\":\"installer_launch_failed\""), std::string::npos);
  EXPECT_NE(status_text().find("does not match the expected " + std::string(64, 'a')), std::string::npos);
  EXPECT_FALSE(stdfs::exists(log_ / "installer-args"));
}

// Once "ready" is on disk the updater trusts the file: a later write that
// fails stops the helper with the writer's text, and nothing further starts.
TEST_F(HelperFlow, StatusWriteFailureAfterReadyStopsTheHelper) {
  struct Case {
    const char* name;
    int installer_exit;
    int failing_rename;        // 1 is "ready"
    const char* state_on_disk;  // the last record that was written
    bool installer_ran;
  };
  const Case cases[] = {
      {"parent_exited", 0, 2, "ready", false},
      {"installer_failed", 1, 4, "installer_started", true},
  };
  for (const Case& c : cases) {
    stdfs::remove_all(log_);
    stdfs::create_directories(log_);
    stdfs::remove(status_);
    errors_.clear();
    write_installer(c.installer_exit, "");
    const auto a = args(start_parent("0.2"), "2.0.0");
    int renames = 0;
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      return op == fs::FileOp::Rename && p == status_ && ++renames == c.failing_rename ? EIO : 0;
    });
    EXPECT_EQ(run(a), 1) << c.name;
    ASSERT_EQ(errors_.size(), 1u) << c.name;
    EXPECT_EQ(errors_[0].rfind("update helper failed: commit update handoff status ", 0), 0u) << errors_[0];
    EXPECT_NE(status_text().find(std::string("\"state\":\"") + c.state_on_disk + "\""), std::string::npos) << c.name;
    // The helper waits for the installer it started, so these are settled.
    EXPECT_EQ(stdfs::exists(log_ / "installer-args"), c.installer_ran) << c.name;
    EXPECT_FALSE(stdfs::exists(log_ / "app--update-relaunch-fallback")) << c.name;
    EXPECT_FALSE(stdfs::exists(log_ / "app--update-recovery")) << c.name;
  }
}

TEST_F(HelperFlow, FailuresBeforeReadyLeaveNoStatusFile) {
  write_installer(0, "2.0.0");
  const pid_t parent = start_parent("0.2");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  auto with = [&](std::size_t index, std::string value) {
    auto a = args(parent, "2.0.0");
    a[index] = std::move(value);
    return a;
  };
  auto without_last = args(parent, "2.0.0");
  without_last.pop_back();
  const std::vector<Case> cases = {
      {with(5, "+x"), "invalid parent pid: invalid digit found in string"},
      {with(5, "4294967296"), "invalid parent pid: number too large to fit in target type"},
      {with(5, ""), "invalid parent pid: cannot parse integer from empty string"},
      {with(5, "\xFF"), "parent pid is not valid Unicode"},
      {with(1, "\xC0"), "handoff id is not valid Unicode"},
      {with(3, "\xFF"), "version is not valid Unicode"},
      {with(2, "--other"), "missing --version"},
      {without_last, "missing value for --installer-sha256"},
      {with(13, "xyz"), "invalid installer digest: expected 64 hexadecimal digits"},
      {with(7, (tmp_.path() / "nope").string()),
       "cannot canonicalize installer " + (tmp_.path() / "nope").string() + ": No such file or directory (os error 2)"},
      {with(9, (tmp_.path() / "gone").string()),
       "cannot canonicalize application " + (tmp_.path() / "gone").string() + ": No such file or directory (os error 2)"},
      {with(5, "999999999"), "cannot open parent process 999999999: No such process (os error 3)"},
  };
  for (const auto& c : cases) {
    errors_.clear();
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(errors_, std::vector<std::string>{"update helper failed: " + c.error});
  }
  EXPECT_FALSE(stdfs::exists(status_));
}

}  // namespace
}  // namespace vd::update_helper
