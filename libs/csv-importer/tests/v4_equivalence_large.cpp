// One generated CSV of about 300 MB imported through the direct path, every
// segment-parallel read strategy and the worker-spooled path, each with four
// workers and the segment sizes the paths derive from the file size: every
// import gives the same ticks, the same M1 bar cache and the same statistics.
#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"
#include "csv_importer/v4_segment_parallel.hpp"
#include "parallel_support.hpp"

namespace vd::csv_importer::v4_import {
namespace {

using namespace testing_support;
namespace stdfs = std::filesystem;

TEST(ParallelImportEquivalence, ThreeHundredMegabytesGiveTheSamePackageOnEveryPath) {
  testing::TempDir dir;
  // Steps of up to 40 ms: about 7 million ticks over three months.
  const auto csv = generate_csv(dir / "ticks.csv", 300'000'000, ms_at(2024, 1, 20), 40, 23);
  const std::uint64_t size = stdfs::file_size(csv);
  const auto direct_out = dir / "direct";
  stdfs::create_directories(direct_out);
  auto direct = import_qdm_csv(csv, direct_out, eurusd_options(), size, {});
  ASSERT_TRUE(direct.has_value()) << direct.error().display();
  ASSERT_GT(direct->tick_duplicate_count, 0u);
  ASSERT_GT(direct->chunk_count, 1u);

  std::vector<std::pair<std::string, QdmV4ImportOptions>> runs;
  for (const auto s : {SegmentReadStrategy::BufferedBatch, SegmentReadStrategy::BufferedPipeline,
                       SegmentReadStrategy::BatchMmap, SegmentReadStrategy::ParallelRanged,
                       SegmentReadStrategy::SegmentPipeline, SegmentReadStrategy::StreamingRanged}) {
    runs.emplace_back(segment_read_strategy_label(s), segment_options(s, 4));
  }
  runs.emplace_back("parallelSpooled", spooled_options(4));

  const std::size_t threads_before = thread_count();
  for (const auto& [name, options] : runs) {
    SCOPED_TRACE(name);
    const auto out = dir / name;
    stdfs::create_directories(out);
    auto r = import_qdm_csv(csv, out, options, size, {});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    expect_same_statistics(*direct, *r);
    expect_same_package(direct_out, out);
    if (options.segment_parallel) {
      // 300 MB / 16 raised to the 16 MiB floor: more than one segment.
      EXPECT_EQ(r->segment_count, r->chunk_count);
      EXPECT_GT(r->segment_count, 4u);
    }
    stdfs::remove_all(out);
  }
  EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
}  // namespace vd::csv_importer::v4_import
