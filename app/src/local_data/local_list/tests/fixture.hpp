// Small on-disk fixtures for the list tests: tick files, hand-written tick
// packages, project records and catalog rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/testing/temp_dir.hpp"
#include "local_data/local_index/asset_index.hpp"
#include "project/load.hpp"
#include "project/paths.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::local_list::test {

namespace stdfs = std::filesystem;
using catalog::test::read_text;
using catalog::test::write_text;
using nlohmann::json;

// The ASSERT macros return from this helper only, so after a failure the calling test is marked
// failed but runs on. Ticks are one time unit apart, in ascending order.
inline void write_tick_file(const stdfs::path& path, const std::string& symbol, std::size_t ticks) {
  stdfs::create_directories(path.parent_path());
  auto w = tickbin::TickbinWriter::create(path, symbol, 5);
  ASSERT_TRUE(w);
  for (std::size_t i = 0; i < ticks; ++i) ASSERT_TRUE(w->append({static_cast<std::int64_t>(1'500'000 + i), 1.1, 1.2}));
  ASSERT_TRUE(std::move(*w).finish());
}

// A package folder whose manifest lists `chunks` tick chunks of 4 bytes
// each; the first `present` of them are written. `declared` goes into
// localInstall when set.
inline void write_package(const stdfs::path& dir, int chunks, int present, std::optional<int> declared = std::nullopt) {
  json list = json::array();
  for (int i = 0; i < chunks; ++i) {
    const std::string file = "ticks/c" + std::to_string(i) + ".qxchunk";
    list.push_back({{"id", "c" + std::to_string(i)}, {"file", file}, {"rawSize", 4}});
    // Four bytes, matching rawSize above; another length would make the chunk unusable to the
    // summary.
    if (i < present) write_text(dir / file, "abcd");
  }
  json manifest = {{"symbol", "EURUSD"}, {"tickpackVersion", "v4-local"}, {"chunks", list}};
  // Left out entirely when nothing is declared, so a test can tell an undeclared total from a
  // declared one.
  if (declared) manifest["localInstall"] = {{"total_chunks", *declared}};
  write_text(dir / "manifest.json", manifest.dump());
}

// The session may be any JSON value, including malformed shapes such as an array, so tests can
// feed those in.
inline project::ProjectDiskState record_of(const std::string& data_path, std::uint64_t updated_at_ms,
                                           json session = json::object()) {
  auto s = project::default_project_state({}, data_path);
  s.updated_at_ms = updated_at_ms;
  s.ui.session = project::OpaqueJson(std::move(session));
  return s;
}

// The file name comes from the data path, so a second record of the same data overwrites the
// first. EXPECT is used because ASSERT cannot return from a function with a result; a failed
// serialization leaves an empty record file.
inline stdfs::path write_record(const stdfs::path& app_dir, const project::ProjectDiskState& state) {
  const auto path = project::project_file_path_for(app_dir, state.tickbin_path);
  auto text = state.serialize();
  EXPECT_TRUE(text) << text.error();
  write_text(path, text ? *text : "");
  return path;
}

// Opening creates the catalog with its tables when there is none, so rows can be inserted straight
// away. The connection closes on return, before a test lists anything.
inline void catalog_exec(const stdfs::path& repository, const std::string& sql) {
  auto db = local_index::open_local_catalog(repository / "catalog.sqlite");
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec(sql)) << sql;
}

}  // namespace vd::local_list::test
