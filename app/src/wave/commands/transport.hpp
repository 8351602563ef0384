// The reply bytes of the two analysis commands: the response JSON text in one
// gzip member, so the large analysis documents never travel as a JSON value.
// The header is fixed (no modification time, "fastest" flag, unknown system),
// so the same text always gives the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "wave/session/command_error.hpp"

namespace vd::wave_commands {

inline constexpr std::string_view kTransportEncodingText = "wave response transport encoding failed";
inline constexpr std::string_view kPayloadModeMismatchText = "wave cache payload mode mismatch";

// One gzip member of `json_text` at the fastest level; INTERNAL_ERROR
// (report) when compression fails.
wave_session::WaveCommandResult<std::string> encode_transport(std::string_view json_text);

// Which response a payload holds: the plain command answers only an analysis
// payload, the constrained one only a constrained payload.
enum class PayloadMode { Analysis, Constrained };

// The reply bytes of a payload's JSON text for a command expecting `expected`;
// a payload of the other mode is INTERNAL_ERROR (report), a broken cache
// rather than anything the user did.
wave_session::WaveCommandResult<std::string> analysis_reply_bytes(PayloadMode expected, PayloadMode got,
                                                                  std::string_view json_text);

}  // namespace vd::wave_commands
