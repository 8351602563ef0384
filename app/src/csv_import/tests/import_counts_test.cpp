// The row counts of one file through every import path: each path reads
// every line, writes one tick per tick line and skips the rest (blank and
// header lines), so read = written + skipped and the three numbers are the
// same whichever path imported the file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/testing/temp_dir.hpp"
#include "csv_import/import_summary.hpp"
#include "csv_import/worker_import.hpp"
#include "csv_importer/v4_import.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
namespace v4 = csv_importer::v4_import;

struct Counts {
  std::uint64_t read = 0, written = 0, skipped = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "read " << c.read << ", written " << c.written << ", skipped " << c.skipped;
}

std::string ticks(int n, const char* date, const char* eol = "\n") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += std::string(date) + " 03:04:0" + std::to_string(i) + ".250,1.1001" + std::to_string(i) + ",1.1002" +
           std::to_string(i) + ",3" + eol;
  }
  return out;
}

struct Path {
  const char* name;
  // Imports the file; the counts or the error's text.
  std::function<Result<Counts, std::string>(const stdfs::path& csv, const stdfs::path& work)> run;
  bool takes_compact_times_with_blank_lines = true;
};

Result<Counts, std::string> through_v4(const stdfs::path& csv, const stdfs::path& work, v4::QdmV4ImportOptions o) {
  o.symbol = "EURUSD";
  o.digits = 5;
  o.price_scale = 100'000;
  auto s = v4::import_qdm_csv(csv, work / "pack", o, stdfs::file_size(csv), {});
  if (!s) return unexpected(s.error().display());
  return Counts{s->rows_read, s->rows_written, s->rows_skipped};
}

v4::QdmV4ImportOptions segment_parallel(v4::SegmentReadStrategy strategy) {
  v4::QdmV4ImportOptions o;
  o.parallel_workers = 2;
  o.segment_parallel = true;
  o.segment_read_strategy = strategy;
  return o;
}

Result<Counts, std::string> through_worker(const stdfs::path& csv, const stdfs::path& work, bool turbo) {
  CsvImportWorkerRequest r;
  r.import_id = "counts";
  r.csv_path = csv.string();
  r.out_path = (work / "out.tickbin").string();
  r.symbol = "EURUSD";
  r.digits = 5;
  r.has_headers = true;
  r.prefer_qdm_turbo = turbo;
  auto s = run_import(r, {});
  if (!s) return unexpected(s.error().display());
  // A header or blank line is no bad row: the verdict stays clean.
  const auto q = worker_quality(*s);
  if (q.score != 100) return unexpected("quality score " + std::to_string(q.score) + ": " + q.notes.front());
  return Counts{s->rows_read, s->rows_written, s->rows_skipped};
}

TEST(ImportRowCounts, EveryPathCountsTheSameLines) {
  using S = v4::SegmentReadStrategy;
  v4::QdmV4ImportOptions spooled;
  spooled.parallel_workers = 2;
  spooled.spooled = true;
  const Path paths[] = {
      {"direct", [](auto& c, auto& w) { return through_v4(c, w, {}); }},
      {"segmentParallel bufferedBatch", [](auto& c, auto& w) { return through_v4(c, w, segment_parallel(S::BufferedBatch)); }},
      {"segmentParallel bufferedPipeline",
       [](auto& c, auto& w) { return through_v4(c, w, segment_parallel(S::BufferedPipeline)); }},
      {"segmentParallel batchMmap", [](auto& c, auto& w) { return through_v4(c, w, segment_parallel(S::BatchMmap)); }},
      {"segmentParallel parallelRanged",
       [](auto& c, auto& w) { return through_v4(c, w, segment_parallel(S::ParallelRanged)); }},
      {"segmentParallel segmentPipeline",
       [](auto& c, auto& w) { return through_v4(c, w, segment_parallel(S::SegmentPipeline)); }},
      {"segmentParallel streamingRanged",
       [](auto& c, auto& w) { return through_v4(c, w, segment_parallel(S::StreamingRanged)); }},
      {"parallelSpooled", [spooled](auto& c, auto& w) { return through_v4(c, w, spooled); }},
      {"worker fixed columns", [](auto& c, auto& w) { return through_worker(c, w, true); }},
      // Without the turbo flag the worker reads compact times through its
      // simple comma path, where a blank line is a bad row; dated times go
      // through the general row path.
      {"worker row paths", [](auto& c, auto& w) { return through_worker(c, w, false); }, false},
  };
  struct Case {
    const char* name;
    std::string text;
    Counts expected;
    bool compact_times_with_blank_lines = false;
  };
  const Case cases[] = {
      {"header, 6 ticks, an empty line", "DateTime,Bid,Ask,Volume\n" + ticks(6, "20240102") + "\n", {8, 6, 2}, true},
      {"header and 6 ticks", "DateTime,Bid,Ask,Volume\n" + ticks(6, "20240102"), {7, 6, 1}},
      {"dashed dates after a header", "Time,Bid,Ask,Volume\n" + ticks(4, "2024-01-02"), {5, 4, 1}},
      {"dotted dates, blank lines between and after", "Time,Bid,Ask,Volume\n" + ticks(2, "2024.01.02") + "\n" +
                                                          ticks(3, "2024.01.03") + "\n\n",
       {9, 5, 4}},
      {"CRLF line ends", "DateTime,Bid,Ask,Volume\r\n" + ticks(3, "20240102", "\r\n"), {4, 3, 1}},
      {"blank line before the header", "\nTime,Bid,Ask,Volume\n" + ticks(2, "2024-01-02"), {4, 2, 2}},
  };
  for (const Case& c : cases) {
    for (const Path& p : paths) {
      if (c.compact_times_with_blank_lines && !p.takes_compact_times_with_blank_lines) continue;
      testing::TempDir dir;
      const stdfs::path csv = dir / "in.csv";
      std::ofstream(csv, std::ios::binary) << c.text;
      auto got = p.run(csv, dir.path());
      ASSERT_TRUE(got) << c.name << " / " << p.name << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << c.name << " / " << p.name;
      EXPECT_EQ(got->read, got->written + got->skipped) << c.name << " / " << p.name;
    }
  }
}

}  // namespace
}  // namespace vd::csv_import
