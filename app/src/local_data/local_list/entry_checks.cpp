/*
 * Builds the list entry of a project record and settles its install status from the catalog, the
 * package manifest and the disk. project_file_entry fills in what the record and the data's meta
 * say and leaves the status at "missing" or "unknown". check_tickpack_entry runs after it, because
 * it reads the format, path, tick count and missing flag set there; it then hands the entry to the
 * catalogued or the uncatalogued judgement, or decides a plain file itself. Both steps take their
 * costly disk reads from a DataPathFacts, which a scan passes along so that records naming the
 * same data share one measurement.
 */
#include "local_data/local_list/entry_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "local_data/catalog/local_data.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "local_data/local_index/asset_index.hpp"
#include "local_data/local_index/discovery.hpp"
#include "local_data/local_index/manifest_summary.hpp"
#include "local_data/maintenance/repair.hpp"
#include "platform/text.hpp"
#include "project/paths.hpp"

namespace vd::local_list {

bool is_tickpack_format(std::string_view format) { return platform::ascii_lower(format) == "tickpack"; }

namespace {

using local_index::LocalIndexedAsset;

// Compares b with the room left above a before adding, since an unsigned sum would wrap to a small
// number. With a two below the maximum and b = 5, the room is 2, so the result is the maximum.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool blank(const std::string& s) { return platform::trim_unicode_whitespace(s).empty(); }
// An absent text counts as blank, so one test covers both "no value" and "only whitespace" when
// fields are merged.
bool blank(const OptText& s) { return !s || blank(*s); }

// Metadata that can be read, links followed.
bool path_exists(const std::string& path) {
  // The error_code overload keeps a failed lookup from throwing. The code is set for a path that
  // does not exist as well as for one that cannot be reached, so the returned file type need not
  // be looked at.
  std::error_code ec;
  (void)stdfs::status(stdfs::path(path), ec);
  return !ec;
}

// Only a JSON boolean counts: a session with "dataOnly": 1 or "dataOnly": "true" is treated as an
// ordinary project.
bool has_true_data_only(const nlohmann::json& session) {
  if (!session.is_object()) return false;
  const auto it = session.find("dataOnly");
  return it != session.end() && it->is_boolean() && it->get<bool>();
}

// The type test matters because size() of a JSON object would count its members; anything but an
// array counts as 0.
std::uint64_t array_size(const nlohmann::json& v) { return v.is_array() ? v.size() : 0; }

bool is_order_action(std::string_view tag) {
  return tag == "placeMarket" || tag == "placeProtectedMarket" || tag == "placeProtectedLimit" ||
         tag == "placeProtectedStop" || tag == "placeLimit" || tag == "placeStop";
}
// Linked limits and stops count as closing actions, and no tag stands in both lists, so one action
// never raises both counters.
bool is_close_action(std::string_view tag) {
  return tag == "placeLinkedLimit" || tag == "placeLinkedStop" || tag == "closeAll" || tag == "closePartial";
}

// Integers are accepted and converted to double. A missing key, a non-number and a non-finite
// value all come back as none, so callers need one test only.
std::optional<double> finite_number(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// The last point of the curve that carries a usable equity; points without
// one (an object lacking "equity", a non-number) are passed over.
void last_equity_point(const nlohmann::json& curve, LocalDataFile& f) {
  if (!curve.is_array()) return;
  // Walks from the end and stops at the first usable point. The balance comes from that same
  // point, even if it is absent there: for {equity 100, balance 90}, {equity 120}, {balance 95}
  // the result is equity 120 and no balance, never a mix of two points.
  for (auto it = curve.rbegin(); it != curve.rend(); ++it) {
    if (!it->is_object()) continue;
    const auto equity = finite_number(*it, "equity");
    if (!equity) continue;
    f.last_equity = equity;
    f.last_balance = finite_number(*it, "balance");
    return;
  }
}

// The file stem serves as the symbol until the data's meta supplies a real one. A path without a
// last component, or a stem that is not valid UTF-8, gives "Unknown".
std::string symbol_from_path(const std::string& path) {
  const auto name = project::last_component(path);
  if (!name || name->empty()) return "Unknown";
  const std::string_view stem = project::file_stem(*name);
  return platform::is_valid_utf8(stem) ? std::string(stem) : "Unknown";
}

void take_summary_counts(LocalDataFile& e, const TickPackChunkSummary& s) {
  e.tick_chunks = s.tick_entries;
  e.available_tick_chunks = s.tick_present;
  e.bar_chunks = s.bar_entries;
  e.available_bar_chunks = s.bar_present;
}

// Merges by three rules. Descriptive texts replace the entry's own only when the record's are not
// blank; tick count, times, size and digits are taken only where the disk gave none; chunk counts,
// timeframes and versions are taken from the record even when it has none. The issues and the
// status are then worked out afresh from the merged values, so the merge has to come first.
void complete_from_record(LocalDataFile& e, const LocalIndexedAsset& r, const std::optional<TickPackChunkSummary>& summary) {
  e.local_asset_id = r.asset_id.empty() ? OptText{} : OptText{r.asset_id};
  if (!blank(r.display_name)) e.display_name = r.display_name;
  if (!blank(r.note)) e.note = r.note;
  if (!blank(r.manifest_path)) e.package_name = r.manifest_path;
  if (!blank(r.source_kind)) e.source_kind = r.source_kind;
  if (!blank(r.data_format) && e.data_format == "unknown") e.data_format = r.data_format;
  if (!blank(r.tickpack_version)) e.tickpack_version = r.tickpack_version;
  if (!blank(r.source_type)) e.tickpack_source_type = r.source_type;
  if (!blank(r.import_task_id)) e.import_task_id = r.import_task_id;
  if (e.tick_count == 0) e.tick_count = r.tick_count;
  // A time of 0 stands for "not known", so a time already read from the data is kept.
  if (e.first_ms == 0 && r.first_ns) e.first_ms = time_ms(*r.first_ns);
  if (e.last_ms == 0 && r.last_ns) e.last_ms = time_ms(*r.last_ns);
  if (!e.tickbin_file_size) e.tickbin_file_size = r.file_size;
  if (e.digits == 0 && r.digits) e.digits = *r.digits;

  e.total_chunks = r.total_chunks ? r.total_chunks : r.manifest_chunk_entries;
  // Sources are tried from the most to the least direct. Files found on disk win, but only if both
  // counts are known: 40 tick and 8 bar files give 48 even when 60 chunks are recorded as
  // completed. A completed count of 0 is passed over so that the manifest's entry count can answer
  // instead.
  if (r.available_tick_chunks && r.available_bar_chunks) {
    e.available_chunks = add_sat(*r.available_tick_chunks, *r.available_bar_chunks);
  } else if (r.completed_chunks && *r.completed_chunks != 0) {
    e.available_chunks = r.completed_chunks;
  } else if (r.manifest_chunk_entries) {
    e.available_chunks = r.manifest_chunk_entries;
  } else if (r.downloaded_chunks) {
    e.available_chunks = add_sat(*r.downloaded_chunks, r.reused_chunks.value_or(0));
  } else {
    e.available_chunks.reset();
  }
  e.downloaded_chunks = r.downloaded_chunks;
  e.reused_chunks = r.reused_chunks;
  // A count of 0 is stored as absent, because the status below tests only whether failed_chunks
  // has a value; a stored 0 would turn a good package into "failed".
  if (r.failed_chunks && *r.failed_chunks != 0) e.failed_chunks = r.failed_chunks;
  else if (r.failed_chunks_when_any && *r.failed_chunks_when_any != 0) e.failed_chunks = r.failed_chunks_when_any;
  else e.failed_chunks.reset();
  e.pending_chunks = r.partial_files && *r.partial_files != 0 ? r.partial_files : OptU64{};
  e.tick_chunks = r.tick_chunks;
  e.available_tick_chunks = r.available_tick_chunks;
  e.bar_chunks = r.bar_chunks;
  e.available_bar_chunks = r.available_bar_chunks;
  e.bar_timeframes = r.bar_timeframes;
  e.available_bar_timeframes = r.available_bar_timeframes;
  e.building_bar_timeframes = r.building_bar_timeframes;
  e.failed_bar_timeframes = r.failed_bar_timeframes;
  e.manifest_version = r.manifest_version;
  e.catalog_version = r.manifest_catalog_version;
  e.catalog_updated_at_ms = r.updated_at_ms;

  // Issues from an earlier check are dropped, so checking an entry again does not pile them up.
  e.warehouse_issues.clear();
  // The path is looked up again here instead of relying on missing_tickbin. Once it is gone, no
  // further issue is added.
  if (!path_exists(e.tickbin_path)) {
    e.warehouse_issues.emplace_back(local_index::kIssueRecordPathMissing);
    e.install_status = "missing";
  } else {
    // Only the first matching issue is reported: an unusable manifest hides a zero tick count,
    // which in turn hides missing chunk files. The tick count tested here already includes the
    // record's figure.
    if (is_tickpack_format(r.data_format) && !summary) {
      e.warehouse_issues.emplace_back(kIssueManifestUnusable);
    } else if (is_tickpack_format(r.data_format) && e.tick_count == 0) {
      e.warehouse_issues.emplace_back(kIssueTickpackUnopenable);
    } else if (r.failed_chunks_when_any && *r.failed_chunks_when_any != 0) {
      e.warehouse_issues.emplace_back(kIssueChunkFilesMissing);
    }
    // An issue or a failed chunk outweighs the chunk arithmetic; completion_status is asked only
    // when there is neither.
    e.install_status = !e.warehouse_issues.empty() || e.failed_chunks
                           ? std::string("failed")
                           : local_index::completion_status(e.total_chunks, e.available_chunks);
  }
  e.warehouse_status = e.install_status;

  // Needs the status settled above: for a partial package the manifest's range replaces the
  // record's, otherwise it only fills in for a blank one. When both are blank the entry keeps the
  // range it had.
  if (!blank(r.manifest_data_range) && (e.install_status == "partial" || blank(r.data_range))) {
    e.data_range = r.manifest_data_range;
  } else if (!blank(r.data_range)) {
    e.data_range = r.data_range;
  }
  // Taking the maximum means the time never moves back. Lists keep the newer of two entries for
  // the same data by this value, so it must be final before the entry is inserted.
  e.updated_at_ms = std::max({e.updated_at_ms, r.updated_at_ms, r.created_at_ms});
}

// A package on disk that the catalog does not know is always "failed".
void judge_uncatalogued_package(LocalDataFile& e, const std::optional<TickPackChunkSummary>& summary) {
  e.data_format = "tickpack";
  if (e.missing_tickbin) {
    e.install_status = "missing";
    e.warehouse_issues.emplace_back(kIssuePathMissing);
  } else if (!summary) {
    e.install_status = "failed";
    e.warehouse_issues.emplace_back(kIssueManifestUnusable);
  } else {
    if (e.tick_count == 0) e.warehouse_issues.emplace_back(kIssueTickpackUnopenable);
    const std::uint64_t available = add_sat(summary->tick_present, summary->bar_present);
    // Part files that cannot be counted are treated as none.
    const std::uint64_t parts = maintenance::count_part_files(e.tickbin_path).value_or(0);
    // The total is the declared one if there is one. Otherwise it is the entry count, raised by
    // the part files only when no listed chunk is missing: 40 entries, all present, and 5 part
    // files give a total of 45 with 40 available and 5 pending. With missing chunks the total
    // stays at 40.
    std::uint64_t base = summary->entry_total;
    if (summary->declared_total) base = *summary->declared_total;
    else if (!summary->missing && parts > 0) base = add_sat(base, parts);
    e.available_chunks = available;
    // Keeps the total from falling below the available count when the declared total is too small,
    // so progress cannot exceed the whole.
    e.total_chunks = std::max(base, available);
    e.pending_chunks = parts > 0 ? OptU64{parts} : OptU64{};
    take_summary_counts(e, *summary);
    e.manifest_version = summary->manifest_version;
    e.catalog_version = summary->catalog_version;
    e.data_range = summary->data_range;
    e.warehouse_issues.emplace_back(kIssueNoCatalogRecord);
    if (summary->missing) e.warehouse_issues.emplace_back(kIssueChunkFilesMissing);
    e.install_status = "failed";
  }
  e.warehouse_status = e.install_status;
}

}  // namespace

// The manifest summary alone decides whether there is a result. Opening the package adds just
// three descriptive texts, so a package that cannot be opened still gets its chunk counts.
std::optional<TickPackChunkSummary> summarize_tickpack_chunks(const stdfs::path& data_path) {
  auto manifest = local_index::read_tickpack_manifest_summary(data_path);
  if (!manifest) return std::nullopt;
  TickPackChunkSummary s;
  if (auto pack = local_index::open_tickpack_dir(data_path)) {
    s.tickpack_version = pack->manifest.tickpack_version;
    s.source_type = pack->manifest.source_type;
    s.import_task_id = pack->manifest.import_task_id;
  }
  // Chunk entries are looked up from the folder that holds the manifest, since the data path may
  // name either the package folder or the manifest itself.
  const stdfs::path package = local_index::summary_manifest_path(data_path).parent_path();
  for (const auto& entry : manifest->chunk_entries) {
    const bool present = maintenance::local_chunk_file_stat(package, entry).has_value();
    // Entries of any other kind are left out of both counts, so entry_total can be smaller than
    // the number of entries in the manifest.
    if (entry.kind == "tick") {
      ++s.tick_entries;
      s.tick_present += present;
    } else if (entry.kind == "bar") {
      ++s.bar_entries;
      s.bar_present += present;
    }
  }
  s.entry_total = add_sat(s.tick_entries, s.bar_entries);
  s.declared_total = manifest->total_chunks;
  // Neither subtraction can wrap: a present count is raised only together with its entry count.
  const std::uint64_t missing = (s.tick_entries - s.tick_present) + (s.bar_entries - s.bar_present);
  if (missing > 0) s.missing = missing;
  s.manifest_sha256 = manifest->manifest_sha256;
  s.data_range = manifest->data_range;
  s.manifest_version = manifest->tickpack_version;
  s.catalog_version = manifest->catalog_version;
  return s;
}

// Failures are kept as well as successes, so data that could not be read is not tried again during
// the scan. The returned reference stays valid while the object lives, because a std::map does not
// move its elements when others are inserted.
const Result<local_data::MarketDataFacts, std::string>& DataPathFacts::market_data_meta(const std::string& path) {
  if (auto it = meta_.find(path); it != meta_.end()) return it->second;
  return meta_.emplace(path, local_data::read_market_data_meta(stdfs::path(path))).first->second;
}

// Asked for separately because data whose meta cannot be read may still have a size and a
// modification time.
const Result<local_data::PathSize, std::string>& DataPathFacts::size(const std::string& path) {
  if (auto it = size_.find(path); it != size_.end()) return it->second;
  return size_.emplace(path, local_data::path_size_bytes(stdfs::path(path))).first->second;
}

// The hit test is on the map's iterator and not on the optional, so a remembered "no summary"
// counts as an answer and a broken manifest is read once.
const std::optional<TickPackChunkSummary>& DataPathFacts::chunk_summary(const std::string& path) {
  if (auto it = summary_.find(path); it != summary_.end()) return it->second;
  return summary_.emplace(path, summarize_tickpack_chunks(stdfs::path(path))).first->second;
}

// The facts last for this one call; code that handles many records should pass a shared object
// instead.
LocalDataFile project_file_entry(const stdfs::path& record_path, const project::ProjectDiskState& state) {
  DataPathFacts facts;
  return project_file_entry(record_path, state, facts);
}

void check_tickpack_entry(LocalDataFile& e, const local_index::CatalogMap& catalog, std::uint64_t now_ms) {
  DataPathFacts facts;
  check_tickpack_entry(e, catalog, now_ms, facts);
}

LocalDataFile project_file_entry(const stdfs::path& record_path, const project::ProjectDiskState& state,
                                 DataPathFacts& facts) {
  LocalDataFile f;
  const std::string& data = state.tickbin_path;
  f.data_only = has_true_data_only(state.ui.session.value());
  bool exists = path_exists(data);
  // Symbol and format are first guessed from the path, so data that cannot be read still gets a
  // label; readable meta replaces both below.
  f.symbol = symbol_from_path(data);
  f.data_format = local_index::is_tickpack_dir(data) ? "tickpack" : "unknown";
  if (const auto& meta = facts.market_data_meta(data)) {
    f.symbol = meta->meta.symbol;
    f.digits = meta->meta.digits;
    f.tick_count = meta->meta.tick_count;
    f.first_ms = time_ms(meta->meta.first_ns);
    f.last_ms = time_ms(meta->meta.last_ns);
    f.data_format = meta->meta.format == tickbin::MarketDataFormat::TickPack ? "tickpack" : "tickbin";
    f.tickbin_file_size = meta->size_bytes;
    // Readable meta proves the data is there, even if the lookup above had failed a moment
    // earlier.
    exists = true;
  } else if (exists) {
    // Good meta already carries the size, so it is measured separately only for data that exists
    // but could not be read.
    if (const auto& size = facts.size(data)) f.tickbin_file_size = size->size_bytes;
  }
  f.missing_tickbin = !exists;
  f.install_status = exists ? "unknown" : "missing";

  f.trade_count = state.trade_log.size();
  for (const auto& action : state.trade_log) {
    // The test adds 0 or 1; an action whose tag is in neither list shows up only in trade_count.
    f.order_action_count += is_order_action(action.tag());
    f.close_action_count += is_close_action(action.tag());
  }
  f.cursor = state.cursor;
  f.initial_balance = state.account_settings.initial_balance;
  f.journal_count = array_size(state.ui.journal.value());
  f.bookmark_count = array_size(state.ui.bookmarks.value());
  f.alert_count = array_size(state.ui.price_alerts.value());
  f.equity_point_count = array_size(state.ui.equity_curve.value());
  last_equity_point(state.ui.equity_curve.value(), f);
  // Without a usable equity point the profit is left alone. A start of 10000 and a last equity of
  // 10250.5 give 250.5.
  if (f.last_equity) f.net_profit = *f.last_equity - f.initial_balance;

  f.project_file_path = path_text(record_path);
  f.tickbin_path = data;
  f.updated_at_ms = state.updated_at_ms;
  return f;
}

void check_tickpack_entry(LocalDataFile& e, const local_index::CatalogMap& catalog, std::uint64_t now_ms,
                          DataPathFacts& facts) {
  e.last_checked_at_ms = now_ms;
  // A package folder that is gone is still told apart by its name, so the
  // user learns that the package, not some file, went missing.
  const bool package = is_tickpack_format(e.data_format) || local_index::is_tickpack_dir(e.tickbin_path) ||
                       (e.missing_tickbin && platform::ascii_lower(e.tickbin_path).ends_with(".tickpack"));
  std::optional<TickPackChunkSummary> summary;
  if (package) summary = facts.chunk_summary(e.tickbin_path);
  if (summary) {
    // These replace the entry's values even when absent; a catalog record can still fill them
    // afterwards.
    e.tickpack_version = summary->tickpack_version;
    e.tickpack_source_type = summary->source_type;
    e.import_task_id = summary->import_task_id;
  }
  const auto found = catalog.find(local_data::local_data_path_key(e.tickbin_path));
  // A catalog record takes precedence whatever the format, and even without a summary. Data that
  // is not a package and has no record needs only to exist to be "complete".
  if (found != catalog.end()) {
    complete_from_record(e, found->second, summary);
  } else if (!package) {
    e.install_status = e.missing_tickbin ? "missing" : "complete";
    e.warehouse_status = e.install_status;
  } else {
    judge_uncatalogued_package(e, summary);
  }
}

}  // namespace vd::local_list
