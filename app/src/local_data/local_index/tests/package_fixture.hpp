// Real v4-local tick packages for the index tests, made by the CSV import
// from ticks generated in the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/testing/temp_dir.hpp"
#include "csv_importer/v4_import.hpp"

namespace vd::local_index::test {

namespace stdfs = std::filesystem;

using catalog::test::read_text;
using catalog::test::write_text;

// One tick every `step_minutes` from `first` (UTC, "YYYYMMDD HH:MM:SS")
// for `count` ticks, with a bid that wanders.
inline std::string tick_csv(int year, int month, int day, int count, int step_minutes) {
  std::string out = "DateTime,Bid,Ask,Volume\n";
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  const std::time_t start = timegm(&tm);
  for (int i = 0; i < count; ++i) {
    const std::time_t t = start + static_cast<std::time_t>(i) * step_minutes * 60 + (i % 7) * 3;
    std::tm u{};
    gmtime_r(&t, &u);
    char line[96];
    const double bid = 1.1 + 0.0001 * ((i * 37) % 101) / 10.0;
    std::snprintf(line, sizeof line, "%04d%02d%02d %02d:%02d:%02d.000,%.5f,%.5f,1\n", u.tm_year + 1900, u.tm_mon + 1,
                  u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, bid, bid + 0.00012);
    out += line;
  }
  return out;
}

// Imports the CSV text into `parent`/<name>; returns the package folder.
inline stdfs::path make_package(const stdfs::path& parent, const std::string& name, const std::string& csv,
                                const std::string& import_id = "task-1", const std::string& symbol = "EURUSD") {
  const stdfs::path csv_path = parent / (name + ".csv");
  write_text(csv_path, csv);
  const stdfs::path dir = parent / name;
  stdfs::create_directories(dir);
  csv_importer::v4_import::QdmV4ImportOptions o;
  o.symbol = symbol;
  o.import_task_id = import_id;
  o.digits = 5;
  o.price_scale = 100000;
  auto r = csv_importer::v4_import::import_qdm_csv(csv_path, dir, o, csv.size(), {});
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return dir;
}

}  // namespace vd::local_index::test
