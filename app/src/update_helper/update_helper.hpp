// The update helper run mode: a copy of the program that waits for the
// running application to exit, checks and runs the downloaded installer,
// checks that the installation now has the requested version, and starts the
// application again, reporting every step in the hand-off status file.
//
// States written, in the order they can follow each other: "ready", then
// "parent_exited" or "parent_exit_timeout"; "installer_started" or
// "installer_launch_failed"; "installer_failed", "installer_target_mismatch",
// "relaunch_failed" or "installer_succeeded"; after a failure the
// application is started in recovery mode ("recovery_app_started").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "update_helper/handoff_status.hpp"

namespace vd::update_helper {

inline constexpr std::string_view kHelperSwitch = "--vomar-update-helper";
inline constexpr std::string_view kRelaunchSwitch = "--update-relaunch-fallback";
inline constexpr std::string_view kRecoverySwitch = "--update-recovery";
// The updater hands over the installer's SHA-256 (64 hexadecimal digits); the
// installer is never run when its file does not match.
inline constexpr std::string_view kInstallerDigestFlag = "--installer-sha256";
inline constexpr std::uint64_t kParentExitTimeoutMs = 120'000;

// The element after the first element equal to `flag`. Errors:
// "missing value for <flag>" (flag is last), "missing <flag>".
Result<std::string, std::string> arg_value(const std::vector<std::string>& args, std::string_view flag);

// An unsigned 32-bit decimal with an optional "+". Errors name the reason:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Result<std::uint32_t, std::string> parse_u32_decimal(std::string_view text);

// Lower-case hexadecimal SHA-256 of a file's content, or the read error.
Result<std::string, std::string> file_sha256(const std::filesystem::path& path);

std::string non_unicode_arg_error();                      // "parent pid is not valid Unicode"
std::string installer_wait_error(const std::string& e);  // "cannot wait for installer: <e>"

// Starts the application with "--update-recovery"; when it starts, records
// "recovery_app_started" with the recovery note and gives the writer's error
// when that record cannot be written. Does nothing when it cannot start.
Status start_recovery_app(const std::filesystem::path& app, const std::filesystem::path& status_path,
                          UpdateHandoffStatus& status);

struct HelperOptions {
  std::uint64_t parent_timeout_ms = kParentExitTimeoutMs;
  // Receives each line for standard error (without the line break).
  std::function<void(std::string_view)> report;
};

// Runs the helper on the arguments after the mode switch; returns the exit
// code (0 success, 1 failure, reported as "update helper failed: <error>").
int run_update_helper(const std::vector<std::string>& args, const HelperOptions& options);

}  // namespace vd::update_helper
