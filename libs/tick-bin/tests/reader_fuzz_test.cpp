// Bounded corruption fuzz of the tick-file and bar-cache readers: every
// mutated file either fails to open with an error or opens with a record area
// that lies inside the mapping, so reading every counted record is safe.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/testing/temp_dir.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "tick_fixtures.hpp"

namespace vd::tickbin {
namespace {

std::string mutate(std::string bytes, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> kind(0, 3);
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds && !bytes.empty(); ++r) {
    switch (kind(rng)) {
      case 0:  // flip a byte, mostly in the header where the counts live
        bytes[rng() % std::min<std::size_t>(bytes.size(), rng() % 2 ? 128 : bytes.size())] ^=
            static_cast<char>(1 + rng() % 255);
        break;
      case 1:  // cut the file
        bytes.resize(rng() % bytes.size());
        break;
      case 2:  // overwrite the count field with a random word
        if (bytes.size() >= 24) {
          const std::size_t at = (rng() % 2) ? 56 : 16;
          for (std::size_t i = 0; i < 8 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>(rng());
        }
        break;
      default:  // append junk
        bytes.append(rng() % 64, static_cast<char>(rng()));
        break;
    }
  }
  return bytes;
}

TEST(ReaderFuzz, MutatedTickFilesFailCleanlyOrStayInBounds) {
  vd::testing::TempDir dir;
  const auto source = dir / "src.tickbin";
  {
    auto w = TickbinWriter::create(source, "EURUSD", 5);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append_ticks(testing::make_ticks(300)));
    ASSERT_TRUE(std::move(*w).finish());
  }
  const std::string valid = testing::read_bytes(source);
  std::mt19937_64 rng(20261217);
  int opened = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto path = dir / "m.tickbin";
    testing::write_bytes(path, mutate(valid, rng));
    auto f = TickFile::open(path);
    if (!f) {
      EXPECT_FALSE(f.error().display().empty());
      continue;
    }
    ++opened;
    double sum = 0;
    for (std::uint64_t k = 0; k < f->tick_count(); ++k) sum += f->tick_at(k)->bid;
    EXPECT_FALSE(f->tick_at(f->tick_count()).has_value());
    (void)sum;
  }
  EXPECT_GT(opened, 0);
}

TEST(ReaderFuzz, MutatedBarCachesFailCleanlyOrStayInBounds) {
  vd::testing::TempDir dir;
  const auto source = dir / "src.qxbars";
  {
    auto w = BarFileWriter::create(source, Granularity::M1);
    ASSERT_TRUE(w);
    for (const auto& bar : aggregate_ticks_to_bars(testing::make_ticks(5000, 0, 7'000'000'000), Granularity::M1)) {
      ASSERT_TRUE(w->append_bar(bar));
    }
    ASSERT_TRUE(std::move(*w).finish());
  }
  const std::string valid = testing::read_bytes(source);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1000; ++i) {
    const auto path = dir / "m.qxbars";
    testing::write_bytes(path, mutate(valid, rng));
    auto f = BarCacheFile::open(path, Granularity::M1);
    if (!f) continue;
    double sum = 0;
    for (const Bar& b : f->bars()) sum += b.close;
    (void)sum;
  }
}

}  // namespace
}  // namespace vd::tickbin
