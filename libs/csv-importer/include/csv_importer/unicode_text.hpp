// The few Unicode text rules the CSV readers need on UTF-8 cells: white
// space by the Unicode White_Space property, trimming, and lower-casing.
#pragma once

#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace vd::csv_importer {

bool is_unicode_space(char32_t c);
// Drops Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);
// Drops ASCII white space (space, TAB, LF, VT, FF, CR) at both ends.
std::string_view trim_ascii(std::string_view text);
// Every code point lower-cased by the Unicode simple mapping; bytes that are
// not valid UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view text);

// Reads one code point at text[i], advancing i; an invalid byte is returned
// as itself (0x80..0xFF) and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

}  // namespace vd::csv_importer

namespace vd::csv_importer {
// Strict UTF-8 (no overlong forms, surrogates or cut sequences): the common check.
using vd::is_valid_utf8;
}  // namespace vd::csv_importer
