/*
 * Checks how a CSV file is cut at line ends, both while it is read through a rolling window and
 * when it is planned as byte ranges for parallel work. Each test writes a small file into a
 * temporary folder and compares offsets. Pieces must join without gaps or overlaps and may end
 * inside a line only at the end of the file.
 */
#include "csv_importer/rolling.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/testing/temp_dir.hpp"

namespace vd::csv_importer {
namespace {

// A copy of one batch that owns its bytes, so it stays valid while the reader moves on.
struct Batch {
  std::string bytes;
  std::uint64_t begin, end;
  bool last;
  friend bool operator==(const Batch&, const Batch&) = default;
};

// Reads until next_batch gives an empty value, the end of the file; an error drops the batches
// read so far.
ImportResult<std::vector<Batch>> read_all(const std::filesystem::path& path, std::uint64_t window, std::uint64_t limit) {
  auto file = fs::File::open_read(path);
  EXPECT_TRUE(file.has_value());
  RollingRecordReader reader(std::move(file).value(), window, limit);
  std::vector<Batch> out;
  for (;;) {
    auto b = reader.next_batch();
    if (!b) return unexpected(std::move(b).error());
    if (!*b) return out;
    out.push_back(Batch{std::string((*b)->bytes), (*b)->begin, (*b)->end, (*b)->last});
  }
}

TEST(RollingRecordReader, HandsOutWholeLinesThenTheUnterminatedTail) {
  testing::TempDir dir;
  auto batches = read_all(dir.write("a.csv", "ab\ncd\nef"), 8, 16);
  ASSERT_TRUE(batches.has_value());
  EXPECT_EQ(*batches, (std::vector<Batch>{{"ab\ncd\n", 0, 6, false}, {"ef", 6, 8, true}}));
}

TEST(RollingRecordReader, CarriesLinesLongerThanTheWindow) {
  testing::TempDir dir;
  const std::string text = "0123456789\nab\n";
  auto batches = read_all(dir.write("a.csv", text), 4, 64);
  ASSERT_TRUE(batches.has_value());
  std::string joined;
  std::uint64_t offset = 0;
  for (const Batch& b : *batches) {
    // Each batch starts where the one before it ended.
    EXPECT_EQ(b.begin, offset);
    EXPECT_EQ(b.bytes.back(), '\n');
    offset = b.end;
    joined += b.bytes;
  }
  EXPECT_EQ(joined, text);
}

TEST(RollingRecordReader, RefusesALineBeyondTheLimit) {
  testing::TempDir dir;
  auto batches = read_all(dir.write("a.csv", "0123456789"), 4, 6);
  ASSERT_FALSE(batches.has_value());
  // Two reads of 4 bytes make 8 without a line feed, which is over the limit of 6.
  EXPECT_EQ(batches.error().display(), "csv record is larger than rolling window limit: 8 > 6");
}

TEST(PlanSegments, CutsAfterLineFeeds) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    std::uint64_t target;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  };
  // A cut falls after the first line feed at or past start + target. With target 4, the feed at
  // offset 4 ends the first range at 5. A target of 0 acts like 1, so each range makes progress.
  const std::vector<Case> cases = {
      {"a\nbb\nccc\n", 4, {{0, 5}, {5, 9}}},
      {"a\nbb\n", 0, {{0, 2}, {2, 5}}},
      {"\n\n\n", 0, {{0, 2}, {2, 3}}},
      {"a\nbb\nccc", 3, {{0, 5}, {5, 8}}},
      {"", 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto plan = plan_segments(dir.write("s.csv", c.text), c.target, 1024);
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan->size(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ((*plan)[i].index, i);
      EXPECT_EQ((*plan)[i].worker_id, i);
      EXPECT_EQ((*plan)[i].start, c.ranges[i].first);
      EXPECT_EQ((*plan)[i].end, c.ranges[i].second);
      EXPECT_EQ((*plan)[i].is_first, i == 0);
    }
  }
}

TEST(PlanSegments, LongLinesAtACutAreRefused) {
  testing::TempDir dir;
  const auto path = dir.write("long.csv", std::string(300'000, 'x'));
  // The target exceeds the file size, so no cut is searched and the line's length does not matter.
  auto whole = plan_segments(path, 1'000'000, 100'000);
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].end, 300'000u);
  auto cut = plan_segments(path, 1'000, 100'000);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), ImportError::Kind::RecordTooLarge);
  EXPECT_GT(cut.error().first_number(), 100'000u);
}

}  // namespace
}  // namespace vd::csv_importer
