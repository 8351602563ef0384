/*
 * Tests wedge_geometry, which draws one line through points 1 and 3 and another through points 2
 * and 4 of a diagonal, then reports exact widths, the bar where the lines meet and a subtype.
 * Fixed shapes with fractions worked by hand come first, then the epsilon limits and the inputs
 * that give no result. Two seeded random tests then judge one wedge at two bar positions and
 * require answers that differ only by the move, first for the bare geometry and then for a whole
 * rule finding. Both count their useful draws, so a run that compares almost nothing fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "wave_core/rules/diagonal.hpp"
#include "wave_core/rules/hard_rules.hpp"
#include "exact_printing.hpp"

namespace vd::wave_core {

namespace {

using rules::diagonal::wedge_geometry;
using rules::diagonal::WedgeSubtype;

struct BarPrice {
  std::uint64_t bar;
  double price;
};

// Alternating pivots starting with a low for an up pattern.
std::vector<WavePivot> pivots(std::initializer_list<BarPrice> points, WaveDirection direction) {
  std::vector<WavePivot> out;
  // The kind flips at each point, so the list must be in wave order. Bars are neither sorted nor
  // checked, which lets a test put point 3 on the bar of point 1.
  bool high = direction == WaveDirection::Down;
  for (const BarPrice& p : points) {
    WavePivot v;
    v.bar_index = p.bar;
    // One minute per bar, so bar 15 gives 900,000 ms. The cast comes before the product to keep
    // the arithmetic signed.
    v.time_ms = static_cast<std::int64_t>(p.bar) * 60'000;
    v.price = p.price;
    v.kind = high ? PivotKind::High : PivotKind::Low;
    v.scale = PivotScale::Standard;
    // Built from the fields set just above, so it has to follow them.
    v.id = PivotId{v.scale, v.time_ms, v.kind};
    out.push_back(v);
    high = !high;
  }
  return out;
}


// One wedge with its expected result. Widths are exact fractions in millionths of a tick: at tick
// size 1, 23'000'000 over 3 is about 7.67 ticks.
struct WedgeCase {
  const char* name;
  std::vector<WavePivot> points;
  WaveDirection direction;
  ExactRational width_two, width_four;
  // Empty when the lines are parallel. Otherwise it may be a fraction of a bar or negative: the
  // expanding case meets at -15/4, before bar zero.
  std::optional<ExactRational> apex;
  // Set only if both widths are positive in the given direction and differ by enough; the crossed,
  // parallel and wrong-direction cases leave it empty.
  std::optional<WedgeSubtype> subtype;
};

// First case traced: the action line rises 5 over 15 bars from 110 at bar 10, so at bar 15 it
// stands at 111.67, which is 23/3 above point 2 at 104. At bar 30 it stands at 116.67, 17/3 above
// point 4 at 111. The width shrinks by 2 in 15 bars, so the remaining 23/3 is used up 57.5 bars
// after bar 15, at 72.5 or 145/2.
TEST(WedgeGeometry, ClassifiesContractingExpandingAndParallelWedges) {
  const WaveDirection up = WaveDirection::Up, down = WaveDirection::Down;
  const std::vector<WedgeCase> cases = {
      {"contracting up", pivots({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}}, up), up,
       q(23'000'000, 3), q(17'000'000, 3), q(145, 2), WedgeSubtype::Contracting},
      {"contracting down (mirrored)", pivots({{0, 100}, {10, 90}, {15, 96}, {25, 85}, {30, 89}}, down), down,
       q(23'000'000, 3), q(17'000'000, 3), q(145, 2), WedgeSubtype::Contracting},
      {"expanding up", pivots({{0, 100}, {10, 104}, {15, 101}, {25, 110}, {30, 103}}, up), up,
       q(5'000'000, 1), q(9'000'000, 1), q(-15, 4), WedgeSubtype::Expanding},
      {"parallel", pivots({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 109}}, up), up,
       q(23'000'000, 3), q(23'000'000, 3), std::nullopt, std::nullopt},
      // Action line below the reaction line: the boundaries cross, the
      // geometry stays available for the rules to report.
      {"crossed", pivots({{0, 100}, {10, 104}, {15, 106}, {25, 108}, {30, 112}}, up), up,
       q(-2'000'000, 3), q(-8'000'000, 3), q(10, 1), std::nullopt},
      // The wrong direction flips the sign of both widths.
      {"contracting read as down", pivots({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}}, up), down,
       q(-23'000'000, 3), q(-17'000'000, 3), q(145, 2), std::nullopt},
  };
  for (const WedgeCase& c : cases) {
    const auto g = wedge_geometry(c.points, c.direction, 1.0, 0.5);
    // ASSERT rather than EXPECT, because the checks below dereference the result.
    ASSERT_TRUE(g.has_value()) << c.name;
    EXPECT_EQ(g->width_at_wave_two, c.width_two) << c.name;
    EXPECT_EQ(g->width_at_wave_four, c.width_four) << c.name;
    EXPECT_EQ(g->apex_bar_index, c.apex) << c.name;
    EXPECT_EQ(g->subtype, c.subtype) << c.name;
  }
}

TEST(WedgeGeometry, LinesRunThroughWavesOneThreeAndTwoFour) {
  const auto g = wedge_geometry(pivots({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}, {33, 116}},
                                       WaveDirection::Up),
                                WaveDirection::Up, 1.0, 0.5);
  ASSERT_TRUE(g.has_value());
  // A line is kept as its first bar, the value there in millionths of a tick, the run in bars and
  // the rise. Points 1 and 3 give run 25 - 10 = 15 and rise 5 ticks; nothing is divided, so no
  // rounding enters.
  EXPECT_EQ(g->action_line, (ExactLine{10, 110'000'000, 15, 5'000'000}));
  EXPECT_EQ(g->reaction_line, (ExactLine{15, 104'000'000, 15, 7'000'000}));
  EXPECT_EQ(rules::diagonal::wedge_subtype_text(*g->subtype), "contracting");
}

TEST(WedgeGeometry, WidthsAndChangesWithinEpsilonLeaveTheSubtypeOpen) {
  const auto contracting = pivots({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}}, WaveDirection::Up);
  struct Case {
    const char* name;
    double epsilon;
    bool classified;
  };
  // Widths 7.67 and 5.67 ticks, change 2 ticks.
  const Case cases[] = {
      {"all clear", 0.5, true},
      {"change exactly epsilon", 2.0, false},
      {"change just inside", 1.999999, true},
      {"width four within", 6.0, false},
      {"width two within", 8.0, false},
  };
  for (const Case& c : cases) {
    const auto g = wedge_geometry(contracting, WaveDirection::Up, 1.0, c.epsilon);
    ASSERT_TRUE(g.has_value()) << c.name;
    EXPECT_EQ(g->subtype.has_value(), c.classified) << c.name;
  }
}

// Each case spoils one input of a wedge that is otherwise available. Two points of one line on the
// same bar give a run of zero, and points in reverse order a negative one; both must yield an
// empty result.
TEST(WedgeGeometry, UnavailableForBadGeometryAndRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto ok = pivots({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}}, WaveDirection::Up);
  struct Case {
    const char* name;
    std::vector<WavePivot> points;
    double tick, epsilon;
  };
  std::vector<Case> cases = {
      {"point 3 on point 1's bar", pivots({{0, 100}, {10, 110}, {15, 104}, {10, 115}, {30, 111}}, WaveDirection::Up),
       1.0, 0.5},
      {"point 4 on point 2's bar", pivots({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {15, 111}}, WaveDirection::Up),
       1.0, 0.5},
      {"point 3 before point 1", pivots({{0, 100}, {10, 110}, {15, 104}, {5, 115}, {30, 111}}, WaveDirection::Up),
       1.0, 0.5},
      {"four points", std::vector<WavePivot>(ok.begin(), ok.begin() + 4), 1.0, 0.5},
      {"tick size zero", ok, 0.0, 0.5},
      {"tick size NaN", ok, nan, 0.5},
      {"epsilon NaN", ok, 1.0, nan},
      // Micro-tick values near the signed 128-bit limit: the rise overflows.
      {"rise overflows", pivots({{0, 0}, {10, 1.6e32}, {15, 0}, {25, -1.6e32}, {30, 0}}, WaveDirection::Up), 1.0,
       0.5},
  };
  // Only point 2 is spoiled, since a NaN in point 0 would go unnoticed, as the next test shows.
  auto nan_price = ok;
  nan_price[2].price = nan;
  cases.push_back({"NaN price", nan_price, 1.0, 0.5});
  for (const Case& c : cases) {
    EXPECT_FALSE(wedge_geometry(c.points, WaveDirection::Up, c.tick, c.epsilon).has_value()) << c.name;
  }
}

TEST(WedgeGeometry, ReadsOnlyPointsOneToFour) {
  auto points = pivots({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}}, WaveDirection::Up);
  const auto prefix = wedge_geometry(points, WaveDirection::Up, 1.0, 0.5);
  // NaN would spoil any calculation it entered. It is put in point 0 and, through the copy, in a
  // sixth point, so equal results show that neither is read.
  points[0].price = std::numeric_limits<double>::quiet_NaN();
  points.push_back(points[0]);
  const auto full = wedge_geometry(points, WaveDirection::Up, 1.0, 0.5);
  ASSERT_TRUE(prefix.has_value());
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*prefix, *full);
}

// The points moved later by `bars`.
std::vector<WavePivot> moved(std::vector<WavePivot> points, std::uint64_t bars) {
  // Only the bar changes. Times and ids stay as they were, so pivots keep their identity across a
  // move, and the caller's list is untouched because it was passed by value.
  for (WavePivot& p : points) p.bar_index += bars;
  return points;
}

// Within the limits a search relies on when it takes a run at moved bars,
// every wedge moves with its bars: the same availability, widths and subtype,
// the apex later by as many bars. Random wedges over a window of 20,000 bars
// and prices of up to ten million at a tick of 0.01, moved anywhere inside
// the window. Beyond the limits a move can change the answer: prices of 10^13
// at bars near 2^62 overflow in the intercepts that bars near zero give.
TEST(WedgeGeometry, MovesWithItsBarsWithinTheLimits) {
  using rules::diagonal::wedges_move_with_their_bars;
  constexpr std::uint64_t kBars = 20'000;
  constexpr double kTick = 0.01, kEpsilon = 0.005;
  // The precondition for the loop below: equality after a move is promised only while this holds.
  EXPECT_TRUE(wedges_move_with_their_bars(1e7, kTick, kBars));
  // A fixed seed keeps the draws the same from run to run, so the index printed on failure leads
  // back to the same wedge.
  std::mt19937_64 rng(85);
  std::uniform_real_distribution<double> price(-1e7, 1e7);
  std::uniform_int_distribution<std::uint64_t> gap(1, 400);
  int available = 0, with_apex = 0, with_subtype = 0;
  for (int i = 0; i < 20'000; ++i) {
    // Whole ticks, with now and then a long leg or a repeated price.
    std::vector<std::uint64_t> bars{0};
    // Gaps of at least 1 keep the bars strictly rising, so no line has a zero run.
    for (int k = 0; k < 4; ++k) bars.push_back(bars.back() + gap(rng));
    std::vector<BarPrice> points;
    for (const std::uint64_t b : bars) points.push_back({b, std::round(price(rng)) * kTick});
    // Gives points 1 and 3 the same price, which makes the action line flat.
    if (i % 7 == 0) points[3].price = points[1].price;
    const auto direction = i % 2 == 0 ? WaveDirection::Up : WaveDirection::Down;
    const auto base = pivots({points[0], points[1], points[2], points[3], points[4]}, direction);
    // Four gaps reach bar 1,600 at most, so room is at least 18,400 and the subtractions below
    // cannot wrap. Since at + shift is at most room - 1, the last bar stays at or below 19,999.
    const std::uint64_t room = kBars - bars.back();
    const std::uint64_t at = std::uniform_int_distribution<std::uint64_t>(0, room - 1)(rng);
    const std::uint64_t shift = std::uniform_int_distribution<std::uint64_t>(0, room - 1 - at)(rng);
    const auto before = wedge_geometry(moved(base, at + shift), direction, kTick, kEpsilon);
    const auto after = wedge_geometry(moved(base, at), direction, kTick, kEpsilon);
    ASSERT_EQ(before.has_value(), after.has_value()) << i;
    // Both positions are unavailable here, which counts as agreement and leaves nothing more to
    // compare.
    if (!after) continue;
    ++available;
    EXPECT_EQ(before->width_at_wave_two, after->width_at_wave_two) << i;
    EXPECT_EQ(before->width_at_wave_four, after->width_at_wave_four) << i;
    EXPECT_EQ(before->subtype, after->subtype) << i;
    with_subtype += after->subtype.has_value();
    ASSERT_EQ(before->apex_bar_index.has_value(), after->apex_bar_index.has_value()) << i;
    if (!after->apex_bar_index) continue;
    ++with_apex;
    const ExactRational& apex = *before->apex_bar_index;
    // Moves the apex back without leaving exact fractions: 145/2 with a shift of 10 becomes (145 -
    // 20)/2 = 125/2. The cast widens shift before the product.
    EXPECT_EQ(*after->apex_bar_index,
              q(apex.numerator - static_cast<i128>(shift) * apex.denominator, apex.denominator))
        << i;
  }
  // These floors keep the loop from passing on draws that are mostly unavailable or have no apex
  // or subtype.
  EXPECT_GT(available, 10'000);
  EXPECT_GT(with_apex, 10'000);
  EXPECT_GT(with_subtype, 1'000);

  const auto large = pivots({{0, 1e13}, {10, 3e13}, {15, 2e13}, {25, 5e13}, {30, 3e13}}, WaveDirection::Up);
  const std::uint64_t far = std::uint64_t{1} << 62;
  // The same shape is available at bar zero and not at bar 2^62. Its action line rises 2e13, or
  // 2e21 millionths of a tick, and that times 2^62 is about 9e39, far beyond the 1.7e38 that a
  // signed 128-bit number holds.
  EXPECT_TRUE(wedge_geometry(large, WaveDirection::Up, kTick, kEpsilon).has_value());
  EXPECT_FALSE(wedge_geometry(moved(large, far), WaveDirection::Up, kTick, kEpsilon).has_value());
  // The last point lies at far + 30, so the window must be far + 31 bars long to contain it.
  EXPECT_FALSE(wedges_move_with_their_bars(5e13, kTick, far + 31));
  // The limit itself: one more bit of price or bars and it no longer holds.
  EXPECT_TRUE(wedges_move_with_their_bars(std::ldexp(1.0, 63) * kTick / 1e6 / 2, kTick, kBars));
  // This price is 2^63 millionths of a tick; half of it, one line up, is still accepted. The next
  // two lines probe the bar limit alone, at a fixed price.
  EXPECT_FALSE(wedges_move_with_their_bars(std::ldexp(1.0, 63) * kTick / 1e6, kTick, kBars));
  EXPECT_TRUE(wedges_move_with_their_bars(1e7, kTick, (std::uint64_t{1} << 18) - 1));
  EXPECT_FALSE(wedges_move_with_their_bars(1e7, kTick, std::uint64_t{1} << 18));
  EXPECT_FALSE(wedges_move_with_their_bars(std::numeric_limits<double>::infinity(), kTick, kBars));
  EXPECT_FALSE(wedges_move_with_their_bars(1e7, 0.0, kBars));
}

// A count judged at bars `shift` later and then moved back: its passed wedge
// finding, with only the apex worked out again at the new bars, is the finding
// judged there; any other finding is left to be judged again, untouched.
TEST(WedgeGeometry, MovedWedgeFindingIsTheOneJudgedAtTheNewBars) {
  constexpr std::uint64_t kBars = 20'000;
  constexpr double kTick = 0.01;
  const double eps = tick_epsilon(kTick);
  const auto count = [&](std::vector<WavePivot> points, WaveDirection direction) {
    WaveCandidate c;
    c.points = std::move(points);
    c.rule_set = RuleSet::from_id("classic-v3");
    c.tick_size = kTick;
    c.direction = direction;
    c.pattern = WavePattern::Diagonal;
    return c;
  };
  std::mt19937_64 rng(93);
  std::uniform_real_distribution<double> price(1e3, 2e3);
  std::uniform_int_distribution<std::uint64_t> gap(1, 60);
  int moved_findings = 0;
  for (int i = 0; i < 4'000; ++i) {
    std::vector<BarPrice> points{{0, std::round(price(rng)) * kTick * 100}};
    for (int k = 0; k < 5; ++k) points.push_back({points.back().bar + gap(rng), std::round(price(rng)) * kTick * 100});
    // Now and then a wedge that contracts by construction.
    if (i % 3 == 0) {
      const double sign = i % 2 == 0 ? 1.0 : -1.0;
      for (std::size_t k = 1; k < 5; ++k) points[k].price = points[0].price + sign * (k % 2 == 1 ? 10.0 + k : 6.0 + k);
    }
    const auto direction = i % 2 == 0 ? WaveDirection::Up : WaveDirection::Down;
    const auto base = pivots({points[0], points[1], points[2], points[3], points[4], points[5]}, direction);
    const std::uint64_t room = kBars - points.back().bar;
    const std::uint64_t at = std::uniform_int_distribution<std::uint64_t>(0, room - 1)(rng);
    // The draw starts at 1, so taking 1 off cannot wrap below zero. Every fifth round adds 1 and
    // therefore always has a real move.
    const std::uint64_t shift = std::uniform_int_distribution<std::uint64_t>(1, room - at)(rng) - 1 + (i % 5 == 0);
    const auto now = count(moved(base, at), direction);
    const RuleFinding earlier = rules::evaluate_hard_rules(
        rules::code::kDiaWedgeBoundaries, count(moved(base, at + shift), direction), kTick, eps);
    const RuleFinding judged = rules::evaluate_hard_rules(rules::code::kDiaWedgeBoundaries, now, kTick, eps);
    // Works on a copy, so that earlier stays available for comparison if the move is refused.
    RuleFinding f = earlier;
    const bool took = rules::move_wedge_boundaries(f, now.points, kTick);
    EXPECT_EQ(took, !earlier.failed()) << i;
    // A finding that was taken over must equal a fresh judgement at the new bars in full, while a
    // refused one must be left exactly as it was.
    EXPECT_TRUE(f == (took ? judged : earlier)) << i;
    // A shift of zero would pass without moving anything, so it is not counted.
    moved_findings += took && shift != 0;

    // A finding of another rule must be refused whether it passed or failed, because only the
    // wedge finding carries an apex to work out again.
    RuleFinding other = rules::evaluate_hard_rules(rules::code::kDiaWaveTwoOrigin, now, kTick, eps);
    const RuleFinding before = other;
    EXPECT_FALSE(rules::move_wedge_boundaries(other, now.points, kTick)) << i;
    EXPECT_TRUE(other == before) << i;
  }
  EXPECT_GT(moved_findings, 1'000);
}

}  // namespace
}  // namespace vd::wave_core
