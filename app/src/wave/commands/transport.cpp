#include "wave/commands/transport.hpp"

#include <zlib.h>

#include <limits>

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

}  // namespace

wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text) {
  if (json_text.size() > std::numeric_limits<uInt>::max()) return unexpected(encoding_failed());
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
