// A small RAII layer over SQLite for every catalog user: connections,
// prepared statements, transactions and error codes.
//
// Every value goes into SQL as a bound parameter; statement texts are
// constants of the code. Errors carry SQLite's result code and its message.
// A connection serves one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vd::sqlite {

struct Error {
  int code = 0;      // the extended result code
  std::string text;  // SQLite's message, e.g. "database is locked"

  int primary() const { return code & 0xff; }
  // SQLITE_BUSY or SQLITE_LOCKED (any extended form).
  bool busy() const;
  // SQLITE_CORRUPT or SQLITE_NOTADB: the file is not a sound database.
  bool damaged() const;
};

template <class T>
using SqlResult = Result<T, Error>;

class Statement;

class Connection {
 public:
  enum class Mode { ReadWrite, ReadWriteCreate };

  Connection() = default;
  ~Connection() { close(); }
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  static SqlResult<Connection> open(const std::filesystem::path& path, Mode mode);

  SqlResult<void> set_busy_timeout(int milliseconds);
  // Closing leaves the files as they are: no checkpoint, and the write-ahead
  // log and its shared-memory file stay. For looking at a file that may be
  // damaged without changing it.
  SqlResult<void> keep_files_on_close();
  // Runs one or more statements that take no parameters.
  SqlResult<void> exec(std::string_view sql);
  SqlResult<Statement> prepare(std::string_view sql);
  std::int64_t changes() const;
  void close();

  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based, as ?1, ?2 ... in the statement text.
  SqlResult<void> bind(int index, std::int64_t value);
  SqlResult<void> bind(int index, double value);
  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqlResult<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  SqlResult<void> bind_null(int index);
  template <class T>
  SqlResult<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // True with a row to read, false when the statement is done.
  SqlResult<bool> step();
  // Steps to the end; for statements that return no rows.
  SqlResult<void> run();
  void reset();

  int column_count() const;
  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  // The column as text when it holds text, nothing otherwise (NULL, numbers, blobs).
  std::optional<std::string> column_if_text(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Error last_error(int rc) const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };

  static SqlResult<Transaction> begin(Connection& db, Kind kind = Kind::Deferred);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  SqlResult<void> commit();

 private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_ = nullptr;
};

// The catalog's busy retry schedule: at most five attempts, sleeping 25, 75,
// 200 and 400 ms after a busy or locked failure; any other failure, and the
// fifth busy one, ends the operation with that failure.
inline constexpr int kBusyWaitsMs[] = {25, 75, 200, 400};

template <class F>
auto with_busy_retry(F&& attempt) -> decltype(attempt()) {
  for (int wait : kBusyWaitsMs) {
    auto result = attempt();
    if (result || !result.error().busy()) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  return attempt();
}

}  // namespace vd::sqlite
