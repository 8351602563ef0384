// Standard base64 (RFC 4648 alphabet with "+" and "/"): a strict decoder that
// accepts only the canonical padded form, and the matching encoder.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd {

// Standard-alphabet base64 with required padding and zero trailing bits.
// Error texts: "Invalid symbol <byte>, offset <i>.", "Invalid input length:
// <n>", "Invalid last symbol <byte>, offset <i>.", "Invalid padding".
Result<std::vector<unsigned char>, std::string> decode_base64_strict(std::string_view text);

// The padded standard form of the bytes.
std::string encode_base64(std::span<const unsigned char> bytes);
inline std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace vd
