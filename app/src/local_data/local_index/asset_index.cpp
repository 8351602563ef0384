/*
 * Records an imported v4-local tick package in the SQLite catalog. The package is opened,
 * validated and summarised first, then each file its manifest names is looked at on disk, and
 * finally one transaction writes the asset row and replaces its chunk and bar cache rows. Nothing
 * is written to the asset tables until the package has passed its checks. The status comes from
 * file presence and size; contents are not hashed here. Success returns the asset id, failure a
 * text naming the step.
 */
#include "local_data/local_index/asset_index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "local_data/catalog/bar_status.hpp"
#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "local_data/local_index/manifest_summary.hpp"
#include "platform/text.hpp"

namespace vd::local_index {
namespace {

// SQLite integers are signed 64-bit, so larger unsigned values are stored as this maximum instead
// of turning negative.
constexpr std::uint64_t kMaxColumn = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::int64_t capped(std::uint64_t v) { return static_cast<std::int64_t>(std::min(v, kMaxColumn)); }

// Both values are set for a regular file and both are empty for anything else.
struct FileState {
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mtime_ms;
};

// Links are not followed: a link, a folder or a missing path is no file.
FileState look_at(const stdfs::path& path) {
  struct stat st {};
  // Any lstat failure, a denied permission included, gives the same empty state as a missing file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Seconds and nanoseconds are joined into whole milliseconds; a time before 1970 is stored as 0.
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return {static_cast<std::uint64_t>(st.st_size), ms > 0 ? static_cast<std::uint64_t>(ms) : 0};
}

const char* chunk_status(const TickPackChunkRecord& r, const FileState& f) {
  if (!f.size) return "missing";
  // Sizes are compared only when the manifest gives one. Without it, a file that exists counts as
  // completed.
  if (r.raw_size && *r.raw_size != *f.size) return "damaged";
  return "completed";
}

// Makes "Bars\M1\a" and "bars/m1/a" the same key. The key serves for lookup alone; paths on disk
// and in the catalog are built from the install path as written.
std::string rel_key(const std::string& rel) {
  std::string k = rel;
  for (char& c : k) c = c == '\\' ? '/' : c;
  return platform::ascii_lower(std::move(k));
}

}  // namespace

// Reads, validates and then summarises, and returns the first error. The summary is taken while
// the manifest is still in m, before both are moved into the result.
tickbin::TbResult<OpenedTickpack> open_tickpack_dir(const stdfs::path& path) {
  const stdfs::path manifest_file = tickbin::manifest_path(path);
  auto m = tickbin::Manifest::read(manifest_file);
  if (!m) return unexpected(std::move(m).error());
  if (auto v = m->validate(); !v) return unexpected(std::move(v).error());
  auto info = m->summarize(path_text(manifest_file));
  if (!info) return unexpected(std::move(info).error());
  return OpenedTickpack{std::move(*m), std::move(*info)};
}

// Needs both the version text, in any letter case, and columnar chunks; a manifest without a
// version does not qualify.
bool is_v4_local(const OpenedTickpack& pack) {
  return pack.manifest.tickpack_version && platform::ascii_lower(*pack.manifest.tickpack_version) == "v4-local" &&
         pack.info.columnar;
}

Result<sqlite::Connection, std::string> open_local_catalog(const stdfs::path& catalog) {
  const std::string prefix = "open replay catalog " + path_text(catalog) + ": ";
  if (auto p = catalog::prepare_catalog(catalog); !p) return unexpected(prefix + p.error());
  auto db = catalog::open_catalog(catalog);
  if (!db) return unexpected(prefix + db.error());
  // A schema error is passed on as it is, without the prefix that names the catalog.
  VD_TRY(catalog::init_local_data_catalog_schema(*db));
  return std::move(*db);
}

Result<std::string, std::string> refresh_local_asset_index(const stdfs::path& catalog, const stdfs::path& package) {
  auto db = open_local_catalog(catalog);
  if (!db) return unexpected(std::move(db).error());
  return index_local_tickpack(*db, package);
}

// Every rejection of the package or its records happens before the transaction begins, so a
// package that no longer qualifies leaves its earlier rows as they were.
Result<std::string, std::string> index_local_tickpack(sqlite::Connection& db, const stdfs::path& package) {
  const stdfs::path manifest = summary_manifest_path(package);
  const std::string manifest_text = path_text(manifest);
  // Chunk paths are relative to the manifest's folder, so a bare file name without a folder gives
  // no root to resolve them against.
  if (!manifest.has_parent_path()) return unexpected("manifest path has no parent: " + manifest_text);
  const stdfs::path root = manifest.parent_path();

  auto pack = open_tickpack_dir(manifest);
  if (!pack) return unexpected("inspect v4-local tickpack " + manifest_text + ": " + pack.error().display());
  if (!is_v4_local(*pack)) return unexpected("TickPack " + manifest_text + " is not a v4-local CSV import asset");
  auto summary = read_tickpack_manifest_summary(root);
  if (!summary) return unexpected(std::move(summary).error());

  const auto& m = pack->manifest;
  const auto& info = pack->info;
  // The id is derived from the manifest path and the import task, and it is the key on which the
  // upsert below finds an earlier row.
  const std::string asset_id = catalog::local_asset_id_for(
      manifest, m.import_task_id ? std::optional<std::string_view>(*m.import_task_id) : std::nullopt);
  // Taken once, so the asset, chunk and bar rows of one run carry the same time.
  const auto now = static_cast<std::int64_t>(now_ms());

  auto records = read_tickpack_chunk_records(*summary->document);
  if (!records) return unexpected(std::move(records).error());
  // Must come before row_states is filled: that list is matched to the records by position, and
  // sorting later would give rows the state of another file.
  std::stable_sort(records->begin(), records->end(), [](const TickPackChunkRecord& a, const TickPackChunkRecord& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.first_ns != b.first_ns) return a.first_ns < b.first_ns;  // none sorts first
    return a.id < b.id;
  });

  // Each distinct file is looked at once; entries naming it share its state.
  std::map<std::string, FileState> states;
  std::uint64_t problems = 0;
  std::vector<const FileState*> row_states;
  for (const auto& r : *records) {
    auto [it, fresh] = states.try_emplace(rel_key(r.install_path));
    if (fresh) it->second = look_at(root / r.install_path);
    row_states.push_back(&it->second);
    // Wrapped in a string_view to compare the text, not the pointers. Problems are counted per
    // entry, so two entries naming one missing file add 2.
    if (std::string_view(chunk_status(r, it->second)) != "completed") ++problems;
  }
  std::uint64_t file_size = 0;
  const auto add = [&](std::uint64_t v) {
    // Stops at the largest value instead of wrapping round to a small total.
    file_size = v > std::numeric_limits<std::uint64_t>::max() - file_size ? std::numeric_limits<std::uint64_t>::max()
                                                                          : file_size + v;
  };
  if (auto own = look_at(manifest); own.size) add(*own.size);
  // Walks the distinct files, not the records, so a file named by several entries is added once.
  // Damaged files count with their actual size.
  for (const auto& [key, st] : states) {
    if (st.size) add(*st.size);
  }
  // A single missing or damaged entry marks the whole asset as damaged.
  const char* status = problems != 0 ? "damaged" : "ready";

  std::string data_range;
  // The manifest's own text wins. Otherwise the range is built from the first and last tick dates,
  // shortened to one date when they are equal; it stays empty if a time is absent or cannot be
  // formatted.
  if (summary->data_range) {
    data_range = *summary->data_range;
  } else if (info.first_ns && info.last_ns) {
    auto a = format_date_dots(*info.first_ns);
    auto b = format_date_dots(*info.last_ns);
    if (a && b) data_range = *a == *b ? *a : *a + " 至 " + *b;
  }
  std::string source_type = "csv_import";
  if (m.source_type) {
    const std::string_view t = platform::trim_unicode_whitespace(*m.source_type);
    // A value of nothing but whitespace keeps the default.
    if (!t.empty()) source_type = std::string(t);
  }

  // The upsert, the deletes and the inserts belong together: an early return skips the commit, so
  // a half-replaced set of chunk rows is not committed.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return unexpected("begin local asset index transaction: " + tx.error().text);

  // The lambda collects errors from prepare, the binds and run, so that the caller adds one prefix
  // for them all.
  auto upsert = [&]() -> sqlite::SqlResult<void> {
    // On a conflict created_at_ms is not in the update list and note is set to its own old value,
    // so both survive a repeated run. Parameter 18 fills all three time columns of a new row.
    auto st = db.prepare(
        "INSERT INTO local_assets (asset_id, symbol, display_name, data_format, source_kind, source_type, "
        "target_format, tickpack_version, chunk_format, import_task_id, manifest_sha256, root_path, manifest_path, "
        "data_range, digits, price_scale, tick_count, first_ns, last_ns, file_size, status, note, created_at_ms, "
        "updated_at_ms, checked_at_ms) VALUES (?1, ?2, ?3, 'tickpack', 'user-import', ?4, 'tickpack-v4-local', ?5, "
        "'qxchunk_v4_columnar', ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, '', ?18, ?18, ?18) "
        "ON CONFLICT(asset_id) DO UPDATE SET symbol = excluded.symbol, display_name = excluded.display_name, "
        "data_format = excluded.data_format, source_kind = excluded.source_kind, source_type = excluded.source_type, "
        "target_format = excluded.target_format, tickpack_version = excluded.tickpack_version, "
        "chunk_format = excluded.chunk_format, import_task_id = excluded.import_task_id, "
        "manifest_sha256 = excluded.manifest_sha256, root_path = excluded.root_path, "
        "manifest_path = excluded.manifest_path, data_range = excluded.data_range, digits = excluded.digits, "
        "price_scale = excluded.price_scale, tick_count = excluded.tick_count, first_ns = excluded.first_ns, "
        "last_ns = excluded.last_ns, file_size = excluded.file_size, status = excluded.status, "
        "note = local_assets.note, updated_at_ms = excluded.updated_at_ms, checked_at_ms = excluded.checked_at_ms");
    if (!st) return unexpected(st.error());
    VD_TRY(st->bind(1, asset_id));
    VD_TRY(st->bind(2, m.symbol));
    VD_TRY(st->bind(3, m.symbol + " CSV 导入数据"));
    VD_TRY(st->bind(4, source_type));
    VD_TRY(st->bind(5, m.tickpack_version));
    VD_TRY(st->bind(6, m.import_task_id));
    VD_TRY(st->bind(7, summary->manifest_sha256));
    VD_TRY(st->bind(8, path_text(root)));
    VD_TRY(st->bind(9, manifest_text));
    VD_TRY(st->bind(10, data_range));
    VD_TRY(st->bind(11, static_cast<std::int64_t>(m.digits)));
    if (m.price_scale) {
      VD_TRY(st->bind(12, capped(*m.price_scale)));
    } else {
      // An absent scale is stored as NULL, which stays distinct from a scale of 0.
      VD_TRY(st->bind_null(12));
    }
    VD_TRY(st->bind(13, capped(info.tick_count)));
    VD_TRY(st->bind(14, info.first_ns));
    VD_TRY(st->bind(15, info.last_ns));
    VD_TRY(st->bind(16, capped(file_size)));
    VD_TRY(st->bind(17, status));
    VD_TRY(st->bind(18, now));
    return st->run();
  }();
  if (!upsert) return unexpected("upsert local asset index: " + upsert.error().text);

  // Old rows are removed first, so chunks that have left the manifest do not linger in the index.
  for (const char* table : {"local_chunks", "bar_caches"}) {
    auto cleared = [&]() -> sqlite::SqlResult<void> {
      auto st = db.prepare(std::string_view(table) == "local_chunks" ? "DELETE FROM local_chunks WHERE asset_id = ?1"
                                                                      : "DELETE FROM bar_caches WHERE asset_id = ?1");
      if (!st) return unexpected(st.error());
      VD_TRY(st->bind(1, asset_id));
      return st->run();
    }();
    if (!cleared) {
      return unexpected(std::string(std::string_view(table) == "local_chunks" ? "clear local chunk index: "
                                                                               : "clear bar cache index: ") +
                        cleared.error().text);
    }
  }

  auto chunk_st = db.prepare(
      "INSERT INTO local_chunks (asset_id, chunk_kind, chunk_id, install_rel, local_path, first_ns, last_ns, "
      "record_count, raw_size, local_size, local_mtime_ms, status, raw_sha256, compressed_sha256, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  // Prepared once and reused for each row. A failure to prepare is not checked here but at the
  // first row that needs the statement, so a package without bar records does not fail over this
  // one.
  auto bar_st = db.prepare(
      "INSERT INTO bar_caches (asset_id, timeframe, cache_id, install_rel, local_path, bar_count, local_size, "
      "local_mtime_ms, status, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  const auto opt_capped = [](const std::optional<std::uint64_t>& v) {
    return v ? std::optional<std::int64_t>(capped(*v)) : std::nullopt;
  };
  for (std::size_t i = 0; i < records->size(); ++i) {
    const auto& r = (*records)[i];
    // Uses the state gathered before the transaction, so the row's status agrees with the asset
    // status computed from it.
    const FileState& f = *row_states[i];
    const std::string local_path = path_text(root / r.install_path);
    const char* st_text = chunk_status(r, f);
    auto chunk = [&]() -> sqlite::SqlResult<void> {
      if (!chunk_st) return unexpected(chunk_st.error());
      // SQLite refuses new bindings on a statement that has been stepped and not reset. A reset
      // keeps the old bindings, so every parameter has to be bound again for each row.
      chunk_st->reset();
      VD_TRY(chunk_st->bind(1, asset_id));
      VD_TRY(chunk_st->bind(2, r.kind));
      VD_TRY(chunk_st->bind(3, r.id));
      VD_TRY(chunk_st->bind(4, r.install_path));
      VD_TRY(chunk_st->bind(5, local_path));
      VD_TRY(chunk_st->bind(6, r.first_ns));
      VD_TRY(chunk_st->bind(7, r.last_ns));
      VD_TRY(chunk_st->bind(8, opt_capped(r.record_count)));
      VD_TRY(chunk_st->bind(9, opt_capped(r.raw_size)));
      VD_TRY(chunk_st->bind(10, opt_capped(f.size)));
      VD_TRY(chunk_st->bind(11, opt_capped(f.mtime_ms)));
      VD_TRY(chunk_st->bind(12, st_text));
      VD_TRY(chunk_st->bind(13, r.raw_sha256));
      VD_TRY(chunk_st->bind(14, r.sha256));
      VD_TRY(chunk_st->bind(15, now));
      return chunk_st->run();
    }();
    if (!chunk) return unexpected("insert local chunk index " + r.id + ": " + chunk.error().text);
    // Bar records get a row in both tables; other kinds stop at local_chunks.
    if (r.kind != "bar") continue;
    auto bar = [&]() -> sqlite::SqlResult<void> {
      if (!bar_st) return unexpected(bar_st.error());
      bar_st->reset();
      VD_TRY(bar_st->bind(1, asset_id));
      // The timeframe is worked out from the install path and the id, not read from a field of the
      // record.
      VD_TRY(bar_st->bind(2, bar_cache_timeframe(r.install_path, r.id)));
      VD_TRY(bar_st->bind(3, r.id));
      VD_TRY(bar_st->bind(4, r.install_path));
      VD_TRY(bar_st->bind(5, local_path));
      VD_TRY(bar_st->bind(6, opt_capped(r.record_count)));
      VD_TRY(bar_st->bind(7, opt_capped(f.size)));
      VD_TRY(bar_st->bind(8, opt_capped(f.mtime_ms)));
      VD_TRY(bar_st->bind(9, st_text));
      VD_TRY(bar_st->bind(10, now));
      return bar_st->run();
    }();
    if (!bar) return unexpected("insert bar cache index " + r.id + ": " + bar.error().text);
  }
  // The id is returned only after the commit succeeds, so a caller holding it can rely on the rows
  // being there.
  if (auto done = tx->commit(); !done) return unexpected("commit local asset index: " + done.error().text);
  return asset_id;
}

}  // namespace vd::local_index
