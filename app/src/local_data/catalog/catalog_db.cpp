/*
 * Gets a catalog file ready for use and hands out configured SQLite connections to it. Preparation
 * runs under one process-wide lock: it reads the rebuild marker, then creates a missing file,
 * returns early for a path already remembered, or checks the file and either switches it to WAL or
 * has it quarantined. The remembered paths, the busy timeout, the requested journal mode and the
 * check counter are process-wide state behind mutexes or atomics. Opening does not consult the
 * remembered paths, so callers must prepare first.
 */
#include "local_data/catalog/catalog_db.hpp"

#include <atomic>
#include <mutex>
#include <set>

#include "local_data/catalog/recovery.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/path_key.hpp"
#include "common/path_text.hpp"

namespace vd::catalog {
namespace {

// Read at each connection set-up, so a new value reaches connections opened afterwards and not
// those already open.
std::atomic<int> g_busy_timeout_ms{kBusyTimeoutMs};
std::atomic<std::uint64_t> g_integrity_checks{0};

std::mutex& journal_mode_mutex() {
  static std::mutex m;
  return m;
}
std::string& requested_journal_mode() {
  static std::string mode = "WAL";
  return mode;
}

// Held for the whole of one preparation, whatever the path: at most one
// integrity check, quarantine or WAL switch runs in the process at a time.
std::mutex& check_lock() {
  static std::mutex m;
  return m;
}

// Keys of the paths prepared so far. Nothing here removes a key, so an entry says the path was
// prepared once, not that its file still exists.
struct PreparedSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;
};
PreparedSet& prepared_set() {
  static PreparedSet s;
  return s;
}

// Only `text` is folded, so `lower` must already be lower case: "WAL" matches "wal", but "wal"
// would not match "WAL".
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string text_of(const stdfs::path& p) { return path_text(p); }

Status create_catalog_folder(const stdfs::path& folder) {
  // A bare file name has no parent folder, which counts as success because there is nothing to
  // create.
  if (folder.empty()) return {};
  if (auto made = fs::create_directories(folder); !made) {
    return unexpected("create catalog directory " + text_of(folder) + ": " + made.error().text);
  }
  return {};
}

// Creates the file when missing, WAL on, connection closed again.
Status create_or_switch_to_wal(const stdfs::path& catalog) {
  auto db = open_catalog(catalog);
  if (!db) return unexpected(std::move(db).error());
  return enable_wal(*db, catalog);
}

// Either argument alone asks for a rebuild. With neither set the result keeps its defaults: no
// recovery folder and no rebuild.
CatalogPreparation from_marker(const std::optional<CatalogRecoveryMarker>& marker,
                               const std::optional<std::string>& marker_error) {
  CatalogPreparation out;
  if (marker) {
    out.recovery_dir = stdfs::path(marker->recovery_dir);
    out.rebuild_required = true;
  }
  if (marker_error) {
    out.marker_error = marker_error;
    out.rebuild_required = true;
  }
  return out;
}

}  // namespace

std::string normalized_path_key(std::string_view path_text) { return path_key(path_text); }

bool is_catalog_prepared(const std::string& key) {
  auto& s = prepared_set();
  std::lock_guard lock(s.mutex);
  return s.keys.contains(key);
}

void mark_catalog_prepared(const std::string& key) {
  auto& s = prepared_set();
  std::lock_guard lock(s.mutex);
  s.keys.insert(key);
}

Result<CatalogPreparation, std::string> prepare_catalog(const stdfs::path& catalog) {
  // Taken before the remembered paths are consulted, so a second caller for the same path waits
  // here and then finds the finished work. The mutex is not recursive: nothing called below may
  // call prepare_catalog again.
  std::lock_guard check(check_lock());
  const stdfs::path folder = catalog.parent_path();
  if (folder.empty()) return unexpected("catalog path has no parent: " + text_of(catalog));
  VD_TRY(create_catalog_folder(folder));

  // A marker that cannot be used must not lock every catalog user out for
  // good: it is reported, and the rebuild that it asks for clears it.
  std::optional<CatalogRecoveryMarker> marker;
  std::optional<std::string> marker_error;
  // Read on every call, also for a path already prepared, so callers keep being told to rebuild
  // until the marker is gone.
  if (auto read = read_rebuild_marker(catalog)) {
    marker = std::move(*read);
  } else {
    marker_error = std::move(read).error();
    log::error(kLogTarget, "catalog rebuild marker of " + text_of(catalog) + " is unusable: " + *marker_error);
  }

  const std::string key = normalized_path_key(text_of(catalog));
  // The key alone is not enough: when the file was deleted after its preparation, control goes on
  // to the branch that creates it and turns WAL on again.
  if (fs::exists(catalog) && is_catalog_prepared(key)) return from_marker(marker, marker_error);

  if (!fs::exists(catalog)) {
    VD_TRY(create_or_switch_to_wal(catalog));
    // Remembered only after the WAL switch succeeded; after an error the next call starts over.
    mark_catalog_prepared(key);
    return from_marker(marker, marker_error);
  }
  const CatalogIntegrity integrity = check_catalog_integrity(catalog);
  switch (integrity.verdict) {
    case CatalogIntegrity::Verdict::Ok:
      VD_TRY(create_or_switch_to_wal(catalog));
      mark_catalog_prepared(key);
      return from_marker(marker, marker_error);
    case CatalogIntegrity::Verdict::Damaged: {
      // The quarantine's own result is returned instead of from_marker, because it names the new
      // recovery folder and its marker is written to the same path as the one read above.
      auto quarantined = quarantine_catalog(catalog, integrity.text);
      if (!quarantined) return unexpected(std::move(quarantined).error());
      mark_catalog_prepared(key);
      return quarantined;
    }
    // A check that could not be carried out proves no damage, so the file stays where it is and
    // the path stays unmarked; the next call checks again.
    case CatalogIntegrity::Verdict::Failed:
      break;
  }
  return unexpected(integrity.text);
}

Result<sqlite::Connection, std::string> open_catalog(const stdfs::path& catalog) {
  VD_TRY(create_catalog_folder(catalog.parent_path()));
  auto db = sqlite::Connection::open(catalog, sqlite::Connection::Mode::ReadWriteCreate);
  if (!db) return unexpected("open replay catalog " + text_of(catalog) + ": " + db.error().text);
  const auto configure_error = [&](const sqlite::Error& e) {
    return "configure replay catalog " + text_of(catalog) + ": " + e.text;
  };
  if (auto r = db->set_busy_timeout(g_busy_timeout_ms.load()); !r) return unexpected(configure_error(r.error()));
  // SQLite keeps these settings per connection, not in the file, so each new connection has to
  // apply them.
  for (const char* setting : {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL", "PRAGMA wal_autocheckpoint = 1000"}) {
    auto r = sqlite::with_busy_retry([&] { return db->exec(setting); });
    if (!r) return unexpected(configure_error(r.error()));
  }
  return std::move(*db);
}

// Separates damage from inability to check, since only Damaged makes prepare_catalog move the
// files away.
CatalogIntegrity check_catalog_integrity(const stdfs::path& catalog) {
  using V = CatalogIntegrity::Verdict;
  // Counted before the open, so attempts that fail are included.
  g_integrity_checks.fetch_add(1);
  auto db = sqlite::Connection::open(catalog, sqlite::Connection::Mode::ReadWrite);
  if (!db) {
    if (db.error().damaged()) return {V::Damaged, db.error().text};
    return {V::Failed, "open catalog for integrity check " + text_of(catalog) + ": " + db.error().text};
  }
  // A damaged file set is evidence: looking at it must not checkpoint or
  // delete its write-ahead log.
  if (auto r = db->keep_files_on_close(); !r) {
    return {V::Failed, "open catalog for integrity check " + text_of(catalog) + ": " + r.error().text};
  }
  if (auto r = db->set_busy_timeout(g_busy_timeout_ms.load()); !r) {
    return {V::Failed, "set catalog integrity busy timeout " + text_of(catalog) + ": " + r.error().text};
  }
  // The answer, or an error; an answer that is not text is an error too.
  auto answer = sqlite::with_busy_retry([&]() -> sqlite::SqlResult<std::string> {
    // The argument 1 ends the check at the first problem found; the single row holds either "ok"
    // or that problem's text.
    auto stmt = db->prepare("PRAGMA quick_check(1)");
    if (!stmt) return unexpected(std::move(stmt).error());
    auto row = stmt->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) return unexpected(sqlite::Error{0, "quick_check returned no row"});
    auto text = stmt->column_if_text(0);
    if (!text) return unexpected(sqlite::Error{0, "quick_check returned a value that is not text"});
    return *text;
  });
  if (!answer) {
    if (answer.error().damaged()) return {V::Damaged, answer.error().text};
    return {V::Failed, "check catalog integrity " + text_of(catalog) + ": " + answer.error().text};
  }
  if (equals_ignoring_ascii_case(*answer, "ok")) return {V::Ok, {}};
  return {V::Damaged, *answer};
}

Status enable_wal(sqlite::Connection& db, const stdfs::path& catalog) {
  std::string mode;
  {
    // The mode is copied out so that the mutex is not held while the statement waits on a busy
    // database.
    std::lock_guard lock(journal_mode_mutex());
    mode = requested_journal_mode();
  }
  const std::string sql = "PRAGMA journal_mode = " + mode;  // a constant of the code or a test hook
  auto answer = sqlite::with_busy_retry([&]() -> sqlite::SqlResult<std::string> {
    auto stmt = db.prepare(sql);
    if (!stmt) return unexpected(std::move(stmt).error());
    auto row = stmt->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) return std::string();
    return stmt->column_text(0);
  });
  if (!answer) return unexpected("enable WAL for catalog " + text_of(catalog) + ": " + answer.error().text);
  // SQLite answers with the mode in force and need not raise an error when it cannot switch; an
  // in-memory database, for one, answers "memory". Success of the statement therefore proves
  // nothing until the answer is compared.
  if (!equals_ignoring_ascii_case(*answer, "wal")) {
    return unexpected("CATALOG.WAL_NOT_ACTIVE: " + text_of(catalog) + " returned journal_mode=" + *answer);
  }
  return {};
}

namespace testing_hooks {
void set_busy_timeout_ms(int milliseconds) { g_busy_timeout_ms.store(milliseconds); }
void set_requested_journal_mode(std::string mode) {
  std::lock_guard lock(journal_mode_mutex());
  requested_journal_mode() = std::move(mode);
}
std::uint64_t integrity_checks_run() { return g_integrity_checks.load(); }
}  // namespace testing_hooks

}  // namespace vd::catalog
