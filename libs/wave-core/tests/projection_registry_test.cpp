// The projection registry: contract checks with their exact texts, the
// evidence list of each pattern, and what it does with the components'
// failures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "projection_fixtures.hpp"
#include "wave_core/projection/registry.hpp"

namespace vd::wave_core {
namespace {

using namespace testing;
using namespace projection;
using projection::registry::project_completion;
using R = ProjectionReason;

// Keeps a candidate beside its evaluation because projecting needs both: the evaluation gives the
// key, pattern and validity, the candidate gives the points and tick size. Tests may change the
// points afterwards; the evaluation then still describes the points as they were.
struct Evaluated {
  WaveCandidate candidate;
  CandidateEvaluation evaluation;
};

// Uses EXPECT rather than ASSERT because the function returns a value. When evaluation fails, the
// test is marked as failed and a default evaluation is returned, so the caller runs on. The `e &&`
// guard keeps the second check from reading a missing value, and c.pattern is read before c is
// moved from.
Evaluated evaluated(WaveCandidate c) {
  auto e = candidate::evaluate_candidate(c, false);
  EXPECT_TRUE(e.has_value());
  EXPECT_TRUE(e && e->hard_valid) << pattern_name(c.pattern);
  return {std::move(c), e ? *e : CandidateEvaluation{}};
}

WaveResult<CompletionProjection> project(const Evaluated& e, std::string_view profile = "classic-v3") {
  return project_completion(RuleSet::from_id(profile), e.evaluation, e.candidate.points, e.candidate.tick_size);
}

// Wave one measures 10 and wave three 14, so wave three is the longer and the count carries only
// the origin's invalidation level. Wave five runs from 112 to 120.
Evaluated impulse() {
  return evaluated(make_candidate(WavePattern::Impulse, WaveDirection::Up, {100, 110, 104, 118, 112, 120}));
}

TEST(ProjectionRegistry, ImpulseEvidenceInOrder) {
  const Evaluated e = impulse();
  const auto p = project(e);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->projection_id, "classic-v3-completion-v1:" + e.evaluation.candidate_key);
  EXPECT_EQ(p->completion_leg, WaveLabel::Five);
  EXPECT_EQ(item_ids(p->evidence), (std::vector<std::string>{"IMP-P-001", "IMP-P-002", "IMP-P-003", "IMP-CH-001",
                                                             "IMP-T-001", "IMP-T-002", "IMP-T-003", "IMP-INV-001"}));
  // Three price items, one channel item, three time items and one invalidation item make eight.
  EXPECT_EQ(p->evidence_count, 8u);
  EXPECT_EQ(p->intersection_count, p->completion_intersections.size());
  EXPECT_TRUE(p->endpoint_confirmed);
  // Six points split into a prefix of five, which defines the projection, and the endpoint at
  // index 5, which is only compared with it. The last prefix point is the origin of the projected
  // leg.
  EXPECT_EQ(p->definition.origin.pivot_id, e.candidate.points[4].id);
  EXPECT_EQ(p->definition.prefix_pivot_ids.size(), 5u);
  ASSERT_EQ(p->definition.hard_invalidation_levels.size(), 1u);
  EXPECT_EQ(p->definition.hard_invalidation_levels[0].id, "IMP-INV-001");
  // Invalidation items close the list, so back() is the single level of this count.
  const auto& inv = p->evidence.back();
  EXPECT_EQ(inv.component, ProjectionComponent::HardInvalidation);
  EXPECT_EQ(keys(inv.actual), (std::vector<std::string>{"sourceRuleId", "boundaryPrice", "invalidRelation"}));
  // The origin stands at 112 and the boundary half a tick of 1 above it. The first whole tick
  // beyond 112.5 is 113, which is the lower end of the tradable range checked below.
  EXPECT_DOUBLE_EQ(number_of(inv, "boundaryPrice"), 112.5);
  ASSERT_TRUE(p->tradable_tick_range.has_value());
  EXPECT_EQ(p->tradable_tick_range->lower_price, 113.0);
  ASSERT_TRUE(p->channel.has_value());
  EXPECT_EQ(p->channel->channel_id, "IMP-CH-001");
  ASSERT_TRUE(p->observation.channel_relation.has_value());

  // Wave one longer than wave three adds the wave-three level.
  const Evaluated longer =
      evaluated(make_candidate(WavePattern::Impulse, WaveDirection::Up, {100, 120, 110, 122, 121, 125}));
  // Here wave one is 20 and wave three 122 - 110 = 12, so wave five is also limited by wave
  // three's length. The extra level follows the origin's level, which is why the last two items
  // are read from the back.
  const auto q = project(longer);
  ASSERT_TRUE(q.has_value()) << q.error().message();
  EXPECT_EQ(q->evidence.back().component_id, "IMP-INV-002");
  EXPECT_EQ(q->evidence[q->evidence.size() - 2].component_id, "IMP-INV-001");
}

// Price items, channel item, time items, then the pattern's invalidation items.
TEST(ProjectionRegistry, EvidenceIdsOfEveryOrdinaryPattern) {
  struct Case {
    WavePattern pattern;
    // An initializer_list only refers to its prices. Case is an aggregate, so initialising the
    // `cases` array directly keeps those prices alive as long as the array; copying a Case into a
    // longer-lived container would copy the reference and not the numbers.
    std::initializer_list<double> prices;
    // Holds the price, channel and time ids only. The invalidation items vary with the count and
    // are checked by their component instead.
    std::vector<std::string> ids;
    WaveLabel leg;
  };
  // Patterns whose ids end in UNVERIFIED get one price, one channel and one time item, in the same
  // order as the patterns with numbered targets. The leg is C for four-point patterns and E for
  // six-point ones.
  const Case cases[] = {
      {WavePattern::Zigzag, {100, 110, 104, 115},
       {"ZZ-P-001", "ZZ-P-002", "ZZ-P-003", "ZZ-CH-001", "ZZ-T-001", "ZZ-T-002", "ZZ-T-003"}, WaveLabel::C},
      {WavePattern::Flat, {100, 110, 101, 111}, {"FLT-P-001", "FLT-CH-001", "FLT-T-001", "FLT-T-002", "FLT-T-003"},
       WaveLabel::C},
      {WavePattern::ExpandedFlat, {100, 110, 98, 113},
       {"EFL-P-001", "EFL-P-002", "EFL-CH-001", "EFL-T-001", "EFL-T-002", "EFL-T-003"}, WaveLabel::C},
      {WavePattern::RunningFlat, {100, 110, 98, 108}, {"RFL-P-UNVERIFIED", "RFL-CH-UNVERIFIED", "RFL-T-UNVERIFIED"},
       WaveLabel::C},
      {WavePattern::ContractingTriangle, {100, 120, 104, 116, 108, 112},
       {"TRI-P-001", "TRI-P-002", "TRI-P-003", "TRI-CH-001", "TRI-T-001", "TRI-T-002", "TRI-T-003"}, WaveLabel::E},
      {WavePattern::BarrierTriangle, {100, 120, 104, 116, 104, 112},
       {"BTR-P-UNVERIFIED", "BTR-CH-UNVERIFIED", "BTR-T-UNVERIFIED"}, WaveLabel::E},
      {WavePattern::ExpandingTriangle, {100, 110, 104, 112, 102, 115},
       {"XTR-P-UNVERIFIED", "XTR-CH-UNVERIFIED", "XTR-T-UNVERIFIED"}, WaveLabel::E},
  };
  for (const Case& c : cases) {
    const auto p = project(evaluated(make_candidate(c.pattern, WaveDirection::Up, c.prices)));
    ASSERT_TRUE(p.has_value()) << pattern_name(c.pattern) << ": " << p.error().message();
    EXPECT_EQ(p->completion_leg, c.leg) << pattern_name(c.pattern);
    std::vector<std::string> ids = item_ids(p->evidence);
    // Demands at least one invalidation item after the listed ids. It also ensures that the resize
    // further down shortens the list and never pads it with empty strings.
    ASSERT_GT(ids.size(), c.ids.size()) << pattern_name(c.pattern);
    for (std::size_t i = c.ids.size(); i < ids.size(); ++i) {
      EXPECT_EQ(p->evidence[i].component, ProjectionComponent::HardInvalidation) << ids[i];
    }
    // Cuts off the tail that the loop has just checked, so that the rest can be compared in full
    // and in order.
    ids.resize(c.ids.size());
    EXPECT_EQ(ids, c.ids) << pattern_name(c.pattern);
    EXPECT_EQ(p->evidence_count, p->evidence.size());
  }
}

// Each case starts from copies of one valid impulse and spoils one or two inputs, so the expected
// text shows which check answered first.
TEST(ProjectionRegistry, ContractViolationsWithTheirTexts) {
  const Evaluated base = impulse();
  // The prefix of the error text is the projection id of classic-v3 with the base key. It holds
  // for cases that keep that profile; those that change to classic-v2 need another prefix.
  const std::string id = "classic-v3-completion-v1:" + base.evaluation.candidate_key;
  const auto invariant = [&](std::string_view reason) { return "projection invariant " + id + ": " + std::string(reason); };
  struct Case {
    const char* name;
    std::function<void(CandidateEvaluation&, std::vector<WavePivot>&, double&, std::string&)> change;
    // Empty means that the loop builds the text itself, because its prefix depends on the profile
    // the case has chosen.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown profile", [](auto&, auto&, auto&, std::string& profile) { profile = "classic-v9"; },
       "unsupported wave rule set: classic-v9"},
      // Hard validity comes before the profile.
      {"not hard-valid", [](CandidateEvaluation& ev, auto&, auto&, std::string& profile) {
         // Both faults are set at once. The expected reason is the one about hard validity, but
         // the prefix is already that of classic-v2, since the id is formed from the profile
         // passed in.
         ev.hard_valid = false;
         profile = "classic-v2";
       },
       ""},
      {"profile mismatch", [](auto&, auto&, auto&, std::string& profile) { profile = "classic-v2"; }, ""},
      {"combination", [](CandidateEvaluation& ev, auto&, auto&, auto&) { ev.pattern = WavePattern::Wxy; },
       invariant(registry::kCombinationContract)},
      {"zigzag with five points", [](CandidateEvaluation& ev, auto& pts, auto&, auto&) {
         // A zigzag has four points. Dropping one of the impulse's six leaves five, which is still
         // one too many.
         ev.pattern = WavePattern::Zigzag;
         pts.pop_back();
       },
       invariant(registry::kPointCount)},
      {"developing origin", [](auto&, std::vector<WavePivot>& pts, auto&, auto&) {
         // Index 4 is the origin, part of the prefix that everything is measured from, so it has
         // to be confirmed. Only the endpoint at index 5 may still be developing.
         pts[4].state = PivotState::Developing;
       },
       invariant(registry::kDevelopingPivot)},
      {"points on one bar", [](auto&, std::vector<WavePivot>& pts, auto&, auto&) {
         // Equal bars are enough to fail: bar indexes must rise strictly from point to point.
         pts[2].bar_index = pts[1].bar_index;
       },
       invariant(registry::kBarOrder)},
      // The point checks come before the tick size.
      {"bar order before tick", [](auto&, std::vector<WavePivot>& pts, double& tick, auto&) {
         // Two faults again: the bar order is reported although the tick size of 0 would be
         // refused as well.
         pts[5].bar_index = pts[4].bar_index;
         tick = 0;
       },
       invariant(registry::kBarOrder)},
      {"tick 0", [](auto&, auto&, double& tick, auto&) { tick = 0; },
       "invalid wave setting: candidate tick_size must be positive"},
      {"tick NaN", [](auto&, auto&, double& tick, auto&) { tick = std::nan(""); },
       "invalid wave setting: candidate tick_size must be positive"},
      // The origin level is 112.5, atOrBelow: the boundary itself is invalid.
      {"endpoint on atOrBelow", [](auto&, std::vector<WavePivot>& pts, auto&, auto&) { pts[5].price = 112.5; },
       invariant(registry::kEndpointViolates)},
      {"endpoint not finite", [](auto&, std::vector<WavePivot>& pts, auto&, auto&) {
         // Infinity lies above 112.5, so comparing it with the atOrBelow level would not reject
         // it. The case pins that a non-finite endpoint is refused with the same text.
         pts[5].price = INFINITY;
       },
       invariant(registry::kEndpointViolates)},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case, so that no change leaks into the next one.
    CandidateEvaluation ev = base.evaluation;
    std::vector<WavePivot> pts = base.candidate.points;
    double tick = base.candidate.tick_size;
    std::string profile = "classic-v3";
    c.change(ev, pts, tick, profile);
    const auto r = project_completion(RuleSet::from_id(profile), ev, pts, tick);
    ASSERT_FALSE(r.has_value()) << c.name;
    // Reads ev and profile after the change. For "not hard-valid" the flag is false and picks
    // kMustBeHardValid; for "profile mismatch" it is still true and picks kProfileMismatch.
    const std::string expected = c.message.empty()
                                     ? "projection invariant " +
                                           std::string(registry::projection_version(RuleSet::from_id(profile))) +
                                           ":" + base.evaluation.candidate_key + ": " +
                                           std::string(ev.hard_valid ? registry::kProfileMismatch
                                                                     : registry::kMustBeHardValid)
                                     : c.message;
    EXPECT_EQ(r.error().message(), expected) << c.name;
  }
}

TEST(ProjectionRegistry, EndpointMayDevelopAndMayTouchAnInclusiveLevel) {
  Evaluated e = impulse();
  // Changed after the evaluation, so what is tested is the projection's own treatment of a
  // developing endpoint. It is accepted and shows up only as endpoint_confirmed being false.
  e.candidate.points[5].state = PivotState::Developing;
  const auto developing = project(e);
  ASSERT_TRUE(developing.has_value());
  EXPECT_FALSE(developing->endpoint_confirmed);

  // Wave five may end exactly on 121 + 12.5 (relation above keeps the boundary).
  Evaluated longer = evaluated(make_candidate(WavePattern::Impulse, WaveDirection::Up, {100, 120, 110, 122, 121, 125}));
  // Touching the level passes here, whereas an endpoint exactly on the atOrBelow level of 112.5 is
  // refused in the contract cases. The relation decides, not the distance.
  longer.candidate.points[5].price = 133.5;
  EXPECT_TRUE(project(longer).has_value());
}

TEST(ProjectionRegistry, DiagonalHasOnlyUnverifiedTargets) {
  const Evaluated e =
      evaluated(make_candidate(WavePattern::Diagonal, WaveDirection::Up, {100, 110, 104, 113, 108, 115}));
  const auto p = project(e);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_TRUE(p->target_zones.empty());
  EXPECT_TRUE(p->time_windows.empty());
  EXPECT_TRUE(p->completion_intersections.empty());
  // Guards the three index reads below. Invalidation items may follow, so the size is not pinned
  // exactly.
  ASSERT_GE(p->evidence.size(), 3u);
  EXPECT_EQ(p->evidence[0].component_id, "DIA-P-UNVERIFIED");
  EXPECT_EQ(p->evidence[1].component_id, "DIA-CH-001");
  EXPECT_EQ(p->evidence[2].component_id, "DIA-T-UNVERIFIED");
  // Index 0 is the price item and index 2 the time item. The channel item between them is worked
  // out from the points and stays Applied.
  for (const std::size_t i : {0, 2}) {
    EXPECT_EQ(p->evidence[i].status, ProjectionStatus::Unavailable);
    EXPECT_EQ(p->evidence[i].reasons, (std::vector<R>{R::UnverifiedRuleSetTarget}));
    EXPECT_EQ(p->evidence[i].message_key, "wave.classic.projection.diagonal.unverifiedTarget");
    EXPECT_EQ(std::get<std::string>(p->evidence[i].actual[0].value), "classic-v3");
  }
  EXPECT_EQ(p->evidence[1].status, ProjectionStatus::Applied);
  // The price and time items already make two; the bound is a minimum, so further unavailable
  // items would not fail the test.
  EXPECT_GE(p->unavailable_count, 2u);
}

// The apex at bar 55 cuts the 1.618 window (bar 56) to nothing.
TEST(ProjectionRegistry, TriangleApexConstrainsTheChannelItem) {
  // The points are moved inside the lambda, before evaluation, so that the evaluation belongs to
  // bars 0, 10, 20, 30, 40 and 50. The upper line through (10, 120) and (30, 116) falls 0.2 a bar,
  // the lower one through (20, 104) and (40, 108) rises 0.2, and they meet at bar 55.
  const Evaluated e = evaluated([] {
    WaveCandidate c = make_candidate(WavePattern::ContractingTriangle, WaveDirection::Up, {100, 120, 104, 116, 108, 112});
    for (std::size_t i = 0; i < c.points.size(); ++i) move_point(c, i, 10 * i, static_cast<std::int64_t>(i + 1) * 1000);
    return c;
  }());
  const auto p = project(e);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  const auto* ch = item(p->evidence, "TRI-CH-001");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->status, ProjectionStatus::Constrained);
  EXPECT_EQ(ch->reasons, (std::vector<R>{R::ChannelDomainConstrained}));
  ASSERT_TRUE(p->channel.has_value());
  EXPECT_EQ(p->channel->domain_apex_bar_index, 55.0);
  EXPECT_EQ(p->completion_leg, WaveLabel::E);
  // Bar 54 is the last whole bar before the apex. Wave D lasts 10 bars, so from the origin at bar
  // 40 the windows at bars 46 and 50 remain usable.
  for (const auto& i : p->completion_intersections) EXPECT_LE(i.last_bar_index, 54u);
}

// An up count of the pattern whose points stand ten bars apart from
// `first_bar`, a second apart.
WaveCandidate spaced(WavePattern pattern, std::initializer_list<double> prices, std::uint64_t first_bar) {
  WaveCandidate c = make_candidate(pattern, WaveDirection::Up, prices);
  // Only the bar depends on first_bar. The times are the same for every window, so two counts from
  // this helper differ in nothing but their bars, which is what a later move has to make up for.
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    move_point(c, i, first_bar + 10 * i, static_cast<std::int64_t>(i + 1) * 1000);
  }
  return c;
}

// A copy of a projection shares its evidence: moving the copy to a window
// that starts later (the apex item is worked out again) leaves the projection
// it was copied from as it was, and gives what projecting the moved points
// gives.
TEST(ProjectionRegistry, MovingACopyLeavesTheSharedEvidenceOfTheOriginal) {
  // The earlier count starts at bar 5 and the current one at bar 0: moving by kShift takes 5 from
  // each bar index.
  constexpr std::uint64_t kShift = 5;
  const auto triangle = [](std::uint64_t first_bar) {
    return spaced(WavePattern::ContractingTriangle, {100, 120, 104, 116, 108, 112}, first_bar);
  };
  const Evaluated earlier = evaluated(triangle(kShift));
  const Evaluated now = evaluated(triangle(0));
  const auto original = project(earlier);
  ASSERT_TRUE(original.has_value()) << original.error().message();
  ASSERT_NE(item(original->evidence, "TRI-CH-001"), nullptr);
  CompletionProjection moved = *original;
  // Receives the points at their new bars as well as the shift, because the apex is recomputed
  // from them.
  ASSERT_TRUE(registry::move_bar_indexes(moved, kShift, WavePattern::ContractingTriangle, now.candidate.points,
                                         now.candidate.tick_size));
  // Passes the earlier evaluation with the new points, so that both sides of the comparison take
  // their candidate key from the same evaluation.
  const auto fresh = project_completion(RuleSet::from_id("classic-v3"), earlier.evaluation, now.candidate.points,
                                        now.candidate.tick_size);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
  EXPECT_TRUE(moved == *fresh);
  EXPECT_EQ(number_of(*item(moved.evidence, "TRI-CH-001"), "apexBarIndex"), 55.0);
  // Made again rather than copied, so that it shares nothing with the original.
  const auto again = project(earlier);
  ASSERT_TRUE(again.has_value());
  // The original must still say 60. If the move had written through the shared evidence, it would
  // read 55 here.
  EXPECT_EQ(number_of(*item(original->evidence, "TRI-CH-001"), "apexBarIndex"), 55.0 + kShift);
  EXPECT_TRUE(*original == *again);
}

// A diagonal's apex sits at a fifth of a bar (242.4 bars after its origin):
// moved by any number of bars, the moved projection is the one its moved
// points give, the apex worked out at the new bars rather than carried over.
TEST(ProjectionRegistry, MovingADiagonalWorksItsApexOutAtTheNewBars) {
  const auto at = [](std::uint64_t first_bar) {
    WaveCandidate c = make_candidate(WavePattern::Diagonal, WaveDirection::Up, {100, 110, 104, 113, 108, 115});
    // Uneven gaps give the lines slopes of 3/21 and 4/23. From 110 at bar 10 and 104 at bar 17
    // they meet where 5t = 1212, so t = 242.4.
    const std::uint64_t offsets[] = {0, 10, 17, 31, 40, 52};
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      move_point(c, i, first_bar + offsets[i], static_cast<std::int64_t>(i + 1) * 1000);
    }
    return evaluated(std::move(c));
  };
  for (const std::uint64_t first_bar : {0u, 3u, 12'345u}) {
    const Evaluated now = at(first_bar);
    const auto fresh = project(now);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
    ASSERT_NE(item(fresh->evidence, "DIA-CH-001"), nullptr);
    EXPECT_DOUBLE_EQ(number_of(*item(fresh->evidence, "DIA-CH-001"), "apexBarIndex"), first_bar + 242.4);
    // The original starts `shift` bars later than `now`, so moving it back by that amount has to
    // land on `fresh`. The pairs mix small and large numbers because the rounding of a fractional
    // apex depends on its size.
    for (const std::uint64_t shift : {1u, 7u, 1'000u, 7'654u}) {
      const auto original = project(at(first_bar + shift));
      ASSERT_TRUE(original.has_value()) << original.error().message();
      CompletionProjection moved = *original;
      ASSERT_TRUE(registry::move_bar_indexes(moved, shift, WavePattern::Diagonal, now.candidate.points,
                                             now.candidate.tick_size));
      // An apex rounded at the old bars and then reduced by the shift can differ in its last bits
      // from one rounded at the new bars, so carrying it over could break this equality.
      EXPECT_TRUE(moved == *fresh) << first_bar << " + " << shift;
    }
  }
}

// A copy of a projection shares every list with it. Moving the copy to a
// window that starts later makes the copy's own only the lists that hold bar
// indexes (time windows, intersections); the projection it was copied from
// keeps its bars, and the moved copy is what projecting the moved points gives.
TEST(ProjectionRegistry, MovingACopyMakesItsOwnOnlyTheListsWithBars) {
  constexpr std::uint64_t kShift = 7;
  const auto at = [](std::uint64_t first_bar) {
    return spaced(WavePattern::Impulse, {100, 110, 104, 118, 112, 120}, first_bar);
  };
  const Evaluated earlier = evaluated(at(kShift));
  const Evaluated now = evaluated(at(0));
  const auto original = project(earlier);
  ASSERT_TRUE(original.has_value()) << original.error().message();
  // Sharing checks on empty lists would show little, and the last check of the test reads the
  // first time window, so all three lists must hold something.
  ASSERT_FALSE(original->time_windows.empty());
  ASSERT_FALSE(original->completion_intersections.empty());
  ASSERT_FALSE(original->target_zones.empty());

  CompletionProjection moved = *original;
  // Checked before the move, so that the separate lists found afterwards are known to come from
  // the move and not from the copy.
  EXPECT_TRUE(moved.time_windows.shares_with(original->time_windows));
  EXPECT_TRUE(moved.completion_intersections.shares_with(original->completion_intersections));
  ASSERT_TRUE(registry::move_bar_indexes(moved, kShift, WavePattern::Impulse, now.candidate.points,
                                         now.candidate.tick_size));
  const auto fresh = project(now);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
  EXPECT_TRUE(moved == *fresh);
  EXPECT_FALSE(moved.time_windows.shares_with(original->time_windows));
  EXPECT_FALSE(moved.completion_intersections.shares_with(original->completion_intersections));
  EXPECT_TRUE(moved.target_zones.shares_with(original->target_zones));
  EXPECT_TRUE(moved.definition.hard_invalidation_levels.shares_with(original->definition.hard_invalidation_levels));
  EXPECT_TRUE(moved.definition.prefix_pivot_ids.shares_with(original->definition.prefix_pivot_ids));
  EXPECT_TRUE(moved.observation.target_relations.shares_with(original->observation.target_relations));
  // An impulse's evidence stays shared after the move, unlike that of triangles and diagonals,
  // whose channel item holds an apexBarIndex that has to be rewritten.
  EXPECT_TRUE(moved.evidence.shares_with(original->evidence));
  // Made again rather than copied, so that it shares nothing with the original.
  const auto again = project(earlier);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*original == *again);
  // Wave one lasts 10 bars and its first window is 6 bars long from the origin: bar 47 + 6 = 53 in
  // the original, 40 + 6 = 46 in the moved copy, 7 apart.
  EXPECT_EQ(original->time_windows[0].first_bar_index, moved.time_windows[0].first_bar_index + kShift);
}

// Bars near 2^64 and a slope of denominator 3: the channel itself fits, its
// intersections do not.
TEST(ProjectionRegistry, IntersectionOverflowDropsTheChannel) {
  const std::uint64_t b = 18'000'000'000'000'000'000ull;
  WaveCandidate c;
  // The line through points 2 and 4 rises 8,000,002,000,000 over 3 bars, which does not divide
  // evenly, so the slope keeps its denominator of 3. Wave one lasts a single bar, so the time
  // windows stay close to the origin and still fit below 2^64.
  c.points = pivots_at({{b, 1e12}, {b + 1, 5e12}, {b + 2, 3e12}, {b + 4, 2e13}, {b + 5, 11'000'002'000'000.0},
                        {b + 7, 1.5e13}});
  c.rule_set = RuleSet::from_id("classic-v3");
  c.tick_size = 1.0;
  c.pattern = WavePattern::Impulse;
  const Evaluated e = evaluated(c);
  const auto p = project(e);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  // The failure stays local: price targets and time windows survive, while the channel, its
  // intersections and the observed channel relation are dropped together, leaving no half-filled
  // channel.
  EXPECT_FALSE(p->target_zones.empty());
  EXPECT_FALSE(p->time_windows.empty());
  EXPECT_FALSE(p->channel.has_value());
  EXPECT_TRUE(p->completion_intersections.empty());
  EXPECT_EQ(p->intersection_count, 0u);
  const auto* ch = item(p->evidence, "IMP-CH-001");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->status, ProjectionStatus::Unavailable);
  EXPECT_EQ(ch->reasons, (std::vector<R>{R::NumericRangeExceeded}));
  EXPECT_FALSE(p->observation.channel_relation.has_value());
}

// The line from (10, 104) to (20, 112) passes through 108 at bar 15, which is just where point 3
// stands. Its parallel through point 3 is therefore the same line, and there is no channel between
// them.
TEST(ProjectionRegistry, CoincidentChannelGivesNoIntersections) {
  // The registry does not re-judge the count; an evaluation marked
  // hard-valid is enough to reach the channel.
  CandidateEvaluation ev;
  // Any key will do, as the test does not check the id. The rule set must match the one passed to
  // project_completion, or the profile check would answer before the channel is reached.
  ev.candidate_key = "k";
  ev.rule_set = RuleSet::from_id("classic-v3");
  ev.hard_valid = true;
  ev.pattern = WavePattern::Impulse;
  const auto pts = pivots_at({{0, 100}, {5, 110}, {10, 104}, {15, 108}, {20, 112}, {25, 115}});
  const auto p = project_completion(ev.rule_set, ev, pts, 1.0);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(item(p->evidence, "IMP-CH-001")->reasons, (std::vector<R>{R::CoincidentChannelLines}));
  EXPECT_FALSE(p->channel.has_value());
  EXPECT_TRUE(p->completion_intersections.empty());
}

}  // namespace
}  // namespace vd::wave_core
