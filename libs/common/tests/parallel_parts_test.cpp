#include "common/parallel_parts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vd {
namespace {

// Parts of a text written on several threads join in their order, exactly
// the text one thread writes; a part that throws fails the whole text.
TEST(ParallelParts, JoinedInOrderOnAnyNumberOfThreads) {
  std::vector<TextPart> parts;
  std::string expected = "head:";
  for (std::size_t i = 0; i < 200; ++i) {
    std::string piece = std::to_string(i) + std::string(i * 37 % 5000, static_cast<char>('a' + i % 26)) + ";";
    expected += piece;
    parts.push_back({i % 3 == 0 ? 0 : piece.size(), [piece](std::string& text) { text += piece; }});
  }
  for (const unsigned threads : {1u, 2u, 4u, 16u, 500u}) {
    EXPECT_TRUE(write_parts_joined("head:", parts, threads) == expected) << threads;
    // Left in pieces: the head, then each part, or all in one piece on one thread.
    const std::vector<std::string> pieces = write_parts("head:", parts, threads);
    EXPECT_EQ(pieces.size(), threads == 1 ? 1u : parts.size() + 1) << threads;
    EXPECT_EQ(pieces.front().substr(0, 5), "head:") << threads;
    EXPECT_TRUE(joined(pieces) == expected) << threads;
  }
  EXPECT_EQ(joined({}), "");
  EXPECT_EQ(write_parts_joined("only", {}, 4), "only");
  parts[150].write = [](std::string&) { throw std::runtime_error("part failed"); };
  EXPECT_THROW(write_parts_joined("", parts, 4), std::runtime_error);
  EXPECT_THROW(write_parts_joined("", parts, 1), std::runtime_error);
}

}  // namespace
}  // namespace vd
