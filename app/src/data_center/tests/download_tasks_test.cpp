/*
 * Checks how download runs are stored in a replay catalog, listed and deleted, and how cancel
 * requests and the rate limit behave. The catalog tests each work in their own temporary
 * directory, write rows through upsert_download_task and read them back through
 * list_download_tasks, which leaves out completed runs and may show a status other than the one
 * written. The cancellation test names no directory: its calls share state across the process, so
 * it undoes what it sets.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <set>

#include "local_data/catalog/resource_locks.hpp"
#include "common/testing/temp_dir.hpp"
#include "data_center/repository.hpp"

namespace vd::data_center {
namespace {

// Both times take the one stamp, which decides where a row stands in the list. Optional fields
// stay unset and come out as null in the JSON.
DownloadTaskRecord task(std::string id, std::string symbol, std::string status, std::uint64_t updated) {
  DownloadTaskRecord t;
  t.id = std::move(id);
  t.symbol = std::move(symbol);
  t.status = std::move(status);
  t.created_at_ms = updated;
  t.updated_at_ms = updated;
  return t;
}

TEST(DownloadTasks, UpsertListAndStatusMapping) {
  vd::testing::TempDir dir;
  ASSERT_TRUE(open_replay_catalog(dir.path()));
  for (const char* sub : {"chunks", "indexes", "temp", "logs", "catalog.sqlite"}) EXPECT_TRUE(std::filesystem::exists(dir.path() / sub));
  auto empty = list_download_tasks(dir.path());
  ASSERT_TRUE(empty);
  EXPECT_EQ(download_tasks_json(*empty), "[]");

  // Stamps run from 100 for t0 to 184 for t84. With the run added below, 86 unfinished rows
  // compete for 80 places, so six must drop out.
  for (int i = 0; i < 85; ++i) ASSERT_TRUE(upsert_download_task(dir.path(), task("t" + std::to_string(i), "EURUSD", "failed", 100 + i)));
  // A stamp of 1000 would put this row at the top, so its absence from the list is due to its
  // status and not to the cut at 80.
  ASSERT_TRUE(upsert_download_task(dir.path(), task("done", "EURUSD", "completed", 1000)));
  auto first = task("run", "GBPUSD", "downloading", 500);
  first.last_error = "boom";
  first.part_bytes = UINT64_MAX;
  ASSERT_TRUE(upsert_download_task(dir.path(), first));
  // Reusing the id updates the stored row instead of adding one. The part size is unset here and
  // replaces the earlier value, hence partBytes null in the JSON below.
  auto second = task("run", "GBPUSD", "downloading", 900);
  second.created_at_ms = 900;
  ASSERT_TRUE(upsert_download_task(dir.path(), second));

  auto list = list_download_tasks(dir.path());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 80u);
  EXPECT_EQ((*list)[0].id, "run");
  // A row written as downloading reads back as paused, while failed passes through unchanged.
  EXPECT_EQ((*list)[0].status, "paused");
  EXPECT_EQ((*list)[0].created_at_ms, 500u);  // the first write fixed it
  EXPECT_FALSE((*list)[0].last_error);        // an absent error clears the stored one
  EXPECT_EQ((*list)[1].id, "t84");
  EXPECT_EQ((*list)[1].status, "failed");
  for (const auto& t : *list) EXPECT_NE(t.id, "done");
  EXPECT_EQ(download_tasks_json({(*list)[0]}),
            R"([{"id":"run","symbol":"GBPUSD","packageName":"","dataFormat":"","catalogVersion":null,"manifestUrl":null,)"
            R"("localPath":"","status":"paused","totalChunks":null,"completedChunks":null,"failedChunks":null,)"
            R"("partBytes":null,"createdAtMs":500,"updatedAtMs":900,"lastError":null}])");
  // The record still carries UINT64_MAX. SQLite integers are signed 64-bit, so the value is capped
  // at INT64_MAX, where a plain cast would give -1. Its stamp of 500 beats the 184 of t84, which
  // keeps the row among the 80 listed.
  first.id = "saturated";
  ASSERT_TRUE(upsert_download_task(dir.path(), first));
  auto after = list_download_tasks(dir.path());
  ASSERT_TRUE(after);
  // Without this flag the loop would also pass if the row were not listed at all.
  bool seen = false;
  for (const auto& t : *after) {
    if (t.id != "saturated") continue;
    seen = true;
    EXPECT_EQ(t.part_bytes, static_cast<std::uint64_t>(INT64_MAX));
  }
  EXPECT_TRUE(seen);
}

TEST(DownloadTasks, DeleteBySymbolOrIdUnderTheSymbolsLock) {
  vd::testing::TempDir dir;
  ASSERT_TRUE(upsert_download_task(dir.path(), task("a", "eurusd", "failed", 1)));
  ASSERT_TRUE(upsert_download_task(dir.path(), task("b", "EURUSD", "completed", 2)));
  ASSERT_TRUE(upsert_download_task(dir.path(), task("c", "GBPUSD", "failed", 3)));
  EXPECT_EQ(delete_download_tasks(dir.path(), "   ", std::nullopt).error(), kDeleteTaskInvalidText);
  {
    // The delete below names just the id, so it has to find the row's symbol, GBPUSD, to meet this
    // lock. The inner scope releases the lock again, which lets the last delete of the same row
    // succeed.
    auto held = resource_locks::acquire({resource_locks::ResourceKey::asset("GBPUSD")});
    ASSERT_TRUE(held);
    auto busy = delete_download_tasks(dir.path(), "c", std::nullopt);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().rfind("DATA.RESOURCE_BUSY: ", 0), 0u);
  }
  ASSERT_TRUE(delete_download_tasks(dir.path(), std::nullopt, " eurusd "));
  // An unknown id counts as success, so deleting twice does no harm.
  ASSERT_TRUE(delete_download_tasks(dir.path(), "no-such-task", std::nullopt));
  auto left = list_download_tasks(dir.path());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, "c");
  ASSERT_TRUE(delete_download_tasks(dir.path(), "c", std::nullopt));
  EXPECT_TRUE(list_download_tasks(dir.path())->empty());
}

// A killed process leaves its runs "downloading"; at start-up they become
// "interrupted" (resumable, with a note unless they carry an error), and a
// run overtaken by a newer one of the same symbol is no longer listed.
TEST(DownloadTasks, StartUpAndSupersedingSettleRowsLeftRunning) {
  vd::testing::TempDir dir;
  EXPECT_TRUE(mark_interrupted_download_tasks(dir.path()));  // no catalog yet: nothing to do
  // The call must not create a catalog as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "catalog.sqlite"));
  ASSERT_TRUE(open_replay_catalog(dir.path()));
  auto with_error = task("killed-with-error", "GBPUSD", "downloading", 10);
  with_error.last_error = "DATA_CENTER.READ: 分片 X 传输中断，已下载的部分会在下次继续";
  for (const auto& t : {task("killed", "EURUSD", "downloading", 20), with_error, task("queued", "AUDUSD", "queued", 30),
                        task("failed", "USDJPY", "failed", 40), task("done", "EURUSD", "completed", 50)}) {
    ASSERT_TRUE(upsert_download_task(dir.path(), t));
  }
  ASSERT_TRUE(mark_interrupted_download_tasks(dir.path()));
  auto list = list_download_tasks(dir.path());
  ASSERT_TRUE(list) << list.error();
  std::map<std::string, std::pair<std::string, std::string>> seen;
  // A missing error is flattened to an empty string, so the failed row, written without one,
  // compares as "" and shows that it gained no note.
  for (const auto& t : *list) seen[t.id] = {t.status, t.last_error.value_or("")};
  EXPECT_EQ(seen, (std::map<std::string, std::pair<std::string, std::string>>{
                      {"killed", {"interrupted", std::string(kInterruptedDownloadNote)}},
                      {"killed-with-error", {"interrupted", *with_error.last_error}},
                      {"queued", {"interrupted", std::string(kInterruptedDownloadNote)}},
                      {"failed", {"failed", ""}}}));

  // A newer run of eurusd (any case) overtakes the older unfinished one; other symbols keep theirs.
  ASSERT_TRUE(upsert_download_task(dir.path(), task("newer", "EURUSD", "downloading", 60)));
  // The last argument names the run to keep. Of the EURUSD rows, killed (stamp 20) goes and newer
  // (stamp 60) stays.
  ASSERT_TRUE(supersede_download_tasks(dir.path(), " eurusd", std::string("newer")));
  list = list_download_tasks(dir.path());
  ASSERT_TRUE(list);
  std::set<std::string> ids;
  for (const auto& t : *list) ids.insert(t.id);
  EXPECT_EQ(ids, (std::set<std::string>{"newer", "failed", "queued", "killed-with-error"}));
}

TEST(DownloadTasks, CancellationsAndRateLimit) {
  EXPECT_EQ(cancel_download("   ").error(), kCancelSymbolText);
  // A mark places a download's start in relation to cancel requests: this one precedes the
  // request, the next one follows it. Clearing with a mark drops just the requests made before
  // that mark.
  const auto before = download_start_mark();
  ASSERT_TRUE(cancel_download(" eur/usd "));
  EXPECT_TRUE(is_download_cancelled("EUR/USD"));
  const auto during = download_start_mark();
  clear_download_cancellation("EUR/USD", before);  // made after that download began: kept
  EXPECT_TRUE(is_download_cancelled("EUR/USD"));
  clear_download_cancellation("EUR/USD", during);
  EXPECT_FALSE(is_download_cancelled("EUR/USD"));
  set_download_rate_limit(1048576);
  EXPECT_EQ(download_rate_limit(), 1048576u);
  // The limit belongs to the process and not to a catalog, so 1048576 would otherwise stay in
  // force for later tests.
  set_download_rate_limit(0);
}

}  // namespace
}  // namespace vd::data_center
