#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace vd {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr unsigned char kInvalid = 0xFF;

constexpr std::array<unsigned char, 256> make_table() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::vector<unsigned char>, std::string> decode_base64_strict(std::string_view in) {
  const std::size_t rem = in.size() % 4;
  // A lone trailing byte that is not base64 (a line feed, say) is named first.
  if (rem == 1) {
    const auto last = static_cast<unsigned char>(in.back());
    if (last != '=' && kTable[last] == kInvalid) return unexpected(invalid_symbol(in.size() - 1, last));
  }
  // Every complete quad but the last (which may carry padding).
  const std::size_t body = rem == 0 ? (in.size() >= 4 ? in.size() - 4 : 0) : in.size() - rem;
  std::vector<unsigned char> out;
  out.reserve(in.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      const unsigned char v = kTable[b];
      if (v == kInvalid) return unexpected(invalid_symbol(i + k, b));
      quad = (quad << 6) | v;
    }
    out.push_back(static_cast<unsigned char>(quad >> 16));
    out.push_back(static_cast<unsigned char>(quad >> 8));
    out.push_back(static_cast<unsigned char>(quad));
  }
  // The final 1 to 4 bytes.
  std::size_t morsels = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  std::array<unsigned char, 4> m{};
  for (std::size_t k = 0; body + k < in.size(); ++k) {
    const auto b = static_cast<unsigned char>(in[body + k]);
    if (b == '=') {
      if (k < 2) return unexpected(invalid_symbol(body + k, b));
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    if (padding > 0) return unexpected(invalid_symbol(body + first_pad, '='));
    last_symbol = b;
    const unsigned char v = kTable[b];
    if (v == kInvalid) return unexpected(invalid_symbol(body + k, b));
    m[morsels++] = v;
  }
  if (!in.empty() && morsels < 2) return unexpected("Invalid input length: " + std::to_string(body + morsels));
  if ((padding + morsels) % 4 != 0) return unexpected(std::string("Invalid padding"));
  const std::size_t bytes = morsels * 6 / 8;
  const std::uint32_t bits = (std::uint32_t{m[0]} << 26) | (std::uint32_t{m[1]} << 20) | (std::uint32_t{m[2]} << 14) |
                             (std::uint32_t{m[3]} << 8);
  const std::uint32_t mask = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
  if (morsels > 0 && (bits & mask) != 0) {
    return unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                      std::to_string(body + morsels - 1) + ".");
  }
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(bits >> (24 - 8 * k)));
  return out;
}

std::string encode_base64(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int s : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace vd
