// The row counts of the same files through every import path. The worker's
// two row paths count data rows: the general path the records its reader
// hands on (it drops blank lines), the simple path every line after the
// header (a blank one is a bad row); both skip only bad rows and never count
// the header. The fixed-column path and the columnar import count every line
// they see and skip every line that gives no tick (header and blank lines),
// and refuse a bad row outright.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/fs.hpp"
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

std::string tick(const char* date, int second, const char* eol = "\n") {
  return std::string(date) + " 03:04:0" + std::to_string(second) + ".250,1.1001" + std::to_string(second) +
         ",1.1002" + std::to_string(second) + ",3" + eol;
}

std::string ticks(int n, const char* date, const char* eol = "\n") {
  std::string out;
  for (int i = 0; i < n; ++i) out += tick(date, i, eol);
  return out;
}

// Counts, or the error's text.
using Counted = Result<Counts, std::string>;

Counted counts_of(const csv_importer::ImportResult<CsvImportWorkerSummary>& s) {
  if (!s) return unexpected(s.error().display());
  return Counts{s->rows_read, s->rows_written, s->rows_skipped};
}

WorkerImportOptions worker_options(bool headers, bool lenient, std::uint64_t max_bad) {
  WorkerImportOptions o;
  o.symbol = "EURUSD";
  o.digits = 5;
  o.has_headers = headers;
  o.lenient = lenient;
  o.max_bad = max_bad;
  return o;
}

// A request as the parent writes it (strict, with headers, the fast path
// allowed) for `csv`, its output in `work`.
CsvImportWorkerRequest worker_request(const stdfs::path& csv, const stdfs::path& work) {
  CsvImportWorkerRequest r;
  r.import_id = "counts";
  r.csv_path = csv.string();
  r.out_path = (work / "out.tickbin").string();
  r.symbol = "EURUSD";
  r.digits = 5;
  return r;
}

// The general row path through the whole pipeline: the same rows with
// semicolons between the fields, which the pipeline reads with its CSV
// reader, in the layout time 0, bid 1, ask 2.
Counted through_general(const stdfs::path& csv, const stdfs::path& work, const WorkerImportOptions& o) {
  std::string text = fs::read_file(csv, 1 << 20).value();
  std::replace(text.begin(), text.end(), ',', ';');
  const stdfs::path semicolons = work / "semicolons.csv";
  std::ofstream(semicolons, std::ios::binary) << text;
  CsvImportWorkerRequest r = worker_request(semicolons, work);
  r.layout = CsvImportWorkerLayout{.kind = "tick", .time = 0, .bid = 1, .ask = 2};
  r.prefer_qdm_turbo = false;
  r.has_headers = o.has_headers;
  r.lenient = o.lenient;
  r.max_bad = o.max_bad;
  return counts_of(run_import(r, {}));
}

Counted through_simple(const stdfs::path& csv, const stdfs::path& work, const WorkerImportOptions& o) {
  return counts_of(import_simple_comma_ticks(o, csv, work / "simple.tickbin", stdfs::file_size(csv), {}));
}

Counted through_fixed(const stdfs::path& csv, const stdfs::path& work, const WorkerImportOptions& o) {
  return counts_of(import_parallel_fixed_columns(o, csv, work / "fixed.tickbin", {}));
}

// One cell of the table: the counts, or the start of the error's text.
struct Expect {
  Counts counts;
  const char* error = nullptr;
};

Expect fails(const char* error) { return {{}, error}; }

TEST(WorkerRowCounts, EachPathCountsTheRowsItsRulesName) {
  struct Case {
    const char* name;
    std::string text;
    bool headers = true;
    bool lenient = false;
    std::uint64_t max_bad = 0;
    Expect general, simple, fixed;
  };
  const std::string out_of_order = tick("20240102", 0) + tick("20240102", 2) + tick("20240102", 1) + tick("20240102", 3);
  const Case cases[] = {
      {"header and 4 ticks", "DateTime,Bid,Ask,Volume\n" + ticks(4, "20240102"), true, false, 0,
       {{4, 4, 0}}, {{4, 4, 0}}, {{5, 4, 1}}},
      {"4 ticks, no header", ticks(4, "20240102"), false, false, 0, {{4, 4, 0}}, {{4, 4, 0}}, {{4, 4, 0}}},
      {"CRLF line ends", "DateTime,Bid,Ask,Volume\r\n" + ticks(3, "20240102", "\r\n"), true, false, 0,
       {{3, 3, 0}}, {{3, 3, 0}}, {{4, 3, 1}}},
      // Four ticks, the third earlier than the second: one bad row.
      {"Time,Bid,Ask, one tick out of order, lenient", "Time,Bid,Ask\n" + out_of_order, true, true, 5,
       {{4, 3, 1}}, {{4, 3, 1}}, fails("timestamp out of order while planning chunks: ")},
      {"Time,Bid,Ask, one tick out of order, strict", "Time,Bid,Ask\n" + out_of_order, true, false, 0,
       fails("row 4: timestamp "), fails("row 4: timestamp "), fails("timestamp out of order while planning chunks: ")},
      {"a blank line between the ticks, lenient",
       "DateTime,Bid,Ask,Volume\n" + ticks(2, "20240102") + "\n" + ticks(2, "20240103"), true, true, 5,
       {{4, 4, 0}}, {{5, 4, 1}}, {{6, 4, 2}}},
      {"a blank line between the ticks, strict",
       "DateTime,Bid,Ask,Volume\n" + ticks(2, "20240102") + "\n" + ticks(2, "20240103"), true, false, 0,
       {{4, 4, 0}}, fails("row 4: could not parse timestamp \"\""), {{6, 4, 2}}},
      {"blank lines at the end, lenient", "DateTime,Bid,Ask,Volume\n" + ticks(3, "20240102") + "\n\n", true, true, 5,
       {{3, 3, 0}}, {{5, 3, 2}}, {{6, 3, 3}}},
      {"one unreadable price, lenient",
       "DateTime,Bid,Ask,Volume\n" + tick("20240102", 0) + "20240102 03:04:01.250,x,1.1,3\n" + tick("20240102", 2),
       true, true, 5, {{3, 2, 1}}, {{3, 2, 1}}, fails("worker spool: QDM segment parse failed near row 3 in segment 0: ")},
      // The limit counts bad rows only: a header and a dropped blank line
      // use none of it.
      {"one bad row with a limit of one",
       "Time,Bid,Ask\n\n" + tick("20240102", 0) + "x,1.1,1.2\n" + tick("20240102", 1), true, true, 1,
       {{3, 2, 1}}, fails("too many bad rows: 2 > limit 1"), fails("worker spool: QDM segment parse failed near row 4")},
  };
  const std::pair<const char*, std::function<Counted(const stdfs::path&, const stdfs::path&, const WorkerImportOptions&)>>
      paths[] = {{"general", through_general}, {"simple", through_simple}, {"fixed columns", through_fixed}};
  for (const Case& c : cases) {
    const Expect* expected[] = {&c.general, &c.simple, &c.fixed};
    for (std::size_t p = 0; p < 3; ++p) {
      testing::TempDir dir;
      const stdfs::path csv = dir / "in.csv";
      std::ofstream(csv, std::ios::binary) << c.text;
      const auto got = paths[p].second(csv, dir.path(), worker_options(c.headers, c.lenient, c.max_bad));
      const Expect& e = *expected[p];
      const std::string where = std::string(c.name) + " / " + paths[p].first;
      if (e.error != nullptr) {
        ASSERT_FALSE(got) << where << ": " << *got;
        EXPECT_EQ(got.error().rfind(e.error, 0), 0u) << where << ": " << got.error();
      } else {
        ASSERT_TRUE(got) << where << ": " << got.error();
        EXPECT_EQ(*got, e.counts) << where;
      }
    }
  }
}

// What the whole pipeline reports for the example of a lenient tick file
// with one tick out of order, and the verdict built from it: the header is
// no row, the earlier tick the one skipped row.
TEST(WorkerRowCounts, ALenientTickFileWithOneEarlierTickReadsFourRowsAndSkipsOne) {
  testing::TempDir dir;
  const stdfs::path csv = dir / "in.csv";
  std::ofstream(csv, std::ios::binary) << "Time,Bid,Ask\n1704164645,1.1,1.2\n1704164650,1.1,1.2\n"
                                          "1704164648,1.1,1.2\n1704164655,1.1,1.2\n";
  CsvImportWorkerRequest r = worker_request(csv, dir.path());
  r.lenient = true;
  r.max_bad = 10;
  auto s = run_import(r, {});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(*s, (CsvImportWorkerSummary{4, 3, 1, 1704164645'000'000'000, 1704164655'000'000'000, 1, 0, 0, 0, 0}));
  const auto q = worker_quality(*s);
  EXPECT_EQ(q.score, 78);  // 100 - 20 for the earlier tick - 2 for the skipped row
  EXPECT_EQ(q.notes, (std::vector<std::string>{"导入时发现 1 处 tick 时间倒序。", "宽松模式跳过 1 行异常记录。"}));
}

Counted through_v4(const stdfs::path& csv, const stdfs::path& work, v4::QdmV4ImportOptions o) {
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

// The worker's fixed-column path as the pipeline chooses it for a strict
// request; its header and blank lines are no bad rows for the verdict.
Counted through_worker_fixed_columns(const stdfs::path& csv, const stdfs::path& work) {
  const CsvImportWorkerRequest r = worker_request(csv, work);
  auto s = run_import(r, {});
  if (!s) return unexpected(s.error().display());
  WorkerOutcome outcome;
  outcome.counters = *s;
  outcome.lenient = r.lenient;
  const auto q = import_summary_from_worker(outcome, r.out_path).quality;
  if (q.score != 100) return unexpected("quality score " + std::to_string(q.score) + ": " + q.notes.front());
  return Counts{s->rows_read, s->rows_written, s->rows_skipped};
}

// The columnar import's paths and the worker's fixed-column path read the
// same lines alike: every line read, header and blank lines skipped.
TEST(ImportRowCounts, TheFixedColumnPathsCountTheSameLines) {
  using S = v4::SegmentReadStrategy;
  v4::QdmV4ImportOptions spooled;
  spooled.parallel_workers = 2;
  spooled.spooled = true;
  const std::pair<const char*, std::function<Counted(const stdfs::path&, const stdfs::path&)>> paths[] = {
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
      {"worker fixed columns", through_worker_fixed_columns},
  };
  const std::pair<const char*, std::pair<std::string, Counts>> cases[] = {
      {"header, 6 ticks, an empty line", {"DateTime,Bid,Ask,Volume\n" + ticks(6, "20240102") + "\n", {8, 6, 2}}},
      {"header and 6 ticks", {"DateTime,Bid,Ask,Volume\n" + ticks(6, "20240102"), {7, 6, 1}}},
      {"dashed dates after a header", {"Time,Bid,Ask,Volume\n" + ticks(4, "2024-01-02"), {5, 4, 1}}},
      {"dotted dates, blank lines between and after",
       {"Time,Bid,Ask,Volume\n" + ticks(2, "2024.01.02") + "\n" + ticks(3, "2024.01.03") + "\n\n", {9, 5, 4}}},
      {"CRLF line ends", {"DateTime,Bid,Ask,Volume\r\n" + ticks(3, "20240102", "\r\n"), {4, 3, 1}}},
      {"blank line before the header", {"\nTime,Bid,Ask,Volume\n" + ticks(2, "2024-01-02"), {4, 2, 2}}},
  };
  for (const auto& [name, c] : cases) {
    for (const auto& [path, run] : paths) {
      testing::TempDir dir;
      const stdfs::path csv = dir / "in.csv";
      std::ofstream(csv, std::ios::binary) << c.first;
      auto got = run(csv, dir.path());
      ASSERT_TRUE(got) << name << " / " << path << ": " << got.error();
      EXPECT_EQ(*got, c.second) << name << " / " << path;
    }
  }
}

}  // namespace
}  // namespace vd::csv_import
