/*
 * Keeps the rows of downloads in the SQLite catalog of a data repository, and holds cancellations
 * and the rate limit in process memory. The functions that read or change rows open their own
 * connection through connect_replay_catalog, which first creates the folders and the schema, so
 * they also work on an empty repository. A row is written by id, may then be superseded, marked
 * interrupted or deleted, and is listed until it is completed or superseded. Cancellations carry
 * rising sequence numbers under one mutex: a download takes a mark when it is requested and later
 * clears what that mark covers.
 */
#include "data_center/repository.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <map>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "data_center/normalize.hpp"
#include "platform/text.hpp"

namespace vd::data_center {
namespace {

// Runs on each connect, hence IF NOT EXISTS in both statements. A table already there keeps its
// columns, so a column added to this text would not reach it.
constexpr std::string_view kDownloadTaskDdl = R"sql(
CREATE TABLE IF NOT EXISTS download_tasks (
  id TEXT PRIMARY KEY,
  symbol TEXT NOT NULL,
  package_name TEXT NOT NULL DEFAULT '',
  data_format TEXT NOT NULL DEFAULT '',
  catalog_version TEXT,
  manifest_url TEXT,
  local_path TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL,
  total_chunks INTEGER,
  completed_chunks INTEGER,
  failed_chunks INTEGER,
  part_bytes INTEGER,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  last_error TEXT
);
CREATE INDEX IF NOT EXISTS idx_download_tasks_symbol_status ON download_tasks(symbol, status, updated_at_ms);
)sql";

constexpr std::string_view kCompleted = "completed";
constexpr std::string_view kSuperseded = "superseded";

// Reads NULL and negative values as absent. Cast straight to unsigned, a stored -1 would come back
// as 18446744073709551615.
std::optional<std::uint64_t> non_negative(const sqlite::Statement& s, int column) {
  if (s.column_is_null(column) || s.column_int64(column) < 0) return std::nullopt;
  return static_cast<std::uint64_t>(s.column_int64(column));
}

// Guards the map below and g_cancel_sequence together, since a cancellation changes both.
std::mutex& cancel_mutex() {
  static std::mutex m;
  return m;
}
// Symbol -> the sequence number of its latest cancellation.
std::map<std::string, std::uint64_t, std::less<>>& cancellations() {
  // std::less<> lets find take a string_view without building a string.
  static std::map<std::string, std::uint64_t, std::less<>> set;
  return set;
}
std::uint64_t g_cancel_sequence = 0;  // under cancel_mutex
std::atomic<std::uint64_t> g_rate_limit{0};

nlohmann::ordered_json opt_json(const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; }
nlohmann::ordered_json opt_json(const std::optional<std::uint64_t>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; }

}  // namespace

Status open_replay_catalog(const std::filesystem::path& repository) {
  auto db = connect_replay_catalog(repository);
  if (!db) return unexpected(std::move(db).error());
  return {};
}

Result<sqlite::Connection, std::string> connect_replay_catalog(const std::filesystem::path& repository) {
  // Folders come ahead of any catalog access; the first failure ends the call, and those already
  // made stay.
  for (std::string_view sub : {kChunksFolder, std::string_view("indexes"), std::string_view("temp"), std::string_view("logs")}) {
    const auto path = repository / std::string(sub);
    if (auto r = fs::create_directories(path); !r) {
      return unexpected("create replay data dir " + path_text(path) + ": " + r.error().text);
    }
  }
  const auto path = repository / std::string(catalog::kCatalogFileName);
  const std::string shown = path_text(path);
  if (auto prepared = catalog::prepare_catalog(path); !prepared) {
    return unexpected("open replay catalog " + shown + ": " + prepared.error());
  }
  auto db = catalog::open_catalog(path);
  if (!db) return unexpected("open replay catalog " + shown + ": " + db.error());
  // The shared schema is a superset of what the data center needs.
  VD_TRY(catalog::init_local_data_catalog_schema(*db));
  VD_TRY(ensure_download_task_schema(*db));
  return db;
}

Status ensure_download_task_schema(sqlite::Connection& db) {
  // Another connection may hold the write lock. Running the text again is harmless because of IF
  // NOT EXISTS, even if the first try made the table but not the index.
  auto r = sqlite::with_busy_retry([&] { return db.exec(kDownloadTaskDdl); });
  if (!r) return unexpected("init data center download task schema: " + r.error().text);
  return {};
}

// Inserts the record or overwrites the row of the same id in one statement, so no separate look-up
// can race with another writer. last_error is overwritten like the rest: a record without an error
// clears the one stored before.
Status upsert_download_task(const std::filesystem::path& repository, const DownloadTaskRecord& t) {
  auto db = connect_replay_catalog(repository);
  if (!db) return unexpected(std::move(db).error());
  auto fail = [](const sqlite::Error& e) { return Status(unexpected("write data center download task: " + e.text)); };
  auto stmt = db->prepare(
      "INSERT INTO download_tasks (id, symbol, package_name, data_format, catalog_version, manifest_url, local_path, status, "
      "total_chunks, completed_chunks, failed_chunks, part_bytes, created_at_ms, updated_at_ms, last_error) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
      "ON CONFLICT(id) DO UPDATE SET symbol = excluded.symbol, package_name = excluded.package_name, "
      "data_format = excluded.data_format, catalog_version = excluded.catalog_version, manifest_url = excluded.manifest_url, "
      "local_path = excluded.local_path, status = excluded.status, total_chunks = excluded.total_chunks, "
      "completed_chunks = excluded.completed_chunks, failed_chunks = excluded.failed_chunks, part_bytes = excluded.part_bytes, "
      "updated_at_ms = excluded.updated_at_ms, last_error = excluded.last_error");
  if (!stmt) return fail(stmt.error());
  // The order must follow ?1 to ?15 in the statement. saturate brings the unsigned counts into
  // SQLite's signed 64-bit range and leaves absent ones absent.
  if (auto b = bind_all(*stmt, t.id, t.symbol, t.package_name, t.data_format, t.catalog_version, t.manifest_url, t.local_path,
                        t.status, saturate(t.total_chunks), saturate(t.completed_chunks), saturate(t.failed_chunks),
                        saturate(t.part_bytes), saturate(t.created_at_ms), saturate(t.updated_at_ms), t.last_error);
      !b) {
    return fail(b.error());
  }
  if (auto r = stmt->run(); !r) return fail(r.error());
  return {};
}

namespace {

// One statement that changes task rows, its failures reported under `context`.
template <class... V>
Status change_download_tasks(const std::filesystem::path& repository, std::string_view sql, std::string_view context,
                             const V&... values) {
  // The full connect makes sure the table exists before the statement is prepared. A statement
  // that matches no row still succeeds.
  auto db = connect_replay_catalog(repository);
  if (!db) return unexpected(std::move(db).error());
  auto fail = [&](const sqlite::Error& e) { return Status(unexpected(std::string(context) + ": " + e.text)); };
  auto stmt = db->prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = bind_all(*stmt, values...); !b) return fail(b.error());
  if (auto r = stmt->run(); !r) return fail(r.error());
  return {};
}

}  // namespace

Status supersede_download_tasks(const std::filesystem::path& repository, std::string_view symbol,
                                const std::optional<std::string>& keep_id) {
  // upper(trim()) on both sides makes " eurusd" meet "EURUSD". ?1 serves twice, as the new status
  // and as one to skip, so rows already superseded keep their updated_at_ms. A missing keep_id is
  // bound as text rather than NULL because id <> NULL is never true in SQL and the update would
  // then change nothing.
  return change_download_tasks(repository,
                               "UPDATE download_tasks SET status = ?1, updated_at_ms = ?2 "
                               "WHERE upper(trim(symbol)) = upper(trim(?3)) AND status NOT IN (?4, ?1) AND id <> ?5",
                               "supersede data center download tasks", kSuperseded, saturate(now_ms()), symbol, kCompleted,
                               keep_id.value_or(""));
}

Status mark_interrupted_download_tasks(const std::filesystem::path& repository) {
  // Checked first because connecting would create the folders and a new catalog just to find no
  // rows.
  if (!std::filesystem::exists(repository / std::string(catalog::kCatalogFileName))) return {};
  // A row already interrupted is not among these states, so a second start leaves its time and
  // note as they are. COALESCE writes the note just where last_error is NULL.
  return change_download_tasks(repository,
                               "UPDATE download_tasks SET status = ?1, updated_at_ms = ?2, last_error = COALESCE(last_error, ?3) "
                               "WHERE status IN ('queued', 'pausing', 'cancelling', 'downloading')",
                               "mark interrupted data center download tasks", std::string_view("interrupted"),
                               saturate(now_ms()), kInterruptedDownloadNote);
}

Result<std::vector<DownloadTaskRecord>, std::string> list_download_tasks(const std::filesystem::path& repository) {
  auto db = connect_replay_catalog(repository);
  if (!db) return unexpected(std::move(db).error());
  // The column order is the index order used below, from 0 for id to 14 for last_error. Rows past
  // the 80th are dropped without a sign to the caller.
  auto stmt = db->prepare(
      "SELECT id, symbol, package_name, data_format, catalog_version, manifest_url, local_path, status, total_chunks, "
      "completed_chunks, failed_chunks, part_bytes, created_at_ms, updated_at_ms, last_error FROM download_tasks "
      "WHERE status <> ?1 AND status <> ?2 ORDER BY updated_at_ms DESC, created_at_ms DESC LIMIT 80");
  if (!stmt) return unexpected("query data center download tasks: " + stmt.error().text);
  if (auto b = bind_all(*stmt, kCompleted, kSuperseded); !b) return unexpected("query data center download tasks: " + b.error().text);
  std::vector<DownloadTaskRecord> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      return unexpected((out.empty() ? "read data center download tasks: " : "read data center download task row: ") +
                        row.error().text);
    }
    if (!*row) break;
    DownloadTaskRecord t;
    std::string* texts[] = {&t.id, &t.symbol, &t.package_name, &t.data_format};
    for (int i = 0; i < 4; ++i) {
      // SQLite does not force a TEXT column to hold text; a blob is possible. In the required
      // columns that fails the whole list, in the nullable ones below it reads as absent.
      auto v = stmt->column_if_text(i);
      if (!v) return unexpected(std::string("read data center download task row: column ") + std::to_string(i) + " is not text");
      *texts[i] = std::move(*v);
    }
    t.catalog_version = stmt->column_if_text(4);
    t.manifest_url = stmt->column_if_text(5);
    auto local = stmt->column_if_text(6);
    auto status = stmt->column_if_text(7);
    if (!local || !status) return unexpected(std::string("read data center download task row: a text column holds no text"));
    t.local_path = std::move(*local);
    t.status = std::move(*status);
    // Changes the returned record, not the row, so the table keeps the state that
    // mark_interrupted_download_tasks looks for.
    if (t.status == "queued" || t.status == "pausing" || t.status == "cancelling" || t.status == "downloading") {
      t.status = "paused";
    }
    t.total_chunks = non_negative(*stmt, 8);
    t.completed_chunks = non_negative(*stmt, 9);
    t.failed_chunks = non_negative(*stmt, 10);
    t.part_bytes = non_negative(*stmt, 11);
    t.created_at_ms = non_negative(*stmt, 12).value_or(0);
    t.updated_at_ms = non_negative(*stmt, 13).value_or(0);
    t.last_error = stmt->column_if_text(14);
    out.push_back(std::move(t));
  }
  return out;
}

std::string download_tasks_json(const std::vector<DownloadTaskRecord>& tasks) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& t : tasks) {
    nlohmann::ordered_json o;
    o["id"] = t.id;
    o["symbol"] = t.symbol;
    o["packageName"] = t.package_name;
    o["dataFormat"] = t.data_format;
    o["catalogVersion"] = opt_json(t.catalog_version);
    o["manifestUrl"] = opt_json(t.manifest_url);
    o["localPath"] = t.local_path;
    o["status"] = t.status;
    o["totalChunks"] = opt_json(t.total_chunks);
    o["completedChunks"] = opt_json(t.completed_chunks);
    o["failedChunks"] = opt_json(t.failed_chunks);
    o["partBytes"] = opt_json(t.part_bytes);
    o["createdAtMs"] = t.created_at_ms;
    o["updatedAtMs"] = t.updated_at_ms;
    o["lastError"] = opt_json(t.last_error);
    list.push_back(std::move(o));
  }
  // Indent -1 gives one line. The replace handler writes U+FFFD for bytes that are not UTF-8; the
  // default handler would throw, and one bad row would cost the whole reply.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status delete_download_tasks(const std::filesystem::path& repository, const std::optional<std::string>& task_id_arg,
                             const std::optional<std::string>& symbol_arg) {
  // Blank arguments count as missing. The symbol is upper-cased here because the SQL below applies
  // UPPER to the column alone.
  const std::string task_id(trim(task_id_arg.value_or("")));
  const std::string symbol = ascii_upper(trim(symbol_arg.value_or("")));
  if (task_id.empty() && symbol.empty()) return unexpected(std::string(kDeleteTaskInvalidText));
  auto db = connect_replay_catalog(repository);
  if (!db) return unexpected(std::move(db).error());
  // The lock is per symbol, so a call that gives just an id looks up the symbol of its row. An id
  // without a row leaves this empty and takes no lock.
  std::string lock_symbol = symbol;
  if (lock_symbol.empty()) {
    if (auto q = db->prepare("SELECT symbol FROM download_tasks WHERE id = ?1")) {
      if (q->bind(1, task_id)) {
        if (auto row = q->step(); row && *row) lock_symbol = q->column_if_text(0).value_or("");
      }
    }
  }
  // Declared outside the block so that the lock lasts until return, past the DELETE.
  std::optional<resource_locks::ResourceLockGuard> guard;
  if (!lock_symbol.empty()) {
    auto g = resource_locks::acquire({resource_locks::ResourceKey::asset(lock_symbol)});
    if (!g) return unexpected(std::move(g).error());
    guard = std::move(*g);
  }
  const bool both = !task_id.empty() && !symbol.empty();
  // With both arguments the condition is OR: id t1 with symbol EURUSD removes row t1 and the
  // unfinished EURUSD rows. The forms take three or two parameters, so the binding below must
  // choose by the same tests. Deleting no row counts as success.
  auto stmt = db->prepare(both ? "DELETE FROM download_tasks WHERE (id = ?1 OR UPPER(symbol) = ?2) AND status <> ?3"
                          : task_id.empty() ? "DELETE FROM download_tasks WHERE UPPER(symbol) = ?1 AND status <> ?2"
                                            : "DELETE FROM download_tasks WHERE id = ?1 AND status <> ?2");
  auto fail = [](const sqlite::Error& e) { return Status(unexpected("delete data center download task: " + e.text)); };
  if (!stmt) return fail(stmt.error());
  auto bound = both ? bind_all(*stmt, task_id, symbol, kCompleted) : bind_all(*stmt, task_id.empty() ? symbol : task_id, kCompleted);
  if (!bound) return fail(bound.error());
  if (auto r = stmt->run(); !r) return fail(r.error());
  return {};
}

Status cancel_download(std::string_view raw) {
  auto symbol = normalize_symbol(raw);
  if (!symbol) return unexpected(std::string(kCancelSymbolText));
  std::lock_guard lock(cancel_mutex());
  // Cancelling again overwrites the number with a later one, so a mark taken between the two no
  // longer covers it.
  cancellations()[*symbol] = ++g_cancel_sequence;
  return {};
}

// Compares the text as given with normalised keys, so callers must pass the normalised symbol. The
// answer stays true until clear_download_cancellation removes the entry.
bool is_download_cancelled(std::string_view symbol) {
  std::lock_guard lock(cancel_mutex());
  return cancellations().find(symbol) != cancellations().end();
}

std::uint64_t download_start_mark() {
  std::lock_guard lock(cancel_mutex());
  return g_cancel_sequence;
}

// With mark 3, an entry numbered 2 or 3 is erased and one numbered 4 stays, because it came in
// after the request and is meant for the new download.
void clear_download_cancellation(std::string_view symbol, std::uint64_t mark) {
  std::lock_guard lock(cancel_mutex());
  if (auto it = cancellations().find(symbol); it != cancellations().end() && it->second <= mark) cancellations().erase(it);
}

void set_download_rate_limit(std::uint64_t bytes_per_second) { g_rate_limit.store(bytes_per_second); }
std::uint64_t download_rate_limit() { return g_rate_limit.load(); }

// A plain cast would turn 9223372036854775808 into a negative number, which non_negative would
// later read as absent. Here it is stored as 9223372036854775807.
std::int64_t saturate(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                    : static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> saturate(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return saturate(*v);
}

}  // namespace vd::data_center
