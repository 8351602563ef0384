// What the import paths of import_qdm_csv share inside the library: the tick
// sink of the paths that chunk by month, the spooled chunk write, and the
// finishing sequence (bar caches, manifest, summary).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "csv_importer/qdm_fast.hpp"
#include "csv_importer/v4_bars.hpp"
#include "csv_importer/v4_chunks.hpp"
#include "csv_importer/v4_import.hpp"
#include "csv_importer/v4_segment_parallel.hpp"
#include "csv_importer/v4_tick_stats.hpp"
#include "common/fs.hpp"
#include "tick_bin/chunk_writer.hpp"

namespace vd::csv_importer::v4_import {

// Seconds since t0, for the timing log lines.
inline double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// "start..end", a byte range in error texts.
inline std::string range_text(std::uint64_t start, std::uint64_t end) {
  return std::to_string(start) + ".." + std::to_string(end);
}

}  // namespace vd::csv_importer::v4_import

namespace vd::csv_importer::v4_import::detail {

tickbin::V4ChunkWriterOptions writer_options(const QdmV4ImportOptions& o);

inline ImportResult<void> cancel_point(const QdmV4ImportOptions& o) {
  if (o.cancelled()) return unexpected(ImportError::cancelled());
  return {};
}

inline QdmParseSettings parse_settings(const QdmV4ImportOptions& o) {
  return QdmParseSettings{o.price_scale, o.timezone_offset_minutes, o.volume_mode == VolumeMode::Source};
}

// Every accepted tick of a month-chunked path, on the driver thread only:
// statistics, chunk assignment, then the open chunk writer (direct) or the
// spooler (spooled), then the M1 bars.
struct TickSink {
  const QdmV4ImportOptions& options;
  const std::filesystem::path& output_dir;
  ChunkCoordinator coordinator;
  std::optional<ChunkSpooler> spooler;
  std::optional<OpenChunkWriter> writer;
  std::vector<ManifestChunkRecord> chunks;
  ImportBarSet bars;
  tickbin::V4ChunkWriterOptions writer_settings;
  TickStats stats;

  TickSink(const QdmV4ImportOptions& o, const std::filesystem::path& out);
  ImportResult<void> accept(const QdmTick& tick);

 private:
  ImportResult<void> open_writer(const ChunkPlan& plan);
};

// Writes every finished chunk of the sink's coordinator from its spool parts
// and appends the chunk records.
ImportResult<void> write_spooled_chunks(TickSink& sink);

struct RowCounts {
  std::uint64_t read = 0;
  std::uint64_t skipped = 0;
};

using BarFinisher = std::function<ImportResult<std::vector<BarEntry>>()>;

// The shared end of every path once its chunk files are complete: cancel
// check, "buildingCache", the bar caches, the manifest, "finalizing", and the
// summary with the labels, counters and statistics (path diagnostics are the
// caller's to add).
ImportResult<QdmV4ImportSummary> finish_import(const std::filesystem::path& output_dir, const QdmV4ImportOptions& o,
                                               std::uint64_t total_bytes, RowCounts rows, const TickStats& stats,
                                               const std::vector<ManifestChunkRecord>& chunks,
                                               const BarFinisher& finish_bars, const ProgressFn& progress);

// Opens the CSV file for one sequential pass. Error: Io.
ImportResult<fs::File> open_csv_sequential(const std::filesystem::path& csv_path);

// Reads [offset, offset + length) into `out` exactly, in calls of at most
// `piece` bytes; end of file first is an error.
fs::IoResult<void> read_exact(const fs::File& file, std::uint64_t offset, std::uint64_t length, char* out,
                              std::uint64_t piece = 4'294'967'295ULL);

// Reads [start, end) of the file into `buffer` with the fast read and, after
// EFAULT, the safe re-read; `noun` ("CSV segment batch", "CSV segment") names
// the range in the error texts.
ImportResult<SegmentBatchRead> read_file_range(fs::File& file, std::uint64_t start, std::uint64_t end,
                                               ReadBuffer& buffer, std::string_view noun);

}  // namespace vd::csv_importer::v4_import::detail
