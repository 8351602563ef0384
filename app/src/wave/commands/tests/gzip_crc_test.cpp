// The reply's CRC-32 is zlib's value for every length around the folding
// steps, from any start, after any earlier value, and chained or combined.
#include "wave/commands/gzip_crc.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace vd::wave_commands {
namespace {

std::vector<unsigned char> random_buffer(std::size_t n) {
  std::mt19937_64 rng(41);
  std::vector<unsigned char> b(n);
  for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

std::uint32_t zlib_crc(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32_z(crc, p, n));
}

// Lengths below, at and past one 16-byte stretch and the 64 bytes of four
// lanes, a page less one and a mebibyte and three (a tail after the lanes);
// starts off every alignment; from zero and from a running value.
TEST(GzipCrc, IsZlibsValueForEveryLengthStartAndEarlierValue) {
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 48, 63, 64, 65, 79, 80, 127, 128, 129, 4095, (1u << 20) + 3};
  const std::uint32_t earlier[] = {0, 0xffffffffu, 0x9be3e0a3u};
  const std::vector<unsigned char> buffer = random_buffer((1u << 20) + 3 + 16);
  for (const std::size_t n : lengths) {
    for (std::size_t start = 0; start < 16; ++start) {
      for (const std::uint32_t crc : earlier) {
        ASSERT_EQ(gzip_crc32(crc, buffer.data() + start, n), zlib_crc(crc, buffer.data() + start, n))
            << "length " << n << " start " << start << " after " << crc;
      }
    }
  }
}

// Texts that cancel in the register (all zeros, all ones, the polynomial's
// own pattern) leave nothing for a wrong constant to hide behind.
TEST(GzipCrc, IsZlibsValueOnUniformBytes) {
  for (const unsigned char byte : {0x00, 0xff, 0x20, 0xed}) {
    const std::vector<unsigned char> text(70'000, byte);
    for (const std::size_t n : {64u, 65u, 1000u, 70'000u}) {
      EXPECT_EQ(gzip_crc32(0, text.data(), n), zlib_crc(0, text.data(), n)) << int{byte} << " x " << n;
    }
  }
}

// A text cut into pieces: each piece's value passed on to the next, or each
// piece on its own and the values joined with crc32_combine, gives the
// value of the whole.
TEST(GzipCrc, PiecesChainAndCombineToTheWhole) {
  const std::vector<unsigned char> text = random_buffer(600'000);
  const std::uint32_t whole = zlib_crc(0, text.data(), text.size());
  const std::vector<std::size_t> cuts = {0, 1, 64, 65, 140'000, 140'016, 300'001, 599'999, 600'000};
  std::uint32_t chained = 0;
  uLong combined = 0;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::size_t n = cuts[i + 1] - cuts[i];
    chained = gzip_crc32(chained, text.data() + cuts[i], n);
    combined = crc32_combine(combined, gzip_crc32(0, text.data() + cuts[i], n), static_cast<z_off_t>(n));
  }
  EXPECT_EQ(chained, whole);
  EXPECT_EQ(static_cast<std::uint32_t>(combined), whole);
}

}  // namespace
}  // namespace vd::wave_commands
