/*
 * The tests follow a catalog row through two stages: classify_local_data_entry turns it into a
 * LocalDataFile, and local_data_file_json writes such entries as a JSON array. The first test
 * fixes the written text exactly, the second runs a table of chunk counts through the classifier
 * and then the writer, and the third compares a shallow check with a deep one that looks at the
 * disk. EntryContext supplies the values that do not come from the row.
 */
#include "local_data/local_index/local_data_file.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/time.hpp"
#include "project/paths.hpp"

namespace vd::local_index {
namespace {

using nlohmann::json;

// The comparison is on raw text because key order and number forms are part of the contract.
// Parsing first would hide both, since the default nlohmann object sorts its keys.
TEST(LocalDataFileJson, GoldenEntryHasEveryKeyInOrderWithNullAndNumberForms) {
  // Whatever is not set below shows the defaults in the output: optional values become null, lists
  // become [], counters become 0 and flags become false.
  LocalDataFile f;
  f.local_asset_id = "a1";
  f.project_file_path = "/p/EURUSD.json";
  f.tickbin_path = "/d/EURUSD.tickpack";
  f.data_format = "tickpack";
  f.note = "n";
  f.install_status = "partial";
  f.total_chunks = 5;
  f.available_chunks = 3;
  f.failed_chunks = 0;   // zero counts are written as null
  f.pending_chunks = 2;
  f.bar_timeframes = {"M1", "H1"};
  f.warehouse_status = "partial";
  f.warehouse_issues = {"x"};
  f.last_checked_at_ms = 7;
  f.symbol = "EURUSD";
  f.digits = 5;
  f.tick_count = 42;
  // The argument is in nanoseconds and the field in milliseconds, so -1 is written as -1e-06 and
  // 1'500'000 as 1.5. Negative times must survive.
  f.first_ms = time_ms(-1);
  f.last_ms = time_ms(1'500'000);
  f.tickbin_file_size = 1024;
  // A whole number held in a double keeps its fraction in the text, 10000.0, unlike the integer
  // fields.
  f.initial_balance = 10000;
  // JSON has no form for infinity, so both infinite values have to come out as null for the text
  // to stay parseable.
  f.last_equity = std::numeric_limits<double>::infinity();
  f.net_profit = std::numeric_limits<double>::infinity();
  f.last_balance = 9999.5;
  f.updated_at_ms = 1700000000000;
  f.data_only = true;
  const std::string expected =
      R"([{"localAssetId":"a1","projectFilePath":"/p/EURUSD.json","tickbinPath":"/d/EURUSD.tickpack",)"
      R"("dataFormat":"tickpack","displayName":null,"note":"n","dataRange":null,"packageName":null,)"
      R"("sourceKind":null,"installStatus":"partial","totalChunks":5,"availableChunks":3,"downloadedChunks":null,)"
      R"("reusedChunks":null,"failedChunks":null,"pendingChunks":2,"tickChunks":null,"availableTickChunks":null,)"
      R"("barChunks":null,"availableBarChunks":null,"barTimeframes":["M1","H1"],"availableBarTimeframes":[],)"
      R"("buildingBarTimeframes":[],"failedBarTimeframes":[],"manifestVersion":null,"tickpackVersion":null,)"
      R"("tickpackSourceType":null,"importTaskId":null,"catalogVersion":null,"catalogUpdatedAtMs":null,)"
      R"("warehouseStatus":"partial","warehouseIssues":["x"],"lastCheckedAtMs":7,"symbol":"EURUSD","digits":5,)"
      R"("tickCount":42,"firstMs":-1e-06,"lastMs":1.5,"tickbinFileSize":1024,"cursor":0,"initialBalance":10000.0,)"
      R"("tradeCount":0,"journalCount":0,"bookmarkCount":0,"alertCount":0,"orderActionCount":0,)"
      R"("closeActionCount":0,"equityPointCount":0,"lastBalance":9999.5,"lastEquity":null,"netProfit":null,)"
      R"("updatedAtMs":1700000000000,"missingTickbin":false,"dataOnly":true}])";
  const std::string text = local_data_file_json({f});
  EXPECT_EQ(text, expected);
  // Parsing proves that the text is valid JSON and that the 54 keys are distinct, because a
  // repeated key would collapse into one.
  EXPECT_EQ(json::parse(text)[0].size(), 54u);
  EXPECT_EQ(local_data_file_json({}), "[]");
}

// One row of catalog counts with the verdict it must produce. An empty count means unknown, which
// is not the same as 0: five expected chunks with unknown availability are complete, with 0
// available they are partial.
struct ClassifyCase {
  const char* name;
  OptU64 total, available_tick, available_bar, completed, failed, problem;
  const char* status;
  bool broken_issue;
};

TEST(ClassifyLocalDataEntry, VerdictFromCatalogCounts) {
  // Failure outranks completeness: five of five chunks with two failed is "failed". Tick and bar
  // availability are summed and used in place of the completed count, so 4 + 1 reaches 5 although
  // completed is 0. Chunks that are present while none were expected give "partial".
  const ClassifyCase cases[] = {
      {"nothing available of five is not complete", 5, {}, {}, 0, {}, {}, "partial", false},
      {"three of five", 5, {}, {}, 3, {}, {}, "partial", false},
      {"five of five", 5, {}, {}, 5, {}, {}, "complete", false},
      {"tick and bar chunks are added", 5, 4, 1, 0, {}, {}, "complete", false},
      {"none expected, some there", 0, {}, {}, 2, {}, {}, "partial", false},
      {"none expected, none there", 0, {}, {}, 0, {}, {}, "complete", false},
      {"unknown availability", 5, {}, {}, {}, {}, {}, "complete", false},
      {"failed chunks", 5, {}, {}, 5, 2, {}, "failed", true},
      {"problem chunks alone", 5, {}, {}, 5, {}, 1, "failed", true},
      {"zero failed chunks", 5, {}, {}, 5, 0, {}, "complete", false},
  };
  EntryContext ctx{"/app", 25000.0, 99};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalIndexedAsset row;
    row.asset_id = "id";
    row.root_path = "/nowhere/EURUSD.tickpack";
    row.total_chunks = c.total;
    row.available_tick_chunks = c.available_tick;
    row.available_bar_chunks = c.available_bar;
    row.completed_chunks = c.completed;
    row.failed_chunks = c.failed;
    row.failed_chunks_when_any = c.problem;
    const auto f = classify_local_data_entry(ctx, row, /*deep=*/false);
    EXPECT_EQ(f.install_status, c.status);
    // In a shallow check the two statuses agree, and a broken chunk count adds exactly one issue.
    EXPECT_EQ(f.warehouse_status, f.install_status);
    EXPECT_EQ(f.warehouse_issues.size(), c.broken_issue ? 1u : 0u);
    if (c.broken_issue) {
      EXPECT_EQ(f.warehouse_issues[0], kIssueIndexedChunksBroken);
    }
    EXPECT_FALSE(f.missing_tickbin);  // without deep nothing on disk is looked at
    const auto written = json::parse(local_data_file_json({f}))[0];
    // The outer test asks whether a count is known at all, the inner one whether it is zero. A
    // known zero must still be written as null.
    if (c.failed && *c.failed == 0) {
      EXPECT_TRUE(written["failedChunks"].is_null());
    }
  }
}

TEST(ClassifyLocalDataEntry, FillsKeysFromTheRowAndChecksThePathOnlyWhenDeep) {
  testing::TempDir dir;
  LocalIndexedAsset row;
  row.asset_id = "asset-1";
  row.symbol = "XAUUSD";
  row.display_name = "  ";
  row.note = "mine";
  row.data_format = "tickpack";
  row.root_path = (dir.path() / "gone.tickpack").string();
  row.digits = 2;
  row.first_ns = 1'500'000;
  row.file_size = 77;
  // Creation is set later than the update on purpose: the entry's updated_at_ms becomes 500, while
  // catalog_updated_at_ms keeps the row's own 400.
  row.created_at_ms = 500;
  row.updated_at_ms = 400;
  row.failed_chunks = 0;
  row.bar_timeframes = {"M1"};
  // The balance and the time reappear as initial_balance and last_checked_at_ms. The directory is
  // the base from which the project file path is derived.
  EntryContext ctx{dir.path(), 12345.0, 900};

  const auto quick = classify_local_data_entry(ctx, row, false);
  EXPECT_EQ(quick.project_file_path, project::project_file_path_for(dir.path(), row.root_path).string());
  EXPECT_EQ(quick.local_asset_id, "asset-1");
  EXPECT_FALSE(quick.display_name);  // blank becomes null
  EXPECT_EQ(quick.note, "mine");
  EXPECT_EQ(quick.first_ms, 1.5);
  EXPECT_EQ(quick.tickbin_file_size, 77u);
  EXPECT_EQ(quick.updated_at_ms, 500u);
  EXPECT_EQ(quick.catalog_updated_at_ms, 400u);
  EXPECT_EQ(quick.last_checked_at_ms, 900u);
  EXPECT_EQ(quick.initial_balance, 12345.0);
  // This tests for an empty optional. One that held 0 would convert to true and fail here, so the
  // row's zero must be dropped during classification, before any JSON is written.
  EXPECT_FALSE(quick.failed_chunks);
  EXPECT_TRUE(quick.data_only);
  EXPECT_FALSE(quick.missing_tickbin);

  // The same row now gets a different verdict, because the deep check finds no folder at
  // root_path. The status becomes "missing" and the only issue is the absent path.
  const auto deep = classify_local_data_entry(ctx, row, true);
  EXPECT_TRUE(deep.missing_tickbin);
  EXPECT_EQ(deep.install_status, "missing");
  EXPECT_EQ(deep.warehouse_issues, std::vector<std::string>{std::string(kIssueRecordPathMissing)});

  // An empty folder is enough to clear missing_tickbin; the flag does not depend on a manifest
  // being inside.
  stdfs::create_directories(row.root_path);
  EXPECT_FALSE(classify_local_data_entry(ctx, row, true).missing_tickbin);
}

}  // namespace
}  // namespace vd::local_index
