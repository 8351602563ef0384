// The registry over many random hard-valid counts of every ordinary pattern:
// it never fails beyond its contract, never publishes more than the fixed
// number of intersections or a non-finite number, and repeats itself exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "projection_fixtures.hpp"
#include "wave_core/projection/registry.hpp"

namespace vd::wave_core {
namespace {

using namespace projection;

bool finite(double v) { return std::isfinite(v); }

bool finite(const std::vector<EvidenceValue>& values) {
  for (const EvidenceValue& v : values) {
    if (const double* d = std::get_if<double>(&v.value); d && !finite(*d)) return false;
  }
  return true;
}

bool finite(const ChannelLineSummary& l) { return finite(l.anchor_price); }
bool finite(const BoundarySegment& s) { return finite(s.first_price) && finite(s.last_price); }

// Every double the record publishes.
bool all_finite(const CompletionProjection& p) {
  bool ok = finite(p.definition.origin.price) && finite(p.observation.endpoint.price);
  for (const auto& l : p.definition.hard_invalidation_levels) ok = ok && finite(l.boundary_price);
  for (const auto& z : p.target_zones) {
    ok = ok && finite(z.lower_price) && finite(z.upper_price);
    for (const double d : z.ideal_prices) ok = ok && finite(d);
  }
  if (p.channel) {
    ok = ok && finite(p.channel->tick_size) && finite(p.channel->minimum_half_width) &&
         finite(p.channel->reference_line) && finite(p.channel->target_line) &&
         (!p.channel->domain_apex_bar_index || finite(*p.channel->domain_apex_bar_index));
  }
  for (const auto& b : {p.hard_valid_price_range.lower, p.hard_valid_price_range.upper}) {
    ok = ok && (!b || finite(b->price));
  }
  if (p.tradable_tick_range) {
    for (const auto& b : {p.tradable_tick_range->lower_price, p.tradable_tick_range->upper_price}) {
      ok = ok && (!b || finite(*b));
    }
  }
  for (const auto& i : p.completion_intersections) {
    for (const auto& s : i.lower_boundary) ok = ok && finite(s);
    for (const auto& s : i.upper_boundary) ok = ok && finite(s);
  }
  for (const auto& e : p.evidence) ok = ok && finite(e.actual) && finite(e.expected);
  return ok;
}

// Shapes that pass their rules, as price offsets per point in units of an up
// count; each draw scales, stretches and jitters one of them.
struct Shape {
  WavePattern pattern;
  std::vector<double> offsets;
};
const Shape kShapes[] = {
    {WavePattern::Impulse, {0, 10, 4, 18, 12, 20}},
    {WavePattern::Diagonal, {0, 10, 4, 13, 8, 15}},
    {WavePattern::Zigzag, {0, 10, 4, 15}},
    {WavePattern::Flat, {0, 10, 1, 11}},
    {WavePattern::ExpandedFlat, {0, 10, -2, 13}},
    {WavePattern::RunningFlat, {0, 10, -2, 8}},
    {WavePattern::ContractingTriangle, {0, 20, 4, 16, 8, 12}},
    {WavePattern::BarrierTriangle, {0, 20, 4, 16, 4, 12}},
    {WavePattern::ExpandingTriangle, {0, 10, 4, 12, 2, 15}},
};

TEST(ProjectionProperty, RandomHardValidCountsKeepTheContract) {
  std::mt19937_64 rng(62);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double ticks[] = {0.00001, 0.01, 0.25, 1.0};
  // A hard-valid count satisfies its own endpoint levels, so no contract
  // error should arise at all; this is the one a rounding difference between
  // the rules and the levels could raise.
  const std::set<std::string_view> allowed = {registry::kEndpointViolates};

  // About four seconds in a release build; the sanitizer builds run a tenth.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr std::size_t kCounts = 10'000;
#else
  constexpr std::size_t kCounts = 100'000;
#endif
  std::size_t projected = 0;
  std::size_t with_intersections = 0;
  std::size_t attempts = 0;
  while (projected < kCounts && attempts < 20 * kCounts) {
    ++attempts;
    const Shape& shape = kShapes[rng() % std::size(kShapes)];
    const WaveDirection direction = rng() % 2 ? WaveDirection::Up : WaveDirection::Down;
    const double tick = ticks[rng() % std::size(ticks)];
    const double unit_move = tick * static_cast<double>(1 + rng() % 200);
    const double base = tick * static_cast<double>(10'000 + rng() % 100'000);
    const double s = direction == WaveDirection::Up ? 1.0 : -1.0;

    WaveCandidate c;
    c.rule_set = RuleSet::from_id("classic-v3");
    c.tick_size = tick;
    c.pattern = shape.pattern;
    c.direction = direction;
    std::uint64_t bar = rng() % 1'000'000;
    bool high = direction == WaveDirection::Down;
    for (const double offset : shape.offsets) {
      const double jitter = (unit(rng) - 0.5) * 3;  // up to a leg unit and a half either way
      WavePivot p;
      p.bar_index = bar;
      p.time_ms = static_cast<std::int64_t>(bar) * 1000;
      p.price = std::round((base + s * (offset + jitter) * unit_move) / tick) * tick;
      p.kind = high ? PivotKind::High : PivotKind::Low;
      p.scale = PivotScale::Standard;
      p.id = PivotId{p.scale, p.time_ms, p.kind};
      p.confirmed_at_ms = p.time_ms + 1;
      c.points.push_back(p);
      high = !high;
      bar += 1 + rng() % 40;
    }
    if (rng() % 4 == 0) c.points.back().state = PivotState::Developing;
    const auto ev = candidate::evaluate_candidate(c, false);
    if (!ev || !ev->hard_valid) continue;
    ++projected;

    const auto p = registry::project_completion(c.rule_set, *ev, c.points, c.tick_size);
    if (!p) {
      const auto* inv = p.error().get_if<WaveAnalysisError::ProjectionInvariant>();
      ASSERT_TRUE(inv && allowed.count(inv->reason)) << p.error().message();
      continue;
    }
    ASSERT_LE(p->completion_intersections.size(), registry::kMaxCompletionIntersections);
    ASSERT_TRUE(all_finite(*p)) << ev->candidate_key;
    with_intersections += p->completion_intersections.empty() ? 0 : 1;
    const auto again = registry::project_completion(c.rule_set, *ev, c.points, c.tick_size);
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(*again == *p) << ev->candidate_key;
  }
  EXPECT_EQ(projected, kCounts);
  // The draws reach the intersection code, not only the early exits.
  EXPECT_GT(with_intersections, kCounts / 20);
}

}  // namespace
}  // namespace vd::wave_core
