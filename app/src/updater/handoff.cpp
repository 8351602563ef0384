#include "updater/handoff.hpp"

#include <sys/stat.h>

#include <system_error>
#include <thread>

#include "common/fs.hpp"
#include "common/json_strict.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "update_helper/handoff_status.hpp"
#include "update_helper/update_helper.hpp"

namespace vd::updater {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kLogTarget = "tarvik_lib::updater";
constexpr std::string_view kStatusPrefix = "update-handoff-";
constexpr std::string_view kStatusSuffix = ".json";

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool valid_handoff_id(std::string_view id) {
  if (id.empty() || id.size() > 160) return false;
  for (char c : id) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

stdfs::path status_file(const stdfs::path& updates, std::string_view id) {
  return updates / (std::string(kStatusPrefix) + std::string(id) + std::string(kStatusSuffix));
}

std::string system_error_text(const std::error_code& ec) { return fs::IoError::from_errno(ec.value()).text; }

Result<stdfs::path, std::string> resolve(const stdfs::path& path, std::string_view code) {
  auto resolved = platform::canonicalize(path);
  if (!resolved) return unexpected(std::string(code) + ": " + path_text(path) + ": " + resolved.error().text);
  return *resolved;
}

// Whether `inner` lies below `folder`, compared component by component.
bool lies_inside(const stdfs::path& inner, const stdfs::path& folder) {
  auto i = inner.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *f) return false;
  }
  return i != inner.end();
}

// The checks of the file on disk before anything is copied or started.
Status check_downloaded_file(const DownloadedUpdate& d, const InstallEnvironment& env) {
  log::info(kLogTarget, "preparing update handoff for v" + d.version);
  VD_TRY(require_newer_version(d.version, env.current_version));
  log::info(kLogTarget, "update version gate accepted v" + d.version);
  if (!is_sha256_text(d.sha256)) return unexpected(std::string(kSha256InvalidText));
  auto updates = resolve(env.app_dir / kUpdatesFolder, "UPDATE.DIR_CANONICALIZE");
  if (!updates) return unexpected(std::move(updates).error());
  auto file = resolve(d.path, "UPDATE.INSTALL_PATH");
  if (!file) return unexpected(std::move(file).error());
  if (!lies_inside(*file, *updates)) return unexpected(std::string("UPDATE.INSTALL_FORBIDDEN: file is outside update directory"));
  auto digest = update_helper::file_sha256(*file);
  if (!digest) return unexpected("UPDATE.INSTALL_READ: " + path_text(*file) + ": " + digest.error());
  if (*digest != platform::ascii_lower(platform::trim_unicode_whitespace(d.sha256))) {
    return unexpected(std::string("UPDATE.INSTALL_CHECKSUM: downloaded file changed"));
  }
  VD_TRY(verify_update_signature(d.version, *digest, d.signature, env.public_key));
  log::info(kLogTarget, "downloaded update v" + d.version + " passed final validation");
  return {};
}

std::string exit_code_text(const platform::ExitStatus& status) {
  return status.code ? "Some(" + std::to_string(*status.code) + ")" : std::string("None");
}

}  // namespace

std::optional<ActiveHandoff> UpdateHandoffState::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void UpdateHandoffState::set(ActiveHandoff handoff) {
  std::lock_guard lock(mutex_);
  active_ = std::move(handoff);
}

std::string handoff_id(std::uint32_t pid, std::uint64_t now, std::string_view version) {
  std::string tag;
  for (char c : version) {
    if (is_id_char(c)) tag += c;
  }
  if (tag.empty()) tag = "update";
  return std::to_string(pid) + "-" + std::to_string(now) + "-" + tag;
}

Result<std::string, std::string> install_update(const DownloadedUpdate& d, UpdateHandoffState& state,
                                                const InstallEnvironment& env) {
  VD_TRY(check_downloaded_file(d, env));
  auto installer = resolve(d.path, "UPDATE.INSTALL_PATH");
  if (!installer) return unexpected(std::move(installer).error());
  const std::optional<stdfs::path> app = env.app_path ? env.app_path() : platform::current_exe();
  if (!app) return unexpected("UPDATE.APP_PATH: " + fs::IoError::from_errno(ENOENT).text);
  // The installer has passed every check: only now may it be run.
  std::error_code ec;
  stdfs::permissions(*installer, stdfs::perms::owner_exec, stdfs::perm_options::add, ec);

  const stdfs::path updates = env.app_dir / kUpdatesFolder;
  const std::uint32_t own_pid = platform::current_pid();
  const std::string id = handoff_id(own_pid, now_ms(), d.version);
  const stdfs::path helper = updates / ("tarvik-update-helper-" + id + ".exe");
  const stdfs::path status_path = status_file(updates, id);

  log::info(kLogTarget, "copying update helper for handoff " + id);
  if (!stdfs::copy_file(*app, helper, stdfs::copy_options::overwrite_existing, ec)) {
    return unexpected("UPDATE.HELPER_COPY: " + path_text(*app) + " -> " + path_text(helper) + ": " +
                      system_error_text(ec));
  }
  log::info(kLogTarget, "launching update helper for handoff " + id);
  const std::string digest = platform::ascii_lower(platform::trim_unicode_whitespace(d.sha256));
  auto child = platform::ChildProcess::spawn_quiet(
      helper, {helper.string(), std::string(update_helper::kHelperSwitch), "--handoff-id", id, "--version", d.version,
               "--parent-pid", std::to_string(own_pid), "--installer", installer->string(), "--app", app->string(),
               "--status", status_path.string(), std::string(update_helper::kInstallerDigestFlag), digest});
  if (!child) return unexpected("UPDATE.HELPER_LAUNCH: " + path_text(helper) + ": " + child.error().text);
  // The helper outlives this call and the application; it is never killed
  // on the way out.
  (*child)->detach();
  const auto helper_pid = static_cast<std::uint32_t>((*child)->pid());

  const auto deadline = std::chrono::steady_clock::now() + env.acknowledge_timeout;
  for (;;) {
    if (auto status = update_helper::read_handoff_status(status_path); status && status->handoff_id == id) {
      if (status->state == "ready") {
        state.set({id, d.version, status_path, helper_pid});
        log::info(kLogTarget, "update helper accepted v" + d.version + " handoff " + id + " as pid " +
                                  std::to_string(helper_pid));
        json::OrderedJson reply;
        reply["handoffId"] = id;
        reply["version"] = d.version;
        reply["helperPid"] = status->helper_pid;
        reply["state"] = status->state;
        return reply.dump();
      }
      if (status->error) return unexpected("UPDATE.HELPER_REJECTED: " + *status->error);
    }
    auto exited = (*child)->try_wait();
    if (!exited) return unexpected("UPDATE.HELPER_WAIT: " + exited.error().text);
    if (*exited) {
      return unexpected("UPDATE.HELPER_EXITED: helper exited before acknowledgement (" + exit_code_text(**exited) + ")");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      (*child)->terminate();
      (void)(*child)->wait();
      return unexpected(std::string("UPDATE.HELPER_TIMEOUT: helper did not acknowledge the handoff"));
    }
    std::this_thread::sleep_for(env.poll_interval);
  }
}

Status finish_update_exit(std::string_view id, const UpdateHandoffState& state, const std::function<void(int)>& request_exit) {
  const std::optional<ActiveHandoff> active = state.active();
  if (!active) return unexpected(std::string("UPDATE.HANDOFF_MISSING: no update handoff is active"));
  if (active->id != id) return unexpected(std::string("UPDATE.HANDOFF_MISMATCH: update handoff token does not match"));
  auto status = update_helper::read_handoff_status(active->status_path);
  if (!status) return unexpected(std::move(status).error());
  if (status->state != "ready" || status->helper_pid != active->helper_pid) {
    return unexpected("UPDATE.HANDOFF_NOT_READY: helper state is " + status->state);
  }
  log::info(kLogTarget, "exiting application after helper acknowledgement for v" + active->version + " handoff " + active->id);
  request_exit(0);
  return {};
}

Result<std::string, std::string> handoff_status_reply(const std::optional<std::string>& id, const UpdateHandoffState& state,
                                                      const stdfs::path& app_dir) {
  const stdfs::path updates = app_dir / kUpdatesFolder;
  stdfs::path chosen;
  if (id) {
    if (!valid_handoff_id(*id)) return unexpected(std::string("UPDATE.HANDOFF_ID_INVALID: invalid update handoff id"));
    const std::optional<ActiveHandoff> active = state.active();
    chosen = active && active->id == *id ? active->status_path : status_file(updates, *id);
  } else {
    std::error_code ec;
    stdfs::directory_iterator it(updates, ec);
    if (ec == std::errc::no_such_file_or_directory) return std::string("null");
    if (ec) return unexpected("UPDATE.HANDOFF_SCAN: " + path_text(updates) + ": " + system_error_text(ec));
    std::optional<stdfs::file_time_type> newest;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (!platform::is_valid_utf8(name) || name.size() < 15 || !name.starts_with(kStatusPrefix) ||
          !name.ends_with(kStatusSuffix)) {
        continue;
      }
      std::error_code time_ec;
      const auto written = stdfs::last_write_time(it->path(), time_ec);
      if (time_ec) continue;
      if (!newest || written > *newest) {
        newest = written;
        chosen = it->path();
      }
    }
    if (ec) return unexpected("UPDATE.HANDOFF_SCAN: " + path_text(updates) + ": " + system_error_text(ec));
    if (chosen.empty()) return std::string("null");
  }
  struct stat info {};
  if (::stat(chosen.c_str(), &info) != 0) return std::string("null");
  auto status = update_helper::read_handoff_status(chosen);
  if (!status) return unexpected(std::move(status).error());
  return update_helper::handoff_status_json(*status);
}

}  // namespace vd::updater
