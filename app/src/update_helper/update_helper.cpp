#include "update_helper/update_helper.hpp"

#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "common/sha256.hpp"
#include "update_helper/file_version.hpp"

namespace vd::update_helper {
namespace {

namespace stdfs = std::filesystem;

struct HelperArgs {
  std::string handoff_id;
  std::string version;
  std::uint32_t parent_pid = 0;
  stdfs::path installer;
  stdfs::path app;
  stdfs::path status;
  std::string installer_sha256;  // lower-case hexadecimal
};

Result<std::string, std::string> unicode_arg(const std::vector<std::string>& args, std::string_view flag,
                                             std::string_view what) {
  auto v = arg_value(args, flag);
  if (!v) return v;
  if (!platform::is_valid_utf8(*v)) return unexpected(std::string(what) + " is not valid Unicode");
  return v;
}

Result<std::string, std::string> parse_digest(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) break;
    out += c;
  }
  if (out.size() != 64 || text.size() != 64) {
    return unexpected(std::string("invalid installer digest: expected 64 hexadecimal digits"));
  }
  return out;
}

Result<HelperArgs, std::string> read_args(const std::vector<std::string>& args) {
  HelperArgs a;
  auto id = unicode_arg(args, "--handoff-id", "handoff id");
  if (!id) return unexpected(std::move(id).error());
  a.handoff_id = std::move(*id);
  auto version = unicode_arg(args, "--version", "version");
  if (!version) return unexpected(std::move(version).error());
  a.version = std::move(*version);
  auto pid_text = arg_value(args, "--parent-pid");
  if (!pid_text) return unexpected(std::move(pid_text).error());
  if (!platform::is_valid_utf8(*pid_text)) return unexpected(non_unicode_arg_error());
  auto pid = parse_u32_decimal(*pid_text);
  if (!pid) return unexpected("invalid parent pid: " + pid.error());
  a.parent_pid = *pid;
  for (auto [flag, out] : {std::pair<std::string_view, stdfs::path*>{"--installer", &a.installer},
                           {"--app", &a.app},
                           {"--status", &a.status}}) {
    auto v = arg_value(args, flag);
    if (!v) return unexpected(std::move(v).error());
    *out = *v;
  }
  auto digest = arg_value(args, kInstallerDigestFlag);
  if (!digest) return unexpected(std::move(digest).error());
  auto parsed = parse_digest(*digest);
  if (!parsed) return unexpected(std::move(parsed).error());
  a.installer_sha256 = std::move(*parsed);
  return a;
}

}  // namespace

Result<std::string, std::string> file_sha256(const stdfs::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return unexpected(file.error().text);
  Sha256 hash;
  std::vector<std::byte> buffer(1 << 20);
  std::uint64_t offset = 0;
  for (;;) {
    auto n = file->read_at(buffer, offset);
    if (!n) return unexpected(n.error().text);
    if (*n == 0) break;
    hash.update(std::span(buffer.data(), *n));
    offset += *n;
  }
  return hash.finish_hex();
}

namespace {

// One run of the helper. Once "ready" is written the updater relies on the
// status file, so every later write that fails stops the helper there.
class HelperRun {
 public:
  HelperRun(HelperArgs args, const HelperOptions& options) : a_(std::move(args)), options_(options) {}

  Status run() {
    auto installer = platform::canonicalize(a_.installer);
    if (!installer) {
      return unexpected("cannot canonicalize installer " + path_text(a_.installer) + ": " + installer.error().text);
    }
    auto app = platform::canonicalize(a_.app);
    if (!app) return unexpected("cannot canonicalize application " + path_text(a_.app) + ": " + app.error().text);
    installer_ = *installer;
    app_ = *app;
    const stdfs::path install_dir = app_.parent_path();
    if (install_dir.empty()) return unexpected("cannot determine installation directory for " + path_text(app_));
    const std::vector<std::string> installer_argv = {installer_.string(), "/UPDATE", "/P",
                                                     "/D=" + path_text(install_dir)};

    auto parent = platform::ProcessWatch::open(a_.parent_pid);
    if (!parent) {
      return unexpected("cannot open parent process " + std::to_string(a_.parent_pid) + ": " + parent.error().text);
    }
    status_.handoff_id = a_.handoff_id;
    status_.version = a_.version;
    status_.state = "ready";
    status_.parent_pid = a_.parent_pid;
    status_.helper_pid = platform::current_pid();
    status_.updated_at_ms = now_ms();
    VD_TRY(write_handoff_status(a_.status, status_));

    switch (parent->wait_for(options_.parent_timeout_ms)) {
      case platform::ProcessWatch::Outcome::Exited:
        VD_TRY(step("parent_exited"));
        break;
      case platform::ProcessWatch::Outcome::TimedOut:
        status_.error = "old application did not exit within 120 seconds";
        VD_TRY(step("parent_exit_timeout"));
        return unexpected(std::string("old application exit timed out"));
      case platform::ProcessWatch::Outcome::Failed:
        return unexpected(std::string("waiting for parent process failed with 4294967295"));
    }
    parent->close();

    auto pid = launch_checked_installer(installer_argv);
    if (!pid) {
      status_.error = "cannot launch installer " + path_text(installer_) + ": " + pid.error();
      VD_TRY(step("installer_launch_failed"));
      VD_TRY(recover());
      return unexpected(std::string("installer launch failed"));
    }
    status_.installer_pid = static_cast<std::uint32_t>(*pid);
    VD_TRY(step("installer_started"));

    auto code = platform::wait_child(*pid);
    if (!code) return unexpected(installer_wait_error(code.error().text));
    status_.exit_code = *code;
    status_.updated_at_ms = now_ms();
    if (*code != 0) {
      status_.error = "installer exited before completing the update (code Some(" + std::to_string(*code) + "))";
      VD_TRY(step("installer_failed", false));
      VD_TRY(recover());
      return unexpected(std::string("installer failed"));
    }
    if (auto check = verify_installed_version(app_, a_.version); !check) {
      status_.error = check.error();
      VD_TRY(step("installer_target_mismatch", false));
      VD_TRY(recover());
      return unexpected(std::string("installer did not update the active application path"));
    }
    auto relaunched = platform::spawn_process(app_, {app_.string(), std::string(kRelaunchSwitch)});
    if (!relaunched) {
      status_.error = "update installed but application relaunch failed: " + relaunched.error().text;
      VD_TRY(step("relaunch_failed", false));
      return unexpected(std::string("application relaunch failed"));
    }
    status_.relaunch_pid = static_cast<std::uint32_t>(*relaunched);
    return step("installer_succeeded", false);
  }

 private:
  // Runs the installer only when its file has the digest the updater handed
  // over; the error text on failure.
  Result<pid_t, std::string> launch_checked_installer(const std::vector<std::string>& argv) {
    auto digest = file_sha256(installer_);
    if (!digest) return unexpected(std::move(digest).error());
    if (*digest != a_.installer_sha256) {
      return unexpected("SHA-256 " + *digest + " does not match the expected " + a_.installer_sha256);
    }
    auto pid = platform::spawn_process(installer_, argv);
    if (!pid) return unexpected(std::move(pid).error().text);
    return *pid;
  }

  // Records a step; the writer's error when the file cannot be written.
  Status step(const char* state, bool stamp = true) {
    status_.state = state;
    if (stamp) status_.updated_at_ms = now_ms();
    return write_handoff_status(a_.status, status_);
  }

  Status recover() { return start_recovery_app(app_, a_.status, status_); }

  HelperArgs a_;
  const HelperOptions& options_;
  stdfs::path installer_;
  stdfs::path app_;
  UpdateHandoffStatus status_;
};

}  // namespace

Result<std::string, std::string> arg_value(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    if (i + 1 == args.size()) return unexpected("missing value for " + std::string(flag));
    return args[i + 1];
  }
  return unexpected("missing " + std::string(flag));
}

Result<std::uint32_t, std::string> parse_u32_decimal(std::string_view text) {
  if (text.empty()) return unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text;
  if (digits.front() == '+' && digits.size() > 1) digits.remove_prefix(1);
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return unexpected(std::string("invalid digit found in string"));
    const auto d = static_cast<std::uint32_t>(c - '0');
    if (value > (UINT32_MAX - d) / 10) return unexpected(std::string("number too large to fit in target type"));
    value = value * 10 + d;
  }
  return value;
}

std::string non_unicode_arg_error() { return "parent pid is not valid Unicode"; }

std::string installer_wait_error(const std::string& e) { return "cannot wait for installer: " + e; }

Status start_recovery_app(const stdfs::path& app, const stdfs::path& status_path, UpdateHandoffStatus& status) {
  auto pid = platform::spawn_process(app, {app.string(), std::string(kRecoverySwitch)});
  if (!pid) return {};
  status.state = "recovery_app_started";
  status.helper_pid = platform::current_pid();
  status.updated_at_ms = now_ms();
  status.error = "installer failed; recovery application started as pid " + std::to_string(*pid);
  return write_handoff_status(status_path, status);
}

int run_update_helper(const std::vector<std::string>& args, const HelperOptions& options) {
  auto parsed = read_args(args);
  Status outcome = parsed ? HelperRun(std::move(*parsed), options).run() : Status(unexpected(std::move(parsed).error()));
  if (outcome) return 0;
  if (options.report) options.report("update helper failed: " + outcome.error());
  return 1;
}

}  // namespace vd::update_helper
