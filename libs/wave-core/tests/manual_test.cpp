/*
 * Runs hand-drawn counts through validate_manual_count, manual_candidate and leg_range_is_clean
 * and compares the exact results. Most counts start from drawn() or impulse(), and a field is then
 * altered so that a chosen check decides the outcome. Validation can end in three ways: an error,
 * a success marked Incomplete that carries one note and no evaluation, or a success with an
 * evaluation that is Valid or Invalid and lists the rule findings. Texts, keys and the order of
 * findings are compared literally, so a change to wording or check order in the library shows up
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "candidate_fixtures.hpp"
#include "manual_fixtures.hpp"
#include "wave_core/candidate.hpp"
#include "wave_core/manual.hpp"

namespace vd::wave_core::manual {
namespace {

using P = WavePattern;
// NaN is false in every ordered comparison, so a check written as "reject when tick <= 0" would
// let it through. The cases using it hold the checks to the form that refuses it. It also never
// equals itself, so the tests compare messages or booleans for such input, not the values.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

WavePointLabel label(WaveLabel l) { return point_label(l); }

using testing::drawn;

// A valid up impulse, and one whose wave four ends below wave one's end.
ManualCount impulse() { return drawn(P::Impulse, kUp, {100, 110, 104, 118, 112, 120}); }
// p4 at 108 lies below p1 at 110, which breaks only the last impulse rule. Wave three (104 to 125,
// 21 points) is still longer than wave one (10 points), so the other four rules pass.
ManualCount overlapping_impulse() { return drawn(P::Impulse, kUp, {100, 110, 104, 125, 108, 130}); }

// Gives a placeholder text for an accepted count, so a missing error appears as a plain text
// mismatch and error() is not read from a success.
std::string error_text(const ManualCount& count) {
  const auto r = validate_manual_count(count);
  return r ? std::string("(no error)") : r.error().message();
}

// Cases with two faults fix which one is reported: the overall anchor count before the tick size,
// the tick size before the pattern's own point count, a label before an id, and a lower anchor
// index before a higher one.
TEST(ManualCountValidation, RejectsMalformedCountsWithTheirMessages) {
  struct Case {
    const char* name;
    ManualCount count;
    std::string message;
  };
  std::vector<Case> cases;
  {
    ManualCount c = impulse();
    c.anchors.clear();
    // An empty count shares the message of an overlong one, so the expected text has 0 exceeding
    // 256.
    cases.push_back({"no anchors", c, "manual anchor count 0 exceeds supported maximum 256"});
  }
  {
    // The count is checked before the tick size.
    ManualCount c = drawn(P::Impulse, kUp, {}, "classic-v3", kNan);
    // One anchor over the maximum. They all share time 0, so they would also fail the strict time
    // order at index 1 if the anchors were looked at first.
    for (std::uint64_t i = 0; i < 257; ++i) c.anchors.push_back({"a" + std::to_string(i), i, 0, 1.0, {}});
    cases.push_back({"257 anchors", c, "manual anchor count 257 exceeds supported maximum 256"});
  }
  // Negative zero compares equal to zero, so it is not positive either. Positive infinity is
  // greater than zero but is refused with the same text, so the check needs finiteness as well as
  // sign.
  for (const double tick : {0.0, -1.0, -0.0, kNan, kInf, -kInf}) {
    // The tick size is checked before the pattern's point count.
    ManualCount c = drawn(P::Impulse, kUp, {1, 2, 3, 4, 5, 6, 7}, "classic-v3", tick);
    cases.push_back({"bad tick size", c, "invalid wave setting: manual tick_size must be positive"});
  }
  // The limit here is the pattern's own number of points: an impulse has an origin and five wave
  // ends, so six, and a zigzag has an origin and three, so four.
  cases.push_back({"seven impulse anchors", drawn(P::Impulse, kUp, {1, 2, 3, 4, 5, 6, 7}),
                   "manual anchor count 7 exceeds supported maximum 6"});
  cases.push_back({"five zigzag anchors", drawn(P::Zigzag, kUp, {1, 2, 3, 4, 5}),
                   "manual anchor count 5 exceeds supported maximum 4"});
  // A combination with too many points is an error, although one with exactly four gets only a
  // note in the next test.
  cases.push_back({"five wxy anchors", drawn(P::Wxy, kUp, {1, 2, 3, 4, 5}),
                   "manual anchor count 5 exceeds supported maximum 4"});
  {
    // Just two of the four zigzag points are drawn, yet the result is an error and not an
    // incomplete note: the anchors that are present must be well formed first.
    ManualCount c = drawn(P::Zigzag, kUp, {100, 90});
    c.anchors[1].label = label(WaveLabel::B);  // origin, b: the a is missing
    cases.push_back({"skipped label", c, "manual anchor label is invalid at index 1"});
  }
  {
    ManualCount c = impulse();
    c.anchors[0].label = label(WaveLabel::One);
    cases.push_back({"first point labelled one", c, "manual anchor label is invalid at index 0"});
  }
  {
    ManualCount c = impulse();
    c.anchors[3].label = WavePointLabel::Any;
    cases.push_back({"label of no point", c, "manual anchor label is invalid at index 3"});
  }
  {
    ManualCount c = drawn(P::TripleZigzag, kUp, {100, 90, 95, 85, 92, 80});
    c.anchors[4].label = label(WaveLabel::Y);  // the second x is an x too
    cases.push_back({"triple zigzag second x", c, "manual anchor label is invalid at index 4"});
  }
  {
    ManualCount c = impulse();
    // The first use of "p1", at index 1, is accepted; the fault is reported on the later anchor
    // that repeats it.
    c.anchors[3].id = "p1";
    cases.push_back({"repeated id", c, "manual anchor id is empty or duplicated at index 3"});
  }
  {
    ManualCount c = impulse();
    c.anchors[2].id.clear();
    cases.push_back({"empty id", c, "manual anchor id is empty or duplicated at index 2"});
  }
  {
    ManualCount c = impulse();
    c.anchors[1].id = "p0";
    c.anchors[1].label = label(WaveLabel::Two);
    cases.push_back({"label before id", c, "manual anchor label is invalid at index 1"});
  }
  for (const double price : {kNan, kInf, -kInf}) {
    ManualCount c = impulse();
    c.anchors[4].price = price;
    cases.push_back({"non-finite price", c, "manual anchor price is non-finite at index 4"});
  }
  {
    ManualCount c = impulse();
    // Bars still rise from 15 to 20 here. Time and bar index must each increase strictly, so one
    // of them standing still is enough to fail, as the next case shows the other way round.
    c.anchors[2].time_ms = c.anchors[1].time_ms;
    cases.push_back({"equal times", c, "manual anchors are not strictly ordered at index 2"});
  }
  {
    ManualCount c = impulse();
    c.anchors[2].bar_index = c.anchors[1].bar_index;
    cases.push_back({"equal bars", c, "manual anchors are not strictly ordered at index 2"});
  }
  {
    ManualCount c = impulse();
    // The bar becomes 29 after 30 while the time still moves from 30000 to 35000.
    c.anchors[5].bar_index = c.anchors[4].bar_index - 1;
    cases.push_back({"later time, earlier bar", c, "manual anchors are not strictly ordered at index 5"});
  }
  {
    // Anchors are checked one at a time: anchor 1's order fails before anchor 2's label.
    ManualCount c = impulse();
    // The time becomes 9999, one millisecond before anchor 0, while the bar index stays later.
    c.anchors[1].time_ms = c.anchors[0].time_ms - 1;
    c.anchors[2].label = label(WaveLabel::Five);
    cases.push_back({"first failing anchor wins", c, "manual anchors are not strictly ordered at index 1"});
  }
  cases.push_back({"diagonal under classic-v1", drawn(P::Diagonal, kUp, {100, 110, 104, 116, 111, 120}, "classic-v1"),
                   "wave rule set classic-v1 does not support ordinary candidate pattern Diagonal"});
  // RuleSet::from_id takes the unknown id without failing; the refusal comes only when a complete
  // count is to be evaluated. The same id on a short flat is accepted in the next test.
  cases.push_back({"unknown rule set", drawn(P::Zigzag, kDown, {100, 90, 95, 85}, "classic-v9"),
                   "unsupported wave rule set: classic-v9"});
  cases.push_back({"running flat under classic-v2", drawn(P::RunningFlat, kUp, {100, 110, 98, 108}, "classic-v2"),
                   "wave rule set classic-v2 does not support ordinary candidate pattern RunningFlat"});

  // EXPECT, not ASSERT, so one wrong message does not hide the cases after it.
  for (const Case& c : cases) EXPECT_EQ(error_text(c.count), c.message) << c.name;
}

// An unfinished count is a success, not an error. A short one names its pattern and how many
// points were drawn, so three zigzag points give "manual:incomplete:zigzag:3". A complete
// combination gets a different key and no point count, and is not evaluated either.
TEST(ManualCountValidation, ReportsShortAndCombinationCountsAsIncompleteNotes) {
  struct Case {
    const char* name;
    ManualCount count;
    std::string message;
    std::string key;
  };
  const std::string incomplete = "wave.manual.incomplete";
  const std::string combination = "wave.manual.combinationReferenceRequired";
  const std::vector<Case> cases = {
      {"zigzag of three points", drawn(P::Zigzag, kUp, {100, 110, 104}), "manual:incomplete:zigzag:3", incomplete},
      {"impulse of four points", drawn(P::Impulse, kDown, {100, 90, 95, 80}), "manual:incomplete:impulse:4",
       incomplete},
      {"origin alone", drawn(P::ExpandingTriangle, kUp, {100}), "manual:incomplete:expandingTriangle:1", incomplete},
      {"short triple zigzag", drawn(P::TripleZigzag, kUp, {100, 110, 104, 118, 112}),
       "manual:incomplete:tripleZigzag:5", incomplete},
      // Not evaluated, so a rule set that could not judge it does not matter yet.
      {"short count, unknown rule set", drawn(P::Flat, kUp, {100, 110}, "classic-v9"), "manual:incomplete:flat:2",
       incomplete},
      {"complete wxy", drawn(P::Wxy, kUp, {100, 110, 104, 118}, "classic-v4"),
       "manual:combination-reference-required:wxy", combination},
      {"complete double zigzag", drawn(P::DoubleZigzag, kDown, {100, 90, 95, 85}, "classic-v5"),
       "manual:combination-reference-required:doubleZigzag", combination},
      {"complete wxyxz", drawn(P::Wxyxz, kUp, {100, 110, 104, 118, 112, 125}, "classic-v1"),
       "manual:combination-reference-required:wxyxz", combination},
  };
  for (const Case& c : cases) {
    const auto r = validate_manual_count(c.count);
    // Must stop the test on failure, because the lines below read through r.
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->validity, ManualValidity::Incomplete) << c.name;
    EXPECT_FALSE(r->evaluation.has_value()) << c.name;
    EXPECT_EQ(r->normalized_anchors, c.count.anchors) << c.name;
    ASSERT_EQ(r->findings.size(), 1u) << c.name;
    const ManualFinding& note = r->findings[0];
    EXPECT_EQ(note.message, c.message) << c.name;
    EXPECT_EQ(note.message_key, c.key) << c.name;
    // The note's status is Passed even though the count is unfinished, so a caller has to read
    // validity, not the status, to tell the two apart.
    EXPECT_EQ(note.status, ManualFindingStatus::Passed) << c.name;
    EXPECT_FALSE(note.rule.has_value()) << c.name;
    EXPECT_TRUE(note.actual.empty() && note.expected.empty()) << c.name;
    std::vector<std::string> ids;
    for (const ManualAnchor& a : c.count.anchors) ids.push_back(a.id);
    // The note points at every drawn anchor, in input order.
    EXPECT_EQ(note.anchor_ids, ids) << c.name;
  }
}

TEST(ManualCountValidation, ValidCountReportsEveryRulePassedInTheUsersTerms) {
  const ManualCount count = impulse();
  const auto r = validate_manual_count(count);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->validity, ManualValidity::Valid);
  ASSERT_TRUE(r->evaluation.has_value());
  EXPECT_TRUE(r->evaluation->hard_valid);
  // The key joins rule set, pattern, direction and scale, then each point's time and kind. drawn()
  // puts p0 at bar 10, so time 10000, and an up count starts on a low: "10000-l".
  EXPECT_EQ(r->evaluation->candidate_key, "classic-v3:impulse:up:standard:10000-l>15000-h>20000-l>25000-h>30000-l>35000-h");

  const std::vector<std::string> codes = {"IMP-H-001", "IMP-H-002", "IMP-H-003", "IMP-H-004", "IMP-H-005"};
  // Findings are matched to codes by position, so the sizes must agree before the loop indexes
  // both.
  ASSERT_EQ(r->findings.size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const ManualFinding& f = r->findings[i];
    EXPECT_EQ(f.message, "manual:" + r->evaluation->candidate_key + ":" + codes[i]);
    EXPECT_EQ(f.status, ManualFindingStatus::Passed) << codes[i];
    ASSERT_TRUE(f.rule.has_value());
    EXPECT_EQ(hard_rule_short_code(*f.rule), codes[i]);
    EXPECT_EQ(f.message_key, hard_rule_id_text(*f.rule));
    EXPECT_FALSE(f.anchor_ids.empty()) << codes[i];
  }
  // The order rule looks at every point.
  EXPECT_EQ(r->findings[0].anchor_ids, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5"}));
}

TEST(ManualCountValidation, BrokenRuleIsAFailedFindingOnTheAnchorsItInvolves) {
  const ManualCount count = overlapping_impulse();
  const auto r = validate_manual_count(count);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->validity, ManualValidity::Invalid);
  ASSERT_TRUE(r->evaluation.has_value());
  EXPECT_FALSE(r->evaluation->hard_valid);
  // Every rule is run: the failure does not cut the list short.
  ASSERT_EQ(r->findings.size(), 5u);
  ASSERT_EQ(r->evaluation->findings.size(), 5u);

  const ManualFinding& overlap = r->findings[4];
  EXPECT_EQ(overlap.status, ManualFindingStatus::Failed);
  ASSERT_TRUE(overlap.rule.has_value());
  EXPECT_EQ(hard_rule_short_code(*overlap.rule), "IMP-H-005");
  EXPECT_EQ(overlap.message, "manual:classic-v3:impulse:up:standard:10000-l>15000-h>20000-l>25000-h>30000-l>35000-h:IMP-H-005");
  EXPECT_EQ(overlap.message_key, "wave.classic.impulse.waveFourOverlap");
  // The rule names wave four's end before wave one's; the anchors come in input order.
  EXPECT_EQ(overlap.anchor_ids, (std::vector<std::string>{"p1", "p4"}));
  // The user-facing finding and the evaluation's own finding share index 4, and the actual and
  // expected texts are carried over unchanged.
  const RuleFinding& rule = r->evaluation->findings[4];
  EXPECT_EQ(overlap.actual, rule.actual);
  EXPECT_EQ(overlap.expected, rule.expected);
  EXPECT_FALSE(overlap.actual.empty());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r->findings[i].status, ManualFindingStatus::Passed) << i;
}

TEST(ManualCountValidation, DownCountAndTinyTickAreJudgedLikeAnyCandidate) {
  // A positive subnormal tick size is a valid tick size.
  ManualCount count = drawn(P::Zigzag, kDown, {100, 90, 95, 85}, "classic-v1",
                            std::numeric_limits<double>::denorm_min());
  const auto r = validate_manual_count(count);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->validity, ManualValidity::Valid);
  ASSERT_EQ(r->findings.size(), 2u);
  // A down count starts on a high, so its key begins "10000-h".
  EXPECT_EQ(r->findings[1].message, "manual:classic-v1:zigzag:down:standard:10000-h>15000-l>20000-h>25000-l:ZZ-H-002");

  // Wave b above the origin breaks the zigzag.
  count.anchors[2].price = 101;
  // The order of bars and times is unchanged, so the altered price is not an error: the count is
  // evaluated and comes back Invalid.
  const auto broken = validate_manual_count(count);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->validity, ManualValidity::Invalid);
  EXPECT_EQ(broken->findings[1].status, ManualFindingStatus::Failed);
}

TEST(ManualCandidate, AlternatesKindsFromTheDirectionOnConfirmedStandardPivots) {
  for (const WaveDirection d : {kUp, kDown}) {
    ManualCount count = drawn(P::Flat, d, {100, 110, 101, 111}, "classic-v2", 0.25);
    // Bars now run 10, 15, 40, 25 while times still rise from 10000 to 25000. A conversion that
    // computed one from the other, or sorted by bar, would fail the comparisons below.
    count.anchors[2].bar_index = 40;  // bar and time are taken as drawn, not derived from each other
    const WaveCandidate c = manual_candidate(count);
    EXPECT_EQ(c.rule_set, RuleSet::from_id("classic-v2"));
    EXPECT_EQ(c.tick_size, 0.25);
    EXPECT_EQ(c.direction, d);
    EXPECT_EQ(c.pattern, P::Flat);
    ASSERT_EQ(c.points.size(), 4u);
    // An up count begins at a low and a down count at a high, and kinds alternate from there
    // whatever the prices are.
    PivotKind kind = d == kUp ? PivotKind::Low : PivotKind::High;
    for (std::size_t i = 0; i < 4; ++i) {
      const WavePivot& p = c.points[i];
      const ManualAnchor& a = count.anchors[i];
      EXPECT_EQ(p.bar_index, a.bar_index);
      EXPECT_EQ(p.time_ms, a.time_ms);
      EXPECT_EQ(p.price, a.price);
      EXPECT_EQ(p.kind, kind) << i;
      EXPECT_EQ(p.scale, PivotScale::Standard);
      EXPECT_EQ(p.state, PivotState::Confirmed);
      // The id is built from scale, time and kind, so it must follow the alternating kind and not
      // a fixed one.
      EXPECT_EQ(p.id, (PivotId{PivotScale::Standard, a.time_ms, kind}));
      EXPECT_EQ(p.confirmed_at_ms, a.time_ms);
      EXPECT_EQ(p.strength_atr, 0.0);
      kind = kind == PivotKind::Low ? PivotKind::High : PivotKind::Low;
    }
    // The points pass despite the bar order, since their times and alternating kinds are still in
    // sequence.
    EXPECT_TRUE(candidate::check_candidate_points(c));
  }
}

// Sets only the bar and the price; the other fields keep their defaults, so the cases below vary
// nothing else about a pivot.
WavePivot at(std::uint64_t bar, double price) {
  WavePivot p;
  p.bar_index = bar;
  p.price = price;
  return p;
}

// The start bar must come before the end bar and the prices must differ. Then each pivot strictly
// between the bars must lie in the inclusive price range, whichever way the leg runs. For bar 10
// at 100 to bar 20 at 110, a pivot at 105 fits but one at 110.5 makes the leg unclean.
TEST(LegRangeIsClean, AdmitsOnlyPivotsWithinTheLegsPriceRange) {
  struct Case {
    const char* name;
    std::uint64_t start_bar;
    double start_price;
    std::uint64_t end_bar;
    double end_price;
    std::vector<WavePivot> pivots;
    bool clean;
  };
  const std::vector<Case> cases = {
      {"same bar", 10, 100, 10, 110, {}, false},
      {"end before start", 20, 100, 10, 110, {}, false},
      {"equal prices", 10, 100, 20, 100, {}, false},
      {"no pivots", 10, 100, 20, 110, {}, true},
      {"no pivot between the bars", 10, 100, 20, 110, {at(5, 200), at(25, 0)}, true},
      {"pivot at the end price", 10, 100, 20, 110, {at(15, 110)}, true},
      {"pivot at the start price", 10, 100, 20, 110, {at(15, 100)}, true},
      {"pivot above a rising leg", 10, 100, 20, 110, {at(12, 105), at(15, 110.5)}, false},
      {"pivot below a rising leg", 10, 100, 20, 110, {at(15, 99.5)}, false},
      {"pivot on the start bar is ignored", 10, 100, 20, 110, {at(10, 90)}, true},
      {"pivot on the end bar is ignored", 10, 100, 20, 110, {at(20, 120)}, true},
      {"pivot inside a falling leg", 10, 110, 20, 100, {at(15, 100), at(16, 110)}, true},
      {"pivot below a falling leg", 10, 110, 20, 100, {at(15, 99)}, false},
      {"NaN pivot between the bars", 10, 100, 20, 110, {at(15, kNan)}, false},
      {"NaN pivot outside the bars", 10, 100, 20, 110, {at(30, kNan)}, true},
      {"NaN start, pivot between", 10, kNan, 20, 110, {at(15, 105)}, false},
      {"NaN end, pivot between", 10, 100, 20, kNan, {at(15, 105)}, false},
      {"NaN start, nothing between", 10, kNan, 20, 110, {at(20, 105)}, true},
  };
  // The NaN rows fix how comparisons must be written. A NaN end price is not equal to the other
  // price, so the leg is not refused for that alone and is clean with nothing in between. Once a
  // pivot lies between the bars, "inside the range" cannot be true, so the result is false.
  for (const Case& c : cases) {
    EXPECT_EQ(leg_range_is_clean(c.start_bar, c.start_price, c.end_bar, c.end_price, c.pivots), c.clean) << c.name;
  }
}

}  // namespace
}  // namespace vd::wave_core::manual
