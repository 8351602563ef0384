// TickPackReader serves the ticks of one tick package as a single sequence, by
// global index and by time. Open reads the manifest, opens every chunk once,
// orders the chunks by time and checks that they do not overlap; afterwards
// reads never touch the manifest again.
//
// Row chunks and plain columnar blocks are read in place from the mapped files.
// zstd blocks are decompressed on first use into a cache shared by the whole
// reader: at most four decoded blocks per chunk, and at most
// `decoded_cache_bytes` in all, the least recently used block leaving first.
// A block that fails to decode makes only its own rows unreadable and is tried
// again on its next use.
//
// A reader may be shared by any number of threads; the cache has one mutex,
// held only for look-ups and updates, never while decompressing. Each thread
// keeps the decoded block it read last, so reads in order take the cache only
// when they move to another block (that block then stays alive for the
// thread until its next read elsewhere, even when the cache dropped it).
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
struct BlockHint;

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
  std::optional<Tick> tick_at(std::uint64_t index) const;
  // The index of the first tick at or after `time_ns` (the tick count when all
  // are earlier). Unreadable rows count as at or after the time.
  std::uint64_t seek_ms(std::int64_t time_ns) const;

  // For tests and diagnostics: the cached block ids of a chunk (least recently
  // used first) and the bytes held by the cache.
  std::vector<std::uint32_t> cached_blocks(std::size_t chunk_index) const;
  std::uint64_t cached_bytes() const;

 private:
  TickPackReader() = default;
  using Payload = std::shared_ptr<const std::vector<std::byte>>;
  Payload zstd_payload(std::size_t chunk_index, const TickPackV4Chunk& chunk, const TickPackV4Block& block) const;
  std::uint64_t seek_in_chunk(std::size_t chunk_index, std::int64_t time_ns) const;

  std::optional<Tick> read_columnar(BlockHint& hint, const TickPackV4Chunk& chunk, std::uint64_t row) const;

  std::uint64_t id_ = 0;  // unique per opened reader; keys each thread's last-block hint
  std::filesystem::path manifest_path_;
  MarketDataMeta meta_;
  std::vector<TickPackChunk> chunks_;
  std::vector<std::uint64_t> prefix_counts_;
  std::unique_ptr<DecodedBlockCache> cache_;
};

// The order rule applied by open to the chunks sorted by first time.
TbResult<void> check_chunk_order(const std::vector<TickPackChunk>& sorted_chunks);

// Opens and drops a reader; the failure text is
// "DATA_CENTER.TICKPACK_INVALID: " followed by the error's display text.
Result<void, std::string> open_tickpack_checked(const std::filesystem::path& path);

}  // namespace vd::tickbin
