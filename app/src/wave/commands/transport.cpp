#include "wave/commands/transport.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "common/parallel_parts.hpp"

namespace vd::wave_commands {
namespace {

using wave_session::WaveCommandError;
using wave_session::WaveErrorCode;
using wave_session::WaveErrorHandling;

WaveCommandError encoding_failed() {
  return WaveCommandError::make(WaveErrorCode::InternalError, WaveErrorHandling::Report, kTransportEncodingText);
}

constexpr int kGzipWindowBits = 15 + 16;  // deflate window with a gzip wrapper
constexpr int kOsUnknown = 255;

// Large documents are compressed in fixed pieces on several threads, each
// piece primed with the 32 KiB before it and ended on a byte boundary (a sync
// flush), so the pieces join into one deflate stream that matches almost
// everything a single pass would. The pieces depend on the text alone, never
// on the number of threads: the same text still gives the same bytes.
constexpr std::size_t kPieceBytes = 256 * 1024;
constexpr std::size_t kParallelFrom = 2 * kPieceBytes;
constexpr std::size_t kDictionaryBytes = 32 * 1024;
constexpr unsigned kMaxThreads = 6;
constexpr unsigned char kGzipHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xff};

struct Piece {
  std::string deflated;
  uLong crc = 0;
  bool ok = false;
};

// Raw deflate of text[from, to) at level 1, primed with the bytes before it.
void deflate_piece(std::string_view text, std::size_t from, std::size_t to, bool last, Piece& out) {
  const auto length = static_cast<uInt>(to - from);
  // Sized before the stream exists, so a failed allocation leaves nothing
  // to release; room for the flush marker too.
  out.deflated.resize(compressBound(length) + 16);
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  bool ok = true;
  if (from > 0) {
    const std::size_t d = std::min(from, kDictionaryBytes);
    ok = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(text.data() + from - d), static_cast<uInt>(d)) == Z_OK;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + from));
  z.avail_in = length;
  z.next_out = reinterpret_cast<Bytef*>(out.deflated.data());
  z.avail_out = static_cast<uInt>(out.deflated.size());
  if (ok) {
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  }
  out.deflated.resize(z.total_out);
  deflateEnd(&z);
  out.crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data() + from), length);
  out.ok = ok;
}

void put_le32(std::string& out, uLong v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

wave_session::WaveCommandResult<std::string> encode_in_pieces(std::string_view text) {
  const std::size_t count = (text.size() + kPieceBytes - 1) / kPieceBytes;
  std::vector<Piece> pieces(count);
  // A piece left undone (its thread ran out of memory) fails the encoding below.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  try {
    run_each(count, static_cast<unsigned>(std::min<std::size_t>({count, kMaxThreads, hw})), [&](std::size_t i) {
      deflate_piece(text, i * kPieceBytes, std::min(text.size(), (i + 1) * kPieceBytes), i + 1 == count, pieces[i]);
    });
  } catch (...) {
  }

  std::string out;
  std::size_t total = sizeof kGzipHeader + 8;
  for (const Piece& p : pieces) {
    if (!p.ok) return unexpected(encoding_failed());
    total += p.deflated.size();
  }
  out.reserve(total);
  out.append(reinterpret_cast<const char*>(kGzipHeader), sizeof kGzipHeader);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t i = 0; i < count; ++i) {
    out += pieces[i].deflated;
    const auto length = static_cast<z_off_t>(std::min(text.size(), (i + 1) * kPieceBytes) - i * kPieceBytes);
    crc = crc32_combine(crc, pieces[i].crc, length);
  }
  put_le32(out, crc);
  put_le32(out, static_cast<uLong>(text.size() & 0xffffffffu));
  return out;
}

}  // namespace

wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text) {
  if (json_text.size() > std::numeric_limits<uInt>::max()) return unexpected(encoding_failed());
  if (json_text.size() >= kParallelFrom) return encode_in_pieces(json_text);
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return unexpected(encoding_failed());
  }
  gz_header header{};
  header.os = kOsUnknown;  // time 0, no name, comment or extra field
  std::string out;
  int rc = deflateSetHeader(&z, &header);
  if (rc == Z_OK) {
    out.resize(deflateBound(&z, static_cast<uLong>(json_text.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(json_text.data()));
    z.avail_in = static_cast<uInt>(json_text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&z, Z_FINISH);
  }
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return unexpected(encoding_failed());
  out.resize(written);
  return out;
}

wave_session::WaveCommandResult<std::string> analysis_reply_bytes(PayloadMode expected, PayloadMode got,
                                                                  std::string_view json_text) {
  if (expected != got) {
    return unexpected(
        WaveCommandError::make(WaveErrorCode::InternalError, WaveErrorHandling::Report, kPayloadModeMismatchText));
  }
  return encode_transport(json_text);
}

}  // namespace vd::wave_commands
