// The replay, trading and project commands attached to the dispatcher, with
// the services they need from the rest of the application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "project/load.hpp"

namespace vd::replay {

struct ReplayCommandContext {
  // The application data folder, or the text "app_local_data_dir: ...".
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
  // The defaults of a fresh project record, read anew for every record.
  std::function<project::FreshRecordSettings()> fresh_record_settings;
  // Cancels the wave work of a project that is being closed.
  std::function<void(std::uint64_t project_id)> release_wave_project;
};

// Registered under "sessions" until the wave layer registers its manager, so
// that the commands declaring that state can run.
struct NoWaveSessions {};

// Defines the argument types "AccountSettings" and "ProjectUiState" and
// attaches the bodies of the session, query, trading, account and project
// commands. The engine is taken from the state "engine".
Status attach_replay_commands(dispatch::Dispatcher& dispatcher, ReplayCommandContext context);

}  // namespace vd::replay
