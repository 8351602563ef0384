/*
 * Checks the building of bar caches from a package's M1 bars at three levels: the build function,
 * the background job with its events, and the commands a page calls. The build tests compare
 * caches and manifest on disk with a small reference fold written here. The job test runs two
 * builds on their own threads and steers their order with a future, because finished builds may be
 * joined by a later start. The command tests go through a dispatcher with inline executors, so a
 * reply, its event and its catalog rows are all in place when the call returns.
 */
#include "local_data/local_index/background_bars.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "local_data/catalog/resource_locks.hpp"
#include "common/testing/wait.hpp"
#include "dispatch/dispatcher.hpp"
#include "local_data/local_index/asset_index.hpp"
#include "local_data/local_index/local_index_commands.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "package_fixture.hpp"
#include "tick_bin/bar_cache.hpp"

namespace vd::local_index {
namespace {

using nlohmann::json;
using test::read_text;
using test::write_text;

// The reference: M1 bars folded by the bucket function.
std::vector<tickbin::Bar> aggregate(std::span<const tickbin::Bar> m1, tickbin::Granularity g) {
  // The M1 bars must be in ascending time order, because a bar is compared with the last output
  // bar alone; an out-of-order bar would open a second bar for the same bucket.
  std::vector<tickbin::Bar> out;
  for (const auto& b : m1) {
    const std::int64_t start = tickbin::bucket_start(g, b.start_ns);
    if (!out.empty() && out.back().start_ns == start) {
      auto& o = out.back();
      o.high = std::max(o.high, b.high);
      o.low = std::min(o.low, b.low);
      o.close = b.close;
      // Added in 64 bits and then capped, since two 32-bit counts can exceed the field:
      // 4,000,000,000 and 1,000,000,000 make 5,000,000,000, stored as 4,294,967,295.
      const std::uint64_t sum = std::uint64_t{o.tick_count} + b.tick_count;
      o.tick_count = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
    } else {
      // Copying the first M1 bar gives the bucket its open and its starting high, low, close and
      // count; just the start time moves to the bucket's start.
      tickbin::Bar n = b;
      n.start_ns = start;
      out.push_back(n);
    }
  }
  return out;
}

// Records events from several threads under one mutex. An emitter holds a pointer to this object,
// so the object must outlive every build that was given one.
class Events {
 public:
  EventEmitter emitter() {
    return [this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(mutex_);
      // The name and payload arrive as views, so they are copied into owned strings before the
      // call ends.
      seen_.emplace_back(std::string(name), std::string(payload));
    };
  }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can walk the list without the lock while builds still add to
    // it.
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

std::string catalog_query(const stdfs::path& catalog, const std::string& sql) {
  auto db = open_local_catalog(catalog);
  // An open error is returned in place of rows, so it appears in the failed comparison. A
  // statement that yields no rows, such as an INSERT, gives an empty string.
  return db ? catalog::test::rows_text(*db, sql) : db.error();
}

TEST(BackgroundBars, EveryBuiltCacheEqualsTheBucketedM1Series) {
  testing::TempDir dir;
  // Every 13 minutes from Thursday 25 January to Thursday 8 February 2024:
  // two week boundaries and a month boundary, with gaps inside buckets.
  const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 1560, 13));
  // The result pairs the manifest path with the caches built by this call. 1560 ticks at 13
  // minutes span 20267 minutes, a little over 14 days.
  auto built = build_v4_local_bar_caches(pkg);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->first, pkg / "manifest.json");
  std::vector<std::string> codes;
  for (const auto& c : built->second) codes.push_back(c.timeframe);
  // M1 is not in the list because it is the source of the others. The order is fixed, and the
  // index checks further down rely on it.
  EXPECT_EQ(codes, (std::vector<std::string>{"M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"}));

  auto m1 = tickbin::BarCacheFile::open(pkg / "bars/M1/full/EURUSD_M1_full.qxbars", tickbin::Granularity::M1);
  ASSERT_TRUE(m1);
  for (const auto& c : built->second) {
    // The parser takes codes such as "5m", so "M5" loses its letter and gains an "m" at the end;
    // the hour and longer names are mapped one by one.
    const auto g = *tickbin::parse_granularity(c.timeframe == "MN1" ? "1mn"
                                                : c.timeframe == "W1"  ? "1w"
                                                : c.timeframe == "D1"  ? "1d"
                                                : c.timeframe == "H4"  ? "4h"
                                                : c.timeframe == "H1"  ? "1h"
                                                                       : c.timeframe.substr(1) + "m");
    auto file = tickbin::BarCacheFile::open(pkg / c.file, g);
    ASSERT_TRUE(file) << c.file;
    // Each cache is compared with a fold straight from M1, so an error in one timeframe cannot
    // hide behind the same error in another.
    const auto want = aggregate(m1->bars(), g);
    ASSERT_EQ(file->bars().size(), want.size()) << c.timeframe;
    EXPECT_EQ(c.bar_count, want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& a = file->bars()[i];
      EXPECT_TRUE(a.start_ns == want[i].start_ns && a.open == want[i].open && a.high == want[i].high &&
                  a.low == want[i].low && a.close == want[i].close && a.tick_count == want[i].tick_count)
          << c.timeframe << " bar " << i;
    }
  }
  // Three weeks touched (22, 29 January, 5 February) and two months.
  EXPECT_EQ(built->second[6].bar_count, 3u);
  // Index 7 is MN1, and index 6 above is W1, by the order checked earlier.
  EXPECT_EQ(built->second[7].bar_count, 2u);
  // No temporary is left, and the manifest lists every new cache once.
  for (const auto& e : stdfs::recursive_directory_iterator(pkg)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  const json m = json::parse(read_text(pkg / "manifest.json"));
  // The M1 entry that was already there plus the eight new ones.
  EXPECT_EQ(m["bars"]["chunks"].size(), 9u);
  // The new entries follow M1, so M5 stands at index 1. The whole object is compared, so an extra
  // key would fail here too.
  EXPECT_EQ(m["bars"]["chunks"][1], (json{{"id", "EURUSD_M5_full"}, {"timeframe", "M5"}, {"file", "bars/M5/full/EURUSD_M5_full.qxbars"},
                                         {"installFile", "bars/M5/full/EURUSD_M5_full.qxbars"}, {"barCount", built->second[0].bar_count}}));
  // Built once: a second build has nothing to do.
  auto again = build_v4_local_bar_caches(pkg);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->second.empty());
}

TEST(BackgroundBars, AReaderOfAnOldCacheKeepsItsBars) {
  testing::TempDir dir;
  const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 300, 13));
  ASSERT_TRUE(build_v4_local_bar_caches(pkg));
  const stdfs::path h1 = pkg / "bars/H1/full/EURUSD_H1_full.qxbars";
  // Opened before the rebuild and kept open through it, as a running reader would do.
  auto held = tickbin::BarCacheFile::open(h1, tickbin::Granularity::H1);
  ASSERT_TRUE(held);
  // The bars are copied out, because the comparison needs values that do not depend on the open
  // file.
  const std::vector<tickbin::Bar> before(held->bars().begin(), held->bars().end());
  // A lower-case entry is replaced by a rebuild of the same timeframe.
  json m = json::parse(read_text(pkg / "manifest.json"));
  for (auto& e : m["bars"]["chunks"]) {
    // The spelling "h1" does not count as an existing H1 cache, so the next build finds exactly
    // one timeframe missing.
    if (e["timeframe"] == "H1") e["timeframe"] = "h1";
  }
  write_text(pkg / "manifest.json", m.dump());
  auto rebuilt = build_v4_local_bar_caches(pkg);
  ASSERT_TRUE(rebuilt) << rebuilt.error().display();
  ASSERT_EQ(rebuilt->second.size(), 1u);
  EXPECT_EQ(rebuilt->second[0].timeframe, "H1");
  // By now a new H1 cache has been built at the same path, so equality shows that the open reader
  // still sees its earlier bars.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), held->bars().begin(), held->bars().end(),
                         [](const tickbin::Bar& a, const tickbin::Bar& b) { return a.start_ns == b.start_ns && a.close == b.close; }));
  int h1_entries = 0;
  const json after = json::parse(read_text(pkg / "manifest.json"));
  // Either spelling adds one, so a total of 1 means the old entry was replaced and no second one
  // was put beside it.
  for (const auto& e : after["bars"]["chunks"]) h1_entries += e["timeframe"] == "h1" || e["timeframe"] == "H1";
  EXPECT_EQ(h1_entries, 1);
}

TEST(BackgroundBars, BuildErrors) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    // Compared as a prefix, so a short entry such as "tickbin: " fixes the kind of failure and
    // leaves the rest of the message open.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no symbol", [](json& m) { m.erase("symbol"); }, "worker spool: v4-local manifest missing symbol"},
      {"blank symbol", [](json& m) { m["symbol"] = "   "; }, "worker spool: v4-local manifest missing symbol"},
      {"symbol that leaves the folder", [](json& m) { m["symbol"] = "../../x"; }, "worker spool: "},
      {"first M1 without a file",
       [](json& m) {
         m["bars"]["chunks"][0].erase("installFile");
         m["bars"]["chunks"][0].erase("file");
         // A second M1 entry with a usable file does not help: the first M1 entry decides, and the
         // build fails.
         m["bars"]["chunks"].push_back({{"timeframe", "M1"}, {"file", "bars/M1/full/EURUSD_M1_full.qxbars"}});
       },
       "worker spool: v4-local manifest missing M1 bar cache"},
      {"installFile not a string",
       [](json& m) { m["bars"]["chunks"][0]["installFile"] = 5; },
       "worker spool: v4-local manifest missing M1 bar cache"},
      {"M1 path outside the package",
       [](json& m) { m["bars"]["chunks"][0]["installFile"] = "/etc/hostname"; },
       "worker spool: TickPack 分片 M1 本地路径不安全"},
      {"M1 file of another timeframe",
       [](json& m) { m["bars"]["chunks"][0]["installFile"] = "bars/H1/x.qxbars"; },
       "tickbin: "},
  };
  testing::TempDir dir;
  const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 100, 13));
  {
    stdfs::create_directories(pkg / "bars/H1");
    // The H1 file is finished without bars, so it exists and is well formed; the case that names
    // it fails on the file itself and not on a missing path.
    auto w = tickbin::BarFileWriter::create(pkg / "bars/H1/x.qxbars", tickbin::Granularity::H1);
    ASSERT_TRUE(w);
    ASSERT_TRUE(std::move(*w).finish());
  }
  const std::string original = read_text(pkg / "manifest.json");
  for (const auto& c : cases) {
    // Each case starts from the untouched manifest, so the changes do not add up from one case to
    // the next.
    json m = json::parse(original);
    c.change(m);
    write_text(pkg / "manifest.json", m.dump());
    auto r = build_v4_local_bar_caches(pkg);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().display().starts_with(c.error)) << c.name << ": " << r.error().display();
  }
}

TEST(BackgroundBars, TickCountsSaturate) {
  testing::TempDir dir;
  const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 3, 1));
  {
    // Two M1 bars of one H1 bucket with 4e9 and 1e9 ticks.
    const auto at = pkg / "bars/M1/full/EURUSD_M1_full.qxbars";
    stdfs::remove(at);
    auto w = tickbin::BarFileWriter::create(at, tickbin::Granularity::M1);
    ASSERT_TRUE(w);
    // This is 25 January 2024, 00:00 UTC, in nanoseconds. It is the start of an hour, so this bar
    // and the one a minute later fall into the same H1 bucket.
    const std::int64_t t0 = 1706140800LL * 1'000'000'000;
    ASSERT_TRUE(w->append_bar({t0, 1.0, 1.2, 0.9, 1.1, 4'000'000'000u}));
    ASSERT_TRUE(w->append_bar({t0 + 60'000'000'000LL, 1.1, 1.3, 1.0, 1.2, 1'000'000'000u}));
    ASSERT_TRUE(std::move(*w).finish());
  }
  ASSERT_TRUE(build_v4_local_bar_caches(pkg));
  auto h1 = tickbin::BarCacheFile::open(pkg / "bars/H1/full/EURUSD_H1_full.qxbars", tickbin::Granularity::H1);
  ASSERT_TRUE(h1);
  ASSERT_EQ(h1->bars().size(), 1u);
  // The true sum is 5,000,000,000. Plain 32-bit addition would wrap to 705,032,704, so the
  // expected maximum shows that the count is capped.
  EXPECT_EQ(h1->bars()[0].tick_count, 4'294'967'295u);
}

TEST(BackgroundBars, JobLifecycleAndItsEvents) {
  testing::TempDir dir;
  const stdfs::path catalog = dir.path() / "catalog.sqlite";
  const auto good = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 200, 13), "task-ok");
  const auto bad = test::make_package(dir.path(), "GBPUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 50, 13), "task-bad", "GBPUSD");
  Events events;
  // The good build reports only once the bad one has started: a start joins the builds
  // that have ended, and this case counts the ones shut-down joins.
  std::promise<void> bad_started;
  // A shared future can be copied into the callback, which then keeps its own handle to wait on.
  std::shared_future<void> bad_start = bad_started.get_future().share();
  start_import_background_bars(catalog, good, "task-ok",
                               [record = events.emitter(), bad_start](std::string_view name, std::string_view payload) {
                                 // Holding back the report keeps the good build's thread alive
                                 // until the second start has returned.
                                 bad_start.wait();
                                 record(name, payload);
                               });
  {
    json m = json::parse(read_text(bad / "manifest.json"));
    // The manifest is emptied of bar entries before the build starts, so the build has no M1 cache
    // to work from and must fail.
    m["bars"]["chunks"] = json::array();
    write_text(bad / "manifest.json", m.dump());
  }
  start_import_background_bars(catalog, bad, "task-bad", events.emitter());
  // Releasing the good build any earlier would let the second start join it, and the count of 2
  // below would no longer be certain.
  bad_started.set_value();
  ASSERT_TRUE(vd::testing::wait_until([&] { return events.seen().size() == 2; }));
  // Both builds have reported; their threads are joined as shut-down joins them.
  EXPECT_EQ(join_v4_background_bars(), 2u);

  // The builds run on separate threads and may report in either order, so the events are looked up
  // by import id.
  std::map<std::string, json> by_id;
  for (const auto& [name, payload] : events.seen()) {
    EXPECT_EQ(name, "jvr://local_data_changed");
    // Keys in ascending order.
    EXPECT_TRUE(payload.starts_with("{\"error\":")) << payload;
    // Positions in the raw text are compared, because parsing into json sorts the keys and would
    // hide the order they were sent in.
    EXPECT_LT(payload.find("\"importId\""), payload.find("\"reason\""));
    EXPECT_LT(payload.find("\"tickbinPath\""), payload.find("\"updatedAtMs\""));
    const json p = json::parse(payload);
    by_id[p["importId"]] = p;
  }
  EXPECT_EQ(by_id["task-ok"]["reason"], "v4BackgroundBarsCompleted");
  // The key is present on success too, with a null value.
  EXPECT_EQ(by_id["task-ok"]["error"], nullptr);
  EXPECT_EQ(by_id["task-ok"]["tickbinPath"], good.string());
  EXPECT_GT(by_id["task-ok"]["updatedAtMs"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(by_id["task-bad"]["reason"], "v4BackgroundBarsFailed");
  EXPECT_EQ(by_id["task-bad"]["error"], "worker spool: v4-local manifest missing M1 bar cache");

  // The good package's rows are the index's again, all completed; the bad
  // one's missing timeframes read "failed".
  EXPECT_EQ(catalog_query(catalog, "SELECT group_concat(timeframe || ':' || status) FROM (SELECT * FROM bar_caches WHERE "
                           "asset_id = 'import:task-ok' ORDER BY rowid)"),
            "D1:completed,H1:completed,H4:completed,M15:completed,M1:completed,M30:completed,M5:completed,MN1:completed,"
            "W1:completed;");
  // Equal minimum and maximum mean that all nine rows read "failed", the M1 row included.
  EXPECT_EQ(catalog_query(catalog, "SELECT count(*), min(status), max(status) FROM bar_caches WHERE asset_id = 'import:task-bad'"),
            "9|failed|failed;");

  // A job whose package is already complete still refreshes and reports.
  run_v4_background_bars({catalog, good, "task-ok", events.emitter()});
  // This job ran on the test's own thread, so its event is already there and no wait is needed.
  ASSERT_EQ(events.seen().size(), 3u);
  EXPECT_EQ(json::parse(events.seen()[2].second)["reason"], "v4BackgroundBarsCompleted");
}

// The commands as the page calls them, on inline executors.
class Desk {
 public:
  explicit Desk(const stdfs::path& repo) {
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(states_, serial_, pool_);
    EXPECT_TRUE(attach_local_index_commands(
        *dispatcher_, {[repo]() -> Result<stdfs::path, std::string> { return repo; }, events.emitter(),
                       [repo]() -> Result<stdfs::path, std::string> { return repo; }}));
  }
  // The executors run the command inside this call, so reply is filled before it is read below;
  // with a real thread pool it could still be empty there. Success and failure data are both
  // parsed as JSON.
  json call(std::string_view command, const json& args) {
    std::optional<dispatch::Reply> reply;
    dispatcher_->call(command, args.dump(), [&](dispatch::Reply r) { reply = std::move(r); });
    const json data = json::parse(reply->data);
    return reply->ok() ? json{{"ok", true}, {"value", data}} : json{{"ok", false}, {"error", data}};
  }
  // Declared before the private members and so destroyed after the dispatcher, whose commands hold
  // an emitter that points to it.
  Events events;

 private:
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  // Comes last, so it is destroyed before the registry and the executors it was built on.
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

TEST(RebuildCommand, BuildsWhatIsMissingAndReportsTheCatalogLists) {
  testing::TempDir dir;
  const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 200, 13));
  Desk desk(dir.path());
  // The manifest's name in upper case names its folder.
  const json r = desk.call("jvr_rebuild_v4_local_bar_caches", {{"tickbinPath", (pkg / "MANIFEST.JSON").string()}});
  ASSERT_TRUE(r["ok"]) << r;
  // Both sides are dumps of json objects with sorted keys, so this compares content; the key order
  // of the reply is not tested.
  EXPECT_EQ(r["value"].dump(),
            json::parse(R"({"tickbinPath":")" + pkg.string() +
                        R"(","symbol":"EURUSD","builtTimeframes":["M5","M15","M30","H1","H4","D1","W1","MN1"],)"
                        R"("availableBarTimeframes":["M1","M5","M15","M30","H1","H4","D1","W1","MN1"],"failedBarTimeframes":[]})")
                .dump());
  ASSERT_EQ(desk.events.seen().size(), 1u);
  const json e = json::parse(desk.events.seen()[0].second);
  EXPECT_EQ(e["reason"], "v4BackgroundBarsRebuilt");
  // A rebuild puts the symbol where a background job puts its import task's id.
  EXPECT_EQ(e["importId"], "EURUSD");

  // Nothing left to build: still refreshed and reported.
  const json again = desk.call("jvr_rebuild_v4_local_bar_caches", {{"tickbinPath", pkg.string()}});
  ASSERT_TRUE(again["ok"]) << again;
  EXPECT_EQ(again["value"]["builtTimeframes"], json::array());
  EXPECT_EQ(desk.events.seen().size(), 2u);

  // While another data task holds the package, the call is busy at once.
  auto held = resource_locks::acquire({resource_locks::ResourceKey::target(pkg)});
  // The lock is kept until the test ends. The command runs on this same thread, so if it waited
  // for the lock the call would not return.
  ASSERT_TRUE(held);
  const json busy = desk.call("jvr_rebuild_v4_local_bar_caches", {{"tickbinPath", pkg.string()}});
  ASSERT_FALSE(busy["ok"]);
  EXPECT_TRUE(busy["error"].get<std::string>().starts_with("DATA.RESOURCE_BUSY: ")) << busy;
}

TEST(RebuildCommand, RefusesOtherPackagesAndReportsBuildFailures) {
  testing::TempDir dir;
  const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 50, 13));
  Desk desk(dir.path());
  json m = json::parse(read_text(pkg / "manifest.json"));
  m["sourceType"] = "download";
  write_text(pkg / "manifest.json", m.dump());
  const json refused = desk.call("jvr_rebuild_v4_local_bar_caches", {{"tickbinPath", pkg.string()}});
  EXPECT_EQ(refused["error"], "仅 CSV 导入生成的 TickPack v4-local 支持重建 K线缓存。");
  // The refusal comes before the catalog is touched, so not even the file has been created.
  EXPECT_FALSE(stdfs::exists(dir.path() / "catalog.sqlite"));

  m["sourceType"] = "csv_import";
  m["bars"]["chunks"] = json::array();
  write_text(pkg / "manifest.json", m.dump());
  const json failed = desk.call("jvr_rebuild_v4_local_bar_caches", {{"tickbinPath", pkg.string()}});
  EXPECT_EQ(failed["error"], "重建 v4-local K线缓存失败: worker spool: v4-local manifest missing M1 bar cache");
  // A failed build, unlike a refusal, does write to the catalog: all nine timeframes are recorded
  // as failed.
  EXPECT_EQ(catalog_query(dir.path() / "catalog.sqlite", "SELECT count(*), min(status) FROM bar_caches"), "9|failed;");
  // Neither the refusal nor the failed build sends an event; the caller learns of both from the
  // reply.
  EXPECT_TRUE(desk.events.seen().empty());
}

// A note on a package not yet indexed, named with a trailing slash or a "."
// or ".." step: the note is stored on the one row indexed for it, never an
// indexed row and an error that every retry repeats.
TEST(NoteCommand, OtherSpellingsOfAnUnindexedPackageStoreTheNote) {
  for (const std::string suffix : {"/", "/./", "/../EURUSD_v4_local.tickpack//"}) {
    // Each spelling gets its own folder and catalog, so the package is not indexed yet in any
    // round. The last suffix steps out of the package and back into it by name.
    testing::TempDir dir;
    const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 50, 13));
    Desk desk(dir.path());
    EXPECT_EQ(desk.call("jvr_set_local_data_note", {{"tickbinPath", pkg.string() + suffix}, {"note", "kept"}}),
              (json{{"ok", true}, {"value", nullptr}}))
        << suffix;
    // The expected text holds one row with the plain path, so a second row or a stored suffix
    // would fail the comparison.
    EXPECT_EQ(catalog_query(dir.path() / "catalog.sqlite", "SELECT note, root_path FROM local_assets"), "kept|" + pkg.string() + ";")
        << suffix;
  }
}

TEST(NoteCommand, IndexesAnUnknownPackageAndFindsRowsByKey) {
  testing::TempDir dir;
  const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 50, 13));
  Desk desk(dir.path());
  // The manifest path is not indexed on the spot.
  EXPECT_EQ(desk.call("jvr_set_local_data_note", {{"tickbinPath", (pkg / "manifest.json").string()}, {"note", "x"}})["error"],
            "未找到这份本地数据的 catalog 记录，请先刷新或执行一次修复扫描。");
  // Here the folder itself is named, so the package is indexed and the trimmed note is stored in
  // the same call.
  EXPECT_EQ(desk.call("jvr_set_local_data_note", {{"tickbinPath", pkg.string()}, {"note", "  first  "}}),
            (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(catalog_query(dir.path() / "catalog.sqlite", "SELECT note FROM local_assets"), "first;");
  // Now the manifest path and a backslash spelling find the row.
  std::string back = (pkg / "manifest.json").string();
  std::replace(back.begin(), back.end(), '/', '\\');
  EXPECT_EQ(desk.call("jvr_set_local_data_note", {{"tickbinPath", back}, {"note", "second"}})["ok"], true);
  EXPECT_EQ(catalog_query(dir.path() / "catalog.sqlite", "SELECT note FROM local_assets"), "second;");
  // An installed product's row gets the note too.
  ASSERT_EQ(catalog_query(dir.path() / "catalog.sqlite",
                  "INSERT INTO assets (symbol, data_format, local_path, installed_at_ms, updated_at_ms) VALUES "
                  "('XAUUSD', 'tickbin', '/data/XAUUSD.tickbin', 1, 1)"),
            "");
  // Spaces around the path do not matter, and an empty note is accepted.
  EXPECT_EQ(desk.call("jvr_set_local_data_note", {{"tickbinPath", " /data/XAUUSD.tickbin "}, {"note", ""}})["ok"], true);
  EXPECT_EQ(desk.call("jvr_set_local_data_note", {{"tickbinPath", "/data/none"}, {"note", "x"}})["error"],
            "未找到这份本地数据的 catalog 记录，请先刷新或执行一次修复扫描。");
  // A blank path has its own error, apart from the one for a path without a row.
  EXPECT_EQ(desk.call("jvr_set_local_data_note", {{"tickbinPath", "   "}, {"note", "x"}})["error"], "本地数据路径不能为空。");
}

}  // namespace
}  // namespace vd::local_index

namespace vd::local_index {
namespace {

TEST(QuickListCommand, ListsTheIndexedPackageFromTheCatalog) {
  testing::TempDir dir;
  Desk desk(dir.path());
  // No catalog file exists yet; that gives an empty list and not an error.
  const json empty = desk.call("jvr_list_local_data_files_quick", json::object());
  ASSERT_TRUE(empty["ok"]) << empty;
  EXPECT_EQ(empty["value"], json::array());

  const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 25, 200, 13));
  // The rebuild is what puts the package into the catalog; the listing below reads the rows it
  // wrote.
  ASSERT_TRUE(desk.call("jvr_rebuild_v4_local_bar_caches", {{"tickbinPath", pkg.string()}})["ok"]);
  const json r = desk.call("jvr_list_local_data_files_quick", json::object());
  ASSERT_TRUE(r["ok"]) << r;
  ASSERT_EQ(r["value"].size(), 1u);
  const json& e = r["value"][0];
  EXPECT_EQ(e["tickbinPath"], pkg.string());
  EXPECT_EQ(e["symbol"], "EURUSD");
  EXPECT_EQ(e["installStatus"], "complete");
  EXPECT_EQ(e["warehouseIssues"], json::array());
  EXPECT_EQ(e["dataOnly"], true);
  EXPECT_EQ(e["missingTickbin"], false);
  // M1 and the eight timeframes that the rebuild added.
  EXPECT_EQ(e["availableBarTimeframes"].size(), 9u);
}

}  // namespace
}  // namespace vd::local_index
