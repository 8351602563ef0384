// The open replay sessions as the diagnostics export sees them: a session's
// metadata and a summary of its project record, counts only.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics_export/diagnostics_export.hpp"

namespace vd::project {
struct ProjectDiskState;
}
namespace vd::replay {
class ReplayEngine;
}

namespace vd::diagnostics_export {

// {"version", "dataFileName", "cursor", "updatedAtMs", "tradeLogCount",
//  "journalCount", "bookmarkCount", "alertCount", "screenshotCount",
//  "notesIncluded": false, "screenshotsIncluded": false}.
nlohmann::json project_summary(const project::ProjectDiskState& record);

// Points the feed's project_meta and project_summary at the sessions of
// `engine`; the feed holds the engine weakly, so a feed that outlives it
// answers as for a missing session.
void feed_open_sessions(DiagnosticsFeed& feed, const std::shared_ptr<const replay::ReplayEngine>& engine);

}  // namespace vd::diagnostics_export
