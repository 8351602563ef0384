// UTF-8 as the standard defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut short. Repair replaces each byte that does
// not start a well-formed sequence with U+FFFD and goes on at the next byte.
// Header-only at its core so that the page's WebAssembly builds can use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vd {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence at p (1 to 4, 1 for ASCII), or 0 when
// the bytes there are not one. n is the number of bytes available (n > 0).
inline std::size_t utf8_sequence_length(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  std::size_t len = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return len;
}

inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  return utf8_sequence_length(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
}

inline bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  while (n > 0) {
    if (*p < 0x80) {
      ++p;
      --n;
      continue;
    }
    const std::size_t len = utf8_sequence_length(p, n);
    if (len == 0) return false;
    p += len;
    n -= len;
  }
  return true;
}

// The text with every byte that does not start a well-formed sequence
// replaced by U+FFFD.
inline void append_utf8_lossy(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  while (n > 0) {
    const std::size_t len = utf8_sequence_length(p, n);
    if (len == 0) {
      out += kReplacementCharacter;
      ++p;
      --n;
    } else {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
      n -= len;
    }
  }
}

inline std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  append_utf8_lossy(out, s);
  return out;
}

}  // namespace vd
