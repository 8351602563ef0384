// Opening one chunk file of a tick package: locate, size-check, map, and verify
// the chunk header against the manifest. Columnar chunks then go through the
// index and block-header checks of chunk_v4_index.cpp.
#include <sys/stat.h>

#include <cstring>
#include <limits>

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

// The size is tested before memcmp, so a file shorter than the magic yields false instead of a
// read past the end of the mapping.
bool has_magic(std::span<const std::byte> bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// Reads a row chunk laid out as the magic at offset 0, a little-endian u32 header length at offset
// 8, JSON from offset 12, then fixed-size records to the end of the file. Header fields must agree
// with the manifest before a chunk is built, and the result takes over the shared mapping, so the
// file stays mapped as long as a chunk refers to it.
TbResult<TickPackChunk> open_row_chunk(std::shared_ptr<const fs::MappedFile> mapping, const Manifest& manifest,
                                       const ManifestChunk& entry) {
  const std::span<const std::byte> bytes = mapping->bytes();
  const std::string& id = entry.id;
  if (bytes.size() < 12) return unexpected(invalid("chunk too small"));
  if (!has_magic(bytes, 0, kRowChunkMagic)) return unexpected(invalid("bad tickpack chunk magic"));
  // Held in 64 bits so that adding 12 cannot wrap. A stored length of 4294967295 gives 4294967307,
  // which then fails the size test below instead of passing as a small number.
  const std::uint64_t header_len = read_u32_le(bytes.data() + 8);
  if (12 + header_len > bytes.size()) return unexpected(invalid("chunk header truncated"));
  VD_ASSIGN_OR_RETURN(Json h, detail::parse_object(as_text(bytes.subspan(12, header_len)), "ChunkHeader"));
  VD_ASSIGN_OR_RETURN(std::string magic, detail::req_str(h, "magic"));
  VD_ASSIGN_OR_RETURN(std::uint32_t format_version, detail::req_u32(h, "formatVersion"));
  VD_ASSIGN_OR_RETURN(std::string symbol, detail::req_str(h, "symbol"));
  VD_ASSIGN_OR_RETURN(std::uint32_t digits, detail::req_u32(h, "digits"));
  VD_ASSIGN_OR_RETURN(std::string header_id, detail::req_str(h, "chunkId"));
  VD_ASSIGN_OR_RETURN(std::int64_t chunk_start_ns, detail::req_i64(h, "chunkStartNs"));
  VD_ASSIGN_OR_RETURN(std::int64_t chunk_end_ns, detail::req_i64(h, "chunkEndNs"));
  VD_ASSIGN_OR_RETURN(std::optional<std::int64_t> first_ns, detail::opt_i64(h, "firstNs"));
  VD_ASSIGN_OR_RETURN(std::optional<std::int64_t> last_ns, detail::opt_i64(h, "lastNs"));
  VD_ASSIGN_OR_RETURN(std::uint64_t tick_count, detail::req_u64(h, "tickCount"));
  VD_ASSIGN_OR_RETURN(std::uint64_t record_size, detail::req_u64(h, "recordSize"));

  if (magic != kRowChunkMagic) return unexpected(invalid("chunk " + id + " header magic mismatch " + magic));
  if (format_version != 1) return unexpected(invalid("chunk " + id + " unsupported formatVersion " + str(format_version)));
  if (symbol != manifest.symbol) {
    return unexpected(invalid("chunk " + id + " symbol mismatch " + symbol + " != " + manifest.symbol));
  }
  if (digits != manifest.digits) {
    return unexpected(invalid("chunk " + id + " digits mismatch " + str(digits) + " != " + str(manifest.digits)));
  }
  if (header_id != entry.id) return unexpected(invalid("chunk id mismatch " + header_id + " != " + entry.id));
  if (chunk_start_ns != entry.start_ns || chunk_end_ns != entry.end_ns) {
    return unexpected(invalid("chunk " + id + " range mismatch"));
  }
  if (record_size != kRowRecordBytes) return unexpected(invalid("chunk " + id + " record size mismatch " + str(record_size)));
  // Cannot underflow, because the header was already shown to fit in the file. A 1000-byte file
  // with a 188-byte header leaves 800 bytes of payload, which must divide evenly into records.
  const std::uint64_t payload = bytes.size() - 12 - header_len;
  if (payload % kRowRecordBytes != 0) return unexpected(invalid("chunk " + id + " payload is not record aligned"));
  const std::uint64_t n = payload / kRowRecordBytes;
  // Three counts have to agree: the manifest's, the header's and the one derived from the file
  // length. A file cut off on an exact record boundary passes the alignment test but is caught
  // here.
  if (n != entry.tick_count || n != tick_count) {
    return unexpected(invalid("chunk " + id + " tick count mismatch manifest=" + str(entry.tick_count) +
                              " header=" + str(tick_count) + " physical=" + str(n)));
  }
  TickPackV3Chunk c;
  c.id = entry.id;
  c.mapping = std::move(mapping);
  c.record_offset = 12 + header_len;
  c.tick_count = n;
  c.chunk_start_ns = chunk_start_ns;
  // The header's time wins, then the manifest entry's, then the chunk start. The last time falls
  // back to the first time just settled, so this order matters: with start 1000 and neither source
  // giving a time, both become 1000.
  c.first_ns = first_ns ? *first_ns : entry.first_ns.value_or(chunk_start_ns);
  c.last_ns = last_ns ? *last_ns : entry.last_ns.value_or(c.first_ns);
  c.digits = digits;
  return TickPackChunk(std::move(c));
}

// Tells a manifest without a scale ("None") from one that holds zero ("Some(0)") in the mismatch
// message, since the comparison itself treats the two alike.
std::string optional_scale_text(const std::optional<std::uint64_t>& v) {
  return v ? "Some(" + str(*v) + ")" : std::string("None");
}

// Shares the outer framing of the row format, but the header is only the first stage. The index
// and then the blocks are parsed from the same bytes, and the mapping is moved into the result
// after the last of these reads.
TbResult<TickPackChunk> open_columnar_chunk(std::shared_ptr<const fs::MappedFile> mapping, const Manifest& manifest,
                                            const ManifestChunk& entry) {
  const std::span<const std::byte> bytes = mapping->bytes();
  const std::string& id = entry.id;
  if (bytes.size() < 12) return unexpected(invalid("v4 json header truncated"));
  if (!has_magic(bytes, 0, kV4ChunkMagic)) return unexpected(invalid("bad v4 magic"));
  const std::uint64_t header_len = read_u32_le(bytes.data() + 8);
  if (12 + header_len > bytes.size()) return unexpected(invalid("v4 json truncated"));
  VD_ASSIGN_OR_RETURN(Json h, detail::parse_object(as_text(bytes.subspan(12, header_len)), "V4ChunkHeader"));
  VD_ASSIGN_OR_RETURN(std::string magic, detail::req_str(h, "magic"));
  VD_ASSIGN_OR_RETURN(std::uint32_t format_version, detail::req_u32(h, "formatVersion"));
  VD_ASSIGN_OR_RETURN(std::string chunk_format, detail::req_str(h, "chunkFormat"));
  VD_ASSIGN_OR_RETURN(std::string symbol, detail::req_str(h, "symbol"));
  VD_ASSIGN_OR_RETURN(std::uint32_t digits, detail::req_u32(h, "digits"));
  VD_ASSIGN_OR_RETURN(std::uint64_t price_scale, detail::req_u64(h, "priceScale"));
  VD_ASSIGN_OR_RETURN(std::string header_id, detail::req_str(h, "chunkId"));
  VD_ASSIGN_OR_RETURN(std::string compression, detail::req_str(h, "compression"));
  VD_ASSIGN_OR_RETURN(std::optional<std::string> payload_codec, detail::opt_str(h, "payloadCodec"));
  VD_ASSIGN_OR_RETURN(std::optional<std::uint32_t> layout_version, detail::opt_u32(h, "blockLayoutVersion"));
  std::vector<std::string> features;
  // The list may be absent, which leaves it empty and demands nothing. If present, it must be an
  // array of strings; one element of another type rejects the chunk.
  if (const Json* f = json::find_member(h, "requiredReaderFeatures")) {
    if (!f->is_array()) {
      return unexpected(detail::json_error(json::invalid_type(*f, "a sequence") + " for field `requiredReaderFeatures`"));
    }
    for (const Json& e : *f) {
      auto s = json::read_string(e);
      if (!s) return unexpected(detail::json_error(s.error() + " for field `requiredReaderFeatures`"));
      features.push_back(std::move(s).value());
    }
  }

  if (magic != kV4ChunkMagic) return unexpected(invalid("v4 chunk " + id + " header magic mismatch " + magic));
  if (format_version != kV4FormatVersion) {
    return unexpected(invalid("v4 chunk " + id + " unsupported formatVersion " + str(format_version)));
  }
  if (!iequals_ascii(chunk_format, kV4ChunkFormat)) {
    return unexpected(invalid("v4 chunk " + id + " unsupported chunkFormat " + chunk_format));
  }
  if (symbol != manifest.symbol) {
    return unexpected(invalid("v4 chunk " + id + " symbol mismatch " + symbol + " != " + manifest.symbol));
  }
  if (digits != manifest.digits) {
    return unexpected(invalid("v4 chunk " + id + " digits mismatch " + str(digits) + " != " + str(manifest.digits)));
  }
  // A manifest without a price scale counts as 0 here, so it matches only a header whose
  // priceScale is 0. A header with 100000 is refused in that case.
  if (price_scale != manifest.price_scale.value_or(0)) {
    return unexpected(invalid("v4 chunk " + id + " priceScale mismatch " + str(price_scale) + " != " +
                              optional_scale_text(manifest.price_scale)));
  }
  if (header_id != entry.id) return unexpected(invalid("v4 chunk id mismatch " + header_id + " != " + entry.id));
  // This field has to be "none" in any letter case. Block compression is declared separately in
  // payloadCodec, so a chunk with zstd block payloads still carries "none" here.
  if (!iequals_ascii(compression, "none")) {
    return unexpected(invalid("v4 chunk " + id + " compression " + compression + " is not readable in this build"));
  }
  // A missing layout version is accepted; only a stated value other than 1 is refused.
  if (layout_version && *layout_version != 1) {
    return unexpected(invalid("v4 chunk " + id + " unsupported blockLayoutVersion " + str(*layout_version)));
  }
  VD_TRY(check_payload_codec(payload_codec, id));
  VD_TRY(check_required_reader_features(features, id));

  // The index repeats the chunk id and tick count, so both are compared with the manifest as well
  // as the header's id. Block parsing comes after these checks because it takes the index as
  // input.
  VD_ASSIGN_OR_RETURN(TickPackV4ChunkIndex index, parse_v4_chunk_index(bytes));
  if (index.chunk_id != entry.id) {
    return unexpected(invalid("v4 chunk index id mismatch " + index.chunk_id + " != " + entry.id));
  }
  if (index.tick_count != entry.tick_count) {
    return unexpected(invalid("v4 chunk " + id + " tick count mismatch manifest=" + str(entry.tick_count) +
                              " index=" + str(index.tick_count)));
  }
  VD_ASSIGN_OR_RETURN(std::vector<TickPackV4Block> blocks, parse_v4_blocks(bytes, index));

  TickPackV4Chunk c;
  c.id = entry.id;
  c.mapping = std::move(mapping);
  c.tick_count = index.tick_count;
  // Same fallback idea as for row chunks, but the first source is the index rather than the JSON
  // header, and the final fallback is the manifest's start time.
  c.first_ns = index.first_ns ? *index.first_ns : entry.first_ns.value_or(entry.start_ns);
  c.last_ns = index.last_ns ? *index.last_ns : entry.last_ns.value_or(c.first_ns);
  c.price_scale = price_scale;
  c.blocks = std::move(blocks);
  return TickPackChunk(std::move(c));
}

}  // namespace

// An absent codec is accepted, as are the three names below in any ASCII case. The name argument
// serves only to label the error text.
TbResult<void> check_payload_codec(const std::optional<std::string>& codec, std::string_view name) {
  if (!codec) return {};
  if (iequals_ascii(*codec, "none") || iequals_ascii(*codec, "plain") || iequals_ascii(*codec, "zstd_block_payload")) {
    return {};
  }
  return unexpected(invalid("v4 " + std::string(name) + " payloadCodec " + *codec + " is not readable in this build"));
}

// Passes when each listed feature is known, so an empty list passes. Names are trimmed, lowercased
// and have hyphens turned into underscores before lookup: " Zstd-Block-Payload " matches
// "zstd_block_payload". The error quotes the spelling as it was given. Entries in the table must
// therefore stay lowercase with underscores, or they could never match.
TbResult<void> check_required_reader_features(const std::vector<std::string>& features, std::string_view chunk_id) {
  static constexpr std::string_view kSupported[] = {
      "zstd_block_payload",       "qxchunk_v4_columnar",       "plain_block_payload",          "time_delta_unit_encoding",
      "base_delta_price_columns", "bitpacked_integer_columns", "variable_width_volume_column",
  };
  for (const std::string& f : features) {
    std::string name = detail::ascii_lower(detail::trim_unicode(f));
    for (char& ch : name) {
      if (ch == '-') ch = '_';
    }
    bool known = false;
    for (std::string_view s : kSupported) known = known || name == s;
    if (!known) {
      return unexpected(invalid("v4 chunk " + std::string(chunk_id) + " requires unsupported reader feature " + f));
    }
  }
  return {};
}

// The caller chooses the format through the columnar flag; it is not detected from the file, so a
// wrong choice ends in a magic error. Size checks run on the open descriptor before mapping, and
// the same descriptor supplies the mapping and the file identity.
TbResult<TickPackChunk> open_tickpack_chunk(const std::filesystem::path& pack_dir, const Manifest& manifest,
                                            const ManifestChunk& entry, bool columnar) {
  VD_ASSIGN_OR_RETURN(std::string relative, entry.install_path());
  auto file = fs::File::open_read_beneath(pack_dir, relative);
  if (!file) return unexpected(TickBinError::io(file.error().text));
  auto size = file->size();
  if (!size) return unexpected(TickBinError::io(size.error().text));
  // A manifest without a raw size skips this test. Otherwise a truncated or extended file is
  // refused before it is mapped or parsed.
  if (entry.raw_size && *entry.raw_size != *size) {
    return unexpected(invalid("chunk " + entry.id + " rawSize mismatch manifest=" + str(*entry.raw_size) +
                              " actual=" + str(*size)));
  }
  if (*size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unexpected(TickBinError::io("memory map length overflows isize"));
  }
  auto mapped = fs::MappedFile::map(*file);
  if (!mapped) return unexpected(TickBinError::io(mapped.error().text));
  struct stat st {};
  // Has to run before the close below, while the descriptor is still valid. Asking the descriptor
  // rather than the path ties the device and inode numbers to the file that was mapped, even if
  // the path is replaced meanwhile. A failure is not an error: the chunk opens without a recorded
  // source.
  const bool identified = ::fstat(file->fd(), &st) == 0;
  // A POSIX memory mapping outlives its descriptor, so closing here keeps no file handle in use
  // per open chunk.
  file->close();
  auto mapping = std::make_shared<const fs::MappedFile>(std::move(mapped).value());
  if (!columnar) return open_row_chunk(std::move(mapping), manifest, entry);
  auto chunk = open_columnar_chunk(std::move(mapping), manifest, entry);
  if (chunk && identified) {
    // The std::get cannot throw, since open_columnar_chunk returns no other alternative on
    // success. Row chunks return earlier and get no source recorded.
    std::get<TickPackV4Chunk>(*chunk).source =
        ChunkFileSource{pack_dir, relative, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  return chunk;
}

// The generic lambda compiles only if each alternative of the variant has a member of this name,
// so a new chunk type must supply tick_count, first_ns, last_ns and id for these accessors.
std::uint64_t chunk_tick_count(const TickPackChunk& c) {
  return std::visit([](const auto& x) { return x.tick_count; }, c);
}
std::int64_t chunk_first_ns(const TickPackChunk& c) {
  return std::visit([](const auto& x) { return x.first_ns; }, c);
}
std::int64_t chunk_last_ns(const TickPackChunk& c) {
  return std::visit([](const auto& x) { return x.last_ns; }, c);
}
// The explicit return type is needed: plain auto would deduce a string copy, and the function
// would return a reference to a dead temporary. The reference is valid only while the given chunk
// lives and is not reassigned.
const std::string& chunk_id(const TickPackChunk& c) {
  return std::visit([](const auto& x) -> const std::string& { return x.id; }, c);
}

}  // namespace vd::tickbin
