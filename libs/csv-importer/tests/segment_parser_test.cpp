/*
 * Runs the segment parser on real threads and checks the body files and messages it leaves. A test
 * writes a CSV file, cuts it into segments by byte offset, and lets run_threads queue them, start
 * the threads and collect one message per finished or failed segment. The tests then cover exact
 * prices, each kind of failure, and a cancel that arrives while segments are in work.
 */
#include "csv_importer/segment_parser.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"
#include "tick_bin/types.hpp"

namespace vd::csv_importer {
namespace {

// `left_in_queue` and `stopped` are taken after the threads have ended, so they show the final
// state.
struct Run {
  std::vector<SegmentMessage> messages;
  std::size_t left_in_queue = 0;
  bool stopped = false;
};

// The channel, queue, flags and inputs live on this stack frame and the threads use them by
// reference, so each thread must be joined before the function returns.
Run run_threads(const std::filesystem::path& csv, const std::filesystem::path& spool, std::vector<CsvSegment> segments,
                std::uint64_t scale, int threads, std::atomic<bool>* cancel = nullptr) {
  SegmentChannel channel(static_cast<std::size_t>(threads));
  SegmentQueue queue;
  queue.segments.assign(segments.begin(), segments.end());
  std::atomic<bool> stop{false};
  SegmentParserInputs in;
  in.results = &channel;
  in.spool_dir = spool;
  in.csv_path = csv;
  in.price_scale = scale;
  in.settings.parse_volume = false;
  in.stop = &stop;
  in.queue = &queue;
  in.cancel = cancel;
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { run_segment_parser(in); });
  Run run;
  while (auto m = channel.receive()) run.messages.push_back(std::move(*m));
  // After the joins no thread touches the queue any more, so its size can be read without a lock.
  for (auto& t : pool) t.join();
  run.left_in_queue = queue.segments.size();
  run.stopped = stop.load();
  return run;
}

// A body is a bare run of 24-byte ticks (time, bid, ask) with no header, so the file size divided
// by 24 gives the count.
std::vector<tickbin::Tick> read_body(const std::filesystem::path& p) {
  const std::string bytes = fs::read_file(p, 1ull << 30).value();
  std::vector<tickbin::Tick> ticks(bytes.size() / 24);
  if (!ticks.empty()) std::memcpy(ticks.data(), bytes.data(), ticks.size() * 24);
  return ticks;
}

// A time on 2 January 2024, the day used in the test lines, in nanoseconds.
std::int64_t at(unsigned h, unsigned m, unsigned s, unsigned ms) {
  return (days_from_civil(2024, 1, 2) * 86400 + h * 3600 + m * 60 + s) * 1'000'000'000LL + ms * 1'000'000LL;
}

// Segments cut at the given line starts of `text`.
std::vector<CsvSegment> cut(const std::string& text, std::vector<std::size_t> line_starts) {
  std::vector<CsvSegment> out;
  line_starts.push_back(text.size());
  for (std::size_t i = 0; i + 1 < line_starts.size(); ++i) {
    // Each range ends where the next begins, and the appended text size closes the last one. The
    // starts must therefore be ascending and begin at 0, the segment marked as first, where a
    // header is allowed.
    out.push_back(CsvSegment{i, line_starts[i], line_starts[i + 1], 0, i == 0});
  }
  return out;
}

TEST(SegmentParser, WritesOneBodyPerSegmentWithExactPrices) {
  testing::TempDir dir;
  const std::string l0 = "DateTime,Bid,Ask,Volume\n";
  const std::string l1 = "20240102 03:04:05.200,1.10014,1.10024,3\n";
  const std::string l2 = "20240102 03:04:06.000,1.10010,1.10030,1\n";
  const std::string l3 = "\n\n";
  const std::string text = l0 + l1 + l2 + l3;
  std::ofstream(dir / "a.csv", std::ios::binary) << text;
  // Three segments: the header with the first tick, the second tick, and the two blank lines.
  const auto run = run_threads(dir / "a.csv", dir / "spool", cut(text, {0, l0.size() + l1.size(), text.size() - 2}),
                               100000, 2);
  ASSERT_EQ(run.messages.size(), 3u);
  std::vector<SegmentResult> results(3);
  for (const auto& m : run.messages) {
    ASSERT_TRUE(std::holds_alternative<SegmentResult>(m));
    const auto& r = std::get<SegmentResult>(m);
    // Two threads may finish in any order, so the results are sorted by segment index before they
    // are checked.
    results[r.segment.index] = r;
  }
  EXPECT_EQ(results[0].rows_read, 2u);
  EXPECT_EQ(results[0].rows_skipped, 1u);  // the header
  EXPECT_EQ(results[0].rows_written, 1u);
  EXPECT_EQ(results[0].body_bytes, 24u);
  EXPECT_EQ(results[0].body_path, dir / "spool" / "segment-00000000.qxbody");
  // The prices are compared as doubles without tolerance, so the body must hold exactly the values
  // of the literals.
  EXPECT_EQ(read_body(results[0].body_path), (std::vector<tickbin::Tick>{{at(3, 4, 5, 200), 1.10014, 1.10024}}));
  EXPECT_EQ(results[1].first_ns, at(3, 4, 6, 0));
  EXPECT_EQ(results[1].last_ns, at(3, 4, 6, 0));
  // A segment of blank lines: success, no ticks, an empty body.
  EXPECT_EQ(results[2].rows_read, 2u);
  EXPECT_EQ(results[2].tick_count, 0u);
  EXPECT_EQ(results[2].first_ns, 0);
  EXPECT_EQ(results[2].last_ns, 0);
  // The file must exist although it is empty; reading it gives no ticks.
  EXPECT_TRUE(read_body(results[2].body_path).empty());
  EXPECT_TRUE(std::filesystem::exists(results[2].body_path));
}

TEST(SegmentParser, FailuresStopTheThreadsWithOneMessageEach) {
  testing::TempDir dir;
  const std::string data = "20240102 03:04:05.200,1.1,1.2,3\n";
  const std::string header = "DateTime,Bid,Ask,Volume\n";
  {
    // A header at the start of a later segment.
    const std::string text = data + header + data;
    std::ofstream(dir / "h.csv", std::ios::binary) << text;
    // One thread takes the segments in order, so the result of segment 0 comes first and the error
    // second. The row in the message counts from the start of the segment, not of the file.
    auto run = run_threads(dir / "h.csv", dir / "spool", cut(text, {0, data.size()}), 10, 1);
    ASSERT_EQ(run.messages.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<ImportError>(run.messages[1]));
    EXPECT_EQ(std::get<ImportError>(run.messages[1]).display(),
              "worker spool: QDM segment parse failed near row 1 in segment 1: unexpected QDM header or non-data "
              "line after data rows started");
    EXPECT_TRUE(run.stopped);
  }
  {
    // A scale that is no power of ten fails before parsing.
    std::ofstream(dir / "s.csv", std::ios::binary) << data;
    // Two threads share the bad scale, yet only one message may come out.
    auto run = run_threads(dir / "s.csv", dir / "spool", cut(data, {0}), 300, 2);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(std::get<ImportError>(run.messages[0]).display(),
              "worker spool: QDM segment parser setup failed: invalid fixed-point scale 300; expected a positive "
              "power of 10");
  }
  {
    // Time going back inside a segment.
    const std::string text = "20240102 03:04:05.200,1.1,1.2,3\n20240102 03:04:05.100,1.1,1.2,3\n";
    std::ofstream(dir / "o.csv", std::ios::binary) << text;
    auto run = run_threads(dir / "o.csv", dir / "spool", cut(text, {0}), 10, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    const auto& e = std::get<ImportError>(run.messages[0]);
    // The message gives both times in nanoseconds, the earlier row first: 5.200 s, then 5.100 s.
    EXPECT_EQ(e.display(), "timestamp out of order while planning chunks: " + std::to_string(at(3, 4, 5, 200)) +
                               " -> " + std::to_string(at(3, 4, 5, 100)));
  }
  {
    // A segment past the end of the file.
    std::ofstream(dir / "t.csv", std::ios::binary) << data;
    auto run = run_threads(dir / "t.csv", dir / "spool", {CsvSegment{0, 0, data.size() + 10, 0, true}}, 10, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(std::get<ImportError>(run.messages[0]).kind(), ImportError::Kind::Io);
    // A range whose start lies past its end is refused with its own message, not as a read error.
    auto bad = run_threads(dir / "t.csv", dir / "spool", {CsvSegment{0, 9, 3, 0, true}}, 10, 1);
    EXPECT_EQ(std::get<ImportError>(bad.messages[0]).display(), "worker spool: invalid CSV segment range 9..3");
  }
}

TEST(SegmentParser, CancelLetsEachThreadFinishItsSegmentAndTakeNoOther) {
  testing::TempDir dir;
  const std::string line = "20240102 03:04:05.200,1.1,1.2,3\n";
  std::string text;
  for (int i = 0; i < 6; ++i) text += line;
  std::ofstream(dir / "c.csv", std::ios::binary) << text;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < 6; ++i) starts.push_back(i * line.size());
  std::atomic<bool> cancel{false};
  // Both threads hold a segment when the cancel comes: each waits at its
  // body file until the other has arrived too.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  // The hook runs inside the parser threads when they create a file. Returning 0 lets the
  // operation go on normally, so it is used here purely as a meeting point.
  fs::ScopedFaultHook hook([&](fs::FileOp op, const std::filesystem::path& p) {
    if (op != fs::FileOp::Create || p.extension() != ".qxbody") return 0;
    std::unique_lock lock(mu);
    // The second thread to arrive sets the cancel while both hold a segment. That makes the
    // outcome exact: 2 of 6 segments are finished and 4 stay queued.
    if (++arrived == 2) {
      cancel = true;
      cv.notify_all();
    }
    // The condition is tested before waiting, so the second thread passes at once and the first
    // cannot miss the signal.
    cv.wait(lock, [&] { return arrived >= 2; });
    return 0;
  });
  auto run = run_threads(dir / "c.csv", dir / "spool", cut(text, starts), 10, 2, &cancel);
  EXPECT_EQ(run.messages.size(), 2u);
  for (const auto& m : run.messages) EXPECT_TRUE(std::holds_alternative<SegmentResult>(m));
  EXPECT_EQ(run.left_in_queue, 4u);
  // Cancelling is not a failure: the stop flag, which the failing segment above had set, stays
  // clear.
  EXPECT_FALSE(run.stopped);
}

}  // namespace
}  // namespace vd::csv_importer
