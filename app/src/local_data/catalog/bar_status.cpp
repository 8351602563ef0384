/*
 * Keeps the catalog's bar_caches rows in step with background bar builds. For a package,
 * set_v4_background_bar_status opens the catalog, checks the manifest, derives the asset id and
 * writes a status row for each default timeframe that completed_bar_cache_timeframes does not
 * report. Completed rows are thus left alone. Failures come back as texts that name the step.
 */
#include "local_data/catalog/bar_status.hpp"


#include <vector>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "platform/text.hpp"
#include "tick_bin/manifest.hpp"

namespace vd::catalog {
namespace {

// The package's manifest: the path itself when it names "manifest.json".
std::filesystem::path manifest_of(const std::filesystem::path& package) {
  // Only the name is compared, without regard to ASCII case, and the disk is not consulted:
  // "pkg.tickpack" becomes "pkg.tickpack/manifest.json".
  return platform::ascii_lower(package.filename().string()) == "manifest.json" ? package : package / "manifest.json";
}

}  // namespace

// A task id takes precedence, so the asset id then does not depend on where the package lies: " a1
// " gives "import:a1". An id of white space alone counts as none and falls back to the path.
std::string local_asset_id_for(const std::filesystem::path& manifest_path, std::optional<std::string_view> import_task_id) {
  if (import_task_id) {
    const std::string_view id = platform::trim_unicode_whitespace(*import_task_id);
    if (!id.empty()) return "import:" + std::string(id);
  }
  return "path:" + sha256_hex(normalized_path_key(path_text(manifest_path)));
}

Result<std::set<std::string>, std::string> completed_bar_cache_timeframes(sqlite::Connection& db,
                                                                          const std::string& asset_id) {
  std::set<std::string> out;
  auto present = table_exists(db, "bar_caches");
  if (!present) return unexpected(std::move(present).error());
  if (!*present) return out;
  auto stmt = db.prepare("SELECT DISTINCT timeframe FROM bar_caches WHERE asset_id = ?1 AND status = 'completed'");
  if (!stmt) return unexpected("prepare completed bar cache timeframes: " + stmt.error().text);
  if (auto b = stmt->bind(1, asset_id); !b) return unexpected("query completed bar cache timeframes: " + b.error().text);
  for (;;) {
    auto row = stmt->step();
    if (!row) return unexpected("read completed bar cache timeframe: " + row.error().text);
    if (!*row) break;
    // DISTINCT works on the stored spelling; upper-casing here merges "m1" with "M1" and matches
    // the spelling of kDefaultBarTimeframes.
    out.insert(platform::ascii_upper(stmt->column_text(0)));
  }
  return out;
}

Result<std::uint64_t, std::string> set_v4_background_bar_status(const std::filesystem::path& catalog,
                                                                const std::filesystem::path& package,
                                                                std::string_view status) {
  // "completed" is refused too, so this function cannot declare a cache finished. The check comes
  // before the catalog is touched.
  if (status != "building" && status != "failed") {
    return unexpected("unsupported v4-local background bar status: " + std::string(status));
  }
  const std::string open_prefix = "open replay catalog " + path_text(catalog) + ": ";
  if (auto prepared = prepare_catalog(catalog); !prepared) return unexpected(open_prefix + prepared.error());
  auto db = open_catalog(catalog);
  if (!db) return unexpected(open_prefix + db.error());
  VD_TRY(init_local_data_catalog_schema(*db));

  const std::filesystem::path manifest_path = manifest_of(package);
  const std::string manifest_text = path_text(manifest_path);
  auto manifest = tickbin::Manifest::read(manifest_path);
  // A manifest that cannot be read and one that fails validation end in the same error message.
  auto valid = manifest ? manifest->validate() : tickbin::TbResult<void>(unexpected(manifest.error()));
  if (!valid) return unexpected("inspect v4-local tickpack " + manifest_text + ": " + valid.error().display());
  auto columnar = manifest->is_columnar();
  const bool v4_local = manifest->tickpack_version && platform::ascii_lower(*manifest->tickpack_version) == "v4-local";
  if (!v4_local || !columnar || !*columnar) {
    return unexpected("TickPack " + manifest_text + " is not a v4-local CSV import asset");
  }
  const std::string asset_id = local_asset_id_for(
      manifest_path, manifest->import_task_id ? std::optional<std::string_view>(*manifest->import_task_id) : std::nullopt);

  auto completed = completed_bar_cache_timeframes(*db, asset_id);
  if (!completed) return unexpected(std::move(completed).error());
  // With M1 and H1 completed, the other seven of the nine defaults are pending and the result is
  // 7. With all nine completed it is 0, and no transaction is begun.
  std::vector<std::string> pending;
  for (auto code : kDefaultBarTimeframes) {
    if (!completed->contains(std::string(code))) pending.emplace_back(code);
  }
  if (pending.empty()) return std::uint64_t{0};

  const auto now = static_cast<std::int64_t>(now_ms());
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return unexpected("begin background bar status transaction: " + tx.error().text);
  // REPLACE drops a row that conflicts on a unique key and inserts a new one, so paths, count and
  // size start blank again instead of keeping old values.
  auto stmt = db->prepare(
      "INSERT OR REPLACE INTO bar_caches ("
      "asset_id, timeframe, cache_id, install_rel, local_path, bar_count,"
      "local_size, local_mtime_ms, status, updated_at_ms"
      ") VALUES (?1, ?2, ?3, '', '', NULL, NULL, NULL, ?4, ?5)");
  for (const auto& code : pending) {
    // Gathers a failed prepare, bind or run into one result, so that the message below can name
    // the timeframe.
    auto written = [&]() -> sqlite::SqlResult<void> {
      if (!stmt) return unexpected(stmt.error());
      // SQLite refuses new bindings on a statement that has been stepped and not reset, and this
      // one serves every pending timeframe.
      stmt->reset();
      VD_TRY(stmt->bind(1, asset_id));
      VD_TRY(stmt->bind(2, code));
      VD_TRY(stmt->bind(3, "background:" + code));
      VD_TRY(stmt->bind(4, status));
      VD_TRY(stmt->bind(5, now));
      return stmt->run();
    }();
    if (!written) return unexpected("upsert background bar cache status " + code + ": " + written.error().text);
  }
  // Reached only after every row was written; an earlier error returns without committing.
  if (auto done = tx->commit(); !done) return unexpected("commit background bar status: " + done.error().text);
  return static_cast<std::uint64_t>(pending.size());
}

}  // namespace vd::catalog
