// TickPackReader serves the ticks of one tick package as a single sequence, by
// global index and by time. Open reads the manifest, opens every chunk once,
// orders the chunks by time and checks that they do not overlap; afterwards
// reads never touch the manifest again.
//
// Row chunks and plain columnar blocks are read in place from the mapped files.
// zstd blocks are decompressed on first use and their rows decoded once into
// a plain array, kept in a cache shared by the whole reader: at most four
// decoded blocks per chunk, and at most `decoded_cache_bytes` in all, the least
// recently used block leaving first. A block that fails to decompress makes
// only its own rows unreadable and is tried again on its next use. A read that
// enters a zstd block at its first row also asks for the next block's payload
// on the process's prefetch thread (started on the first such read), so that
// zstd works on it while the reading thread decodes the rows of this one.
//
// A reader may be shared by any number of threads; the cache has one mutex,
// held only for look-ups and updates, never while decoding. Each thread keeps
// the decoded block it read last, so reads in order take the cache only when
// they move to another block (that block then stays alive for the thread
// until its next read elsewhere, even when the cache dropped it). A
// TickPackCursor does the same for one caller without the per-thread state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tick_bin/chunk.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

struct TickPackReaderOptions {
  // Upper bound of the memory held by decoded blocks across all chunks.
  std::uint64_t decoded_cache_bytes = 512ull << 20;
};

inline constexpr std::size_t kDecodedBlocksPerChunk = 4;

class DecodedBlockCache;

// The columnar block a thread or a cursor read last: global indices [begin,
// end) of `block` in chunk `chunk`, and a zstd block's decoded rows.
struct HeldBlock {
  std::uint64_t reader_id = 0;
  std::size_t chunk = 0;
  const TickPackV4Block* block = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::shared_ptr<const DecodedV4Block> decoded;
  // A zstd block too large for the cache: its payload, read a row at a time.
  std::shared_ptr<const std::vector<std::byte>> payload;
};

namespace detail {
// The rows of the decoded block this thread read last through tick_at, when
// every row of it is readable (count 0 otherwise): what tick_at's inline
// common case reads. A plain value, so reaching it needs no first-use guard.
struct HeldRows {
  std::uint64_t reader_id = 0;
  std::uint64_t begin = 0;
  std::uint64_t count = 0;
  const Tick* rows = nullptr;
};
extern constinit thread_local HeldRows t_held_rows;
}  // namespace detail

class TickPackReader {
 public:
  static TbResult<TickPackReader> open(const std::filesystem::path& path, TickPackReaderOptions options = {});

  TickPackReader(TickPackReader&&) noexcept;
  TickPackReader& operator=(TickPackReader&&) noexcept;
  ~TickPackReader();

  const MarketDataMeta& meta() const { return meta_; }
  std::uint64_t tick_count() const { return meta_.tick_count; }
  const std::filesystem::path& manifest_path() const { return manifest_path_; }
  // In time order.
  const std::vector<TickPackChunk>& chunks() const { return chunks_; }

  // Nothing when the index is out of range or the tick cannot be read.
  std::optional<Tick> tick_at(std::uint64_t index) const {
    const detail::HeldRows& held = detail::t_held_rows;
    const std::uint64_t row = index - held.begin;  // wraps past the count for an index before the block
    if (held.reader_id == id_ && row < held.count) [[likely]] return held.rows[row];
    return tick_at_elsewhere(index);
  }
  // The index of the first tick at or after `time_ns` (the tick count when all
  // are earlier). Unreadable rows count as at or after the time.
  std::uint64_t seek_ms(std::int64_t time_ns) const;

  // For tests and diagnostics: the cached block ids of a chunk (least recently
  // used first) and the bytes held by the cache.
  std::vector<std::uint32_t> cached_blocks(std::size_t chunk_index) const;
  std::uint64_t cached_bytes() const;

 private:
  TickPackReader() = default;
  friend class TickPackCursor;
  using Decoded = std::shared_ptr<const DecodedV4Block>;
  // A zstd block's decoded rows, from the cache or decoded now. `in_order`:
  // the read entered the block at its first row, so the next block's payload
  // is asked for on the prefetch thread.
  Decoded zstd_block(std::size_t chunk_index, const TickPackV4Chunk& chunk, const TickPackV4Block& block,
                     bool in_order) const;
  void prefetch_next(std::size_t chunk_index, const TickPackV4Chunk& chunk, const TickPackV4Block& block) const;
  // Makes the prefetch thread let go of this reader's chunks.
  void forget_prefetch();
  // Whether the cache can keep the block's decoded rows; when not, rows are read from the payload.
  bool decodes_whole(const TickPackV4Block& block) const;
  std::uint64_t seek_in_chunk(std::size_t chunk_index, std::int64_t time_ns) const;

  // tick_at outside the rows this thread holds.
  std::optional<Tick> tick_at_elsewhere(std::uint64_t index) const;
  // tick_at through `held`, which is moved to the index's block when it is elsewhere.
  std::optional<Tick> read_held(HeldBlock& held, std::uint64_t index) const;
  // Everything but a row of the held decoded block, kept out of line so that
  // the common case stays a few instructions.
  std::optional<Tick> read_unheld(HeldBlock& held, std::uint64_t index) const;
  std::optional<Tick> read_columnar(HeldBlock& held, const TickPackV4Chunk& chunk, std::uint64_t row) const;

  std::uint64_t id_ = 0;  // unique per opened reader; keys each thread's held block
  std::filesystem::path manifest_path_;
  MarketDataMeta meta_;
  std::vector<TickPackChunk> chunks_;
  std::vector<std::uint64_t> prefix_counts_;
  std::unique_ptr<DecodedBlockCache> cache_;
};

// Reads the ticks of a reader in order from a start index, holding the block
// it is in: a read inside that block touches neither the shared cache nor any
// per-thread state. Reads the same ticks as tick_at. The reader must outlive it.
class TickPackCursor {
 public:
  explicit TickPackCursor(const TickPackReader& reader, std::uint64_t index = 0) : reader_(&reader), next_(index) {}

  // The tick at the position (nothing when it cannot be read), then the next position.
  std::optional<Tick> next() {
    const std::uint64_t i = next_++;
    if (i >= held_.begin && i < held_.end && held_.decoded) return held_.decoded->row(i - held_.begin);
    return reader_->read_held(held_, i);
  }
  std::uint64_t position() const { return next_; }
  void seek(std::uint64_t index) { next_ = index; }

 private:
  const TickPackReader* reader_;
  std::uint64_t next_;
  HeldBlock held_;
};

// The order rule applied by open to the chunks sorted by first time.
TbResult<void> check_chunk_order(const std::vector<TickPackChunk>& sorted_chunks);

// Opens and drops a reader; the failure text is
// "DATA_CENTER.TICKPACK_INVALID: " followed by the error's display text.
Result<void, std::string> open_tickpack_checked(const std::filesystem::path& path);

}  // namespace vd::tickbin
