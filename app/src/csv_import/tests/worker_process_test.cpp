// The worker as the application starts it: the real executable with
// "--csv-import-worker" and a request file.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"
#include "csv_import/worker_files.hpp"
#include "csv_import/worker_import.hpp"

#ifndef VD_APP_EXE
#error "VD_APP_EXE names the application executable"
#endif

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;

// exit_code keeps -1 for a run that did not exit normally, a value that no case expects.
struct Outcome {
  int exit_code = -1;
  std::string stderr_text;
};

// The command goes through the shell, so the program and each argument stand in single quotes; an
// argument holding a single quote would end the quoting early. Standard error goes to a file that
// each run overwrites and that is read once the process has ended.
Outcome run_worker_process(const testing::TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = std::string("'") + VD_APP_EXE + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2> '" + (dir / "stderr.txt").string() + "'";
  const int status = std::system(cmd.c_str());
  Outcome o;
  // std::system returns a wait status, not an exit code, so WEXITSTATUS has to take the code out,
  // and only after WIFEXITED has confirmed a normal exit.
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.stderr_text = fs::read_file(dir / "stderr.txt", 1 << 20).value_or("");
  return o;
}

// The stream is a temporary, so it is closed when the statement ends, and a process started
// afterwards reads the whole text.
void put(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The status and result paths lie in folders under "new" that no test step creates, so a file
// appearing there shows that the worker made the folders itself.
std::string request_json(const testing::TempDir& dir, const std::string& csv, const std::string& encoding = "auto") {
  CsvImportWorkerRequest r;
  r.import_id = "run 1";
  r.csv_path = csv;
  r.out_path = (dir / "out.tickbin").string();
  r.symbol = "EURUSD";
  r.digits = 5;
  r.has_headers = true;
  r.status_path = (dir / "new" / "w" / "run_1.status.json").string();
  r.result_path = (dir / "new" / "w" / "run_1.result.json").string();
  std::string text = serialize_request(r).value();
  if (encoding != "auto") {
    const std::string from = R"("sourceEncoding":"auto")";
    // The name is swapped in the finished text, without passing through the request's own field.
    // The searched pair must be there exactly as spelled: otherwise find gives npos and replace
    // throws.
    text.replace(text.find(from), from.size(), R"("sourceEncoding":")" + encoding + "\"");
  }
  return text;
}

// Each case starts the program afresh; afterwards the failed and the successful import run once
// more, so that the contents of their files can be examined.
TEST(CsvImportWorkerProcess, RequestsExitCodesMessagesAndFiles) {
  testing::TempDir dir;
  const stdfs::path status = dir / "new" / "w" / "run_1.status.json";
  const stdfs::path result = dir / "new" / "w" / "run_1.result.json";
  put(dir / "good.csv", "Time,Bid,Ask\n20240102 03:04:05,1.1,1.2\n20240102 03:04:06,1.1,1.3\n");
  put(dir / "good.json", request_json(dir, (dir / "good.csv").string()));
  put(dir / "bad-encoding.json", request_json(dir, (dir / "good.csv").string(), "latin1"));
  put(dir / "missing-csv.json", request_json(dir, (dir / "none.csv").string()));
  stdfs::create_directory(dir / "a-folder.json");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* stderr_starts;  // "" for nothing
    bool status_written;
  };
  // Without a valid request the worker has no paths to write to, so the first four cases expect no
  // files. With one, even a failed import must leave both a status and a result. The success case
  // passes an extra argument, which must change nothing.
  const Case cases[] = {
      {"no request argument", {"--csv-import-worker"}, 2, "", false},
      {"request missing", {"--csv-import-worker", (dir / "none.json").string()}, 2, "read worker request ", false},
      {"request unreadable", {"--csv-import-worker", (dir / "a-folder.json").string()}, 2, "read worker request ", false},
      {"request invalid", {"--csv-import-worker", (dir / "bad-encoding.json").string()}, 2, "parse worker request ",
       false},
      {"csv missing", {"--csv-import-worker", (dir / "missing-csv.json").string()}, 2, "CSV import worker failed\n",
       true},
      {"success", {"--csv-import-worker", (dir / "good.json").string(), "ignored"}, 0, "", true},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Files left by the case before would falsify the existence checks below.
    stdfs::remove_all(dir / "new", ec);
    const Outcome o = run_worker_process(dir, c.args);
    EXPECT_EQ(o.exit_code, c.exit_code) << c.name;
    if (*c.stderr_starts == '\0') {
      EXPECT_EQ(o.stderr_text, "") << c.name;
    } else {
      // rfind from position 0 can match only at the very beginning, which makes this a prefix test
      // that leaves the rest of the message open.
      EXPECT_EQ(o.stderr_text.rfind(c.stderr_starts, 0), 0u) << c.name << ": " << o.stderr_text;
    }
    EXPECT_EQ(stdfs::exists(status), c.status_written) << c.name;
    EXPECT_EQ(stdfs::exists(result), c.status_written) << c.name;
  }

  // The failed import: last status "failed" with the message, totalBytes 0
  // for a missing file, and a failed result.
  stdfs::remove_all(dir / "new");
  run_worker_process(dir, {"--csv-import-worker", (dir / "missing-csv.json").string()});
  auto failed = parse_status(fs::read_file(status, 1 << 20).value()).value();
  EXPECT_EQ(failed.phase, "failed");
  EXPECT_TRUE(failed.done);
  EXPECT_EQ(failed.total_bytes, 0u);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->rfind("CSV 导入失败: ", 0), 0u) << *failed.error;
  auto bad = read_csv_worker_result(result).value();
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, failed.error);

  // The successful import.
  stdfs::remove_all(dir / "new");
  EXPECT_EQ(run_worker_process(dir, {"--csv-import-worker", (dir / "good.json").string()}).exit_code, 0);
  auto done = parse_status(fs::read_file(status, 1 << 20).value()).value();
  EXPECT_EQ(done.phase, "finalizing");
  EXPECT_TRUE(done.done);
  EXPECT_EQ(done.bytes_read, done.total_bytes);
  EXPECT_EQ(done.total_bytes, stdfs::file_size(dir / "good.csv"));
  EXPECT_EQ(done.rows_written, 2u);
  auto summary = interpret_worker_result(read_csv_worker_result(result).value());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->rows_read, 2u);  // the two records after the header
  EXPECT_EQ(summary->rows_skipped, 0u);
  // The summary the worker wrote holds its ten counters and nothing else.
  const std::string result_text = fs::read_file(result, 1 << 20).value();
  const std::size_t from = result_text.find(R"("summary":{)");
  ASSERT_NE(from, std::string::npos) << result_text;
  // The text is compared, not parsed values, so a renamed, reordered or added key fails too.
  // Cutting at the first closing brace is enough because the summary has no nested object. Both
  // times come from the parsed summary, so only their spelling is checked here.
  EXPECT_EQ(result_text.substr(from, result_text.find('}', from) - from + 1),
            R"("summary":{"rowsRead":2,"rowsWritten":2,"rowsSkipped":0,"firstNs":)" + std::to_string(summary->first_ns) +
                R"(,"lastNs":)" + std::to_string(summary->last_ns) +
                R"(,"tickOutOfOrderCount":0,"tickDuplicateCount":0,"invalidQuoteCount":0,"negativeSpreadCount":0,)"
                R"("barCountM1":0})");
  // Two rows make 176 bytes; a lost or doubled row would shift the size by 24.
  EXPECT_EQ(stdfs::file_size(dir / "out.tickbin"), 128u + 2 * 24);
}

// About `bytes` of fixed-column ticks, times 0-499 ms apart.
void write_fixed_columns(const stdfs::path& path, std::uint64_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("DateTime,Bid,Ask,Volume\n", f);
  // The fixed start value makes each run write the same file. It must not be zero, because the
  // shift and xor steps below would then yield zero forever.
  std::uint64_t written = 0, x = 88172645463325252ULL;
  std::int64_t t_ms = days_from_civil(2024, 1, 1) * 86'400'000LL;
  std::int64_t bid = 110'000;
  char line[96];
  while (written < bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The step is 0 to 499 ms, so time never goes back, but neighbouring rows may share a
    // timestamp.
    t_ms += static_cast<std::int64_t>(x % 500);
    // The step runs from -10 to 10 in units of 0.00001: a remainder of 20 takes 110000 to 110010,
    // written as 1.10010. The floor keeps prices at 0.50000 or above.
    bid = std::max<std::int64_t>(50'000, bid + static_cast<std::int64_t>((x >> 20) % 21) - 10);
    const auto d = civil_from_days(t_ms / 86'400'000);
    const std::int64_t ms = t_ms % 86'400'000;
    // Zero padding keeps the columns fixed, at 40 bytes a line while prices stay below 10. The ask
    // adds 7 before whole and fraction are split, so the carry comes out right: bid 99998 is
    // written 0.99998 and its ask 1.00005.
    const int n = std::snprintf(line, sizeof line, "%04lld%02u%02u %02lld:%02lld:%02lld.%03lld,%lld.%05lld,%lld.%05lld,%llu\n",
                                static_cast<long long>(d.year), d.month, d.day, static_cast<long long>(ms / 3'600'000),
                                static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                                static_cast<long long>(ms % 1000), static_cast<long long>(bid / 100'000),
                                static_cast<long long>(bid % 100'000), static_cast<long long>((bid + 7) / 100'000),
                                static_cast<long long>((bid + 7) % 100'000), static_cast<unsigned long long>(x % 9));
    std::fwrite(line, 1, static_cast<std::size_t>(n), f);
    written += static_cast<std::uint64_t>(n);
  }
  std::fclose(f);
}

// One file is imported in three ways, and the three outputs must agree byte for byte.
TEST(ParallelFixedColumns, SameTicksAsTheSequentialPathAndNoPartsLeft) {
  testing::TempDir dir;
  const stdfs::path csv = dir / "big.csv";
  write_fixed_columns(csv, 300ull << 20);
  CsvImportWorkerRequest r;
  r.csv_path = csv.string();
  r.symbol = "EURUSD";
  r.digits = 5;
  r.has_headers = true;
  r.out_path = (dir / "parallel.tickbin").string();
  std::uint64_t segments_read = 0;
  auto parallel = run_import(r, [&](const WorkerProgress& p) {
    if (p.phase == WorkerPhase::Reading && p.bytes_read > 0) ++segments_read;
  });
  ASSERT_TRUE(parallel) << parallel.error().display();
  EXPECT_GE(segments_read, 1u);
  // Besides the output path, only this switch differs between the two requests, so a difference in
  // the results comes from the path it selects.
  r.prefer_qdm_turbo = false;
  r.out_path = (dir / "sequential.tickbin").string();
  auto sequential = run_import(r, {});
  ASSERT_TRUE(sequential) << sequential.error().display();
  EXPECT_EQ(parallel->rows_written, sequential->rows_written);
  EXPECT_EQ(parallel->first_ns, sequential->first_ns);
  EXPECT_EQ(parallel->last_ns, sequential->last_ns);
  // 300 MiB at 40 bytes a line is about 7.86 million rows, so this bound catches a large loss that
  // both ways have in common.
  EXPECT_GT(parallel->rows_written, 7'000'000u);
  const std::string a = fs::read_file(dir / "parallel.tickbin", 1ull << 33).value();
  const std::string b = fs::read_file(dir / "sequential.tickbin", 1ull << 33).value();
  EXPECT_EQ(a.size(), b.size());
  // EXPECT_TRUE keeps the report of a mismatch short; EXPECT_EQ would put both file contents into
  // the message.
  EXPECT_TRUE(a == b);
  // The general row path (CSV reader and cell readers) on the same file.
  {
    WorkerImportOptions o;
    o.symbol = "EURUSD";
    o.digits = 5;
    csv_importer::CsvRecordReader reader(fs::File::open_read(csv).value(), ',');
    std::vector<std::string> header;
    // import_rows gets the reader where it stands, so the header has to be consumed first.
    ASSERT_TRUE(reader.next(header).value());
    csv_importer::ResolvedCsvLayout layout;
    layout.time = 0, layout.bid = 1, layout.ask = 2;
    auto rows = import_rows(o, reader, layout, dir / "general.tickbin", stdfs::file_size(csv), {});
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_EQ(rows->rows_written, parallel->rows_written);
    EXPECT_TRUE(fs::read_file(dir / "general.tickbin", 1ull << 33).value() == a);
    stdfs::remove(dir / "general.tickbin");
  }
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.csv", "parallel.tickbin", "sequential.tickbin"}));
}

TEST(ParallelFixedColumns, OverlappingSegmentsFailAndLeaveNothing) {
  testing::TempDir dir;
  // Two segments of at least 128 MiB each, the second starting earlier.
  const stdfs::path csv = dir / "two.csv";
  write_fixed_columns(csv, 130ull << 20);
  {
    std::ofstream out(csv, std::ios::app | std::ios::binary);
    // These rows all carry midnight of the first day, while the generated rows before them have
    // moved on by days, so the file goes back in time here.
    for (int i = 0; i < 200'000; ++i) out << "20240101 00:00:00.000,1.10000,1.10010,1\n";
  }
  CsvImportWorkerRequest r;
  r.csv_path = csv.string();
  r.symbol = "EURUSD";
  r.digits = 5;
  r.out_path = (dir / "out.tickbin").string();
  auto s = run_import(r, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display().rfind("timestamp out of order while planning chunks: ", 0), 0u) << s.error().display();
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // The source alone may remain: neither an output nor a temporary part survives the failure.
  EXPECT_EQ(names, (std::vector<std::string>{"two.csv"}));
}

}  // namespace
}  // namespace vd::csv_import
