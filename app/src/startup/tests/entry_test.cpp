/*
 * Checks how run_entry maps an argument vector to a mode, an exit code, error lines and the path
 * given to the CSV worker. Each table row gets fresh EntryHooks that record into locals, so rows
 * do not affect one another.
 */
#include <gtest/gtest.h>

#include "startup/entry.hpp"

namespace vd::startup {
namespace {

TEST(RunModes, ArgumentVectorsToExitCodesAndMessages) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::vector<std::string> lines;  // standard error
    const char* worker_request;      // what the worker got, nullptr: not called
  };
  // The first seven rows fall through to the desktop: a switch counts only directly after the
  // program name and in its exact spelling. 4294967296 is 2^32, one more than an unsigned 32-bit
  // number holds. In the last row --handoff-id takes "--version" as its value, --version is still
  // found with "1.2", and "+42" parses, so the first complaint is the installer.
  const std::vector<Case> cases = {
      {{"vd"}, 42, {}, nullptr},
      {{"vd", "--open", "x"}, 42, {}, nullptr},
      {{"vd", "other", "--vomar-update-helper"}, 42, {}, nullptr},
      {{"vd", "--VOMAR-update-helper"}, 42, {}, nullptr},
      {{"vd", "--vomar-update-helper=1"}, 42, {}, nullptr},
      {{"vd", "--csv-import-worker=req"}, 42, {}, nullptr},
      {{"vd", "x", "--csv-import-worker", "req"}, 42, {}, nullptr},
      {{"vd", "--csv-import-worker"}, 2, {}, nullptr},
      {{"vd", "--csv-import-worker", "r\xFF.json"}, 2, {}, nullptr},
      {{"vd", "--csv-import-worker", "ok.json", "ignored"}, 0, {}, "ok.json"},
      {{"vd", "--csv-import-worker", "bad.json"}, 2, {"bad request"}, "bad.json"},
      {{"vd", "--vomar-update-helper"}, 1, {"update helper failed: missing --handoff-id"}, nullptr},
      {{"vd", "--vomar-update-helper", "--handoff-id"}, 1, {"update helper failed: missing value for --handoff-id"}, nullptr},
      {{"vd", "--vomar-update-helper", "--handoff-id", "h", "--version", "1.0.0"}, 1,
       {"update helper failed: missing --parent-pid"}, nullptr},
      {{"vd", "--vomar-update-helper", "--version", "1.0.0", "--parent-pid", "-1", "--handoff-id", "h"}, 1,
       {"update helper failed: invalid parent pid: invalid digit found in string"}, nullptr},
      {{"vd", "--vomar-update-helper", "--handoff-id", "h", "--version", "1", "--parent-pid", "4294967296"}, 1,
       {"update helper failed: invalid parent pid: number too large to fit in target type"}, nullptr},
      {{"vd", "--vomar-update-helper", "--handoff-id", "h", "--version", "1", "--parent-pid", ""}, 1,
       {"update helper failed: invalid parent pid: cannot parse integer from empty string"}, nullptr},
      // Flags are looked for only after the switch.
      {{"vd", "--vomar-update-helper", "--handoff-id", "--version", "1.2", "--parent-pid", "+42"}, 1,
       {"update helper failed: missing --installer"}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    std::string worker_got;
    bool worker_called = false;
    EntryHooks hooks;
    // 42 differs from the 0, 1 and 2 of the other modes, so it proves that the desktop was
    // started.
    hooks.run_desktop = [] { return 42; };
    hooks.report = [&](std::string_view l) { lines.emplace_back(l); };
    hooks.run_csv_worker = [&](const std::filesystem::path& p) -> Status {
      // A flag of its own tells "not called" apart from a call with an empty path.
      worker_called = true;
      worker_got = p.string();
      if (p == "bad.json") return unexpected(std::string("bad request"));
      return {};
    };
    std::string shown;
    for (const auto& a : c.argv) shown += a + " ";
    EXPECT_EQ(run_entry(c.argv, hooks), c.exit_code) << shown;
    EXPECT_EQ(lines, c.lines) << shown;
    EXPECT_EQ(worker_called, c.worker_request != nullptr) << shown;
    if (c.worker_request) {
      EXPECT_EQ(worker_got, c.worker_request);
    }
  }
}

// run_csv_worker stays unset here: the entry must report one line and return 2 rather than call an
// empty function.
TEST(RunModes, WorkerWithoutItsSubsystemFailsWithCode2) {
  std::vector<std::string> lines;
  EntryHooks hooks;
  hooks.report = [&](std::string_view l) { lines.emplace_back(l); };
  EXPECT_EQ(run_entry({"vd", "--csv-import-worker", "/tmp/req.json"}, hooks), 2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("not available"), std::string::npos);
}

}  // namespace
}  // namespace vd::startup
