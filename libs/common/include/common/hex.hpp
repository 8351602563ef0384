// Bytes as hexadecimal text: two lower-case digits per byte, the high nibble
// first (digests, tokens, random file-name tags, 64-bit hashes). Reading
// accepts either case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd {

namespace hex_detail {
// The two digits of every byte value, so that each byte costs one table read.
inline constexpr auto kPairs = [] {
  constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 512> t{};
  for (int b = 0; b < 256; ++b) {
    t[static_cast<std::size_t>(2 * b)] = kDigits[b >> 4];
    t[static_cast<std::size_t>(2 * b + 1)] = kDigits[b & 15];
  }
  return t;
}();
}  // namespace hex_detail

// Writes 2 * size digits at `at` and returns the end of what it wrote.
inline char* write_hex(char* at, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i, at += 2) {
    const char* pair = &hex_detail::kPairs[2 * static_cast<std::size_t>(p[i])];
    at[0] = pair[0];
    at[1] = pair[1];
  }
  return at;
}

inline void append_hex(std::string& out, const void* data, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + 2 * size);
  write_hex(out.data() + at, data, size);
}

inline std::string hex_text(const void* data, std::size_t size) {
  std::string out;
  append_hex(out, data, size);
  return out;
}

template <std::size_t N>
std::string hex_text(const std::array<std::uint8_t, N>& bytes) {
  return hex_text(bytes.data(), N);
}

inline std::string hex_text(std::string_view bytes) { return hex_text(bytes.data(), bytes.size()); }

// 16 digits, most significant first: the number, not its bytes in memory.
inline std::string hex16(std::uint64_t value) {
  std::array<unsigned char, 8> big_endian{};
  for (int i = 7; i >= 0; --i, value >>= 8) big_endian[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value);
  return hex_text(big_endian.data(), big_endian.size());
}

// The bytes of an even number of hexadecimal digits (either case); nothing
// when the text is anything else.
inline std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace vd
