// The diagnostics commands: a page error recorded in the diagnostics, the
// bundle written, its folder shown.
#pragma once

#include "common/result.hpp"
#include "diagnostics_export/diagnostics_export.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/open_folder.hpp"

namespace vd::diagnostics_export {

// jvr_record_diagnostic_error (with the "DiagnosticClientErrorReport" argument type),
// jvr_export_diagnostics and jvr_open_diagnostics_dir, in this user's application data folder.
Status attach_diagnostics_commands(dispatch::Dispatcher& dispatcher, DiagnosticsFeed feed,
                                   platform::FolderOpener opener);

}  // namespace vd::diagnostics_export
