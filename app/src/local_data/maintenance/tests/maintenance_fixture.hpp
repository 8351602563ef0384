// A data folder for the upkeep tests: the application data folder with its
// projects folder, the repository inside it, a catalog, tick files and
// project records made by the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/testing/temp_dir.hpp"
#include "local_data/maintenance/deletion_journal.hpp"
#include "project/load.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::maintenance::test {

namespace stdfs = std::filesystem;
using catalog::test::read_text;
using catalog::test::write_text;

// The symbol inside the file is EURUSD whatever the file is called. A failed ASSERT leaves just
// this helper, not the calling test.
inline void write_ticks(const stdfs::path& file, int count = 10) {
  stdfs::create_directories(file.parent_path());
  auto w = tickbin::TickbinWriter::create(file, "EURUSD", 5);
  ASSERT_TRUE(w);
  // Seconds scaled to nanoseconds; tick i lies i seconds after the start.
  constexpr std::int64_t kStart = 1704240000LL * 1'000'000'000;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(w->append({kStart + i * 1'000'000'000LL, 1.1, 1.1001}));
  ASSERT_TRUE(std::move(*w).finish());
}

class DataFolder {
 public:
  // The catalog and ".deletions" are not made here, so a test can check whether the code under
  // test created them.
  DataFolder() {
    stdfs::create_directories(projects());
    stdfs::create_directories(repository());
  }
  stdfs::path app() const { return dir_.path(); }
  stdfs::path projects() const { return app() / "projects"; }
  stdfs::path repository() const { return app() / "VomarReplayData"; }
  stdfs::path catalog_path() const { return repository() / "catalog.sqlite"; }
  stdfs::path deletions() const { return repository() / ".deletions"; }
  // The list in the last place holds just the repository, so data beside it in the application
  // folder counts as external.
  DeletionPlaces places() const { return {repository(), projects(), {repository()}}; }

  // Opens a new connection on each call and creates the catalog if needed. A test that expects no
  // catalog file must not call rows() or exec() first. EXPECT is used because ASSERT cannot stand
  // in a function that returns a value.
  sqlite::Connection db() const {
    EXPECT_TRUE(catalog::prepare_catalog(catalog_path()));
    auto c = catalog::open_catalog(catalog_path());
    EXPECT_TRUE(c) << (c ? "" : c.error());
    EXPECT_TRUE(catalog::init_local_data_catalog_schema(*c));
    return std::move(*c);
  }
  // The rows of a query as "a|b;c|d;".
  std::string rows(const std::string& sql) const {
    auto c = db();
    return catalog::test::rows_text(c, sql);
  }
  void exec(const std::string& sql) const {
    auto c = db();
    auto r = c.exec(sql);
    ASSERT_TRUE(r) << (r ? "" : r.error().text);
  }

  // A project record whose data is `data_path`.
  stdfs::path record(const std::string& name, const std::string& data_path) const {
    auto state = project::default_project_state(project::FreshRecordSettings{}, data_path);
    auto text = state.serialize();
    EXPECT_TRUE(text);
    const stdfs::path p = projects() / (name + ".tarvik-project.json");
    write_text(p, *text);
    return p;
  }

  // The journal files left in ".deletions".
  std::vector<stdfs::path> journals() const {
    // A missing folder sets ec and gives an empty list. Whatever lies in the folder is listed, not
    // just names ending in ".json".
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (stdfs::directory_iterator it(deletions(), ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
  }

 private:
  testing::TempDir dir_;
};

}  // namespace vd::maintenance::test
