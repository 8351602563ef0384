// The settings, progress record and result of the columnar (v4-local) CSV
// import.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vd::csv_importer::v4_import {

enum class VolumeMode { Source, ZeroReplayOnly };

// Which thread reads which bytes. The first three values work on batches of consecutive segments,
// the two ranged ones let each worker fetch its own range, and SegmentPipeline puts one reader
// thread in front of a bounded queue. Results are joined in segment order, so the choice affects
// speed and memory but not the statistics or the chunk list.
enum class SegmentReadStrategy : std::uint8_t {
  BufferedBatch = 0,
  BufferedPipeline = 1,
  BatchMmap = 2,
  ParallelRanged = 3,
  SegmentPipeline = 4,
  StreamingRanged = 5,
};

struct QdmV4ImportOptions {
  std::string symbol;
  std::optional<std::string> import_task_id;
  std::uint32_t digits = 0;
  // Prices travel as integers multiplied by this: at 100000, a bid of 1.08525 is held as 108525.
  // Bars divide by it again, so it must not be zero.
  std::uint64_t price_scale = 1;
  std::int32_t timezone_offset_minutes = 0;
  VolumeMode volume_mode = VolumeMode::Source;
  std::uint64_t parallel_workers = 1;
  bool segment_parallel = false;
  bool spooled = false;
  SegmentReadStrategy segment_read_strategy = SegmentReadStrategy::SegmentPipeline;
  // 256 MiB. With four workers and 100 MiB segments a batch takes two, since a third would reach
  // 300 MiB; a single larger segment still forms its own batch. Empty means no byte limit, one
  // segment per worker.
  std::optional<std::uint64_t> segment_batch_bytes = 268'435'456;
  std::uint64_t window_bytes = 16'777'216;
  std::uint64_t max_record_bytes = 16'777'216;
  // A month of 30 million ticks therefore yields chunks of 12, 12 and 6 million.
  std::uint64_t max_ticks_per_chunk = 12'000'000;
  std::uint64_t max_block_ticks = 125'000;
  std::uint64_t writer_min_bitpack_savings_percent = 101;
  std::uint32_t writer_block_payload_compression = 0;  // 0 none, else zstd
  bool m1_only_bars = true;
  // The task's stop flag; only read here.
  std::shared_ptr<const std::atomic<bool>> cancel_flag;

  // Without a flag the import can't be cancelled. The relaxed load orders no other memory, so a
  // true result says nothing about other data the stopping thread wrote.
  bool cancelled() const { return cancel_flag && cancel_flag->load(std::memory_order_relaxed); }
};

enum class ImportPhase : std::uint8_t { Reading = 0, Finalizing = 1, BuildingCache = 2 };

struct V4ImportProgress {
  std::uint64_t rows_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t total_bytes = 0;
  ImportPhase phase = ImportPhase::Reading;
};

// "reading", "finalizing", "buildingCache".
const char* phase_label(ImportPhase phase);

struct QdmV4ImportSummary {
  std::optional<std::int64_t> max_tick_gap_start_ns;
  std::optional<std::int64_t> max_tick_gap_end_ns;
  std::optional<std::int64_t> max_spread_time_ns;
  // Scaled integers, like the bid and ask they come from; divide by price_scale for prices.
  std::optional<std::int64_t> max_spread_bid_raw;
  std::optional<std::int64_t> max_spread_ask_raw;
  std::filesystem::path manifest_path;
  std::filesystem::path output_dir;
  std::string performance_mode;
  std::string writer_strategy;
  std::string volume_mode;
  std::uint64_t rows_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t m1_bar_count = 0;
  std::uint64_t tick_duplicate_count = 0;
  std::uint64_t tick_gap_count = 0;
  std::int64_t max_tick_gap_ns = 0;
  std::uint64_t max_spread_raw = 0;
  // Diagnostics of the segment-parallel path; zero on the single-reader path.
  std::uint64_t segment_count = 0;
  std::uint64_t peak_unit_bytes = 0;
  std::uint64_t peak_unit_ticks = 0;
  std::uint64_t peak_unit_tick_bytes = 0;
  std::uint64_t prefetch_peak_bytes = 0;
  double read_seconds = 0;
  double wall_seconds = 0;
  // Summed over segments, so with overlapping workers it can exceed wall_seconds: four workers
  // parsing for 2 s each add up to 8 s.
  double parse_seconds = 0;
  double encode_seconds = 0;
  double write_seconds = 0;
  double finish_seconds = 0;
  double m1_merge_seconds = 0;
  std::uint64_t fallback_reads = 0;
};

// "direct", "singleSpooled", "parallelSpooled" or "segmentParallel".
std::string performance_mode_label(const QdmV4ImportOptions& options);
// "single_thread_streaming_writer", "worker_spool_then_merge",
// "batch_read_worker_qxchunk_write" or "streaming_ranged_worker_qxchunk_write".
std::string writer_strategy_label(const QdmV4ImportOptions& options);
const char* segment_read_strategy_label(SegmentReadStrategy s);

}  // namespace vd::csv_importer::v4_import
