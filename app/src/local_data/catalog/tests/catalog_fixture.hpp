// A data repository folder for catalog tests, with helpers that make healthy,
// damaged and locked catalog files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/sqlite.hpp"
#include "common/testing/temp_dir.hpp"

namespace vd::catalog::test {

namespace stdfs = std::filesystem;

// A file that cannot be opened reads as an empty string.
inline std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // caller goes on. An existing file is replaced.
  std::ofstream(p, std::ios::binary) << text;
}

// The rows of a query as "a|b;c|d;" (NULL for a null column), or the error.
inline std::string rows_text(sqlite::Connection& db, const std::string& sql) {
  std::string out;
  auto stmt = db.prepare(sql);
  if (!stmt) return "error: " + stmt.error().text;
  while (stmt->step().value_or(false)) {
    for (int i = 0; i < stmt->column_count(); ++i) {
      out += stmt->column_is_null(i) ? "NULL" : stmt->column_text(i);
      // A bar goes between columns and a semicolon after the last, so two rows of two columns read
      // "a|b;c|d;".
      out += i + 1 < stmt->column_count() ? "|" : ";";
    }
  }
  return out;
}

// Gives out paths inside one temporary folder. Nothing but the folder exists at first, so a test
// decides whether it starts with a missing or a filled catalog.
class Repo {
 public:
  const stdfs::path& dir() const { return dir_.path(); }
  stdfs::path catalog() const { return dir_.path() / "catalog.sqlite"; }
  stdfs::path marker() const { return dir_.path() / ".catalog-rebuild-required.json"; }
  stdfs::path recovery_root() const { return dir_.path() / "catalog-recovery"; }

  // A database in rollback-journal mode with `rows` rows in table t.
  void make_healthy(int rows = 10, bool wal = false) const {
    auto db = sqlite::Connection::open(catalog(), sqlite::Connection::Mode::ReadWriteCreate);
    ASSERT_TRUE(db);
    // The journal mode cannot be changed inside a transaction, so this comes before BEGIN.
    ASSERT_TRUE(db->exec(wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE"));
    // One transaction around all inserts avoids a separate commit for each row.
    ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); BEGIN"));
    auto ins = db->prepare("INSERT INTO t (v) VALUES (?1)");
    ASSERT_TRUE(ins);
    for (int i = 0; i < rows; ++i) {
      ASSERT_TRUE(ins->bind(1, std::string(200, static_cast<char>('a' + i % 26))));
      ASSERT_TRUE(ins->run());
      // SQLite refuses new bindings on a stepped statement until it is reset.
      ins->reset();
    }
    ASSERT_TRUE(db->exec("COMMIT"));
  }

  // The recovery folders made so far.
  std::vector<stdfs::path> recovery_dirs() const {
    std::vector<stdfs::path> out;
    std::error_code ec;
    // With an error code, a missing folder gives an end iterator instead of an exception, so the
    // result is an empty list.
    for (const auto& e : stdfs::directory_iterator(recovery_root(), ec)) out.push_back(e.path());
    return out;
  }

 private:
  testing::TempDir dir_;
};

inline std::string journal_mode(const stdfs::path& catalog) {
  // Opened without the create flag, so asking about a missing catalog reports a failure and does
  // not make the file.
  auto db = sqlite::Connection::open(catalog, sqlite::Connection::Mode::ReadWrite);
  if (!db) return "open failed: " + db.error().text;
  auto stmt = db->prepare("PRAGMA journal_mode");
  if (!stmt || !stmt->step()) return "query failed";
  return stmt->column_text(0);
}

}  // namespace vd::catalog::test
