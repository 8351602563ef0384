/*
 * Checks that deleting local market data removes the data, the project records that use it and its
 * catalog rows as one unit, and that an interrupted deletion ends up either finished or undone.
 * The tests build real files and a real catalog in a temporary folder, call delete_local_data,
 * then compare disk, rows and messages. The recovery tests end a child process at a chosen stage
 * and let the parent run recover_delete_journals on the journal left behind. The last two tests
 * work one level lower, on the journal text and on the staging and rollback steps.
 */
#include "local_data/maintenance/deletion.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_data/catalog/resource_locks.hpp"
#include "local_data/maintenance/tests/maintenance_fixture.hpp"

namespace vd::maintenance {
namespace {

using json = nlohmann::json;
using test::DataFolder;
using test::write_text;

// Stands for an application with no project open, so the in-use check has nothing to refuse.
const std::function<std::vector<OpenSessionData>()> kNoSessions = [] { return std::vector<OpenSessionData>{}; };

// A tick file in the repository with two records and catalog rows, one
// unrelated record, and a row of a file whose name differs only in case.
struct TickFileScene {
  // Must stay above data, whose initializer calls f.repository(); members are initialized in the
  // order they are declared.
  DataFolder f;
  stdfs::path data = f.repository() / "EURUSD.tickbin";
  stdfs::path rec_a, rec_b, unrelated;

  TickFileScene() {
    test::write_ticks(data);
    test::write_ticks(f.repository() / "eurusd.tickbin");
    rec_a = f.record("EURUSD_1", data.string());
    // The "." element spells the same file differently. A plain text comparison of the paths would
    // miss this record and leave it behind.
    rec_b = f.record("EURUSD_2", (f.repository() / "." / "EURUSD.tickbin").string());
    unrelated = f.record("eurusd_3", (f.repository() / "eurusd.tickbin").string());
    // Two statements in one string. In each table the symbols differ in letter case, so a match
    // that ignores case would also take the eurusd rows.
    f.exec("INSERT INTO assets (symbol, data_format, local_path, package_name, installed_at_ms, updated_at_ms) VALUES "
           "('EURUSD', 'tickbin', '" + data.string() + "', 'pkgA', 1, 1), "
           "('eurusd', 'tickbin', '" + (f.repository() / "eurusd.tickbin").string() + "', 'pkgB', 1, 1);"
           "INSERT INTO tickpack_chunks (symbol, package_name, chunk_kind, chunk_id, install_rel, state, updated_at_ms) "
           "VALUES ('EURUSD', 'pkgA', 'tick', 'c1', 'a', 'completed', 1), ('eurusd', 'pkgB', 'tick', 'c1', 'a', 'completed', 1);");
  }
  // Puts both tables into one string: "EURUSD;eurusd;/EURUSD;eurusd;" before a deletion and
  // "eurusd;/eurusd;" after it. Upper case sorts first.
  std::string catalog_rows() const { return f.rows("SELECT symbol FROM assets ORDER BY symbol") + "/" +
                                            f.rows("SELECT symbol FROM tickpack_chunks ORDER BY symbol"); }
  bool all_in_place() const { return stdfs::exists(data) && stdfs::exists(rec_a) && stdfs::exists(rec_b); }
  // Not the negation of all_in_place(): after a half-done deletion both are false, so expecting
  // either one also rules out a mixed state.
  bool all_gone() const { return !stdfs::exists(data) && !stdfs::exists(rec_a) && !stdfs::exists(rec_b); }
  // Nothing but the original names: no staged sibling is left anywhere.
  std::size_t staged_leftovers() const {
    // Each comparison adds 0 or 1. The listing does not go into subfolders, which is enough here
    // because a staged entry stays in the folder of its original.
    std::size_t n = 0;
    for (const auto& dir : {f.repository(), f.projects()}) {
      for (const auto& e : stdfs::directory_iterator(dir)) n += e.path().filename().string().find(".vomar-delete-") != std::string::npos;
    }
    return n;
  }
};

TEST(Deletion, DeletesTheFileItsRecordsAndRowsAndASecondRunFindsNothing) {
  TickFileScene s;
  auto r = delete_local_data(s.f.places(), kNoSessions, s.data.string());
  ASSERT_TRUE(r) << r.error();
  // The two project files are rec_a and rec_b, although rec_b spells the path with a "." in it.
  // Comparing the JSON text also pins the member names and their order.
  EXPECT_EQ(delete_result_json(*r),
            R"({"deletedProjectFiles":2,"deletedTickbin":true,"deletedCatalogAssets":1,"deletedChunkStates":1,"preservedExternalFiles":0})");
  EXPECT_TRUE(s.all_gone());
  // The file whose name differs only in letter case keeps its data, record and rows.
  EXPECT_TRUE(stdfs::exists(s.f.repository() / "eurusd.tickbin"));
  EXPECT_TRUE(stdfs::exists(s.unrelated));
  EXPECT_EQ(s.catalog_rows(), "eurusd;/eurusd;");
  EXPECT_TRUE(s.f.journals().empty());
  EXPECT_EQ(s.staged_leftovers(), 0u);

  // With the folder cleared first, the last check speaks of the second run alone: a deletion that
  // finds nothing must not create the journal folder.
  stdfs::remove_all(s.f.deletions());
  auto again = delete_local_data(s.f.places(), kNoSessions, s.data.string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(delete_result_json(*again),
            R"({"deletedProjectFiles":0,"deletedTickbin":false,"deletedCatalogAssets":0,"deletedChunkStates":0,"preservedExternalFiles":0})");
  EXPECT_FALSE(stdfs::exists(s.f.deletions()));
}

TEST(Deletion, DataOutsideTheRepositoryIsKeptAndOnlyItsRecordsGo) {
  DataFolder f;
  testing::TempDir elsewhere;
  const stdfs::path data = elsewhere.path() / "GBPUSD.tickbin";
  test::write_ticks(data);
  const auto rec = f.record("GBPUSD_1", data.string());
  // Also a tick file in the application data folder but outside the repository.
  const stdfs::path beside = f.app() / "USDJPY.tickbin";
  test::write_ticks(beside);
  // The braced list is built before the first pass, so the USDJPY record already exists while the
  // GBPUSD data is handled. A count of 1 in each pass shows that the other record is not taken
  // along.
  for (const auto& [path, record] : {std::pair{data, rec}, std::pair{beside, f.record("USDJPY_1", beside.string())}}) {
    auto r = delete_local_data(f.places(), kNoSessions, path.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->preserved_external_files, 1u);
    EXPECT_FALSE(r->deleted_tickbin);
    EXPECT_EQ(r->deleted_project_files, 1u);
    EXPECT_TRUE(stdfs::exists(path));
    EXPECT_FALSE(stdfs::exists(record));
  }
}

TEST(Deletion, AManifestPathDeletesThePackageFolder) {
  DataFolder f;
  const stdfs::path pkg = f.repository() / "EURUSD.tickpack";
  write_text(pkg / "manifest.json", R"({"symbol":"EURUSD","version":"tickpack-v1"})");
  write_text(pkg / "ticks" / "a.bin", "x");
  f.exec("INSERT INTO tickpack_chunks (symbol, package_name, chunk_kind, chunk_id, install_rel, state, updated_at_ms) "
         "VALUES ('EURUSD', 'EURUSD.tickpack', 'tick', 'c1', 'a', 'completed', 1)");
  // The path names the manifest in upper case while the file on disk is in lower case. The name is
  // matched without regard to case and stands for the folder around it.
  auto r = delete_local_data(f.places(), kNoSessions, (pkg / "MANIFEST.JSON").string());
  ASSERT_TRUE(r) << r.error();
  // The flag is also set when the data is a package folder, not just for a single tick file.
  EXPECT_TRUE(r->deleted_tickbin);
  EXPECT_EQ(r->deleted_chunk_states, 1u);
  EXPECT_FALSE(stdfs::exists(pkg));
}

TEST(Deletion, Refusals) {
  TickFileScene s;
  // Project 7 has the data itself open and names no record, so the refusal comes from the data
  // path.
  const auto same_data = [&] { return std::vector<OpenSessionData>{{7, s.data.string(), std::nullopt}}; };
  const auto same_record = [&] {
    // Project 9 has other data open, but its record is one that the deletion would remove. This
    // reaches the second check, which has its own message.
    return std::vector<OpenSessionData>{{9, (s.f.repository() / "other.tickbin").string(), s.rec_b.string()}};
  };
  auto in_use = delete_local_data(s.f.places(), same_data, s.data.string());
  EXPECT_EQ(in_use.error(), "DATA.DELETE.IN_USE: 这份行情正在项目 7 中使用，请先关闭对应复盘项目后再删除。");
  auto record_in_use = delete_local_data(s.f.places(), same_record, s.data.string());
  EXPECT_EQ(record_in_use.error(), "DATA.DELETE.IN_USE: 关联复盘记录正在项目 9 中使用，请先关闭后再删除。");
  // A relative path would depend on the working directory of the process, so it is refused before
  // anything is looked up.
  EXPECT_EQ(delete_local_data(s.f.places(), kNoSessions, "VomarReplayData/EURUSD.tickbin").error(),
            "DATA.DELETE.INVALID_PATH: 只允许删除绝对路径指向的本地行情：VomarReplayData/EURUSD.tickbin");
  EXPECT_EQ(delete_local_data(s.f.places(), kNoSessions, "   ").error(), "DATA.DELETE.INVALID_PATH: 本地行情路径不能为空。");
  {
    // The lock is held until the end of this block. The deletion needs the same asset key, and it
    // returns the busy message instead of waiting.
    auto held = resource_locks::acquire({resource_locks::ResourceKey::asset("EURUSD")});
    ASSERT_TRUE(held);
    EXPECT_EQ(delete_local_data(s.f.places(), kNoSessions, s.data.string()).error(),
              "DATA.RESOURCE_BUSY: 品种 EURUSD、目标 " + s.data.string() + " 正被另一项数据任务使用，请等待任务结束后再试。");
  }
  EXPECT_TRUE(s.all_in_place());
  EXPECT_EQ(s.catalog_rows(), "EURUSD;eurusd;/EURUSD;eurusd;");
  // None of the refusals got as far as a journal, so there is nothing for a later recovery to
  // find.
  EXPECT_FALSE(stdfs::exists(s.f.deletions()));
}

// Runs the deletion in a child process that ends itself right after
// `crash_stage` was written, as a crash there would.
void delete_and_crash_at(const TickFileScene& s, std::string_view crash_stage) {
  // The child works on the same files on disk but on its own copy of memory, so the hook set there
  // does not reach the parent. _exit runs no destructors, so the child's copy of the scene cannot
  // clean up the folder that the parent goes on to examine.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // 42 means that the wanted stage was reached. If the deletion returns without reaching it, the
    // child ends with 0 and the parent's check fails, so a misspelled stage name cannot pass
    // unnoticed.
    testing_hooks::set_stage_hook([crash_stage](std::string_view stage) {
      if (stage == crash_stage) ::_exit(42);
    });
    (void)delete_local_data(s.f.places(), kNoSessions, s.data.string());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Tells a normal exit from death by a signal; the exit status has a meaning only after a normal
  // exit.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the deletion never reached " << crash_stage;
}

TEST(DeletionRecovery, ACrashAfterEachStageIsFinishedOrRolledBack) {
  struct Case {
    std::string_view crash_after;
    // Differs from crash_after where the hook fires without a new stage in the journal: at
    // "staging" the file still says "prepared", and at "purged" it still says "purging".
    std::string_view stage_on_disk;
    // Covers the gap between the commit in the catalog and the next journal write. The journal
    // says "catalogCommitPending" on both sides of that gap, so the stage alone cannot tell
    // recovery which way to go.
    bool commit_before_recovery;  // the transaction had committed just before the crash
    // Passed on to recovery. In a rebuilt catalog, missing rows are no proof that the deletion had
    // committed.
    bool catalog_rebuilt;
    bool deleted;                 // the end state: deleted, or everything back in place
  };
  // Up to "staged" recovery rolls back, and from "catalogCommitted" on it finishes. The three
  // "catalogCommitPending" rows show the choice between: not committed rolls back, committed
  // finishes, and committed with a rebuilt catalog rolls back, which keeps the user's files.
  const Case cases[] = {
      {"prepared", "prepared", false, false, false},
      {"staging", "prepared", false, false, false},  // one entry moved, the others not
      {"staged", "staged", false, false, false},
      {"catalogCommitPending", "catalogCommitPending", false, false, false},
      {"catalogCommitPending", "catalogCommitPending", true, false, true},
      {"catalogCommitPending", "catalogCommitPending", true, true, false},
      {"catalogCommitted", "catalogCommitted", false, false, true},
      {"purging", "purging", false, false, true},
      {"purged", "purging", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.crash_after) + (c.commit_before_recovery ? " committed" : "") +
                 (c.catalog_rebuilt ? " rebuilt" : ""));
    // A fresh scene for each case, because the one before ends with its data deleted.
    TickFileScene s;
    delete_and_crash_at(s, c.crash_after);
    const auto journals = s.f.journals();
    ASSERT_EQ(journals.size(), 1u);
    auto journal = journal_from_json(test::read_text(journals[0]));
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->stage, c.stage_on_disk);
    // The tick file and its two records; eurusd_3 must not be among them.
    EXPECT_EQ(journal->entries.size(), 3u);
    if (c.commit_before_recovery) {
      // The parent plays the missing step with the plan stored in the journal. What recovery then
      // finds is what a crash just after the commit would leave.
      ASSERT_TRUE(commit_delete_catalog(s.f.catalog_path(), journal->catalog_plan));
    }

    auto recovered = recover_delete_journals(s.f.places(), c.catalog_rebuilt);
    ASSERT_TRUE(recovered) << recovered.error();
    // Counts the journal as handled whether its deletion was finished or undone.
    EXPECT_EQ(*recovered, 1u);
    EXPECT_TRUE(s.f.journals().empty());
    EXPECT_EQ(s.staged_leftovers(), 0u);
    if (c.deleted) {
      EXPECT_TRUE(s.all_gone());
      EXPECT_EQ(s.catalog_rows(), "eurusd;/eurusd;");
    } else {
      EXPECT_TRUE(s.all_in_place());
      // In the rebuilt case the rows were really removed by the commit above and the rollback
      // restores files, so the original rows are not expected there.
      if (!c.commit_before_recovery) {
        EXPECT_EQ(s.catalog_rows(), "EURUSD;eurusd;/EURUSD;eurusd;");
      }
    }
    EXPECT_TRUE(stdfs::exists(s.unrelated));
    // A deletion after the recovery works as usual.
    auto again = delete_local_data(s.f.places(), kNoSessions, s.data.string());
    ASSERT_TRUE(again) << again.error();
    // The rolled-back cases have data to delete here and the finished ones have none; both must
    // succeed, so no journal or lock may be left in the way.
    EXPECT_FALSE(stdfs::exists(s.data));
  }
}

// A journal that names paths it may not touch is refused and left as it is;
// every deletion then refuses to run until it is dealt with.
TEST(DeletionRecovery, TamperedJournalsTouchNothing) {
  DataFolder f;
  testing::TempDir outside;
  const stdfs::path victim = outside.path() / "victim.tickbin";
  const stdfs::path victim_dir = outside.path() / "victim.tickpack";
  test::write_ticks(victim);
  write_text(victim_dir / "manifest.json", R"({"symbol":"X","version":"tickpack-v1"})");
  const stdfs::path outside_record = outside.path() / "x.tarvik-project.json";
  write_text(outside_record, "{}");
  const std::string op = "1-2-0000000000000000";
  // Builds the staged name that the operation id calls for. Cases using it have a matching pair of
  // paths, so their refusal comes from where the original lies or what it is.
  const auto staged = [&](const stdfs::path& p) { return *staged_delete_path(p, op); };
  const auto deletions = f.deletions();
  stdfs::create_directories(deletions);

  // The stages used are past the commit, where recovery deletes instead of moving back. An entry
  // accepted by mistake would therefore cost a file.
  struct Case {
    std::string name;
    DeleteEntry entry;
    std::string stage;
    std::string error;
  };
  const std::string repo_file = (f.repository() / "A.tickbin").string();
  // In "staged path elsewhere" the original is a proper repository path, but the staged path is
  // the existing victim, which a purge would remove. The csv case lies inside the repository and
  // is still refused, so the location alone is not enough.
  const std::vector<Case> cases = {
      {"file outside the roots", {DeleteEntry::Kind::MarketData, victim.string(), staged(victim), false}, "purging",
       "DATA.DELETE.INVALID_JOURNAL: 非法行情暂存项 " + staged(victim)},
      {"folder outside the roots", {DeleteEntry::Kind::MarketData, victim_dir.string(), staged(victim_dir), true}, "purging",
       "DATA.DELETE.INVALID_JOURNAL: 非法行情暂存项 " + staged(victim_dir)},
      {"record outside projects", {DeleteEntry::Kind::ProjectFile, outside_record.string(), staged(outside_record), false},
       "catalogCommitted", "DATA.DELETE.INVALID_JOURNAL: 非法项目文件 " + outside_record.string()},
      {"staged path elsewhere", {DeleteEntry::Kind::MarketData, repo_file, victim.string(), false}, "purging",
       "DATA.DELETE.INVALID_JOURNAL: 暂存路径不匹配 " + victim.string()},
      {"repository csv", {DeleteEntry::Kind::MarketData, (f.repository() / "a.csv").string(),
                          staged(f.repository() / "a.csv"), false}, "purging",
       "DATA.DELETE.INVALID_JOURNAL: 非法行情暂存项 " + staged(f.repository() / "a.csv")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the refused journal of the previous case, which recovery leaves in place and would
    // report again.
    stdfs::remove_all(deletions);
    stdfs::create_directories(deletions);
    // The victim is "staged" where the journal says, so a purge would remove it.
    DeleteJournal j;
    j.operation_id = op;
    j.stage = c.stage;
    j.entries = {c.entry};
    const stdfs::path path = deletions / (op + ".json");
    ASSERT_TRUE(write_delete_journal(path, j));
    // Kept to prove that a refusal does not rewrite the journal, not even to record the error in
    // it.
    const std::string before = test::read_text(path);
    auto r = recover_delete_journals(f.places(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATA.DELETE.RECOVERY_REQUIRED: " + c.error);
    EXPECT_EQ(test::read_text(path), before);
    EXPECT_TRUE(stdfs::exists(victim));
    EXPECT_TRUE(stdfs::exists(victim_dir / "manifest.json"));
    EXPECT_TRUE(stdfs::exists(outside_record));
  }

  // Unreadable, wrong version, unknown stage: each named, joined by "；".
  stdfs::remove_all(deletions);
  stdfs::create_directories(deletions);
  write_text(deletions / "a.json", "{not json");
  DeleteJournal v2;
  v2.version = 2;
  v2.operation_id = "v2";
  v2.stage = "prepared";
  ASSERT_TRUE(write_delete_journal(deletions / "b.json", v2));
  write_text(deletions / "c.json.tmp", "ignored");
  write_text(deletions / "d.json.bak", "ignored");
  auto r = recover_delete_journals(f.places(), false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("DATA.DELETE.RECOVERY_REQUIRED: ")) << r.error();
  // Only the start of this message is compared, since the rest is the JSON parser's own wording.
  EXPECT_NE(r.error().find("解析 " + (deletions / "a.json").string() + " 失败: "), std::string::npos) << r.error();
  EXPECT_NE(r.error().find((deletions / "b.json").string() + " 使用不支持的删除日志版本 2"), std::string::npos);
  EXPECT_NE(r.error().find("；"), std::string::npos);
  // The deletion returns the very error of the recovery, though the file it is asked to delete
  // does not exist. Old journals are dealt with before the target is looked at.
  EXPECT_EQ(delete_local_data(f.places(), kNoSessions, repo_file).error(), r.error());

  stdfs::remove_all(deletions);
  stdfs::create_directories(deletions);
  DeleteJournal odd;
  odd.operation_id = "odd";
  // Neither rolling back nor finishing can be justified for an unknown stage, so recovery stops
  // and names it.
  odd.stage = "halfway";
  ASSERT_TRUE(write_delete_journal(deletions / "odd.json", odd));
  EXPECT_EQ(recover_delete_journals(f.places(), false).error(), "DATA.DELETE.RECOVERY_REQUIRED: 删除事务 odd 的阶段未知: halfway");
}

TEST(DeletionJournal, RoundTripAndMemberOrder) {
  DeleteJournal j;
  j.operation_id = "12-34-00000000000000ab";
  j.stage = "staged";
  j.target_tickbins = {"/r/A.tickbin"};
  j.catalog_plan.asset_symbols = {"A"};
  j.catalog_plan.chunk_keys = {{"A", "A.tickpack"}};
  j.catalog_plan.local_asset_ids = {"id1"};
  j.entries = {{DeleteEntry::Kind::MarketData, "/r/A.tickbin", "/r/.A.tickbin.vomar-delete-x", false}};
  j.created_at_ms = 5;
  j.updated_at_ms = 6;
  const std::string text = journal_to_json(j);
  // Parsing and dumping sorts the members by name, because nlohmann::json keeps objects in a
  // sorted map. This compares the content whatever the order in the text.
  EXPECT_EQ(json::parse(text).dump(),
            R"({"catalogPlan":{"asset_symbols":["A"],"chunk_keys":[["A","A.tickpack"]],"local_asset_ids":["id1"]},)"
            R"("createdAtMs":5,"entries":[{"kind":"marketData","originalPath":"/r/A.tickbin","stagedPath":"/r/.A.tickbin.vomar-delete-x","wasDir":false}],)"
            R"("lastError":null,"operationId":"12-34-00000000000000ab","stage":"staged","targetTickbins":["/r/A.tickbin"],"updatedAtMs":6,"version":1})");
  // The order is checked on the raw text. Sorted by name, "operationId" would come before
  // "version" and "lastError" before "updatedAtMs", so these two checks fail if the writer falls
  // back to sorted members.
  EXPECT_LT(text.find("\"version\""), text.find("\"operationId\""));
  EXPECT_LT(text.find("\"updatedAtMs\""), text.find("\"lastError\""));
  auto back = journal_from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries, j.entries);
  EXPECT_EQ(back->catalog_plan, j.catalog_plan);
  // The staged name is a hidden sibling in the same folder, so moving an entry there is a rename
  // within one directory.
  EXPECT_EQ(*staged_delete_path("/r/EURUSD.tickbin", "op"), "/r/.EURUSD.tickbin.vomar-delete-op");
  // A journal with members missing is refused, not filled up with defaults.
  EXPECT_FALSE(journal_from_json(R"({"version":1})"));
}

TEST(DeletionStaging, ALeftoverStagedPathStopsAndMovesBackWhatMoved) {
  DataFolder f;
  const stdfs::path a = f.projects() / "a.tarvik-project.json";
  const stdfs::path b = f.repository() / "B.tickbin";
  write_text(a, "a");
  write_text(b, "b");
  // The order matters: the record comes first, so it has already moved when the second entry hits
  // the leftover.
  const std::vector<DeleteEntry> entries = {{DeleteEntry::Kind::ProjectFile, a.string(), *staged_delete_path(a, "op"), false},
                                            {DeleteEntry::Kind::MarketData, b.string(), *staged_delete_path(b, "op"), false}};
  write_text(entries[1].staged_path, "leftover");
  auto staged = stage_delete_entries(entries);
  EXPECT_EQ(staged.error(), "DATA.DELETE.STAGING_EXISTS: 临时删除路径已存在 " + entries[1].staged_path);
  // Staging stops at the error without undoing its own moves. The caller has to call
  // rollback_staged_entries.
  EXPECT_FALSE(stdfs::exists(a));
  // Both B and its staged name exist: that entry is left, the other goes back.
  EXPECT_EQ(rollback_staged_entries(entries).error(),
            "原路径和暂存路径同时存在，未覆盖：" + b.string() + " / " + entries[1].staged_path);
  // The rollback reports the conflict over B and still restores the other entry; one error does
  // not keep the rest from going back.
  EXPECT_EQ(test::read_text(a), "a");
  EXPECT_EQ(test::read_text(b), "b");
}

}  // namespace
}  // namespace vd::maintenance
