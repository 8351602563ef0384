// The spool merge of the parallel columnar import: import workers write the
// ticks of each planned chunk as spool part files (".qxpart", plain runs of
// 32-byte records: time, bid, ask, volume, little-endian); the merge reads
// each chunk's parts in order and writes the chunk file with V4ChunkWriter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tick_bin/chunk_writer.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

inline constexpr std::uint64_t kSpoolRecordBytes = 32;

enum class SpoolVolumeMode { Source, ZeroReplayOnly };

struct SpoolImportSettings {
  std::string symbol;
  std::uint32_t digits = 0;
  std::uint64_t price_scale = 0;
  V4ChunkWriterOptions writer;
  SpoolVolumeMode volume_mode = SpoolVolumeMode::Source;
};

struct PlannedChunk {
  std::string chunk_id;
  std::string file_name;  // relative to the output folder
  std::uint64_t tick_count = 0;
  // Identity fields copied into the result.
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
};

struct SpoolPart {
  std::filesystem::path path;
  std::uint64_t order = 0;
};

struct SpooledChunkResult {
  PlannedChunk planned;
  std::uint64_t merged_ticks = 0;
  V4ChunkSummary summary;
};

// The merge's failures, shaped as the import engine reports them.
class SpoolMergeError {
 public:
  enum class Kind { WorkerSpool, TickBin, OutOfOrder, Io };
  SpoolMergeError() = default;  // only so that a result without a value can hold one
  static SpoolMergeError worker_spool(std::string text) { return {Kind::WorkerSpool, std::move(text)}; }
  static SpoolMergeError tick_bin(TickBinError e) {
    SpoolMergeError r{Kind::TickBin, {}};
    r.tick_bin_ = std::move(e);
    return r;
  }
  static SpoolMergeError out_of_order(std::int64_t previous, std::int64_t next) {
    SpoolMergeError r{Kind::OutOfOrder, {}};
    r.previous_ = previous;
    r.next_ = next;
    return r;
  }
  static SpoolMergeError io(std::string text) { return {Kind::Io, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::optional<TickBinError>& tick_bin_error() const { return tick_bin_; }
  // The two times of OutOfOrder.
  std::int64_t previous_time() const { return previous_; }
  std::int64_t next_time() const { return next_; }
  // "worker spool: ...", "tickbin: ...",
  // "timestamp out of order while planning chunks: A -> B", "io: ...".
  std::string display() const;

 private:
  SpoolMergeError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_ = Kind::Io;
  std::string text_;
  std::optional<TickBinError> tick_bin_;
  std::int64_t previous_ = 0;
  std::int64_t next_ = 0;
};

// Writes every planned chunk in plan order; `results` receives one entry per
// planned chunk, and only when all of them were written.
Result<void, SpoolMergeError> write_spooled_chunks(const std::filesystem::path& output_dir,
                                                   const SpoolImportSettings& settings,
                                                   const std::vector<PlannedChunk>& plan,
                                                   const std::map<std::string, std::vector<SpoolPart>>& parts,
                                                   std::vector<SpooledChunkResult>& results);

}  // namespace vd::tickbin
