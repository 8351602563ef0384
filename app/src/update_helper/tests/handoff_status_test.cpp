#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "update_helper/handoff_status.hpp"

namespace vd::update_helper {
namespace {

TEST(HandoffStatus, CompactJsonWithKeysInOrderAndNulls) {
  UpdateHandoffStatus s;
  s.handoff_id = "h-1";
  s.version = "1.2.3";
  s.state = "ready";
  s.parent_pid = 42;
  s.helper_pid = 43;
  s.updated_at_ms = 1700000000000;
  EXPECT_EQ(handoff_status_json(s).value(),
            R"({"schemaVersion":1,"handoffId":"h-1","version":"1.2.3","state":"ready","parentPid":42,"helperPid":43,)"
            R"("installerPid":null,"relaunchPid":null,"updatedAtMs":1700000000000,"exitCode":null,"error":null})");
  s.installer_pid = 7;
  s.exit_code = -1;
  s.error = "a \"quoted\" note";
  EXPECT_EQ(handoff_status_json(s).value(),
            R"({"schemaVersion":1,"handoffId":"h-1","version":"1.2.3","state":"ready","parentPid":42,"helperPid":43,)"
            R"("installerPid":7,"relaunchPid":null,"updatedAtMs":1700000000000,"exitCode":-1,)"
            R"("error":"a \"quoted\" note"})");
}

TEST(HandoffStatus, WriteCreatesTheFolderAndReplacesWithOneRename) {
  testing::TempDir tmp;
  const auto path = tmp.path() / "nested" / "handoff.status";
  UpdateHandoffStatus s;
  s.state = "ready";
  ASSERT_TRUE(write_handoff_status(path, s));
  s.state = "parent_exited";
  ASSERT_TRUE(write_handoff_status(path, s));
  EXPECT_NE(fs::read_file(path, 4096).value().find("\"state\":\"parent_exited\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "nested" / "handoff.json.tmp"));

  // A failed commit leaves the previous record in place (never deleted first)
  // and no temporary file behind.
  s.state = "installer_started";
  {
    fs::ScopedFaultHook hook([](fs::FileOp op, const std::filesystem::path&) { return op == fs::FileOp::Rename ? EXDEV : 0; });
    auto r = write_handoff_status(path, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("commit update handoff status " + path.string() + ": ", 0), 0u) << r.error();
  }
  EXPECT_NE(fs::read_file(path, 4096).value().find("\"state\":\"parent_exited\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "nested" / "handoff.json.tmp"));

  {
    fs::ScopedFaultHook hook([](fs::FileOp op, const std::filesystem::path&) { return op == fs::FileOp::Write ? ENOSPC : 0; });
    auto r = write_handoff_status(path, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("write update handoff status " + (tmp.path() / "nested" / "handoff.json.tmp").string(), 0), 0u)
        << r.error();
  }
}

}  // namespace
}  // namespace vd::update_helper
