#include "startup/startup_repair.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <vector>

#include "common/log.hpp"
#include "common/temp_sweep.hpp"
#include "common/time.hpp"
#include "platform/text.hpp"

namespace vd::startup {
namespace {

constexpr std::string_view kImportTarget = "tarvik_lib::commands::csv_import";
constexpr std::string_view kSweepTarget = "tarvik_lib::startup";
constexpr std::array<std::string_view, 9> kDefaultBarTimeframes = {"M1", "M5", "M15", "M30", "H1",
                                                                   "H4", "D1", "W1", "MN1"};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

std::string db_error(sqlite3* db) { return sqlite3_errmsg(db); }

bool is_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Prepares and opens the catalog; "open replay catalog <path>: ..." on failure.
Result<Db, std::string> open_catalog(const stdfs::path& catalog, const CatalogServices& services) {
  const std::string prefix = "open replay catalog " + platform::path_text(catalog) + ": ";
  if (services.prepare_catalog) {
    if (auto r = services.prepare_catalog(catalog); !r) return unexpected(prefix + r.error());
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(catalog.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return unexpected(prefix + (raw ? db_error(raw) : std::string(sqlite3_errstr(rc))));
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

Result<Stmt, std::string> prepare(sqlite3* db, const char* sql, std::string_view what) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    return unexpected("prepare " + std::string(what) + ": " + db_error(db));
  }
  return Stmt(raw);
}

Result<bool, std::string> table_exists(sqlite3* db, const char* name) {
  auto stmt = prepare(db, "SELECT COUNT(1) FROM sqlite_master WHERE type = 'table' AND name = ?1", "table lookup");
  if (!stmt) return unexpected(std::move(stmt).error());
  sqlite3_bind_text(stmt->get(), 1, name, -1, SQLITE_STATIC);
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return unexpected("query table lookup: " + db_error(db));
  return sqlite3_column_int64(stmt->get(), 0) > 0;
}

std::string column_text(sqlite3_stmt* s, int i) {
  const auto* t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : "";
}

stdfs::path manifest_of(const stdfs::path& root) {
  std::string last = root.filename().string();
  for (char& c : last) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return last == "manifest.json" ? root : root / "manifest.json";
}

struct Candidate {
  std::string asset_id;
  stdfs::path root;
  std::string import_key;
};

}  // namespace

Status mark_interrupted_import_tasks(const stdfs::path& repository_dir, const CatalogServices& services) {
  const stdfs::path catalog = repository_dir / std::string(kCatalogFileName);
  if (!stdfs::exists(catalog)) return {};
  auto db = open_catalog(catalog, services);
  if (!db) return unexpected(std::move(db).error());
  if (services.init_import_task_schema) VD_TRY(services.init_import_task_schema(db->get()));
  const std::string sql = "UPDATE import_tasks SET status = ?1, updated_at_ms = ?2, last_error = COALESCE(last_error, '" +
                          std::string(kInterruptedImportNote) + "') WHERE status IN (?3, ?4, ?5, ?6)";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return unexpected("mark interrupted csv import tasks: " + db_error(db->get()));
  }
  Stmt stmt(raw);
  const char* texts[] = {"interrupted", nullptr, "running", "cancelling", "finalizing", "opening"};
  for (int i = 0; i < 6; ++i) {
    if (i == 1) sqlite3_bind_int64(raw, 2, static_cast<sqlite3_int64>(now_ms()));
    else sqlite3_bind_text(raw, i + 1, texts[i], -1, SQLITE_STATIC);
  }
  if (sqlite3_step(raw) != SQLITE_DONE) return unexpected("mark interrupted csv import tasks: " + db_error(db->get()));
  return {};
}

Result<std::set<std::string>, std::string> completed_bar_cache_timeframes(sqlite3* db, const std::string& asset_id) {
  std::set<std::string> out;
  auto exists = table_exists(db, "bar_caches");
  if (!exists) return unexpected(std::move(exists).error());
  if (!*exists) return out;
  auto stmt = prepare(db, "SELECT DISTINCT timeframe FROM bar_caches WHERE asset_id = ?1 AND status = 'completed'",
                      "completed bar cache timeframes");
  if (!stmt) return unexpected(std::move(stmt).error());
  if (sqlite3_bind_text(stmt->get(), 1, asset_id.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
    return unexpected("query completed bar cache timeframes: " + db_error(db));
  }
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return unexpected("read completed bar cache timeframe: " + db_error(db));
    out.insert(column_text(stmt->get(), 0));
  }
  return out;
}

Result<std::uint64_t, std::string> resume_v4_background_bar_builds(const stdfs::path& repository_dir,
                                                                   const CatalogServices& services) {
  const stdfs::path catalog = repository_dir / std::string(kCatalogFileName);
  if (!stdfs::exists(catalog)) return std::uint64_t{0};
  std::vector<Candidate> selected;
  {
    auto db = open_catalog(catalog, services);
    if (!db) return unexpected(std::move(db).error());
    sqlite3* c = db->get();
    if (services.init_local_data_catalog_schema) VD_TRY(services.init_local_data_catalog_schema(c));
    for (const char* table : {"local_assets", "bar_caches"}) {
      auto exists = table_exists(c, table);
      if (!exists) return unexpected(std::move(exists).error());
      if (!*exists) return std::uint64_t{0};
    }
    auto stmt = prepare(c,
                        "SELECT asset_id, root_path, COALESCE(NULLIF(import_task_id, ''), asset_id) FROM local_assets "
                        "WHERE target_format = ?1 AND lower(COALESCE(tickpack_version, '')) = 'v4-local' "
                        "AND lower(COALESCE(source_type, '')) = 'csv_import' AND status = 'ready' "
                        "ORDER BY updated_at_ms DESC LIMIT ?2",
                        "v4-local background bar candidates");
    if (!stmt) return unexpected(std::move(stmt).error());
    if (sqlite3_bind_text(stmt->get(), 1, "tickpack-v4-local", -1, SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_int64(stmt->get(), 2, kResumedBuildLimit) != SQLITE_OK) {
      return unexpected("query v4-local background bar candidates: " + db_error(c));
    }
    std::vector<Candidate> rows;
    for (;;) {
      const int rc = sqlite3_step(stmt->get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return unexpected("read v4-local background bar candidate: " + db_error(c));
      rows.push_back({column_text(stmt->get(), 0), column_text(stmt->get(), 1), column_text(stmt->get(), 2)});
    }
    for (auto& row : rows) {
      auto done = completed_bar_cache_timeframes(c, row.asset_id);
      if (!done) return unexpected(std::move(done).error());
      bool missing = false;
      for (auto tf : kDefaultBarTimeframes) missing = missing || done->count(std::string(tf)) == 0;
      if (missing && is_file(manifest_of(row.root))) selected.push_back(std::move(row));
    }
  }  // the connection is closed before any build starts
  for (const auto& pkg : selected) {
    Status marked = services.set_background_bar_status
                        ? services.set_background_bar_status(catalog, pkg.root, "building")
                        : Status(unexpected(std::string("background bar builds are not available in this build")));
    if (!marked) {
      log::warn("tarvik_lib::commands", "failed to mark resumed v4-local background bars building for " + pkg.import_key +
                                            " at " + platform::path_text(pkg.root) + ": " + marked.error());
      continue;
    }
    if (services.spawn_background_bars) services.spawn_background_bars(catalog, pkg.root, pkg.import_key);
  }
  return static_cast<std::uint64_t>(selected.size());
}

std::size_t sweep_abandoned_temporaries(const stdfs::path& app_dir, const std::optional<stdfs::path>& repository_dir) {
  std::vector<stdfs::path> folders = {app_dir, app_dir / "projects"};
  if (repository_dir) {
    folders.push_back(*repository_dir);
    // Imported packages keep their bar caches one level down.
    std::error_code ec;
    for (stdfs::directory_iterator it(*repository_dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) folders.push_back(it->path());
    }
  }
  // Every writer in these folders is this program's own.
  const auto ours = [](std::string_view) { return true; };
  std::size_t removed = 0;
  for (const stdfs::path& folder : folders) {
    for (const std::string& name : remove_abandoned_temporaries(folder, ours, kAbandonedTemporaryAge)) {
      log::info(kSweepTarget, "removed an abandoned temporary file " + platform::path_text(folder / name));
      ++removed;
    }
  }
  return removed;
}

void run_startup_repairs(const stdfs::path& repository_dir, const CatalogServices& services) {
  if (auto r = mark_interrupted_import_tasks(repository_dir, services); !r) {
    log::warn(kImportTarget, "failed to mark interrupted csv import tasks on startup: " + r.error());
  }
  auto resumed = resume_v4_background_bar_builds(repository_dir, services);
  if (!resumed) {
    log::warn(kImportTarget, "failed to resume v4-local background bars on startup: " + resumed.error());
  } else if (*resumed > 0) {
    log::info(kImportTarget, "resumed " + std::to_string(*resumed) + " v4-local background bar job(s) on startup");
  }
}

}  // namespace vd::startup
