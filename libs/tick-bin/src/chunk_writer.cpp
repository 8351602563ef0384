/*
 * Collects ticks into column vectors, encodes each full block with widths chosen from its values,
 * and appends it to a temporary file that replaces the target path at the end. create opens that
 * file and writes the chunk header, push fills the pending block, write_block turns it into a
 * framed block and an index entry, and finish writes the last block, the index and the trailer.
 * push keeps running extremes beside the values, so encodings are chosen without a second pass,
 * and the encoders still refuse values that do not fit the choice. State owns the file, the output
 * buffer and the zstd context, and removes the temporary file when the writer goes away before
 * finish completes.
 */
#include "tick_bin/chunk_writer.hpp"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/checked.hpp"
#include "common/fs.hpp"
#include "tick_bin/chunk.hpp"
#include "count_text.hpp"
#include "tickpack_json.hpp"

namespace vd::tickbin {

using detail::invalid;

namespace {

// 32 MiB. Blocks gather in memory up to this size, so that small blocks do not each cost a write
// call.
constexpr std::size_t kWriteBufferBytes = 32u << 20;
// 256 MiB. Syncing at this interval leaves less unsynced data for the final sync in finish.
constexpr std::uint64_t kSyncEveryBytes = 256ull << 20;
// Upper limit for the space reserved ahead. At 8 bytes a value, four columns of 500,000 come to 16
// MB, however large the block limit in the options is.
constexpr std::uint64_t kReserveTicks = 500'000;
constexpr std::string_view kBlockLayoutText =
    "columnar: variable-width time_delta, variable-width bid, variable-width ask, variable-width volume";

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string str_i(std::int64_t v) { return std::to_string(v); }

// Returns s as a JSON literal with its quotes and escapes included, so callers insert it without
// adding quotes. dump() throws on text that is not valid UTF-8, and the catch turns that into an
// ordinary error.
TbResult<std::string> json_string(std::string_view s) {
  try {
    return nlohmann::json(std::string(s)).dump();
  } catch (const std::exception& e) {
    return unexpected(TickBinError::json(e.what()));
  }
}

TickBinError io_error(const fs::IoError& e) { return TickBinError::io(e.text); }

// Number of bits needed to hold v: 0 for 0, 8 for 255, 9 for 256.
std::uint32_t significant_bits(std::uint64_t v) { return 64u - static_cast<std::uint32_t>(std::countl_zero(v)); }

// A column's encoding as written in the block header.
struct ColumnChoice {
  std::string name;
  std::uint64_t bytes = 0;
  // Subtracted from each price before it is stored; stays 0 for volumes and raw i64 prices.
  std::int64_t base = 0;
  std::uint8_t width = 0;  // bytes per value for fixed widths, bits for bit-packing
  bool packed = false;
};

// Bit-packs when it saves at least `percent` of the fixed-width size.
bool choose_bitpack(ColumnChoice& c, std::uint64_t n, std::uint32_t width, std::uint64_t fixed_bytes_per_tick,
                    std::uint64_t percent) {
  // No packing when it cannot be smaller than the fixed width, or above 32 bits, the widest that
  // parse_bitpack_width accepts on reading.
  if (width >= fixed_bytes_per_tick * 8 || width > 32) return false;
  const std::uint64_t fixed = saturating_mul(n, fixed_bytes_per_tick);
  const std::uint64_t bits = saturating_mul(n, static_cast<std::uint64_t>(width));
  // Rounds up by testing the remainder instead of adding 7, which could overflow when bits has
  // saturated at the maximum.
  const std::uint64_t packed = bits / 8 + (bits % 8 != 0 ? 1 : 0);
  // For 1000 ticks of 12 bits in a u16 column, fixed is 2000 and packed 1500. The saving of 500 is
  // 25 percent, so it packs for a threshold of 25 and not for 26. A single 5-bit value takes one
  // byte either way and stays fixed. On refusal c is untouched, so the caller's fixed-width name
  // survives.
  if (packed >= fixed || saturating_mul<std::uint64_t>(fixed - packed, 100) < saturating_mul(fixed, percent)) {
    return false;
  }
  c.name = "bitpack_" + std::to_string(width);
  c.bytes = packed;
  c.width = static_cast<std::uint8_t>(width);
  c.packed = true;
  return true;
}

// Returns the bytes per value of the narrowest integer type holding max_value and sets its name;
// 300 gives "u16" and 2. signed_column matters only for the 8-byte name.
std::uint64_t fixed_width_for(std::uint64_t max_value, bool signed_column, std::string& name) {
  if (max_value < 256) {
    name = "u8";
    return 1;
  }
  if (max_value < 65'536) {
    name = "u16";
    return 2;
  }
  if (max_value < 4'294'967'296ull) {
    name = "u32";
    return 4;
  }
  name = signed_column ? "i64" : "u64";
  return 8;
}

// Running extremes of one price column. The start values are reversed, so the first add sets both.
// They are meaningless until then, and write_block uses them only for a block that has ticks.
struct PriceStats {
  bool below_zero = false;
  std::int64_t least = std::numeric_limits<std::int64_t>::max();
  std::int64_t greatest = std::numeric_limits<std::int64_t>::min();
  void add(std::int64_t v) {
    below_zero = below_zero || v < 0;
    least = std::min(least, v);
    greatest = std::max(greatest, v);
  }
};

// Stores prices as distances from the smallest one, so the range decides the width and not the
// price level. Prices from 108500 to 109500 span 1000, which fits u16 and needs 10 bits, so they
// are packed as bitpack_10 if the threshold permits.
ColumnChoice choose_price(const PriceStats& s, std::uint64_t n, std::uint64_t percent) {
  ColumnChoice c;
  // A negative price anywhere in the block switches the whole column to raw 8-byte values without
  // a base.
  if (s.below_zero) return {"i64", saturating_mul<std::uint64_t>(n, 8), 0, 8, false};
  // One price throughout needs no bytes: the base in the header holds it.
  if (s.least == s.greatest) return {"const", 0, s.least, 0, false};
  const auto range = static_cast<std::uint64_t>(s.greatest) - static_cast<std::uint64_t>(s.least);
  const std::uint64_t per_tick = fixed_width_for(range, true, c.name);
  c.base = s.least;
  if (choose_bitpack(c, n, significant_bits(range), per_tick, percent)) return c;
  c.bytes = saturating_mul(n, per_tick);
  c.width = static_cast<std::uint8_t>(per_tick);
  // encode_price writes i64 values as they are, so a base left in the header would be added to
  // prices that never had it subtracted.
  if (per_tick == 8) c.base = 0;
  return c;
}

// Volumes have no base, so the width follows from the greatest value itself. A block whose volumes
// are all zero stores no column bytes.
ColumnChoice choose_volume(std::uint64_t greatest, std::uint64_t n, std::uint64_t percent) {
  ColumnChoice c;
  if (greatest == 0) return {"zero", 0, 0, 0, false};
  const std::uint64_t per_tick = fixed_width_for(greatest, false, c.name);
  if (choose_bitpack(c, n, significant_bits(greatest), per_tick, percent)) return c;
  c.bytes = saturating_mul(n, per_tick);
  c.width = static_cast<std::uint8_t>(per_tick);
  return c;
}

struct TimeChoice {
  std::string name;
  // Nanoseconds per stored step; encode_time divides each delta by it.
  std::int64_t unit = 1;
  std::uint64_t bytes = 0;
};

// Tries the coarsest unit first, since a u32 then reaches furthest: about 49 days in milliseconds,
// 71 minutes in microseconds, 4.29 seconds in nanoseconds. A largest delta of one hour,
// 3,600,000,000,000 ns, gives u32_ms when all deltas are whole milliseconds, u32_us when they are
// whole microseconds, and otherwise i64_ns.
TimeChoice choose_time(std::int64_t largest, bool ms, bool us, std::uint64_t n) {
  const std::uint64_t four = saturating_mul<std::uint64_t>(n, 4);
  if (largest < 4'294'967'296'000'000LL && ms) return {"u32_ms", 1'000'000, four};
  if (largest < 4'294'967'296'000LL && us) return {"u32_us", 1'000, four};
  if (largest < 4'294'967'296LL) return {"u32_ns", 1, four};
  return {"i64_ns", 1, saturating_mul<std::uint64_t>(n, 8)};
}

// Appends little-endian values to a byte buffer. The buffer is sized ahead
// (a resize per value costs more than the value's encoding) and grows only
// when the values outrun that size; close() trims it to what was written.
class ColumnSink {
 public:
  // Writing begins at the size the buffer has now, so a buffer that is to be sized ahead must be
  // resized after the sink is built.
  explicit ColumnSink(std::vector<std::byte>& out) : out_(out), at_(out.size()) {}
  template <class T>
  void put(T v) {
    // Copies the value in host byte order, which yields the format's little-endian bytes on a
    // little-endian host. memcpy also copes with positions that are not aligned for T.
    std::memcpy(room(sizeof(T)), &v, sizeof(T));
  }
  // Least significant bit first, as the format packs values.
  void put_bits(std::uint64_t v, std::uint8_t k) {
    // Puts v above the bits still waiting. With k = 3, the values 5, 6 and 7 build 5 + 48 + 448 =
    // 501 over 9 bits: byte 245 goes out and one bit stays. v must have no bits beyond k, or they
    // would spill into the next value; the encoders test this before calling.
    acc_ |= v << pending_;
    pending_ += k;
    while (pending_ >= 8) {
      *room(1) = static_cast<std::byte>(acc_ & 0xFF);
      acc_ >>= 8;
      pending_ -= 8;
    }
  }
  // Writes the leftover bits as a last byte padded with zeros, so 9 bits take 2 bytes, as
  // choose_bitpack counted. It has to run after each packed column, because the next column starts
  // on a fresh byte.
  void end_bits() {
    if (pending_ > 0) *room(1) = static_cast<std::byte>(acc_ & 0xFF);
    acc_ = 0;
    pending_ = 0;
  }
  void close() { out_.resize(at_); }

 private:
  // Hands out the next n bytes and moves the position past them. The pointer holds only until the
  // next call, as growing may move the buffer.
  std::byte* room(std::size_t n) {
    if (out_.size() - at_ < n) grow(n);
    std::byte* p = out_.data() + at_;
    at_ += n;
    return p;
  }
  // Doubling alone would leave an empty buffer empty, so the size is at least what this request
  // needs. Keeping it out of line leaves the common path in room() short.
  [[gnu::noinline]] void grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, at_ + n)); }

  std::vector<std::byte>& out_;
  std::size_t at_;
  std::uint64_t acc_ = 0;  // never more than 7 + 32 bits pending
  unsigned pending_ = 0;
};

// Writes the deltas in the chosen unit: 1,500,000 ns as u32_us becomes 1500. A delta that is
// negative, not a multiple of the unit or too large for a u32 is an error, so nothing is rounded
// or cut off. i64_ns takes any delta unchanged.
TbResult<void> encode_time(ColumnSink& sink, const TimeChoice& c, const std::vector<std::int64_t>& deltas) {
  if (c.name == "i64_ns") {
    for (std::int64_t d : deltas) sink.put(d);
    return {};
  }
  for (std::int64_t d : deltas) {
    if (d < 0 || d % c.unit != 0) return unexpected(invalid("v4 time column " + c.name + " cannot encode delta " + str_i(d)));
    const std::int64_t q = d / c.unit;
    if (q > 4'294'967'295LL) return unexpected(invalid("v4 time column u32 overflow"));
    sink.put(static_cast<std::uint32_t>(q));
  }
  return {};
}

// Writes prices according to the choice made from PriceStats. The checks here would fail only if
// the choice and the values did not belong together, and they turn that into an error instead of a
// truncated price.
TbResult<void> encode_price(ColumnSink& sink, const ColumnChoice& c, const std::vector<std::int64_t>& values) {
  if (c.name == "const") return {};
  if (c.name == "i64") {
    for (std::int64_t v : values) sink.put(v);
    return {};
  }
  // Tested before the fixed names, because a packed column carries a name such as "bitpack_10"
  // that the name check further down would refuse.
  if (c.packed) {
    for (std::int64_t v : values) {
      auto d = checked_sub(v, c.base);
      if (!d) return unexpected(invalid("v4 price bitpack base overflow"));
      if (*d < 0) return unexpected(invalid("v4 price bitpack negative delta"));
      if (significant_bits(static_cast<std::uint64_t>(*d)) > c.width) {
        return unexpected(invalid("v4 price bitpack delta overflow"));
      }
      sink.put_bits(static_cast<std::uint64_t>(*d), c.width);
    }
    sink.end_bits();
    return {};
  }
  if (c.name != "u8" && c.name != "u16" && c.name != "u32") {
    return unexpected(invalid("unsupported v4 price column encoding " + c.name));
  }
  // Largest distance from the base that fits the fixed width; width counts bytes here, not bits.
  const std::uint64_t max = c.width == 1 ? 0xFF : c.width == 2 ? 0xFFFF : 0xFFFFFFFFull;
  for (std::int64_t v : values) {
    auto d = checked_sub(v, c.base);
    if (!d) return unexpected(invalid("v4 price column base overflow"));
    if (*d < 0 || static_cast<std::uint64_t>(*d) > max) return unexpected(invalid("v4 price column " + c.name + " overflow"));
    if (c.width == 1) sink.put(static_cast<std::uint8_t>(*d));
    if (c.width == 2) sink.put(static_cast<std::uint16_t>(*d));
    if (c.width == 4) sink.put(static_cast<std::uint32_t>(*d));
  }
  return {};
}

// Works like encode_price but without a base: the values go out as they are, after a check against
// the chosen width.
TbResult<void> encode_volume(ColumnSink& sink, const ColumnChoice& c, const std::vector<std::uint64_t>& values) {
  if (c.name == "zero") return {};
  if (c.name == "u64") {
    for (std::uint64_t v : values) sink.put(v);
    return {};
  }
  if (c.packed) {
    for (std::uint64_t v : values) {
      if (significant_bits(v) > c.width) return unexpected(invalid("v4 volume bitpack value overflow"));
      sink.put_bits(v, c.width);
    }
    sink.end_bits();
    return {};
  }
  if (c.name != "u8" && c.name != "u16" && c.name != "u32") {
    return unexpected(invalid("unsupported v4 volume column encoding " + c.name));
  }
  const std::uint64_t max = c.width == 1 ? 0xFF : c.width == 2 ? 0xFFFF : 0xFFFFFFFFull;
  for (std::uint64_t v : values) {
    if (v > max) return unexpected(invalid("v4 volume column " + c.name + " overflow"));
    if (c.width == 1) sink.put(static_cast<std::uint8_t>(v));
    if (c.width == 2) sink.put(static_cast<std::uint16_t>(v));
    if (c.width == 4) sink.put(static_cast<std::uint32_t>(v));
  }
  return {};
}

// The block being filled. The four vectors hold one entry per tick in the same order, and count
// must match their sizes, which write_block verifies. The remaining fields are running summaries
// from which the encodings are chosen.
struct PendingBlock {
  // Time of the block's first tick. The deltas count from it, and an empty value marks a block
  // without ticks.
  std::optional<std::int64_t> base;
  std::optional<std::int64_t> last;
  std::uint64_t count = 0;
  std::vector<std::int64_t> deltas;
  std::vector<std::int64_t> bids;
  std::vector<std::int64_t> asks;
  std::vector<std::uint64_t> volumes;
  std::int64_t largest_delta = 0;
  // Starts true and turns false for good at the first delta that is not a whole number of
  // milliseconds.
  bool ms_aligned = true;
  bool us_aligned = true;
  PriceStats bid;
  PriceStats ask;
  std::uint64_t greatest_volume = 0;

  // Clearing the vectors keeps their capacity, so the next block fills the same memory. The
  // summaries must go back to their start values too, or the old block's extremes would widen the
  // next one's columns.
  void reset() {
    base.reset();
    last.reset();
    count = 0;
    deltas.clear();
    bids.clear();
    asks.clear();
    volumes.clear();
    largest_delta = 0;
    ms_aligned = us_aligned = true;
    bid = PriceStats{};
    ask = PriceStats{};
    greatest_volume = 0;
  }
};

void append_le32(std::vector<std::byte>& out, std::uint32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

}  // namespace

// All that the writer owns, kept behind a pointer so that moving the writer moves only that
// pointer.
struct V4ChunkWriter::State {
  std::filesystem::path final_path;
  std::filesystem::path temp_path;
  fs::File file;
  std::vector<std::byte> buffer;  // grows up to kWriteBufferBytes, then goes to the file
  std::string symbol_json;
  std::string chunk_id;
  // Already quoted and escaped, ready to be placed in the chunk header, each block header and the
  // index.
  std::string chunk_id_json;
  V4ChunkWriterOptions options;
  std::uint64_t tick_count = 0;
  std::optional<std::int64_t> first_ns;
  std::optional<std::int64_t> last_ns;
  std::vector<TickPackV4BlockIndexEntry> index;
  // Position in the finished file where the next block starts. It includes bytes still in the
  // buffer, so it can run ahead of what has reached the file.
  std::uint64_t file_offset = 0;
  std::uint64_t synced_offset = 0;
  PendingBlock pending;
  std::vector<std::byte> payload;     // the encoded columns of one block
  std::vector<std::byte> compressed;  // its zstd frame
  std::vector<std::byte> frame;       // magic, length and header
  ZSTD_CCtx* zstd = nullptr;
  double encode_seconds = 0;
  double write_seconds = 0;
  // Set once the temporary file has been moved or removed, so the destructor leaves that path
  // alone.
  bool finished = false;

  // Cleans up an abandoned or failed chunk by closing and deleting the temporary file. If create
  // failed before the file was opened, there is nothing to delete. The zstd context is freed in
  // every case where one was made.
  ~State() {
    if (zstd != nullptr) ZSTD_freeCCtx(zstd);
    if (!finished && file.is_open()) {
      file.close();
      (void)fs::remove_file(temp_path);
    }
  }

  TbResult<void> write(std::span<const std::byte> bytes) {
    // The bytes are copied, so the caller may reuse its own buffers as soon as this returns. The
    // size is tested afterwards, which lets the buffer pass the limit by the length of the last
    // piece.
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    if (buffer.size() >= kWriteBufferBytes) return flush();
    return {};
  }

  TbResult<void> flush() {
    if (buffer.empty()) return {};
    auto r = file.write_all(buffer);
    buffer.clear();
    if (!r) return unexpected(io_error(r.error()));
    return {};
  }

  TbResult<void> write_block();
};

// Encodes the pending block, compresses it if asked, writes header and payload, and records the
// index entry. The steps must run in this order, because the header needs the final sizes and
// stands before the payload in the file.
TbResult<void> V4ChunkWriter::State::write_block() {
  PendingBlock& p = pending;
  // finish calls this unconditionally, and a chunk whose last block was just written, or that has
  // no ticks, must not gain an empty block.
  if (p.count == 0) return {};
  const auto t0 = Clock::now();
  const auto block_id = static_cast<std::uint32_t>(index.size());
  // Continues where the last entry ended, so blocks of 500 and 300 ticks are followed by offset
  // 800, the contiguity that parse_v4_blocks demands.
  const std::uint64_t tick_offset = index.empty() ? 0 : saturating_add(index.back().tick_offset, index.back().tick_count);
  const std::uint64_t n = p.count;
  const std::int64_t min_ts = *p.base;
  const std::int64_t max_ts = *p.last;
  const std::string bname = str(block_id);

  const TimeChoice time = choose_time(p.largest_delta, p.ms_aligned, p.us_aligned, n);
  const ColumnChoice bid = choose_price(p.bid, n, options.min_bitpack_savings_percent);
  const ColumnChoice ask = choose_price(p.ask, n, options.min_bitpack_savings_percent);
  const ColumnChoice volume = choose_volume(p.greatest_volume, n, options.min_bitpack_savings_percent);
  if (p.deltas.size() != n || p.bids.size() != n || p.asks.size() != n || p.volumes.size() != n) {
    return unexpected(invalid("v4 block " + bname + " column buffer size mismatch"));
  }
  const std::uint64_t s =
      saturating_add(saturating_add(time.bytes, bid.bytes), saturating_add(ask.bytes, volume.bytes));

  payload.clear();
  // Built while payload is empty, so writing starts at 0. The resize after it gives the room in
  // advance; in the reverse order the columns would land behind s bytes of zeros.
  ColumnSink sink(payload);
  payload.resize(s);
  // The order of the four calls is the column order in the payload, from which the reader derives
  // its offsets.
  VD_TRY(encode_time(sink, time, p.deltas));
  VD_TRY(encode_price(sink, bid, p.bids));
  VD_TRY(encode_price(sink, ask, p.asks));
  VD_TRY(encode_volume(sink, volume, p.volumes));
  sink.close();
  // close() has trimmed or kept the buffer at what was really written, so a column shorter or
  // longer than its computed size shows up here, before the header can declare it.
  if (payload.size() != s) return unexpected(invalid("v4 block " + bname + " encoded payload size mismatch"));

  const bool zstd_on = options.compression == V4Compression::Zstd;
  std::span<const std::byte> stored = payload;
  if (zstd_on) {
    // The bound is the worst case for this input size, so the output cannot run out of space. The
    // real length is rc, and stored covers only that part.
    compressed.resize(ZSTD_compressBound(payload.size()));
    // The reset drops the parameters as well, which is why level and checksum are set again for
    // each block. The checksum flag makes zstd append a checksum of the content to the frame.
    ZSTD_CCtx_reset(zstd, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(zstd, ZSTD_c_compressionLevel, options.zstd_level);
    ZSTD_CCtx_setParameter(zstd, ZSTD_c_checksumFlag, 1);
    const std::size_t rc =
        ZSTD_compress2(zstd, compressed.data(), compressed.size(), payload.data(), payload.size());
    if (ZSTD_isError(rc)) return unexpected(TickBinError::io(ZSTD_getErrorName(rc)));
    stored = std::span<const std::byte>(compressed.data(), rc);
  }

  // Keys in ascending byte order.
  std::string h;
  h.reserve(700);
  // Encoding names come from a fixed set without special characters and need no escaping, and
  // chunk_id_json brings its own quotes. payloadBytes is the stored size and
  // uncompressedPayloadBytes the sum of the columns; they are equal without zstd. timeBaseNs
  // repeats minTs, as the reader requires.
  h += "{\"askColumnBase\":" + str_i(ask.base) + ",\"askColumnBytes\":" + str(ask.bytes) +
       ",\"askColumnEncoding\":\"" + ask.name + "\",\"bidColumnBase\":" + str_i(bid.base) +
       ",\"bidColumnBytes\":" + str(bid.bytes) + ",\"bidColumnEncoding\":\"" + bid.name + "\",\"blockId\":" + bname +
       ",\"blockLayoutVersion\":1,\"chunkId\":" + chunk_id_json + ",\"compression\":\"" +
       (zstd_on ? "zstd" : "none") + "\",\"formatVersion\":4,\"magic\":\"QXBLV4C1\",\"maxTs\":" + str_i(max_ts) +
       ",\"minTs\":" + str_i(min_ts) + ",\"payloadBytes\":" + str(stored.size()) + ",\"payloadCodec\":\"" +
       (zstd_on ? "zstd_block_payload" : "plain") + "\",\"payloadLayout\":\"columns_v1\",\"tickCount\":" + str(n) +
       ",\"tickOffset\":" + str(tick_offset) + ",\"timeBaseNs\":" + str_i(min_ts) +
       ",\"timeColumnBytes\":" + str(time.bytes) + ",\"timeColumnEncoding\":\"" + time.name +
       "\",\"uncompressedPayloadBytes\":" + str(s) + ",\"volumeColumnBytes\":" + str(volume.bytes) +
       ",\"volumeColumnEncoding\":\"" + volume.name + "\"}";
  encode_seconds += seconds_since(t0);

  const auto t1 = Clock::now();
  frame.clear();
  frame.insert(frame.end(), reinterpret_cast<const std::byte*>(kV4BlockMagic.data()),
               reinterpret_cast<const std::byte*>(kV4BlockMagic.data()) + 8);
  append_le32(frame, static_cast<std::uint32_t>(h.size()));
  frame.insert(frame.end(), reinterpret_cast<const std::byte*>(h.data()),
               reinterpret_cast<const std::byte*>(h.data()) + h.size());
  VD_TRY(write(frame));
  VD_TRY(write(stored));
  write_seconds += seconds_since(t1);

  // The 12 is the 8-byte magic plus the 4-byte header length. The reader recomputes this sum and
  // refuses a block that differs.
  const std::uint64_t block_bytes = 12 + h.size() + stored.size();
  // Recorded only after both writes returned without error. The index size is also the next
  // block's id, so each written block needs exactly one entry.
  index.push_back({block_id, file_offset, tick_offset, n, min_ts, max_ts, block_bytes});
  file_offset = saturating_add(file_offset, block_bytes);
  p.reset();
  if (file_offset - synced_offset >= kSyncEveryBytes) {
    // sync can only cover bytes already handed to the file, so the buffer must be emptied first.
    VD_TRY(flush());
    if (auto r = file.sync(); !r) return unexpected(io_error(r.error()));
    synced_offset = file_offset;
  }
  return {};
}

V4ChunkWriter::V4ChunkWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Defaulted here, where State is a complete type, as unique_ptr needs that to destroy it. A
// moved-from writer has no State and may only be assigned to or destroyed.
V4ChunkWriter::V4ChunkWriter(V4ChunkWriter&&) noexcept = default;
V4ChunkWriter& V4ChunkWriter::operator=(V4ChunkWriter&&) noexcept = default;
V4ChunkWriter::~V4ChunkWriter() = default;

// Checks the arguments, opens the temporary file and queues the chunk header. Symbol and chunk id
// are trimmed first, so one made of blanks counts as missing. From the moment State holds the open
// file, any early return deletes it again through the destructor.
TbResult<V4ChunkWriter> V4ChunkWriter::create(const std::filesystem::path& path, std::string_view symbol,
                                              std::uint32_t digits, std::uint64_t price_scale,
                                              std::string_view chunk_id, V4ChunkWriterOptions options) {
  const std::string_view sym = detail::trim_unicode(symbol);
  const std::string_view id = detail::trim_unicode(chunk_id);
  if (sym.empty()) return unexpected(invalid("v4 chunk writer missing symbol"));
  if (id.empty()) return unexpected(invalid("v4 chunk writer missing chunk id"));
  if (digits > 10) return unexpected(invalid("v4 chunk writer unreasonable digits " + str(digits)));
  if (price_scale == 0) return unexpected(invalid("v4 chunk writer requires positive price scale"));

  auto s = std::make_unique<State>();
  s->final_path = path;
  s->temp_path = atomic_temp_path(path, "tmp");
  s->chunk_id = std::string(id);
  VD_ASSIGN_OR_RETURN(s->symbol_json, json_string(sym));
  VD_ASSIGN_OR_RETURN(s->chunk_id_json, json_string(id));
  // A limit of zero is taken as one, which makes each tick a block of its own.
  if (options.max_block_ticks == 0) options.max_block_ticks = 1;
  s->options = options;
  if (options.compression == V4Compression::Zstd) {
    // Made before the file is created, so a failure here leaves nothing on disk.
    s->zstd = ZSTD_createCCtx();
    if (s->zstd == nullptr) return unexpected(TickBinError::io("zstd: cannot create compression context"));
  }
  auto file = fs::File::create_truncate(s->temp_path);
  if (!file) return unexpected(io_error(file.error()));
  s->file = std::move(file).value();

  std::string features =
      "[\"qxchunk_v4_columnar\",\"plain_block_payload\",\"time_delta_unit_encoding\",\"base_delta_price_columns\","
      "\"bitpacked_integer_columns\",\"variable_width_volume_column\"";
  if (options.compression == V4Compression::Zstd) features += ",\"zstd_block_payload\"";
  features += "]";
  // The chunk header gives compression "none" and codec "plain" in both modes, since each block
  // header names its own. With zstd on, the feature list tells a reader so through
  // zstd_block_payload.
  const std::string header = "{\"blockLayout\":\"" + std::string(kBlockLayoutText) +
                             "\",\"blockLayoutVersion\":1,\"chunkFormat\":\"qxchunk_v4_columnar\",\"chunkId\":" +
                             s->chunk_id_json + ",\"compression\":\"none\",\"digits\":" + str(digits) +
                             ",\"formatVersion\":4,\"magic\":\"QXCKV4C1\",\"payloadCodec\":\"plain\",\"priceScale\":" +
                             str(price_scale) + ",\"requiredReaderFeatures\":" + features +
                             ",\"symbol\":" + s->symbol_json + "}";
  std::vector<std::byte> head(kV4ChunkMagic.size());
  std::memcpy(head.data(), kV4ChunkMagic.data(), kV4ChunkMagic.size());
  append_le32(head, static_cast<std::uint32_t>(header.size()));
  head.insert(head.end(), reinterpret_cast<const std::byte*>(header.data()),
              reinterpret_cast<const std::byte*>(header.data()) + header.size());
  VD_TRY(s->write(head));
  // The first block starts directly after the header, so its index entry gets this offset.
  s->file_offset = head.size();

  const std::uint64_t room = std::min(options.max_block_ticks, kReserveTicks);
  s->pending.deltas.reserve(room);
  s->pending.bids.reserve(room);
  s->pending.asks.reserve(room);
  s->pending.volumes.reserve(room);
  return V4ChunkWriter(std::move(s));
}

// Adds one tick to the pending block and writes the block out when it is full. The only order test
// is against the block's first tick; push_checked compares with the last tick pushed.
TbResult<void> V4ChunkWriter::push(const V4TickRecord& tick) {
  PendingBlock& p = s_->pending;
  std::int64_t delta = 0;
  if (p.base) {
    // A tick before the block's first tick has a negative delta that no time
    // encoding can hold.
    if (tick.time_ns < *p.base) return unexpected(TickBinError::out_of_order(*p.base, tick.time_ns));
    // Two valid times can lie further apart than an i64 holds, for instance with a large negative
    // base.
    auto d = checked_sub(tick.time_ns, *p.base);
    if (!d) return unexpected(invalid("v4 time delta overflows i64"));
    delta = *d;
  } else {
    p.base = tick.time_ns;
  }
  // first_ns and last_ns span the whole chunk and survive the reset between blocks; the index is
  // written from them.
  if (!s_->first_ns) s_->first_ns = tick.time_ns;
  s_->last_ns = tick.time_ns;
  s_->tick_count = saturating_add<std::uint64_t>(s_->tick_count, 1);
  p.last = tick.time_ns;
  p.count = saturating_add<std::uint64_t>(p.count, 1);
  p.largest_delta = std::max(p.largest_delta, delta);
  // Alignment is judged on the delta, not on the time itself: ticks at 1,000,123 and 2,000,123 ns
  // are 1,000,000 apart and still count as whole milliseconds.
  p.ms_aligned = p.ms_aligned && delta % 1'000'000 == 0;
  p.us_aligned = p.us_aligned && delta % 1'000 == 0;
  p.bid.add(tick.bid);
  p.ask.add(tick.ask);
  p.greatest_volume = std::max(p.greatest_volume, tick.volume);
  p.deltas.push_back(delta);
  p.bids.push_back(tick.bid);
  p.asks.push_back(tick.ask);
  p.volumes.push_back(tick.volume);
  // The tick is already in the block when this runs, so a limit of 500 gives blocks of exactly
  // 500. An error returned here comes from writing the block, not from the tick.
  if (p.count >= s_->options.max_block_ticks) return s_->write_block();
  return {};
}

// Accepts a tick when the bid is at least 1, the ask is not below the bid and the time is not
// before the last one; equal prices and equal times pass. A refused tick leaves the writer
// unchanged.
TbResult<void> V4ChunkWriter::push_checked(const V4TickRecord& tick) {
  if (tick.bid < 1 || tick.ask < tick.bid) {
    return unexpected(invalid("v4 chunk writer invalid quote bid=" + str_i(tick.bid) + " ask=" + str_i(tick.ask)));
  }
  // last_ns outlives the block, so this also covers the step from one block to the next, where
  // push has no base to compare with.
  if (s_->last_ns && tick.time_ns < *s_->last_ns) return unexpected(TickBinError::out_of_order(*s_->last_ns, tick.time_ns));
  return push(tick);
}

// Call it once, after the last tick. It writes the partial block, the index and the trailer,
// syncs, and moves the temporary file into place. If it fails before the close, the file is still
// open and the destructor deletes it.
TbResult<V4ChunkSummary> V4ChunkWriter::finish() {
  State& s = *s_;
  VD_TRY(s.write_block());
  const auto t0 = Clock::now();
  // A chunk without ticks gets null for both times and an empty block list.
  auto opt_ns = [](const std::optional<std::int64_t>& v) { return v ? str_i(*v) : std::string("null"); };
  std::string idx = "{\"chunkFormat\":\"qxchunk_v4_columnar\",\"formatVersion\":4,\"chunkId\":" + s.chunk_id_json +
                    ",\"tickCount\":" + str(s.tick_count) + ",\"firstNs\":" + opt_ns(s.first_ns) +
                    ",\"lastNs\":" + opt_ns(s.last_ns) + ",\"blocks\":[";
  for (std::size_t i = 0; i < s.index.size(); ++i) {
    const TickPackV4BlockIndexEntry& e = s.index[i];
    if (i > 0) idx += ',';
    idx += "{\"blockId\":" + str(e.block_id) + ",\"fileOffset\":" + str(e.file_offset) +
           ",\"tickOffset\":" + str(e.tick_offset) + ",\"tickCount\":" + str(e.tick_count) +
           ",\"minTs\":" + str_i(e.min_ts) + ",\"maxTs\":" + str_i(e.max_ts) + ",\"blockBytes\":" + str(e.block_bytes) + "}";
  }
  idx += "]}";
  // The trailer is written as JSON, length, magic, because parse_v4_chunk_index works backwards
  // from the end of the file.
  std::vector<std::byte> tail(idx.size());
  std::memcpy(tail.data(), idx.data(), idx.size());
  append_le32(tail, static_cast<std::uint32_t>(idx.size()));
  tail.insert(tail.end(), reinterpret_cast<const std::byte*>(kV4IndexMagic.data()),
              reinterpret_cast<const std::byte*>(kV4IndexMagic.data()) + 8);
  VD_TRY(s.write(tail));
  VD_TRY(s.flush());
  // Synced before the move, so that the final path is not given a file whose contents are still
  // waiting to reach the disk.
  if (auto r = s.file.sync(); !r) return unexpected(io_error(r.error()));
  // Taken after the flush, so it counts all bytes, and before the close, while the file can still
  // be asked.
  auto size = s.file.size();
  if (!size) return unexpected(io_error(size.error()));
  s.file.close();
  if (auto r = atomic_replace(s.final_path, s.temp_path); !r) {
    (void)fs::remove_file(s.temp_path);
    // The temporary file is already gone here, so the destructor has nothing left to clean up.
    s.finished = true;
    return unexpected(TickBinError::io(r.error()));
  }
  s.finished = true;

  V4ChunkSummary summary;
  summary.first_ns = s.first_ns;
  summary.last_ns = s.last_ns;
  summary.chunk_id = s.chunk_id;
  summary.tick_count = s.tick_count;
  summary.block_count = s.index.size();
  summary.file_bytes = *size;
  summary.encode_seconds = s.encode_seconds;
  summary.write_seconds = s.write_seconds;
  // Covers index, sync and move. Time spent on the last block is counted in encode_seconds and
  // write_seconds, since the clock starts after write_block.
  summary.finish_seconds = seconds_since(t0);
  return summary;
}

}  // namespace vd::tickbin
