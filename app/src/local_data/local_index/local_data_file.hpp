// One entry of the local data lists as the page receives it, its JSON form,
// and the entry made from a catalog row, judged from the row's counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "local_data/local_index/discovery.hpp"

namespace vd::local_index {

using OptU64 = std::optional<std::uint64_t>;
using OptText = std::optional<std::string>;

inline constexpr std::string_view kIssueRecordPathMissing = "catalog 记录指向的本地文件或目录不存在";
inline constexpr std::string_view kIssueIndexedChunksBroken = "索引显示部分分片或 K线缓存缺失/损坏。";

struct LocalDataFile {
  OptText local_asset_id;
  std::string project_file_path;
  std::string tickbin_path;
  std::string data_format;
  OptText display_name, note, data_range, package_name, source_kind;
  OptText install_status;
  OptU64 total_chunks, available_chunks, downloaded_chunks, reused_chunks, failed_chunks, pending_chunks;
  OptU64 tick_chunks, available_tick_chunks, bar_chunks, available_bar_chunks;
  std::vector<std::string> bar_timeframes, available_bar_timeframes, building_bar_timeframes, failed_bar_timeframes;
  OptText manifest_version, tickpack_version, tickpack_source_type, import_task_id, catalog_version;
  OptU64 catalog_updated_at_ms;
  OptText warehouse_status;
  std::vector<std::string> warehouse_issues;
  OptU64 last_checked_at_ms;
  std::string symbol;
  std::uint32_t digits = 0;
  std::uint64_t tick_count = 0;
  double first_ms = 0;
  double last_ms = 0;
  OptU64 tickbin_file_size;
  std::uint64_t cursor = 0;
  double initial_balance = 0;
  std::uint64_t trade_count = 0, journal_count = 0, bookmark_count = 0, alert_count = 0;
  std::uint64_t order_action_count = 0, close_action_count = 0, equity_point_count = 0;
  std::optional<double> last_balance, last_equity, net_profit;
  std::uint64_t updated_at_ms = 0;
  bool missing_tickbin = false;
  bool data_only = false;
};

// Compact JSON array; every entry has all of its keys in a fixed order, an
// absent value and a float that is not finite as null, zero failed or
// pending chunk counts as null.
std::string local_data_file_json(const std::vector<LocalDataFile>& files);

// "complete" when nothing is known to be missing, "partial" otherwise. A
// package that should have chunks but has none available is partial, not
// complete.
std::string completion_status(OptU64 total, OptU64 available);

struct EntryContext {
  std::filesystem::path app_data_dir;
  double default_initial_balance = 10000.0;
  std::uint64_t now_ms = 0;
};

// The entry of a catalog row. With `deep` the data path is looked at and a
// vanished one is "missing"; without it nothing on disk is touched.
LocalDataFile classify_local_data_entry(const EntryContext& ctx, const LocalIndexedAsset& row, bool deep);

}  // namespace vd::local_index
