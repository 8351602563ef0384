// Texts made from outside bytes: UTF-8 validity and the lossy display form of
// paths (every invalid sequence becomes U+FFFD), as the page and the logs
// show them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vd::platform {

bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property: ASCII tab to
// carriage return and space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// ASCII letters changed case; every other byte kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace vd::platform
