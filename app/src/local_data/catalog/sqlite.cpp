/*
 * Wraps SQLite's C interface: a failing result code is turned at once into an Error holding the
 * connection's code and message. A Connection prepares Statements, and each keeps the raw handle
 * so that it can read its own error texts. A Statement is bound, stepped and read, then reset
 * before it is bound again. A Transaction points to its Connection object, so that object must
 * stay in place until the transaction has ended.
 */
#include "local_data/catalog/sqlite.hpp"

#include <sqlite3.h>

#include <climits>

namespace vd::sqlite {
namespace {

// The message belongs to the connection's latest call, so read it before making another. Without a
// handle only the code's general text is left.
Error error_of(sqlite3* db, int rc) {
  if (db != nullptr) return {sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
  return {rc, sqlite3_errstr(rc)};
}

// SQLite takes lengths as int and reads a negative one as "up to the first NUL", so sizes above
// INT_MAX are capped instead of cast.
int text_length(std::string_view text) {
  return text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

}  // namespace

// Comparing the low byte catches extended forms too: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff
// is 5, SQLITE_BUSY.
bool Error::busy() const { return primary() == SQLITE_BUSY || primary() == SQLITE_LOCKED; }
bool Error::damaged() const { return primary() == SQLITE_CORRUPT || primary() == SQLITE_NOTADB; }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

SqlResult<Connection> Connection::open(const std::filesystem::path& path, Mode mode) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::ReadWriteCreate) flags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands out a handle even when opening fails, so it is owned before the check;
  // the error is built before the destructor closes it.
  Connection db(raw);
  if (rc != SQLITE_OK) return unexpected(error_of(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

SqlResult<void> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return unexpected(error_of(db_, rc));
  return {};
}

SqlResult<void> Connection::keep_files_on_close() {
  int no_checkpoint = 1;
  int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &no_checkpoint);
  if (rc != SQLITE_OK) return unexpected(error_of(db_, rc));
  int persist = 1;
  rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  if (rc != SQLITE_OK) return unexpected(error_of(db_, rc));
  return {};
}

SqlResult<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return unexpected(error_of(db_, rc));
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), text_length(sql), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return unexpected(error_of(db_, rc));
  }
  return Statement(raw, db_);
}

std::int64_t Connection::changes() const { return sqlite3_changes(db_); }

void Connection::close() {
  // With statements still open, close_v2 defers the real close until the last is finalized, so a
  // Statement may be destroyed after its Connection.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    db_ = other.db_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Error Statement::last_error(int rc) const { return error_of(db_, rc); }

SqlResult<void> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return unexpected(last_error(rc));
  return {};
}

SqlResult<void> Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return unexpected(last_error(rc));
  return {};
}

SqlResult<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step().
  const int rc = sqlite3_bind_text(stmt_, index, text.data(), text_length(text), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return unexpected(last_error(rc));
  return {};
}

SqlResult<void> Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return unexpected(last_error(rc));
  return {};
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return unexpected(last_error(rc));
}

SqlResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Resetting alone keeps the old values; after clearing, a parameter not bound again is NULL.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  // Fetch the text before its length: this call may convert the value, and the byte count must
  // describe the converted form.
  const auto* text = sqlite3_column_text(stmt_, index);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

std::optional<std::string> Statement::column_if_text(int index) const {
  // The type is checked first because column_text would turn a number into text.
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::nullopt;
  return column_text(index);
}

SqlResult<Transaction> Transaction::begin(Connection& db, Kind kind) {
  VD_TRY(db.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  // Commit and move both clear db_, so only an unfinished transaction rolls back here.
  if (db_ != nullptr && db_->is_open()) (void)db_->exec("ROLLBACK");
}

SqlResult<void> Transaction::commit() {
  auto done = db_->exec("COMMIT");
  // After a failed COMMIT db_ stays set, so the caller can try again or let the destructor roll
  // back.
  if (done) db_ = nullptr;
  return done;
}

}  // namespace vd::sqlite
