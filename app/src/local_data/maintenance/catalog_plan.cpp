/*
 * Works out which catalog rows belong to a list of paths and deletes exactly those rows. Planning
 * reads the assets table, the packages' own manifests and the local_assets table, and gathers
 * symbols, chunk keys and asset ids into sets, so a row reached by two routes is planned once.
 * Deleting takes the finished plan and looks at no path again, which lets the two halves run at
 * different times. Tables that a catalog lacks are mostly passed over, while a failed read or
 * delete ends the work with an error text.
 */
#include "local_data/maintenance/catalog_plan.hpp"

#include <sys/stat.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/local_data.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/checked.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "local_data/local_index/manifest_summary.hpp"
#include "local_data/maintenance/file_texts.hpp"
#include "common/result.hpp"
#include "platform/text.hpp"

namespace vd::maintenance {
namespace {

// 8 << 20 is 8,388,608 bytes; a manifest of exactly that size still passes the check below.
constexpr std::uint64_t kMaxManifestBytes = 8ull << 20;

std::string trimmed(std::string_view text) { return std::string(platform::trim_unicode_whitespace(text)); }

std::string sql_error(const sqlite::Error& e) { return e.text; }

// The symbol of a package's manifest when it is a small regular file holding
// an object with a symbol; nothing otherwise.
std::optional<std::string> manifest_symbol(const stdfs::path& target) {
  const stdfs::path manifest = local_index::summary_manifest_path(target);
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the manifest is refused along with
  // folders and devices.
  if (::lstat(manifest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxManifestBytes) return std::nullopt;
  // The limit is passed again because the file can grow between the size check and the read.
  auto bytes = fs::read_file(manifest, kMaxManifestBytes);
  if (!bytes) return std::nullopt;
  // With exceptions switched off, broken JSON gives a discarded value, which is not an object and
  // so ends as "no symbol" on the next line.
  const auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find("symbol");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  std::string symbol = trimmed(it->get_ref<const std::string&>());
  if (symbol.empty()) return std::nullopt;
  return symbol;
}

// Prepares, binds and runs one statement, then returns how many rows it changed. The count belongs
// to the connection's latest change, so it must be read before another statement runs on it.
Result<std::int64_t, std::string> run_count(sqlite::Connection& db, std::string_view sql,
                                            const std::vector<std::string>& values) {
  auto st = db.prepare(sql);
  if (!st) return unexpected(sql_error(st.error()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to ?1.
    if (auto b = st->bind(static_cast<int>(i + 1), values[i]); !b) return unexpected(sql_error(b.error()));
  }
  if (auto r = st->run(); !r) return unexpected(sql_error(r.error()));
  return db.changes();
}

void add_count(std::uint64_t& total, std::int64_t changed) {
  // A negative count adds nothing, since casting it to unsigned would turn it into a huge number.
  total = saturating_add(total, changed > 0 ? static_cast<std::uint64_t>(changed) : 0u);
}

}  // namespace

// "/r/g.tickpack" and "/r/g.tickpack/manifest.json" both give "g.tickpack". A path ending in a
// slash has an empty file name and gives nothing, as does a bare "manifest.json" without a folder.
std::optional<std::string> tickpack_package_name(const stdfs::path& path) {
  stdfs::path dir = path;
  if (is_manifest_name(path)) {
    if (!path.has_parent_path()) return std::nullopt;
    dir = path.parent_path();
  }
  std::string name = trimmed(dir.filename().string());
  if (name.empty() || !platform::is_valid_utf8(name)) return std::nullopt;
  return name;
}

void add_chunk_key(CatalogCleanupPlan& plan, std::string_view symbol, std::string_view package_name) {
  std::string s = trimmed(symbol);
  std::string p = trimmed(package_name);
  if (!s.empty() && !p.empty()) plan.chunk_keys.emplace(std::move(s), std::move(p));
}

Result<sqlite::Connection, std::string> open_prepared_catalog(const stdfs::path& catalog) {
  if (auto prepared = catalog::prepare_catalog(catalog); !prepared) {
    return unexpected("open replay catalog " + catalog.string() + ": " + prepared.error());
  }
  return catalog::open_catalog(catalog);
}

// Tries the query with package_name first and falls back to the one without it, leaving that field
// empty. If neither can be prepared, the result is an empty list with a warning, not an error; a
// failure while stepping through rows is an error, because a partial list would give a partial
// plan.
Result<std::vector<CatalogAssetRow>, std::string> read_catalog_asset_rows(sqlite::Connection& db) {
  std::vector<CatalogAssetRow> rows;
  bool legacy = false;
  auto st = db.prepare("SELECT symbol, package_name, local_path FROM assets");
  if (!st) {
    log::warn(kCommandsLogTarget, "catalog assets package_name column unavailable during delete: " + st.error().text);
    st = db.prepare("SELECT symbol, local_path FROM assets");
    if (!st) {
      log::warn(kCommandsLogTarget, "catalog assets unavailable during delete: " + st.error().text);
      return rows;
    }
    legacy = true;
  }
  const std::string prefix = legacy ? "legacy " : "";
  for (;;) {
    auto more = st->step();
    if (!more) return unexpected("read " + prefix + "catalog asset rows for delete: " + more.error().text);
    if (!*more) break;
    CatalogAssetRow row;
    // A NULL or non-text column becomes an empty string, so an odd row does not stop the read.
    row.symbol = st->column_if_text(0).value_or("");
    if (legacy) {
      row.local_path = st->column_if_text(1).value_or("");
    } else {
      row.package_name = st->column_if_text(1).value_or("");
      row.local_path = st->column_if_text(2).value_or("");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Must run while the packages are still in place, because part of the plan comes from the
// manifests inside them. It only reads the catalog, so the caller needs no transaction for it.
Result<CatalogCleanupPlan, std::string> build_catalog_cleanup_plan(sqlite::Connection& db,
                                                                  const std::vector<std::string>& targets) {
  CatalogCleanupPlan plan;
  std::set<std::string> keys;
  // Targets and stored paths go through the same key function, so they are compared in one form.
  for (const auto& t : targets) keys.insert(local_data::local_data_path_key(t));

  VD_ASSIGN_OR_RETURN(auto has_assets, catalog::table_exists(db, "assets"));
  if (has_assets) {
    VD_ASSIGN_OR_RETURN(auto rows, read_catalog_asset_rows(db));
    for (const auto& row : rows) {
      if (!keys.contains(local_data::local_data_path_key(row.local_path))) continue;
      std::string symbol = trimmed(row.symbol);
      if (!symbol.empty()) plan.asset_symbols.insert(symbol);
      add_chunk_key(plan, row.symbol, row.package_name);
      // The folder name gives a second key beside the stored package name. A row with symbol
      // EURUSD, no package name and path "/r/g.tickpack" still plans (EURUSD, g.tickpack); when
      // both names agree, the set keeps one pair.
      if (auto name = tickpack_package_name(trimmed(row.local_path))) add_chunk_key(plan, row.symbol, *name);
    }
  }
  VD_ASSIGN_OR_RETURN(auto has_chunks, catalog::table_exists(db, "tickpack_chunks"));
  if (has_chunks) {
    // Covers packages that have chunk rows but no matching assets row: the symbol then comes from
    // the manifest. A target without a readable manifest adds nothing here and is not an error.
    for (const auto& t : targets) {
      const stdfs::path target = trimmed(t);
      auto name = tickpack_package_name(target);
      if (!name) continue;
      if (auto symbol = manifest_symbol(target)) add_chunk_key(plan, *symbol, *name);
    }
  }
  VD_ASSIGN_OR_RETURN(auto has_local, catalog::table_exists(db, "local_assets"));
  if (has_local) {
    auto st = db.prepare("SELECT asset_id, root_path, manifest_path FROM local_assets");
    if (!st) return unexpected("prepare local asset cleanup rows: " + st.error().text);
    for (;;) {
      auto more = st->step();
      if (!more) return unexpected("read local asset cleanup rows: " + more.error().text);
      if (!*more) break;
      const std::string id = trimmed(st->column_if_text(0).value_or(""));
      const std::string root = st->column_if_text(1).value_or("");
      const std::string manifest = st->column_if_text(2).value_or("");
      if (id.empty()) continue;
      // Either path is enough, so a target may name the asset's root or its manifest.
      if (keys.contains(local_data::local_data_path_key(root)) || keys.contains(local_data::local_data_path_key(manifest))) {
        plan.local_asset_ids.insert(id);
      }
    }
  }
  return plan;
}

Result<CatalogCleanupPlan, std::string> plan_catalog_cleanup(const stdfs::path& catalog,
                                                            const std::vector<std::string>& targets) {
  // Checked before opening, so that planning against an absent catalog returns early and never
  // reaches the preparation step.
  if (!fs::exists(catalog)) return CatalogCleanupPlan{};
  VD_ASSIGN_OR_RETURN(auto db, open_prepared_catalog(catalog));
  return build_catalog_cleanup_plan(db, targets);
}

// Opens no transaction of its own. An error can come after some rows are already deleted, so the
// caller has to roll back.
Result<CleanupCounts, std::string> delete_plan_rows(sqlite::Connection& db, const CatalogCleanupPlan& plan) {
  CleanupCounts counts;
  for (const auto& symbol : plan.asset_symbols) {
    auto n = run_count(db, "DELETE FROM assets WHERE symbol = ?1", {symbol});
    if (!n) return unexpected("delete catalog asset " + symbol + ": " + n.error());
    add_count(counts.assets, *n);
  }
  VD_ASSIGN_OR_RETURN(auto has_chunks, catalog::table_exists(db, "tickpack_chunks"));
  if (has_chunks) {
    for (const auto& [symbol, package] : plan.chunk_keys) {
      auto n = run_count(db, "DELETE FROM tickpack_chunks WHERE symbol = ?1 AND package_name = ?2", {symbol, package});
      if (!n) return unexpected("delete tickpack chunk states " + symbol + "/" + package + ": " + n.error());
      add_count(counts.chunk_states, *n);
    }
  }
  // The asset flag picks the counter: local_assets rows count as assets, the other two tables as
  // chunk states. One id with 2 bar_caches, 3 local_chunks and 1 local_assets row adds 1 to assets
  // and 5 to chunk_states.
  struct Step {
    std::string_view table;
    std::string_view sql;
    std::string_view what;
    bool asset;
  };
  // The order matters to a reader of the error text and of the data: rows that refer to an asset
  // id go first, the local_assets row itself last.
  static constexpr Step kSteps[] = {
      {"bar_caches", "DELETE FROM bar_caches WHERE asset_id = ?1", "delete bar cache index ", false},
      {"local_chunks", "DELETE FROM local_chunks WHERE asset_id = ?1", "delete local chunk index ", false},
      {"local_assets", "DELETE FROM local_assets WHERE asset_id = ?1", "delete local asset index ", true},
  };
  for (const auto& step : kSteps) {
    VD_ASSIGN_OR_RETURN(auto has, catalog::table_exists(db, step.table));
    if (!has) continue;
    for (const auto& id : plan.local_asset_ids) {
      auto n = run_count(db, step.sql, {id});
      if (!n) return unexpected(std::string(step.what) + id + ": " + n.error());
      add_count(step.asset ? counts.assets : counts.chunk_states, *n);
    }
  }
  return counts;
}

Result<CleanupCounts, std::string> commit_delete_catalog(const stdfs::path& catalog, const CatalogCleanupPlan& plan) {
  // Comes before the existence check, so the empty plan made for an absent catalog commits as zero
  // counts instead of failing with CATALOG_MISSING.
  if (plan.empty()) return CleanupCounts{};
  if (!fs::exists(catalog)) {
    return unexpected("DATA.DELETE.CATALOG_MISSING: 无法提交删除事务，catalog 不存在：" + catalog.string());
  }
  VD_ASSIGN_OR_RETURN(auto db, open_prepared_catalog(catalog));
  return delete_plan_rows_at_once(db, plan, "local data delete catalog");
}

Result<CleanupCounts, std::string> delete_plan_rows_at_once(sqlite::Connection& db, const CatalogCleanupPlan& plan,
                                                           std::string_view what) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up here, before any row is
  // deleted. If this fails no transaction was opened, hence the return without a rollback.
  if (auto b = db.exec("BEGIN IMMEDIATE"); !b) {
    return unexpected("begin " + std::string(what) + " transaction: " + b.error().text);
  }
  Result<CleanupCounts, std::string> out = delete_plan_rows(db, plan);
  if (out) {
    if (auto c = db.exec("COMMIT"); !c) out = unexpected("commit " + std::string(what) + " transaction: " + c.error().text);
  }
  // A failed deletion or commit leaves the transaction open: nothing of it stays.
  if (!out) (void)db.exec("ROLLBACK");
  return out;
}

}  // namespace vd::maintenance
