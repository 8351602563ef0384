// The trailer, index and block headers of a columnar chunk: every block the
// index names is checked against its own header, the chunk and the file, and
// turned into a TickPackV4Block that a row read can use without JSON.
#include <cstring>

#include "common/checked.hpp"
#include "tick_bin/chunk.hpp"
#include "count_text.hpp"
#include "tickpack_json.hpp"

namespace vd::tickbin {

using detail::iequals_ascii;
using detail::as_text;
using detail::invalid;
using detail::read_u32_le;
using detail::Json;

namespace {

// Holds one block header as read from JSON, before anything in it has been checked. The optional
// fields are those a header may leave out. The checks below give each absent one a default or skip
// its test, so an absent value stays distinct from a zero.
struct BlockHeader {
  std::string magic;
  std::uint32_t format_version = 0;
  std::optional<std::uint32_t> layout_version;
  std::string chunk_id;
  std::uint32_t block_id = 0;
  std::uint64_t tick_offset = 0;
  std::uint64_t tick_count = 0;
  std::int64_t min_ts = 0;
  std::int64_t max_ts = 0;
  // Has to equal min_ts. parse_v4_blocks refuses the block otherwise, and the finished block
  // carries min_ts alone.
  std::int64_t time_base_ns = 0;
  std::string compression;
  std::optional<std::string> payload_codec;
  std::optional<std::string> payload_layout;
  // Size as stored in the file. When absent, the sum of the four column sizes stands in for it.
  std::optional<std::uint64_t> payload_bytes;
  // Size after unpacking. When present it must equal the sum of the column sizes, whichever
  // compression is used.
  std::optional<std::uint64_t> uncompressed_payload_bytes;
  std::uint64_t time_bytes = 0;
  std::optional<std::string> time_encoding;
  std::uint64_t bid_bytes = 0;
  std::uint64_t ask_bytes = 0;
  std::optional<std::string> bid_encoding;
  std::optional<std::string> ask_encoding;
  // Added back to the stored price deltas. An absent base counts as 0 in the finished block.
  std::optional<std::int64_t> bid_base;
  std::optional<std::int64_t> ask_base;
  std::uint64_t volume_bytes = 0;
  std::optional<std::string> volume_encoding;
};

// Only presence, type and integer range are settled here. The first field that fails ends the
// parse with its error, so the order of the reads decides which problem is reported for a header
// with several.
TbResult<BlockHeader> parse_block_header(std::string_view text) {
  VD_ASSIGN_OR_RETURN(Json o, detail::parse_object(text, "V4BlockHeader"));
  BlockHeader h;
  VD_ASSIGN_OR_RETURN(h.magic, detail::req_str(o, "magic"));
  VD_ASSIGN_OR_RETURN(h.format_version, detail::req_u32(o, "formatVersion"));
  VD_ASSIGN_OR_RETURN(h.layout_version, detail::opt_u32(o, "blockLayoutVersion"));
  VD_ASSIGN_OR_RETURN(h.chunk_id, detail::req_str(o, "chunkId"));
  VD_ASSIGN_OR_RETURN(h.block_id, detail::req_u32(o, "blockId"));
  VD_ASSIGN_OR_RETURN(h.tick_offset, detail::req_u64(o, "tickOffset"));
  VD_ASSIGN_OR_RETURN(h.tick_count, detail::req_u64(o, "tickCount"));
  VD_ASSIGN_OR_RETURN(h.min_ts, detail::req_i64(o, "minTs"));
  VD_ASSIGN_OR_RETURN(h.max_ts, detail::req_i64(o, "maxTs"));
  VD_ASSIGN_OR_RETURN(h.time_base_ns, detail::req_i64(o, "timeBaseNs"));
  VD_ASSIGN_OR_RETURN(h.compression, detail::req_str(o, "compression"));
  VD_ASSIGN_OR_RETURN(h.payload_codec, detail::opt_str(o, "payloadCodec"));
  VD_ASSIGN_OR_RETURN(h.payload_layout, detail::opt_str(o, "payloadLayout"));
  VD_ASSIGN_OR_RETURN(h.payload_bytes, detail::opt_u64(o, "payloadBytes"));
  VD_ASSIGN_OR_RETURN(h.uncompressed_payload_bytes, detail::opt_u64(o, "uncompressedPayloadBytes"));
  VD_ASSIGN_OR_RETURN(h.time_bytes, detail::req_u64(o, "timeColumnBytes"));
  VD_ASSIGN_OR_RETURN(h.time_encoding, detail::opt_str(o, "timeColumnEncoding"));
  VD_ASSIGN_OR_RETURN(h.bid_bytes, detail::req_u64(o, "bidColumnBytes"));
  VD_ASSIGN_OR_RETURN(h.ask_bytes, detail::req_u64(o, "askColumnBytes"));
  VD_ASSIGN_OR_RETURN(h.bid_encoding, detail::opt_str(o, "bidColumnEncoding"));
  VD_ASSIGN_OR_RETURN(h.ask_encoding, detail::opt_str(o, "askColumnEncoding"));
  VD_ASSIGN_OR_RETURN(h.bid_base, detail::opt_i64(o, "bidColumnBase"));
  VD_ASSIGN_OR_RETURN(h.ask_base, detail::opt_i64(o, "askColumnBase"));
  VD_ASSIGN_OR_RETURN(h.volume_bytes, detail::req_u64(o, "volumeColumnBytes"));
  VD_ASSIGN_OR_RETURN(h.volume_encoding, detail::opt_str(o, "volumeColumnEncoding"));
  return h;
}

TbResult<TickPackV4BlockIndexEntry> parse_index_entry(const Json& o) {
  // The entry comes straight out of an array, whose elements can be any JSON type, so the object
  // test that parse_object makes for a whole text has to be made here by hand.
  if (!o.is_object()) return unexpected(detail::json_error(json::invalid_type(o, "struct TickPackV4BlockIndexEntry")));
  TickPackV4BlockIndexEntry e;
  VD_ASSIGN_OR_RETURN(e.block_id, detail::req_u32(o, "blockId"));
  VD_ASSIGN_OR_RETURN(e.file_offset, detail::req_u64(o, "fileOffset"));
  VD_ASSIGN_OR_RETURN(e.tick_offset, detail::req_u64(o, "tickOffset"));
  VD_ASSIGN_OR_RETURN(e.tick_count, detail::req_u64(o, "tickCount"));
  VD_ASSIGN_OR_RETURN(e.min_ts, detail::req_i64(o, "minTs"));
  VD_ASSIGN_OR_RETURN(e.max_ts, detail::req_i64(o, "maxTs"));
  VD_ASSIGN_OR_RETURN(e.block_bytes, detail::req_u64(o, "blockBytes"));
  return e;
}

// n × per_tick, or nothing when it overflows.
std::optional<std::uint64_t> times(std::uint64_t n, std::uint64_t per_tick) { return checked_mul(n, per_tick); }

// Bytes taken by n values of k bits, rounded up to a whole byte: 10 values of 3 bits are 30 bits,
// and (30 + 7) / 8 gives 4 bytes. The result is empty when the product, or the 7 added for
// rounding, could overflow.
std::optional<std::uint64_t> bitpack_bytes(std::uint64_t n, std::uint8_t k) {
  auto bits = checked_mul(n, static_cast<std::uint64_t>(k));
  if (!bits || *bits >= ~std::uint64_t{0} - 7) return std::nullopt;
  return (*bits + 7) / 8;
}

std::string block_name(std::uint32_t id) { return "v4 block " + str(id); }

// Accepts two pairings: zstd with the codec zstd_block_payload, or none with a codec that
// check_payload_codec accepts. A missing codec counts as "plain", so a zstd block that names no
// codec is refused. Both names are trimmed and compared without regard to ASCII case.
TbResult<V4PayloadCompression> check_block_codec(const BlockHeader& h) {
  const std::string_view compression = detail::trim_unicode(h.compression);
  const std::string codec = h.payload_codec ? std::string(detail::trim_unicode(*h.payload_codec)) : std::string("plain");
  auto unsupported = [&] {
    return invalid(block_name(h.block_id) + " unsupported compression/payloadCodec " + std::string(compression) + "/" + codec);
  };
  if (iequals_ascii(compression, "zstd") && iequals_ascii(codec, "zstd_block_payload")) return V4PayloadCompression::Zstd;
  if (iequals_ascii(compression, "none")) {
    // The compression decides: a block stored plain is read as stored,
    // whichever readable codec it names (producers label it either way).
    VD_TRY(check_payload_codec(codec, "block " + str(h.block_id)));
    return V4PayloadCompression::None;
  }
  return unexpected(unsupported());
}

// Stored size of the time, bid, ask and volume columns together, or empty when the sum overflows.
// Each addition is checked because the four sizes come unverified from the header.
std::optional<std::uint64_t> column_sum(const BlockHeader& h) {
  auto a = checked_add(h.time_bytes, h.bid_bytes);
  if (!a) return std::nullopt;
  auto b = checked_add(*a, h.ask_bytes);
  if (!b) return std::nullopt;
  return checked_add(*b, h.volume_bytes);
}

// Ties the declared payload sizes to the column sizes and returns the compression. Once it
// succeeds, column_sum(h) is known not to overflow, and parse_v4_blocks relies on that when it
// dereferences the sum and adds up column offsets.
TbResult<V4PayloadCompression> check_block_payload_layout(const BlockHeader& h) {
  const std::string name = block_name(h.block_id);
  // An absent version is accepted like version 1.
  if (h.layout_version && *h.layout_version != 1) {
    return unexpected(invalid(name + " unsupported blockLayoutVersion " + str(*h.layout_version)));
  }
  VD_ASSIGN_OR_RETURN(const V4PayloadCompression compression, check_block_codec(h));
  const std::string layout = h.payload_layout.value_or("columns_v1");
  if (!iequals_ascii(layout, "columns_v1")) return unexpected(invalid(name + " unsupported payloadLayout " + layout));
  const auto s = column_sum(h);
  if (!s) return unexpected(invalid(name + " payload size overflow"));
  if (h.payload_bytes) {
    // Without compression the stored bytes are the columns themselves, so both sizes must agree.
    // With zstd the stored size may be anything but zero, since even empty input compresses to a
    // frame with a header.
    if (compression == V4PayloadCompression::None && *h.payload_bytes != *s) {
      return unexpected(invalid(name + " payloadBytes mismatch " + str(*h.payload_bytes) + " != " + str(*s)));
    }
    if (compression == V4PayloadCompression::Zstd && *h.payload_bytes == 0) {
      return unexpected(invalid(name + " compressed payload is empty"));
    }
  }
  if (h.uncompressed_payload_bytes && *h.uncompressed_payload_bytes != *s) {
    return unexpected(invalid(name + " uncompressedPayloadBytes mismatch " + str(*h.uncompressed_payload_bytes) +
                              " != " + str(*s)));
  }
  return compression;
}

// Picks the time encoding and checks that the column has exactly the bytes it implies: 1000 ticks
// as u32_ms need 4000 bytes, as i64_ns 8000. A header without an encoding is read as i64_ns.
TbResult<V4TimeEncoding> check_time_column(const BlockHeader& h) {
  const std::string name = detail::ascii_lower(h.time_encoding.value_or("i64_ns"));
  V4TimeEncoding enc;
  // Four bytes suit the three u32 encodings; the i64 branch raises it to eight.
  std::uint64_t per_tick = 4;
  if (name == "u32_ms") {
    enc = V4TimeEncoding::U32Ms;
  } else if (name == "u32_us") {
    enc = V4TimeEncoding::U32Us;
  } else if (name == "u32_ns") {
    enc = V4TimeEncoding::U32Ns;
  } else if (name == "i64_ns" || name == "i64") {
    enc = V4TimeEncoding::I64Ns;
    per_tick = 8;
  } else {
    return unexpected(invalid(block_name(h.block_id) + " unsupported time column encoding " + name));
  }
  // An overflowing product is treated like a wrong size, so a huge tick count cannot wrap around
  // to match a small column.
  const auto need = times(h.tick_count, per_tick);
  if (!need || *need != h.time_bytes) return unexpected(invalid(block_name(h.block_id) + " time encoding/size mismatch"));
  return enc;
}

// Checks one price column; "bid" selects the bid fields and any other name the ask fields. A
// missing encoding means i64. The size must match exactly, so 1000 ticks need 2000 bytes as u16
// and 1500 as bitpack_12.
TbResult<V4PriceEncoding> check_price_column(const BlockHeader& h, std::string_view column) {
  const bool bid = column == "bid";
  const std::string name = detail::ascii_lower(bid ? h.bid_encoding.value_or("i64") : h.ask_encoding.value_or("i64"));
  const std::uint64_t bytes = bid ? h.bid_bytes : h.ask_bytes;
  using K = V4PriceEncoding::Kind;
  V4PriceEncoding enc;
  std::optional<std::uint64_t> need;
  if (name == "const") {
    // A constant column stores no bytes at all, since its single price is the base from the
    // header.
    enc.kind = K::Const;
    need = 0;
  } else if (name == "u8") {
    enc.kind = K::U8;
    need = h.tick_count;
  } else if (name == "u16") {
    enc.kind = K::U16;
    need = times(h.tick_count, 2);
  } else if (name == "u32") {
    enc.kind = K::U32;
    need = times(h.tick_count, 4);
  } else if (name == "i64") {
    enc.kind = K::I64;
    need = times(h.tick_count, 8);
  } else if (auto k = parse_bitpack_width(name)) {
    enc = {K::BitPacked, *k};
    need = bitpack_bytes(h.tick_count, *k);
  } else {
    return unexpected(invalid(block_name(h.block_id) + " unsupported " + std::string(column) + " column encoding " + name));
  }
  if (!need || *need != bytes) {
    return unexpected(invalid(block_name(h.block_id) + " " + std::string(column) + " encoding/size mismatch"));
  }
  return enc;
}

// Checks the volume column's size and returns nothing further, so the chosen volume encoding is
// not passed on to the finished block.
TbResult<void> check_volume_column(const BlockHeader& h) {
  const std::uint64_t n = h.tick_count;
  if (!h.volume_encoding) {
    // With no encoding named, the size itself must fit one of the plain widths. For 100 ticks, 400
    // bytes pass as four bytes per tick, while 300 bytes match no width and are refused.
    for (std::uint64_t w : {0, 1, 2, 4, 8}) {
      if (auto need = times(n, w); need && *need == h.volume_bytes) return {};
    }
    return unexpected(invalid(block_name(h.block_id) + " unsupported volume column byte size " + str(h.volume_bytes) +
                              " for " + str(n) + " ticks"));
  }
  const std::string name = detail::ascii_lower(*h.volume_encoding);
  std::optional<std::uint64_t> need;
  if (name == "zero" || name == "none") {
    need = 0;
  } else if (name == "u8") {
    need = n;
  } else if (name == "u16") {
    need = times(n, 2);
  } else if (name == "u32") {
    need = times(n, 4);
  } else if (name == "u64") {
    need = times(n, 8);
  } else if (auto k = parse_bitpack_width(name)) {
    need = bitpack_bytes(n, *k);
  }
  // An unknown encoding name leaves need empty, so it is reported here as a mismatch rather than
  // as unsupported.
  if (!need || *need != h.volume_bytes) {
    return unexpected(invalid(block_name(h.block_id) + " volume encoding/size mismatch"));
  }
  return {};
}

}  // namespace

// Returns the bit width in names such as "bitpack_12", or nothing when the name is not of that
// form or the width is outside 1 to 32. The prefix may be in any case, one leading plus sign is
// allowed and leading zeros do no harm: "bitpack_+7" and "bitpack_007" both give 7.
std::optional<std::uint8_t> parse_bitpack_width(std::string_view name) {
  if (name.size() < 8 || !iequals_ascii(name.substr(0, 8), "bitpack_")) return std::nullopt;
  std::string_view rest = name.substr(8);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Leaving at the first value above 255 keeps a long run of digits from overflowing the
    // accumulator.
    if (value > 255) return std::nullopt;
  }
  if (value == 0 || value > 32) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Reads the index from the end of the file, where the last 12 bytes are the JSON length in 4 bytes
// and then the 8-byte magic. In a 1000-byte file with an index length of 300, the JSON occupies
// bytes 688 to 987. The entries are only parsed here; parse_v4_blocks compares them with the
// blocks.
TbResult<TickPackV4ChunkIndex> parse_v4_chunk_index(std::span<const std::byte> file) {
  const std::size_t len = file.size();
  // The length test has to come first, because the comparison reads 8 bytes back from the end and
  // the next read 12.
  if (len < 12 || std::memcmp(file.data() + len - 8, kV4IndexMagic.data(), 8) != 0) {
    return unexpected(invalid("bad v4 chunk index magic"));
  }
  const std::uint64_t index_len = read_u32_le(file.data() + len - 12);
  // Also keeps the subtraction in the subspan offset below from wrapping around.
  if (index_len > len - 12) return unexpected(invalid("v4 chunk index truncated"));
  VD_ASSIGN_OR_RETURN(Json o, detail::parse_object(as_text(file.subspan(len - 12 - index_len, index_len)),
                                            "TickPackV4ChunkIndex"));
  TickPackV4ChunkIndex index;
  VD_ASSIGN_OR_RETURN(index.chunk_format, detail::req_str(o, "chunkFormat"));
  VD_ASSIGN_OR_RETURN(index.format_version, detail::req_u32(o, "formatVersion"));
  VD_ASSIGN_OR_RETURN(index.chunk_id, detail::req_str(o, "chunkId"));
  VD_ASSIGN_OR_RETURN(index.tick_count, detail::req_u64(o, "tickCount"));
  VD_ASSIGN_OR_RETURN(index.first_ns, detail::opt_i64(o, "firstNs"));
  VD_ASSIGN_OR_RETURN(index.last_ns, detail::opt_i64(o, "lastNs"));
  const Json* blocks = json::find_member(o, "blocks");
  if (blocks == nullptr) return unexpected(detail::json_error(json::missing_field("blocks")));
  if (!blocks->is_array()) {
    return unexpected(detail::json_error(json::invalid_type(*blocks, "a sequence") + " for field `blocks`"));
  }
  index.blocks.reserve(blocks->size());
  for (const Json& e : *blocks) {
    VD_ASSIGN_OR_RETURN(TickPackV4BlockIndexEntry entry, parse_index_entry(e));
    index.blocks.push_back(entry);
  }
  return index;
}

// Walks the index in order and builds one block per entry. previous_end and next_tick carry the
// state from block to block, so entries must be sorted by file position, tick position and time.
// The first failed check ends the whole parse; no partial list is returned.
TbResult<std::vector<TickPackV4Block>> parse_v4_blocks(std::span<const std::byte> file,
                                                        const TickPackV4ChunkIndex& index) {
  const std::uint64_t file_len = file.size();
  std::vector<TickPackV4Block> out;
  out.reserve(index.blocks.size());
  std::uint64_t previous_end = 0;
  std::uint64_t next_tick = 0;
  for (const TickPackV4BlockIndexEntry& e : index.blocks) {
    const std::string name = block_name(e.block_id);
    // Only overlap is refused; a block may start beyond the end of the one before it.
    if (e.file_offset < previous_end) return unexpected(invalid(name + " overlaps previous block"));
    // These two additions are tested so that the plain sum in the bounds check after them cannot
    // wrap.
    if (!checked_add<std::uint64_t>(e.file_offset, 8)) return unexpected(invalid("v4 magic offset overflow"));
    if (!checked_add<std::uint64_t>(e.file_offset, 12)) return unexpected(invalid("v4 json length offset overflow"));
    if (e.file_offset + 12 > file_len) return unexpected(invalid("v4 json header truncated"));
    if (std::memcmp(file.data() + e.file_offset, kV4BlockMagic.data(), 8) != 0) return unexpected(invalid("bad v4 magic"));
    const std::uint64_t header_len = read_u32_le(file.data() + e.file_offset + 8);
    // The subtraction cannot go below zero, as the check above has shown that offset plus 12 lies
    // within the file.
    if (header_len > file_len - e.file_offset - 12) return unexpected(invalid("v4 json truncated"));
    VD_ASSIGN_OR_RETURN(BlockHeader h, parse_block_header(as_text(file.subspan(e.file_offset + 12, header_len))));
    if (h.magic != kV4BlockMagic) return unexpected(invalid(name + " json magic mismatch"));
    if (h.format_version != kV4FormatVersion) return unexpected(invalid(name + " format version mismatch"));
    if (h.chunk_id != index.chunk_id) return unexpected(invalid(name + " chunk id mismatch"));
    // The index repeats these values from the header, and the two copies must agree before either
    // is used.
    if (h.block_id != e.block_id || h.tick_offset != e.tick_offset || h.tick_count != e.tick_count ||
        h.min_ts != e.min_ts || h.max_ts != e.max_ts) {
      return unexpected(invalid(name + " header/index mismatch"));
    }
    if (h.time_base_ns != h.min_ts) return unexpected(invalid(name + " time base mismatch"));
    // check_block_payload_layout makes this check too, but only after the layout version. Running
    // it first makes an unsupported codec the reported error when both are wrong.
    VD_TRY(check_block_codec(h));
    VD_ASSIGN_OR_RETURN(const V4PayloadCompression compression, check_block_payload_layout(h));
    VD_ASSIGN_OR_RETURN(const V4TimeEncoding time_encoding, check_time_column(h));
    VD_ASSIGN_OR_RETURN(const V4PriceEncoding bid_encoding, check_price_column(h, "bid"));
    VD_ASSIGN_OR_RETURN(const V4PriceEncoding ask_encoding, check_price_column(h, "ask"));
    VD_TRY(check_volume_column(h));
    if (h.min_ts > h.max_ts) return unexpected(invalid(name + " minTs after maxTs"));
    // Equal times are allowed, so ticks with the same timestamp may fall on both sides of a block
    // boundary.
    if (!out.empty() && h.min_ts < out.back().max_ts) return unexpected(invalid(name + " time range is not monotonic"));
    // Tick positions must be contiguous from 0: after blocks of 500 and 300 ticks, the next has to
    // start at 800.
    if (h.tick_offset != next_tick) return unexpected(invalid(name + " tick offset mismatch"));
    // The sum is certain to hold a value here, because check_block_payload_layout has already
    // refused an overflowing one.
    const std::uint64_t s = *column_sum(h);
    const std::uint64_t u = h.uncompressed_payload_bytes.value_or(s);
    // Bounds the unpacked size while still reading headers, before any payload is touched.
    if (u > kV4MaxBlockPayloadBytes) {
      return unexpected(invalid(name + " uncompressed payload " + str(u) + " exceeds " + str(kV4MaxBlockPayloadBytes) +
                                "-byte safety ceiling"));
    }
    const std::uint64_t p = h.payload_bytes.value_or(s);
    const std::uint64_t payload_start = e.file_offset + 12 + header_len;
    const auto payload_end = checked_add(payload_start, p);
    if (!payload_end) return unexpected(invalid("v4 block end offset overflow"));
    const auto declared_end = checked_add(e.file_offset, e.block_bytes);
    if (!declared_end) return unexpected(invalid("v4 block declared end overflow"));
    if (*declared_end > file_len) return unexpected(invalid(name + " declared size exceeds file"));
    // Two independent ends must meet. A block at offset 200 with a 700-byte header and a 5000-byte
    // payload starts its payload at 912 and ends at 5912, so the index has to give 5712 block
    // bytes.
    if (*payload_end != *declared_end) return unexpected(invalid(name + " payload size mismatch"));

    TickPackV4Block b;
    b.block_id = h.block_id;
    b.tick_offset = h.tick_offset;
    b.tick_count = h.tick_count;
    b.min_ts = h.min_ts;
    b.max_ts = h.max_ts;
    // payload_offset counts from the start of the file, while the column offsets below count from
    // the start of the unpacked payload.
    b.payload_offset = payload_start;
    b.payload_bytes = p;
    b.uncompressed_payload_bytes = u;
    b.payload_compression = compression;
    b.time_offset = 0;
    b.time_encoding = time_encoding;
    // Columns lie back to back as time, bid, ask, volume. With 4000 bytes of time and 2000 of bid,
    // bid starts at 4000 and ask at 6000.
    b.bid_offset = h.time_bytes;
    b.ask_offset = h.time_bytes + h.bid_bytes;
    b.bid_encoding = bid_encoding;
    b.ask_encoding = ask_encoding;
    b.bid_base = h.bid_base.value_or(0);
    b.ask_base = h.ask_base.value_or(0);
    out.push_back(b);
    previous_end = *payload_end;
    next_tick = saturating_add(next_tick, h.tick_count);
  }
  // A chunk without blocks is valid when its index counts no ticks. Returning here also keeps
  // front() and back() below from being called on an empty vector.
  if (out.empty()) {
    if (index.tick_count != 0) return unexpected(invalid("v4 chunk " + index.chunk_id + " block tick total mismatch"));
    return out;
  }
  if (next_tick != index.tick_count) return unexpected(invalid("v4 chunk " + index.chunk_id + " block tick total mismatch"));
  // Once there is a block, both chunk times are mandatory and must equal the outer times of the
  // first and last block.
  if (!index.first_ns || *index.first_ns != out.front().min_ts) {
    return unexpected(invalid("v4 chunk " + index.chunk_id + " firstNs mismatch"));
  }
  if (!index.last_ns || *index.last_ns != out.back().max_ts) {
    return unexpected(invalid("v4 chunk " + index.chunk_id + " lastNs mismatch"));
  }
  return out;
}

}  // namespace vd::tickbin
