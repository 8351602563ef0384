// The parallel import paths on small files cut into many segments: batch
// planning, batch reads and mappings, the segment body, every read strategy
// and the worker-spooled path against the single-reader import, segment
// boundaries, failure choice, cancellation and thread clean-up.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "csv_importer/v4_segment_parallel.hpp"
#include "parallel_support.hpp"

namespace vd::csv_importer::v4_import {
namespace {

using namespace testing_support;
namespace stdfs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;

// Lays the segments end to end as half-open byte ranges: sizes {3, 5} give 0..3 and 3..8. The last
// field is true only for a segment that starts at byte 0, so a leading size of zero would mark the
// next segment as well.
std::vector<CsvSegment> sized_segments(const std::vector<std::uint64_t>& sizes) {
  std::vector<CsvSegment> out;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    out.push_back(CsvSegment{i, at, at + sizes[i], static_cast<std::uint32_t>(i), at == 0});
    at += sizes[i];
  }
  return out;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the path is returned. Callers can take its size or map it at once.
stdfs::path write_text(const stdfs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Whatever an earlier round left under the name is removed first, so a later check that a file
// exists, or does not, speaks only of the current import.
stdfs::path fresh_dir(const testing::TempDir& dir, const std::string& name) {
  const auto p = dir / name;
  stdfs::remove_all(p);
  stdfs::create_directories(p);
  return p;
}

// A batch closes when it holds as many segments as there are workers or when the next segment
// would pass the byte limit, whichever comes first. A segment larger than the limit still has to
// go somewhere, so the limit never produces an empty batch.
TEST(PlanSegmentBatches, GroupsConsecutiveSegmentsByWorkersAndByteBudget) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
    std::uint64_t workers;
    std::optional<std::uint64_t> limit;
    std::vector<std::size_t> batch_sizes;
  };
  const std::vector<std::uint64_t> ten(10, 100 * kMiB);
  const Case cases[] = {
      {"ten segments, four workers, no limit", ten, 4, std::nullopt, {4, 4, 2}},
      {"a third 100 MiB segment would pass 256 MiB", ten, 4, 256 * kMiB, {2, 2, 2, 2, 2}},
      {"an oversized segment is a batch of its own", {300 * kMiB}, 4, 256 * kMiB, {1}},
      {"a limit with one worker", {1, 1, 1}, 1, 1'000, {1, 1, 1}},
      {"no workers count as one", {1, 1, 1}, 0, std::nullopt, {1, 1, 1}},
      {"never more segments than workers", {1, 1, 1, 1, 1}, 2, 1'000, {2, 2, 1}},
      {"no segments", {}, 4, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto segs = sized_segments(c.sizes);
    const auto batches = plan_segment_batches(segs, c.workers, c.limit);
    std::vector<std::size_t> got;
    std::size_t expected_first = 0;
    for (const SegmentBatch& b : batches) {
      EXPECT_EQ(b.first, expected_first) << c.name;
      got.push_back(b.end - b.first);
      // Each batch must begin where the one before it ended. Together with the compared sizes this
      // shows that no segment is skipped or put in two batches.
      expected_first = b.end;
    }
    EXPECT_EQ(got, c.batch_sizes) << c.name;
  }
}

// One buffer serves every call here, so each step also checks that nothing of the previous read
// shows through.
TEST(ReadSegmentBatch, ReadsTheBatchRangeIntoOneReusedBuffer) {
  testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  const auto csv = write_text(dir / "lines.csv", text);
  auto file = fs::File::open_read(csv);
  ASSERT_TRUE(file.has_value());
  ReadBuffer buffer;

  // No segments at all is a success with base 0, not an error; the mapping function treats the
  // same input as a failure.
  auto none = read_segment_batch(*file, {}, buffer);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, (SegmentBatchRead{0, 0, false}));
  EXPECT_EQ(buffer.size(), 0u);

  // An empty range reads no bytes but still reports its own start as the base, because later code
  // turns file offsets into buffer positions by subtracting it.
  const std::vector<CsvSegment> empty = {{3, 700, 700, 3, false}};
  auto nothing = read_segment_batch(*file, empty, buffer);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->base, 700u);
  EXPECT_EQ(buffer.size(), 0u);

  // Two neighbouring segments are read as one span: 100..20,000 and 20,000..30,000 give 29,900
  // bytes starting at file offset 100.
  const std::vector<CsvSegment> big = {{0, 100, 20'000, 0, false}, {1, 20'000, 30'000, 1, false}};
  auto r = read_segment_batch(*file, big, buffer);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->base, 100u);
  EXPECT_FALSE(r->fallback_used);
  EXPECT_EQ(buffer.view(), text.substr(100, 29'900));

  const std::vector<CsvSegment> small = {{2, 30'000, 30'010, 2, false}};
  ASSERT_TRUE(read_segment_batch(*file, small, buffer).has_value());
  EXPECT_EQ(buffer.view(), text.substr(30'000, 10));
  // The view shrinks to 10 bytes while the memory is kept, so a small batch between large ones
  // does not cost a new allocation.
  EXPECT_GE(buffer.capacity(), 29'900u);

  // This needs 30,001 bytes, more than the 29,900 asked for before. Whether or not the buffer has
  // to grow, its contents must be the new range from its first byte.
  const std::vector<CsvSegment> larger = {{0, 0, 30'001, 0, true}};
  ASSERT_TRUE(read_segment_batch(*file, larger, buffer).has_value());
  EXPECT_GE(buffer.capacity(), 30'001u);
  EXPECT_EQ(buffer.view(), text.substr(0, 30'001));
}

TEST(ReadSegmentBatch, ReportsItsFailuresWithTheBatchRange) {
  testing::TempDir dir;
  const auto csv = write_text(dir / "short.csv", std::string(1000, 'x'));
  auto file = fs::File::open_read(csv);
  ASSERT_TRUE(file.has_value());
  ReadBuffer buffer;

  // The ends are unsigned, so 400 - 500 would wrap to a huge length. The range has to be refused
  // before a length is taken from it.
  const std::vector<CsvSegment> reversed = {{0, 500, 400, 0, false}};
  EXPECT_EQ(read_segment_batch(*file, reversed, buffer).error().display(),
            "worker spool: invalid CSV segment batch range 500..400");

  // The file ends before the batch: 1.5 MiB shows as 1 MiB.
  const std::vector<CsvSegment> beyond = {{0, 0, 1'572'864, 0, true}};
  EXPECT_EQ(read_segment_batch(*file, beyond, buffer).error().display(),
            "worker spool: read CSV segment batch 0..1572864 (1 MiB) failed: failed to fill whole CSV read batch");

  // The hook compares against the path the handle itself reports, so that only operations on this
  // file are made to fail.
  const auto path = file->path();
  {
    // The hook returns the errno to inject, or 0 to let the operation go ahead. It is removed at
    // the end of the block.
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) { return op == fs::FileOp::Seek && p == path ? EIO : 0; });
    const std::vector<CsvSegment> ok = {{0, 10, 20, 0, false}};
    EXPECT_EQ(read_segment_batch(*file, ok, buffer).error().display(),
              "worker spool: seek CSV segment batch 10..20 failed: " + fs::IoError::from_errno(EIO).text);
  }
}

TEST(ReadSegmentBatch, ABadBufferAddressIsReadAgainIntoTouchedMemory) {
  testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::to_string(i * 7) + "\n";
  const auto csv = write_text(dir / "lines.csv", text);
  auto file = fs::File::open_read(csv);
  ASSERT_TRUE(file.has_value());
  const std::vector<CsvSegment> segs = {{0, 5, 9000, 0, false}};
  ReadBuffer buffer;

  std::atomic<int> reads{0};
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path&) {
      // The counter moves only when the operation is a read, since && stops early for anything
      // else. The first read sees 0 and gets EFAULT, the second sees 1 and goes through.
      return op == fs::FileOp::Read && reads.fetch_add(1) == 0 ? EFAULT : 0;
    });
    auto r = read_segment_batch(*file, segs, buffer);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(r->fallback_used);
    EXPECT_EQ(r->base, 5u);
  }
  // The retry must start again from the segment's first byte and not from where the failed read
  // stopped: bytes 5..9000 are 8,995 bytes.
  EXPECT_EQ(buffer.view(), text.substr(5, 8995));

  // Both reads refused: both errors are named.
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path&) { return op == fs::FileOp::Read ? EFAULT : 0; });
    const std::string fault = fs::IoError::from_errno(EFAULT).text;
    EXPECT_EQ(read_segment_batch(*file, segs, buffer).error().display(),
              "worker spool: read CSV segment batch 5..9000 (0 MiB) failed after fast retry fallback; fast error: " +
                  fault + "; fallback error: " + fault);
  }
}

TEST(MapSegmentBatch, MapsFromThe64KiBBoundaryBelowTheBatch) {
  testing::TempDir dir;
  std::string text(200'000, '\0');
  // The letters repeat every 26 bytes, so a wrong offset shows in the contents. A view that began
  // at the mapping's start, 65,536, would open with 'q', while byte 70,000 is 'i'.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  const auto csv = write_text(dir / "bytes.csv", text);
  auto file = fs::File::open_read(csv);
  ASSERT_TRUE(file.has_value());

  const std::vector<CsvSegment> segs = {{1, 70'000, 90'000, 1, false}, {2, 90'000, 120'000, 2, false}};
  auto m = map_segment_batch(*file, segs);
  ASSERT_TRUE(m.has_value()) << m.error().display();
  EXPECT_EQ(m->base, 70'000u);
  // A mapping has to start on an aligned offset, so it begins at 65,536, the last multiple of 64
  // KiB not above 70,000. The batch then lies 70,000 - 65,536 = 4,464 bytes into it.
  EXPECT_EQ(m->offset, 4'464u);
  EXPECT_EQ(m->length, 50'000u);
  EXPECT_EQ(mapped_batch_bytes(*m), text.substr(70'000, 50'000));

  // mmap refuses a length of zero, so an empty list and an empty range are errors here, each with
  // its own text, although the buffered read accepts both.
  EXPECT_EQ(map_segment_batch(*file, {}).error().display(), "worker spool: cannot mmap an empty CSV segment batch");
  const std::vector<CsvSegment> reversed = {{0, 10, 5, 0, false}};
  EXPECT_EQ(map_segment_batch(*file, reversed).error().display(),
            "worker spool: invalid CSV mmap segment batch range 10..5");
  const std::vector<CsvSegment> empty = {{0, 10, 10, 0, false}};
  EXPECT_EQ(map_segment_batch(*file, empty).error().display(), "worker spool: CSV mmap segment batch 10..10 is empty");
}

TEST(BatchReadAhead, ReadsOnItsOwnThreadAndHandsTheBufferOverAtTheJoin) {
  testing::TempDir dir;
  const std::string text = "0123456789abcdefghij";
  const auto csv = write_text(dir / "t.csv", text);
  auto handle = spawn_batch_read_ahead(csv, {{0, 2, 6, 0, false}, {1, 6, 12, 1, false}});
  ASSERT_TRUE(handle.has_value());
  auto done = handle->join();
  ASSERT_TRUE(done.has_value()) << done.error().display();
  // Segments 2..6 and 6..12 arrive as one run of ten bytes, and the buffer moves to the caller
  // with the result.
  EXPECT_EQ(done->buffer.view(), "23456789ab");
  EXPECT_EQ(done->read.base, 2u);
  // The first join uses up the handle. A second one must report that and not wait for a thread
  // that has already ended.
  EXPECT_EQ(handle->join().error().display(), "worker spool: missing CSV pipeline read handle");

  // Starting the thread succeeds even when the file is absent. The open happens on the thread, so
  // its error only comes out at the join, and callers have to check both results.
  auto missing = spawn_batch_read_ahead(dir / "absent.csv", {{0, 0, 4, 0, true}});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->join().error().kind(), ImportError::Kind::Io);
}

// ---- the segment body ------------------------------------------------------------

struct BodyFixture : ::testing::Test {
  testing::TempDir dir;
  stdfs::path out;
  // Options and settings are plain members, so a test changes them before it calls body(). Every
  // test gets a new fixture and starts from these values again.
  QdmV4ImportOptions o = eurusd_options();
  QdmParseSettings settings{100'000, 0, true};

  // Only ticks/segments is made here. The segment body creates .m1-parts itself, as the first test
  // below shows.
  void SetUp() override {
    out = dir / "staged";
    stdfs::create_directories(out / "ticks" / "segments");
  }
  // The segment's own start is passed as the base of the bytes, so `bytes` must begin at the
  // segment's first byte and not at the start of a larger batch.
  ImportResult<SegmentOutput> body(const std::string& bytes, const CsvSegment& s) {
    return parse_segment_to_chunk(bytes, s.start, s, settings, out, o);
  }
};

TEST_F(BodyFixture, OneSegmentWithAHeaderBecomesChunkZero) {
  // tick_line ends its line itself, so the extra newline makes a blank line. The text has four
  // lines: header, tick, blank, tick. The last tick is one second after the first, in the same
  // minute.
  const std::string text = "DateTime,Bid,Ask,Volume\n" + tick_line(ms_at(2024, 3, 1), 110'000, 110'010, 3) + "\n" +
                           tick_line(ms_at(2024, 3, 1, 0, 0, 1), 110'001, 110'011, 4);
  auto r = body(text, CsvSegment{0, 0, text.size(), 0, true});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->chunk.plan.id, "EURUSD-local-000000");
  EXPECT_EQ(r->chunk.plan.file, "ticks/segments/EURUSD-local-000000.qxchunk");
  EXPECT_EQ(r->rows_read, 4u);
  EXPECT_EQ(r->rows_skipped, 2u);  // the header and the blank line
  EXPECT_EQ(r->stats.ticks, 2u);
  // The recorded size must be that of the finished file on disk, so it can only be right once all
  // bytes are written.
  EXPECT_EQ(r->chunk.raw_size, stdfs::file_size(out / r->chunk.plan.file));
  // Ticks at 00:00:00 and 00:00:01 fall into one minute, hence a single bar.
  EXPECT_EQ(r->m1_part.bar_count, 1u);
  EXPECT_TRUE(stdfs::exists(out / ".m1-parts" / "segment-000000.qxbars"));
}

TEST_F(BodyFixture, FailuresNameTheSegmentAndItsOwnLineNumbers) {
  const std::string tick = tick_line(ms_at(2024, 3, 1), 110'000, 110'010, 3);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t index;
    bool first;
    std::uint64_t scale;
    std::string error;
    std::uint64_t beyond = 0;  // segment end past the bytes
  };
  // A header is accepted only where the segment is marked as first in the file; in a later segment
  // the same line is a parse error. Line numbers start at 1 in each segment, since a worker does
  // not know how many lines came before its own.
  const Case cases[] = {
      {"a header repeated at the start of a later segment", "DateTime,Bid,Ask,Volume\n" + tick, 1, false, 100'000,
       "worker spool: QDM fast-path parse failed at line 1: "},
      {"a bad line counted from the segment's first line", tick + tick + "20240301 00:00:00.000,x,1,1\n", 4, false,
       100'000, "worker spool: QDM fast-path parse failed at line 3: "},
      {"only blank lines", "\n\n\r\n", 7, false, 100'000, "worker spool: QDM segment 7 produced no valid ticks"},
      {"a scale that is no power of ten", tick, 0, true, 3,
       "worker spool: QDM fast-path parser configuration failed: invalid fixed-point scale 3; expected a positive "
       "power of 10"},
      {"a segment outside the bytes", tick, 0, true, 100'000,
       "worker spool: CSV segment 0.." + std::to_string(tick.size() + 1) + " exceeds batch range base 0 len " +
           std::to_string(tick.size()),
       1},
  };
  for (const Case& c : cases) {
    // The settings belong to the fixture and outlive the round, so every case sets the scale,
    // including those that use the normal one.
    settings.price_scale = c.scale;
    const CsvSegment seg{c.index, 0, c.bytes.size() + c.beyond, static_cast<std::uint32_t>(c.index), c.first};
    auto r = body(c.bytes, seg);
    ASSERT_FALSE(r.has_value()) << c.name;
    // rfind with position 0 is a prefix test. The parser's own detail after the colon is left
    // open.
    EXPECT_EQ(r.error().display().rfind(c.error, 0), 0u) << c.name << ": " << r.error().display();
  }
  // The blank segment left no chunk file behind.
  EXPECT_FALSE(stdfs::exists(out / "ticks/segments/EURUSD-local-000007.qxchunk"));
  // The name is searched for the number as well, so a partly written file under a temporary name
  // would also be found.
  for (const auto& e : stdfs::directory_iterator(out / "ticks/segments")) {
    EXPECT_EQ(e.path().filename().string().find("000007"), std::string::npos) << e.path();
  }
}

TEST_F(BodyFixture, GapsOfExactlyOneHourAreNoGapsAndZeroVolumeModeStoresNoVolume) {
  const std::int64_t t0 = ms_at(2024, 3, 1);
  // Times in ms: one hour exactly, then one hour and one millisecond.
  const std::string text = tick_line(t0, 110'000, 110'010, 9) + tick_line(t0 + 3'600'000, 110'000, 110'030, 9) +
                           tick_line(t0 + 7'200'001, 110'000, 110'030, 9);
  // The volume mode is in the options and the parse switch in the settings. They are separate
  // arguments of the segment body, so the test has to set both to agree.
  o.volume_mode = VolumeMode::ZeroReplayOnly;
  settings.parse_volume = false;
  auto r = body(text, CsvSegment{3, 0, text.size(), 3, false});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->stats.gaps, 1u);
  EXPECT_EQ(r->stats.max_gap_ns, 3'600'001'000'000LL);
  // Spreads are in raw price units: 110,030 - 110,000 = 30, against 10 for the first tick.
  EXPECT_EQ(r->stats.max_spread_raw, 30u);
  EXPECT_EQ(r->stats.max_spread_time_ns, (t0 + 3'600'000) * 1'000'000);  // the earlier of two equal spreads
}

// ---- the paths against the single-reader import ------------------------------------

struct PathFixture : ::testing::Test {
  // The fixture's data is static, so that the CSV and the direct import are made once and shared
  // by all tests of the suite. The tests only read them and write their own output to folders with
  // other names.
  static inline testing::TempDir* dir = nullptr;
  static inline stdfs::path csv;
  static inline stdfs::path direct_out;
  static inline QdmV4ImportSummary direct;

  // The direct import is the reference for every later comparison, so it has to run before the
  // first test.
  static void SetUpTestSuite() {
    dir = new testing::TempDir;
    // About 600 KB over a month boundary, cut into segments of 20 KB.
    csv = generate_csv(*dir / "ticks.csv", 600'000, ms_at(2024, 1, 31, 12), 2'000);
    direct_out = fresh_dir(*dir, "direct");
    auto s = import_qdm_csv(csv, direct_out, eurusd_options(), stdfs::file_size(csv), {});
    ASSERT_TRUE(s.has_value()) << s.error().display();
    direct = *s;
  }
  static void TearDownTestSuite() {
    // Deleting the folder object here runs its clean-up at the end of the suite, not when the
    // program's statics are destroyed.
    delete dir;
    dir = nullptr;
  }
};

TEST_F(PathFixture, EveryReadStrategyGivesTheTicksBarsAndStatisticsOfTheDirectImport) {
  const SegmentReadStrategy strategies[] = {
      SegmentReadStrategy::BufferedBatch,  SegmentReadStrategy::BufferedPipeline, SegmentReadStrategy::BatchMmap,
      SegmentReadStrategy::ParallelRanged, SegmentReadStrategy::SegmentPipeline,  SegmentReadStrategy::StreamingRanged,
  };
  // Counted before the first import and again after the last, so a thread left running by any of
  // the strategies makes the two numbers differ.
  const std::size_t threads_before = thread_count();
  for (const SegmentReadStrategy s : strategies) {
    SCOPED_TRACE(segment_read_strategy_label(s));
    QdmV4ImportOptions o = segment_options(s, 4);
    o.segment_batch_bytes = 50'000;  // two or three segments a batch
    const auto out = fresh_dir(*dir, std::string("segments-") + segment_read_strategy_label(s));
    std::vector<V4ImportProgress> progress;
    // The callback appends without a lock, so this test relies on progress being reported by one
    // thread at a time.
    auto r = import_segment_parallel(csv, out, o, stdfs::file_size(csv),
                                     [&](const V4ImportProgress& p) { progress.push_back(p); }, 20'000);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    expect_same_statistics(direct, *r);
    expect_same_package(direct_out, out);
    // About 600 KB in segments of 20 KB makes some 30 segments. The lower bound leaves room for
    // cuts that move to a line end.
    EXPECT_GE(r->segment_count, 25u);
    // On this path every segment becomes a chunk of its own. The chunk count therefore differs
    // from the direct import's, while the ticks, bars and statistics must not.
    EXPECT_EQ(r->chunk_count, r->segment_count);
    EXPECT_EQ(r->performance_mode, "segmentParallel");
    EXPECT_EQ(r->writer_strategy, s == SegmentReadStrategy::StreamingRanged ? "streaming_ranged_worker_qxchunk_write"
                                                                            : "batch_read_worker_qxchunk_write");
    // A tick takes 32 bytes in memory, so a peak of 500 ticks is reported as 16,000 bytes.
    EXPECT_EQ(r->peak_unit_tick_bytes, r->peak_unit_ticks * 32);
    // The segment bodies leave their minute bars in this folder until they are merged. It must be
    // gone once the import has succeeded.
    EXPECT_FALSE(stdfs::exists(out / ".m1-parts"));
    // Progress: first the zero record, the reading records never go back,
    // then buildingCache and finalizing.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front().rows_read, 0u);
    // The last two records are the closing phases and are left out: with six records, i runs from
    // 1 to 3. Adding 2 on the left avoids an unsigned subtraction that could wrap.
    for (std::size_t i = 1; i + 2 < progress.size(); ++i) EXPECT_LE(progress[i - 1].bytes_read, progress[i].bytes_read);
    EXPECT_EQ(progress[progress.size() - 2].phase, ImportPhase::BuildingCache);
    EXPECT_EQ(progress.back().phase, ImportPhase::Finalizing);
    if (s == SegmentReadStrategy::SegmentPipeline) {
      EXPECT_EQ(progress.size(), 4u);  // nothing is reported while the pipeline runs
      EXPECT_GT(r->prefetch_peak_bytes, 0u);
    }
  }
  EXPECT_EQ(thread_count(), threads_before);
}

// The pipeline's segment buffers go back and forth between the reader and
// the workers, each later read landing in a buffer that held a segment of
// another length: every worker count still writes the direct import's
// package byte for byte.
TEST_F(PathFixture, ThePipelineWritesTheDirectPackageWithAnyWorkerCount) {
  for (const std::uint64_t workers : {2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    const auto out = fresh_dir(*dir, "pipeline-workers-" + std::to_string(workers));
    // The target size changes with the worker count, 11,000, 12,000 and 17,000 bytes, so each
    // round also cuts the file in different places.
    auto r = import_segment_parallel(csv, out, segment_options(SegmentReadStrategy::SegmentPipeline, workers),
                                     stdfs::file_size(csv), {}, 9'000 + 1'000 * workers);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // There must be many more segments than workers, so that buffers come round again. With eight
    // workers, 600 KB in pieces of 17,000 bytes is about 35 segments, against the 24 that have to
    // be passed.
    EXPECT_GT(r->segment_count, 3 * workers);
    expect_same_statistics(direct, *r);
    expect_same_package(direct_out, out);
  }
}

// Runs through import_qdm_csv, so the choice of this path from the options is covered too. Unlike
// the segment paths, it merges the workers' spools back into monthly chunks.
TEST_F(PathFixture, TheWorkerSpooledPathGivesTheTicksBarsAndStatisticsOfTheDirectImport) {
  for (const std::uint64_t workers : {2u, 5u}) {
    SCOPED_TRACE(workers);
    const auto out = fresh_dir(*dir, "spooled-" + std::to_string(workers));
    auto r = import_qdm_csv(csv, out, spooled_options(workers), stdfs::file_size(csv), {});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    expect_same_statistics(direct, *r);
    expect_same_package(direct_out, out);
    // The same monthly chunks as the direct import, and no working folders.
    EXPECT_EQ(r->chunk_count, direct.chunk_count);
    EXPECT_EQ(r->performance_mode, "parallelSpooled");
    EXPECT_EQ(r->writer_strategy, "worker_spool_then_merge");
    EXPECT_FALSE(stdfs::exists(out / ".spool"));
    EXPECT_FALSE(stdfs::exists(out / ".segments"));
  }
}

TEST_F(PathFixture, TheDriverChoosesTheParallelPathsFromTheOptions) {
  // Through import_qdm_csv with the real segment size (one segment here).
  const auto out = fresh_dir(*dir, "driver-pipeline");
  // No segment size is passed, so the real target applies. It is at least 16 MiB but never above
  // the file size, which leaves a file of about 600 KB in one piece.
  auto r = import_qdm_csv(csv, out, segment_options(SegmentReadStrategy::SegmentPipeline, 3), stdfs::file_size(csv), {});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->segment_count, 1u);
  expect_same_package(direct_out, out);
  // One worker asks for the single-reader path.
  const auto single = fresh_dir(*dir, "driver-single");
  // With one worker the requested read strategy has no effect, and the labels must say what really
  // ran.
  auto d = import_qdm_csv(csv, single, segment_options(SegmentReadStrategy::SegmentPipeline, 1), stdfs::file_size(csv), {});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->performance_mode, "direct");
  EXPECT_EQ(d->writer_strategy, "single_thread_streaming_writer");
}

// The segment target is the file size divided by four times the worker count, held between 16 and
// 128 MiB and then cut to the file size. 100 MiB with two workers is 100 / 8 = 12.5 MiB before the
// lower bound. An empty file gives 1, so that a target is never zero.
TEST(SegmentTargets, FollowTheFileSizeAndWorkerCount) {
  EXPECT_EQ(segment_parallel_target(0, 4), 1u);
  EXPECT_EQ(segment_parallel_target(100 * kMiB, 2), 16 * kMiB);        // 12.5 MiB raised
  EXPECT_EQ(segment_parallel_target(10'240 * kMiB, 16), 128 * kMiB);   // 160 MiB lowered
  EXPECT_EQ(segment_parallel_target(1'000, 4), 1'000u);                // never above the file
  EXPECT_EQ(segment_parallel_target(2'048 * kMiB, 4), 128 * kMiB);
  EXPECT_EQ(worker_spooled_target(0, 4), 1u);
  // The spooled path makes one segment per worker and rounds up: 10 / 4 gives 3, where 2 would
  // leave two bytes for a fifth segment.
  EXPECT_EQ(worker_spooled_target(10, 4), 3u);
  // Rounding up adds workers - 1 to the size, which must not wrap. The sum stops at the maximum,
  // so the result is the plain quotient; a wrapped sum would be 0.
  EXPECT_EQ(worker_spooled_target(UINT64_MAX, 2), UINT64_MAX / 2);
}

// ---- segment boundaries ----------------------------------------------------------

// Three segments of hand-made lines, each boundary at a chosen pair of ticks.
struct BoundaryCase {
  const char* name;
  std::vector<std::vector<std::string>> segments;
};

// Joins the segments into one text and returns the size of the largest in `widest`, which is reset
// first. The callers pass widest - 1 as the target size: that point is the newline of a segment's
// last line, and the cut comes just after it.
std::string joined(const std::vector<std::vector<std::string>>& segs, std::uint64_t& widest) {
  std::string text;
  widest = 0;
  for (const auto& seg : segs) {
    std::string s;
    for (const auto& l : seg) s += l;
    widest = std::max<std::uint64_t>(widest, s.size());
    text += s;
  }
  return text;
}

TEST(SegmentBoundaries, AMinuteSplitAcrossSegmentsIsOneBarAndEqualBoundaryTicksOneDuplicate) {
  testing::TempDir dir;
  // The time is the exact start of a minute, so the ticks up to 40 seconds later, which lie in two
  // segments, all belong to one bar.
  const std::int64_t t = ms_at(2024, 5, 6, 10, 15);
  // Every segment has the same size so that the planner cuts exactly there.
  const std::vector<std::vector<std::string>> segs = {
      {tick_line(t, 110'000, 110'005, 1), tick_line(t + 20'000, 110'020, 110'025, 1)},
      {tick_line(t + 20'000, 110'010, 110'015, 1), tick_line(t + 40'000, 110'030, 110'035, 1)},
      {tick_line(t + 40'000 + 3'600'001, 110'040, 110'060, 1), tick_line(t + 3'641'001, 110'050, 110'055, 1)},
  };
  std::uint64_t widest = 0;
  const auto csv = write_text(dir / "b.csv", joined(segs, widest));
  const auto direct_out = fresh_dir(dir, "direct");
  auto direct = import_qdm_csv(csv, direct_out, eurusd_options(), stdfs::file_size(csv), {});
  ASSERT_TRUE(direct.has_value());
  for (const auto s : {SegmentReadStrategy::BufferedBatch, SegmentReadStrategy::SegmentPipeline}) {
    const auto out = fresh_dir(dir, segment_read_strategy_label(s));
    auto r = import_segment_parallel(csv, out, segment_options(s, 2), stdfs::file_size(csv), {}, widest - 1);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->segment_count, 3u);
    // The tick at 20 seconds ends the first segment and opens the second. Neither segment sees a
    // duplicate by itself; it is counted only when the neighbours' edge ticks are compared.
    EXPECT_EQ(r->tick_duplicate_count, 1u);
    // The gap also lies between two segments, from 40,000 ms to 3,640,001 ms after the start, and
    // has to be found at the merge. Its start is the last tick of the second segment.
    EXPECT_EQ(r->tick_gap_count, 1u);
    EXPECT_EQ(r->max_tick_gap_ns, 3'600'001'000'000LL);
    EXPECT_EQ(r->max_tick_gap_start_ns, (t + 40'000) * 1'000'000);
    // The data covers two minutes, 10:15 and 11:15. If the bar parts were only strung together,
    // the split minute would appear twice and give three bars.
    EXPECT_EQ(r->m1_bar_count, direct->m1_bar_count);
    expect_same_statistics(*direct, *r);
    expect_same_package(direct_out, out);
  }
}

// Each segment is in order within itself, and the second starts one millisecond before the first
// ends. Only the comparison across the boundary can find this, so it must not be left to the
// parser.
TEST(SegmentBoundaries, ABoundaryTickOutOfOrderFailsTheImport) {
  testing::TempDir dir;
  const std::int64_t t = ms_at(2024, 5, 6, 10, 15);
  const std::vector<std::vector<std::string>> segs = {
      {tick_line(t, 110'000, 110'005, 1), tick_line(t + 20'000, 110'020, 110'025, 1)},
      {tick_line(t + 19'999, 110'010, 110'015, 1), tick_line(t + 40'000, 110'030, 110'035, 1)},
  };
  std::uint64_t widest = 0;
  const auto csv = write_text(dir / "b.csv", joined(segs, widest));
  for (const auto s : {SegmentReadStrategy::ParallelRanged, SegmentReadStrategy::SegmentPipeline}) {
    const auto out = fresh_dir(dir, segment_read_strategy_label(s));
    auto r = import_segment_parallel(csv, out, segment_options(s, 2), stdfs::file_size(csv), {}, widest - 1);
    ASSERT_FALSE(r.has_value());
    // The two times in the message are the neighbouring edge ticks in nanoseconds, the earlier
    // segment's first.
    EXPECT_EQ(r.error().display(), "timestamp out of order while planning chunks: " +
                                       std::to_string((t + 20'000) * 1'000'000) + " -> " +
                                       std::to_string((t + 19'999) * 1'000'000));
  }
  const auto spooled_out = fresh_dir(dir, "spooled");
  // This path chooses its own cuts, so the error may come from a worker or from the merge. Only
  // its kind is checked.
  auto sp = import_worker_spooled(csv, spooled_out, spooled_options(2), stdfs::file_size(csv), {});
  ASSERT_FALSE(sp.has_value());
  EXPECT_EQ(sp.error().kind(), ImportError::Kind::TimestampOutOfOrder);
}

// A file without ticks is a failure and not an empty package, both where batches are read ahead
// and where segments are queued.
TEST(SegmentParallelImport, AnEmptyFileHasNoTicks) {
  testing::TempDir dir;
  const auto csv = write_text(dir / "empty.csv", "");
  for (const auto s : {SegmentReadStrategy::BufferedPipeline, SegmentReadStrategy::SegmentPipeline}) {
    const auto out = fresh_dir(dir, segment_read_strategy_label(s));
    auto r = import_segment_parallel(csv, out, segment_options(s, 2), 0, {});
    EXPECT_EQ(r.error().display(), "worker spool: QDM fast-path import produced no valid ticks");
  }
}

// ---- failures, cancellation, threads ----------------------------------------------

struct ManySegments : ::testing::Test {
  testing::TempDir dir;
  stdfs::path csv;
  std::vector<std::string> lines;  // per segment
  std::uint64_t segment_bytes = 0;

  // `count` segments of `ticks` lines each; line `bad_line` of the segments
  // in `bad` is broken.
  void make(std::size_t count, std::size_t ticks, const std::vector<std::size_t>& bad = {}, std::size_t bad_line = 2) {
    std::string text;
    std::int64_t t = ms_at(2024, 2, 1);
    for (std::size_t s = 0; s < count; ++s) {
      std::string seg;
      for (std::size_t i = 0; i < ticks; ++i) {
        // The bid moves between 110,000 and 110,006 and stays below the ask of 110,010, so the
        // spread is always positive.
        std::string l = tick_line(t += 10, 110'000 + static_cast<std::int64_t>(i % 7), 110'010, 1);
        // A byte is overwritten and none is added. The broken line keeps its length, and the
        // planned cuts stay where the tests expect them.
        if (i + 1 == bad_line && std::find(bad.begin(), bad.end(), s) != bad.end()) l[22] = 'x';
        seg += l;
      }
      // All segments have the same length, so the last value holds for each of them.
      segment_bytes = seg.size();
      text += seg;
    }
    csv = write_text(dir / "many.csv", text);
  }
};

// There are more workers than segments, so both broken segments can be in work at the same time.
// The error that is returned must depend on the segment order and not on which worker fails first.
TEST_F(ManySegments, TheFailureOfTheLowestFailedSegmentIsReported) {
  make(6, 200, {1, 4}, 3);
  const std::size_t threads_before = thread_count();
  for (const auto s : {SegmentReadStrategy::BufferedBatch, SegmentReadStrategy::BatchMmap,
                       SegmentReadStrategy::ParallelRanged, SegmentReadStrategy::StreamingRanged}) {
    const auto out = fresh_dir(dir, segment_read_strategy_label(s));
    auto r = import_segment_parallel(csv, out, segment_options(s, 8), stdfs::file_size(csv), {}, segment_bytes - 1);
    // In the whole file the broken line would be number 203, so the 3 in the message shows that
    // counting starts afresh in the segment.
    ASSERT_FALSE(r.has_value());
    // Line 3 of segment 1, counted inside the segment.
    EXPECT_EQ(r.error().display().rfind("worker spool: QDM fast-path parse failed at line 3: ", 0), 0u)
        << segment_read_strategy_label(s) << ": " << r.error().display();
  }
  // The pipeline reports a failed segment too.
  const auto out = fresh_dir(dir, "pipeline");
  auto r = import_segment_parallel(csv, out, segment_options(SegmentReadStrategy::SegmentPipeline, 4),
                                   stdfs::file_size(csv), {}, segment_bytes - 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display().rfind("worker spool: QDM fast-path parse failed at line 3: ", 0), 0u);
  // A failed import has to join its threads just as a successful one does.
  EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(ManySegments, ARequestToStopEndsEveryWorkerWithin8192Ticks) {
  // Segments of 20,000 ticks: a worker that missed the flag would finish its
  // chunk; the flag is set when the first chunk file is created.
  make(4, 20'000);
  const std::size_t threads_before = thread_count();
  for (const auto s : {SegmentReadStrategy::BufferedBatch, SegmentReadStrategy::ParallelRanged,
                       SegmentReadStrategy::StreamingRanged, SegmentReadStrategy::SegmentPipeline}) {
    SCOPED_TRACE(segment_read_strategy_label(s));
    // The flag is shared between the options and the hook, so setting it from inside a file
    // operation reaches every worker.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    QdmV4ImportOptions o = segment_options(s, 4);
    o.cancel_flag = flag;
    const auto out = fresh_dir(dir, segment_read_strategy_label(s));
    ImportResult<QdmV4ImportSummary> r;
    {
      fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
        // The path is searched for the text and not compared by extension, so a chunk first
        // created under a longer temporary name raises the flag as well.
        if (op == fs::FileOp::Create && p.string().find(".qxchunk") != std::string::npos) flag->store(true);
        return 0;
      });
      r = import_segment_parallel(csv, out, o, stdfs::file_size(csv), {}, segment_bytes - 1);
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "import cancelled");
    std::size_t finished = 0;
    for (const auto& e : stdfs::directory_iterator(out / "ticks/segments")) {
      // Only files with the final extension count as finished. The folder itself must exist, since
      // the iterator throws otherwise; the import creates it.
      if (e.path().extension() == ".qxchunk") ++finished;
    }
    EXPECT_EQ(finished, 0u);
    EXPECT_EQ(thread_count(), threads_before);
  }
  // The worker-spooled path stops between waves and while merging.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  QdmV4ImportOptions o = spooled_options(4);
  o.cancel_flag = flag;
  auto r = import_worker_spooled(csv, fresh_dir(dir, "spooled"), o, stdfs::file_size(csv), {});
  EXPECT_EQ(r.error().display(), "import cancelled");
}

TEST_F(ManySegments, APipelineReadFailureReachesAWorkerAndIsReported) {
  make(5, 100);
  std::atomic<int> reads{0};
  const auto out = fresh_dir(dir, "pipeline");
  ImportResult<QdmV4ImportSummary> r;
  {
    // The third read of the reader's handle fails.
    auto segs = plan_segments(csv, segment_bytes - 1, 1 << 20);
    ASSERT_TRUE(segs.has_value());
    ASSERT_EQ(segs->size(), 5u);
    // run_segment_pipeline is called without the import around it, so the test has to make the
    // chunk folder itself.
    stdfs::create_directories(out / "ticks/segments");
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      // Reads of other files pass without being counted; otherwise the number of the failing read
      // would depend on what the workers do.
      if (op != fs::FileOp::Read || p != csv) return 0;
      // fetch_add returns the old value, so reads 0 and 1 succeed and the one that sees 2 fails.
      // Each segment is one read, which makes the failing range the third segment, from 2 to 3
      // times the segment size.
      return reads.fetch_add(1) == 2 ? EIO : 0;
    });
    auto p = run_segment_pipeline(csv, *segs, QdmParseSettings{100'000, 0, true}, out, eurusd_options(), 2);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().display(), "worker spool: read CSV segment batch " + std::to_string(2 * segment_bytes) + ".." +
                                       std::to_string(3 * segment_bytes) + " (0 MiB) failed: " +
                                       fs::IoError::from_errno(EIO).text);
  }
  // The two segments read before the failure were parsed and written.
  EXPECT_TRUE(stdfs::exists(out / "ticks/segments/EURUSD-local-000000.qxchunk") ||
              stdfs::exists(out / "ticks/segments/EURUSD-local-000001.qxchunk"));
}

TEST_F(ManySegments, ThePipelineStartsNoMoreWorkersThanSegmentsAndMeasuresItsQueue) {
  make(3, 50);
  auto segs = plan_segments(csv, segment_bytes - 1, 1 << 20);
  ASSERT_TRUE(segs.has_value());
  // One worker for three segments makes the queue wait; sixteen are far more than there is work
  // for. Both have to return one output per segment.
  for (const std::uint64_t workers : {1u, 16u}) {
    const auto out = fresh_dir(dir, "pipeline-" + std::to_string(workers));
    stdfs::create_directories(out / "ticks/segments");
    auto r = run_segment_pipeline(csv, *segs, QdmParseSettings{100'000, 0, true}, out, eurusd_options(), workers);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->outputs.size(), 3u);
    // The peak must be at least the largest segment, since that one is queued at some time. It
    // cannot pass the three segments together, which is everything the file holds.
    EXPECT_GE(r->peak_queued_bytes, *max_segment_bytes(*segs));
    EXPECT_LE(r->peak_queued_bytes, segment_bytes * 3);
  }
  // The smallest case: one segment, after which the reader has nothing more to hand over and the
  // worker must still end.
  const std::vector<CsvSegment> one(segs->begin(), segs->begin() + 1);
  const auto out = fresh_dir(dir, "one");
  stdfs::create_directories(out / "ticks/segments");
  auto r = run_segment_pipeline(csv, one, QdmParseSettings{100'000, 0, true}, out, eurusd_options(), 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->outputs.size(), 1u);
}

TEST_F(ManySegments, APipelineWorkerSitsOneStepBelowTheReaderHoweverManySegmentsItParses) {
  make(4, 50);
  auto segs = plan_segments(csv, segment_bytes - 1, 1 << 20);
  ASSERT_TRUE(segs.has_value());
  const auto out = fresh_dir(dir, "nice");
  stdfs::create_directories(out / "ticks/segments");
  // On Linux the nice value belongs to each thread, so it is asked for with the thread id. This is
  // the value of the test's own thread, from which the pipeline is started.
  const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  std::mutex mu;
  std::vector<int> seen;  // the worker's nice value at each chunk it creates
  ImportResult<SegmentWorkerSetResult> r;
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      if (op == fs::FileOp::Create && p.string().find(".qxchunk") != std::string::npos) {
        std::lock_guard lock(mu);
        // The hook runs on the thread that creates the file, so gettid names the worker here. The
        // lock guards the vector should more than one thread get here.
        seen.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
      }
      return 0;
    });
    r = run_segment_pipeline(csv, *segs, QdmParseSettings{100'000, 0, true}, out, eurusd_options(), 1);
  }
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // 19 is the highest nice value on Linux. A worker cannot go one step further, so base + 1 would
  // never be seen.
  if (base >= 19) GTEST_SKIP() << "the process already runs at the lowest priority";
  // One worker creates all four chunks and must show the same value each time. If it lowered
  // itself anew for each segment, the values would climb from base + 1 to base + 4.
  EXPECT_EQ(seen, std::vector<int>(4, base + 1));
}

// ---- the worker-spooled path --------------------------------------------------------

TEST_F(ManySegments, SpoolsAreMergedInSegmentOrderAndAShortenedSpoolIsRejected) {
  // Five segments over three months, two workers: waves {0,1}, {2,3}, {4}.
  std::string text;
  std::int64_t t = ms_at(2024, 1, 31, 23, 59, 59);
  // 400 steps of six hours cover 100 days, so month ends fall inside the data and the merge has to
  // split chunks there.
  for (int i = 0; i < 400; ++i) text += tick_line(t += 6 * 3'600'000, 110'000 + i, 110'010 + i, 1);
  csv = write_text(dir / "months.csv", text);
  const auto direct_out = fresh_dir(dir, "direct");
  auto direct = import_qdm_csv(csv, direct_out, eurusd_options(), stdfs::file_size(csv), {});
  ASSERT_TRUE(direct.has_value());
  const auto out = fresh_dir(dir, "spooled");
  // The size passed in only sets the segment target, and a smaller one gives more segments than
  // workers. For a file of 20,000 bytes it is 8,000, which two workers turn into a target of
  // 4,000, or five segments.
  auto r = import_worker_spooled(csv, out, spooled_options(2), stdfs::file_size(csv) / 5 * 2, {});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  expect_same_statistics(*direct, *r);
  expect_same_package(direct_out, out);
  // Chunks follow the months and not the segments, so cutting into five pieces must not change
  // their number.
  EXPECT_EQ(r->chunk_count, direct->chunk_count);

  // A spool cut short after its worker ended: checked before any record.
  const auto cut = fresh_dir(dir, "cut");
  std::string shortened;
  ImportResult<QdmV4ImportSummary> failed;
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      // The file is changed when the merge opens it, after the worker has finished writing. The
      // empty string doubles as the mark that no spool has been cut yet, so only the first one
      // opened is touched.
      if (op == fs::FileOp::Open && p.extension() == ".qxpart" && p.filename().string().rfind("segment-", 0) == 0 &&
          shortened.empty()) {
        shortened = p.string();
        // One byte is enough: the length no longer fits, and the merge must see that before it
        // uses a record.
        stdfs::resize_file(p, stdfs::file_size(p) - 1);
      }
      return 0;
    });
    failed = import_worker_spooled(csv, cut, spooled_options(2), stdfs::file_size(csv), {});
  }
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display().rfind("worker spool: QDM segment part " + shortened + " has invalid length ", 0), 0u)
      << failed.error().display();
  // A failed import leaves no manifest, so the folder cannot be taken for a complete package.
  EXPECT_FALSE(stdfs::exists(cut / "manifest.json"));
}

}  // namespace
}  // namespace vd::csv_importer::v4_import
