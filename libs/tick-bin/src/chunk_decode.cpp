// Reading single rows of row and columnar chunks. Every byte read is
// bounds-checked against its file or payload and every offset and sum is
// overflow-checked: a row that breaks a rule is unreadable, never a crash.
#include <sys/mman.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "common/checked.hpp"
#include "block_rows.hpp"
#include "tick_bin/chunk.hpp"

namespace vd::tickbin {

namespace {

template <class T>
std::optional<T> load_le(std::span<const std::byte> bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// offset + width × row, overflow-checked.
std::optional<std::uint64_t> cell(std::uint64_t offset, std::uint64_t width, std::uint64_t row) {
  auto a = checked_mul(width, row);
  if (!a) return std::nullopt;
  return checked_add(offset, *a);
}

// Value `row` of a column of fixed-width T values starting at `offset`.
template <class T>
std::optional<std::int64_t> read_cell(std::span<const std::byte> bytes, std::uint64_t offset, std::uint64_t row) {
  auto at = cell(offset, sizeof(T), row);
  auto v = at ? load_le<T>(bytes, *at) : std::nullopt;
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<std::uint64_t> read_bits(std::span<const std::byte> bytes, std::uint64_t offset, std::uint8_t k,
                                       std::uint64_t row) {
  auto base_bits = checked_mul<std::uint64_t>(offset, 8);
  if (!base_bits) return std::nullopt;
  auto start = cell(*base_bits, k, row);
  if (!start) return std::nullopt;
  auto end = checked_add<std::uint64_t>(*start, k);
  if (!end) return std::nullopt;
  const std::uint64_t first_byte = *start / 8;
  const std::uint64_t last_byte = (*end + 7) / 8;  // exclusive
  if (last_byte > bytes.size()) return std::nullopt;
  std::uint64_t window = 0;  // at most 5 bytes: 7 leading bits + 32
  if (bytes.size() - first_byte >= 8) {
    std::memcpy(&window, bytes.data() + first_byte, 8);
    window >>= (*start % 8);
    return window & ((std::uint64_t{1} << k) - 1);
  }
  for (std::uint64_t i = first_byte; i < last_byte; ++i) {
    window |= static_cast<std::uint64_t>(std::to_integer<std::uint8_t>(bytes[i])) << (8 * (i - first_byte));
  }
  window >>= (*start % 8);
  return k == 64 ? window : window & ((std::uint64_t{1} << k) - 1);
}

// Out-parameter form: returning optional<int64_t> here costs a store-forwarding
// stall per column on the hot read path.
bool read_price(std::span<const std::byte> p, std::uint64_t offset, V4PriceEncoding enc, std::int64_t base,
                std::uint64_t row, std::int64_t& out) {
  using K = V4PriceEncoding::Kind;
  std::optional<std::int64_t> value;
  switch (enc.kind) {
    case K::Const:
      out = base;
      return true;
    case K::U8:
      value = read_cell<std::uint8_t>(p, offset, row);
      break;
    case K::U16:
      value = read_cell<std::uint16_t>(p, offset, row);
      break;
    case K::U32:
      value = read_cell<std::uint32_t>(p, offset, row);
      break;
    case K::I64:
      value = read_cell<std::int64_t>(p, offset, row);
      break;
    case K::BitPacked: {
      if (enc.width == 0) {
        out = base;
        return true;
      }
      auto v = read_bits(p, offset, enc.width, row);
      if (v) value = static_cast<std::int64_t>(*v);
      break;
    }
  }
  return value && !__builtin_add_overflow(base, *value, &out);
}

}  // namespace

std::optional<std::int64_t> read_v3_time(const TickPackV3Chunk& chunk, std::uint64_t local_index) {
  if (local_index >= chunk.tick_count) return std::nullopt;
  auto at = cell(chunk.record_offset, kRowRecordBytes, local_index);
  auto offset = at ? load_le<std::int64_t>(chunk.bytes(), *at) : std::nullopt;
  if (!offset) return std::nullopt;
  return checked_add(chunk.chunk_start_ns, *offset);
}

std::optional<Tick> read_v3_tick(const TickPackV3Chunk& chunk, std::uint64_t local_index) {
  auto time = read_v3_time(chunk, local_index);
  if (!time) return std::nullopt;
  const std::uint64_t at = chunk.record_offset + kRowRecordBytes * local_index;
  auto bid = load_le<std::int64_t>(chunk.bytes(), at + 8);
  auto ask = load_le<std::int64_t>(chunk.bytes(), at + 16);
  if (!bid || !ask) return std::nullopt;
  const double scale = std::pow(10.0, static_cast<double>(chunk.digits));
  return Tick{*time, static_cast<double>(*bid) / scale, static_cast<double>(*ask) / scale};
}

namespace {
bool read_time(const TickPackV4Block& block, std::span<const std::byte> payload, std::uint64_t row, std::int64_t& out) {
  std::int64_t delta = 0;
  if (block.time_encoding == V4TimeEncoding::I64Ns) {
    auto v = read_cell<std::int64_t>(payload, block.time_offset, row);
    if (!v) return false;
    delta = *v;
  } else {
    auto v = read_cell<std::uint32_t>(payload, block.time_offset, row);
    if (!v) return false;
    const std::int64_t unit = block.time_encoding == V4TimeEncoding::U32Ms   ? 1'000'000
                              : block.time_encoding == V4TimeEncoding::U32Us ? 1'000
                                                                             : 1;
    delta = *v * unit;  // < 2^32 × 10^6, no overflow
  }
  return !__builtin_add_overflow(block.min_ts, delta, &out);
}
}  // namespace

std::optional<std::int64_t> decode_v4_time(const TickPackV4Block& block, std::span<const std::byte> payload,
                                           std::uint64_t row) {
  std::int64_t t = 0;
  if (!read_time(block, payload, row, t)) return std::nullopt;
  return t;
}

std::optional<Tick> decode_v4_row(const TickPackV4Block& block, std::span<const std::byte> payload,
                                  std::uint64_t row, std::uint64_t price_scale) {
  std::int64_t time = 0;
  if (!read_time(block, payload, row, time)) return std::nullopt;
  std::int64_t bid = 0;
  std::int64_t ask = 0;
  if (!read_price(payload, block.bid_offset, block.bid_encoding, block.bid_base, row, bid) ||
      !read_price(payload, block.ask_offset, block.ask_encoding, block.ask_base, row, ask)) {
    return std::nullopt;
  }
  const double scale = static_cast<double>(price_scale);
  return Tick{time, static_cast<double>(bid) / scale, static_cast<double>(ask) / scale};
}

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Row arrays given back by blocks that left a cache or a closed reader, kept
// for the next blocks of the same rounded size: their pages are already
// mapped and faulted in, which is most of what a first read of a block costs
// beside decompressing it. Bounded, so an idle process holds little.
class RowArrayPool {
 public:
  void* take(std::size_t rounded) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].bytes == rounded) {
        void* p = kept_[i].p;
        held_ -= rounded;
        kept_[i] = kept_.back();
        kept_.pop_back();
        return p;
      }
    }
    return nullptr;
  }
  bool give(void* p, std::size_t rounded) {
    std::lock_guard lock(mu_);
    if (held_ + rounded > kMaxBytes || kept_.size() >= kMaxArrays) return false;
    kept_.push_back({p, rounded});
    held_ += rounded;
    return true;
  }

 private:
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  static constexpr std::size_t kMaxArrays = 16;
  struct Kept {
    void* p;
    std::size_t bytes;
  };
  std::mutex mu_;
  std::vector<Kept> kept_;
  std::size_t held_ = 0;
};

RowArrayPool& row_pool() {
  static auto* pool = new RowArrayPool;  // never destroyed: blocks may be freed during exit
  return *pool;
}

std::size_t huge_rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocate_on_huge_pages(std::size_t bytes) {
  const std::size_t rounded = huge_rounded(bytes);
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
  (void)::madvise(p, rounded, MADV_HUGEPAGE);  // a hint only: without it the memory works the same
  return p;
}

void* allocate_block_rows(std::size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  if (void* kept = row_pool().take(huge_rounded(bytes))) return kept;
  return allocate_on_huge_pages(bytes);
}

void free_block_rows(void* p, std::size_t bytes) noexcept {
  if (bytes < kHugePage) {
    ::operator delete(p);
  } else if (!row_pool().give(p, huge_rounded(bytes))) {
    std::free(p);
  }
}

namespace {

// One price column into `out` for rows [0, n); a row that cannot be read is
// marked in `bad`. The same values and failures as read_price, a column at a
// time. Answers whether any row may have been marked: a column whose every
// value fits takes a plain loop that marks none.
template <class T>
bool fixed_column(std::span<const std::byte> p, std::uint64_t offset, std::int64_t base, std::uint64_t n,
                  std::int64_t* out, std::uint8_t* bad) {
  const std::uint64_t inside = std::min(n, rows_inside(p.size(), offset, sizeof(T)));
  const std::byte* at = p.data() + offset;
  if (std::is_unsigned_v<T> && inside == n && never_overflows(base, std::numeric_limits<T>::max())) {
    for (std::uint64_t r = 0; r < n; ++r) {
      T v;
      std::memcpy(&v, at + r * sizeof(T), sizeof(T));
      out[r] = base + static_cast<std::int64_t>(v);
    }
    return false;
  }
  for (std::uint64_t r = 0; r < inside; ++r) {
    T v;
    std::memcpy(&v, at + r * sizeof(T), sizeof(T));
    bad[r] |= __builtin_add_overflow(base, static_cast<std::int64_t>(v), &out[r]) ? 1 : 0;
  }
  for (std::uint64_t r = inside; r < n; ++r) bad[r] = 1;
  return true;
}

bool price_column(std::span<const std::byte> p, std::uint64_t offset, V4PriceEncoding enc, std::int64_t base,
                  std::uint64_t n, std::int64_t* out, std::uint8_t* bad) {
  using K = V4PriceEncoding::Kind;
  switch (enc.kind) {
    case K::U8:
      return fixed_column<std::uint8_t>(p, offset, base, n, out, bad);
    case K::U16:
      return fixed_column<std::uint16_t>(p, offset, base, n, out, bad);
    case K::U32:
      return fixed_column<std::uint32_t>(p, offset, base, n, out, bad);
    case K::I64:
      return fixed_column<std::int64_t>(p, offset, base, n, out, bad);
    case K::Const:
      std::fill_n(out, n, base);
      return false;
    case K::BitPacked:
      break;
  }
  const std::uint8_t k = enc.width;
  if (k == 0) {
    std::fill_n(out, n, base);
    return false;
  }
  // Rows whose eight-byte window lies inside the payload take read_bits' own
  // fast form; the rest go through read_bits itself.
  const auto base_bits = checked_mul<std::uint64_t>(offset, 8);
  const std::uint64_t mask = k > 56 ? 0 : (std::uint64_t{1} << k) - 1;  // only used up to 56 bits
  std::uint64_t r = 0;
  // Rows [0, fast) have their window inside the payload (the window of row r
  // starts at bit base_bits + k·r, which grows with r); with a base that no
  // k-bit value carries past the signed range, none of them can fail.
  if (base_bits && k <= 56 && p.size() >= 8 && never_overflows(base, mask)) {
    const std::uint64_t last_start = (p.size() - 8) * 8 + 7;  // a window starting in its last possible byte
    const std::uint64_t fast =
        *base_bits > last_start
            ? 0
            : std::min({n, (last_start - *base_bits) / k + 1, std::uint64_t{1} << 40});
    std::uint64_t start = *base_bits;
    for (; r < fast; ++r, start += k) {
      std::uint64_t window;
      std::memcpy(&window, p.data() + start / 8, 8);
      out[r] = base + static_cast<std::int64_t>((window >> (start % 8)) & mask);
    }
    if (r == n) return false;
  }
  for (; r < n; ++r) {
    std::optional<std::uint64_t> v;
    const std::uint64_t start = base_bits ? *base_bits + std::uint64_t{k} * r : 0;
    if (base_bits && k <= 56 && r < (std::uint64_t{1} << 40) && start / 8 < p.size() && p.size() - start / 8 >= 8) {
      std::uint64_t window;
      std::memcpy(&window, p.data() + start / 8, 8);
      v = (window >> (start % 8)) & mask;
    } else {
      v = read_bits(p, offset, k, r);
    }
    if (!v || __builtin_add_overflow(base, static_cast<std::int64_t>(*v), &out[r])) bad[r] = 1;
  }
  return true;
}

}  // namespace

DecodedV4Block decode_v4_block(const TickPackV4Block& block, std::span<const std::byte> payload,
                               std::uint64_t price_scale) {
  DecodedV4Block d;
  const bool wide = block.time_encoding == V4TimeEncoding::I64Ns;
  const std::uint64_t n = std::min(block.tick_count, rows_inside(payload.size(), block.time_offset, wide ? 8 : 4));
  d.rows.resize(n);  // rows left unset (see BlockRowAllocator), each written below
  if (decode_readable_rows(block, payload, n, price_scale, d.rows.data())) return d;
  // Some row may be unreadable: every cell is checked on its own.
  // The columns live only until the rows are built: one set per thread serves
  // every block, so decoding does not fault in fresh memory for each. Every
  // column is written in full below, except where a price cannot be read,
  // and those rows are cleared before they are kept.
  thread_local std::vector<std::int64_t> time, bid, ask;
  thread_local std::vector<std::uint8_t> time_bad, price_bad;
  for (auto* column : {&time, &bid, &ask}) column->resize(n);
  time_bad.resize(n);
  price_bad.assign(n, 0);
  const std::byte* at = payload.data() + block.time_offset;
  bool marked = false;
  if (wide) {
    for (std::uint64_t r = 0; r < n; ++r) {
      std::int64_t v;
      std::memcpy(&v, at + r * 8, 8);
      time_bad[r] = __builtin_add_overflow(block.min_ts, v, &time[r]) ? 1 : 0;
    }
    marked = true;
  } else {
    const std::int64_t unit = block.time_encoding == V4TimeEncoding::U32Ms   ? 1'000'000
                              : block.time_encoding == V4TimeEncoding::U32Us ? 1'000
                                                                             : 1;
    const std::uint64_t max = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} * static_cast<std::uint64_t>(unit);
    if (never_overflows(block.min_ts, max)) {
      for (std::uint64_t r = 0; r < n; ++r) {
        std::uint32_t v;
        std::memcpy(&v, at + r * 4, 4);
        time[r] = block.min_ts + static_cast<std::int64_t>(v) * unit;
      }
      std::fill_n(time_bad.data(), n, std::uint8_t{0});
    } else {
      for (std::uint64_t r = 0; r < n; ++r) {
        std::uint32_t v;
        std::memcpy(&v, at + r * 4, 4);
        time_bad[r] = __builtin_add_overflow(block.min_ts, static_cast<std::int64_t>(v) * unit, &time[r]) ? 1 : 0;
      }
      marked = true;
    }
  }
  marked |= price_column(payload, block.bid_offset, block.bid_encoding, block.bid_base, n, bid.data(), price_bad.data());
  marked |= price_column(payload, block.ask_offset, block.ask_encoding, block.ask_base, n, ask.data(), price_bad.data());
  bool all_readable = true;
  if (marked) {
    std::uint8_t any = 0;
    for (std::uint64_t r = 0; r < n; ++r) any |= time_bad[r] | price_bad[r];
    all_readable = any == 0;
  }
  const double scale = static_cast<double>(price_scale);
  Tick* rows = d.rows.data();
  for (std::uint64_t r = 0; r < n; ++r) {
    rows[r] = Tick{time[r], static_cast<double>(bid[r]) / scale, static_cast<double>(ask[r]) / scale};
  }
  if (!all_readable) {
    d.status.resize(n);
    for (std::uint64_t r = 0; r < n; ++r) {
      d.status[r] = time_bad[r] ? DecodedV4Block::kUnreadable
                    : price_bad[r] ? DecodedV4Block::kTimeOnly
                                   : DecodedV4Block::kReadable;
      // Never read back, but kept the same whatever an earlier block left in
      // the columns.
      if (price_bad[r]) d.rows[r].bid = d.rows[r].ask = 0;
    }
  }
  return d;
}

namespace {
std::optional<std::span<const std::byte>> stored_payload(const TickPackV4Chunk& chunk, const TickPackV4Block& block) {
  const std::span<const std::byte> file = chunk.bytes();
  auto end = checked_add(block.payload_offset, block.payload_bytes);
  if (!end || *end > file.size()) return std::nullopt;
  return file.subspan(block.payload_offset, block.payload_bytes);
}
}  // namespace

std::optional<std::span<const std::byte>> v4_plain_payload(const TickPackV4Chunk& chunk, const TickPackV4Block& block) {
  if (block.payload_bytes != block.uncompressed_payload_bytes) return std::nullopt;
  return stored_payload(chunk, block);
}

namespace {
// A zstd block's stored frame. Read with one call from the chunk file into
// `buffer` while that file is still the mapped one: touching the mapping
// instead faults its pages in one by one, which costs more than decompressing
// them. Any other file, or none, leaves the mapping to be read.
std::optional<std::span<const std::byte>> stored_frame(const TickPackV4Chunk& chunk, const TickPackV4Block& block,
                                                       std::vector<std::byte>& buffer) {
  auto mapped = stored_payload(chunk, block);
  if (!mapped || mapped->empty() || !chunk.source) return mapped;
  const ChunkFileSource& source = *chunk.source;
  auto file = fs::File::open_read_beneath(source.pack_dir, source.relative);
  struct stat st {};
  if (!file || ::fstat(file->fd(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != source.device ||
      static_cast<std::uint64_t>(st.st_ino) != source.inode) {
    return mapped;
  }
  if (buffer.size() < mapped->size()) buffer.resize(mapped->size());  // grows only, never cleared again
  const std::span<std::byte> into(buffer.data(), mapped->size());
  auto read = file->read_at(into, block.payload_offset);
  // Short: the file shrank below the block, where the mapping would fault too.
  if (!read || *read != into.size()) return std::nullopt;
  return into;
}
}  // namespace

std::optional<std::span<const std::byte>> decode_v4_zstd_payload_into(const TickPackV4Chunk& chunk,
                                                                      const TickPackV4Block& block,
                                                                      std::vector<std::byte>& buffer) {
  // One buffer per thread for the stored frames; one that grew for an
  // unusually large block is let go afterwards.
  thread_local std::vector<std::byte> frame;
  struct Trim {
    ~Trim() {
      if (frame.capacity() > (std::size_t{16} << 20)) std::vector<std::byte>().swap(frame);
    }
  } trim;
  auto stored = stored_frame(chunk, block, frame);
  const std::uint64_t want = block.uncompressed_payload_bytes;
  if (!stored || want >= kV4MaxBlockPayloadBytes + 1) return std::nullopt;
  // A frame that states its size must state the declared one; this refuses a
  // lying frame before any memory is committed to it.
  const unsigned long long framed = ZSTD_getFrameContentSize(stored->data(), stored->size());
  if (framed == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  if (framed != ZSTD_CONTENTSIZE_UNKNOWN && framed != want) return std::nullopt;

  // One decompression context per thread, reset for every frame.
  struct DctxDeleter {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
  };
  thread_local std::unique_ptr<ZSTD_DCtx, DctxDeleter> context(ZSTD_createDCtx());
  ZSTD_DCtx* dctx = context.get();
  if (dctx == nullptr) return std::nullopt;
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  // Output grows with what the frame really yields, up to the declared size
  // plus one byte, so an oversized frame is caught without decoding it whole.
  const std::size_t limit = static_cast<std::size_t>(want) + 1;
  std::size_t room = framed == ZSTD_CONTENTSIZE_UNKNOWN ? std::min<std::size_t>(limit, 1 << 20) : limit;
  // The buffer only grows: memory kept from earlier blocks is written over
  // as it is, without clearing it again whenever a smaller block came between.
  if (buffer.size() < room) buffer.resize(room);
  ZSTD_inBuffer in{stored->data(), stored->size(), 0};
  std::size_t produced = 0;
  bool ok = false;
  for (;;) {
    ZSTD_outBuffer o{buffer.data(), room, produced};
    const std::size_t rc = ZSTD_decompressStream(dctx, &o, &in);
    produced = o.pos;
    if (ZSTD_isError(rc)) break;
    if (produced > want) break;
    if (rc == 0) {  // frame complete, checksum verified when present
      ok = produced == want && in.pos == in.size;
      break;
    }
    if (o.pos == o.size) {
      if (room >= limit) break;
      room = std::min(limit, room * 2);
      if (buffer.size() < room) buffer.resize(room);
    } else if (in.pos == in.size) {
      break;  // truncated frame
    }
  }
  if (!ok) return std::nullopt;
  return std::span<const std::byte>(buffer.data(), produced);
}

std::optional<std::vector<std::byte>> decode_v4_zstd_payload(const TickPackV4Chunk& chunk, const TickPackV4Block& block) {
  std::vector<std::byte> out;
  auto payload = decode_v4_zstd_payload_into(chunk, block, out);
  if (!payload) return std::nullopt;
  out.resize(payload->size());
  return out;
}

}  // namespace vd::tickbin
