#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "../src/sha256_block.hpp"

namespace vd::wave_core::detail {
namespace {

// The known digests run on whichever block function this processor picks;
// here both are held to the same answer on arbitrary states and blocks.
TEST(Sha256Block, ProcessorExtensionsAgreeWithThePortableFunction) {
  if (!sha_extensions_available()) GTEST_SKIP() << "no SHA extensions on this processor";
  std::mt19937_64 random(20261218);
  for (int round = 0; round < 2000; ++round) {
    std::array<std::uint32_t, 8> portable{};
    for (auto& word : portable) word = static_cast<std::uint32_t>(random());
    std::array<std::uint8_t, 64> block{};
    for (auto& byte : block) byte = static_cast<std::uint8_t>(random());
    std::array<std::uint32_t, 8> extensions = portable;
    compress_portable(portable.data(), block.data());
    compress_with_sha_extensions(extensions.data(), block.data(), round_constants());
    ASSERT_EQ(portable, extensions) << "round " << round;
  }
}

}  // namespace
}  // namespace vd::wave_core::detail
