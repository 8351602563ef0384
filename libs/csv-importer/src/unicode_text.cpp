/*
 * Decodes and encodes UTF-8 one code point at a time and builds trimming and lowercasing on top.
 * next_code_point is the shared step: it moves the caller's index forward and falls back to a
 * single raw byte where the input is malformed, so loops over it always advance. The trim
 * functions return views into the caller's text, while to_lower_unicode returns a new string.
 */
#include "csv_importer/unicode_text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace vd::csv_importer {

// Matches the Unicode White_Space property. Zero-width characters such as U+200B and U+FEFF are
// not part of it.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Needs i < s.size(). A malformed sequence returns its first byte as the value and moves i by one;
// a valid non-ASCII character moves it by at least two, which is how a caller can tell them apart.
// The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC, and move i by three.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2, c = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0) len = 3, c = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0) len = 4, c = b0 & 0x07, min = 0x10000;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return b0;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  // Surrogates and values above U+10FFFF are not valid in UTF-8 either.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return b0;
  }
  i += static_cast<std::size_t>(len);
  return c;
}

// Expects a value up to U+10FFFF and does not check it. U+00E9 takes the two-byte branch: 0xE9 >>
// 6 is 3, giving C3, and the low six bits are 0x29, giving A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t j = begin;
    if (!is_unicode_space(next_code_point(s, j))) break;
    begin = j;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // Decoding must end exactly at end. For a trailing U+3000, stored as E3 80 80, start steps
    // back two bytes, all three decode, and end moves to start. A stray continuation byte after a
    // complete character fails the test and stops the trimming.
    std::size_t j = start;
    const char32_t c = next_code_point(s, j);
    if (j != end || !is_unicode_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Works on single bytes and leaves all non-ASCII text alone, including the wider spaces that
// trim_unicode removes.
std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

namespace {
// The process locale may be "C"; the case tables of a UTF-8 locale are read
// through a locale object of our own so nothing global changes.
locale_t utf8_locale() {
  // The static is initialized once, even with several threads calling, and the locale is kept for
  // the life of the process. Two spellings are tried because systems differ in the name; if
  // neither exists the result is null.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}
}  // namespace

std::string to_lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const locale_t loc = utf8_locale();
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    char32_t c = next_code_point(s, i);
    // Encoding the raw value would change the data: the lone byte FF would come out as C3 BF.
    if (c >= 0x80 && i == at + 1) {  // an invalid byte stays as it is
      out.push_back(s[at]);
      continue;
    }
    if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    } else if (c >= 0x80 && loc != static_cast<locale_t>(nullptr)) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace vd::csv_importer

