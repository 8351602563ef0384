// The wave layer's tagged cache digests: SHA-256 (the common hasher) written as
// 64 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

#include "common/sha256.hpp"

namespace vd::wave_session {

// SHA-256 over `tag`, a zero byte, `what`, a zero byte and `text`, as 64
// lower-case hexadecimal digits: the shape of the layer's cache digests.
std::string tagged_digest_hex(std::string_view tag, std::string_view what, std::string_view text);

}  // namespace vd::wave_session
