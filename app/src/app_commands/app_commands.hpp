// Attaches the bodies of the settings, storage and diagnostics commands to
// the dispatcher.
#pragma once

#include "common/result.hpp"
#include "diagnostics_export/diagnostics_export.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/open_folder.hpp"

namespace vd::app_commands {

struct AppCommandDeps {
  platform::FolderOpener open_folder = platform::open_folder;
  diagnostics_export::DiagnosticsFeed diagnostics;
};

Status attach_app_commands(dispatch::Dispatcher& dispatcher, AppCommandDeps deps);

}  // namespace vd::app_commands
