// Opening, closing and querying sessions through the dispatcher.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/float_text.hpp"
#include "replay/data_revision.hpp"
#include "support.hpp"
#include "tickpack_fixtures.hpp"

namespace vd::replay {
namespace {

using nlohmann::json;
using testing::ReplayDesk;

// In milliseconds this is 1700000000000.5, which a double holds exactly, so replies can be
// compared as text.
constexpr std::int64_t kSessionT0 = 1'700'000'000'000'500'000;  // a half millisecond past a whole one

// Two sessions on one file must share nothing but the data: the test opens it twice, places an
// order in the first, then closes that one and checks that its id stays retired.
TEST(ReplaySessions, OpenReplyIsExactAndEachOpenGetsItsOwnSession) {
  ReplayDesk desk;
  TempDir data;
  const auto file = data / "eurusd.tickbin";
  testing::write_tick_file(file, testing::make_ticks(100, kSessionT0));

  auto first = desk.call("jvr_open_tickbin", {{"path", file.string()}});
  ASSERT_TRUE(first.ok) << first.text;
  // Comparing the raw text also fixes key order and number format, which a comparison of parsed
  // JSON would miss. The last time is 99 one-second steps after the first.
  EXPECT_EQ(first.text, "{\"id\":1,\"path\":\"" + file.string() +
                            "\",\"symbol\":\"EURUSD\",\"digits\":5,\"tickCount\":100,"
                            "\"firstMs\":1700000000000.5,\"lastMs\":1700000099000.5}");
  // The metadata query must repeat the open reply byte for byte.
  EXPECT_EQ(desk.call("jvr_get_meta", {{"projectId", 1}}).text, first.text);

  auto second = desk.call("jvr_open_tickbin", {{"path", file.string()}});
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value["id"], 2);
  // Separate brokers: an order in one is not in the other.
  ASSERT_TRUE(desk.call("jvr_place_limit_order",
                        {{"projectId", 1}, {"side", "buy"}, {"volume", 1}, {"limitPrice", 1.0}}).ok);
  EXPECT_EQ(desk.call("jvr_get_account", {{"projectId", 1}}).value["orders"].size(), 1u);
  EXPECT_EQ(desk.call("jvr_get_account", {{"projectId", 2}}).value["orders"].size(), 0u);
  EXPECT_EQ(desk.call("jvr_list_projects").value.size(), 2u);

  auto closed = desk.call("jvr_close_tickbin", {{"projectId", 1}});
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.text, "null");
  // Closing is not idempotent: a second close reports the id as unknown.
  auto again = desk.call("jvr_close_tickbin", {{"projectId", 1}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "project 1 not found");
  // Ids are never reused.
  EXPECT_EQ(desk.open(file), 3u);
}

TEST(ReplaySessions, EmptyTickFileOpensWithZeroTicks) {
  ReplayDesk desk;
  TempDir data;
  const auto file = data / "empty.tickbin";
  testing::write_tick_file(file, {});
  auto a = desk.call("jvr_open_tickbin", {{"path", file.string()}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value["tickCount"], 0);
  // Checked in the text because the parsed values would not tell 0.0 from 0; with no ticks both
  // times fall back to zero.
  EXPECT_NE(a.text.find("\"firstMs\":0.0,\"lastMs\":0.0"), std::string::npos);
  // Start 0 equals the length here, which is still a valid range and yields an empty list.
  EXPECT_EQ(desk.call("jvr_get_ticks", {{"projectId", 1}, {"start", 0}, {"count", 10}}).text, "[]");
  // A seek past the data returns the tick count, and that is 0 for an empty file.
  EXPECT_EQ(desk.call("jvr_seek_ms", {{"projectId", 1}, {"timeMs", 5}}).text, "0");
  EXPECT_EQ(desk.call("jvr_get_project_state", {{"projectId", 1}}).value["cursor"], 0);
}

TEST(ReplaySessions, OpenFailuresUseNoId) {
  ReplayDesk desk;
  TempDir data;
  auto missing = desk.call("jvr_open_tickbin", {{"path", (data / "nope.tickbin").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.get<std::string>().starts_with("tickbin: ")) << missing.text;
  // A folder can be a valid path when it is a tick package, as in the last test; this one is empty
  // and must fail.
  auto folder = desk.call("jvr_open_tickbin", {{"path", data.path().string()}});
  EXPECT_FALSE(folder.ok);
  testing::write_tick_file(data / "a.tickbin", testing::make_ticks(3));
  // Two failed opens came before, so getting id 1 shows that an id is taken only once an open
  // succeeds.
  EXPECT_EQ(desk.open(data / "a.tickbin"), 1u);
}

// Paths that cannot name a data file: each gets a clear error without
// waiting, and nothing beside them (the user's tick file) changes.
TEST(ReplaySessions, PathsThatAreNotDataFilesAreRefused) {
  // The tick file is read before and after a series of refused calls. The bad paths go first to
  // the commands that take a data path, then to those that take a project record, and last comes a
  // good record path whose content names a bad data path.
  ReplayDesk desk;
  TempDir data;
  const auto tick_file = data / "eurusd.tickbin";
  testing::write_tick_file(tick_file, testing::make_ticks(40));
  auto bytes_of = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string original = bytes_of(tick_file);
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here. A
  // command that opened it that way before looking at its type would hang the test.
  ASSERT_EQ(::mkfifo((data / "pipe.tickbin").c_str(), 0600), 0);
  std::filesystem::create_directory(data / "folder");
  // Project records are looked up in this folder under the app directory, so the bad record
  // entries have to be placed there.
  const auto projects = desk.app_dir() / "projects";
  std::filesystem::create_directories(projects / "folder.tarvik-project.json");
  ASSERT_EQ(::mkfifo((projects / "pipe.tarvik-project.json").c_str(), 0600), 0);

  // The explicit length keeps the NUL, where a plain literal would end at once. Read as a C
  // string, this path stops at the NUL and names the real tick file, so a missing check would open
  // that file instead of failing.
  const std::string nul = tick_file.string() + std::string("\0.x", 3);
  const std::string not_regular = "tickbin: io: not a regular file";
  struct Case {
    std::string path;
    std::string error_tail;  // of the data-path commands
  };
  const Case data_cases[] = {
      {nul, "path contains a NUL character"},
      {"", "empty path"},
      {(data / "pipe.tickbin").string(), not_regular},
      {"/dev/null", not_regular},
      {"/dev/zero", not_regular},
      {(data / "folder").string(), "tickbin: io: Is a directory (os error 21)"},
  };
  for (const char* command : {"jvr_open_tickbin", "jvr_open_tickbin_fresh"}) {
    for (const Case& c : data_cases) {
      SCOPED_TRACE(std::string(command) + " " + c.path);
      auto a = desk.call(command, {{"path", c.path}});
      ASSERT_FALSE(a.ok);
      // Only the end is compared, since the cases differ in what precedes it.
      EXPECT_TRUE(a.value.get<std::string>().ends_with(c.error_tail)) << a.text;
    }
  }
  const std::string record_nul = "p" + std::string("\0", 1) + ".tarvik-project.json";
  // Deletion is tried with the same paths, because a wrongly accepted one would remove something
  // instead of just opening it.
  for (const char* command : {"jvr_open_project_file", "jvr_delete_project_file"}) {
    for (const std::string& path : {record_nul, std::string(), (projects / "pipe.tarvik-project.json").string(),
                                    (projects / "folder.tarvik-project.json").string(), std::string("/dev/null")}) {
      SCOPED_TRACE(std::string(command) + " " + path);
      auto a = desk.call(command, {{"projectFilePath", path}});
      EXPECT_FALSE(a.ok) << a.text;
    }
  }
  // A record that names its data file with a NUL inside.
  {
    // The raw string writes the escape as plain characters; the NUL appears only when the record's
    // JSON is parsed. The check therefore has to cover paths read from a record as well as paths
    // passed as arguments.
    std::ofstream(projects / "nul.tarvik-project.json") << R"({"version":1,"tickbinPath":")"
                                                         << tick_file.string() << R"(\u0000.x"})";
    auto a = desk.call("jvr_open_project_file", {{"projectFilePath", "nul.tarvik-project.json"}});
    EXPECT_FALSE(a.ok) << a.text;
  }
  EXPECT_EQ(bytes_of(tick_file), original);
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(data.path())) beside.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(beside.begin(), beside.end());
  // An exact list also catches extra files, such as a cache or temporary file written beside the
  // data by a refused open.
  EXPECT_EQ(beside, (std::vector<std::string>{"eurusd.tickbin", "folder", "pipe.tickbin"}));
  // None of the refused calls may leave a session behind.
  EXPECT_EQ(desk.call("jvr_list_projects").text, "[]");
}

// Each row: command, arguments, the exact reply.
struct QueryCase {
  const char* name;
  const char* command;
  // Kept as JSON so that a row can pass a wrong type: 1, 1.0 and "1" are different arguments here,
  // and only the first is a valid id.
  json args;
  bool ok;
  // Left empty when only the kind of error matters; the loop then checks just that the message
  // starts as an argument error.
  std::string reply;
};

TEST(ReplaySessions, QueryArgumentsAndRanges) {
  ReplayDesk desk;
  TempDir data;
  // Ticks 2 and 3 share a time, so a seek to it finds the first of them.
  auto ticks = testing::make_ticks(10, 1'000'000'000'000, 1'000'000);  // 1 ms apart from 1e6 ms
  ticks[3].time_ns = ticks[2].time_ns;
  testing::write_tick_file(data / "q.tickbin", ticks);
  ASSERT_EQ(desk.open(data / "q.tickbin"), 1u);

  // Prices are formatted with the same function the replies are expected to match, so the expected
  // text does not depend on digits typed by hand.
  auto number = [](double v) {
    std::string out;
    append_json_number(out, v);
    return out;
  };
  // Also the answer to the largest 64-bit count. There 9 + 18446744073709551615 would wrap to 8,
  // so the count has to be limited by what remains after start instead of by adding the two.
  const std::string last_tick = "[{\"idx\":9,\"timeMs\":1000009.0,\"bid\":" + number(ticks[9].bid) +
                                ",\"ask\":" + number(ticks[9].ask) + "}]";
  const std::vector<QueryCase> cases = {
      {"unknown id", "jvr_get_meta", {{"projectId", 7}}, false, "\"project 7 not found\""},
      {"id as a string", "jvr_get_meta", {{"projectId", "1"}}, false, ""},
      {"negative id", "jvr_get_meta", {{"projectId", -1}}, false, ""},
      {"fractional id", "jvr_get_meta", {{"projectId", 1.5}}, false, ""},
      {"id written 1.0", "jvr_get_meta", {{"projectId", 1.0}}, false, ""},
      {"missing id", "jvr_get_ticks", {{"start", 0}, {"count", 1}}, false, ""},
      {"ticks at the end", "jvr_get_ticks", {{"projectId", 1}, {"start", 10}, {"count", 5}}, true, "[]"},
      {"ticks past the end", "jvr_get_ticks", {{"projectId", 1}, {"start", 11}, {"count", 5}}, false,
       "\"invalid range: start=11, count=5, len=10\""},
      {"zero count", "jvr_get_ticks", {{"projectId", 1}, {"start", 3}, {"count", 0}}, true, "[]"},
      {"last tick", "jvr_get_ticks", {{"projectId", 1}, {"start", 9}, {"count", 18446744073709551615ULL}}, true,
       last_tick},
      {"unknown id for ticks", "jvr_get_ticks", {{"projectId", 2}, {"start", 0}, {"count", 1}}, false,
       "\"project 2 not found\""},
      {"seek before the data", "jvr_seek_ms", {{"projectId", 1}, {"timeMs", 5}}, true, "0"},
      {"seek negative time", "jvr_seek_ms", {{"projectId", 1}, {"timeMs", -1e300}}, true, "0"},
      {"seek to equal times", "jvr_seek_ms", {{"projectId", 1}, {"timeMs", 1000002}}, true, "2"},
      {"seek between ticks", "jvr_seek_ms", {{"projectId", 1}, {"timeMs", 1000003.5}}, true, "4"},
      {"seek after the data", "jvr_seek_ms", {{"projectId", 1}, {"timeMs", 2e6}}, true, "10"},
      {"seek with a string time", "jvr_seek_ms", {{"projectId", 1}, {"timeMs", "5"}}, false, ""},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = desk.call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok) << a.text;
    if (!c.reply.empty()) {
      EXPECT_EQ(a.text, c.reply);
    } else {
      EXPECT_TRUE(a.value.get<std::string>().starts_with("invalid args `")) << a.text;
    }
  }
  // A sub-millisecond time is kept as a fraction.
  ticks = testing::make_ticks(1, -1'500'000, 1);
  testing::write_tick_file(data / "neg.tickbin", ticks);
  // -1'500'000 ns must come out as -1.5; integer division would have cut it to -1.
  EXPECT_EQ(desk.call("jvr_open_tickbin", {{"path", (data / "neg.tickbin").string()}}).value["firstMs"], -1.5);
}

// Every time the app reports for a tick seeks back to that tick, or to the
// first tick it reports at the same time (an equal-time run; ticks closer
// than a binary64 step, 244 ns in 2024, report the same time). Times of 2024
// in whole milliseconds, where ms x 1e6 in floating point can round past the
// tick, and nanosecond times like the built-in sample's.
TEST(ReplaySessions, EveryReportedTickTimeSeeksToItsTick) {
  constexpr std::int64_t kMs = 1'000'000;
  constexpr std::int64_t k2024 = 1'704'067'200'000 * kMs;  // 2024-01-01 00:00 UTC
  // The zeros make runs of equal times, while the other steps vary the last digits so that many
  // different roundings are tried.
  const int steps[] = {1, 0, 3, 0, 0, 7, 64, 129, 1, 999, 2, 0, 61'001, 5};
  std::vector<tickbin::Tick> whole_ms;
  std::vector<tickbin::Tick> nanoseconds;
  std::int64_t ms = 1;
  for (int i = 0; i < 600; ++i) {
    // Every fifth tick also jumps a day and 13 ms, which spreads the 600 ticks over about four
    // months.
    ms += steps[static_cast<std::size_t>(i) % std::size(steps)] + (i % 5 == 4 ? 86'400'013 : 0);
    whole_ms.push_back({k2024 + ms * kMs, 1.1, 1.1002});
    // A zero gap gives equal times. A gap of 100 ns is smaller than the 244 ns step, so two
    // different ticks can be reported with the same time. The usual gap resembles the sample's
    // spacing, varied a little by the remainder.
    const std::int64_t gap = i % 7 == 3 ? 0 : (i % 11 == 5 ? 100 : 60'251'046'025 + i % 977);
    nanoseconds.push_back({(nanoseconds.empty() ? k2024 + 17 : nanoseconds.back().time_ns) + gap, 1.1, 1.1002});
  }
  for (const auto* ticks : {&whole_ms, &nanoseconds}) {
    TempDir data;
    testing::write_tick_file(data / "2024.tickbin", *ticks);
    ReplayDesk desk;
    const std::uint64_t id = desk.open(data / "2024.tickbin");
    const auto reported = desk.call("jvr_get_ticks", {{"projectId", id}, {"start", 0}, {"count", ticks->size()}});
    ASSERT_TRUE(reported.ok) << reported.text;
    ASSERT_EQ(reported.value.size(), ticks->size());
    // Index of the first tick in the current run of equal reported times, and so the answer
    // expected for the whole run. In the millisecond set, ticks 0 and 1 both lie 2 ms into 2024,
    // so seeking either must give 0.
    std::size_t first_reported = 0;
    for (std::size_t i = 0; i < ticks->size(); ++i) {
      const json& time = reported.value[i]["timeMs"];
      // The reported numbers are compared, not the stored nanoseconds, because a client has only
      // the former to seek with.
      if (time != reported.value[first_reported]["timeMs"]) first_reported = i;
      const auto seek = desk.call("jvr_seek_ms", {{"projectId", id}, {"timeMs", time}});
      ASSERT_EQ(seek.value, first_reported) << "tick " << i << " at " << time.dump();
    }
    // Just past the last tick: the tick count.
    const double after = reported.value.back()["timeMs"].get<double>() + 0.001;
    // The added 0.001 ms is 1000 ns, about four steps of a double at this size, so the sum cannot
    // round back to the last tick's time.
    EXPECT_EQ(desk.call("jvr_seek_ms", {{"projectId", id}, {"timeMs", after}}).value, ticks->size());
  }
}

TEST(ReplaySessions, TickRepliesAreCapped) {
  ReplayDesk desk;
  TempDir data;
  // Ten ticks more than the cap: from start 5 there are still cap + 5 left, so neither the end of
  // the file nor the requested count can explain a reply of exactly the cap.
  testing::write_tick_file(data / "big.tickbin", testing::make_ticks(kMaxTicksPerRequest + 10));
  const auto id = desk.open(data / "big.tickbin");
  auto a = desk.call("jvr_get_ticks", {{"projectId", id}, {"start", 5}, {"count", kMaxTicksPerRequest + 10}});
  ASSERT_TRUE(a.ok);
  // The reply is shortened without an error, so a caller wanting more has to ask again from the
  // next index.
  ASSERT_EQ(a.value.size(), kMaxTicksPerRequest);
  EXPECT_EQ(a.value.front()["idx"], 5);
}

TEST(DataRevision, StableForTheSameFileAndChangedByChanges) {
  TempDir data;
  const auto file = data / "r.tickbin";
  testing::write_tick_file(file, testing::make_ticks(20));
  // Opens the source anew on each call, so equal results come from the file and not from a reused
  // object.
  auto revision = [&](const std::filesystem::path& p) {
    auto s = tickbin::MarketDataSource::open(p);
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    return data_revision(p, *s);
  };
  const std::string r1 = revision(file);
  // The revision is 64 characters long whatever the file holds.
  EXPECT_EQ(r1.size(), 64u);
  EXPECT_EQ(revision(file), r1);
  // A new modification time alone changes it.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(3));
  const std::string r2 = revision(file);
  EXPECT_NE(r2, r1);
  // New content with the same size and time changes it through the first and last tick.
  const auto when = std::filesystem::last_write_time(file);
  auto other = testing::make_ticks(20);
  // Changing a single bid keeps the tick count, and with it the file size, the same.
  other.back().bid -= 0.001;
  testing::write_tick_file(file, other);
  // Writing the file moved its modification time, which alone would change the revision. Putting
  // the old time back leaves the content as the only difference.
  std::filesystem::last_write_time(file, when);
  EXPECT_NE(revision(file), r2);
}

// A package can be named by its folder or by the manifest inside it. Both spellings are opened as
// sessions and also hashed directly.
TEST(DataRevision, PackageByFolderOrManifestIsTheSame) {
  TempDir data;
  const auto dir = data / "pack";
  std::filesystem::create_directories(dir);
  std::vector<tickbin::V4TickRecord> ticks;
  for (int i = 0; i < 50; ++i) ticks.push_back({1'000'000'000LL * (i + 1), 110000 + i, 110020 + i, 1});
  tickbin::packtest::write_pack(dir, ticks, {20}, {}, {0, 1});
  ReplayDesk desk;
  const auto by_folder = desk.open(dir);
  const auto by_manifest = desk.open(dir / "manifest.json");
  std::string revisions[2];
  for (int i = 0; i < 2; ++i) {
    auto s = tickbin::MarketDataSource::open(i == 0 ? dir : dir / "manifest.json");
    ASSERT_TRUE(s);
    // The path is an argument too, so this shows that the two spellings lead to the same revision
    // and not just to the same ticks.
    revisions[i] = data_revision(i == 0 ? dir : dir / "manifest.json", *s);
  }
  EXPECT_EQ(revisions[0], revisions[1]);
  EXPECT_EQ(desk.call("jvr_get_meta", {{"projectId", by_folder}}).value["tickCount"], 50);
  // Tick 49 is the last of 50, so a request for two returns one. This goes through the manifest
  // session, the line above through the folder session.
  EXPECT_EQ(desk.call("jvr_get_ticks", {{"projectId", by_manifest}, {"start", 49}, {"count", 2}}).value.size(), 1u);
}

}  // namespace
}  // namespace vd::replay
