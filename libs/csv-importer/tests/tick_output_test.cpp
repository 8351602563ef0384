#include "csv_importer/tick_output.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"

namespace vd::csv_importer {
namespace {

using tickbin::Bar;
using tickbin::BarCacheFile;
using tickbin::Granularity;

std::int64_t at(unsigned h, unsigned m, unsigned s) {
  return (days_from_civil(2024, 1, 2) * 86400 + h * 3600 + m * 60 + s) * 1'000'000'000LL;
}

TEST(TickOutputPaths, TemporaryAndSidecarNames) {
  const std::filesystem::path out = "/data/EURUSD.tickbin";
  const auto temp = temp_output_path(out, 1234, 1'700'000'000'000'000'000ULL);
  EXPECT_EQ(temp, "/data/.EURUSD.tickbin.1234.1700000000000000000.tmp");
  EXPECT_EQ(temp_output_path("/data/", 1, 2), "/data/.out.tickbin.1.2.tmp");
  EXPECT_EQ(temp_output_path("/data/\xFF.tickbin", 1, 2), "/data/.out.tickbin.1.2.tmp");
  const auto pairs = bar_sidecar_paths(temp, out, SidecarMode::All);
  ASSERT_EQ(pairs.size(), 9u);
  EXPECT_EQ(pairs.front(), (SidecarPaths{"/data/.EURUSD.tickbin.1234.1700000000000000000.tmp.1m.qxbars",
                                         "/data/EURUSD.tickbin.1m.qxbars"}));
  EXPECT_EQ(pairs.back().final_path, "/data/EURUSD.tickbin.1mn.qxbars");
  EXPECT_EQ(bar_sidecar_paths(temp, out, SidecarMode::MinuteOnly).size(), 1u);
  EXPECT_TRUE(bar_sidecar_paths(temp, out, SidecarMode::None).empty());
  EXPECT_EQ(bar_sidecar_path("/data/", Granularity::H1), "/data/ticks.tickbin.1h.qxbars");
}

TEST(BarSidecars, MinuteBarsFeedTheHigherTimeframes) {
  testing::TempDir dir;
  const auto temp = dir / ".t.tmp";
  auto s = open_bar_sidecars(temp, SidecarMode::All);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->push_price(at(10, 0, 5), 1.0));
  ASSERT_TRUE(s->push_price(at(10, 0, 40), 1.2));
  // The first minute is written when a price of a later minute arrives.
  auto m1_path = bar_sidecar_path(temp, Granularity::M1);
  ASSERT_TRUE(s->push_price(at(10, 1, 10), 0.9));
  // A price from an earlier minute is refused by the bar writer.
  auto late = s->push_price(at(9, 59, 0), 1.0);
  ASSERT_TRUE(late);  // it opens a new bar; the refusal comes when that bar is written
  auto count = finish_bar_sidecars(std::move(*s));
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind(), tickbin::TickBinError::Kind::OutOfOrder);

  s = open_bar_sidecars(temp, SidecarMode::All);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->push_price(at(10, 0, 5), 1.0));
  ASSERT_TRUE(s->push_price(at(10, 0, 40), 1.2));
  ASSERT_TRUE(s->push_price(at(10, 1, 10), 0.9));
  count = finish_bar_sidecars(std::move(*s));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2u);
  auto m1 = BarCacheFile::open(m1_path, Granularity::M1);
  ASSERT_TRUE(m1);
  ASSERT_EQ(m1->bars().size(), 2u);
  EXPECT_EQ(m1->bars()[0], (Bar{at(10, 0, 0), 1.0, 1.2, 1.0, 1.2, 2, 0}));
  EXPECT_EQ(m1->bars()[1], (Bar{at(10, 1, 0), 0.9, 0.9, 0.9, 0.9, 1, 0}));
  auto m5 = BarCacheFile::open(bar_sidecar_path(temp, Granularity::M5), Granularity::M5);
  ASSERT_TRUE(m5);
  ASSERT_EQ(m5->bars().size(), 1u);
  EXPECT_EQ(m5->bars()[0], (Bar{at(10, 0, 0), 1.0, 1.2, 0.9, 0.9, 3, 0}));
  auto mn = BarCacheFile::open(bar_sidecar_path(temp, Granularity::MN1), Granularity::MN1);
  ASSERT_TRUE(mn);
  EXPECT_EQ(mn->bars().size(), 1u);
}

TEST(BarSidecars, ModesOpenNothingOrOnlyTheMinute) {
  testing::TempDir dir;
  const auto temp = dir / ".t.tmp";
  auto none = open_bar_sidecars(temp, SidecarMode::None);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->enabled());
  ASSERT_TRUE(none->push_price(at(1, 0, 0), 1.0));
  EXPECT_EQ(finish_bar_sidecars(std::move(*none)).value(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  auto one = open_bar_sidecars(temp, SidecarMode::MinuteOnly);
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->push_price(at(1, 0, 0), 1.0));
  EXPECT_EQ(finish_bar_sidecars(std::move(*one)).value(), 1u);
  EXPECT_TRUE(std::filesystem::exists(bar_sidecar_path(temp, Granularity::M1)));
  EXPECT_FALSE(std::filesystem::exists(bar_sidecar_path(temp, Granularity::M5)));
}

TEST(ReplaceOutputFile, KeepsTheOldFileWhenTheNewOneCannotMoveIn) {
  testing::TempDir dir;
  const auto final_path = dir / "EURUSD.tickbin";
  const auto temp = dir / ".new.tmp";
  const auto put = [](const std::filesystem::path& p, const char* text) { std::ofstream(p, std::ios::binary) << text; };

  // Plain case: the new file replaces the old one.
  put(final_path, "old");
  put(temp, "new");
  ASSERT_TRUE(replace_output_file(temp, final_path));
  EXPECT_EQ(testing::read_whole_file(final_path), "new");
  EXPECT_FALSE(std::filesystem::exists(temp));

  // Every rename onto the final name fails: the old file is moved aside,
  // moved back, and the temporary file is deleted.
  put(temp, "newer");
  {
    int calls = 0;  // two renames of temp fail; moving the backup back works
    fs::ScopedFaultHook hook([&](fs::FileOp op, const std::filesystem::path& p) {
      return op == fs::FileOp::Rename && p == final_path && calls++ < 2 ? EIO : 0;
    });
    auto r = replace_output_file(temp, final_path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EIO);
  }
  EXPECT_EQ(testing::read_whole_file(final_path), "new");
  EXPECT_FALSE(std::filesystem::exists(temp));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // no backup left behind

  // Only the first rename fails: the fallback moves the old file aside and
  // the new one in.
  put(temp, "newest");
  {
    int calls = 0;
    fs::ScopedFaultHook hook([&](fs::FileOp op, const std::filesystem::path& p) {
      return op == fs::FileOp::Rename && p == final_path && calls++ == 0 ? EBUSY : 0;
    });
    ASSERT_TRUE(replace_output_file(temp, final_path));
  }
  EXPECT_EQ(testing::read_whole_file(final_path), "newest");

  // Moving the old file aside fails: the error comes back and temp stays.
  put(temp, "again");
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const std::filesystem::path& p) {
      return op == fs::FileOp::Rename ? (p == final_path ? EBUSY : EACCES) : 0;
    });
    auto r = replace_output_file(temp, final_path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EACCES);
  }
  EXPECT_EQ(testing::read_whole_file(final_path), "newest");
  EXPECT_TRUE(std::filesystem::exists(temp));

  // No final file and a failing rename: temp is deleted.
  auto r = replace_output_file(temp, dir / "missing-folder" / "x.tickbin");
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(RemoveSidecars, IgnoresMissingFiles) {
  testing::TempDir dir;
  std::ofstream(dir / "a.tmp") << "x";
  std::ofstream(dir / "a.final") << "x";
  const std::vector<SidecarPaths> pairs = {{dir / "a.tmp", dir / "a.final"}, {dir / "b.tmp", dir / "b.final"}};
  remove_temp_sidecars(pairs);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a.final"));
  remove_final_sidecars(pairs);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.final"));
}

}  // namespace
}  // namespace vd::csv_importer
