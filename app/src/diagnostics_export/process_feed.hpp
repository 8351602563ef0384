// The export's feed over this process's in-memory diagnostics and redaction.
#pragma once

#include "diagnostics_export/diagnostics_export.hpp"

namespace vd::diagnostics_export {

// Logs, errors, event recording and redaction of the process; the AI
// settings view and the open session are left unset (null in the bundle)
// until their subsystems provide them.
DiagnosticsFeed process_diagnostics_feed();

}  // namespace vd::diagnostics_export
