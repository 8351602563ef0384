#include "wave_core/exact.hpp"
#include "exact_printing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace vd::wave_core {

namespace {

constexpr double kTwoPow127 = 1.7014118346046923e38;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();


i128 pow2(int k) { return static_cast<i128>(1) << k; }

TEST(PriceToMicroticks, RoundsOnceHalvesAwayFromZero) {
  struct Case {
    double price, tick;
    std::int64_t expected;
  };
  const Case cases[] = {
      {1.2345, 0.0001, 12'345'000'000},  // quotient 12,344,999,999.999998 rounds up
      {1.10005, 0.00001, 110'005'000'000},
      {-0.25, 0.5, -500'000},
      {2.5e-7, 1.0, 0},
      {5e-7, 1.0, 1},
      {-5e-7, 1.0, -1},
      {-0.0, 1.0, 0},
      {0.0, 5e-324, 0},  // a positive subnormal tick size is a valid tick size
  };
  for (const Case& c : cases) {
    const auto r = price_to_microticks(c.price, c.tick);
    ASSERT_TRUE(r.has_value()) << c.price << " / " << c.tick;
    EXPECT_EQ(i128_to_decimal(*r), i128_to_decimal(c.expected)) << c.price << " / " << c.tick;
  }
}

TEST(PriceToMicroticks, RangeEdgesAreHalfOpen) {
  // -2^127 itself is the smallest value; 2^127 is already out of range.
  const auto lowest = price_to_microticks(-kTwoPow127 / 1e6, 1.0);
  ASSERT_TRUE(lowest.has_value());
  EXPECT_EQ(*lowest, kI128Min);
  EXPECT_FALSE(price_to_microticks(kTwoPow127 / 1e6, 1.0).has_value());
  const double just_below = std::nextafter(kTwoPow127 / 1e6, 0.0);
  const auto below_top = price_to_microticks(just_below, 1.0);
  ASSERT_TRUE(below_top.has_value());
  EXPECT_EQ(*below_top, static_cast<i128>(just_below * 1e6));
  EXPECT_GT(*below_top, pow2(126));
}

TEST(PriceToMicroticks, RejectsInvalidInputs) {
  struct Case {
    double price, tick;
  };
  const Case cases[] = {
      {1.0, 0.0},   {1.0, -0.0},  {1.0, -0.5}, {1.0, kNaN}, {1.0, kInf}, {kNaN, 1.0},
      {kInf, 1.0},  {-kInf, 1.0}, {1e33, 1.0},  // scaled value beyond 2^127
      {1.0, 1e-320},                            // quotient overflows to infinity
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(price_to_microticks(c.price, c.tick).has_value()) << c.price << " / " << c.tick;
  }
}

TEST(ExactRational, NormalisesSignAndCommonFactors) {
  struct Case {
    i128 n, d;
    ExactRational expected;
  };
  const Case cases[] = {
      {6, -4, q(-3, 2)},
      {0, 5, q(0, 1)},
      {0, -7, q(0, 1)},
      {-9, -12, q(3, 4)},
      {kI128Min, 2, q(-pow2(126), 1)},
      {kI128Max, kI128Max, q(1, 1)},
      {kI128Min, kI128Min / 2 * -1, q(-2, 1)},
  };
  for (const Case& c : cases) {
    const auto r = ExactRational::make(c.n, c.d);
    ASSERT_TRUE(r.has_value()) << i128_to_decimal(c.n) << "/" << i128_to_decimal(c.d);
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(ExactRational, FailsOnZeroDenominatorAndUnnegatableMinimum) {
  EXPECT_FALSE(ExactRational::make(1, 0).has_value());
  EXPECT_FALSE(ExactRational::make(kI128Min, -1).has_value());
  EXPECT_FALSE(ExactRational::make(4, kI128Min).has_value());
  EXPECT_FALSE(ExactRational::checked_div(q(1, 2), q(0, 1)).has_value());
  EXPECT_FALSE(ExactRational::abs(q(kI128Min, 1)).has_value());
  EXPECT_FALSE(ExactRational::checked_sub(q(0, 1), q(kI128Min, 1)).has_value());
}

TEST(ExactRational, ArithmeticIsExactAndReduced) {
  using Op = Exact<ExactRational> (*)(const ExactRational&, const ExactRational&);
  struct Case {
    const char* name;
    Op op;
    ExactRational a, b, expected;
  };
  const Case cases[] = {
      {"add", &ExactRational::checked_add, q(1, 2), q(1, 3), q(5, 6)},
      {"add to zero", &ExactRational::checked_add, q(1, 6), q(-1, 6), q(0, 1)},
      {"sub", &ExactRational::checked_sub, q(1, 2), q(1, 3), q(1, 6)},
      {"sub negative", &ExactRational::checked_sub, q(-1, 4), q(3, 4), q(-1, 1)},
      {"div", &ExactRational::checked_div, q(3, 4), q(-9, 8), q(-2, 3)},
  };
  for (const Case& c : cases) {
    const auto r = c.op(c.a, c.b);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*r, c.expected) << c.name;
  }
  EXPECT_EQ(*ExactRational::abs(q(-3, 2)), q(3, 2));
  EXPECT_EQ(*ExactRational::from_product(6, -5, 4), q(-15, 2));
  EXPECT_DOUBLE_EQ(*ExactRational::to_f64(q(-15, 2)), -7.5);
}

TEST(ExactRational, IntermediateOverflowFailsEvenWhenTheResultWouldFit) {
  // 1/2^64 + 1/2^64 = 1/2^63, but the product of the denominators is 2^128.
  const ExactRational tiny = q(1, pow2(64));
  EXPECT_FALSE(ExactRational::checked_add(tiny, tiny).has_value());
  EXPECT_FALSE(ExactRational::checked_sub(tiny, q(-1, pow2(64))).has_value());
  EXPECT_FALSE(ExactRational::checked_add(q(kI128Max, 1), q(1, 1)).has_value());
  EXPECT_FALSE(ExactRational::from_product(kI128Max, 2, 2).has_value());
  EXPECT_FALSE(ExactRational::compare(q(kI128Max, 3), q(kI128Max, 5)).has_value());
}

TEST(ExactRational, ComparesByCrossMultiplication) {
  EXPECT_EQ(*ExactRational::compare(q(1, 3), q(1, 2)), std::strong_ordering::less);
  EXPECT_EQ(*ExactRational::compare(q(-1, 3), q(-1, 2)), std::strong_ordering::greater);
  EXPECT_EQ(*ExactRational::compare(q(2, 1), q(2, 1)), std::strong_ordering::equal);
}

TEST(ExactLine, ValuesInterceptAndIntersection) {
  const ExactLine action{10, 110'000'000, 15, 5'000'000};
  const ExactLine reaction{15, 104'000'000, 15, 7'000'000};
  EXPECT_EQ(*action.value_at(25), q(115'000'000, 1));
  EXPECT_EQ(*action.value_at(15), q(335'000'000, 3));
  EXPECT_EQ(*action.value_at(10), q(110'000'000, 1));
  EXPECT_EQ(*action.value_at_bar_zero(), q(320'000'000, 3));
  EXPECT_EQ(*reaction.value_at_bar_zero(), q(97'000'000, 1));
  const auto apex = ExactLine::intersection_bar_index(action, reaction);
  ASSERT_TRUE(apex.has_value());
  ASSERT_TRUE(apex->has_value());
  EXPECT_EQ(**apex, q(145, 2));
}

TEST(ExactLine, EqualSlopesHaveNoIntersection) {
  const ExactLine first{0, 0, 2, 6};
  const ExactLine parallel{5, 100, 4, 12};   // same slope 3, reduced differently
  const ExactLine coincident{1, 3, 1, 3};
  for (const ExactLine& other : {parallel, coincident}) {
    const auto r = ExactLine::intersection_bar_index(first, other);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
}

TEST(ExactLine, DegenerateAndOverflowingLinesFail) {
  const ExactLine vertical{3, 10, 0, 5};
  const ExactLine ordinary{0, 0, 1, 1};
  EXPECT_FALSE(vertical.value_at(4).has_value());
  EXPECT_FALSE(vertical.value_at_bar_zero().has_value());
  EXPECT_FALSE(ExactLine::intersection_bar_index(vertical, ordinary).has_value());
  EXPECT_FALSE(ExactLine::intersection_bar_index(ordinary, vertical).has_value());
  // The anchor is negated before the difference is taken.
  EXPECT_FALSE((ExactLine{kI128Min, 0, 1, 1}.value_at(-1).has_value()));
  EXPECT_FALSE((ExactLine{0, 0, 1, kI128Max}.value_at(2).has_value()));
  EXPECT_FALSE((ExactLine{1, kI128Max, 1, 1}.value_at(2).has_value()));
}

}  // namespace
}  // namespace vd::wave_core
