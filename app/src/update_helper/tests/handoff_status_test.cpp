#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "update_helper/handoff_status.hpp"

namespace vd::update_helper {
namespace {

UpdateHandoffStatus ready_status() {
  UpdateHandoffStatus s;
  s.handoff_id = "h-1";
  s.version = "1.2.3";
  s.state = "ready";
  s.parent_pid = 42;
  s.helper_pid = 43;
  s.updated_at_ms = 1700000000000;
  return s;
}

TEST(HandoffStatus, CompactJsonWithKeysInOrderAndNulls) {
  UpdateHandoffStatus s = ready_status();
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

TEST(HandoffStatus, ReaderTakesWhatTheWriterWritesAndNamesWhatIsWrong) {
  testing::TempDir tmp;
  const auto path = tmp.path() / "update-handoff-h.json";
  UpdateHandoffStatus s = ready_status();
  s.state = "installer_failed";
  s.installer_pid = 3;
  s.exit_code = -2;
  s.error = "installer exited before completing the update (code Some(-2))";
  ASSERT_TRUE(write_handoff_status(path, s));
  auto back = read_handoff_status(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(handoff_status_json(*back).value(), handoff_status_json(s).value());

  struct Case {
    const char* text;
    const char* error;  // after "parse update handoff status <path>: "
  } cases[] = {
      // Optional keys may be missing, unknown keys are ignored, the schema version is not judged.
      {R"({"schemaVersion":9,"handoffId":"h","version":"v","state":"ready","parentPid":1,"helperPid":2,"updatedAtMs":3,"extra":[]})", ""},
      {R"({"schemaVersion":1,"handoffId":"h","version":"v","state":"ready","parentPid":1,"helperPid":2})", "missing field `updatedAtMs`"},
      {R"({"schemaVersion":1,"handoffId":"h","version":"v","state":"ready","parentPid":-1,"helperPid":2,"updatedAtMs":3})", "invalid value"},
      {R"({"schemaVersion":1,"handoffId":"h","version":"v","state":"ready","parentPid":1,"helperPid":2,"updatedAtMs":3,"error":5})", "invalid type"},
      {R"({"schemaVersion":1,"handoffId":"h","handoffId":"h"})", "duplicate field `handoffId`"},
      {"{\"schemaVersion\":1,", "unexpected end of input"},
      {"[]", "invalid type"},
  };
  for (const auto& c : cases) {
    {
      std::ofstream out(path, std::ios::trunc);
      out << c.text;
    }
    auto r = read_handoff_status(path);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    const std::string prefix = "parse update handoff status " + path.string() + ": ";
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  EXPECT_EQ(read_handoff_status(tmp.path() / "none.json").error().rfind("read update handoff status " + (tmp.path() / "none.json").string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace vd::update_helper
