// Chunking of an imported tick stream: one series of chunk files per UTC
// calendar month, each holding at most maxTicksPerChunk ticks.
//
// ChunkCoordinator sees every tick's time in order and says which chunk it
// belongs to, naming chunks "<SYMBOL>_<yyyy-mm>_<nnnn>" and placing them at
// "ticks/month/<yyyy>/<id>.qxchunk". ChunkSpooler is the spooled variant's
// buffer: it appends each chunk's ticks, raw, to part files (32-byte
// records) from which the chunk files are written at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "csv_importer/import_error.hpp"
#include "csv_importer/qdm_fast.hpp"
#include "csv_importer/rolling.hpp"
#include "tick_bin/chunk_spool.hpp"
#include "tick_bin/chunk_writer.hpp"

namespace vd::csv_importer::v4_import {

struct ChunkPlan {
  std::string symbol;
  std::string month_key;  // "2024-03"
  std::string id;         // "EURUSD_2024-03_0000"
  std::string file;       // "ticks/month/2024/EURUSD_2024-03_0000.qxchunk"
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;
  std::uint64_t tick_count = 0;
  std::uint32_t sequence = 0;
  friend bool operator==(const ChunkPlan&, const ChunkPlan&) = default;
};

// A finished chunk file, as the manifest lists it.
struct ManifestChunkRecord {
  ChunkPlan plan;
  std::uint64_t raw_size = 0;  // bytes of the chunk file
};

// One raw spool record: time, bid, ask, volume, 8 bytes each, little-endian.
inline void encode_spool_record(const QdmTick& t, std::byte* out) {
  std::memcpy(out, &t.time_ns, 8);
  std::memcpy(out + 8, &t.bid, 8);
  std::memcpy(out + 16, &t.ask, 8);
  std::memcpy(out + 24, &t.volume, 8);
}

struct SpoolPartRecord {
  std::string chunk_id;
  std::filesystem::path path;
  std::uint64_t order = 0;
  std::uint64_t ticks = 0;
  std::uint64_t bytes = 0;
};

class ChunkCoordinator {
 public:
  // The symbol is trimmed and upper-cased for chunk ids; 0 ticks acts as 1.
  ChunkCoordinator(std::string_view symbol, std::uint64_t max_ticks_per_chunk);

  // The plan of the tick's chunk; closes the current chunk first when the
  // tick starts a new month or the chunk is full (see finished()).
  // Errors: TimestampOutOfOrder, TimestampOutOfRange.
  ImportResult<const ChunkPlan*> assign(std::int64_t time_ns);
  // Closes the last chunk; nothing when none is open.
  std::optional<ChunkPlan> finish();

  void register_spool_part(const SpoolPartRecord& record);

  const std::vector<ChunkPlan>& finished() const { return finished_; }
  const std::map<std::string, std::vector<tickbin::SpoolPart>>& spool_parts() const { return parts_; }
  const std::string& symbol() const { return symbol_; }

 private:
  ImportResult<void> open_month(std::int64_t t);
  void close_current();
  void name_current();

  std::string symbol_;
  std::uint64_t max_ticks_;
  std::optional<std::int64_t> last_time_;
  std::optional<ChunkPlan> current_;
  std::int64_t month_end_ns_ = 0;
  std::vector<ChunkPlan> finished_;
  std::map<std::string, std::vector<tickbin::SpoolPart>> parts_;
};

class ChunkSpooler {
 public:
  // Parts go to <output>/.spool/worker-<nnnn>/<chunk id>.qxpart.
  ChunkSpooler(const std::filesystem::path& output_dir, std::uint32_t worker_index, std::uint64_t order,
               std::uint64_t flush_threshold);

  // Errors: Io, WorkerSpool.
  ImportResult<std::optional<SpoolPartRecord>> push(const ChunkPlan& plan, const QdmTick& tick);
  ImportResult<std::vector<SpoolPartRecord>> flush_all();

 private:
  struct Bucket {
    ChunkPlan plan;
    std::vector<QdmTick> pending;
  };
  ImportResult<SpoolPartRecord> flush(const std::string& chunk_id);

  std::filesystem::path root_;
  std::uint32_t worker_;
  std::uint64_t order_;
  std::uint64_t threshold_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// The open chunk file of the direct mode, with the id of its chunk.
struct OpenChunkWriter {
  std::string chunk_id;
  tickbin::V4ChunkWriter writer;
  std::uint64_t ticks = 0;
};

// Finishes the writer in `slot` (left empty) for the closed `plan` and
// appends its record. Errors: WorkerSpool (no writer, another chunk's writer,
// tick count mismatch), TickBin.
ImportResult<void> finish_chunk_writer(std::optional<OpenChunkWriter>& slot, const ChunkPlan& plan,
                                       std::vector<ManifestChunkRecord>& chunks);

// One segment parsed into a raw spool file (32-byte records in line order).
struct SegmentSpoolResult {
  std::filesystem::path spool_path;
  CsvSegment segment;
  std::uint64_t lines_seen = 0;
  std::uint64_t tick_lines = 0;
  std::uint64_t skipped_lines = 0;
  std::uint64_t ticks_written = 0;
  std::uint64_t bytes_written = 0;
};

// The body of one parser thread of the worker-spooled import: reads the whole
// segment, parses it line by line (only the first segment may hold a header)
// and writes every tick to `spool_path`, synced. Lowers the calling thread's
// priority. Errors: Io, WorkerSpool.
ImportResult<SegmentSpoolResult> parse_segment_to_spool(const CsvSegment& segment,
                                                        const std::filesystem::path& csv_path,
                                                        const std::filesystem::path& spool_path,
                                                        const QdmParseSettings& settings);

}  // namespace vd::csv_importer::v4_import
