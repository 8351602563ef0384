/*
 * Checks how ticks are assigned to monthly chunks and how they are spooled to disk as 32-byte
 * records. The coordinator turns each timestamp into a chunk plan, the spooler buffers the tick
 * under that plan, and the records it returns on a flush go back to the coordinator. The later
 * tests take the other way in, where a CSV is planned as byte ranges and each range is parsed into
 * a spool file of its own. In both ways the order of the ticks has to survive.
 */
#include "csv_importer/v4_chunks.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"

namespace vd::csv_importer::v4_import {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000LL;
std::int64_t at_second(std::int64_t y, unsigned m, unsigned d, std::int64_t seconds = 0) {
  return days_from_civil(y, m, d) * 86'400 * kSecond + seconds * kSecond;
}

// Traced with a limit of 2: 5 and 6 January fill chunk 0000, the two equal times on the 7th fill
// 0001, and the last nanosecond of January sits alone in 0002 because the month ends. February
// starts again at 0000. The symbol is trimmed and put in upper case for the ids.
TEST(ChunkCoordinator, MonthsAndTheTickLimitCloseChunks) {
  ChunkCoordinator c(" eurusd ", 2);
  const std::int64_t jan_last = at_second(2024, 2, 1) - 1;
  for (std::int64_t t : {at_second(2024, 1, 5), at_second(2024, 1, 6), at_second(2024, 1, 7), at_second(2024, 1, 7), jan_last, at_second(2024, 2, 1)}) {
    ASSERT_TRUE(c.assign(t).has_value());
  }
  auto last = c.finish();
  ASSERT_TRUE(last.has_value());
  const auto& done = c.finished();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(done[0].id, "EURUSD_2024-01_0000");
  EXPECT_EQ(done[0].file, "ticks/month/2024/EURUSD_2024-01_0000.qxchunk");
  EXPECT_EQ(done[0].tick_count, 2u);
  EXPECT_EQ(done[1].id, "EURUSD_2024-01_0001");
  EXPECT_EQ(done[1].tick_count, 2u);
  EXPECT_EQ(done[2].id, "EURUSD_2024-01_0002");
  EXPECT_EQ(done[2].first_ns, jan_last);
  EXPECT_EQ(done[2].last_ns, jan_last);
  EXPECT_EQ(done[3].id, "EURUSD_2024-02_0000");
  EXPECT_EQ(done[3].month_key, "2024-02");
  // finish() closes the open chunk, returns it and also adds it to the finished list; a second
  // call has nothing left to close and returns no value.
  EXPECT_EQ(*last, done[3]);
  EXPECT_FALSE(c.finish().has_value());
}

// A limit of 0 would leave no room for a tick, so it counts as 1 and three ticks give three
// chunks.
TEST(ChunkCoordinator, ZeroLimitActsAsOne) {
  ChunkCoordinator c("X", 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.assign(at_second(2024, 3, 1, i)).has_value());
  c.finish();
  EXPECT_EQ(c.finished().size(), 3u);
}

TEST(ChunkCoordinator, RefusesTimeGoingBackAndMonthsBeyondTheRange) {
  ChunkCoordinator c("X", 10);
  ASSERT_TRUE(c.assign(100).has_value());
  // Equal times are allowed, since a feed can hold several ticks with one timestamp; only a step
  // back is refused.
  ASSERT_TRUE(c.assign(100).has_value());
  auto back = c.assign(99);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().display(), "timestamp out of order while planning chunks: 100 -> 99");

  ChunkCoordinator late("X", 10);
  // Signed 64-bit nanoseconds run out on 11 April 2262. This timestamp still fits, but the end of
  // its month does not, so the month as a whole is refused.
  const std::int64_t april_2262 = at_second(2262, 4, 2);
  auto r = late.assign(april_2262);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "timestamp " + std::to_string(april_2262) + " is outside the supported chunk planning range");

  ChunkCoordinator early("X", 10);
  auto before_1970 = early.assign(-1);
  ASSERT_TRUE(before_1970.has_value());
  // One nanosecond before 1970 belongs to December 1969, so the month has to be found by rounding
  // down, not toward zero.
  EXPECT_EQ((*before_1970)->id, "X_1969-12_0000");
}

TEST(ChunkSpooler, FlushesByThresholdIntoOnePartPerChunk) {
  testing::TempDir dir;
  ChunkCoordinator c("EURUSD", 1'000);
  // With a threshold of 2, five ticks are written as 2 + 2 + 1: push returns a record after the
  // second and fourth tick, and flush_all writes the last one.
  ChunkSpooler s(dir.path(), 0, 0, 2);
  std::vector<SpoolPartRecord> records;
  for (int i = 0; i < 5; ++i) {
    QdmTick t{at_second(2024, 1, 1, i), 100, 101, 1};
    auto plan = c.assign(t.time_ns);
    ASSERT_TRUE(plan.has_value());
    auto r = s.push(**plan, t);
    ASSERT_TRUE(r.has_value());
    if (*r) records.push_back(**r);
  }
  auto rest = s.flush_all();
  ASSERT_TRUE(rest.has_value());
  for (auto& r : *rest) records.push_back(r);
  ASSERT_EQ(records.size(), 3u);
  // Three flushes went to the same file, so the coordinator must list one part for the chunk, not
  // three. Otherwise its ticks could be read more than once.
  for (const auto& r : records) c.register_spool_part(r);
  const auto path = dir.path() / ".spool" / "worker-0000" / "EURUSD_2024-01_0000.qxpart";
  EXPECT_EQ(records[0].path, path);
  EXPECT_EQ(std::filesystem::file_size(path), 5u * 32);
  ASSERT_EQ(c.spool_parts().at("EURUSD_2024-01_0000").size(), 1u);
}

}  // namespace
}  // namespace vd::csv_importer::v4_import

namespace vd::csv_importer::v4_import {
namespace {

std::vector<QdmTick> read_spool(const std::filesystem::path& p) {
  auto bytes = fs::read_file(p, 1 << 20);
  EXPECT_TRUE(bytes.has_value());
  // The spool file is the plain memory image of QdmTick, so this works only while the struct stays
  // 32 bytes and trivially copyable.
  std::vector<QdmTick> out(bytes->size() / 32);
  std::memcpy(out.data(), bytes->data(), out.size() * 32);
  return out;
}

TEST(SegmentSpool, SegmentsParseIntoRecordsInLineOrder) {
  testing::TempDir dir;
  const std::string text =
      "DateTime,Bid,Ask,Volume\n20240102 03:04:05.000,1.1,1.2,7\n\n"
      "20240102 03:04:06.000,1.3,1.4,8\n20240102 03:04:07.000,1.5,1.6,9";
  const auto csv = dir / "in.csv";
  std::ofstream(csv, std::ios::binary) << text;
  // The text is 120 bytes long, so a segment size of 40 cuts it into several ranges. Joining the
  // spools in plan order must give the ticks in line order.
  auto plan = plan_segments(csv, 40, 1024);
  ASSERT_TRUE(plan.has_value());
  ASSERT_GE(plan->size(), 2u);
  std::vector<QdmTick> all;
  std::uint64_t skipped = 0;
  for (const CsvSegment& seg : *plan) {
    const auto spool = dir / ".segments" / ("segment-" + std::to_string(seg.index) + ".qxpart");
    auto r = parse_segment_to_spool(seg, csv, spool, QdmParseSettings{1'000, 0, true});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->bytes_written, r->ticks_written * 32);
    skipped += r->skipped_lines;
    for (const QdmTick& t : read_spool(spool)) all.push_back(t);
  }
  // The header and the blank line are skipped. Scale 1'000 turns the last bid, 1.5, into 1'500.
  EXPECT_EQ(skipped, 2u);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].bid, 1'500);
  EXPECT_EQ(all[2].volume, 9u);

  // A header in a later segment is an error there.
  const auto bad = dir / "bad.csv";
  std::ofstream(bad, std::ios::binary) << "20240102 03:04:05.000,1.1,1.2,7\nDateTime,Bid,Ask,Volume\n";
  // Bytes 32 to 56 hold just the header: the data row before it takes 32 bytes and the header 24.
  // The range has no data row of its own, so the error arises because it is not the first segment.
  CsvSegment second{1, 32, 56, 1, false};
  auto r = parse_segment_to_spool(second, bad, dir / "x.qxpart", QdmParseSettings{1'000, 0, true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "worker spool: QDM segment parse failed: unexpected QDM header or non-data line after data rows started");
  // A start behind the end is refused with its own text.
  auto backwards = parse_segment_to_spool(CsvSegment{0, 9, 3, 0, true}, bad, dir / "y.qxpart", {1'000, 0, true});
  ASSERT_FALSE(backwards.has_value());
  EXPECT_EQ(backwards.error().display(), "worker spool: invalid CSV segment range 9..3");
}

}  // namespace
}  // namespace vd::csv_importer::v4_import
