/*
 * Writes, updates, reads and deletes import task rows through SQL statements with numbered
 * parameters. The writing functions pass their SQL and a binding callback to run_statement, which
 * opens the catalog, runs the statement and gives back the number of changed rows;
 * load_import_task steps through its own query because it needs the columns. insert_import_task
 * has to come first for an id: the later updates match on the id and succeed without effect when
 * no row has it. finish_import_task converts a worker outcome and hands over to finish_import_run,
 * which writes the final state. Nothing is kept in memory between calls.
 */
#include "csv_import/import_tasks.hpp"

#include <algorithm>
#include <climits>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "csv_import/text_rules.hpp"

namespace vd::csv_import {

namespace {

// A connection with the import-task table ensured.
Result<sqlite::Connection, std::string> open_task_db(const stdfs::path& catalog) {
  // Preparation comes before opening, and the table is ensured last because that needs the open
  // connection. Each step's failure ends the call, so a caller that gets a connection can use the
  // table at once.
  if (auto prepared = catalog::prepare_catalog(catalog); !prepared) {
    return unexpected("open replay catalog " + catalog.string() + ": " + prepared.error());
  }
  auto db = catalog::open_catalog(catalog);
  if (!db) return unexpected(std::move(db).error());
  VD_TRY(catalog::init_import_task_schema(*db));
  return std::move(*db);
}

// Prepares, binds through `bind` and runs one statement; a failure becomes
// context + ": " + the database's text.
template <class Bind>
Result<std::int64_t, std::string> run_statement(const stdfs::path& catalog, std::string_view sql, std::string_view context,
                                                Bind bind) {
  auto db = open_task_db(catalog);
  // Passed on as it is: an open failure does not carry the statement's context text.
  if (!db) return unexpected(std::move(db).error());
  // The inner function gives prepare, bind and run one common exit, so the context is added in a
  // single place below. The statement is also destroyed at its end, while the connection is still
  // open.
  auto ran = [&]() -> sqlite::SqlResult<void> {
    auto stmt = db->prepare(sql);
    if (!stmt) return unexpected(std::move(stmt).error());
    VD_TRY(bind(*stmt));
    return stmt->run();
  }();
  if (!ran) return unexpected(std::string(context) + ": " + ran.error().text);
  // An UPDATE or DELETE that matches nothing is a success with 0 here. Only delete_import_task_row
  // passes the number on; the other callers drop it.
  return db->changes();
}

std::int64_t now() { return static_cast<std::int64_t>(now_ms()); }

// Gives the last path component only when path_text and the path's own string() agree on it; where
// the two conversions differ, the stored name is empty. A path ending in a separator has no last
// component and gives an empty name too.
std::string source_file_name(const std::string& source_path) {
  const stdfs::path name = stdfs::path(source_path).filename();
  const std::string text = path_text(name);
  return text == name.string() ? text : std::string();
}

}  // namespace

// insert_import_task writes 'running', so a new or restarted row counts as active at once.
bool is_active_status(std::string_view status) {
  for (std::string_view s : {"running", "opening", "cancelling", "finalizing"}) {
    if (equals_ascii_ci(status, s)) return true;
  }
  return false;
}

bool is_tickbin_target(std::string_view target) { return equals_ascii_ci(target, kTickbinTarget); }

// "/data/pkg/manifest.json" gives "/data/pkg". A bare "manifest.json" has no parent and gives an
// empty path, the same as blank text. load_import_task applies this, so its output_root can differ
// from the stored column.
stdfs::path task_output_root(std::string_view stored) {
  if (is_blank(stored)) return {};
  const stdfs::path p{std::string(stored)};
  if (equals_ascii_ci(p.filename().string(), "manifest.json")) return p.parent_path();
  return p;
}

Status insert_import_task(const stdfs::path& catalog, const NewImportTask& t) {
  // The conflict branch must reset every result column by name, because an existing row does not
  // fall back to the table's defaults: a column left out would show the previous run's value after
  // a restart. created_at_ms is left out on purpose, which keeps the first creation time. ?14
  // fills both time columns, so they are equal in a new row.
  static constexpr std::string_view kSql =
      "INSERT INTO import_tasks (id, source_path, source_file_name, source_schema, target_format, output_path, symbol, "
      "digits, price_scale, timezone_offset_minutes, performance_mode, parallel_workers, status, total_bytes, "
      "bytes_read, rows_read, rows_written, rows_skipped, created_at_ms, updated_at_ms, completed_at_ms, last_error, "
      "source_encoding, lenient, max_bad, source_layout) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'running', ?13, 0, 0, 0, 0, ?14, ?14, NULL, NULL, ?15, "
      "?16, ?17, ?18) "
      "ON CONFLICT(id) DO UPDATE SET source_path=excluded.source_path, source_file_name=excluded.source_file_name, "
      "source_schema=excluded.source_schema, source_encoding=excluded.source_encoding, lenient=excluded.lenient, "
      "max_bad=excluded.max_bad, source_layout=excluded.source_layout, "
      "target_format=excluded.target_format, output_path=excluded.output_path, symbol=excluded.symbol, "
      "digits=excluded.digits, price_scale=excluded.price_scale, "
      "timezone_offset_minutes=excluded.timezone_offset_minutes, performance_mode=excluded.performance_mode, "
      "parallel_workers=excluded.parallel_workers, status='running', total_bytes=excluded.total_bytes, bytes_read=0, "
      "rows_read=0, rows_written=0, rows_skipped=0, first_ns=NULL, last_ns=NULL, "
      "updated_at_ms=excluded.updated_at_ms, completed_at_ms=NULL, last_error=NULL, quality_score=NULL, "
      "quality_label='', quality_notes='[]', tick_duplicate_count=0, tick_gap_count=0, max_tick_gap_ms=NULL, "
      "max_spread_raw=NULL, max_spread_time_ms=NULL";
  // The numbers follow the VALUES list, not the field order of NewImportTask: source_encoding, for
  // example, is 15. A new column needs its place in the column list, the VALUES list, the conflict
  // branch and here.
  auto r = run_statement(catalog, kSql, "write csv import task", [&](sqlite::Statement& s) -> sqlite::SqlResult<void> {
    VD_TRY(s.bind(1, t.id));
    VD_TRY(s.bind(2, t.source_path));
    VD_TRY(s.bind(3, source_file_name(t.source_path)));
    VD_TRY(s.bind(4, t.source_schema));
    VD_TRY(s.bind(5, t.target_format));
    VD_TRY(s.bind(6, path_text(t.output_path)));
    VD_TRY(s.bind(7, t.symbol));
    VD_TRY(s.bind(8, static_cast<std::int64_t>(t.digits)));
    // capped leaves an absent scale absent, and load_import_task reads a NULL in this column back
    // as absent. A present value above INT64_MAX is stored as INT64_MAX, so it cannot turn
    // negative.
    VD_TRY(s.bind(9, capped(t.price_scale)));
    VD_TRY(s.bind(10, static_cast<std::int64_t>(t.timezone_offset_minutes)));
    VD_TRY(s.bind(11, t.performance_mode));
    VD_TRY(s.bind(12, capped(t.parallel_workers)));
    VD_TRY(s.bind(13, capped(t.total_bytes)));
    VD_TRY(s.bind(14, now()));
    VD_TRY(s.bind(15, t.source_encoding));
    VD_TRY(s.bind(16, static_cast<std::int64_t>(t.lenient ? 1 : 0)));
    VD_TRY(s.bind(17, capped(t.max_bad)));
    return s.bind(18, t.source_layout);
  });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

// Overwrites status, counters and last_error on each call, so a call without an error clears an
// earlier one. The stored status is not compared first, and the completion time is left alone.
Status update_import_progress(const stdfs::path& catalog, std::string_view id, std::string_view status,
                              const ImportProgressCounters& p, const std::optional<std::string>& error) {
  static constexpr std::string_view kSql =
      "UPDATE import_tasks SET status = ?2, bytes_read = ?3, "
      "total_bytes = CASE WHEN ?4 > 0 THEN ?4 ELSE total_bytes END, rows_read = ?5, rows_written = ?6, "
      "rows_skipped = ?7, updated_at_ms = ?8, last_error = ?9 WHERE id = ?1";
  auto r = run_statement(catalog, kSql, "update csv import task progress",
                         [&](sqlite::Statement& s) -> sqlite::SqlResult<void> {
                           VD_TRY(s.bind(1, id));
                           VD_TRY(s.bind(2, status));
                           VD_TRY(s.bind(3, capped(p.bytes_read)));
                           // Capping also matters for the SQL test ?4 > 0: a huge total that
                           // turned negative would be taken for an unknown one.
                           VD_TRY(s.bind(4, capped(p.total_bytes)));
                           VD_TRY(s.bind(5, capped(p.rows_read)));
                           VD_TRY(s.bind(6, capped(p.rows_written)));
                           VD_TRY(s.bind(7, capped(p.rows_skipped)));
                           VD_TRY(s.bind(8, now()));
                           return s.bind(9, error);
                         });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

// Changes the state only; counters, time range and quality stay as they are. With completing set,
// ?3 supplies both the update and the completion time, so the two are equal. Without it a stored
// completion time is kept, while last_error is replaced in both cases.
Status set_import_task_status(const stdfs::path& catalog, std::string_view id, std::string_view status,
                              const std::optional<std::string>& error, bool completing) {
  static constexpr std::string_view kSql =
      "UPDATE import_tasks SET status = ?2, updated_at_ms = ?3, "
      "completed_at_ms = CASE WHEN ?5 THEN ?3 ELSE completed_at_ms END, last_error = ?4 WHERE id = ?1";
  auto r = run_statement(catalog, kSql, "set csv import task status", [&](sqlite::Statement& s) -> sqlite::SqlResult<void> {
    VD_TRY(s.bind(1, id));
    VD_TRY(s.bind(2, status));
    VD_TRY(s.bind(3, now()));
    VD_TRY(s.bind(4, error));
    return s.bind(5, static_cast<std::int64_t>(completing ? 1 : 0));
  });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

Status finish_import_task(const stdfs::path& catalog, std::string_view id, std::string_view status,
                          const std::optional<WorkerOutcome>& outcome, const std::optional<stdfs::path>& output_path,
                          const std::optional<std::string>& error) {
  // Stays empty without an outcome, which tells finish_import_run to keep the stored counts and
  // quality.
  std::optional<FinishedRun> run;
  if (outcome) {
    const CsvImportWorkerSummary& c = outcome->counters;
    // The initializers are positional and must follow the field order of FinishedRun. An empty
    // path can stand in for a missing output path because stored_quality_fields does not read the
    // path.
    run = FinishedRun{c.rows_read, c.rows_written, c.rows_skipped, c.first_ns, c.last_ns,
                      stored_quality_fields(import_summary_from_worker(*outcome, output_path.value_or(stdfs::path())))};
  }
  return finish_import_run(catalog, id, status, run, output_path, error);
}

Status finish_import_run(const stdfs::path& catalog, std::string_view id, std::string_view status,
                         const std::optional<FinishedRun>& run, const std::optional<stdfs::path>& output_path,
                          const std::optional<std::string>& error) {
  // NULL has two meanings in this statement. Under COALESCE it keeps the stored value, so a run
  // that ends without a result keeps the counts of its last progress update, say 500 rows read.
  // The columns set directly (first_ns, last_ns, last_error and the three max_ columns) are
  // cleared by NULL. completed_at_ms is set for whatever status is passed.
  static constexpr std::string_view kSql =
      "UPDATE import_tasks SET status = ?2, output_path = COALESCE(?3, output_path), "
      "rows_read = COALESCE(?4, rows_read), rows_written = COALESCE(?5, rows_written), "
      "rows_skipped = COALESCE(?6, rows_skipped), first_ns = ?7, last_ns = ?8, updated_at_ms = ?9, "
      "completed_at_ms = ?9, last_error = ?10, quality_score = COALESCE(?11, quality_score), "
      "quality_label = COALESCE(?12, quality_label), quality_notes = COALESCE(?13, quality_notes), "
      "tick_duplicate_count = COALESCE(?14, tick_duplicate_count), tick_gap_count = COALESCE(?15, tick_gap_count), "
      "max_tick_gap_ms = ?16, max_spread_raw = ?17, max_spread_time_ms = ?18 WHERE id = ?1";
  auto r = run_statement(catalog, kSql, "finish csv import task", [&](sqlite::Statement& s) -> sqlite::SqlResult<void> {
    VD_TRY(s.bind(1, id));
    VD_TRY(s.bind(2, status));
    VD_TRY(output_path ? s.bind(3, path_text(*output_path)) : s.bind_null(3));
    // Both loops put NULL in the parameters that depend on a run, and the binds below replace it.
    // They must stay ahead of those binds, or they would wipe the values; 3, 9 and 10 are outside
    // the loops because they are bound on their own.
    for (int i = 4; i <= 8; ++i) VD_TRY(s.bind_null(i));
    for (int i = 11; i <= 18; ++i) VD_TRY(s.bind_null(i));
    VD_TRY(s.bind(9, now()));
    VD_TRY(s.bind(10, error));
    // Success with the NULLs in place: the statement still runs and stores the status, the times
    // and the error.
    if (!run) return {};
    const FinishedRun& c = *run;
    const StoredQualityFields* quality = &run->quality;
    VD_TRY(s.bind(4, capped(c.rows_read)));
    VD_TRY(s.bind(5, capped(c.rows_written)));
    VD_TRY(s.bind(6, capped(c.rows_skipped)));
    // With no rows written there is no time range, so both columns stay NULL rather than hold a 0
    // that would read as a real time. The row counts above are bound even when they are 0 and then
    // replace the stored ones.
    if (c.rows_written != 0) {
      VD_TRY(s.bind(7, c.first_ns));
      VD_TRY(s.bind(8, c.last_ns));
    }
    VD_TRY(s.bind(11, quality->score));
    VD_TRY(s.bind(12, quality->label));
    VD_TRY(s.bind(13, quality->notes_json));
    VD_TRY(s.bind(14, capped(quality->tick_duplicate_count)));
    VD_TRY(s.bind(15, capped(quality->tick_gap_count)));
    VD_TRY(s.bind(16, quality->max_tick_gap_ms));
    VD_TRY(s.bind(17, capped(quality->max_spread_raw)));
    return s.bind(18, quality->max_spread_time_ms);
  });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

Result<std::uint64_t, std::string> delete_import_task_row(const stdfs::path& catalog, std::string_view id) {
  // Has to come before run_statement, which would prepare the catalog and ensure its table just to
  // delete nothing. The link itself is examined, so a symbolic link with a missing target still
  // counts as present. Any error from this check, not just a missing file, ends the call with 0.
  std::error_code ec;
  (void)stdfs::symlink_status(catalog, ec);
  if (ec) return std::uint64_t{0};
  auto r = run_statement(catalog, "DELETE FROM import_tasks WHERE id = ?1",
                         "delete csv import task " + std::string(id),
                         [&](sqlite::Statement& s) { return s.bind(1, id); });
  if (!r) return unexpected(std::move(r).error());
  // Either 0 or 1, since the upsert in insert_import_task relies on id being unique.
  return static_cast<std::uint64_t>(*r);
}

// Matches the text that load_import_task builds, so the prefix here and the one in its fail helper
// must change together. The id between the two parts is not compared. A failure to open the
// catalog comes without this prefix and is not taken for a missing row.
bool is_missing_task_error(std::string_view error) {
  return error.starts_with("read csv import task ") && error.ends_with(kNoTaskRowText);
}

Result<StoredImportTask, std::string> load_import_task(const stdfs::path& catalog, std::string_view id) {
  auto db = open_task_db(catalog);
  if (!db) return unexpected(std::move(db).error());
  const auto fail = [&](std::string_view e) { return unexpected("read csv import task " + std::string(id) + ": " + std::string(e)); };
  // The column order here fixes the indexes used below, which count from 0, while the bound
  // parameter counts from 1. Adding a column at the end leaves the existing indexes valid.
  auto stmt = db->prepare(
      "SELECT id, source_path, source_schema, target_format, output_path, symbol, digits, price_scale, "
      "timezone_offset_minutes, performance_mode, parallel_workers, status, source_encoding, lenient, max_bad, "
      "source_layout FROM import_tasks "
      "WHERE id = ?1");
  if (!stmt) return fail(stmt.error().text);
  if (auto b = stmt->bind(1, id); !b) return fail(b.error().text);
  auto row = stmt->step();
  if (!row) return fail(row.error().text);
  // A step that succeeds but yields no row is the missing-task case; a failed step has already
  // returned with the database's text.
  if (!*row) return fail(kNoTaskRowText);
  StoredImportTask t;
  t.id = stmt->column_text(0);
  t.source_path = stmt->column_text(1);
  t.source_schema = stmt->column_text(2);
  t.target_format = stmt->column_text(3);
  t.output_root = task_output_root(stmt->column_text(4));
  t.symbol = stmt->column_text(5);
  const std::int64_t digits = stmt->column_int64(6);
  // A stored value outside 1..UINT32_MAX becomes 0 instead of being cut to 32 bits: 4294967298
  // would otherwise come out as 2.
  t.digits = digits >= 1 && digits <= UINT32_MAX ? static_cast<std::uint32_t>(digits) : 0;
  // NULL leaves the scale absent, and a negative value becomes 0. Cast directly, -1 would turn
  // into 18446744073709551615.
  if (!stmt->column_is_null(7)) t.price_scale = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt->column_int64(7)));
  const std::int64_t offset = stmt->column_int64(8);
  // An offset that does not fit 32 bits is read as 0, so it cannot wrap to some other offset.
  t.timezone_offset_minutes = offset >= INT32_MIN && offset <= INT32_MAX ? static_cast<std::int32_t>(offset) : 0;
  t.performance_mode = stmt->column_if_text(9);
  // Absent and 0 stay distinct, as for the price scale: NULL leaves the field empty, and a
  // negative number gives 0.
  if (!stmt->column_is_null(10)) {
    t.parallel_workers = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt->column_int64(10)));
  }
  t.status = stmt->column_text(11);
  t.source_encoding = stmt->column_text(12);
  t.lenient = stmt->column_int64(13) != 0;
  // The floor at 0 keeps a negative limit from becoming a huge unsigned one that would let nearly
  // any number of bad rows pass.
  t.max_bad = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt->column_int64(14)));
  t.source_layout = stmt->column_if_text(15);
  return t;
}

}  // namespace vd::csv_import
