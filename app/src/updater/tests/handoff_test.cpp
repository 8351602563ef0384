#include "update_fixture.hpp"

#include <sys/stat.h>

#include "common/fs.hpp"
#include "update_helper/handoff_status.hpp"

namespace vd::updater {
namespace {

using nlohmann::json;

// Stand-ins for the program that the hand-off copies and starts in helper
// mode. Each reads --handoff-id and --status like the real helper.
constexpr const char* kReadArgs = R"(#!/bin/sh
while [ $# -gt 0 ]; do
  case "$1" in
    --handoff-id) id=$2; shift ;;
    --status) status=$2; shift ;;
    --installer-sha256) digest=$2; shift ;;
  esac
  shift
done
write() { printf '%s' "$1" > "$status.tmp" && mv "$status.tmp" "$status"; }
# Stays until the test lets it go (at most a minute).
linger() { i=0; while [ ! -e "$status.release" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; }
)";

class UpdateHandoff : public testing::UpdaterCommands {
 protected:
  void TearDown() override {
    // Lets lingering stand-ins end.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(updates(), ec)) {
      if (e.path().extension() == ".json") std::ofstream(e.path().string() + ".release") << "";
    }
  }
  std::filesystem::path updates() const { return tmp_.path() / "updates"; }

  void stand_in(const std::string& body) {
    app_path_ = tmp_.path() / "vomardesk";
    std::ofstream(*app_path_) << kReadArgs << body << "\n";
    ::chmod(app_path_->c_str(), 0755);
  }
  static std::string status_json(const std::string& state, const std::string& error = "null") {
    return R"({"schemaVersion":1,"handoffId":"'"$id"'","version":"0.3.0","state":")" + state +
           R"(","parentPid":1,"helperPid":'"$$"',"updatedAtMs":1,"error":)" + error + "}";
  }

  // An installer downloaded into the updates folder.
  json downloaded(const std::string& bytes = "installer bytes", const std::string& version = "0.3.0") {
    EXPECT_TRUE(fs::create_directories(updates()));
    const auto path = updates() / "setup.exe";
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string sha = testing::sha256_of(bytes);
    return {{"version", version}, {"path", path.string()}, {"fileName", "setup.exe"}, {"fileSize", bytes.size()},
            {"sha256", sha},       {"downloadedAtMs", 1},    {"signature", sign(version, sha)}};
  }
  std::string install(const json& d) { return call("jvr_install_update", {{"downloaded", d}}); }
  std::size_t helper_copies() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(updates(), ec)) {
      n += e.path().filename().string().starts_with("tarvik-update-helper-");
    }
    return n;
  }
};

TEST_F(UpdateHandoff, ReadyHelperIsRecordedAndLetsTheApplicationExit) {
  EXPECT_EQ(call("jvr_get_update_handoff_status", json::object()), "null");
  EXPECT_EQ(call("jvr_finish_update_exit", {{"handoffId", "x"}}), "UPDATE.HANDOFF_MISSING: no update handoff is active");

  stand_in(std::string("[ \"$digest\" = \"") + testing::sha256_of("installer bytes") + "\" ] || exit 3\nwrite '" +
           status_json("ready") + "'\nlinger");
  const json d = downloaded();
  const json reply = call_json("jvr_install_update", {{"downloaded", d}});
  ASSERT_TRUE(reply.is_object()) << reply;
  const std::string id = reply["handoffId"];
  EXPECT_EQ(id.rfind(std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_TRUE(id.ends_with("-0.3.0")) << id;
  EXPECT_EQ(reply["version"], "0.3.0");
  EXPECT_EQ(reply["state"], "ready");
  const auto active = state_->active();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, id);
  EXPECT_EQ(reply["helperPid"], active->helper_pid);
  EXPECT_TRUE(std::filesystem::exists(updates() / ("tarvik-update-helper-" + id + ".exe")));
  // Only a checked installer is made executable.
  EXPECT_TRUE((std::filesystem::status(updates() / "setup.exe").permissions() & std::filesystem::perms::owner_exec) !=
              std::filesystem::perms::none);

  const json status = call_json("jvr_get_update_handoff_status", {{"handoffId", id}});
  EXPECT_EQ(status["state"], "ready");
  EXPECT_EQ(status["handoffId"], id);
  EXPECT_TRUE(status["installerPid"].is_null());
  EXPECT_EQ(call_json("jvr_get_update_handoff_status", {{"handoffId", nullptr}}), status);
  EXPECT_EQ(call("jvr_get_update_handoff_status", {{"handoffId", "1-2-0.9.9"}}), "null");

  EXPECT_EQ(call("jvr_finish_update_exit", {{"handoffId", id + "x"}}), "UPDATE.HANDOFF_MISMATCH: update handoff token does not match");
  EXPECT_TRUE(exit_codes_.empty());
  EXPECT_EQ(call("jvr_finish_update_exit", {{"handoffId", id}}), "null");
  EXPECT_EQ(exit_codes_, std::vector<int>{0});

  // A helper that has given up keeps the application running.
  update_helper::UpdateHandoffStatus gave_up = update_helper::read_handoff_status(active->status_path).value();
  gave_up.state = "parent_exit_timeout";
  ASSERT_TRUE(update_helper::write_handoff_status(active->status_path, gave_up));
  EXPECT_EQ(call("jvr_finish_update_exit", {{"handoffId", id}}), "UPDATE.HANDOFF_NOT_READY: helper state is parent_exit_timeout");
  EXPECT_EQ(exit_codes_.size(), 1u);
}

TEST_F(UpdateHandoff, HelperThatFailsToAcknowledge) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"exits at once", "exit 1", "UPDATE.HELPER_EXITED: helper exited before acknowledgement (Some(1))"},
      {"rejects", "write '" + status_json("installer_failed", "\"no room\"") + "'\nlinger", "UPDATE.HELPER_REJECTED: no room"},
      {"stays silent", "linger", "UPDATE.HELPER_TIMEOUT: helper did not acknowledge the handoff"},
  };
  for (const auto& c : cases) {
    stand_in(c.body);
    const std::string got = call("jvr_install_update", {{"downloaded", downloaded()}});
    EXPECT_EQ(got, c.error) << c.name;
    EXPECT_FALSE(state_->active()) << c.name;
  }
}

TEST_F(UpdateHandoff, TheFileIsCheckedBeforeAnythingIsCopied) {
  stand_in("write '" + status_json("ready") + "'\nlinger");
  json changed = downloaded();
  std::ofstream(changed["path"].get<std::string>(), std::ios::app) << "!";
  EXPECT_EQ(install(changed), "UPDATE.INSTALL_CHECKSUM: downloaded file changed");

  json outside = downloaded();
  const auto elsewhere = tmp_.path() / "setup.exe";
  std::filesystem::copy_file(outside["path"].get<std::string>(), elsewhere);
  outside["path"] = elsewhere.string();
  EXPECT_EQ(install(outside), "UPDATE.INSTALL_FORBIDDEN: file is outside update directory");
  // A link inside the folder that leads outside it.
  std::filesystem::create_symlink(elsewhere, updates() / "link.exe");
  outside["path"] = (updates() / "link.exe").string();
  EXPECT_EQ(install(outside), "UPDATE.INSTALL_FORBIDDEN: file is outside update directory");
  // A folder whose name merely begins like the updates folder is outside too.
  std::filesystem::create_directories(tmp_.path() / "updates2");
  std::filesystem::copy_file(elsewhere, tmp_.path() / "updates2" / "setup.exe");
  outside["path"] = (tmp_.path() / "updates2" / "setup.exe").string();
  EXPECT_EQ(install(outside), "UPDATE.INSTALL_FORBIDDEN: file is outside update directory");

  json missing = downloaded();
  missing["path"] = (updates() / "gone.exe").string();
  EXPECT_EQ(install(missing).rfind("UPDATE.INSTALL_PATH: " + (updates() / "gone.exe").string() + ": ", 0), 0u);

  EXPECT_EQ(install(downloaded("x", "0.2.159")),
            "UPDATE.VERSION_NOT_NEWER: target version 0.2.159 must be newer than current version 0.2.159");
  json bad_digest = downloaded();
  bad_digest["sha256"] = "abc";
  EXPECT_EQ(install(bad_digest), "UPDATE.SHA256_INVALID: sha256 must be 64 hex characters");
  json unsigned_file = downloaded();
  unsigned_file["signature"] = nullptr;
  EXPECT_EQ(install(unsigned_file), "UPDATE.SIGNATURE_REQUIRED: update package is missing a signature");
  json other_key = downloaded();
  other_key["signature"] = data_center::testing::TestSigner().sign("0.3.0\n" + other_key["sha256"].get<std::string>());
  EXPECT_EQ(install(other_key), "UPDATE.SIGNATURE_INVALID: update signature does not match a trusted key");
  EXPECT_EQ(helper_copies(), 0u);
  EXPECT_FALSE(state_->active());
  EXPECT_EQ(install(json{{"version", "0.3.0"}}).rfind("invalid args `downloaded` for command `jvr_install_update`: ", 0), 0u);

  std::filesystem::remove_all(updates());
  json no_folder = {{"version", "0.3.0"}, {"path", "/x"}, {"fileName", "x"}, {"fileSize", 1},
                    {"sha256", std::string(64, 'a')}, {"downloadedAtMs", 1}, {"signature", nullptr}};
  EXPECT_EQ(install(no_folder).rfind("UPDATE.DIR_CANONICALIZE: " + updates().string() + ": ", 0), 0u);
}

TEST_F(UpdateHandoff, StatusLookups) {
  EXPECT_EQ(handoff_id(42, 1700, "0.3.0+build/7"), "42-1700-0.3.0build7");
  EXPECT_EQ(handoff_id(42, 1700, "版本"), "42-1700-update");
  for (const std::string& bad : std::vector<std::string>{"a/b", "a b", "版", std::string(161, 'a'), std::string()}) {
    EXPECT_EQ(call("jvr_get_update_handoff_status", {{"handoffId", bad}}), "UPDATE.HANDOFF_ID_INVALID: invalid update handoff id")
        << bad;
  }
  EXPECT_EQ(call("jvr_get_update_handoff_status", {{"handoffId", std::string(160, 'a')}}), "null");

  // Without an id: the most recently written status file, whatever its id;
  // temporary files are not status files.
  ASSERT_TRUE(fs::create_directories(updates()));
  update_helper::UpdateHandoffStatus s;
  s.handoff_id = "zz";
  s.state = "installer_failed";
  s.error = "installer exited before completing the update (code Some(2))";
  s.exit_code = 2;
  ASSERT_TRUE(update_helper::write_handoff_status(updates() / "update-handoff-zz.json", s));
  s.handoff_id = "aa";
  s.state = "installer_succeeded";
  ASSERT_TRUE(update_helper::write_handoff_status(updates() / "update-handoff-aa.json", s));
  std::filesystem::last_write_time(updates() / "update-handoff-zz.json",
                                   std::filesystem::last_write_time(updates() / "update-handoff-aa.json") + std::chrono::seconds(5));
  std::ofstream(updates() / "update-handoff-new.json.tmp") << "{";
  const json newest = call_json("jvr_get_update_handoff_status", {{"handoffId", nullptr}});
  EXPECT_EQ(newest["handoffId"], "zz");
  EXPECT_EQ(newest["exitCode"], 2);
  EXPECT_EQ(call_json("jvr_get_update_handoff_status", {{"handoffId", "aa"}})["state"], "installer_succeeded");

  std::ofstream(updates() / "update-handoff-bad.json") << R"({"schemaVersion":1})";
  EXPECT_EQ(call("jvr_get_update_handoff_status", {{"handoffId", "bad"}}),
            "parse update handoff status " + (updates() / "update-handoff-bad.json").string() + ": missing field `handoffId`");
}

}  // namespace
}  // namespace vd::updater
