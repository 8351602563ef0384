// Unicode white space in UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

namespace vd {

// The byte length of the white-space character that starts at text[i], or 0.
std::size_t white_space_length_at(std::string_view text, std::size_t i);

// True when the text holds nothing but white space (or nothing at all).
bool is_blank(std::string_view text);

}  // namespace vd
