#include "common/checked.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vd {
namespace {

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST(Checked, OverflowGivesNothing) {
  EXPECT_EQ(checked_add<std::int64_t>(kMax, 1), std::nullopt);
  EXPECT_EQ(checked_sub<std::int64_t>(kMin, 1), std::nullopt);
  EXPECT_EQ(checked_mul<std::uint64_t>(1ULL << 32, 1ULL << 32), std::nullopt);
  EXPECT_EQ(checked_mul<std::uint64_t>(24, 10), 240u);
  EXPECT_EQ(checked_add<std::int64_t>(kMax - 1, 1), kMax);
}

TEST(Checked, SaturatingEndsAtTheBounds) {
  EXPECT_EQ(saturating_add<std::int64_t>(kMax, 5), kMax);
  EXPECT_EQ(saturating_add<std::int64_t>(kMin, -5), kMin);
  EXPECT_EQ(saturating_sub<std::int64_t>(kMin, 5), kMin);
  EXPECT_EQ(saturating_sub<std::uint32_t>(3, 5), 0u);
  EXPECT_EQ(saturating_add<std::uint32_t>(0xFFFFFFFFu, 1), 0xFFFFFFFFu);
  EXPECT_EQ(saturating_mul<std::int64_t>(kMin, 2), kMin);
  EXPECT_EQ(saturating_mul<std::int64_t>(kMin, -2), kMax);
}

TEST(Checked, FloorDivisionRoundsTowardNegativeInfinity) {
  struct Case { std::int64_t a, b, q, m; };
  const Case cases[] = {
      {7, 2, 3, 1}, {-7, 2, -4, 1}, {-1, 60, -1, 59}, {0, 5, 0, 0}, {-60, 60, -1, 0}, {kMin, 60, kMin / 60 - 1, 52},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << "/" << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.m) << c.a << "%" << c.b;
  }
}

}  // namespace
}  // namespace vd
