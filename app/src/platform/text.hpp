// Texts made from outside bytes: UTF-8 validity and the lossy display form of
// paths (every invalid sequence becomes U+FFFD), as the page and the logs
// show them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace vd::platform {

// UTF-8 validity and the repaired form (every byte that does not start a
// well-formed sequence becomes U+FFFD): the common ones.
using vd::is_valid_utf8;
using vd::utf8_lossy;

// Removes Unicode white space (the White_Space property: ASCII tab to
// carriage return and space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// ASCII letters changed case; every other byte kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace vd::platform
