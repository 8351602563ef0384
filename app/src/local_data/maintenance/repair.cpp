/*
 * Brings the catalog database into line with the tick packages on disk. For one package it repairs
 * the manifest first, then drops chunk rows that no longer fit, writes a row for each listed
 * chunk, counts the states and refreshes the symbol's asset row; each step builds on the rows left
 * by the one before, so the order matters. A package whose symbol is recorded under another path
 * that still exists only has its files counted. A repository run repeats this for every discovered
 * package and gathers failures in a report, while a single-path run refuses links and packages
 * outside the repository.
 */
#include "local_data/maintenance/repair.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/local_data.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/checked.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/shutdown.hpp"
#include "common/time.hpp"
#include "local_data/local_index/discovery.hpp"
#include "local_data/maintenance/catalog_plan.hpp"
#include "local_data/maintenance/deletion_journal.hpp"
#include "local_data/maintenance/file_texts.hpp"
#include "common/result.hpp"
#include "platform/text.hpp"

namespace vd::maintenance {
namespace {

using local_index::TickPackChunkEntry;
using local_index::TickPackManifestSummary;
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::string_view kMissingChunkText = "本地分片缺失或大小与 manifest 不一致";

// SQLite integers are signed 64-bit, so a larger count is held at the maximum instead of turning
// negative.
std::int64_t capped(std::uint64_t v) { return v > static_cast<std::uint64_t>(kMaxI64) ? kMaxI64 : static_cast<std::int64_t>(v); }
// An absent value stays absent and reaches the database as NULL, not as 0.
std::optional<std::int64_t> capped(const std::optional<std::uint64_t>& v) {
  return v ? std::optional<std::int64_t>(capped(*v)) : std::nullopt;
}

// Callers may name a package by its folder or by its manifest file; both lead to the folder.
stdfs::path package_dir_of(const stdfs::path& data_path) { return is_manifest_name(data_path) ? data_path.parent_path() : data_path; }

// Follows links, so a link whose target is gone counts as not existing.
bool path_exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// What the catalog already records for a symbol. upsert_repaired_asset prefers these texts to
// derived ones; an empty count means that the row had no usable number.
struct ExistingAsset {
  std::string display_name, source_kind, local_path, package_name, data_range;
  std::optional<std::uint64_t> total_chunks, downloaded_chunks, reused_chunks;
  std::uint64_t installed_at_ms = 0;
};

// NULL and negative numbers both read as unknown; a plain cast would turn -1 into a huge count.
std::optional<std::uint64_t> count_column(const sqlite::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  const auto v = st.column_int64(i);
  return v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
}

// Keeps two outcomes apart: an error means that the row could not be read, an empty optional that
// the symbol has no row. Callers treat the second as free to claim.
Result<std::optional<ExistingAsset>, std::string> read_existing_local_asset(sqlite::Connection& db, const std::string& symbol) {
  auto st = db.prepare(
      "SELECT display_name, source_kind, local_path, package_name, data_range, total_chunks, downloaded_chunks, "
      "reused_chunks, installed_at_ms FROM assets WHERE symbol = ?1");
  if (!st) return unexpected("read existing local data asset: " + st.error().text);
  if (auto b = st->bind(1, symbol); !b) return unexpected("query existing local data asset: " + b.error().text);
  auto row = st->step();
  if (!row) return unexpected("read existing local data asset row: " + row.error().text);
  if (!*row) return std::optional<ExistingAsset>{};
  ExistingAsset a;
  static constexpr std::string_view kTexts[] = {"display_name", "source_kind", "local_path", "package_name", "data_range"};
  std::string* fields[] = {&a.display_name, &a.source_kind, &a.local_path, &a.package_name, &a.data_range};
  // Relies on the SELECT list, kTexts and fields naming the same five columns in the same order. A
  // NULL is an error here, not an empty text.
  for (int i = 0; i < 5; ++i) {
    if (st->column_is_null(i)) return unexpected("asset " + std::string(kTexts[i]) + ": unexpected NULL");
    *fields[i] = st->column_text(i);
  }
  a.total_chunks = count_column(*st, 5);
  a.downloaded_chunks = count_column(*st, 6);
  a.reused_chunks = count_column(*st, 7);
  if (st->column_is_null(8)) return unexpected(std::string("asset installed_at_ms: unexpected NULL"));
  a.installed_at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, st->column_int64(8)));
  return std::optional<ExistingAsset>(std::move(a));
}

// The row belongs to another copy of the symbol that still exists.
bool owned_elsewhere(const ExistingAsset& a, const stdfs::path& data_path) {
  // The row is free to take over if its path is blank, has the same key as this package, or no
  // longer exists. When a package was moved, its old path is gone, so the row is pointed at the
  // new place instead of blocking it.
  const std::string_view recorded = platform::trim_unicode_whitespace(a.local_path);
  if (recorded.empty()) return false;
  if (local_data::local_data_path_key(recorded) == local_data::local_data_path_key(path_text(data_path))) return false;
  return path_exists(std::string(recorded));
}

// Callers read their query to the end and collect the row ids first, so no row is deleted while
// the same table is still being stepped through. `error` is the text put before a database
// message; the result is the number of ids handed in.
Result<std::uint64_t, std::string> delete_rows(sqlite::Connection& db, const std::vector<std::int64_t>& rowids,
                                               std::string_view error) {
  for (auto id : rowids) {
    auto st = db.prepare("DELETE FROM tickpack_chunks WHERE rowid = ?1");
    if (!st) return unexpected(std::string(error) + st.error().text);
    (void)st->bind(1, id);
    if (auto r = st->run(); !r) return unexpected(std::string(error) + r.error().text);
  }
  return static_cast<std::uint64_t>(rowids.size());
}

// A recorded text of nothing but white space counts as absent; otherwise the trimmed text wins
// over the fallback.
std::string trimmed_or(const std::string& existing, const std::string& fallback) {
  const std::string t(platform::trim_unicode_whitespace(existing));
  return t.empty() ? fallback : t;
}

}  // namespace

// Gives nothing when the path is no real folder or some folder below it cannot be listed, so a
// partial count is never passed off as the full one. An explicit stack replaces recursion,
// whatever the depth.
std::optional<std::uint64_t> count_part_files(const stdfs::path& data_path) {
  const stdfs::path dir = package_dir_of(data_path);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::uint64_t count = 0;
  std::vector<stdfs::path> stack{dir};
  while (!stack.empty()) {
    const stdfs::path folder = stack.back();
    stack.pop_back();
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::nullopt;
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      // symlink_status does not follow links, so a linked folder is never entered and a loop of
      // links cannot trap the walk.
      if (it->symlink_status(type_ec).type() == stdfs::file_type::directory) {
        // A folder named .downloads, in any letter case, is left out with everything below it.
        if (platform::ascii_lower(name) != ".downloads") stack.push_back(it->path());
        continue;
      }
      const auto dot = name.rfind('.');
      // Only the last extension counts: "a.bin.PART" is a part file, "a.part.bin" is not. A name
      // that is just ".part" has its dot at position 0 and is no match.
      if (dot != std::string::npos && dot != 0 && platform::ascii_lower(name.substr(dot + 1)) == "part") {
        count = saturating_add(count, std::uint64_t{1});
      }
    }
    // A failed increment makes the iterator equal to the end, which stops the loop before its own
    // check can run; without this one the error would pass as a complete listing.
    if (ec) return std::nullopt;
  }
  return count;
}

// A symbol without a row also counts as owned, so that a package new to the catalog can be
// entered.
Result<bool, std::string> tickpack_owns_catalog_asset(sqlite::Connection& db, const std::string& symbol,
                                                      const stdfs::path& data_path) {
  VD_ASSIGN_OR_RETURN(auto existing, read_existing_local_asset(db, symbol));
  return !existing || !owned_elsewhere(*existing, data_path);
}

// The presence test adds 0 or 1 for each entry, so the second number, the missing ones, can never
// fall below zero.
std::pair<std::uint64_t, std::uint64_t> count_present_chunks(const std::vector<TickPackChunkEntry>& entries,
                                                             const stdfs::path& package_dir) {
  std::uint64_t present = 0;
  for (const auto& e : entries) present += local_chunk_file_stat(package_dir, e).has_value();
  return {present, entries.size() - present};
}

// Looks only at rows marked "completed" and removes those whose file no longer bears this out. It
// runs before the rebuild, which then writes the true state of the chunks still listed.
Result<std::uint64_t, std::string> remove_stale_completed_chunk_states(sqlite::Connection& db, const std::string& symbol,
                                                                       const std::string& package_name,
                                                                       const stdfs::path& package_dir) {
  auto st = db.prepare(
      "SELECT rowid, install_rel, local_size FROM tickpack_chunks WHERE symbol = ?1 AND package_name = ?2 AND state = ?3");
  if (!st) return unexpected("read completed tickpack states: " + st.error().text);
  if (!st->bind(1, symbol) || !st->bind(2, package_name) || !st->bind(3, "completed")) {
    return unexpected(std::string("query completed tickpack states: bind failed"));
  }
  std::vector<std::int64_t> stale;
  for (;;) {
    auto row = st->step();
    if (!row) return unexpected("query completed tickpack states: " + row.error().text);
    if (!*row) break;
    auto rel = st->column_if_text(1);
    if (!rel) return unexpected(std::string("read completed tickpack state row: install_rel is not text"));
    const bool has_size = !st->column_is_null(2);
    const std::int64_t local_size = has_size ? st->column_int64(2) : -1;
    // A recorded path that fails the check makes the row stale at once and is never joined to the
    // package folder.
    bool is_stale = !local_index::check_safe_chunk_path(*rel, "state");
    struct stat fst {};
    // Each later test runs only if the earlier ones passed. This matters because `fst` is filled
    // only when lstat succeeds.
    if (!is_stale) is_stale = ::lstat((package_dir / *rel).c_str(), &fst) != 0;
    if (!is_stale) is_stale = S_ISDIR(fst.st_mode) || S_ISLNK(fst.st_mode) || fst.st_size == 0;
    // The recorded size is compared only when there is one and it is not negative: 4096 recorded
    // against a file of 4000 bytes is stale, while NULL leaves the decision to the tests above.
    if (!is_stale && has_size && local_size >= 0) is_stale = local_size != fst.st_size;
    if (is_stale) stale.push_back(st->column_int64(0));
  }
  return delete_rows(db, stale, "delete stale tickpack chunk state: ");
}

// Removes rows of any state whose chunk the manifest no longer lists, such as those just trimmed
// from it. An empty entry list therefore clears all rows of the package.
Result<std::uint64_t, std::string> remove_obsolete_chunk_states(sqlite::Connection& db, const std::string& symbol,
                                                                const std::string& package_name,
                                                                const std::vector<TickPackChunkEntry>& entries) {
  std::set<std::pair<std::string, std::string>> current;
  // Kind and id are lowered on both sides, so a mere difference in letter case does not make a row
  // obsolete.
  for (const auto& e : entries) current.emplace(platform::ascii_lower(e.kind), platform::ascii_lower(e.id));
  auto st = db.prepare("SELECT rowid, chunk_kind, chunk_id FROM tickpack_chunks WHERE symbol = ?1 AND package_name = ?2");
  if (!st) return unexpected("read obsolete tickpack states: " + st.error().text);
  (void)st->bind(1, symbol);
  (void)st->bind(2, package_name);
  std::vector<std::int64_t> obsolete;
  for (;;) {
    auto row = st->step();
    if (!row) return unexpected("query obsolete tickpack states: " + row.error().text);
    if (!*row) break;
    auto kind = st->column_if_text(1);
    auto id = st->column_if_text(2);
    if (!kind || !id) return unexpected(std::string("read obsolete tickpack state row: chunk key is not text"));
    if (!current.contains({platform::ascii_lower(*kind), platform::ascii_lower(*id)})) obsolete.push_back(st->column_int64(0));
  }
  return delete_rows(db, obsolete, "delete obsolete tickpack chunk state: ");
}

// Handles each listed chunk in three steps: note an earlier failure, delete rows of other manifest
// texts, then insert or update the current row. The result counts chunks that had a failed row and
// whose file is now present, not the rows written.
Result<std::uint64_t, std::string> rebuild_tickpack_chunk_states(sqlite::Connection& db, const TickPackManifestSummary& summary,
                                                                 const std::string& package_name,
                                                                 const stdfs::path& package_dir) {
  const auto now = static_cast<std::int64_t>(now_ms());
  std::uint64_t repaired = 0;
  for (const auto& e : summary.chunk_entries) {
    const auto file = local_chunk_file_stat(package_dir, e);
    // Must run before the delete and the upsert below, as both can wipe out the "failed" state it
    // looks for.
    if (file) {
      auto st = db.prepare(
          "SELECT COUNT(*) FROM tickpack_chunks WHERE symbol = ?1 AND package_name = ?2 AND chunk_kind = ?3 AND "
          "chunk_id = ?4 AND state = ?5");
      if (!st) return unexpected("count failed tickpack chunk " + e.id + ": " + st.error().text);
      (void)st->bind(1, summary.symbol);
      (void)st->bind(2, package_name);
      (void)st->bind(3, e.kind);
      (void)st->bind(4, e.id);
      (void)st->bind(5, "failed");
      auto row = st->step();
      if (!row) return unexpected("count failed tickpack chunk " + e.id + ": " + row.error().text);
      if (*row && st->column_int64(0) > 0) repaired = saturating_add(repaired, std::uint64_t{1});
    }
    {
      // The digest is part of the conflict key, so a row from an earlier manifest would not
      // collide with the new one and would stay beside it. This delete leaves only rows of the
      // current digest for the chunk.
      auto st = db.prepare(
          "DELETE FROM tickpack_chunks WHERE symbol = ?1 AND package_name = ?2 AND chunk_kind = ?3 AND chunk_id = ?4 "
          "AND manifest_sha256 <> ?5");
      if (!st) return unexpected("clear old chunk state " + e.id + ": " + st.error().text);
      (void)st->bind(1, summary.symbol);
      (void)st->bind(2, package_name);
      (void)st->bind(3, e.kind);
      (void)st->bind(4, e.id);
      (void)st->bind(5, summary.manifest_sha256);
      if (auto r = st->run(); !r) return unexpected("clear old chunk state " + e.id + ": " + r.error().text);
    }
    // A row that already says the same is left alone, so a second repair changes no row.
    auto st = db.prepare(
        "INSERT INTO tickpack_chunks (symbol, package_name, manifest_sha256, chunk_kind, chunk_id, install_rel, state, "
        "raw_sha256, compressed_sha256, raw_size, compressed_size, local_size, local_mtime_ms, part_size, last_error, "
        "updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
        "ON CONFLICT(symbol, package_name, manifest_sha256, chunk_kind, chunk_id) DO UPDATE SET "
        "install_rel = excluded.install_rel, state = excluded.state, raw_sha256 = excluded.raw_sha256, "
        "compressed_sha256 = excluded.compressed_sha256, raw_size = excluded.raw_size, "
        "compressed_size = excluded.compressed_size, local_size = excluded.local_size, "
        "local_mtime_ms = excluded.local_mtime_ms, part_size = excluded.part_size, last_error = excluded.last_error, "
        "updated_at_ms = excluded.updated_at_ms WHERE install_rel IS NOT excluded.install_rel OR "
        "state IS NOT excluded.state OR raw_sha256 IS NOT excluded.raw_sha256 OR "
        "compressed_sha256 IS NOT excluded.compressed_sha256 OR raw_size IS NOT excluded.raw_size OR "
        "compressed_size IS NOT excluded.compressed_size OR local_size IS NOT excluded.local_size OR "
        "local_mtime_ms IS NOT excluded.local_mtime_ms OR part_size IS NOT excluded.part_size OR "
        "last_error IS NOT excluded.last_error");
    // IS NOT treats two NULLs as equal, so an unset size is no change, and updated_at_ms is not
    // compared, since it differs on each run. A present chunk is stored as "completed" with its
    // measured size and time; an absent one as "failed" with NULL for both and the text for a
    // missing chunk.
    if (!st) return unexpected("upsert tickpack chunk state " + e.id + ": " + st.error().text);
    (void)st->bind(1, summary.symbol);
    (void)st->bind(2, package_name);
    (void)st->bind(3, summary.manifest_sha256);
    (void)st->bind(4, e.kind);
    (void)st->bind(5, e.id);
    (void)st->bind(6, e.install_path);
    (void)st->bind(7, file ? "completed" : "failed");
    (void)st->bind(8, e.raw_sha256);
    (void)st->bind(9, e.sha256);
    (void)st->bind(10, capped(e.raw_size));
    (void)st->bind(11, capped(e.compressed_size));
    (void)st->bind(12, file ? std::optional(capped(file->size)) : std::nullopt);
    (void)st->bind(13, file ? std::optional(capped(file->modified_ms)) : std::nullopt);
    (void)st->bind_null(14);
    (void)st->bind(15, file ? std::nullopt : std::optional<std::string>(kMissingChunkText));
    (void)st->bind(16, now);
    if (auto r = st->run(); !r) return unexpected("upsert tickpack chunk state " + e.id + ": " + r.error().text);
  }
  return repaired;
}

// Counts each chunk once, by its newest row; the higher rowid decides between equal times. A chunk
// with "failed" at 100 and "completed" at 200 adds one to completed and nothing to failed. Without
// a digest the rows of all manifests compete.
Result<ChunkStateCounts, std::string> tickpack_chunk_state_counts(sqlite::Connection& db, const std::string& symbol,
                                                                  const std::string& package_name,
                                                                  const std::optional<std::string>& manifest_sha256) {
  // A blank digest is treated like none, as a filter on it would look for rows with a blank
  // digest.
  const bool by_manifest = manifest_sha256 && !platform::trim_unicode_whitespace(*manifest_sha256).empty();
  const std::string sql = std::string(
                              "SELECT state, COUNT(*) FROM (SELECT state, ROW_NUMBER() OVER (PARTITION BY chunk_kind, "
                              "chunk_id ORDER BY updated_at_ms DESC, rowid DESC) AS rn FROM tickpack_chunks WHERE "
                              "symbol = ?1 AND package_name = ?2") +
                          (by_manifest ? " AND manifest_sha256 = ?3" : "") + ") WHERE rn = 1 GROUP BY state";
  auto st = db.prepare(sql);
  if (!st) {
    // A query that cannot be prepared is logged, not returned as an error. The counts stay empty,
    // which callers can tell from the zeros of a table that was read and had no matching rows.
    log::warn(kCommandsLogTarget, "tickpack chunk state table unavailable: " + st.error().text);
    return ChunkStateCounts{};
  }
  (void)st->bind(1, symbol);
  (void)st->bind(2, package_name);
  if (by_manifest) (void)st->bind(3, *manifest_sha256);
  ChunkStateCounts counts{0, 0};
  for (;;) {
    auto row = st->step();
    if (!row) return unexpected("read tickpack chunk states: " + row.error().text);
    if (!*row) break;
    const std::string state = platform::ascii_lower(st->column_if_text(0).value_or(""));
    const std::uint64_t n = static_cast<std::uint64_t>(std::max<std::int64_t>(0, st->column_int64(1)));
    // Adds rather than assigns, because the query groups by exact text: "Completed" and
    // "completed" arrive as two rows. Other states are left out of both counts.
    if (state == "completed") counts.completed = saturating_add(*counts.completed, n);
    if (state == "failed") counts.failed = saturating_add(*counts.failed, n);
  }
  return counts;
}

// Returns false, with nothing written, when the symbol's row belongs to another existing copy.
// True means that the row now holds these values, even if it held them already and the update was
// skipped. The ownership is read again here, so the function does not depend on its caller's
// check.
Result<bool, std::string> upsert_repaired_asset(sqlite::Connection& db, const TickPackManifestSummary& summary,
                                                const std::string& package_name, const stdfs::path& data_path,
                                                std::uint64_t size_bytes, std::uint64_t target_total,
                                                std::uint64_t completed) {
  VD_ASSIGN_OR_RETURN(auto existing, read_existing_local_asset(db, summary.symbol));
  if (existing && owned_elsewhere(*existing, data_path)) return false;
  // An empty record stands in for a missing row, so the fallbacks below work the same for new and
  // known symbols.
  const ExistingAsset none;
  const ExistingAsset& e = existing ? *existing : none;
  const auto now = static_cast<std::int64_t>(now_ms());
  auto st = db.prepare(
      "INSERT INTO assets (symbol, display_name, data_format, source_kind, local_path, package_name, data_range, "
      "digits, file_size, total_chunks, downloaded_chunks, reused_chunks, installed_at_ms, updated_at_ms) VALUES "
      "(?1, ?2, 'tickpack', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT(symbol) DO UPDATE SET "
      "display_name = excluded.display_name, data_format = excluded.data_format, source_kind = excluded.source_kind, "
      "local_path = excluded.local_path, package_name = excluded.package_name, data_range = excluded.data_range, "
      "digits = excluded.digits, file_size = excluded.file_size, total_chunks = excluded.total_chunks, "
      "downloaded_chunks = excluded.downloaded_chunks, reused_chunks = excluded.reused_chunks, "
      "updated_at_ms = excluded.updated_at_ms WHERE display_name IS NOT excluded.display_name OR "
      "data_format IS NOT excluded.data_format OR source_kind IS NOT excluded.source_kind OR "
      "local_path IS NOT excluded.local_path OR package_name IS NOT excluded.package_name OR "
      "data_range IS NOT excluded.data_range OR digits IS NOT excluded.digits OR file_size IS NOT excluded.file_size OR "
      "total_chunks IS NOT excluded.total_chunks OR downloaded_chunks IS NOT excluded.downloaded_chunks OR "
      "reused_chunks IS NOT excluded.reused_chunks");
  // Recorded name, source, package and range texts win over derived ones, while path, digits and
  // size come from the package. The total never shrinks: 120 recorded and a target of 100 stay
  // 120. The completed count serves as the reused count only if none was recorded. The update list
  // leaves out installed_at_ms, so a known symbol keeps its install time.
  if (!st) return unexpected("repair local data asset: " + st.error().text);
  (void)st->bind(1, summary.symbol);
  (void)st->bind(2, trimmed_or(e.display_name, summary.symbol + " 高精度历史数据包"));
  (void)st->bind(3, trimmed_or(e.source_kind, "paid-full"));
  (void)st->bind(4, path_text(data_path));
  (void)st->bind(5, trimmed_or(e.package_name, package_name));
  (void)st->bind(6, trimmed_or(e.data_range, summary.data_range.value_or("")));
  (void)st->bind(7, static_cast<std::int64_t>(summary.digits));
  (void)st->bind(8, capped(size_bytes));
  (void)st->bind(9, capped(std::max(e.total_chunks.value_or(0), target_total)));
  (void)st->bind(10, capped(e.downloaded_chunks.value_or(0)));
  (void)st->bind(11, capped(e.reused_chunks.value_or(completed)));
  (void)st->bind(12, e.installed_at_ms > 0 ? static_cast<std::int64_t>(e.installed_at_ms) : now);
  (void)st->bind(13, now);
  if (auto r = st->run(); !r) return unexpected("repair local data asset: " + r.error().text);
  return true;
}

// Unknown counts are written as null, so every member is present in each reply.
std::string tickpack_repair_json(const TickPackRepairResult& r) {
  nlohmann::ordered_json o;
  const auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  o["tickbinPath"] = r.tickbin_path;
  o["symbol"] = r.symbol;
  o["dataFormat"] = r.data_format;
  o["catalogAssetRefreshed"] = r.catalog_asset_refreshed;
  o["totalChunks"] = opt(r.total_chunks);
  o["completedChunks"] = opt(r.completed_chunks);
  o["pendingChunks"] = opt(r.pending_chunks);
  o["failedChunks"] = opt(r.failed_chunks);
  o["repairedFailedChunks"] = r.repaired_failed_chunks;
  o["staleChunkStatesRemoved"] = r.stale_chunk_states_removed;
  o["manifestTrimmed"] = r.manifest_trimmed;
  o["manifestVersion"] = opt(r.manifest_version);
  o["catalogVersion"] = opt(r.catalog_version);
  // Paths may hold bytes that are not valid UTF-8; the replace handler puts a substitute character
  // there, where the default one would throw.
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string repair_report_json(const LocalDataRepairReport& r) {
  nlohmann::ordered_json o;
  o["checkedAtMs"] = r.checked_at_ms;
  o["repositoryDir"] = r.repository_dir;
  o["scannedTickpacks"] = r.scanned_tickpacks;
  o["repairedAssets"] = r.repaired_assets;
  o["repairedChunkStates"] = r.repaired_chunk_states;
  o["staleChunkStatesRemoved"] = r.stale_chunk_states_removed;
  o["trimmedManifests"] = r.trimmed_manifests;
  o["skippedTickpacks"] = r.skipped_tickpacks;
  o["errors"] = r.errors;
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `first` describes the manifest as found and `current` the one after the repair. Both are needed:
// the rows follow what is listed now, the expected total also what was listed before. An error at
// any step ends the repair of this package.
Result<TickPackRepairResult, std::string> repair_tickpack_catalog_state(const stdfs::path& catalog,
                                                                       const stdfs::path& data_path,
                                                                       std::uint64_t size_bytes) {
  VD_ASSIGN_OR_RETURN(auto first, local_index::read_tickpack_manifest_summary(data_path));
  VD_ASSIGN_OR_RETURN(auto repaired, repair_tickpack_manifest(data_path, first));
  const TickPackManifestSummary& current = repaired.summary;
  std::error_code ec;
  stdfs::create_directories(catalog.parent_path(), ec);
  if (ec) return unexpected("create catalog dir " + catalog.parent_path().string() + ": " + fs::IoError::from_errno(ec.value()).text);
  VD_ASSIGN_OR_RETURN(auto db, open_prepared_catalog(catalog));
  VD_TRY(catalog::init_local_data_catalog_schema(db));
  // Without a package name from the path, the symbol supplies one: "ABC" gives "ABC.tickpack". The
  // chunk rows are stored and looked up under this name.
  const std::string package_name = tickpack_package_name(data_path).value_or(current.symbol + ".tickpack");
  const std::uint64_t parts = count_part_files(data_path).value_or(0);
  const stdfs::path dir = package_dir_of(data_path);

  // A total claimed by the manifest is used first. Without one, 8 listed chunks and 2 part files
  // give 10, but only 8 if the manifest was trimmed. The maximum below then keeps the target from
  // falling under either entry count: with 8 listed before and 5 after the trimming it stays 8.
  std::uint64_t target = first.total_chunks ? *first.total_chunks
                                            : (repaired.manifest_trimmed ? first.entry_count
                                                                         : saturating_add(first.entry_count, parts));
  target = std::max({target, first.entry_count, current.entry_count});

  TickPackRepairResult out;
  out.tickbin_path = path_text(data_path);
  out.symbol = current.symbol;
  out.manifest_version = current.tickpack_version;
  out.catalog_version = current.catalog_version;
  out.manifest_trimmed = repaired.manifest_trimmed;
  if (parts > 0) out.pending_chunks = parts;

  // Decided before any chunk row is touched, since the rows are keyed by symbol and package name,
  // not by path, and could describe the other copy.
  VD_ASSIGN_OR_RETURN(auto owner, tickpack_owns_catalog_asset(db, current.symbol, data_path));
  if (!owner) {
    // The other copy owns the rows, so the numbers come straight from this package's files and
    // nothing is recorded for it.
    const auto [present, missing] = count_present_chunks(current.chunk_entries, dir);
    out.total_chunks = std::max({target, present, missing});
    out.completed_chunks = present;
    if (missing > 0) out.failed_chunks = missing;
    return out;
  }
  // The first clean-up deletes its rows before the second one looks, so no row is counted twice in
  // the sum reported as removed.
  VD_ASSIGN_OR_RETURN(auto stale, remove_stale_completed_chunk_states(db, current.symbol, package_name, dir));
  VD_ASSIGN_OR_RETURN(auto obsolete, remove_obsolete_chunk_states(db, current.symbol, package_name, current.chunk_entries));
  VD_ASSIGN_OR_RETURN(auto repaired_failed, rebuild_tickpack_chunk_states(db, current, package_name, dir));
  // Filtering by the digest of the manifest now on disk keeps rows written for another text out of
  // the counts.
  VD_ASSIGN_OR_RETURN(auto counts, tickpack_chunk_state_counts(db, current.symbol, package_name, current.manifest_sha256));
  VD_ASSIGN_OR_RETURN(auto refreshed, upsert_repaired_asset(db, current, package_name, data_path, size_bytes, target,
                                                 counts.completed.value_or(0)));
  out.total_chunks = std::max({target, counts.completed.value_or(0), counts.failed.value_or(0)});
  out.completed_chunks = counts.completed;
  // Set only when something failed, so a package without failures reports null here, not 0.
  if (counts.failed && *counts.failed > 0) out.failed_chunks = counts.failed;
  out.repaired_failed_chunks = repaired_failed;
  out.stale_chunk_states_removed = saturating_add(stale, obsolete);
  out.catalog_asset_refreshed = refreshed;
  return out;
}

// Only a failed discovery or a shutdown ends the run with an error. Trouble with a single package
// goes into the report, counts as skipped and lets the others go on.
Result<LocalDataRepairReport, std::string> repair_local_data_repository(const stdfs::path& repository) {
  LocalDataRepairReport report;
  report.checked_at_ms = now_ms();
  report.repository_dir = path_text(repository);
  const stdfs::path catalog = repository / std::string(catalog::kCatalogFileName);
  std::vector<stdfs::path> found;
  VD_TRY(local_index::discover_repository_tickpacks(repository, found));
  // The loop below compares a path only with the last one kept, so duplicates must be brought next
  // to each other first.
  std::sort(found.begin(), found.end());
  std::vector<stdfs::path> dirs;
  for (const auto& d : found) {
    if (!dirs.empty() && catalog::normalized_path_key(path_text(dirs.back())) ==
                             catalog::normalized_path_key(path_text(d))) {
      continue;
    }
    dirs.push_back(d);
  }
  report.scanned_tickpacks = dirs.size();
  for (const auto& dir : dirs) {
    // Checked between packages, so a repair that has begun runs to its end. Packages already done
    // keep their changes, but their report is not returned.
    if (shutdown_requested()) return unexpected(std::string(kShuttingDownText));
    struct stat st {};
    // The repair starts from the manifest, so a package without one is skipped with a message of
    // its own.
    if (::stat(local_index::summary_manifest_path(dir).c_str(), &st) != 0) {
      report.errors.push_back(path_text(dir) + " 缺少 manifest.json，无法在不联网的情况下重建");
      report.skipped_tickpacks = saturating_add(report.skipped_tickpacks, std::uint64_t{1});
      continue;
    }
    // A size that cannot be measured is passed on as 0, so the chunk states are still repaired.
    const auto size = local_data::path_size_bytes(dir);
    auto r = repair_tickpack_catalog_state(catalog, dir, size ? size->size_bytes : 0);
    if (!r) {
      report.errors.push_back(path_text(dir) + ": " + r.error());
      report.skipped_tickpacks = saturating_add(report.skipped_tickpacks, std::uint64_t{1});
      continue;
    }
    if (r->catalog_asset_refreshed) report.repaired_assets = saturating_add(report.repaired_assets, std::uint64_t{1});
    // Adds all chunks found complete or failed, not only those that changed: 7 completed and 1
    // failed add 8.
    report.repaired_chunk_states = saturating_add(
        report.repaired_chunk_states, saturating_add(r->completed_chunks.value_or(0), r->failed_chunks.value_or(0)));
    report.stale_chunk_states_removed = saturating_add(report.stale_chunk_states_removed, r->stale_chunk_states_removed);
    if (r->manifest_trimmed) report.trimmed_manifests = saturating_add(report.trimmed_manifests, std::uint64_t{1});
  }
  return report;
}

// Sorts out what the path is before anything is written: links are refused, packages go to the
// catalog repair, and data of another format is only described.
Result<TickPackRepairResult, std::string> repair_local_data_path(const stdfs::path& repository, const stdfs::path& path) {
  const stdfs::path catalog = repository / std::string(catalog::kCatalogFileName);
  // path_within_root tests the parent of the path it is given, so "manifest.json" is appended to
  // make it test the package folder itself. A package directly at the repository root passes too.
  const auto repair_package = [&](std::uint64_t size) -> Result<TickPackRepairResult, std::string> {
    // The repair rewrites the manifest: only a package of the repository may be written.
    if (!path_within_root(package_dir_of(path) / "manifest.json", repository)) {
      return unexpected("DATA.REPAIR.OUTSIDE_REPOSITORY: 只能修复数据仓库内的本地行情：" + path_text(path));
    }
    return repair_tickpack_catalog_state(catalog, path, size);
  };
  // A link is never followed: its target may lie anywhere, and a repair that
  // read through it would judge (or rewrite) data the link only points at.
  struct stat link_st {};
  // Must come before the package tests below. A path that lstat cannot read is not refused here
  // but left to the later steps.
  if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    return unexpected(std::string(kRepairLinkText) + path_text(path));
  }
  // A package is recognised by its folder or manifest name, with no need to read its market data
  // metadata first.
  if (local_index::is_tickpack_dir(path) || is_manifest_name(path)) {
    const auto size = local_data::path_size_bytes(path);
    return repair_package(size ? size->size_bytes : 0);
  }
  VD_ASSIGN_OR_RETURN(auto meta, local_data::read_market_data_meta(path));
  // Catches packages that the test above did not recognise; they pass the same repository check,
  // with the size taken from the metadata.
  if (meta.meta.format == tickbin::MarketDataFormat::TickPack) return repair_package(meta.size_bytes);
  // Nothing is changed for this format: the result carries only path, symbol and format, with the
  // counts left at their defaults.
  TickPackRepairResult out;
  out.tickbin_path = path_text(path);
  out.symbol = meta.meta.symbol;
  out.data_format = "tickbin";
  return out;
}

}  // namespace vd::maintenance
