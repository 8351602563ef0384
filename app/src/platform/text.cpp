#include "platform/text.hpp"

#include <cstdint>

namespace vd::platform {
namespace {

// Byte length of a white-space character starting at `i` (0 when none).
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  if (b == 0xC2 && i + 1 < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i + 1]);
    return (c == 0x85 || c == 0xA0) ? 2 : 0;
  }
  if (i + 2 >= s.size()) return 0;
  const auto c = static_cast<std::uint8_t>(s[i + 1]);
  const auto d = static_cast<std::uint8_t>(s[i + 2]);
  if (b == 0xE1 && c == 0x9A && d == 0x80) return 3;                          // U+1680
  if (b == 0xE2 && c == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;  // U+2000-200A, 2028, 2029, 202F
  if (b == 0xE2 && c == 0x81 && d == 0x9F) return 3;                          // U+205F
  if (b == 0xE3 && c == 0x80 && d == 0x80) return 3;                          // U+3000
  return 0;
}

// Byte length of a white-space character ending at `end` (0 when none).
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (space_at(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

}  // namespace vd::platform
