/*
 * Checks that a tick package and a plain tick file can be read through one interface with equal
 * results. Each test writes its data into a temporary folder, opens it by path with
 * `MarketDataSource::open`, which picks the reader, and then looks at metadata, ticks or seek
 * positions. Seeks take nanoseconds, as the stored tick times do, and return the index of the
 * first tick at or after the time.
 */
#include "tick_bin/market_data_source.hpp"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "tickpack_fixtures.hpp"

namespace vd::tickbin {
namespace {

constexpr std::int64_t kSourceT0 = 1'700'000'000'000'000'000;

// The prices are divided by 100000 to match the 5 digits given to the writer. The result must
// equal what the package reader yields exactly, since ticks are compared with ==. The function
// returns void because the gtest ASSERT macros need that.
void write_v4_tick_file(const std::filesystem::path& path, const std::vector<V4TickRecord>& records) {
  auto w = TickbinWriter::create(path, "EURUSD", 5);
  ASSERT_TRUE(w);
  for (const auto& r : records) {
    ASSERT_TRUE(w->append({r.time_ns, static_cast<double>(r.bid) / 100000.0, static_cast<double>(r.ask) / 100000.0}));
  }
  ASSERT_TRUE(std::move(*w).finish());
}

TEST(MarketDataSource, PackAndTickFileOfTheSameTicksAgree) {
  vd::testing::TempDir dir;
  std::mt19937_64 rng(31);
  auto ticks = packtest::random_ticks(rng, 2000, kSourceT0);
  packtest::write_pack(dir / "pack", ticks, {700, 1400}, {V4Compression::Zstd, 3, 64, 10}, {1, 2, 0});
  write_v4_tick_file(dir / "ticks.bin", ticks);
  auto pack = MarketDataSource::open(dir / "pack");
  auto file = MarketDataSource::open(dir / "ticks.bin");
  ASSERT_TRUE(pack) << pack.error().display();
  ASSERT_TRUE(file) << file.error().display();
  ASSERT_NE(pack->tick_pack(), nullptr);
  ASSERT_NE(file->tick_file(), nullptr);
  EXPECT_EQ(pack->meta().format, MarketDataFormat::TickPack);
  EXPECT_EQ(file->meta().format, MarketDataFormat::TickBin);
  for (const MarketDataSource* s : {&*pack, &*file}) {
    EXPECT_EQ(s->meta().symbol, "EURUSD");
    EXPECT_EQ(s->meta().digits, 5u);
    EXPECT_EQ(s->meta().first_ns, ticks.front().time_ns);
    EXPECT_EQ(s->meta().last_ns, ticks.back().time_ns);
    EXPECT_FALSE(s->is_empty());
    EXPECT_FALSE(s->tick_at(ticks.size()));
  }
  ASSERT_EQ(pack->tick_count(), file->tick_count());
  for (std::uint64_t i = 0; i < ticks.size(); ++i) ASSERT_EQ(pack->tick_at(i), file->tick_at(i)) << i;
  for (std::size_t i = 0; i < ticks.size(); i += 7) {
    // One nanosecond before, at and after a tick covers both sides of the lower bound.
    for (std::int64_t d : {-1, 0, 1}) {
      const std::int64_t t = ticks[i].time_ns + d;
      ASSERT_EQ(pack->seek_ms(t), file->seek_ms(t)) << t;
    }
  }
  EXPECT_EQ(file->seek_ms(ticks.front().time_ns - 1), 0u);
  // Past the last tick the result is the tick count, which is not a valid index for `tick_at`.
  EXPECT_EQ(file->seek_ms(ticks.back().time_ns + 1), ticks.size());
  const MarketDataSource copy = *pack;  // copies share the reader
  EXPECT_EQ(copy.tick_pack(), pack->tick_pack());
  EXPECT_EQ(pack->debug_description().rfind("TickPack", 0), 0u);
  EXPECT_EQ(file->debug_description().rfind("TickBin", 0), 0u);
}

TEST(MarketDataSource, EqualTimesSeekToTheFirst) {
  vd::testing::TempDir dir;
  write_v4_tick_file(dir / "t.bin", {{100, 5, 6, 0}, {200, 5, 6, 0}, {200, 5, 6, 0}, {200, 5, 6, 0}, {300, 5, 6, 0}});
  auto s = MarketDataSource::open(dir / "t.bin");
  ASSERT_TRUE(s);
  // The times are 100, 200, 200, 200, 300: 200 finds the first of its run at index 1, and 201
  // skips the run to index 4.
  EXPECT_EQ(s->seek_ms(200), 1u);
  EXPECT_EQ(s->seek_ms(201), 4u);
  write_v4_tick_file(dir / "empty.bin", {});
  auto e = MarketDataSource::open(dir / "empty.bin");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is_empty());
  EXPECT_FALSE(e->tick_at(0));
  EXPECT_EQ(e->seek_ms(0), 0u);
}

TEST(MarketDataSource, ChoosesTheFormFromThePath) {
  vd::testing::TempDir dir;
  packtest::write_pack(dir / "pack", {{kSourceT0, 5, 6, 0}}, {}, {}, {0});
  std::filesystem::rename(dir / "pack" / "manifest.json", dir / "pack" / "MANIFEST.JSON");
  EXPECT_FALSE(has_manifest_json(dir / "pack"));  // the folder rule is exact about the name
  EXPECT_TRUE(has_manifest_json(dir / "pack" / "MANIFEST.JSON"));
  // For a path to the file itself the name is matched without regard to case.
  auto upper = MarketDataSource::open(dir / "pack" / "MANIFEST.JSON");
  ASSERT_TRUE(upper) << upper.error().display();
  EXPECT_EQ(upper->meta().format, MarketDataFormat::TickPack);
  std::filesystem::rename(dir / "pack" / "MANIFEST.JSON", dir / "pack" / "manifest.json");
  EXPECT_TRUE(has_manifest_json(dir / "pack"));

  // A path that ends in manifest.json counts as a package by name alone, even with nothing on the
  // disk. Opening it then reports the missing file as Io.
  EXPECT_TRUE(has_manifest_json(dir / "missing" / "manifest.json"));
  auto missing = MarketDataSource::open(dir / "missing" / "manifest.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), TickBinError::Kind::Io);

  std::filesystem::create_directory(dir / "plain");
  EXPECT_FALSE(has_manifest_json(dir / "plain"));
  auto folder = MarketDataSource::open(dir / "plain");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), TickBinError::Kind::Io);
}

}  // namespace
}  // namespace vd::tickbin
