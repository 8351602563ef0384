// Loading project records, fresh records, and the quarantine of records that
// cannot be read.
//
// `load_or_create_project_state` is what opening a data file uses: the record
// of that data file; a fresh record (not written) when there is none; and,
// when the file's content cannot be taken (unparsable, over the size limit,
// breaking the journal limits), the file is moved aside as
// "<name>.<pid>.<ms>.corrupt", a "project_state.quarantine" diagnostic event
// is recorded and a fresh record is returned. It fails, and the caller must
// then not open the data with a record of its own (a later save would
// overwrite the only copy), when:
//  - the file exists but cannot be read (an I/O error is not a damaged record);
//  - the damaged file cannot be moved aside;
//  - the record was written by a newer version of this program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "project/record.hpp"

namespace vd::project {

inline constexpr std::uint64_t kMaxProjectRecordBytes = 33'554'432;

// The application settings a fresh record takes its defaults from; the
// defaults here are those used when the settings cannot be read.
// NOTE: the application settings module provides the real values; callers
// read them anew for every fresh record.
struct FreshRecordSettings {
  double default_initial_balance = 10000;
  PositionMode default_position_mode = PositionMode::Hedging;
  std::string default_granularity = "4h";
  bool sound_enabled = false;
};

// Why a record file could not be loaded.
enum class LoadFailure {
  Io,           // metadata or read failed: the file is not touched
  Unreadable,   // the content cannot be taken: quarantined on open
  Newer,        // a version this program does not know: refused, not touched
};

struct LoadError {
  LoadFailure kind;
  std::string text;
};

// Reads one record file: size limit, strict parse, journal limits, version.
Result<ProjectDiskState, LoadError> load_project_file(const std::filesystem::path& path);

// The same with the error as its text.
Result<ProjectDiskState, std::string> load_project_state(const std::filesystem::path& path);

ProjectDiskState default_project_state(const FreshRecordSettings& settings, std::string_view data_path);

Result<ProjectDiskState, std::string> load_or_create_project_state(const std::filesystem::path& app_data_dir,
                                                                   std::string_view data_path,
                                                                   const FreshRecordSettings& settings);

// Marks a record as kept for its data only: "dataOnly": true and
// "recordDeletedAtMs" in ui.session (made an object when it is not one).
void mark_record_deleted(ProjectDiskState& record);

// "delete <path>: <os error>".
std::string format_delete_error(const std::filesystem::path& path, std::string_view os_error);

// Writes the record of a freshly installed data file into the projects folder
// as "<stem>_<decimal hash>.tarvik-project.json" and returns its path.
Result<std::filesystem::path, std::string> create_project_for_download(const std::filesystem::path& app_data_dir,
                                                                       const ProjectDiskState& state);

}  // namespace vd::project
