/*
 * Runs whole imports from small CSV texts into a package folder of tick chunks, bar files and a
 * manifest, then reads the package back. One fixture serves the direct and the spooled mode, so
 * both are held to the same tick list. Further tests cover the chunk limit, the error texts,
 * refused symbols and cancelling, where a missing manifest shows that an import did not complete.
 * The last two tests publish a staged folder over an existing package, with injected rename
 * failures and a recorded sleep in place of real waiting.
 */
#include "csv_importer/v4_import.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/tickpack_reader.hpp"

namespace vd::csv_importer::v4_import {
namespace {

namespace stdfs = std::filesystem;

constexpr std::int64_t kMs = 1'000'000;
std::int64_t at(std::int64_t y, unsigned m, unsigned d, int h, int mi, int s, int ms = 0) {
  return ((days_from_civil(y, m, d) * 24 + h) * 3600 + mi * 60 + s) * 1'000'000'000LL + ms * kMs;
}

// Twelve lines: a header and eleven ticks from the last minutes of January
// into February, with a duplicate time and a gap of more than an hour.
const char* const kFixture =
    "DateTime,Bid,Ask,Volume\n"
    "20240131 23:58:00.000,1.10010,1.10020,1\n"
    "20240131 23:58:30.250,1.10014,1.10024,2\n"
    "20240131 23:58:30.250,1.10013,1.10025,0\n"
    "20240131 23:59:59.999,1.10012,1.10022,3\n"
    "20240201 00:00:00.000,1.10020,1.10030,4\n"
    "20240201 00:00:00.500,1.10021,1.10029,5\n"
    "20240201 00:01:00.000,1.10019,1.10027,6\n"
    "20240201 02:00:00.000,1.10030,1.10040,7\n"
    "20240201 02:00:01.000,1.10031,1.10041,8\n"
    "20240201 02:00:02.000,1.10032,1.10042,9\n"
    "20240201 02:00:03.000,1.10033,1.10043,10";

// These are the fixture rows as the reader must return them, compared by ==, so the prices have to
// come back exactly. A Tick holds no volume, which is why the list also fits imports that drop it.
const std::vector<tickbin::Tick> kFixtureTicks = {
    {at(2024, 1, 31, 23, 58, 0), 1.10010, 1.10020},      {at(2024, 1, 31, 23, 58, 30, 250), 1.10014, 1.10024},
    {at(2024, 1, 31, 23, 58, 30, 250), 1.10013, 1.10025}, {at(2024, 1, 31, 23, 59, 59, 999), 1.10012, 1.10022},
    {at(2024, 2, 1, 0, 0, 0), 1.10020, 1.10030},          {at(2024, 2, 1, 0, 0, 0, 500), 1.10021, 1.10029},
    {at(2024, 2, 1, 0, 1, 0), 1.10019, 1.10027},          {at(2024, 2, 1, 2, 0, 0), 1.10030, 1.10040},
    {at(2024, 2, 1, 2, 0, 1), 1.10031, 1.10041},          {at(2024, 2, 1, 2, 0, 2), 1.10032, 1.10042},
    {at(2024, 2, 1, 2, 0, 3), 1.10033, 1.10043},
};

// digits and price_scale belong together: 5 decimals go with 100'000. Options not set here keep
// their defaults, and the localImport block of the golden manifest shows many of them.
QdmV4ImportOptions options_for(std::string symbol = "EURUSD") {
  QdmV4ImportOptions o;
  o.symbol = std::move(symbol);
  o.import_task_id = "csv-v4-1";
  o.digits = 5;
  o.price_scale = 100'000;
  return o;
}

stdfs::path write_csv(const testing::TempDir& dir, const std::string& text, const char* name = "in.csv") {
  const auto path = dir / name;
  // Binary mode keeps each newline a single byte, which the file size and the window positions in
  // the tests rely on. The stream is a temporary, so the file is flushed and closed before the
  // path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::vector<tickbin::Tick> read_back(const stdfs::path& package) {
  auto reader = tickbin::TickPackReader::open(package);
  EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().display());
  std::vector<tickbin::Tick> out;
  if (!reader) return out;
  // The order read here is the order across chunks, so comparing with kFixtureTicks also checks
  // that the chunks follow one another in time.
  for (std::uint64_t i = 0; i < reader->tick_count(); ++i) out.push_back(*reader->tick_at(i));
  return out;
}

std::vector<std::string> files_under(const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    // Generic paths use a forward slash on every platform, and the sort is needed because
    // directory iteration has no fixed order.
    if (e.is_regular_file()) out.push_back(stdfs::relative(e.path(), root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ImportQdmCsv, GoldenPackageAcrossAMonthBoundary) {
  testing::TempDir dir;
  const auto csv = write_csv(dir, kFixture);
  const auto out = dir / "staged";
  ASSERT_TRUE(fs::create_directories(out).has_value());
  std::vector<V4ImportProgress> progress;
  const std::uint64_t size = stdfs::file_size(csv);
  // The size is passed in by the caller and is used for progress; other tests pass 0 and no
  // callback, and the import still works.
  auto summary = import_qdm_csv(csv, out, options_for(), size, [&](const V4ImportProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(summary.has_value()) << summary.error().display();

  EXPECT_EQ(files_under(out), (std::vector<std::string>{"bars/M1/full/EURUSD_M1_full.qxbars", "manifest.json",
                                                        "ticks/month/2024/EURUSD_2024-01_0000.qxchunk",
                                                        "ticks/month/2024/EURUSD_2024-02_0000.qxchunk"}));
  EXPECT_EQ(read_back(out), kFixtureTicks);

  // The chunk sizes are taken from disk, so the test ties rawSize to the real files without fixing
  // how many bytes the encoding needs.
  const std::uint64_t jan_size = stdfs::file_size(out / "ticks/month/2024/EURUSD_2024-01_0000.qxchunk");
  const std::uint64_t feb_size = stdfs::file_size(out / "ticks/month/2024/EURUSD_2024-02_0000.qxchunk");
  const std::string expected = R"({
  "bars": {
    "chunks": [
      {
        "barCount": 5,
        "file": "bars/M1/full/EURUSD_M1_full.qxbars",
        "id": "EURUSD_M1_full",
        "installFile": "bars/M1/full/EURUSD_M1_full.qxbars",
        "timeframe": "M1"
      }
    ]
  },
  "chunkFormat": "qxchunk_v4_columnar",
  "chunks": [
    {
      "endNs": 1706745599999000000,
      "file": "ticks/month/2024/EURUSD_2024-01_0000.qxchunk",
      "firstNs": 1706745480000000000,
      "id": "EURUSD_2024-01_0000",
      "installFile": "ticks/month/2024/EURUSD_2024-01_0000.qxchunk",
      "lastNs": 1706745599999000000,
      "rawSize": )" + std::to_string(jan_size) + R"(,
      "startNs": 1706745480000000000,
      "tickCount": 4
    },
    {
      "endNs": 1706752803000000000,
      "file": "ticks/month/2024/EURUSD_2024-02_0000.qxchunk",
      "firstNs": 1706745600000000000,
      "id": "EURUSD_2024-02_0000",
      "installFile": "ticks/month/2024/EURUSD_2024-02_0000.qxchunk",
      "lastNs": 1706752803000000000,
      "rawSize": )" + std::to_string(feb_size) + R"(,
      "startNs": 1706745600000000000,
      "tickCount": 7
    }
  ],
  "digits": 5,
  "formatVersion": 1,
  "importTaskId": "csv-v4-1",
  "localImport": {
    "columnOrder": [
      "DateTime",
      "Bid",
      "Ask",
      "Volume"
    ],
    "m1OnlyBars": true,
    "maxBlockTicks": 125000,
    "maxRecordBytes": 16777216,
    "maxTicksPerChunk": 12000000,
    "parallelWorkers": 1,
    "performanceMode": "direct",
    "schema": "DateTime,Bid,Ask,Volume",
    "segmentBatchBytes": 268435456,
    "segmentReadStrategy": "segmentPipeline",
    "volumeMode": "source",
    "windowBytes": 16777216,
    "writerBlockPayloadCompression": "none",
    "writerMinBitpackSavingsPercent": 101,
    "writerStrategy": "single_thread_streaming_writer"
  },
  "priceScale": 100000,
  "sourceSchema": "qdm_datetime_bid_ask_volume_fixed_columns",
  "sourceType": "csv_import",
  "symbol": "EURUSD",
  "tickpackVersion": "v4-local",
  "version": "tickpack-v1"
})";
  // The manifest is compared byte by byte: keys in alphabetical order, two spaces of indent and no
  // newline at the end. A new option or a changed default in localImport will fail here.
  EXPECT_EQ(testing::read_whole_file(out / "manifest.json"), expected);

  const QdmV4ImportSummary& s = *summary;
  // The 12 rows are the header, counted as skipped, and 11 ticks. The last line has no newline and
  // must still be counted.
  EXPECT_EQ(s.rows_read, 12u);
  EXPECT_EQ(s.rows_written, 11u);
  EXPECT_EQ(s.rows_skipped, 1u);
  EXPECT_EQ(s.chunk_count, 2u);
  // The five minutes with ticks are 23:58, 23:59, 00:00, 00:01 and 02:00. Minutes without a tick
  // get no bar.
  EXPECT_EQ(s.m1_bar_count, 5u);
  EXPECT_EQ(s.first_ns, kFixtureTicks.front().time_ns);
  EXPECT_EQ(s.last_ns, kFixtureTicks.back().time_ns);
  EXPECT_EQ(s.tick_duplicate_count, 1u);
  // The one gap runs from 00:01 to 02:00. The other pauses last at most 90 seconds and are not
  // counted.
  EXPECT_EQ(s.tick_gap_count, 1u);
  EXPECT_EQ(s.max_tick_gap_start_ns, at(2024, 2, 1, 0, 1, 0));
  EXPECT_EQ(s.max_tick_gap_end_ns, at(2024, 2, 1, 2, 0, 0));
  // The widest spread is 110025 - 110013 = 12, in raw price units. It belongs to the second of the
  // two ticks that share 23:58:30.250.
  EXPECT_EQ(s.max_spread_raw, 12u);
  EXPECT_EQ(s.max_spread_time_ns, at(2024, 1, 31, 23, 58, 30, 250));
  EXPECT_EQ(s.performance_mode, "direct");
  EXPECT_EQ(s.writer_strategy, "single_thread_streaming_writer");
  EXPECT_EQ(s.manifest_path, out / "manifest.json");

  // At least four reports are required first, so that size() - 2 below cannot wrap around on a
  // short list.
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress.front().rows_read, 0u);
  EXPECT_EQ(progress.front().phase, ImportPhase::Reading);
  EXPECT_EQ(progress[progress.size() - 2].phase, ImportPhase::BuildingCache);
  EXPECT_EQ(progress.back().phase, ImportPhase::Finalizing);
  EXPECT_EQ(progress.back().bytes_read, size);
}

TEST(ImportQdmCsv, SpooledModeWritesTheSameTicks) {
  testing::TempDir dir;
  const auto csv = write_csv(dir, kFixture);
  auto o = options_for();
  o.spooled = true;
  // Blocks of 3 ticks split January's 4 ticks into 3 + 1 and February's 7 into 3 + 3 + 1, so the
  // merge from the spool has to work across block ends.
  o.max_block_ticks = 3;
  const auto out = dir / "spooled";
  ASSERT_TRUE(fs::create_directories(out).has_value());
  auto summary = import_qdm_csv(csv, out, o, 0, {});
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  EXPECT_EQ(summary->performance_mode, "singleSpooled");
  EXPECT_EQ(summary->writer_strategy, "worker_spool_then_merge");
  // The spool folder is working space and must be gone once the import succeeds, or it would end
  // up in the package.
  EXPECT_FALSE(stdfs::exists(out / ".spool"));
  EXPECT_EQ(read_back(out), kFixtureTicks);
}

TEST(ImportQdmCsv, ChunksFollowTheTickLimitAndVolumesCanBeDropped) {
  testing::TempDir dir;
  const auto csv = write_csv(dir, kFixture);
  auto o = options_for();
  o.max_ticks_per_chunk = 3;
  // Dropping volumes must not change times or prices, so the same tick list is expected; the mode
  // itself shows up in the manifest.
  o.volume_mode = VolumeMode::ZeroReplayOnly;
  o.m1_only_bars = false;
  const auto out = dir / "limited";
  ASSERT_TRUE(fs::create_directories(out).has_value());
  auto summary = import_qdm_csv(csv, out, o, 0, {});
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  // January: 3 + 1 ticks; February: 3 + 3 + 1.
  EXPECT_EQ(summary->chunk_count, 5u);
  for (const char* id : {"2024-01_0000", "2024-01_0001", "2024-02_0000", "2024-02_0001", "2024-02_0002"}) {
    EXPECT_TRUE(stdfs::exists(out / "ticks/month/2024" / (std::string("EURUSD_") + id + ".qxchunk"))) << id;
  }
  EXPECT_EQ(read_back(out), kFixtureTicks);
  for (const char* tf : {"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"}) {
    EXPECT_TRUE(stdfs::exists(out / "bars" / tf / "full" / (std::string("EURUSD_") + tf + "_full.qxbars"))) << tf;
  }
  const std::string manifest = testing::read_whole_file(out / "manifest.json");
  EXPECT_NE(manifest.find("\"volumeMode\": \"zeroReplayOnly\""), std::string::npos);
  EXPECT_NE(manifest.find("\"timeframe\": \"MN1\""), std::string::npos);
}

TEST(ImportQdmCsv, FailuresCarryTheirTexts) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string csv;
    std::string text;
    // A window of 16 bytes is smaller than a 32-byte data row, so each row has to be put together
    // from several windows.
    std::uint64_t window = 16;
  };
  const std::vector<Case> cases = {
      {"only a header and blanks", "DateTime,Bid,Ask,Volume\n\n\n",
       "worker spool: QDM fast-path import produced no valid ticks"},
      {"out of order", "20240102 03:04:05.000,1.1,1.2,0\n20240102 03:04:04.999,1.1,1.2,0\n",
       "timestamp out of order while planning chunks: " + std::to_string(at(2024, 1, 2, 3, 4, 5)) + " -> " +
           std::to_string(at(2024, 1, 2, 3, 4, 4, 999))},
      {"too few columns", "Time,Bid,Ask\n20240102 03:04:05.000,1.1,1.2\n",
       "worker spool: QDM fast-path parse failed at line 2: 极速 QDM/v4-local 导入只接受 4 列固定顺序：第 0 列时间、第 1 "
       "列 Bid、第 2 列 Ask、第 3 列 Volume；表头文字可不同。无成交量时请保留第 3 列并填 0 或留空。"},
      {"header after data, counted across windows",
       "20240102 03:04:05.000,1.1,1.2,0\n\n20240102 03:04:06.000,1.1,1.2,0\nDateTime,Bid,Ask,Volume\n",
       "worker spool: QDM fast-path parse failed at line 4: 数据开始后遇到表头或非数据行；请先清理 CSV "
       "中间的重复表头/脏行。",
       8},
      {"over-long record", "20240102 03:04:05.000,1.1,1.2,0\n" + std::string(60, '9') + "\n",
       "csv record is larger than rolling window limit: 48 > 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options_for();
    o.window_bytes = c.window;
    o.max_record_bytes = 40;
    const auto out = dir / (std::string("o-") + c.name);
    ASSERT_TRUE(fs::create_directories(out).has_value());
    auto r = import_qdm_csv(write_csv(dir, c.csv), out, o, 0, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.text);
  }
}

TEST(ImportQdmCsv, UnsafeSymbolsAndScalesAreRefusedBeforeAnyFile) {
  testing::TempDir dir;
  const auto csv = write_csv(dir, kFixture);
  // The symbol becomes part of file names, so separators, a leading dot, spaces and an empty name
  // are refused.
  for (const char* symbol : {"../EURUSD", "EUR/USD", "..", ".hidden", "", "EUR USD"}) {
    SCOPED_TRACE(symbol);
    const auto out = dir / "sym";
    auto r = import_qdm_csv(csv, out, options_for(symbol), 0, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ImportError::Kind::WorkerSpool);
    // The folder was not created beforehand, so its absence shows that the check runs before
    // anything is written.
    EXPECT_FALSE(stdfs::exists(out));
  }
  auto o = options_for();
  // 300 is positive but not a power of 10, so it cannot stand for a number of decimals.
  o.price_scale = 300;
  auto r = import_qdm_csv(csv, dir / "scale", o, 0, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "worker spool: QDM fast-path parser configuration failed: invalid fixed-point scale 300; expected a positive "
            "power of 10");
}

TEST(ImportQdmCsv, CancelStopsAtTheNextCheckWithoutAManifest) {
  testing::TempDir dir;
  const auto csv = write_csv(dir, kFixture);
  // The flag is set from inside the progress callback, which makes the moment of cancelling exact:
  // once at the start of reading, and once when the ticks are read and the bar cache is due.
  for (const ImportPhase stop_at : {ImportPhase::Reading, ImportPhase::BuildingCache}) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto o = options_for();
    o.cancel_flag = flag;
    const auto out = dir / (stop_at == ImportPhase::Reading ? "c1" : "c2");
    ASSERT_TRUE(fs::create_directories(out).has_value());
    auto r = import_qdm_csv(csv, out, o, 0, [&](const V4ImportProgress& p) {
      if (p.phase == stop_at) flag->store(true);
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "import cancelled");
    // The manifest must not exist after a cancel in either phase, so it may be written only after
    // the last check of the flag that can still stop the import.
    EXPECT_FALSE(stdfs::exists(out / "manifest.json"));
  }
}

TEST(PublishOutputDir, ReplacesAnExistingPackage) {
  testing::TempDir dir;
  const auto staged = dir / ".pkg.tmp";
  const auto final_dir = dir / "pkg";
  ASSERT_TRUE(fs::create_directories(staged / "ticks").has_value());
  ASSERT_TRUE(fs::create_directories(final_dir / "old").has_value());
  std::ofstream(staged / "manifest.json") << "new";
  std::ofstream(final_dir / "manifest.json") << "old";
  std::vector<std::chrono::milliseconds> slept;
  // The sleep function is passed in, so a test can record the pauses without waiting for them.
  // Here the first attempt works and none is recorded.
  auto r = publish_output_dir(staged, final_dir, [&](auto d) { slept.push_back(d); });
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(slept.empty());
  EXPECT_EQ(testing::read_whole_file(final_dir / "manifest.json"), "new");
  // The old folder is replaced as a whole and not merged with the new one, so a subfolder that
  // only the old package had must be gone.
  EXPECT_FALSE(stdfs::exists(final_dir / "old"));
  EXPECT_FALSE(stdfs::exists(staged));
  // Nothing is left beside the package.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 1);
}

TEST(PublishOutputDir, RetriesOnTheScheduleAndKeepsTheOldPackageWhileFailing) {
  testing::TempDir dir;
  const auto staged = dir / ".pkg.tmp";
  const auto final_dir = dir / "pkg";
  ASSERT_TRUE(fs::create_directories(staged).has_value());
  ASSERT_TRUE(fs::create_directories(final_dir).has_value());
  std::ofstream(staged / "manifest.json") << "new";
  std::ofstream(final_dir / "manifest.json") << "old";

  // Moving the old package aside is refused five times (it is busy).
  const auto is_aside = [](const stdfs::path& p) { return p.filename().string().rfind(".pkg.replaced-", 0) == 0; };
  // The hook sees the target path of a rename, so testing for the aside name refuses just the
  // first step of the swap. After five refusals the counter is 0 and the sixth try goes through.
  int refusals = 5;
  std::vector<std::chrono::milliseconds> slept;
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      if (op == fs::FileOp::Rename && is_aside(p) && refusals > 0) {
        --refusals;
        return EBUSY;
      }
      return 0;
    });
    auto r = publish_output_dir(staged, final_dir, [&](auto d) {
      slept.push_back(d);
      // The old package must still be readable under its final name during each pause, since other
      // readers may open it then.
      EXPECT_EQ(testing::read_whole_file(final_dir / "manifest.json"), "old");
    });
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  using std::chrono::milliseconds;
  // The pause grows with the square of the attempt: 75 ms times 1, 4, 9, 16 and 25.
  EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(75), milliseconds(300), milliseconds(675),
                                              milliseconds(1200), milliseconds(1875)}));
  EXPECT_EQ(testing::read_whole_file(final_dir / "manifest.json"), "new");

  // When the new package cannot be moved in, the old one goes back in place.
  ASSERT_TRUE(fs::create_directories(staged).has_value());
  std::ofstream(staged / "manifest.json") << "newer";
  int renames_in = 0;
  slept.clear();
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      // Putting the old package back is also a rename onto final_dir. Only the first such rename
      // fails, so the second can restore the old package and the third, after one pause, moves the
      // new one in.
      if (op == fs::FileOp::Rename && p == final_dir && ++renames_in == 1) return EXDEV;
      return 0;
    });
    auto r = publish_output_dir(staged, final_dir, [&](auto d) {
      slept.push_back(d);
      EXPECT_EQ(testing::read_whole_file(final_dir / "manifest.json"), "new");
    });
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  EXPECT_EQ(slept.size(), 1u);
  EXPECT_EQ(testing::read_whole_file(final_dir / "manifest.json"), "newer");

  // A permanent failure gives up after 16 attempts with the last error.
  ASSERT_TRUE(fs::create_directories(staged).has_value());
  slept.clear();
  // This hook stays active to the end of the test, so moving the old package aside never succeeds.
  fs::ScopedFaultHook always([&](fs::FileOp op, const stdfs::path& p) {
    return op == fs::FileOp::Rename && is_aside(p) ? EBUSY : 0;
  });
  auto r = publish_output_dir(staged, final_dir, [&](auto d) { slept.push_back(d); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(slept.size(), 16u);
  // The square rule would give 75 * 256 = 19200 ms for the sixteenth pause; the cap holds it at
  // 2000 ms.
  EXPECT_EQ(slept.back(), milliseconds(2000));
  // The system's message for EBUSY differs between platforms, so the expected text is built from
  // the same errno conversion.
  EXPECT_EQ(r.error().display(), "worker spool: replace import output " + staged.string() + " -> " +
                                     final_dir.string() + " failed after retries: " +
                                     fs::IoError::from_errno(EBUSY).text);
  // Giving up must leave the package from the previous publish in place and unchanged.
  EXPECT_EQ(testing::read_whole_file(final_dir / "manifest.json"), "newer");
}

}  // namespace
}  // namespace vd::csv_importer::v4_import
