// Attaches the updater's commands: the update check, the installer download,
// the install hand-off, the exit after the hand-off and the hand-off status.
// The install, exit and status commands use the managed UpdateHandoffState
// registered under "handoffState".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "updater/handoff.hpp"
#include "updater/update_http.hpp"

namespace vd::updater {

struct UpdaterDeps {
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
  std::function<void(std::string_view event, std::string_view payload)> emit_event;
  // Ends the application with this exit code.
  std::function<void(int code)> request_exit;
  // Tests shorten the waits and point at a stand-in program.
  UpdateHttpLimits limits;
  std::function<std::optional<std::filesystem::path>()> app_path;
  std::chrono::milliseconds acknowledge_timeout{8'000};
};

Status attach_updater_commands(dispatch::Dispatcher& dispatcher, UpdaterDeps deps);

// The application's own exit request: a stop signal to this process, which
// the window's loop or the browser mode's wait takes as the end of the run;
// when it cannot be sent, the process ends at once with `code`.
void request_process_exit(int code);

}  // namespace vd::updater
