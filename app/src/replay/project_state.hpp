// Saving a session's project record, and the checks and file steps around it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "project/record.hpp"

namespace vd::replay {

inline constexpr std::uint64_t kMaxProjectStateBytes = 33'554'432;

// Checks the journal, finds the target (the named record in the projects
// folder, else the record of the data path), writes the pretty record (at most
// 32 MiB) crash-safely.
Status save_project_state(const std::filesystem::path& app_data_dir, const project::ProjectDiskState& record,
                          const std::optional<std::filesystem::path>& record_path);

// Keeps the current content of a record under a dated sibling name,
// "<name>_archived-<UTC yyyymmdd-hhmmss>[-n].tarvik-project.json", durably,
// and gives that path; the record itself stays until a save replaces it. A
// record that does not exist gives none.
Result<std::optional<std::filesystem::path>, std::string> archive_project_record(const std::filesystem::path& record);

// Whether a stored record holds work that a fresh record would replace.
bool record_has_progress(const project::ProjectDiskState& record);

}  // namespace vd::replay
