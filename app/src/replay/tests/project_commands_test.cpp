// Project state and project file commands, across a process restart.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/fs.hpp"
#include "project_json/json_writer.hpp"
#include "project/paths.hpp"
#include "project/wave_settings/wave_settings.hpp"
#include "project/wave_settings/wave_settings_check.hpp"
#include "replay/project_state.hpp"
#include "support.hpp"

namespace vd::replay {
namespace {

using nlohmann::json;
using testing::ReplayDesk;

// A 1x1 PNG as a data URL.
const char* kScreenshot =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// One journal entry with an image, plus a session object that mixes the two deletion marks
// (dataOnly, recordDeletedAtMs) with an ordinary member x. The restart test relies on that mix:
// after a save the session must be reduced to x alone.
json ui_with_journal() {
  json ui = json::object();
  ui["journal"] = json::array({{{"id", "j1"}, {"text", "entry"}, {"screenshot", kScreenshot}}});
  ui["tickTraceEnabled"] = false;
  ui["session"] = {{"dataOnly", true}, {"recordDeletedAtMs", 5}, {"x", 1}};
  return ui;
}

// A failed read, a missing file included, comes back as an empty string instead of an error. The
// wave settings test uses this to tell that no record has been written yet. The second argument, 1
// << 26, is 67,108,864, twice the 33,554,432 bytes a record may have.
std::string read_text(const std::filesystem::path& p) {
  auto text = fs::read_file(p, 1 << 26);
  return text ? *text : std::string();
}

// The restart is a real one: a forked child opens, trades and saves, then exits, and the parent
// builds its own engine on the same application directory. Nothing can pass between them except
// files: the record itself, and saved.json, which holds the child's save reply for the comparison.
TEST(ProjectState, SavedStateSurvivesARestart) {
  TempDir app;
  TempDir data;
  const auto file = data / "fixture.tickbin";
  testing::write_tick_file(file, testing::make_ticks(200));
  const auto saved_reply = app / "saved.json";

  // The first process: open, trade, save, exit.
  const pid_t child = ::fork();
  // Both processes run on from here. The child holds 0 and passes the check as well; the parent
  // holds the child's pid, and a negative value means that no child exists.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit code is the child's verdict, since its assertions would not reach the parent's test
    // result: 0 when order and save both succeeded, 2 when either was refused, 3 when something
    // threw.
    int code = 1;
    try {
      // The desk lives inside the try block, so it is destroyed before the child leaves. The child
      // then ends through ::_exit, which skips the destructors of app and data, so the directories
      // are still there for the parent.
      ReplayDesk desk(app.path());
      const auto id = desk.open(file);
      // Move the session on by reopening its own record at cursor 50.
      auto record = desk.engine().project_state_snapshot(id);
      // Changing the copied record and opening a session from it sets the start position without
      // playing any ticks.
      record->cursor = 50;
      const auto moved = desk.engine().open_session(file, *record);
      // The reopened session has its own id, and the order and the save below must name this one;
      // the session behind the first id does not have the moved cursor.
      const std::uint64_t live = moved->id;
      // The order goes in before the save, so that the record carries a trade from which the
      // second process has to rebuild the position.
      const bool placed = desk.call("jvr_place_market_order", {{"projectId", live}, {"side", "buy"}, {"volume", 0.5}}).ok;
      auto saved = desk.call("jvr_save_project_state", {{"projectId", live}, {"ui", ui_with_journal()}});
      // The stream is a temporary, closed and flushed at the end of this statement. That matters
      // because ::_exit does not flush streams that are still open.
      std::ofstream(saved_reply) << saved.text;
      code = placed && saved.ok ? 0 : 2;
    } catch (...) {
      // An exception must not escape into the test framework here, or the child would carry on as
      // a second copy of the test program.
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  // Waiting for the child comes first: the reply file and the record are complete only once it has
  // ended.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this check has to come before WEXITSTATUS is
  // read.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_text(saved_reply);

  const json saved = json::parse(read_text(saved_reply));
  EXPECT_EQ(saved["ui"]["session"], json({{"x", 1}}));  // the deletion marks are not written
  EXPECT_GT(saved["updatedAtMs"].get<std::uint64_t>(), 0u);

  // The second process (a fresh engine: ids start again at 1).
  ReplayDesk desk(app.path());
  // A plain open of the data file is enough to pick up the saved record, because the engine gets
  // the same application directory as the child's.
  const auto id = desk.open(file);
  EXPECT_EQ(id, 1u);
  json state = desk.call("jvr_get_project_state", {{"projectId", id}}).value;
  // A session just loaded reports 0 here, while the saved reply has the time of the save. The
  // saved value is copied over below, so that the remaining state can be compared as a whole.
  EXPECT_EQ(state["updatedAtMs"], 0);
  EXPECT_EQ(state["version"], 1);
  state["updatedAtMs"] = saved["updatedAtMs"];
  EXPECT_EQ(state, saved);
  // The account is checked separately from the state: the position has to come back with the
  // volume the child ordered.
  const json account = desk.call("jvr_get_account", {{"projectId", id}}).value;
  ASSERT_EQ(account["positions"].size(), 1u);
  EXPECT_EQ(account["positions"][0]["volume"], 0.5);
}

// Two sessions share one record: by_data was opened from the tick file, by_record from the record
// file. Only the second one blocks deletion, and the refusal names its id.
TEST(ProjectFiles, DeletingARecordInUseIsRefusedUntilClosed) {
  TempDir data;
  ReplayDesk desk;
  const auto file = data / "d.tickbin";
  testing::write_tick_file(file, testing::make_ticks(50));
  const auto by_data = desk.open(file);
  ASSERT_TRUE(desk.call("jvr_place_market_order", {{"projectId", by_data}, {"side", "buy"}, {"volume", 1}}).ok);
  ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", by_data}, {"ui", json::object()}}).ok);
  // The record's path is derived from the application directory and the path of the data file, so
  // a test can find the file without asking the session.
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
  // Closing by_record lifts the block, although by_data is still open on the same data.
  ASSERT_TRUE(desk.call("jvr_close_tickbin", {{"projectId", by_record}}).ok);
  // The session opened from the data file does not block.
  auto deleted = desk.call("jvr_delete_project_file", {{"projectFilePath", supplied}});
  EXPECT_TRUE(deleted.ok) << deleted.text;
  // A deletion leaves the file in place: it can still be parsed afterwards, but its trade log is
  // empty and the session carries the dataOnly mark.
  const json left = json::parse(read_text(record));
  EXPECT_TRUE(left["tradeLog"].empty());
  EXPECT_EQ(left["ui"]["session"]["dataOnly"], true);
  // Deleting a record that does not exist counts as success, so a repeated deletion does no harm.
  // A name with the wrong extension is refused even though no such file exists either.
  EXPECT_TRUE(desk.call("jvr_delete_project_file", {{"projectFilePath", "nothing.tarvik-project.json"}}).ok);
  EXPECT_EQ(desk.call("jvr_delete_project_file", {{"projectFilePath", "bad.json"}}).value,
            "invalid project file extension");
}

// A fresh open begins with empty work but must not cost the user the earlier record. The test
// follows the file through three stages: untouched after the open, copied to an archive at the
// first save, and not archived again at the second.
TEST(ProjectFiles, OpeningFreshKeepsTheOldRecordBeforeItsFirstSave) {
  TempDir data;
  ReplayDesk desk;
  const auto file = data / "f.tickbin";
  testing::write_tick_file(file, testing::make_ticks(50));
  const auto first = desk.open(file);
  ASSERT_TRUE(desk.call("jvr_place_market_order", {{"projectId", first}, {"side", "buy"}, {"volume", 1}}).ok);
  ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", first}, {"ui", json::object()}}).ok);
  const auto record = project::project_file_path_for(desk.app_dir(), file.string());
  // The whole text is kept, not the parsed value, so that the later comparisons show the old
  // record and its archive to be identical byte for byte.
  const std::string with_work = read_text(record);

  auto fresh = desk.call("jvr_open_tickbin_fresh", {{"path", file.string()}});
  ASSERT_TRUE(fresh.ok);
  const std::uint64_t id = fresh.value["id"];
  EXPECT_EQ(read_text(record), with_work);  // opening writes nothing
  // At this point session and file differ on purpose: the session has no trades, while the record
  // on disk still holds the old order.
  EXPECT_TRUE(desk.call("jvr_get_project_state", {{"projectId", id}}).value["tradeLog"].empty());
  ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", json::object()}}).ok);
  // The second save is there for the count below: archiving at every save would leave two files.
  ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", json::object()}}).ok);

  std::vector<std::filesystem::path> archived;
  // The archive's full name is not known to the test, so it searches the record's own folder for
  // the marker in the file name.
  for (const auto& e : std::filesystem::directory_iterator(record.parent_path())) {
    if (e.path().filename().string().find("_archived-") != std::string::npos) archived.push_back(e.path());
  }
  ASSERT_EQ(archived.size(), 1u);  // once, before the first save
  EXPECT_EQ(read_text(archived[0]), with_work);
  // The record under the original name now belongs to the fresh session, so the old trade is found
  // in the archive alone.
  EXPECT_TRUE(json::parse(read_text(record))["tradeLog"].empty());
  // The archived record opens like any other.
  EXPECT_TRUE(desk.call("jvr_open_project_file", {{"projectFilePath", archived[0].string()}}).ok);
}

// The refusals differ in what they leave behind. An unknown project and a ui of the wrong type
// fail on the arguments; an oversized journal fails at the file, after the session has already
// taken the new ui. A failed reply therefore does not prove that the session is unchanged.
TEST(ProjectState, SaveChecksComeBeforeChanges) {
  TempDir data;
  ReplayDesk desk;
  testing::write_tick_file(data / "s.tickbin", testing::make_ticks(5));
  const auto id = desk.open(data / "s.tickbin");
  // The desk has opened a single session, so 9 names none.
  EXPECT_EQ(desk.call("jvr_save_project_state", {{"projectId", 9}, {"ui", json::object()}}).value,
            "project 9 not found");
  // Only the start of the message is compared; what follows the command name is left open.
  EXPECT_TRUE(desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", 5}})
                  .value.get<std::string>()
                  .starts_with("invalid args `ui` for command `jvr_save_project_state`"));
  json big = json::object();
  big["journal"] = json::array();
  // Empty objects are enough, as the number of entries is what counts here, not their size.
  for (int i = 0; i < 2001; ++i) big["journal"].push_back(json::object());
  auto too_many = desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", big}});
  EXPECT_FALSE(too_many.ok);
  EXPECT_NE(too_many.text.find("PROJECT.JOURNAL_TOO_LARGE"), std::string::npos) << too_many.text;
  // The session holds the new ui although the file was not written.
  EXPECT_EQ(desk.call("jvr_get_project_state", {{"projectId", id}}).value["ui"]["journal"].size(), 2001u);
  // No earlier save succeeded in this test, so the refused one must not have created a record
  // either.
  EXPECT_FALSE(std::filesystem::exists(project::project_file_path_for(desk.app_dir(), (data / "s.tickbin").string())));
}

// ---- wave settings checks of the save ----

using project::WaveProjectSettings;

// Typed settings pass through the project's own writer and are parsed back, which gives the tests
// the same members and number forms a saved record has. The writer's key order is lost on the way,
// because nlohmann::json sorts object keys; comparisons of the result are by value.
json wave_json(const WaveProjectSettings& s) {
  project::JsonWriter w(project::JsonLayout::Compact);
  project::serialize_wave_settings(w, s);
  return json::parse(std::move(w).finish().value());
}

// A hard constraint on a point. The label is optional: nullopt leaves the point unlabelled, which
// is accepted, while an empty string is a label and is refused.
project::WaveConstraintDto point_item(std::string id, std::optional<std::string> label, std::int64_t time_ms = 1,
                                      double price = 1.5) {
  return {std::move(id), project::ConstraintStrength::Hard, project::PointTarget{std::move(label), time_ms, price}};
}

// Builds a candidate with one hard anchor per label, in the given order. Rule set and pattern are
// passed separately from the settings, so that a case can make them disagree with the settings'
// own rule set.
project::WavePinnedCandidateDto pinned(std::string rule_set, std::string pattern, std::vector<std::string> labels) {
  project::WavePinnedCandidateDto p{"pin", std::move(rule_set), std::move(pattern), "up", "lineage-1", {}};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Each anchor gets its own time and price: labels origin, w, x give a0 at time 0 and price
    // 1.0, a1 at 1 and 2.0, a2 at 2 and 3.0. Anchors sharing both time and price would be refused,
    // so the cases that test this overwrite these values.
    p.anchors.push_back(point_item("a" + std::to_string(i), labels[i], static_cast<std::int64_t>(i), 1.0 + static_cast<double>(i)));
  }
  return p;
}

// A minimal attempt that passes the strict check. Completion at 20 lies after the start at 10, and
// cases move it to 10 (still accepted) or to 9 (refused).
project::TeachingAttempt attempt(std::string id) {
  project::TeachingAttempt a;
  a.id = std::move(id);
  a.started_at_ms = 10;
  a.completed_at_ms = 20;
  return a;
}

// The three ids and the fingerprint are filled in and everything else keeps its default, which is
// enough for the strict check; 64 of these are accepted together.
project::WaveCheckpoint checkpoint(std::string id) {
  project::WaveCheckpoint c;
  c.id = std::move(id);
  c.result_fingerprint = "fp";
  c.candidate_id = "cand";
  c.lineage_id = "lin";
  return c;
}

// A checkpoint whose candidate context carries an extension variant record.
project::WaveCheckpoint variant_checkpoint(std::string id) {
  // Starts from the plain checkpoint and adds the parts that belong together: variant, candidate
  // context and invalidation. Cases then alter one of them and expect a refusal.
  project::WaveCheckpoint c = checkpoint(std::move(id));
  project::V5Variant v{"extension1", {"p1", "p2", "p3", "p4", "p5", "p6"}, {"c1", "c2", "c3", "c4", "c5", "c6"},
                       {"TRN-H-1"}, "topLevelImpulseGeometryOnly", {"parentTrend"}};
  c.candidate_context = project::CandidateContext{"classic-v5", "simple", "impulse", "up", {{"origin", "pv0"}}, {},
                                                  "candidate", std::move(v)};
  // This label is not free text for a variant checkpoint: replacing it with another one makes the
  // whole teaching and checkpoint group fail.
  c.invalidation = project::CheckpointInvalidation{"父推动浪硬失效参考", 1.2, project::InvalidationDirection::Below};
  return c;
}

// Each case edits default settings, then goes through two gates: the strict check on the typed
// value, and the save command on its JSON. The two may disagree, since the save can keep a value
// verbatim that the strict check refuses, so the save is held to one of two permitted outcomes.
TEST(ProjectState, WaveSettingsChecksOfTheSave) {
  const std::string constraints = "wave project constraints exceed supported limits";
  const std::string teaching = "wave project teaching/checkpoints exceed supported limits";
  using Edit = std::function<void(WaveProjectSettings&)>;
  // The error text shows which group failed. Rule set, constraints and pinned candidate share the
  // first text; attempts and checkpoints share the second.
  struct Case {
    const char* name;
    Edit edit;
    std::string error;  // empty: saved
  };
  // Makes n unlabelled points with distinct ids, i100 onwards, so that a case about the number of
  // items does not fail on a repeated id. With n = 33 the last one is i132.
  auto items = [](int n) {
    std::vector<project::WaveConstraintDto> out;
    for (int i = 0; i < n; ++i) out.push_back(point_item("i" + std::to_string(100 + i), std::nullopt));
    return out;
  };
  // Limits are tested in pairs where possible: 32 and 33 items, 64 and 65 attempts, completion at
  // 10 and at 9. The revision 2^53 shows that the groups differ, as it passes in the constraints
  // and is refused in the teaching part.
  const std::vector<Case> cases = {
      {"default settings", [](auto&) {}, ""},
      {"32 point items, soft and unlabelled included",
       [&](auto& s) {
         s.constraints.items = items(32);
         // Soft strength is permitted on a point item; the direction and pattern cases below show
         // it refused for those targets, and it is refused on a pinned anchor too.
         s.constraints.items[0].strength = project::ConstraintStrength::Soft;
         s.constraints.items[1].id = "I101";  // differs from i101 only in case
       },
       ""},
      {"constraint revision 2^53 is not checked", [](auto& s) { s.constraints.revision = 9'007'199'254'740'992ULL; }, ""},
      {"rule set outside the five", [](auto& s) { s.ruleset = "classic-v6"; }, constraints},
      {"33 items", [&](auto& s) { s.constraints.items = items(33); }, constraints},
      {"constraints version 2", [](auto& s) { s.constraints.version = 2; }, constraints},
      {"direction sideways", [](auto& s) { s.constraints.items = {{" bad", project::ConstraintStrength::Hard, project::DirectionTarget{"sideways"}}}; }, constraints},
      {"soft direction", [](auto& s) { s.constraints.items = {{"d", project::ConstraintStrength::Soft, project::DirectionTarget{"up"}}}; }, constraints},
      {"soft pattern", [](auto& s) { s.constraints.items = {{"p", project::ConstraintStrength::Soft, project::PatternTarget{"zigzag"}}}; }, constraints},
      {"diagonal under classic-v1", [](auto& s) { s.constraints.items = {{"p", project::ConstraintStrength::Hard, project::PatternTarget{"diagonal"}}}; }, constraints},
      {"diagonal under classic-v2", [](auto& s) { s.ruleset = "classic-v2"; s.constraints.items = {{"p", project::ConstraintStrength::Hard, project::PatternTarget{"diagonal"}}}; }, ""},
      {"empty point label", [](auto& s) { s.constraints.items = {point_item("e", "")}; }, constraints},
      {"point label f", [](auto& s) { s.constraints.items = {point_item("f", "f")}; }, constraints},
      {"id of 65 bytes", [](auto& s) { s.constraints.items = {point_item(std::string(65, 'i'), "a")}; }, constraints},
      {"non-ASCII id", [](auto& s) { s.constraints.items = {point_item("é", "a")}; }, constraints},
      {"same id twice", [](auto& s) { s.constraints.items = {point_item("x", "a"), point_item("x", "b")}; }, constraints},
      {"pinned triple zigzag", [](auto& s) { s.ruleset = "classic-v4"; s.constraints.pinned_candidate = pinned("classic-v4", "tripleZigzag", {"origin", "w", "x", "y", "x", "z"}); }, ""},
      {"pinned wxy with a second x and z", [](auto& s) { s.ruleset = "classic-v4"; s.constraints.pinned_candidate = pinned("classic-v4", "wxy", {"origin", "w", "x", "y", "x", "z"}); }, constraints},
      {"pinned under another rule set", [](auto& s) { s.constraints.pinned_candidate = pinned("classic-v2", "zigzag", {"origin", "a"}); }, constraints},
      {"pinned soft anchor", [](auto& s) { s.constraints.pinned_candidate = pinned("classic-v1", "zigzag", {"origin", "a"}); s.constraints.pinned_candidate->anchors[1].strength = project::ConstraintStrength::Soft; }, constraints},
      {"pinned anchor without label", [](auto& s) { s.constraints.pinned_candidate = pinned("classic-v1", "zigzag", {"origin", "a"}); std::get<project::PointTarget>(s.constraints.pinned_candidate->anchors[1].target).label.reset(); }, constraints},
      {"pinned anchors at 0.0 and -0.0", [](auto& s) {
         s.constraints.pinned_candidate = pinned("classic-v1", "zigzag", {"origin", "a"});
         auto& a = std::get<project::PointTarget>(s.constraints.pinned_candidate->anchors[0].target);
         auto& b = std::get<project::PointTarget>(s.constraints.pinned_candidate->anchors[1].target);
         // With equal times, the prices decide whether the anchors coincide. 0.0 and -0.0 have
         // different bits but compare equal, so the two count as one point and are refused.
         a.time_ms = b.time_ms = 5;
         a.price = 0.0;
         b.price = -0.0;
       }, constraints},
      {"pinned anchors at one time, other prices", [](auto& s) {
         s.constraints.pinned_candidate = pinned("classic-v1", "zigzag", {"origin", "a"});
         // Moves the second anchor to time 0, where the first one already is. Their prices remain
         // 1.0 and 2.0, so they are still two points and pass.
         std::get<project::PointTarget>(s.constraints.pinned_candidate->anchors[1].target).time_ms = 0;
       }, ""},
      {"teaching revision 2^53", [](auto& s) { s.teaching.revision = 9'007'199'254'740'992ULL; }, teaching},
      {"64 attempts", [](auto& s) { for (int i = 0; i < 64; ++i) s.teaching.attempts.push_back(attempt("t" + std::to_string(i))); }, ""},
      {"65 attempts", [](auto& s) { for (int i = 0; i < 65; ++i) s.teaching.attempts.push_back(attempt("t" + std::to_string(i))); }, teaching},
      {"attempt id with a leading blank", [](auto& s) { s.teaching.attempts = {attempt(" t")}; }, teaching},
      {"score 101", [](auto& s) { s.teaching.attempts = {attempt("t")}; s.teaching.attempts[0].scores.timing = 101; }, teaching},
      {"completed before started", [](auto& s) { s.teaching.attempts = {attempt("t")}; s.teaching.attempts[0].completed_at_ms = 9; }, teaching},
      {"completed when started", [](auto& s) { s.teaching.attempts = {attempt("t")}; s.teaching.attempts[0].completed_at_ms = 10; }, ""},
      {"6 matched candidate ids", [](auto& s) { s.teaching.attempts = {attempt("t")}; s.teaching.attempts[0].matched_candidate_ids = {"a", "b", "c", "d", "e", "f"}; }, teaching},
      {"feedback rule id twice", [](auto& s) { s.teaching.attempts = {attempt("t")}; s.teaching.attempts[0].feedback_rule_ids = {"r", "r"}; }, teaching},
      {"two attempts of one id", [](auto& s) { s.teaching.attempts = {attempt("t"), attempt("t")}; }, teaching},
      {"checkpoints version 2", [](auto& s) { s.checkpoints.version = 2; }, teaching},
      {"64 checkpoints", [](auto& s) { for (int i = 0; i < 64; ++i) s.checkpoints.items.push_back(checkpoint("c" + std::to_string(i))); }, ""},
      {"65 checkpoints", [](auto& s) { for (int i = 0; i < 65; ++i) s.checkpoints.items.push_back(checkpoint("c" + std::to_string(i))); }, teaching},
      {"candidate id with a leading blank", [](auto& s) { s.checkpoints.items = {checkpoint("c")}; s.checkpoints.items[0].candidate_id = " cand"; }, teaching},
      {"target low 5 high 5", [](auto& s) { s.checkpoints.items = {checkpoint("c")}; s.checkpoints.items[0].target = project::CheckpointTarget{std::nullopt, 5, 5}; }, ""},
      {"target low 5 high 4", [](auto& s) { s.checkpoints.items = {checkpoint("c")}; s.checkpoints.items[0].target = project::CheckpointTarget{std::nullopt, 5, 4}; }, teaching},
      {"two checkpoints of one id", [](auto& s) { s.checkpoints.items = {checkpoint("c"), checkpoint("c")}; }, teaching},
      {"variant checkpoint", [](auto& s) { s.checkpoints.items = {variant_checkpoint("v")}; }, ""},
      {"variant checkpoint with fit score 1", [](auto& s) { s.checkpoints.items = {variant_checkpoint("v")}; s.checkpoints.items[0].fit_score = 1; }, teaching},
      {"variant invalidation with another label", [](auto& s) { s.checkpoints.items = {variant_checkpoint("v")}; s.checkpoints.items[0].invalidation->label = "x"; }, teaching},
      {"hard rule id without its prefix", [](auto& s) { s.checkpoints.items = {variant_checkpoint("v")}; s.checkpoints.items[0].candidate_context->v5_variant->hard_rule_ids = {"R-1"}; }, teaching},
  };

  TempDir data;
  ReplayDesk desk;
  testing::write_tick_file(data / "w.tickbin", testing::make_ticks(5));
  const auto id = desk.open(data / "w.tickbin");
  const auto record = project::project_file_path_for(desk.app_dir(), (data / "w.tickbin").string());
  // All cases run against one session and one record, so the wave part stored by an earlier
  // accepted case is what a later refused case must leave in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveProjectSettings settings;
    c.edit(settings);
    // Session and file are both captured before the save, since a refusal has to leave the wave
    // part unchanged in each. The file text is empty until the first save has written a record.
    const json before = desk.call("jvr_get_project_state", {{"projectId", id}}).value;
    const std::string file_before = read_text(record);
    // The strict check itself, on the record as built.
    const auto verdict = project::validate_wave_project_settings(settings);
    // The check returns no value for accepted settings. That becomes an empty string here,
    // matching the empty error of an accepted case.
    EXPECT_EQ(verdict ? std::string(*verdict) : std::string(), c.error);
    // Through the save: the loader repairs what the strict check refuses and
    // keeps the value as sent, which is then only measured against the raw
    // caps. Either the wave part is refused with the group's text and the
    // stored wave part stays, or the value is written back exactly as sent.
    const json sent = wave_json(settings);
    const auto saved = desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", {{"wave", sent}}}});
    if (saved.ok) {
      EXPECT_EQ(saved.value["ui"]["wave"], sent);
      EXPECT_EQ(json::parse(read_text(record))["ui"]["wave"], sent);
      // Settings the strict check refuses may be saved only if the loader marks them as preserved,
      // that is, kept as sent instead of repaired.
      if (!c.error.empty()) {
        EXPECT_TRUE(project::normalize_wave_settings(sent).preserved);
      }
    } else {
      // A refusal is legitimate only for a case that names an error, so accepted settings that
      // fail to save are caught here.
      EXPECT_FALSE(c.error.empty()) << saved.text;
      EXPECT_EQ(saved.value, c.error);
      EXPECT_EQ(desk.call("jvr_get_project_state", {{"projectId", id}}).value["ui"]["wave"], before["ui"]["wave"]);
      if (!file_before.empty()) {
        // Only the wave parts are compared, not the files as a whole, because a refused wave part
        // does not stop the rest of the record from being written.
        EXPECT_EQ(json::parse(read_text(record))["ui"]["wave"], json::parse(file_before)["ui"]["wave"]);
      }
    }
  }
}

// An over-limit wave part is refused with its text, but the rest of the save
// (here the journal and the session value) is written, and the wave part
// stored before stays in the session and in the file.
TEST(ProjectState, RefusedWavePartLeavesTheRestOfTheSaveWritten) {
  TempDir data;
  ReplayDesk desk;
  testing::write_tick_file(data / "r.tickbin", testing::make_ticks(5));
  const auto id = desk.open(data / "r.tickbin");
  const auto record = project::project_file_path_for(desk.app_dir(), (data / "r.tickbin").string());

  WaveProjectSettings stored;
  // An accepted save comes first, so that there is a known wave part to fall back on when the next
  // one is refused.
  stored.display_enabled = true;
  const json stored_wave = wave_json(stored);
  ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", {{"wave", stored_wave}}}}).ok);

  WaveProjectSettings over;
  // 65 attempts are one more than the 64 allowed; the distinct ids leave the number as the one
  // thing wrong.
  for (int i = 0; i < 65; ++i) over.teaching.attempts.push_back(attempt("t" + std::to_string(i)));
  json ui = ui_with_journal();
  // Replaces the helper's whole session object, deletion marks included, with a value that can be
  // recognised in both places.
  ui["session"] = {{"cursorNote", "moved on"}};
  ui["wave"] = wave_json(over);
  const auto saved = desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", ui}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value, "wave project teaching/checkpoints exceed supported limits");

  const json in_session = desk.call("jvr_get_project_state", {{"projectId", id}}).value["ui"];
  const json on_disk = json::parse(read_text(record))["ui"];
  // The same three checks run on the session's copy and on the file's, so the two cannot drift
  // apart after a partly refused save.
  for (const json& ui_now : {in_session, on_disk}) {
    EXPECT_EQ(ui_now["wave"], stored_wave);
    EXPECT_EQ(ui_now["journal"].size(), 1u);
    EXPECT_EQ(ui_now["session"]["cursorNote"], "moved on");
  }
}

// The part of a pretty record text that holds "wave".
std::string wave_text(const std::string& record_text) {
  // Cuts the text from the wave key up to the externalTradeHistory key, so it depends on the
  // record's layout: a blank after the colon, and that key following the wave part. If either is
  // missing the result is empty, which the test rules out separately, as two empty texts would
  // compare equal.
  const auto from = record_text.find("\"wave\": ");
  const auto to = record_text.find("\"externalTradeHistory\"");
  return from == std::string::npos || to == std::string::npos ? std::string() : record_text.substr(from, to - from);
}

// Wave settings saved by the page are read again by the next session as they
// were sent, and writing them once more gives the same text: the canonical
// form in the writers' order, a value the loader keeps with its keys sorted.
TEST(ProjectState, WaveSettingsSurviveSaveAndReopenUnchanged) {
  // Fills overrides, constraints, pinned candidate, attempts and checkpoints, so that the round
  // trip covers each of these sections. The rule set is classic-v4 because the pinned candidate
  // below has to match it.
  WaveProjectSettings settings;
  settings.ruleset = "classic-v4";
  settings.display_enabled = true;
  settings.timeframe_overrides[tickbin::Granularity::H4].lower_granularity = tickbin::Granularity::M15;
  settings.timeframe_overrides[tickbin::Granularity::H4].lower_profile = project::FrameProfile::ClassicV4Standard;
  settings.timeframe_overrides[tickbin::Granularity::H4].higher_granularity = tickbin::Granularity::W1;
  settings.timeframe_overrides[tickbin::Granularity::H4].higher_profile = project::FrameProfile::ClassicV4Standard;
  settings.constraints.items = {point_item("a", "origin")};
  settings.constraints.pinned_candidate = pinned("classic-v4", "wxy", {"origin", "w", "x", "y"});
  settings.teaching.attempts = {attempt("t")};
  settings.checkpoints.items = {variant_checkpoint("v")};
  const json canonical = wave_json(settings);
  // Makes sure that the loader understands this value instead of keeping it verbatim; otherwise
  // both runs of the loop would take the same path.
  ASSERT_FALSE(project::normalize_wave_settings(canonical).preserved);
  json kept = canonical;
  // A member the loader does not know makes it keep the entire value as sent. The nested 2.0 also
  // has to come back in the same form, since the texts of the two saves are compared.
  kept["fromANewerPage"] = {{"z", 1}, {"a", 2.0}};

  for (const bool is_canonical : {true, false}) {
    const json& sent = is_canonical ? canonical : kept;
    SCOPED_TRACE(sent.dump());
    // New directories for each run, declared outside the inner block so that they outlast the
    // first desk and serve the second.
    TempDir app;
    TempDir data;
    testing::write_tick_file(data / "r.tickbin", testing::make_ticks(5));
    const auto record = project::project_file_path_for(app.path(), (data / "r.tickbin").string());
    std::string first;
    {
      // The first desk ends with this block, before the second is created, so the second can learn
      // the settings only from the file.
      ReplayDesk desk(app.path());
      const auto id = desk.open(data / "r.tickbin");
      ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", {{"wave", sent}}}}).ok);
      first = wave_text(read_text(record));
    }
    ReplayDesk desk(app.path());
    const auto id = desk.open(data / "r.tickbin");
    const json state = desk.call("jvr_get_project_state", {{"projectId", id}}).value;
    EXPECT_EQ(state["ui"]["wave"], sent);
    // Sends back exactly what the session returned, as a page would that changed nothing.
    ASSERT_TRUE(desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", state["ui"]}}).ok);
    const std::string second = wave_text(read_text(record));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(second, first);
    // The order of two keys shows which path wrote the value. The writer puts settingsVersion
    // ahead of checkpoints; in a value kept with sorted keys, checkpoints comes first because c
    // sorts before s.
    EXPECT_EQ(first.find("\"settingsVersion\": 3") < first.find("\"checkpoints\""), is_canonical);
  }
}

// A "wave" value the loader keeps verbatim is measured and its raw members
// limited by its settingsVersion: 2 limits the constraints, 3 the teaching
// attempts and checkpoints too, others nothing but the size.
TEST(ProjectState, KeptWaveValuesAreCheckedBySizeAndRawLimits) {
  const std::string constraints = "wave project constraints exceed supported limits";
  const std::string teaching = "wave project teaching/checkpoints exceed supported limits";
  const std::string too_large = "wave project settings exceed 64 KiB";
  // Raw JSON instead of typed settings: the items have nothing but an id, and the version is
  // passed as json, so the same 33 items can be tried under different versions.
  auto with_items = [](json version, int n) {
    json v = {{"settingsVersion", version}, {"constraints", {{"items", json::array()}}}};
    for (int i = 0; i < n; ++i) v["constraints"]["items"].push_back({{"id", "i" + std::to_string(i)}});
    return v;
  };
  auto with_attempts = [](int n) {
    json v = {{"settingsVersion", 3}, {"unknownMember", true}, {"teaching", {{"attempts", json::array()}}}};
    for (int i = 0; i < n; ++i) v["teaching"]["attempts"].push_back({{"id", "t" + std::to_string(i)}});
    return v;
  };
  // {"settingsVersion":1,"pad":"..."} of exactly `bytes` compact bytes.
  auto padded = [](std::size_t bytes) {
    // With an empty pad the compact text is 30 bytes, and each letter adds exactly one, so 65,536
    // bytes need 65,506 letters. The requested size must be at least 30, or the unsigned
    // subtraction would wrap around.
    json v = {{"pad", ""}, {"settingsVersion", 1}};
    v["pad"] = std::string(bytes - v.dump().size(), 'a');
    return v;
  };
  auto deep_id = [](std::size_t length) {
    // Puts the id inside an object within an array under a member called x, not under items, to
    // show that the 64-byte limit on ids reaches nested values as well.
    return json{{"settingsVersion", 2}, {"constraints", {{"x", json::array({{{"y", {{"id", std::string(length, 'i')}}}}})}}}};
  };
  struct Case {
    const char* name;
    json wave;
    std::string error;
  };
  // The version decides which limits apply, so the same content appears under several: 33 items
  // are refused under 2 and 3 but pass under 1 or without a version, and 65 attempts pass under 2.
  const std::vector<Case> cases = {
      {"version 2 with 33 items", with_items(2, 33), constraints},
      {"version 3 with 33 items", with_items(3, 33), constraints},
      {"version 1 with 33 items: size alone", with_items(1, 33), ""},
      {"no version with 33 items: size alone", [&] { json v = with_items(1, 33); v.erase("settingsVersion"); return v; }(), ""},
      {"nested id of 65 bytes", deep_id(65), constraints},
      {"nested id of 64 bytes", deep_id(64), ""},
      {"pinned candidate as a six-element array",
       {{"settingsVersion", 2}, {"constraints", {{"pinnedCandidate", json::array({1, 2, 3, 4, 5, 6})}}}}, constraints},
      {"65 attempts", with_attempts(65), teaching},
      {"64 attempts", with_attempts(64), ""},
      {"65 attempts under version 2", [&] { json v = with_attempts(65); v["settingsVersion"] = 2; return v; }(), ""},
      {"attempt id of 129 bytes", [&] { json v = with_attempts(1); v["teaching"]["attempts"][0]["id"] = std::string(129, 't'); return v; }(), teaching},
      {"variant without unresolvedContext",
       {{"settingsVersion", 3}, {"checkpoints", {{"items", json::array({{{"candidateContext", {{"v5Variant", json::object()}}}}})}}}},
       teaching},
      {"65,536 bytes", padded(65'536), ""},
      {"65,537 bytes", padded(65'537), too_large},
  };
  TempDir data;
  ReplayDesk desk;
  testing::write_tick_file(data / "k.tickbin", testing::make_ticks(5));
  const auto id = desk.open(data / "k.tickbin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto saved = desk.call("jvr_save_project_state", {{"projectId", id}, {"ui", {{"wave", c.wave}}}});
    if (c.error.empty()) {
      EXPECT_TRUE(saved.ok) << saved.text;
      EXPECT_EQ(saved.value["ui"]["wave"], c.wave);  // written back as it came
    } else {
      EXPECT_EQ(saved.value, c.error);
    }
  }
}

// The pretty record text may be 33,554,432 bytes; one more is refused.
TEST(ProjectState, RecordSizeLimitAtAndOnePast) {
  TempDir app;
  TempDir data;
  // Goes straight to save_project_state without an engine, so that the size of the record is under
  // the test's control to the byte.
  project::ProjectDiskState record;
  record.tickbin_path = (data / "big.tickbin").string();
  // An array with one empty string already contains the quotes and layout of the final value, so
  // every letter put into the string adds one byte to the text.
  record.ui.shapes = project::OpaqueJson(json::array({""}));
  // Measured at run time because the record includes the path of the temporary directory, whose
  // length may vary.
  const std::size_t base = record.serialize().value().size();
  const auto target = project::project_file_path_for(app.path(), record.tickbin_path);
  record.ui.shapes = project::OpaqueJson(json::array({std::string(kMaxProjectStateBytes - base, 'a')}));
  // Confirms the arithmetic before the limit itself is tested; a record of another size would make
  // both results below meaningless.
  ASSERT_EQ(record.serialize().value().size(), kMaxProjectStateBytes);
  ASSERT_TRUE(save_project_state(app.path(), record, std::nullopt));
  EXPECT_EQ(std::filesystem::file_size(target), kMaxProjectStateBytes);

  // One letter more gives 33,554,433 bytes, the number the error message has to report.
  record.ui.shapes = project::OpaqueJson(json::array({std::string(kMaxProjectStateBytes - base + 1, 'a')}));
  const auto refused = save_project_state(app.path(), record, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "PROJECT.STATE_TOO_LARGE: serialized project JSON is 33554433 bytes; maximum is 33554432");
  EXPECT_EQ(std::filesystem::file_size(target), kMaxProjectStateBytes);  // the old file stays
}

}  // namespace
}  // namespace vd::replay
