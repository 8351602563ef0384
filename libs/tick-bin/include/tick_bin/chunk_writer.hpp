// V4ChunkWriter writes one columnar chunk file from integer ticks in time
// order. Ticks collect in a pending block; a full block gets, per column, the
// narrowest encoding that holds its values, is optionally compressed as one
// zstd frame (with a content checksum), and is written with its JSON header.
// finish() writes the block index and trailer.
//
// The file is written under a temporary sibling name and renamed over the
// chunk path only when finished and synced, so a reader that has the previous
// chunk mapped never sees it truncated. A writer dropped without finish()
// removes its temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tick_bin/types.hpp"

namespace vd::tickbin {

// One tick as the writer takes it: prices are integers in units of 1/priceScale.
struct V4TickRecord {
  std::int64_t time_ns = 0;
  std::int64_t bid = 0;
  std::int64_t ask = 0;
  std::uint64_t volume = 0;
  friend bool operator==(const V4TickRecord&, const V4TickRecord&) = default;
};

enum class V4Compression : std::int32_t { None = 0, Zstd = 1 };

struct V4ChunkWriterOptions {
  V4Compression compression = V4Compression::None;
  std::int32_t zstd_level = 3;
  std::uint64_t max_block_ticks = 125'000;  // 0 is taken as 1
  std::uint64_t min_bitpack_savings_percent = 10;
};

struct V4ChunkSummary {
  std::optional<std::int64_t> first_ns;
  std::optional<std::int64_t> last_ns;
  std::string chunk_id;
  std::uint64_t tick_count = 0;
  std::uint64_t block_count = 0;
  std::uint64_t file_bytes = 0;
  double encode_seconds = 0;
  double write_seconds = 0;
  double finish_seconds = 0;
};

class V4ChunkWriter {
 public:
  static TbResult<V4ChunkWriter> create(const std::filesystem::path& path, std::string_view symbol,
                                        std::uint32_t digits, std::uint64_t price_scale, std::string_view chunk_id,
                                        V4ChunkWriterOptions options);
  V4ChunkWriter(V4ChunkWriter&&) noexcept;
  V4ChunkWriter& operator=(V4ChunkWriter&&) noexcept;
  ~V4ChunkWriter();

  // Appends without validating quotes; a tick earlier than the pending block's
  // first tick is refused with OutOfOrder (its delta could not be encoded).
  TbResult<void> push(const V4TickRecord& tick);
  // Refuses bid < 1, ask < bid (InvalidTickpack) and a time before the
  // previous tick (OutOfOrder), then appends.
  TbResult<void> push_checked(const V4TickRecord& tick);
  // Writes the last block, the index and the trailer, syncs, and publishes the
  // file under its final name. The writer is spent afterwards.
  TbResult<V4ChunkSummary> finish();

 private:
  struct State;
  explicit V4ChunkWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace vd::tickbin
