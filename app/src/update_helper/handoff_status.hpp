// The hand-off status record that the update helper keeps and the updater
// reads: one compact JSON object with eleven keys in a fixed order, replaced
// atomically at each step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace vd::update_helper {

struct UpdateHandoffStatus {
  std::uint32_t schema_version = 1;
  std::string handoff_id;
  std::string version;
  std::string state;  // "ready", "parent_exited", ... (see update_helper.hpp)
  std::uint32_t parent_pid = 0;
  std::uint32_t helper_pid = 0;
  std::optional<std::uint32_t> installer_pid;
  std::optional<std::uint32_t> relaunch_pid;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> error;
};

// {"schemaVersion":..,"handoffId":..,"version":..,"state":..,"parentPid":..,
// "helperPid":..,"installerPid":..,"relaunchPid":..,"updatedAtMs":..,
// "exitCode":..,"error":..}; absent optionals are null.
Result<std::string, std::string> handoff_status_json(const UpdateHandoffStatus& status);

// Writes the whole record: the parent folder is created, the JSON goes to the
// sibling "<stem>.json.tmp", is flushed, and one rename puts it in place, so
// a reader sees the old or the new record and never no file. Errors:
// "create status directory <dir>: ...", "serialize update handoff status: ...",
// "write update handoff status <tmp>: ...", "commit update handoff status <path>: ...".
Status write_handoff_status(const std::filesystem::path& path, const UpdateHandoffStatus& status);

// Reads a record. `schemaVersion`, `handoffId`, `version`, `state`,
// `parentPid`, `helperPid` and `updatedAtMs` are required; the other four
// may be missing or null; unknown keys are ignored. Errors:
// "read update handoff status <path>: <system error>",
// "parse update handoff status <path>: <description>".
Result<UpdateHandoffStatus, std::string> read_handoff_status(const std::filesystem::path& path);

}  // namespace vd::update_helper
