/*
 * Turns catalog rows into the entries of the local data lists and the entries into JSON text.
 * classify_local_data_entry copies a LocalIndexedAsset into a LocalDataFile, folds several chunk
 * counts into one and judges the status, partly through completion_status; local_data_file_json
 * then writes a vector of such entries as one array. No state is kept between calls: the clock and
 * the default balance come in through EntryContext. The small helpers settle when a value counts
 * as absent, which decides both the nulls in the JSON and the status.
 */
#include "local_data/local_index/local_data_file.hpp"

#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "common/json_members.hpp"
#include "project/paths.hpp"

namespace vd::local_index {
namespace {

using Ordered = nlohmann::ordered_json;

// Zero and absent give the same null here, while or_null is used for counts where a known 0 is
// worth showing.
Ordered nonzero(const OptU64& v) { return v && *v != 0 ? Ordered(*v) : Ordered(nullptr); }

// JSON has no NaN or infinity, so such a value has to become null before it is written.
Ordered finite(double v) { return std::isfinite(v) ? Ordered(v) : Ordered(nullptr); }
Ordered finite(const std::optional<double>& v) { return v ? finite(*v) : Ordered(nullptr); }

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output. A new field needs a line here as well as in LocalDataFile, or it never reaches the JSON.
Ordered entry_json(const LocalDataFile& f) {
  Ordered o = Ordered::object();
  o["localAssetId"] = vd::json::or_null(f.local_asset_id);
  o["projectFilePath"] = f.project_file_path;
  o["tickbinPath"] = f.tickbin_path;
  o["dataFormat"] = f.data_format;
  o["displayName"] = vd::json::or_null(f.display_name);
  o["note"] = vd::json::or_null(f.note);
  o["dataRange"] = vd::json::or_null(f.data_range);
  o["packageName"] = vd::json::or_null(f.package_name);
  o["sourceKind"] = vd::json::or_null(f.source_kind);
  o["installStatus"] = vd::json::or_null(f.install_status);
  o["totalChunks"] = vd::json::or_null(f.total_chunks);
  o["availableChunks"] = vd::json::or_null(f.available_chunks);
  o["downloadedChunks"] = vd::json::or_null(f.downloaded_chunks);
  o["reusedChunks"] = vd::json::or_null(f.reused_chunks);
  o["failedChunks"] = nonzero(f.failed_chunks);
  o["pendingChunks"] = nonzero(f.pending_chunks);
  o["tickChunks"] = vd::json::or_null(f.tick_chunks);
  o["availableTickChunks"] = vd::json::or_null(f.available_tick_chunks);
  o["barChunks"] = vd::json::or_null(f.bar_chunks);
  o["availableBarChunks"] = vd::json::or_null(f.available_bar_chunks);
  o["barTimeframes"] = f.bar_timeframes;
  o["availableBarTimeframes"] = f.available_bar_timeframes;
  o["buildingBarTimeframes"] = f.building_bar_timeframes;
  o["failedBarTimeframes"] = f.failed_bar_timeframes;
  o["manifestVersion"] = vd::json::or_null(f.manifest_version);
  o["tickpackVersion"] = vd::json::or_null(f.tickpack_version);
  o["tickpackSourceType"] = vd::json::or_null(f.tickpack_source_type);
  o["importTaskId"] = vd::json::or_null(f.import_task_id);
  o["catalogVersion"] = vd::json::or_null(f.catalog_version);
  o["catalogUpdatedAtMs"] = vd::json::or_null(f.catalog_updated_at_ms);
  o["warehouseStatus"] = vd::json::or_null(f.warehouse_status);
  o["warehouseIssues"] = f.warehouse_issues;
  o["lastCheckedAtMs"] = vd::json::or_null(f.last_checked_at_ms);
  o["symbol"] = f.symbol;
  o["digits"] = f.digits;
  o["tickCount"] = f.tick_count;
  o["firstMs"] = finite(f.first_ms);
  o["lastMs"] = finite(f.last_ms);
  o["tickbinFileSize"] = vd::json::or_null(f.tickbin_file_size);
  o["cursor"] = f.cursor;
  o["initialBalance"] = finite(f.initial_balance);
  o["tradeCount"] = f.trade_count;
  o["journalCount"] = f.journal_count;
  o["bookmarkCount"] = f.bookmark_count;
  o["alertCount"] = f.alert_count;
  o["orderActionCount"] = f.order_action_count;
  o["closeActionCount"] = f.close_action_count;
  o["equityPointCount"] = f.equity_point_count;
  o["lastBalance"] = finite(f.last_balance);
  o["lastEquity"] = finite(f.last_equity);
  o["netProfit"] = finite(f.net_profit);
  o["updatedAtMs"] = f.updated_at_ms;
  o["missingTickbin"] = f.missing_tickbin;
  o["dataOnly"] = f.data_only;
  return o;
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not turn negative. Only ASCII blanks
// count: a full-width space (U+3000) is text here.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool blank(std::string_view s) {
  for (unsigned char c : s) {
    if (!is_space(c)) return false;
  }
  return true;
}

// Blankness is only tested, the text is not trimmed: "  " becomes absent, " EUR " is kept with its
// spaces.
OptText unless_blank(const std::string& s) { return blank(s) ? OptText{} : OptText{s}; }

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: UINT64_MAX + 1 gives
// 0, which is below a, so the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

}  // namespace

std::string local_data_file_json(const std::vector<LocalDataFile>& files) {
  Ordered list = Ordered::array();
  for (const auto& f : files) list.push_back(entry_json(f));
  // With the replace handler invalid UTF-8 in a name or path becomes U+FFFD; the default handler
  // would throw and lose the whole list for one bad string.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An absent count proves nothing missing, hence "complete". With both known, 10 of 10 and 12 of 10
// are complete, 7 of 10 and 0 of 10 partial.
std::string completion_status(OptU64 total, OptU64 available) {
  if (!total || !available) return "complete";
  // A total of 0 with chunks available is contradictory and counts as partial; the comparison
  // below would call 3 of 0 complete.
  if (*total == 0) return *available == 0 ? "complete" : "partial";
  return *available >= *total ? "complete" : "partial";
}

LocalDataFile classify_local_data_entry(const EntryContext& ctx, const LocalIndexedAsset& row, bool deep) {
  bool exists = true;
  // A shallow call assumes that the path exists, so it can never yield "missing".
  if (deep) {
    std::error_code ec;
    (void)std::filesystem::symlink_status(row.root_path, ec);
    // The link itself is examined, not its target, so a dangling link still counts as present. Any
    // error counts as missing, not just absence.
    exists = !ec;
  }
  LocalDataFile f;
  f.local_asset_id = unless_blank(row.asset_id);
  f.project_file_path = project::project_file_path_for(ctx.app_data_dir, row.root_path).string();
  f.tickbin_path = row.root_path;
  f.data_format = row.data_format;
  f.display_name = unless_blank(row.display_name);
  f.note = unless_blank(row.note);
  f.data_range = unless_blank(row.data_range);
  // Rows made by read_catalog_assets carry their package_name column in manifest_path.
  f.package_name = unless_blank(row.manifest_path);
  f.source_kind = unless_blank(row.source_kind);
  // The manifest's entry count steps in only when the total is absent; a known total of 0 is kept.
  f.total_chunks = row.total_chunks ? row.total_chunks : row.manifest_chunk_entries;
  // Both halves must be known to be added: 8 tick and 4 bar chunks give 12. With either one absent
  // the completed count is used, and if that is absent too, completion_status answers "complete".
  if (row.available_tick_chunks && row.available_bar_chunks) {
    f.available_chunks = saturating_add(*row.available_tick_chunks, *row.available_bar_chunks);
  } else {
    f.available_chunks = row.completed_chunks;
  }
  f.downloaded_chunks = row.downloaded_chunks;
  f.reused_chunks = row.reused_chunks;
  // Zeros are left out, so a failed_chunks value in the entry means at least one failure; the
  // status check below relies on that.
  if (row.failed_chunks && *row.failed_chunks != 0) f.failed_chunks = row.failed_chunks;
  if (row.partial_files && *row.partial_files != 0) f.pending_chunks = row.partial_files;
  f.tick_chunks = row.tick_chunks;
  f.available_tick_chunks = row.available_tick_chunks;
  f.bar_chunks = row.bar_chunks;
  f.available_bar_chunks = row.available_bar_chunks;
  f.bar_timeframes = row.bar_timeframes;
  f.available_bar_timeframes = row.available_bar_timeframes;
  f.building_bar_timeframes = row.building_bar_timeframes;
  f.failed_bar_timeframes = row.failed_bar_timeframes;
  f.manifest_version = row.manifest_version;
  f.tickpack_version = row.tickpack_version;
  f.tickpack_source_type = row.source_type;
  f.import_task_id = row.import_task_id;
  f.catalog_version = row.manifest_catalog_version;
  f.catalog_updated_at_ms = row.updated_at_ms;
  f.last_checked_at_ms = ctx.now_ms;
  f.symbol = row.symbol;
  f.digits = row.digits.value_or(0);
  f.tick_count = row.tick_count;
  // An unknown time becomes 0.0 and not null, so a reader of the JSON sees 0 for it.
  f.first_ms = row.first_ns ? time_ms(*row.first_ns) : 0.0;
  f.last_ms = row.last_ns ? time_ms(*row.last_ns) : 0.0;
  f.tickbin_file_size = row.file_size;
  f.initial_balance = ctx.default_initial_balance;
  // The list is sorted by this field. A row created at 500 whose update time is 0 sorts as 500,
  // while catalog_updated_at_ms keeps the raw 0.
  f.updated_at_ms = std::max(row.updated_at_ms, row.created_at_ms);
  f.missing_tickbin = !exists;
  f.data_only = true;

  const std::uint64_t problem = row.failed_chunks_when_any.value_or(0);
  // The order sets the priority: a missing path hides failures, and a failure hides the counts, so
  // 10 of 10 chunks with one failed is "failed". Either failure counter is enough on its own.
  if (!exists) {
    f.install_status = "missing";
    f.warehouse_issues.emplace_back(kIssueRecordPathMissing);
  } else if (f.failed_chunks || problem != 0) {
    f.install_status = "failed";
    f.warehouse_issues.emplace_back(kIssueIndexedChunksBroken);
  } else {
    f.install_status = completion_status(f.total_chunks, f.available_chunks);
  }
  f.warehouse_status = f.install_status;
  return f;
}

}  // namespace vd::local_index
