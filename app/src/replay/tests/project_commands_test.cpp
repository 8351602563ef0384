// Project state and project file commands, across a process restart.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/fs.hpp"
#include "project/paths.hpp"
#include "support.hpp"

namespace vd::replay {
namespace {

using nlohmann::json;
using testing::ReplayDesk;

// A 1x1 PNG as a data URL.
const char* kScreenshot =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

json ui_with_journal() {
  json ui = json::object();
  ui["journal"] = json::array({{{"id", "j1"}, {"text", "entry"}, {"screenshot", kScreenshot}}});
  ui["tickTraceEnabled"] = false;
  ui["session"] = {{"dataOnly", true}, {"recordDeletedAtMs", 5}, {"x", 1}};
  return ui;
}

std::string read_text(const std::filesystem::path& p) {
  auto text = fs::read_file(p, 1 << 26);
  return text ? *text : std::string();
}

TEST(ProjectState, SavedStateSurvivesARestart) {
  TempDir app;
  TempDir data;
  const auto file = data / "fixture.tickbin";
  testing::write_tick_file(file, testing::make_ticks(200));
  const auto saved_reply = app / "saved.json";

  // The first process: open, trade, save, exit.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    try {
      ReplayDesk desk(app.path());
      const auto id = desk.open(file);
      // Move the session on by reopening its own record at cursor 50.
      auto record = desk.engine().project_state_snapshot(id);
      record->cursor = 50;
      const auto moved = desk.engine().open_session(file, *record);
      const std::uint64_t live = moved->id;
      const bool placed = desk.call("jvr_place_market_order", {{"projectId", live}, {"side", "buy"}, {"volume", 0.5}}).ok;
      auto saved = desk.call("jvr_save_project_state", {{"projectId", live}, {"ui", ui_with_journal()}});
      std::ofstream(saved_reply) << saved.text;
      code = placed && saved.ok ? 0 : 2;
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_text(saved_reply);

  const json saved = json::parse(read_text(saved_reply));
  EXPECT_EQ(saved["ui"]["session"], json({{"x", 1}}));  // the deletion marks are not written
  EXPECT_GT(saved["updatedAtMs"].get<std::uint64_t>(), 0u);

  // The second process (a fresh engine: ids start again at 1).
  ReplayDesk desk(app.path());
  const auto id = desk.open(file);
  EXPECT_EQ(id, 1u);
  json state = desk.call("jvr_get_project_state", {{"projectId", id}}).value;
  EXPECT_EQ(state["updatedAtMs"], 0);
  EXPECT_EQ(state["version"], 1);
  state["updatedAtMs"] = saved["updatedAtMs"];
  EXPECT_EQ(state, saved);
  const json account = desk.call("jvr_get_account", {{"projectId", id}}).value;
  ASSERT_EQ(account["positions"].size(), 1u);
  EXPECT_EQ(account["positions"][0]["volume"], 0.5);
}

TEST(ProjectFiles, DeletingARecordInUseIsRefusedUntilClosed) {
  TempDir data;
  ReplayDesk desk;
  const auto file = data / "d.tickbin";
  testing::write_tick_file(file, testing::make_ticks(50));
  const auto by_data = desk.open(file);
  ASSERT_TRUE(desk.call("jvr_place_market_order", {{"projectId", by_data}, {"side", "buy"}, {"volume", 1}}).ok);
  ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", by_data}, {"ui", json::object()}}).ok);
  const auto record = project::project_file_path_for(desk.app_dir(), file.string());
  ASSERT_TRUE(std::filesystem::exists(record));

  // Any folder: only the file name counts.
  const std::string supplied = "/somewhere/else/" + record.filename().string();
  auto opened = desk.call("jvr_open_project_file", {{"projectFilePath", supplied}});
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::uint64_t by_record = opened.value["id"];
  EXPECT_EQ(desk.call("jvr_get_account", {{"projectId", by_record}}).value["positions"].size(), 0u);

  auto refused = desk.call("jvr_delete_project_file", {{"projectFilePath", supplied}});
  EXPECT_EQ(refused.value, "PROJECT.DELETE.IN_USE: 复盘记录正在项目 " + std::to_string(by_record) +
                               " 中使用，请先关闭项目后再删除。");
  ASSERT_TRUE(desk.call("jvr_close_tickbin", {{"projectId", by_record}}).ok);
  // The session opened from the data file does not block.
  auto deleted = desk.call("jvr_delete_project_file", {{"projectFilePath", supplied}});
  EXPECT_TRUE(deleted.ok) << deleted.text;
  const json left = json::parse(read_text(record));
  EXPECT_TRUE(left["tradeLog"].empty());
  EXPECT_EQ(left["ui"]["session"]["dataOnly"], true);
  EXPECT_TRUE(desk.call("jvr_delete_project_file", {{"projectFilePath", "nothing.tarvik-project.json"}}).ok);
  EXPECT_EQ(desk.call("jvr_delete_project_file", {{"projectFilePath", "bad.json"}}).value,
            "invalid project file extension");
}

TEST(ProjectFiles, OpeningFreshKeepsTheOldRecordBeforeItsFirstSave) {
  TempDir data;
  ReplayDesk desk;
  const auto file = data / "f.tickbin";
  testing::write_tick_file(file, testing::make_ticks(50));
  const auto first = desk.open(file);
  ASSERT_TRUE(desk.call("jvr_place_market_order", {{"projectId", first}, {"side", "buy"}, {"volume", 1}}).ok);
  ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", first}, {"ui", json::object()}}).ok);
  const auto record = project::project_file_path_for(desk.app_dir(), file.string());
  const std::string with_work = read_text(record);

  auto fresh = desk.call("jvr_open_tickbin_fresh", {{"path", file.string()}});
  ASSERT_TRUE(fresh.ok);
  const std::uint64_t id = fresh.value["id"];
  EXPECT_EQ(read_text(record), with_work);  // opening writes nothing
  EXPECT_TRUE(desk.call("jvr_get_project_state", {{"projectId", id}}).value["tradeLog"].empty());
  ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", json::object()}}).ok);
  ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", json::object()}}).ok);

  std::vector<std::filesystem::path> archived;
  for (const auto& e : std::filesystem::directory_iterator(record.parent_path())) {
    if (e.path().filename().string().find("_archived-") != std::string::npos) archived.push_back(e.path());
  }
  ASSERT_EQ(archived.size(), 1u);  // once, before the first save
  EXPECT_EQ(read_text(archived[0]), with_work);
  EXPECT_TRUE(json::parse(read_text(record))["tradeLog"].empty());
  // The archived record opens like any other.
  EXPECT_TRUE(desk.call("jvr_open_project_file", {{"projectFilePath", archived[0].string()}}).ok);
}

TEST(ProjectState, SaveChecksComeBeforeChanges) {
  TempDir data;
  ReplayDesk desk;
  testing::write_tick_file(data / "s.tickbin", testing::make_ticks(5));
  const auto id = desk.open(data / "s.tickbin");
  EXPECT_EQ(desk.call("jvr_save_project_state", {{"projectId", 9}, {"ui", json::object()}}).value,
            "project 9 not found");
  EXPECT_TRUE(desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", 5}})
                  .value.get<std::string>()
                  .starts_with("invalid args `ui` for command `jvr_save_project_state`"));
  json big = json::object();
  big["journal"] = json::array();
  for (int i = 0; i < 2001; ++i) big["journal"].push_back(json::object());
  auto too_many = desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", big}});
  EXPECT_FALSE(too_many.ok);
  EXPECT_NE(too_many.text.find("PROJECT.JOURNAL_TOO_LARGE"), std::string::npos) << too_many.text;
  // The session holds the new ui although the file was not written.
  EXPECT_EQ(desk.call("jvr_get_project_state", {{"projectId", id}}).value["ui"]["journal"].size(), 2001u);
  EXPECT_FALSE(std::filesystem::exists(project::project_file_path_for(desk.app_dir(), (data / "s.tickbin").string())));
}

}  // namespace
}  // namespace vd::replay
