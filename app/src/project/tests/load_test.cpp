/*
 * Checks how stored project state is found, loaded, set aside or refused. The fixture maps a data
 * path to its record file, seeds that file with chosen bytes, runs the loader and then inspects
 * the result, the folder and the diagnostic events. Read, version and rename failures are told
 * apart from unreadable content by what is left on disk. Later tests cover deletion marks and
 * records created for downloads, and the last one kills a forked writer repeatedly to show that a
 * replaced record is still complete.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/testing/temp_dir.hpp"
#include "project/load.hpp"
#include "project/paths.hpp"
#include "test_records.hpp"

namespace vd::project {
namespace {

namespace stdfs = std::filesystem;

// Guards g_events against a recorder call from another thread. The tests read the vector without
// the lock, so they do it only after the load call has returned.
std::mutex g_events_mutex;
std::vector<std::pair<std::string, std::string>> g_events;

// A free function has no fixture object to write into, which is why the events are kept in
// globals.
void remember_event(std::string_view kind, std::string_view message) {
  std::lock_guard lock(g_events_mutex);
  g_events.emplace_back(kind, message);
}

class ProjectLoad : public ::testing::Test {
 protected:
  // The recorder is installed before the list is cleared, so each test starts counting events from
  // zero.
  void SetUp() override {
    log::set_diagnostic_event_recorder(&remember_event);
    std::lock_guard lock(g_events_mutex);
    g_events.clear();
  }
  // Uninstalls the recorder so that tests outside this fixture do not add to g_events.
  void TearDown() override { log::set_diagnostic_event_recorder(nullptr); }

  // Gives the record file for a data path inside the temporary folder. Seeding and loading must
  // agree on this path, or a seeded record would simply look absent.
  stdfs::path record_path(std::string_view data_path) const { return project_file_path_for(dir.path(), data_path); }
  // A failed ASSERT here returns from put alone. The test is marked failed, but its body carries
  // on.
  void put(std::string_view data_path, const std::string& bytes) const {
    ASSERT_TRUE(atomic_write(record_path(data_path), bytes));
  }
  // Sorted because directory iteration has no fixed order. The iterator throws when the projects
  // folder does not exist, so call this only after put has created a file.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(projects_folder(dir.path()))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  vd::testing::TempDir dir;
  const std::string data = "/data/EURUSD.tickbin";
};

TEST_F(ProjectLoad, NoRecordGivesAFreshRecordAndWritesNothing) {
  FreshRecordSettings settings{5000, PositionMode::Netting, "1h", true};
  // The second pass would find a record if the first had saved one, so both passes must give the
  // same fresh state.
  for (int i = 0; i < 2; ++i) {
    auto r = load_or_create_project_state(dir.path(), data, settings);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->tickbin_path, data);
    EXPECT_EQ(r->account_settings.initial_balance, 5000.0);
    EXPECT_EQ(r->account_settings.position_mode, PositionMode::Netting);
    EXPECT_EQ(r->ui.granularity, "1h");
    // Comparing the serialized text covers the members that are not checked one by one.
    EXPECT_EQ(*r->serialize(JsonLayout::Compact), *default_project_state(settings, data).serialize(JsonLayout::Compact));
    EXPECT_NE(r->serialize(JsonLayout::Compact)->find(R"("risk":{"soundEnabled":true})"), std::string::npos);
  }
  EXPECT_FALSE(stdfs::exists(projects_folder(dir.path())));
}

TEST_F(ProjectLoad, ReadableRecordLoadsUnchanged) {
  ProjectDiskState s = testing::random_record(7);
  // The stored data path differs from the one the record is filed under. Loading must keep the
  // stored value and not replace it with the requested path.
  s.tickbin_path = "/elsewhere/other.tickbin";
  put(data, *s.serialize());
  auto r = load_or_create_project_state(dir.path(), data, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, s);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(ProjectLoad, GarbageIsQuarantinedWithAnEvent) {
  put(data, "{not json");
  auto r = load_or_create_project_state(dir.path(), data, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tickbin_path, data);
  const auto names = files();
  ASSERT_EQ(names.size(), 1u);
  const std::string record = record_path(data).filename();
  // A quarantined file keeps the record's name, followed by the process id, a part this test does
  // not pin, and ".corrupt".
  const std::string prefix = record + "." + std::to_string(::getpid()) + ".";
  EXPECT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
  EXPECT_TRUE(names[0].ends_with(".corrupt"));
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].first, "project_state.quarantine");
  const std::string q = (projects_folder(dir.path()) / names[0]).string();
  EXPECT_EQ(g_events[0].second, "project state " + record_path(data).string() + " is unreadable: parse project state " +
                                    record_path(data).string() +
                                    ": syntax error while parsing object key - invalid literal; last read: '{no'; "
                                    "expected string literal at line 1 column 3; moved to " + q);
}

TEST_F(ProjectLoad, SizeLimitAndJournalRulesQuarantine) {
  // Exactly 32 MiB of valid record loads; one byte more is moved aside.
  std::string text = *ProjectDiskState{.tickbin_path = data}.serialize(JsonLayout::Compact);
  // Trailing spaces are legal JSON whitespace, so the text can be grown to the exact limit of
  // 33554432 bytes while staying a valid record.
  text.append(kMaxProjectRecordBytes - text.size(), ' ');
  put(data, text);
  auto ok = load_project_state(record_path(data));
  ASSERT_TRUE(ok) << ok.error();
  put(data, text + " ");
  EXPECT_EQ(load_project_state(record_path(data)).error(),
            "PROJECT.STATE_TOO_LARGE: project JSON is 33554433 bytes; maximum is 33554432");
  // The open still succeeds with a fresh record. That record is not saved, so the quarantined file
  // is the only one in the folder.
  ASSERT_TRUE(load_or_create_project_state(dir.path(), data, {}));
  EXPECT_EQ(files().size(), 1u);
  EXPECT_TRUE(files()[0].ends_with(".corrupt"));

  // This is well-formed JSON that breaks a rule about content. It is set aside beside the first
  // file, so two quarantines of one record by one process must get different names.
  put(data, R"({"tickbinPath":"x","ui":{"journal":{}}})");
  EXPECT_EQ(load_project_state(record_path(data)).error(), "PROJECT.JOURNAL_INVALID: project journal must be an array");
  ASSERT_TRUE(load_or_create_project_state(dir.path(), data, {}));
  EXPECT_EQ(files().size(), 2u);
  EXPECT_EQ(g_events.size(), 2u);
}

TEST_F(ProjectLoad, ReadErrorsAndNewerVersionsFailWithoutTouchingTheFile) {
  put(data, R"({"tickbinPath":"x"})");
  {
    // The hook returns the errno to inject, or 0 to let the operation through. Its scope ends with
    // the block, so the next load can read the file again.
    fs::ScopedFaultHook hook([](fs::FileOp op, const stdfs::path&) { return op == fs::FileOp::Read ? EIO : 0; });
    auto r = load_or_create_project_state(dir.path(), data, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read project state " + record_path(data).string() + ": Input/output error (os error 5)");
  }
  // An unsupported version is an error for the caller, not damage: the record stays in place and
  // no event is recorded.
  put(data, R"({"tickbinPath":"x","version":7})");
  auto newer = load_or_create_project_state(dir.path(), data, {});
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error(), "PROJECT.VERSION_UNSUPPORTED: project state " + record_path(data).string() +
                               " has version 7; this program reads version 1");
  EXPECT_EQ(files().size(), 1u);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(ProjectLoad, RecordThatCannotBeMovedAsideFailsTheOpen) {
  put(data, "garbage");
  // Installed after put so that the seeding write is not subject to the rename fault.
  fs::ScopedFaultHook hook([](fs::FileOp op, const stdfs::path&) { return op == fs::FileOp::Rename ? EBUSY : 0; });
  auto r = load_or_create_project_state(dir.path(), data, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "project state " + record_path(data).string() +
                           " is unreadable and could not be moved aside: Device or resource busy (os error 16)");
  // With the rename refused, the open fails instead of handing out a fresh record while the
  // unreadable one still holds its name.
  EXPECT_EQ(files().size(), 1u);
  EXPECT_TRUE(g_events.empty());
}

TEST(ProjectRecordMarks, DeletionMarksKeepOtherSessionKeys) {
  ProjectDiskState s{.tickbin_path = "x"};
  s.ui.session = OpaqueJson(nlohmann::json{{"zoom", 3}});
  // Marking twice shows that the marks are overwritten, not added again: "zoom" plus two marks
  // makes three keys.
  mark_record_deleted(s);
  mark_record_deleted(s);
  const auto& session = s.ui.session.value();
  EXPECT_EQ(session.size(), 3u);
  EXPECT_EQ(session["dataOnly"], true);
  EXPECT_TRUE(session["recordDeletedAtMs"].is_number_unsigned());
  // A session that is not an object cannot hold keys, so it is replaced by an object with just the
  // two marks.
  s.ui.session = OpaqueJson(nlohmann::json::array());
  mark_record_deleted(s);
  EXPECT_EQ(s.ui.session.value().size(), 2u);
  EXPECT_EQ(format_delete_error("/p/a.json", "No such file or directory (os error 2)"),
            "delete /p/a.json: No such file or directory (os error 2)");
}

TEST(ProjectDownloadRecord, WrittenUnderTheDecimalHashAndReplaced) {
  vd::testing::TempDir dir;
  ProjectDiskState s{.tickbin_path = "/data/EUR USD.tickbin"};
  auto first = create_project_for_download(dir.path(), s);
  ASSERT_TRUE(first) << first.error();
  // The space becomes an underscore and the hash is printed in decimal, unlike the hexadecimal
  // names that project_file_path_for builds.
  EXPECT_EQ(*first, projects_folder(dir.path()) /
                        ("EUR_USD_" + std::to_string(path_hash(s.tickbin_path)) + std::string(kProjectFileSuffix)));
  s.cursor = 5;
  // The same data path gives the same file, and the cursor read back proves that the second call
  // replaced its content.
  ASSERT_EQ(*create_project_for_download(dir.path(), s), *first);
  EXPECT_EQ(load_project_state(*first)->cursor, 5u);
  ProjectDiskState chinese{.tickbin_path = "/data/\xe6\xac\xa7\xe5\x85\x83.tickbin"};
  EXPECT_EQ(create_project_for_download(dir.path(), chinese)->filename().string().rfind("data_", 0), 0u);
}

// A child saving two records in turn is killed at random moments: the target
// always holds one of the two, complete.
TEST(ProjectDurability, KilledSaverLeavesOneOfTheTwoRecords) {
  vd::testing::TempDir dir;
  const stdfs::path target = project_file_path_for(dir.path(), "/data/EURUSD.tickbin");
  // The two records differ greatly in size. That lets file size alone tell them apart, and the
  // long write of the large one gives kills time to land inside it.
  const std::string small = *testing::sized_record(1 << 20, 1).serialize();
  std::string large = *testing::sized_record(25 << 20, 2).serialize();
  ASSERT_LE(large.size(), kMaxProjectRecordBytes);
  ASSERT_GT(large.size(), 16u << 20);
  ASSERT_TRUE(load_project_state(dir.path() / "none").error().starts_with("project state metadata"));
  // The target must exist before the first fork, because file_size throws on a missing file.
  ASSERT_TRUE(atomic_write(target, small));
  ASSERT_TRUE(ProjectDiskState::deserialize(large));
  // The fixed seed repeats the delays, though where each kill lands still depends on the machine.
  std::mt19937_64 rng(42);
  int saw_small = 0;
  int saw_large = 0;
  for (int round = 0; round < 200; ++round) {
    // Every fourth child, once its first small save is done, saves only the
    // large record: after that has landed, kills hit the child while the large
    // record is the one on disk, however slowly the machine writes.
    const bool large_on_disk = round % 4 == 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot run on into the test framework. In the
      // ordinary rounds even turns save the small record and odd turns the large one.
      for (unsigned i = 0;; ++i) (void)atomic_write(target, (large_on_disk ? i > 0 : i % 2 == 1) ? large : small);
    }
    // At most 12000 waits of 5 ms, about a minute, pass before the kill goes ahead anyway.
    if (large_on_disk) {
      // Bounded only so that a broken writer fails the test instead of hanging it.
      for (int waited = 0; waited < 12'000 && stdfs::file_size(target) != large.size(); ++waited) ::usleep(5'000);
    }
    ::usleep(static_cast<useconds_t>(rng() % 50'000));
    ::kill(child, SIGKILL);
    // Reaping the child first guarantees that no writer is still running when the target is read
    // and the folder is cleaned.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto now = fs::read_file(target, kMaxProjectRecordBytes);
    ASSERT_TRUE(now) << "round " << round;
    const bool is_small = *now == small;
    const bool is_large = !is_small && *now == large;
    ASSERT_TRUE(is_small || is_large) << "round " << round << ": " << now->size() << " bytes";
    (is_small ? saw_small : saw_large)++;
    // Files left behind by the killed writer are removed, so they do not pile up over 200 rounds.
    for (const auto& e : stdfs::directory_iterator(target.parent_path())) {
      if (e.path() != target) stdfs::remove(e.path());
    }
  }
  EXPECT_TRUE(ProjectDiskState::deserialize(*fs::read_file(target, kMaxProjectRecordBytes)));
  std::printf("kills: %d left the small record, %d the large one\n", saw_small, saw_large);
  // If either count were zero, the kills would have shown nothing about that record being on disk.
  EXPECT_GT(saw_small, 0);
  EXPECT_GT(saw_large, 0);
}

}  // namespace
}  // namespace vd::project
