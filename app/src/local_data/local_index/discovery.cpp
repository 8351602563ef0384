/*
 * Finds tick packages on disk and reads the indexed ones back from the catalog. discover_tickpacks
 * walks a tree with a stack of its own, bounded in entries and depth, and
 * discover_repository_tickpacks runs it with a fixed set of folder names to skip.
 * read_local_indexed_assets turns each row of one query into a LocalIndexedAsset, passing its
 * timeframe lists through parse_timeframe_list, and find_indexed_asset_by_path searches that
 * result. Failures come back as text that names the failing step.
 */
#include "local_data/local_index/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "local_data/catalog/schema.hpp"
#include "local_data/catalog/local_data.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/shutdown.hpp"
#include "platform/text.hpp"

namespace vd::local_index {
namespace {

// Only the last path component counts, in any ASCII case: "A.TickPack" matches. A path ending in a
// slash has an empty filename and does not match, nor does a name that is not valid UTF-8.
bool named_like_tickpack(const stdfs::path& path) {
  const std::string name = path.filename().string();
  if (!platform::is_valid_utf8(name)) return false;
  return platform::ascii_lower(name).ends_with(".tickpack");
}

std::string os_text(int err) { return fs::IoError::from_errno(err).text; }

}  // namespace

bool is_tickpack_dir(const stdfs::path& path) {
  struct stat st {};
  // A link is looked at itself: a link to a folder is no package.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return named_like_tickpack(path);
}

// Appends to out without clearing it, and packages found before an error stay there. The names in
// reserved must be lower case, because folder names are lowered before the lookup; they apply at
// every depth but not to root itself.
Status discover_tickpacks(const stdfs::path& root, std::vector<stdfs::path>& out, const std::set<std::string>& reserved) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    // A root that does not exist is an empty result, not an error; so is a root that is a file or
    // a link.
    if (errno == ENOENT) return {};
    return unexpected("symlink_metadata " + path_text(root) + ": " + os_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) return {};
  // Folders still to visit with their depth, root being 0. The last one pushed is visited first,
  // so the order of out is not sorted.
  std::vector<std::pair<stdfs::path, std::uint64_t>> stack{{root, 0}};
  std::uint64_t entries = 0;
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    // A package is recorded and not entered, so a package nested inside another is not reported.
    // The root may itself be a package.
    if (is_tickpack_dir(dir)) {
      out.push_back(dir);
      continue;
    }
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    // A folder removed since it was found (a deletion or a publication) has
    // nothing left to find.
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return unexpected("read_dir " + path_text(dir) + ": " + ec.message());
    for (const stdfs::directory_iterator end; it != end;) {
      // Asked for each entry, so shut-down also interrupts the listing of one very large folder.
      if (shutdown_requested()) return unexpected(std::string(kShuttingDownText));
      const stdfs::path entry = it->path();
      // Temporaries and staging folders of this program are never data.
      if (local_data::is_own_temporary_name(entry.filename().native())) {
        it.increment(ec);
        if (ec) return unexpected("read_dir entry " + path_text(dir) + ": " + ec.message());
        continue;
      }
      // Counts files as well as folders, over the whole walk and not per folder. Exactly
      // kDiscoveryEntryLimit entries pass; the next one fails. The temporaries skipped above are
      // not counted.
      if (++entries > kDiscoveryEntryLimit) {
        return unexpected("tickpack discovery entry limit exceeded (" + std::to_string(kDiscoveryEntryLimit) +
                          ") at " + path_text(entry));
      }
      struct stat es {};
      // An entry can vanish between the listing and this call; ENOENT then means skip it. lstat
      // does not follow links, so a linked folder is not entered and cannot lead the walk in a
      // circle.
      const bool gone = ::lstat(entry.c_str(), &es) != 0;
      if (gone && errno != ENOENT) {
        return unexpected("symlink_metadata " + path_text(entry) + ": " + os_text(errno));
      }
      if (!gone && S_ISDIR(es.st_mode)) {
        const std::string raw = entry.filename().string();
        // A name that is not valid UTF-8 becomes the empty string for the lookup, so with the
        // repository's reserved names such a folder is still searched.
        const std::string name = platform::is_valid_utf8(raw) ? platform::ascii_lower(raw) : std::string();
        if (!reserved.contains(name)) {
          // Folders at exactly the limit are still searched; a subfolder of one of them, unless
          // reserved, fails the whole walk.
          if (depth + 1 > kDiscoveryDepthLimit) {
            return unexpected("tickpack discovery depth limit exceeded (" + std::to_string(kDiscoveryDepthLimit) +
                              ") at " + path_text(entry));
          }
          stack.emplace_back(entry, depth + 1);
        }
      }
      it.increment(ec);
      if (ec) return unexpected("read_dir entry " + path_text(dir) + ": " + ec.message());
    }
  }
  return {};
}

Status discover_repository_tickpacks(const stdfs::path& repository, std::vector<stdfs::path>& out) {
  static const std::set<std::string> kReserved = {".deletions", ".downloads", "catalog-recovery", "indexes", "logs", "temp"};
  return discover_tickpacks(repository, out, kReserved);
}

int timeframe_rank(std::string_view code) {
  static constexpr std::string_view kCodes[] = {"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"};
  for (int i = 0; i < 9; ++i) {
    if (kCodes[i] == code) return i;
  }
  // Unknown codes rank after MN1, which has rank 8.
  return 9;
}

// Splits at commas, trims, upper-cases, drops blanks and duplicates, then sorts by timeframe. "
// m15,,M1,M15" gives M15 and M1 from the loop and returns M1, M15. Empty text gives an empty list.
std::vector<std::string> parse_timeframe_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = text.find(',');
    std::string piece = platform::ascii_upper(platform::trim_unicode_whitespace(text.substr(0, comma)));
    if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // GROUP_CONCAT promises no order here, so the sort makes the lists repeatable. Being stable, it
  // keeps unknown codes, which share rank 9, in the order they came.
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return timeframe_rank(a) < timeframe_rank(b); });
  return out;
}

namespace {

// Chunks and bar caches are each grouped per asset before the join; joined directly, 10 chunks and
// 3 caches would make 30 rows and inflate the sums. LEFT JOIN keeps assets that have neither, and
// COALESCE gives them 0 or ''. A CASE without ELSE yields NULL, which GROUP_CONCAT skips. The
// reader fetches columns by position, so a change to the select list must be matched there.
constexpr std::string_view kIndexedAssetsSql =
    "SELECT la.asset_id, la.symbol, la.display_name, la.note, la.data_format, la.source_kind, la.source_type, "
    "la.tickpack_version, la.import_task_id, la.root_path, la.manifest_path, la.data_range, la.digits, la.tick_count, "
    "la.first_ns, la.last_ns, la.file_size, la.status, la.updated_at_ms, la.created_at_ms, "
    "COALESCE(ch.total_chunks, 0) AS total_chunks, COALESCE(ch.completed_chunks, 0) AS completed_chunks, "
    "COALESCE(ch.failed_chunks, 0) AS failed_chunks, COALESCE(ch.tick_chunks, 0) AS tick_chunks, "
    "COALESCE(ch.available_tick_chunks, 0) AS available_tick_chunks, COALESCE(ch.bar_chunks, 0) AS bar_chunks, "
    "COALESCE(ch.available_bar_chunks, 0) AS available_bar_chunks, COALESCE(bc.bar_timeframes, '') AS bar_timeframes, "
    "COALESCE(bc.available_bar_timeframes, '') AS available_bar_timeframes, "
    "COALESCE(bc.building_bar_timeframes, '') AS building_bar_timeframes, "
    "COALESCE(bc.failed_bar_timeframes, '') AS failed_bar_timeframes "
    "FROM local_assets la "
    "LEFT JOIN (SELECT asset_id, COUNT(*) AS total_chunks, "
    "SUM(CASE WHEN status = 'completed' THEN 1 ELSE 0 END) AS completed_chunks, "
    "SUM(CASE WHEN status <> 'completed' THEN 1 ELSE 0 END) AS failed_chunks, "
    "SUM(CASE WHEN chunk_kind = 'tick' THEN 1 ELSE 0 END) AS tick_chunks, "
    "SUM(CASE WHEN chunk_kind = 'tick' AND status = 'completed' THEN 1 ELSE 0 END) AS available_tick_chunks, "
    "SUM(CASE WHEN chunk_kind = 'bar' THEN 1 ELSE 0 END) AS bar_chunks, "
    "SUM(CASE WHEN chunk_kind = 'bar' AND status = 'completed' THEN 1 ELSE 0 END) AS available_bar_chunks "
    "FROM local_chunks GROUP BY asset_id) ch ON ch.asset_id = la.asset_id "
    "LEFT JOIN (SELECT asset_id, GROUP_CONCAT(timeframe) AS bar_timeframes, "
    "GROUP_CONCAT(CASE WHEN status = 'completed' THEN timeframe END) AS available_bar_timeframes, "
    "GROUP_CONCAT(CASE WHEN status = 'building' THEN timeframe END) AS building_bar_timeframes, "
    "GROUP_CONCAT(CASE WHEN status IN ('failed', 'damaged', 'missing') THEN timeframe END) AS failed_bar_timeframes "
    "FROM bar_caches GROUP BY asset_id) bc ON bc.asset_id = la.asset_id "
    "ORDER BY la.updated_at_ms DESC";

std::optional<std::string> opt_text(const sqlite::Statement& s, int i) {
  if (s.column_is_null(i)) return std::nullopt;
  return s.column_text(i);
}

std::uint64_t non_negative(const sqlite::Statement& s, int i) {
  const std::int64_t v = s.column_int64(i);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Unlike non_negative, which turns a negative value into 0, this treats it as absent.
std::optional<std::uint64_t> opt_count(const sqlite::Statement& s, int i) {
  if (s.column_is_null(i)) return std::nullopt;
  const std::int64_t v = s.column_int64(i);
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::int64_t> opt_int(const sqlite::Statement& s, int i) {
  if (s.column_is_null(i)) return std::nullopt;
  return s.column_int64(i);
}

// NULL, a value that is not an integer or one of 2^32 or more: absent; a
// negative integer: 0.
std::optional<std::uint32_t> opt_digits(sqlite::Statement& s, int i) {
  if (s.column_is_null(i)) return std::nullopt;
  if (s.column_if_text(i)) return std::nullopt;
  const double d = s.column_double(i);
  const std::int64_t v = s.column_int64(i);
  // The value is read as a double and as an integer, and the two must agree: 5.0 passes as 5,
  // while 5.5 reads as 5 and is absent.
  if (static_cast<double>(v) != d) return std::nullopt;
  if (v < 0) return 0u;
  if (v > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

Result<std::vector<LocalIndexedAsset>, std::string> read_local_indexed_assets(sqlite::Connection& db) {
  std::vector<LocalIndexedAsset> out;
  auto present = catalog::table_exists(db, "local_assets");
  if (!present) return unexpected(std::move(present).error());
  // A catalog without the table yields an empty list, not an error.
  if (!*present) return out;
  auto s = db.prepare(kIndexedAssetsSql);
  if (!s) return unexpected("prepare local indexed assets: " + s.error().text);
  for (;;) {
    auto row = s->step();
    if (!row) return unexpected("read local indexed asset row: " + row.error().text);
    if (!*row) break;
    LocalIndexedAsset a;
    // The indexes below follow the select list of kIndexedAssetsSql, starting at 0.
    a.asset_id = s->column_text(0);
    a.symbol = s->column_text(1);
    a.display_name = s->column_text(2);
    a.note = s->column_text(3);
    a.data_format = s->column_text(4);
    a.source_kind = s->column_text(5);
    a.source_type = opt_text(*s, 6);
    a.tickpack_version = opt_text(*s, 7);
    a.import_task_id = opt_text(*s, 8);
    a.root_path = s->column_text(9);
    a.manifest_path = s->column_text(10);
    a.data_range = s->column_text(11);
    a.digits = opt_digits(*s, 12);
    a.tick_count = non_negative(*s, 13);
    a.first_ns = opt_int(*s, 14);
    a.last_ns = opt_int(*s, 15);
    a.file_size = non_negative(*s, 16);
    a.updated_at_ms = non_negative(*s, 18);
    a.created_at_ms = non_negative(*s, 19);
    a.total_chunks = opt_count(*s, 20);
    a.completed_chunks = opt_count(*s, 21);
    a.failed_chunks = opt_count(*s, 22);
    a.tick_chunks = opt_count(*s, 23);
    a.available_tick_chunks = opt_count(*s, 24);
    a.bar_chunks = opt_count(*s, 25);
    a.available_bar_chunks = opt_count(*s, 26);
    // Left unset when no chunk failed, whereas failed_chunks itself then holds 0.
    if (a.failed_chunks && *a.failed_chunks > 0) a.failed_chunks_when_any = a.failed_chunks;
    a.manifest_chunk_entries = a.total_chunks;
    a.bar_timeframes = parse_timeframe_list(s->column_text(27));
    a.available_bar_timeframes = parse_timeframe_list(s->column_text(28));
    a.building_bar_timeframes = parse_timeframe_list(s->column_text(29));
    a.failed_bar_timeframes = parse_timeframe_list(s->column_text(30));
    out.push_back(std::move(a));
  }
  return out;
}

// path_key must already be in the form local_data_path_key produces, since only the asset's side
// is converted here. The first match wins, which in the reader's order is the most recently
// updated. The pointer refers into assets and is valid only while that vector lives unchanged;
// null means no match.
const LocalIndexedAsset* find_indexed_asset_by_path(const std::vector<LocalIndexedAsset>& assets, std::string_view path_key) {
  for (const auto& a : assets) {
    if (local_data::local_data_path_key(a.root_path) == path_key) return &a;
  }
  return nullptr;
}

}  // namespace vd::local_index
