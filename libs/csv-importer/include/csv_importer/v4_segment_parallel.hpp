// The parallel paths of the columnar import.
//
// Segment-parallel: the file is cut into line-aligned segments; every segment
// becomes one finished chunk file "ticks/segments/<SYMBOL>-local-<nnnnnn>.qxchunk"
// and one M1 bar part, on worker threads that never look at another segment.
// How the bytes reach the workers is the read strategy: batches of
// consecutive segments read into one reusable buffer (bufferedBatch), the
// same with the next batch read ahead on its own thread (bufferedPipeline),
// batches mapped read-only (batchMmap), workers that read (parallelRanged) or
// stream in 16 MiB windows (streamingRanged) their own range, or one reader
// thread feeding a fixed set of workers through a bounded queue
// (segmentPipeline). The driver joins the outputs in segment order, so the
// statistics, chunk list and M1 cache equal those of one pass over the file.
//
// Worker-spooled: waves of workers parse segments into raw spool files; the
// driver replays them in segment order through the monthly chunking of the
// single-reader path.
//
// Every thread a call starts has ended before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fs.hpp"
#include "csv_importer/import_error.hpp"
#include "csv_importer/qdm_fast.hpp"
#include "csv_importer/rolling.hpp"
#include "csv_importer/v4_bars.hpp"
#include "csv_importer/v4_chunks.hpp"
#include "csv_importer/v4_import.hpp"
#include "csv_importer/v4_tick_stats.hpp"

namespace vd::csv_importer::v4_import {

// ---- batches ---------------------------------------------------------------

// Segments [first, end) of a segment list.
struct SegmentBatch {
  std::size_t first = 0;
  std::size_t end = 0;
  friend bool operator==(const SegmentBatch&, const SegmentBatch&) = default;
};

// Consecutive batches covering the list: without a byte limit w segments
// each (0 workers count as 1); with a limit and one worker one segment each;
// with a limit and w >= 2 as many segments (at most w) as fit the limit, the
// first segment of a batch taken whatever its size.
std::vector<SegmentBatch> plan_segment_batches(std::span<const CsvSegment> segments, std::uint64_t parallel_workers,
                                               std::optional<std::uint64_t> segment_batch_bytes);

// Sum of end - start over the segments, saturating.
std::uint64_t segment_bytes(std::span<const CsvSegment> segments);
// The largest end - start; nothing for no segments.
std::optional<std::uint64_t> max_segment_bytes(std::span<const CsvSegment> segments);

// ---- batch reads -------------------------------------------------------------

// A byte buffer that grows without clearing its memory (a read overwrites
// it), reused from batch to batch; its capacity never shrinks.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  // A buffer moved from is empty, so it cannot claim memory it gave away.
  ReadBuffer(ReadBuffer&& o) noexcept
      : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
  ReadBuffer& operator=(ReadBuffer&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    return *this;
  }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_.get(), size_}; }
  void clear() { size_ = 0; }
  // Capacity at least n, contents not kept, size 0.
  void reserve_discard(std::size_t n);
  // Size n; bytes beyond the old size are zero (every page is touched).
  void resize_zeroed(std::size_t n);
  void set_size(std::size_t n) { size_ = n; }

 private:
  struct FreeBytes {
    void operator()(char* p) const noexcept;
  };
  using Bytes = std::unique_ptr<char[], FreeBytes>;
  Bytes data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct SegmentBatchRead {
  std::uint64_t base = 0;  // file offset of the buffer's first byte
  double read_seconds = 0;
  bool fallback_used = false;
  friend bool operator==(const SegmentBatchRead&, const SegmentBatchRead&) = default;
};

// Reads the batch [first start, last end) into `buffer`. When the system
// refuses the fast read as a bad buffer address (EFAULT), the range is read
// again into zero-filled memory in 16 MiB pieces. Errors: WorkerSpool.
ImportResult<SegmentBatchRead> read_segment_batch(fs::File& file, std::span<const CsvSegment> segments,
                                                  ReadBuffer& buffer);
// The fast read of `length` bytes from `offset`; end of file first is an
// error ("failed to fill whole CSV read batch").
fs::IoResult<void> fill_read_buffer(const fs::File& file, std::uint64_t offset, std::uint64_t length,
                                    ReadBuffer& buffer);
// The safe re-read: zero-filled buffer, 16 MiB pieces.
fs::IoResult<void> refill_read_buffer_safely(const fs::File& file, std::uint64_t offset, std::uint64_t length,
                                             ReadBuffer& buffer);

// A batch mapped read-only: the mapping starts at the batch start rounded
// down to 64 KiB.
struct SegmentBatchMapping {
  fs::MappedFile mapping;
  std::uint64_t base = 0;
  double map_seconds = 0;
  std::uint64_t offset = 0;  // of the batch inside the mapping
  std::uint64_t length = 0;
};

// Errors: WorkerSpool (no segments, empty or reversed or oversized range), Io.
ImportResult<SegmentBatchMapping> map_segment_batch(const fs::File& file, std::span<const CsvSegment> segments);
std::string_view mapped_batch_bytes(const SegmentBatchMapping& mapped);

// What the read-ahead thread hands over at its join.
struct BatchReadAhead {
  ReadBuffer buffer;
  SegmentBatchRead read;
};

// The read-ahead of one batch on its own thread (own file handle, own copy of
// the segments, own buffer).
class BatchReadAheadHandle {
 public:
  BatchReadAheadHandle(BatchReadAheadHandle&&) noexcept;
  BatchReadAheadHandle& operator=(BatchReadAheadHandle&&) noexcept;
  ~BatchReadAheadHandle();  // joins
  // The read, its error, or WorkerSpool "CSV pipeline read worker panicked".
  ImportResult<BatchReadAhead> join();

 private:
  friend ImportResult<BatchReadAheadHandle> spawn_batch_read_ahead(const std::filesystem::path&,
                                                                   std::vector<CsvSegment>);
  struct Impl;
  explicit BatchReadAheadHandle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Error: WorkerSpool when the thread cannot be started.
ImportResult<BatchReadAheadHandle> spawn_batch_read_ahead(const std::filesystem::path& csv_path,
                                                          std::vector<CsvSegment> segments);

// ---- segment workers ----------------------------------------------------------

// What one segment worker delivers.
struct SegmentOutput {
  CsvSegment segment;
  ManifestChunkRecord chunk;
  M1PartResult m1_part;
  TickStats stats;  // stats.ticks = rows written
  std::uint64_t rows_read = 0;
  std::uint64_t rows_skipped = 0;
  double parse_seconds = 0;
  double encode_seconds = 0;
  double write_seconds = 0;
  double finish_seconds = 0;
  // parallelRanged: the worker's own read; streamingRanged: its whole loop.
  double read_seconds = 0;
  bool fallback_used = false;
  double loop_seconds = 0;
};

// The read and time figures of a read unit, summed over the units by the
// driver to compare the strategies.
struct SegmentTimings {
  double read_seconds = 0;
  double wall_seconds = 0;
  double parse_seconds = 0;
  double encode_seconds = 0;
  double write_seconds = 0;
  double finish_seconds = 0;
  std::uint64_t fallback_reads = 0;

  void add(const SegmentTimings& other);
  // Adds a segment's parse, encode, write and finish times.
  void add_segment(const SegmentOutput& out);
};

struct SegmentWorkerSetResult : SegmentTimings {
  std::vector<SegmentOutput> outputs;
  std::uint64_t peak_queued_bytes = 0;  // segmentPipeline only
};

// The segment body over bytes in memory: `bytes` hold the file from offset
// `base` and contain the segment. Writes the chunk file and the M1 part.
ImportResult<SegmentOutput> parse_segment_to_chunk(std::string_view bytes, std::uint64_t base,
                                                   const CsvSegment& segment, const QdmParseSettings& settings,
                                                   const std::filesystem::path& output_dir,
                                                   const QdmV4ImportOptions& options);

// One thread per segment of the batch; the first failure in segment order
// decides, after every thread has ended.
ImportResult<SegmentWorkerSetResult> run_segment_worker(std::string_view batch_bytes, const SegmentBatchRead& read,
                                                        std::span<const CsvSegment> segments,
                                                        const QdmParseSettings& settings,
                                                        const std::filesystem::path& output_dir,
                                                        const QdmV4ImportOptions& options);
ImportResult<SegmentWorkerSetResult> run_ranged_segment_worker(const std::filesystem::path& csv_path,
                                                               std::span<const CsvSegment> segments,
                                                               const QdmParseSettings& settings,
                                                               const std::filesystem::path& output_dir,
                                                               const QdmV4ImportOptions& options);
ImportResult<SegmentWorkerSetResult> run_streaming_ranged_worker(const std::filesystem::path& csv_path,
                                                                 std::span<const CsvSegment> segments,
                                                                 const QdmParseSettings& settings,
                                                                 const std::filesystem::path& output_dir,
                                                                 const QdmV4ImportOptions& options);

// One reader thread and min(w, segments) workers over a queue of at most
// min(workers, 2) read segments. Outputs come in worker order.
ImportResult<SegmentWorkerSetResult> run_segment_pipeline(const std::filesystem::path& csv_path,
                                                          std::span<const CsvSegment> segments,
                                                          const QdmParseSettings& settings,
                                                          const std::filesystem::path& output_dir,
                                                          const QdmV4ImportOptions& options,
                                                          std::uint64_t parallel_workers);

// ---- the paths -------------------------------------------------------------------

// ceil(T / 4w) kept within 16 MiB .. min(T, 128 MiB); 1 for T = 0.
std::uint64_t segment_parallel_target(std::uint64_t total_bytes, std::uint64_t parallel_workers);
// ceil(T / w); 1 for T = 0.
std::uint64_t worker_spooled_target(std::uint64_t total_bytes, std::uint64_t parallel_workers);

// The segment-parallel path ("segmentParallel"). A `segment_target` of 0
// takes segment_parallel_target; tests pass a small one for many segments.
ImportResult<QdmV4ImportSummary> import_segment_parallel(const std::filesystem::path& csv_path,
                                                         const std::filesystem::path& output_dir,
                                                         const QdmV4ImportOptions& options, std::uint64_t total_bytes,
                                                         const ProgressFn& progress, std::uint64_t segment_target = 0);

// The worker-spooled path ("parallelSpooled").
ImportResult<QdmV4ImportSummary> import_worker_spooled(const std::filesystem::path& csv_path,
                                                       const std::filesystem::path& output_dir,
                                                       const QdmV4ImportOptions& options, std::uint64_t total_bytes,
                                                       const ProgressFn& progress);

}  // namespace vd::csv_importer::v4_import
