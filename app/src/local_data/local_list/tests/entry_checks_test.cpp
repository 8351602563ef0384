/*
 * Tests how an entry is built from a project record, how it is then judged against the catalog and
 * the disk, and how the chunk files of a package are counted. Building and judging are two steps:
 * the first fills in what the record and the data show, the second sets the final status, the
 * issues and the chunk counts. Tick files and packages are written into temporary folders, while
 * paths under "/gone" stand for data that does not exist.
 */
#include "local_data/local_list/entry_checks.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace vd::local_list {
namespace {

using namespace test;
using local_index::CatalogMap;
using local_index::LocalIndexedAsset;
using project::TradeAction;

TEST(ProjectFileEntry, TradingFactsAndTheLastUsableEquityPoint) {
  struct Case {
    const char* name;
    json curve;
    std::optional<double> equity, balance, profit;
    std::uint64_t points;
  };
  // The last point with a numeric equity supplies both equity and balance, and the profit is that
  // equity less the initial balance of 10000. In the first case the trailing point has no equity,
  // so the second counts: balance 10000 rather than 1, profit 10500 - 10000 = 500. The point count
  // still covers the whole array, usable or not, hence 3; a curve that is no array counts 0.
  const Case cases[] = {
      {"a trailing point without equity is passed over",
       json::parse(R"([{"equity":9000,"balance":9100},{"equity":10500,"balance":10000},{"balance":1}])"), 10500, 10000,
       500, 3},
      {"a point without a balance", json::parse(R"([{"equity":10200}])"), 10200, std::nullopt, 200, 1},
      {"no usable point", json::parse(R"([1,{"equity":"10"},null])"), std::nullopt, std::nullopt, std::nullopt, 3},
      {"not an array", json::object(), std::nullopt, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The data file does not exist, so the trading facts have to come from the record alone.
    auto s = record_of("/gone/EURUSD_2024.tickbin", 7);
    s.ui.equity_curve = project::OpaqueJson(c.curve);
    s.account_settings.initial_balance = 10000;
    for (TradeAction::Variant v : {TradeAction::Variant{TradeAction::PlaceMarket{}}, {TradeAction::PlaceLimit{}},
                                   {TradeAction::CloseAll{}}, {TradeAction::PlaceLinkedStop{}}, {TradeAction::Cancel{}}}) {
      s.trade_log.push_back(TradeAction{v});
    }
    s.cursor = 42;
    const auto e = project_file_entry("/app/projects/r.tarvik-project.json", s);
    EXPECT_EQ(e.last_equity, c.equity) << c.name;
    EXPECT_EQ(e.last_balance, c.balance) << c.name;
    EXPECT_EQ(e.net_profit, c.profit) << c.name;
    EXPECT_EQ(e.equity_point_count, c.points) << c.name;
    EXPECT_EQ(e.trade_count, 5u);
    // Five actions give two orders and two closes, so these two counts need not add up to
    // trade_count.
    EXPECT_EQ(e.order_action_count, 2u);
    EXPECT_EQ(e.close_action_count, 2u);
    EXPECT_EQ(e.cursor, 42u);
    EXPECT_EQ(e.updated_at_ms, 7u);
  }
}

TEST(ProjectFileEntry, DataOnlyOnlyForTheBooleanTrue) {
  // The string "true" and an object wrapped in an array both count as false: the session must be
  // an object whose flag is a real boolean.
  const std::pair<json, bool> cases[] = {{json{{"dataOnly", true}}, true},
                                         {json{{"dataOnly", "true"}}, false},
                                         {json{{"dataOnly", false}}, false},
                                         {json::array({json{{"dataOnly", true}}}), false}};
  for (const auto& [session, expected] : cases) {
    EXPECT_EQ(project_file_entry("/p", record_of("/gone/a.tickbin", 1, session)).data_only, expected) << session;
  }
}

TEST(ProjectFileEntry, TheDataAsTheDiskShowsIt) {
  testing::TempDir dir;
  write_tick_file(dir / "EURUSD.tickbin", "EURUSD", 3);
  write_text(dir / "junk.tickbin", "x");

  const auto real = project_file_entry(dir / "r.tarvik-project.json", record_of((dir / "EURUSD.tickbin").string(), 1));
  EXPECT_EQ(real.symbol, "EURUSD");
  EXPECT_EQ(real.data_format, "tickbin");
  EXPECT_EQ(real.tick_count, 3u);
  // The fixture's first tick is stamped 1'500'000 and read back as 1.5 ms, so the file holds
  // nanoseconds.
  EXPECT_EQ(real.first_ms, 1.5);
  EXPECT_TRUE(real.tickbin_file_size);
  // An existing file stays "unknown" and without a check time until check_tickpack_entry has
  // judged it; only absence is reported already at this step, as the last block shows.
  EXPECT_EQ(real.install_status, "unknown");
  EXPECT_FALSE(real.missing_tickbin);
  EXPECT_FALSE(real.last_checked_at_ms);
  EXPECT_EQ(real.project_file_path, (dir / "r.tarvik-project.json").string());

  // Not tick data: it exists, so it is not missing, with no counts.
  const auto junk = project_file_entry("/p", record_of((dir / "junk.tickbin").string(), 1));
  // With no readable header the symbol falls back to the file name without its extension.
  EXPECT_EQ(junk.symbol, "junk");
  EXPECT_EQ(junk.data_format, "unknown");
  EXPECT_EQ(junk.tick_count, 0u);
  EXPECT_EQ(junk.tickbin_file_size, 1u);
  EXPECT_FALSE(junk.missing_tickbin);

  const auto gone = project_file_entry("/p", record_of("/gone/EURUSD_2024.tickbin", 1));
  EXPECT_EQ(gone.symbol, "EURUSD_2024");
  EXPECT_TRUE(gone.missing_tickbin);
  EXPECT_EQ(gone.install_status, "missing");
  EXPECT_FALSE(gone.tickbin_file_size);
}

// One row of the verdict table. An empty count is an expectation too: the entry must then hold no
// value, which is not the same as 0.
struct CheckCase {
  const char* name;
  std::string path;                        // relative to the test folder
  std::optional<LocalIndexedAsset> record;  // its root path is set to the data path
  std::string status;
  std::vector<std::string_view> issues;
  OptU64 total, available, failed, pending;
};

TEST(CheckTickpackEntry, VerdictsAgainstTheCatalogAndTheDisk) {
  testing::TempDir dir;
  write_tick_file(dir / "t.tickbin", "EURUSD", 3);
  write_package(dir / "all.tickpack", 10, 10);
  // Files ending in ".part" count as pending chunks. Nothing declares a total here, so they are
  // added to it: 10 listed + 2 partial = 12.
  write_text(dir / "all.tickpack" / "ticks" / "n1.part", "");
  write_text(dir / "all.tickpack" / "ticks" / "n2.part", "");
  write_package(dir / "declared.tickpack", 10, 10, 10);
  // Lies directly in the package folder rather than under "ticks" and is still counted as pending.
  // The declared total of 10 is not raised by it.
  write_text(dir / "declared.tickpack" / "n1.part", "");
  // Two of the five listed chunks are absent. That shows as an issue and as 3 available of 5,
  // while the failed and pending counts stay empty.
  write_package(dir / "holes.tickpack", 5, 3);

  // Used for two cases: on an existing tick file the row's format contradicts the disk and the
  // manifest is unusable; on a path that is gone, the absence decides and the format no longer
  // matters.
  LocalIndexedAsset package_row;
  package_row.data_format = "tickpack";
  package_row.updated_at_ms = 90;
  // The file itself is there, so the "failed" verdict and the count of 2 come from the catalog
  // row.
  LocalIndexedAsset problem_row;
  problem_row.data_format = "tickbin";
  problem_row.failed_chunks_when_any = 2;
  LocalIndexedAsset partial_row;
  partial_row.data_format = "tickbin";
  partial_row.asset_id = "L1";
  partial_row.display_name = "Euro";
  partial_row.data_range = "2024";
  partial_row.manifest_data_range = "2024.01.02";
  partial_row.total_chunks = 5;
  partial_row.completed_chunks = 3;

  const std::string_view no_record = kIssueNoCatalogRecord, unopenable = kIssueTickpackUnopenable,
                         holes = kIssueChunkFilesMissing;
  const CheckCase cases[] = {
      {"a tick file that exists", "t.tickbin", {}, "complete", {}, {}, {}, {}, {}},
      {"a tick file that is gone", "gone.tickbin", {}, "missing", {}, {}, {}, {}, {}},
      {"a package folder that is gone", "gone.tickpack", {}, "missing", {kIssuePathMissing}, {}, {}, {}, {}},
      {"an unknown package counts its partial files without a declared total", "all.tickpack", {}, "failed",
       {unopenable, no_record}, 12, 10, {}, 2},
      {"a declared total stands", "declared.tickpack", {}, "failed", {unopenable, no_record}, 10, 10, {}, 1},
      {"an unknown package with missing chunk files", "holes.tickpack", {}, "failed", {unopenable, no_record, holes}, 5, 3,
       {}, {}},
      {"a tick file the catalog calls a package", "t.tickbin", package_row, "failed", {kIssueManifestUnusable}, {}, {}, {},
       {}},
      {"a record whose data is gone", "gone.tickbin", package_row, "missing", {local_index::kIssueRecordPathMissing}, {},
       {}, {}, {}},
      {"problem chunks of the record", "t.tickbin", problem_row, "failed", {holes}, {}, {}, 2, {}},
      {"a record with 3 of 5 chunks", "t.tickbin", partial_row, "partial", {}, 5, 3, {}, {}},
  };
  for (const auto& c : cases) {
    const std::string path = (dir.path() / c.path).string();
    CatalogMap catalog;
    if (c.record) {
      // A copy, because the rows are shared between cases and each case needs its own root path.
      // Map key, root path and the record's data path are the same string, which lets the check
      // find the row.
      auto r = *c.record;
      r.root_path = path;
      catalog.emplace(path, r);
    }
    auto e = project_file_entry("/p", record_of(path, 5));
    // 77 stands for the time of the check and must come back as last_checked_at_ms, whatever the
    // verdict.
    check_tickpack_entry(e, catalog, 77);
    EXPECT_EQ(e.install_status, c.status) << c.name;
    EXPECT_EQ(e.warehouse_status, c.status) << c.name;
    EXPECT_EQ(e.warehouse_issues, std::vector<std::string>(c.issues.begin(), c.issues.end())) << c.name;
    EXPECT_EQ(e.total_chunks, c.total) << c.name;
    EXPECT_EQ(e.available_chunks, c.available) << c.name;
    EXPECT_EQ(e.failed_chunks, c.failed) << c.name;
    EXPECT_EQ(e.pending_chunks, c.pending) << c.name;
    EXPECT_EQ(e.last_checked_at_ms, 77u) << c.name;
  }

  // What a record adds to the entry of its data.
  CatalogMap catalog;
  partial_row.root_path = (dir / "t.tickbin").string();
  catalog.emplace(partial_row.root_path, partial_row);
  auto e = project_file_entry("/p", record_of(partial_row.root_path, 5));
  check_tickpack_entry(e, catalog, 77);
  EXPECT_EQ(e.local_asset_id, "L1");
  EXPECT_EQ(e.display_name, "Euro");
  EXPECT_EQ(e.data_range, "2024.01.02");  // a partial package shows the range it really holds
  // The count is still the one read from the tick file; the partial record does not replace it.
  EXPECT_EQ(e.tick_count, 3u);
}

TEST(SummarizeTickpackChunks, CountsUsableChunkFiles) {
  testing::TempDir dir;
  write_package(dir / "p.tickpack", 4, 2, 6);
  // The manifest gives this chunk 4 bytes and the file has 3, so it counts as missing together
  // with c3, which was never written: 4 entries, 2 present, 2 missing. The declared 6 is reported
  // separately and changes none of these.
  write_text(dir / "p.tickpack" / "ticks" / "c2.qxchunk", "abc");  // the wrong size
  const auto s = summarize_tickpack_chunks(dir / "p.tickpack" / "manifest.json");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tick_entries, 4u);
  EXPECT_EQ(s->tick_present, 2u);
  EXPECT_EQ(s->missing, 2u);
  EXPECT_EQ(s->declared_total, 6u);
  EXPECT_EQ(s->manifest_version, "v4-local");
  EXPECT_EQ(s->manifest_sha256.size(), 64u);
  EXPECT_FALSE(summarize_tickpack_chunks(dir / "none.tickpack"));
}

}  // namespace
}  // namespace vd::local_list
