// Chunk files of a tick package, as opened for reading.
//
// A row chunk ("QXPACKC1") holds fixed 32-byte records; a columnar chunk
// ("QXCKV4C1") holds blocks of four integer columns (time, bid, ask, volume),
// each block stored plain or as one zstd frame, and ends with a JSON index of
// its blocks. Opening a chunk maps the file, checks its headers against the
// manifest, and precomputes everything a row read needs; no payload is read
// until a tick of it is asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/fs.hpp"
#include "tick_bin/manifest.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

inline constexpr std::string_view kRowChunkMagic = "QXPACKC1";
inline constexpr std::string_view kV4ChunkMagic = "QXCKV4C1";
inline constexpr std::string_view kV4BlockMagic = "QXBLV4C1";
inline constexpr std::string_view kV4IndexMagic = "QXIXV4C1";
inline constexpr std::string_view kV4ChunkFormat = "qxchunk_v4_columnar";
inline constexpr std::uint32_t kV4FormatVersion = 4;
// The largest uncompressed payload of one block that readers accept.
inline constexpr std::uint64_t kV4MaxBlockPayloadBytes = 268'435'456;
inline constexpr std::uint64_t kRowRecordBytes = 32;

enum class V4PayloadCompression : std::uint8_t { None, Zstd };
enum class V4TimeEncoding : std::uint8_t { U32Ms, U32Us, U32Ns, I64Ns };

struct V4PriceEncoding {
  enum class Kind : std::uint8_t { Const, U8, U16, U32, I64, BitPacked };
  Kind kind = Kind::I64;
  std::uint8_t width = 0;  // bits, for BitPacked only
  friend bool operator==(const V4PriceEncoding&, const V4PriceEncoding&) = default;
};

struct TickPackV4BlockIndexEntry {
  std::uint32_t block_id = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t tick_offset = 0;
  std::uint64_t tick_count = 0;
  std::int64_t min_ts = 0;
  std::int64_t max_ts = 0;
  std::uint64_t block_bytes = 0;
};

struct TickPackV4ChunkIndex {
  std::string chunk_format;
  std::uint32_t format_version = 0;
  std::string chunk_id;
  std::uint64_t tick_count = 0;
  std::optional<std::int64_t> first_ns;
  std::optional<std::int64_t> last_ns;
  std::vector<TickPackV4BlockIndexEntry> blocks;
};

// One verified block; offsets below payload_offset are inside the decoded payload.
struct TickPackV4Block {
  std::uint32_t block_id = 0;
  std::uint64_t tick_offset = 0;
  std::uint64_t tick_count = 0;
  std::int64_t min_ts = 0;
  std::int64_t max_ts = 0;
  std::uint64_t payload_offset = 0;  // file position of the stored payload
  std::uint64_t payload_bytes = 0;
  std::uint64_t uncompressed_payload_bytes = 0;
  V4PayloadCompression payload_compression = V4PayloadCompression::None;
  std::uint64_t time_offset = 0;
  V4TimeEncoding time_encoding = V4TimeEncoding::I64Ns;
  std::uint64_t bid_offset = 0;
  std::uint64_t ask_offset = 0;
  V4PriceEncoding bid_encoding;
  V4PriceEncoding ask_encoding;
  std::int64_t bid_base = 0;
  std::int64_t ask_base = 0;
};

struct TickPackV3Chunk {
  std::string id;
  std::shared_ptr<const fs::MappedFile> mapping;
  std::uint64_t record_offset = 0;
  std::uint64_t tick_count = 0;
  std::int64_t chunk_start_ns = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;
  std::uint32_t digits = 0;

  std::span<const std::byte> bytes() const { return mapping->bytes(); }
};

// Where a chunk file was opened and which file it was. A zstd block's stored
// bytes are read from it with one read call into a buffer, because faulting
// the mapping's pages in one at a time costs more than decompressing them;
// the file is used only while it is still the one mapped.
struct ChunkFileSource {
  std::filesystem::path pack_dir;
  std::filesystem::path relative;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct TickPackV4Chunk {
  std::string id;
  std::shared_ptr<const fs::MappedFile> mapping;
  std::optional<ChunkFileSource> source;  // none: read from the mapping
  std::uint64_t tick_count = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;
  std::uint64_t price_scale = 0;
  std::vector<TickPackV4Block> blocks;

  std::span<const std::byte> bytes() const { return mapping->bytes(); }
};

using TickPackChunk = std::variant<TickPackV3Chunk, TickPackV4Chunk>;

std::uint64_t chunk_tick_count(const TickPackChunk& c);
std::int64_t chunk_first_ns(const TickPackChunk& c);
std::int64_t chunk_last_ns(const TickPackChunk& c);
const std::string& chunk_id(const TickPackChunk& c);

// Opens one chunk entry of a manifest below `pack_dir`. The chunk file is
// opened without following symbolic links, so it cannot lie outside the folder.
TbResult<TickPackChunk> open_tickpack_chunk(const std::filesystem::path& pack_dir, const Manifest& manifest,
                                            const ManifestChunk& entry, bool columnar);

// Accepts an absent codec and "none", "plain", "zstd_block_payload" (any case).
TbResult<void> check_payload_codec(const std::optional<std::string>& codec, std::string_view name);
TbResult<void> check_required_reader_features(const std::vector<std::string>& features, std::string_view chunk_id);

TbResult<TickPackV4ChunkIndex> parse_v4_chunk_index(std::span<const std::byte> file);
TbResult<std::vector<TickPackV4Block>> parse_v4_blocks(std::span<const std::byte> file,
                                                        const TickPackV4ChunkIndex& index);
// K of "bitpack_K" (1..32), or nothing when the name is not such an encoding.
std::optional<std::uint8_t> parse_bitpack_width(std::string_view name);

// Row decoding. Every read is bounds- and overflow-checked; nothing means the
// row cannot be read.
std::optional<Tick> read_v3_tick(const TickPackV3Chunk& chunk, std::uint64_t local_index);
std::optional<std::int64_t> read_v3_time(const TickPackV3Chunk& chunk, std::uint64_t local_index);
std::optional<std::int64_t> decode_v4_time(const TickPackV4Block& block, std::span<const std::byte> payload,
                                           std::uint64_t row);
std::optional<Tick> decode_v4_row(const TickPackV4Block& block, std::span<const std::byte> payload,
                                  std::uint64_t row, std::uint64_t price_scale);
// Memory for decoded rows: an array of 2 MiB or more is placed on huge pages
// where the system offers them, so random reads across many decoded blocks do
// not keep missing the processor's address cache.
void* allocate_block_rows(std::size_t bytes);
// Memory of `bytes` rounded up to whole 2 MiB pages, asked to lie on huge
// pages (a hint: a first touch then faults in 2 MiB at a time instead of
// 4 KiB); freed with std::free. Throws std::bad_alloc.
void* allocate_on_huge_pages(std::size_t bytes);
void free_block_rows(void* p, std::size_t bytes) noexcept;
template <class T>
struct BlockRowAllocator {
  using value_type = T;
  BlockRowAllocator() = default;
  template <class U>
  BlockRowAllocator(const BlockRowAllocator<U>&) {}  // NOLINT: allocator rebinding
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_block_rows(n * sizeof(T))); }
  // Growing the array leaves the new rows unset: the decoder writes every
  // row it makes straight away, and clearing them first would cost a pass
  // over the whole array. Rows are plain values that the memory itself holds.
  template <class U>
  void construct(U*) noexcept {
    static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>);
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  void deallocate(T* p, std::size_t n) noexcept { free_block_rows(p, n * sizeof(T)); }
  friend bool operator==(const BlockRowAllocator&, const BlockRowAllocator&) { return true; }
};

// A columnar block's rows decoded once into a plain array, for blocks read
// many times or in order. Every row reads exactly as decode_v4_row and
// decode_v4_time read it from the payload, unreadable rows included.
struct DecodedV4Block {
  enum : std::uint8_t { kReadable = 0, kTimeOnly = 1, kUnreadable = 2 };
  // Rows from rows.size() on are unreadable (their time lies past the payload).
  std::vector<Tick, BlockRowAllocator<Tick>> rows;
  // Per row, when any row is not kReadable; empty otherwise.
  std::vector<std::uint8_t> status;

  std::optional<Tick> row(std::uint64_t r) const {
    if (r >= rows.size() || (!status.empty() && status[r] != kReadable)) return std::nullopt;
    return rows[r];
  }
  std::optional<std::int64_t> time(std::uint64_t r) const {
    if (r >= rows.size() || (!status.empty() && status[r] == kUnreadable)) return std::nullopt;
    return rows[r].time_ns;
  }
  std::uint64_t bytes() const { return rows.size() * sizeof(Tick) + status.size(); }
};
DecodedV4Block decode_v4_block(const TickPackV4Block& block, std::span<const std::byte> payload,
                               std::uint64_t price_scale);

// The stored payload of a plain block, in place; nothing when out of range.
std::optional<std::span<const std::byte>> v4_plain_payload(const TickPackV4Chunk& chunk, const TickPackV4Block& block);
// Decompresses a zstd block; nothing unless it yields exactly the declared size.
std::optional<std::vector<std::byte>> decode_v4_zstd_payload(const TickPackV4Chunk& chunk, const TickPackV4Block& block);
// The same into `buffer`, which only grows and whose memory is reused (a
// reader decoding block after block keeps one buffer): the payload is its
// first bytes. Nothing, with `buffer` unspecified, where that gives nothing.
std::optional<std::span<const std::byte>> decode_v4_zstd_payload_into(const TickPackV4Chunk& chunk,
                                                                      const TickPackV4Block& block,
                                                                      std::vector<std::byte>& buffer);

}  // namespace vd::tickbin
