/*
 * Checks the preparation and opening of catalog files: the switch to write-ahead logging, the
 * integrity check that runs once for an existing file, the connection settings and the behaviour
 * under a lock. A process-wide counter tells how many checks have run, so tests compare its value
 * before and after instead of expecting an absolute number. Test hooks for the journal mode and
 * the busy timeout are global as well, and whoever sets one must put it back. A temporary
 * repository gives each test a path that has not been prepared before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/recovery.hpp"
#include "catalog_fixture.hpp"

namespace vd::catalog {
namespace {

using test::journal_mode;
using test::Repo;
using test::write_text;

TEST(PathKey, TurnsBackslashesIntoSlashesAndKeepsLetterCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Data\\Catalog.sqlite", "C:/Data/Catalog.sqlite"},
      {"c:/data/catalog.sqlite", "c:/data/catalog.sqlite"},
      {"/repo/Ä\\b", "/repo/Ä/b"},
      {"", ""},
  };
  // Only the separators change: non-ASCII letters pass through and an empty path stays empty.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalized_path_key(in), out);
  EXPECT_NE(normalized_path_key("/Data/catalog.sqlite"), normalized_path_key("/data/catalog.sqlite"));
}

TEST(PrepareCatalog, FreshRepositoryGetsAnEmptyWalCatalogWithoutIntegrityCheck) {
  Repo repo;
  // None of these folders exists yet, so preparation has to create the whole chain.
  const auto catalog = repo.dir() / "nested" / "repo" / "catalog.sqlite";
  const auto checks = testing_hooks::integrity_checks_run();
  // In the second round the file exists, yet no check may run, because the first round has already
  // recorded the path as prepared.
  for (int round = 0; round < 2; ++round) {
    auto prepared = prepare_catalog(catalog);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_FALSE(prepared->rebuild_required);
    EXPECT_FALSE(prepared->recovery_dir);
    EXPECT_FALSE(prepared->marker_error);
  }
  EXPECT_EQ(testing_hooks::integrity_checks_run(), checks);
  EXPECT_EQ(journal_mode(catalog), "wal");
  EXPECT_FALSE(stdfs::exists(repo.dir() / "nested" / "repo" / "catalog-recovery"));
}

TEST(PrepareCatalog, ExistingHealthyCatalogIsCheckedOnceAndSwitchedToWal) {
  Repo repo;
  repo.make_healthy();
  const auto checks = testing_hooks::integrity_checks_run();
  ASSERT_TRUE(prepare_catalog(repo.catalog()));
  ASSERT_TRUE(prepare_catalog(repo.catalog()));
  // Two preparations, one check: the second relies on the first one's result.
  EXPECT_EQ(testing_hooks::integrity_checks_run(), checks + 1);
  EXPECT_EQ(journal_mode(repo.catalog()), "wal");
  auto db = open_catalog(repo.catalog());
  ASSERT_TRUE(db);
  auto count = db->prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count && count->step());
  // The ten rows from make_healthy must survive the switch to WAL.
  EXPECT_EQ(count->column_int64(0), 10);
}

TEST(PrepareCatalog, CatalogDeletedWhileRunningIsRecreatedWithoutCheck) {
  Repo repo;
  repo.make_healthy();
  ASSERT_TRUE(prepare_catalog(repo.catalog()));
  // The path stays remembered as prepared while its files are gone, so preparation must notice the
  // missing file and set WAL again on a new one.
  for (const auto& p : catalog_file_set(repo.catalog())) stdfs::remove(p);
  const auto checks = testing_hooks::integrity_checks_run();
  ASSERT_TRUE(prepare_catalog(repo.catalog()));
  EXPECT_EQ(testing_hooks::integrity_checks_run(), checks);
  EXPECT_EQ(journal_mode(repo.catalog()), "wal");
}

TEST(PrepareCatalog, SixteenThreadsRunOneIntegrityCheck) {
  Repo repo;
  repo.make_healthy(200);
  const auto checks = testing_hooks::integrity_checks_run();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // All threads race for one unprepared path. One of them runs the check, and the other fifteen
  // must still get a success.
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (prepare_catalog(repo.catalog())) ok.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 16);
  EXPECT_EQ(testing_hooks::integrity_checks_run(), checks + 1);
}

TEST(PrepareCatalog, PathWithoutParentFails) {
  // A bare file name has an empty parent path, so there is no folder to create or to hold recovery
  // files.
  auto r = prepare_catalog("catalog.sqlite");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "catalog path has no parent: catalog.sqlite");
}

TEST(PrepareCatalog, JournalModeOtherThanWalFailsAndIsNotRemembered) {
  Repo repo;
  testing_hooks::set_requested_journal_mode("DELETE");
  auto r = prepare_catalog(repo.catalog());
  // Restored before the first assertion, since a failing ASSERT leaves the test and would pass
  // DELETE on to later tests.
  testing_hooks::set_requested_journal_mode("WAL");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "CATALOG.WAL_NOT_ACTIVE: " + repo.catalog().string() + " returned journal_mode=delete");
  const auto checks = testing_hooks::integrity_checks_run();
  ASSERT_TRUE(prepare_catalog(repo.catalog()));  // the file exists now and is checked: not remembered
  EXPECT_EQ(testing_hooks::integrity_checks_run(), checks + 1);
  EXPECT_EQ(journal_mode(repo.catalog()), "wal");
}

TEST(OpenCatalog, AppliesTheSharedSettings) {
  Repo repo;
  auto db = open_catalog(repo.dir() / "sub" / "catalog.sqlite");
  ASSERT_TRUE(db) << db.error();
  // SQLite keeps these settings per connection, not in the file, so they are read through the very
  // connection that open_catalog returned.
  const std::pair<const char*, std::int64_t> settings[] = {
      {"PRAGMA foreign_keys", 1}, {"PRAGMA synchronous", 1}, {"PRAGMA wal_autocheckpoint", 1000}, {"PRAGMA busy_timeout", 5000}};
  for (const auto& [sql, value] : settings) {
    auto stmt = db->prepare(sql);
    ASSERT_TRUE(stmt && stmt->step()) << sql;
    EXPECT_EQ(stmt->column_int64(0), value) << sql;
  }
}

TEST(OpenCatalog, FolderThatCannotBeCreatedIsReported) {
  Repo repo;
  // A regular file stands where the folder should be, so creating the directory must fail.
  write_text(repo.dir() / "file", "x");
  auto db = open_catalog(repo.dir() / "file" / "catalog.sqlite");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().rfind("create catalog directory " + (repo.dir() / "file").string() + ": ", 0), 0u) << db.error();
}

// Another connection holds the write lock of a rollback-journal catalog (a
// pending write), so readers get SQLITE_BUSY through every attempt.
class LockedCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.make_healthy();
    holder_ = std::move(*sqlite::Connection::open(repo_.catalog(), sqlite::Connection::Mode::ReadWrite));
    // In rollback-journal mode an exclusive transaction shuts out readers too. In WAL mode they
    // could still read, so the fixture depends on make_healthy's default mode.
    ASSERT_TRUE(holder_.exec("BEGIN EXCLUSIVE; INSERT INTO t (v) VALUES ('pending');"));
    // Each attempt waits this long for the lock; 20 ms instead of the usual 5000 keeps the
    // repeated attempts short.
    testing_hooks::set_busy_timeout_ms(20);
  }
  void TearDown() override { testing_hooks::set_busy_timeout_ms(kBusyTimeoutMs); }

  Repo repo_;
  // Declared after repo_, so it is destroyed first and the connection closes before the repository
  // object goes.
  sqlite::Connection holder_;
};

TEST_F(LockedCatalog, IntegrityCheckFailsAfterAllAttemptsAndNothingIsQuarantined) {
  auto r = prepare_catalog(repo_.catalog());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "check catalog integrity " + repo_.catalog().string() + ": database is locked");
  // A lock says nothing about the file's content, so it must leave neither a recovery folder nor a
  // rebuild marker.
  EXPECT_FALSE(stdfs::exists(repo_.recovery_root()));
  EXPECT_FALSE(stdfs::exists(repo_.marker()));
  // Once the lock is gone the next preparation checks again and succeeds.
  ASSERT_TRUE(holder_.exec("ROLLBACK"));
  EXPECT_TRUE(prepare_catalog(repo_.catalog()));
}

TEST_F(LockedCatalog, OpeningFailsWhenTheSettingsStayBusy) {
  // SQLite opens the file lazily, so the lock first shows when the settings are applied, and the
  // error text names that step.
  auto db = open_catalog(repo_.catalog());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "configure replay catalog " + repo_.catalog().string() + ": database is locked");
}

}  // namespace
}  // namespace vd::catalog
