/*
 * Exercises the health cache through its public functions, then the report JSON on its own, then
 * the commands through a dispatcher. The cache tests write small tick files into temporary
 * folders, generate or damage a cache file, and check whether the status comes back as missing,
 * fresh or stale. Tests that care about logging hold a LogCapture, which collects warnings in a
 * vector shared by the whole file.
 */
#include "local_data/health/health_cache.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "dispatch/dispatcher.hpp"
#include "local_data/health/health_commands.hpp"
#include "local_data/health/report_json.hpp"
#include "local_data/local_index/tests/package_fixture.hpp"
#include "replay/engine.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "test_days.hpp"

namespace vd::health {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Guards g_warnings, which the log callback fills and take() empties. The callbacks capture
// nothing, so both live at namespace scope.
std::mutex g_log_mutex;
std::vector<std::string> g_warnings;

// Warnings of the local-data target, kept for the test to read.
struct LogCapture {
  // Neither the constructor nor the destructor empties g_warnings; only take() does. A test that
  // leaves lines behind would pass them to the next capture.
  LogCapture() {
    log::set_backend({[](log::Level, std::string_view) { return true; },
                      [](log::Level level, std::string_view target, std::string_view message) {
                        // Only the exact level Warn is kept, so an empty result says nothing about
                        // messages at other levels.
                        if (level != log::Level::Warn || target != kLocalDataLogTarget) return;
                        std::lock_guard lock(g_log_mutex);
                        g_warnings.emplace_back(message);
                      }});
  }
  // Installing an empty backend ends the collecting, so warnings from later tests do not pile up
  // in the vector.
  ~LogCapture() { log::set_backend({}); }
  std::vector<std::string> take() {
    std::lock_guard lock(g_log_mutex);
    // The exchange hands over the lines and leaves an empty vector, so each call returns what was
    // logged since the one before.
    return std::exchange(g_warnings, {});
  }
};

// Times rise by 1'000'000'000 from one tick to the next, so no time repeats, and the quotes stay
// constant. An ASSERT failure leaves only this function, and the calling test goes on.
void write_ticks(const stdfs::path& file, int count) {
  auto w = tickbin::TickbinWriter::create(file, "EURUSD", 5);
  ASSERT_TRUE(w);
  for (int i = 0; i < count; ++i) ASSERT_TRUE(w->append({kWed + i * 1'000'000'000LL, 1.1, 1.1001}));
  // finish() is called on an rvalue, so the writer is given up here and must not be used again.
  ASSERT_TRUE(std::move(*w).finish());
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed result
// gives a null JSON value, on which the caller's own checks then fail.
json status_of(const Result<std::string, std::string>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? json::parse(*r) : json();
}

// Takes one tick file through missing, fresh, stale, fresh and missing again. The caches go under
// app and the ticks under data, so the two never mix.
TEST(HealthCache, Cycle) {
  testing::TempDir app, data;
  const stdfs::path file = data.path() / "EURUSD.tickbin";
  write_ticks(file, 10);
  LogCapture log;

  json s = status_of(local_data_health_cache_status(app.path(), file.string(), "1m"));
  EXPECT_EQ(s["status"], "missing");
  EXPECT_EQ(s["report"], nullptr);
  EXPECT_EQ(s["fileSize"], stdfs::file_size(file));
  // Asking for a status must not create the cache folder; only generating does.
  EXPECT_FALSE(stdfs::exists(app.path() / "health-cache"));

  // Stored under "1M", read under "1m": one file, fresh.
  json made = status_of(generate_local_data_health_cache(app.path(), file.string(), "1M"));
  EXPECT_EQ(made["status"], "fresh");
  EXPECT_EQ(made["cachePath"], health_cache_path(app.path(), file.string(), "1m").string());
  s = status_of(local_data_health_cache_status(app.path(), file.string(), "1m"));
  EXPECT_EQ(s["status"], "fresh");
  EXPECT_EQ(s["report"]["tickCount"], 10);
  // The report keeps the spelling it was generated with, although the lookup used "1m". Letter
  // case is ignored in choosing the cache file, not in the stored label.
  EXPECT_EQ(s["report"]["granularity"], "1M");
  // Equal times show that the status call returned the stored record and did not make a new one.
  EXPECT_EQ(s["generatedAtMs"], made["generatedAtMs"]);
  // Replies are compact; the cache file is indented.
  EXPECT_EQ(local_data_health_cache_status(app.path(), file.string(), "1m")->find('\n'), std::string::npos);
  EXPECT_NE(local_index::test::read_text(health_cache_path(app.path(), file.string(), "1m")).find("\n  \"tickbinPath\""),
            std::string::npos);
  // A backslash spelling of the same path shares the file.
  std::string back = file.string();
  // Only the resulting cache paths are compared; the test opens no tick file through this
  // spelling.
  std::replace(back.begin(), back.end(), '/', '\\');
  EXPECT_EQ(health_cache_path(app.path(), back, "1m"), health_cache_path(app.path(), file.string(), "1m"));

  // Only the modification time changes: stale, with the current facts.
  stdfs::last_write_time(file, stdfs::last_write_time(file) + std::chrono::seconds(5));
  // The size is unchanged, so the time alone has to make the cache stale. Five seconds is enough
  // to show even where file times are stored in steps of two seconds.
  s = status_of(local_data_health_cache_status(app.path(), file.string(), "1m"));
  EXPECT_EQ(s["status"], "stale");
  EXPECT_EQ(s["report"], nullptr);
  EXPECT_EQ(s["generatedAtMs"], nullptr);
  // The reply carries the tick file's present time, not the one saved in the cache.
  EXPECT_NE(s["modifiedAtMs"], made["modifiedAtMs"]);

  // Regenerated, then deleted: missing.
  status_of(generate_local_data_health_cache(app.path(), file.string(), "1m"));
  EXPECT_EQ(status_of(local_data_health_cache_status(app.path(), file.string(), "1m"))["status"], "fresh");
  stdfs::remove(health_cache_path(app.path(), file.string(), "1m"));
  s = status_of(local_data_health_cache_status(app.path(), file.string(), "1m"));
  EXPECT_EQ(s["status"], "missing");
  // Only the cache file was removed, so the facts about the tick file are still reported.
  EXPECT_EQ(s["fileSize"], stdfs::file_size(file));
  // A missing cache and one outdated by time are ordinary states and must log no warning.
  EXPECT_TRUE(log.take().empty());
}

// Two files whose names differ only in letter case are two files: with the
// same size and modification time, one file's report must never answer for
// the other's.
TEST(HealthCache, CaseTwinFilesKeepTheirOwnReports) {
  testing::TempDir app, data;
  // This needs a file system that tells letter case apart; elsewhere both names would open the
  // same file.
  const stdfs::path upper = data.path() / "EURUSD.tickbin";
  const stdfs::path lower = data.path() / "eurusd.tickbin";
  write_ticks(upper, 10);
  {
    // Same tick count and size, but every tick repeats the first's time.
    auto w = tickbin::TickbinWriter::create(lower, "EURUSD", 5);
    ASSERT_TRUE(w);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(w->append({kWed, 1.1, 1.1001}));
    ASSERT_TRUE(std::move(*w).finish());
  }
  // Size and modification time are made equal so that only the name can separate the files.
  // Without that, the lower-case file could be told apart by its facts and the test would prove
  // nothing.
  ASSERT_EQ(stdfs::file_size(upper), stdfs::file_size(lower));
  stdfs::last_write_time(lower, stdfs::last_write_time(upper));

  EXPECT_NE(health_cache_path(app.path(), upper.string(), "1m"), health_cache_path(app.path(), lower.string(), "1m"));
  EXPECT_EQ(status_of(generate_local_data_health_cache(app.path(), upper.string(), "1m"))["status"], "fresh");
  // Missing, and not stale: the report just made for the other file is not even looked at for this
  // one.
  EXPECT_EQ(status_of(local_data_health_cache_status(app.path(), lower.string(), "1m"))["status"], "missing");
  const json made = status_of(generate_local_data_health_cache(app.path(), lower.string(), "1m"));
  // Read only after the second report was generated, to show that generating it did not overwrite
  // the first.
  const json first = status_of(local_data_health_cache_status(app.path(), upper.string(), "1m"));
  const json second = status_of(local_data_health_cache_status(app.path(), lower.string(), "1m"));
  EXPECT_EQ(first["status"], "fresh");
  EXPECT_EQ(second["status"], "fresh");
  EXPECT_EQ(first["report"]["tickDuplicateCount"], 0);
  // Compared with the generated reply and not a fixed number, so the test does not depend on how
  // the scan counts ten equal times. The check for non-zero below then sets it apart from the
  // first file's report.
  EXPECT_EQ(second["report"]["tickDuplicateCount"], made["report"]["tickDuplicateCount"]);
  EXPECT_NE(second["report"]["tickDuplicateCount"], 0);
}

// The tick file stays untouched while the cache text is replaced again and again, so the status
// depends on that text alone.
TEST(HealthCache, InvalidCacheFilesAreStaleWithAWarning) {
  testing::TempDir app, data;
  const stdfs::path file = data.path() / "EURUSD.tickbin";
  write_ticks(file, 3);
  LogCapture log;
  status_of(generate_local_data_health_cache(app.path(), file.string(), "1m"));
  const stdfs::path cache = health_cache_path(app.path(), file.string(), "1m");
  // The base for the altered copies. nlohmann::json sorts its keys, so the copies dumped from it
  // have another member order than the file had, and the case that stays fresh shows that order
  // does not matter.
  const json good = json::parse(local_index::test::read_text(cache));
  // No temporary is left beside it.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(cache.parent_path()), stdfs::directory_iterator()), 1);

  // One replacement text for the cache file, with the status and the warning it must lead to.
  struct Case {
    const char* name;
    std::string text;
    const char* status;
    bool warned;
  };
  json extra = good;
  extra["later"] = 1;
  json no_time = good;
  no_time.erase("generatedAtMs");
  // Still a well-formed record, so it reads without error and is turned down by its version alone.
  json v2 = good;
  v2["version"] = 2;
  json other = good;
  other["tickbinPath"] = "/elsewhere/EURUSD.tickbin";
  // Text that cannot be read warns; a readable record for another version or path is stale in
  // silence. For the doubled member, substr(1) drops the opening brace of the good text, so its
  // own "version" follows the one put in front.
  const std::vector<Case> cases = {
      {"an extra member is read", extra.dump(2), "fresh", false},
      {"without generatedAtMs", no_time.dump(2), "stale", true},
      {"trailing text", good.dump(2) + " x", "stale", true},
      {"a member twice", "{\"version\":1," + good.dump().substr(1), "stale", true},
      {"not JSON", "garbage", "stale", true},
      {"another version", v2.dump(2), "stale", false},
      {"another path", other.dump(2), "stale", false},
  };
  for (const auto& c : cases) {
    local_index::test::write_text(cache, c.text);
    const json s = status_of(local_data_health_cache_status(app.path(), file.string(), "1m"));
    EXPECT_EQ(s["status"], c.status) << c.name;
    // Emptied in every round, so the count belongs to this case only.
    const auto warnings = log.take();
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.name;
    if (c.warned && !warnings.empty()) {
      // Only the start of the message is fixed, up to the cache path; the reason after it may vary
      // with the text.
      EXPECT_TRUE(warnings[0].starts_with("invalid local health cache " + cache.string() + "; ignoring: ")) << warnings[0];
    }
  }
}

TEST(HealthReportJson, RoundTripWithNullsAndArrays) {
  ProjectHealthReport r;
  r.source_label = "x";
  r.granularity = "1m";
  r.quality = quality_summary(100, {});
  // Values follow the declared order: time 1.5, index 3, no delta or spread, no bid, ask 1.1, no
  // bucket start. Mixing set and empty fields tests both sides of the null rule.
  r.issues.push_back({"invalidQuote", 1.5, 3, {}, {}, std::nullopt, 1.1, {}, "m"});
  const std::string text = health_report_to_json(r);
  EXPECT_NE(text.find("\"firstMs\":null,\"lastMs\":null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"bid\":null,\"ask\":1.1"), std::string::npos) << text;
  auto back = read_health_report(text);
  ASSERT_TRUE(back) << back.error();
  // Compares every field, but one that the writer or reader left out would show only if r held
  // something other than its default.
  EXPECT_EQ(*back, r);
  // Each record may come as an array of its values.
  auto as_array = read_health_report(
      R"(["x","1m",[100,"健康",["n"]],0,0,null,null,0,0,0,0,0,0,0,0,0,[["k",null,null,null,null,null,null,null,"m"]]])");
  // The outer array has 17 values: two texts, the quality, two counts, two null times, nine
  // counters and the issues. The inner issue has nine, seven of them null.
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->issues.at(0).kind, "k");
  auto short_array = read_health_report(R"(["x"])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().find("struct ProjectHealthReport with 17 elements"), std::string::npos);
  // The object form allows missing members only where they are optional, and granularity is not.
  EXPECT_FALSE(read_health_report(R"({"sourceLabel":"x"})"));
}

// The commands as the page calls them.
TEST(HealthCommands, ThroughTheDispatcher) {
  testing::TempDir app, data;
  const stdfs::path file = data.path() / "EURUSD.tickbin";
  write_ticks(file, 5);
  const auto pkg = local_index::test::make_package(data.path(), "EURUSD_v4_local.tickpack",
                                                   local_index::test::tick_csv(2024, 1, 30, 20, 97));
  // Shared with the dispatcher's states, so sessions opened directly on the engine below can be
  // found by the project commands.
  auto engine = std::make_shared<replay::ReplayEngine>();
  dispatch::StateRegistry states;
  ASSERT_TRUE(states.add(dispatch::kEngineState, engine));
  // The helper below reads the reply as soon as d.call returns, so both executors have to finish
  // the work within the call.
  dispatch::InlineExecutor serial, pool;
  dispatch::Dispatcher d(states, serial, pool);
  ASSERT_TRUE(attach_health_commands(d, {[dir = app.path()]() -> Result<stdfs::path, std::string> { return dir; }}));
  // Wraps the reply under "ok" or "err". Looking up the other key gives null, so an unexpected
  // outcome fails the comparison instead of throwing.
  const auto call = [&](std::string_view name, const json& args) {
    std::optional<dispatch::Reply> reply;
    d.call(name, args.dump(), [&](dispatch::Reply r) { reply = std::move(r); });
    const json v = json::parse(reply->data);
    return reply->ok() ? json{{"ok", v}} : json{{"err", v}};
  };
  EXPECT_EQ(call("jvr_get_local_data_health", {{"tickbinPath", file.string()}})["ok"]["granularity"], "1m");
  // A package folder is accepted by this path-based command, unlike the project command further
  // down.
  EXPECT_EQ(call("jvr_get_local_data_health", {{"tickbinPath", pkg.string()}, {"granularity", "1h"}})["ok"]["tickCount"], 20);
  // Still missing although the health of this file was computed above: the plain command stores
  // nothing. The two calls that follow depend on this order.
  EXPECT_EQ(call("jvr_get_local_data_health_cache", {{"tickbinPath", file.string()}})["ok"]["status"], "missing");
  EXPECT_EQ(call("jvr_generate_local_data_health_cache", {{"tickbinPath", file.string()}})["ok"]["status"], "fresh");
  EXPECT_EQ(call("jvr_get_local_data_health_cache", {{"tickbinPath", file.string()}})["ok"]["status"], "fresh");

  auto ticks = engine->open_session(file, std::nullopt);
  ASSERT_TRUE(ticks);
  const json project = call("jvr_get_project_health", {{"projectId", ticks->id}});
  EXPECT_EQ(project["ok"]["sourceLabel"], "当前项目");
  // With no granularity given, the project command falls back to "4h", while the path command
  // above used "1m".
  EXPECT_EQ(project["ok"]["granularity"], "4h");
  EXPECT_EQ(call("jvr_get_project_health", {{"projectId", 999}})["err"], "project 999 not found");
  // The same package opens as a session through its manifest, yet its project health is refused
  // because that needs a .tickbin.
  auto packaged = engine->open_session(pkg / "manifest.json", std::nullopt);
  ASSERT_TRUE(packaged);
  EXPECT_EQ(call("jvr_get_project_health", {{"projectId", packaged->id}})["err"],
            "unsupported data format for this operation: raw tick-slice analysis currently requires .tickbin");
  EXPECT_EQ(call("jvr_get_project_file_health", {{"projectFilePath", "/etc/passwd"}})["err"], "invalid project file extension");
}

}  // namespace
}  // namespace vd::health
