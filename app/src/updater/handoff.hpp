// The hand-off of an installation to the update helper and the two small
// commands that close the cycle: letting the application exit once the
// helper reports "ready", and reading a helper's status file.
//
// Installing checks the downloaded file once more (inside the updates folder,
// SHA-256, signature), copies the running program into the updates folder as
// "tarvik-update-helper-<id>.exe", starts that copy in helper mode and polls
// its status file "update-handoff-<id>.json" until it reports "ready".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "updater/download.hpp"
#include "updater/version.hpp"

namespace vd::updater {

struct ActiveHandoff {
  std::string id;
  std::string version;
  std::filesystem::path status_path;
  std::uint32_t helper_pid = 0;
};

// The application's record of the latest successful hand-off; set only by a
// successful install, never cleared while the application runs.
class UpdateHandoffState {
 public:
  std::optional<ActiveHandoff> active() const;
  void set(ActiveHandoff handoff);

 private:
  mutable std::mutex mutex_;
  std::optional<ActiveHandoff> active_;
};

struct InstallEnvironment {
  std::filesystem::path app_dir;
  std::string public_key;  // Base64
  std::string current_version = std::string(kCurrentVersion);
  // The running program's file as the system reports it.
  std::function<std::optional<std::filesystem::path>()> app_path;
  std::chrono::milliseconds acknowledge_timeout{8'000};
  std::chrono::milliseconds poll_interval{40};
};

// "<pid>-<unix ms>-<version tag>", the tag being the version's ASCII letters,
// digits, "-", "." and "_" ("update" when none remain).
std::string handoff_id(std::uint32_t pid, std::uint64_t now_ms, std::string_view version);

// The reply {"handoffId","version","helperPid","state"} as compact JSON.
Result<std::string, std::string> install_update(const DownloadedUpdate& downloaded, UpdateHandoffState& state,
                                                const InstallEnvironment& env);

// Ends the application through `request_exit` when the active hand-off has
// this id and its helper still reports "ready" under the recorded pid.
Status finish_update_exit(std::string_view handoff_id, const UpdateHandoffState& state,
                          const std::function<void(int)>& request_exit);

// The status record of the given hand-off, or of the newest status file in
// the updates folder when no id is given; "null" when there is none.
Result<std::string, std::string> handoff_status_reply(const std::optional<std::string>& handoff_id,
                                                      const UpdateHandoffState& state,
                                                      const std::filesystem::path& app_dir);

}  // namespace vd::updater
