/*
 * Checks how strokes become segments, stage by stage. `build_feature_sequence` groups the strokes
 * that run against a segment, `build_segments` looks for the top or bottom in those groups that
 * ends it, and `chain_segments_v1` starts the next segment where the last one ended. A segment's
 * state is later raised by its successor through `confirm_segments`. Most inputs are lists of
 * turning prices that `zigzag` turns into strokes, so the expected strings can be worked out by
 * hand. The two generations run on the same strokes where their results should differ.
 */
#include "chan_core/segment.hpp"

#include <gtest/gtest.h>

#include "stroke_fixtures.hpp"

#include <string>
#include <vector>

namespace vd::chan_core {
namespace {

using test::describe;
using test::zigzag;

using State = ChanStructureState;
constexpr auto kV1 = ChanGeneration::V1;
constexpr auto kV2 = ChanGeneration::V2;

// Stroke i runs from `turns[i]` to `turns[i + 1]`, so n prices make n - 1 strokes. An expected
// element reads: source strokes, direction, high and its stroke, low and its stroke, state.
struct SequenceCase {
  const char* name;
  std::vector<double> turns;
  std::vector<std::string> elements;
};

TEST(FeatureSequence, GroupsTheStrokesAgainstTheSegmentByInclusion) {
  // The second case in numbers: stroke 3 (19 to 16) lies inside stroke 1 (20 to 15). Stroke 5 (21
  // to 15.5) is not in inclusion with 20 to 15, but it gives the group the direction up. Measured
  // upward, the group keeps the higher low and becomes 20 to 16, which stroke 5 does contain, so
  // it is merged after all. The result is high 21 from stroke 5 and low 16 from stroke 3.
  const SequenceCase cases[] = {
      {"each stroke outside the last group opens a group; the first group takes its direction then",
       {10, 20, 15, 25, 18, 30, 22, 28, 21},
       {"1|up|20@1|15@1|confirmed", "3|up|25@3|18@3|confirmed", "5|up|30@5|22@5|confirmed",
        "7|down|28@7|21@7|developing"}},
      {"the first group, measured again with its new direction, takes the stroke after all",
       {10, 20, 15, 19, 16, 21, 15.5, 24, 17},
       {"1,3,5|up|21@5|16@3|confirmed", "7|up|24@7|17@7|developing"}},
      {"a stroke touching the group's high is merged; the tie keeps the earlier stroke",
       {10, 20, 15, 20, 16},
       {"1,3|unknown|20@1|15@1|developing"}},
      {"a down segment reads its up strokes",
       {30, 20, 25, 15, 22, 10, 14},
       {"1|down|25@1|20@1|confirmed", "3|down|22@3|15@3|confirmed", "5|down|14@5|10@5|developing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto strokes = zigzag(c.turns);
    std::vector<std::string> got;
    for (const auto& e : segment::build_feature_sequence(strokes, 0, kV1)) got.push_back(describe(e));
    EXPECT_EQ(got, c.elements);
  }
}

TEST(FeatureSequence, ElementRecordFields) {
  // The same prices as the second case above, now checked field by field. Turn i stands at raw bar
  // 10 * i and at time 10000 * i, and these strokes are confirmed two bars after their end.
  const auto strokes = zigzag({10, 20, 15, 19, 16, 21, 15.5, 24, 17});
  const auto elements = segment::build_feature_sequence(strokes, 0, kV2);
  ASSERT_EQ(elements.size(), 2u);
  const ChanFeatureElement& e = elements[0];
  // The id is made from the generation, the segment direction and the first source stroke's id in
  // lower case. The list of source ids keeps the original spelling.
  EXPECT_EQ(e.id, "chan-feature-v2-up-chan-bi-s1");
  EXPECT_EQ(e.segment_direction, ChanDirection::Up);
  EXPECT_EQ(e.sequence_index, 0u);
  EXPECT_EQ(e.source_bi_ids, (std::vector<std::string>{"chan-bi-S1", "chan-bi-S3", "chan-bi-S5"}));
  // The range covers all merged strokes: from the start of stroke 1 at bar 10 to the end of stroke
  // 5 at bar 60.
  EXPECT_EQ(e.start_raw_index, 10u);
  EXPECT_EQ(e.end_raw_index, 60u);
  EXPECT_EQ(e.start_time_ms, 10000);
  EXPECT_EQ(e.end_time_ms, 60000);
  // The high is the start of down stroke 5, the low the end of down stroke 3.
  EXPECT_EQ(e.high_source_raw_index, 50u);
  EXPECT_EQ(e.high_source_time_ms, 50000);
  EXPECT_EQ(e.low_source_raw_index, 40u);
  EXPECT_EQ(e.low_source_time_ms, 40000);
  // Latest confirmation of the three strokes, each member taken on its own.
  EXPECT_EQ(e.confirmed_at, (ChanMoment{62, 62000}));
  EXPECT_EQ(e.revision, 2u);
  // The last element is still developing, so it has no confirmation and keeps the default moment.
  EXPECT_EQ(elements[1].confirmed_at, ChanMoment{});
  EXPECT_EQ(elements[1].sequence_index, 1u);
}

TEST(FeatureSequence, NoSequenceWithoutADirectionOrAgainstStrokes) {
  // Four prices give strokes 0 to 2, so a start of 3 is already out of range and must give an
  // empty list.
  auto strokes = zigzag({10, 20, 15, 25});
  EXPECT_TRUE(segment::build_feature_sequence(strokes, 3, kV1).empty());  // past the list
  EXPECT_TRUE(segment::build_feature_sequence(strokes, 2, kV1).empty());  // nothing after the last
  // The start stroke's direction decides which strokes run against the segment; without it none
  // can be picked.
  strokes[0].direction = ChanDirection::Unknown;
  EXPECT_TRUE(segment::build_feature_sequence(strokes, 0, kV1).empty());
}

TEST(FeatureSequence, StateFollowsTheWeakestSourceStroke) {
  auto strokes = zigzag({10, 20, 15, 25, 18, 30, 22});
  // Stroke 3 is the one source of the second element, so weakening it shows in that element alone
  // and also takes away its confirmation moment.
  strokes[3].state = State::StructurallyComplete;
  const auto elements = segment::build_feature_sequence(strokes, 0, kV1);
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].state, State::Confirmed);
  EXPECT_EQ(elements[1].state, State::StructurallyComplete);
  EXPECT_EQ(elements[1].confirmed_at, ChanMoment{});
  EXPECT_EQ(elements[2].state, State::Developing);  // the last element
}

// "direction start..end state kind end@price next:K elements:L fx:state"
std::string describe(const ChanSegmentCandidate& c) {
  const ChanSegment& s = c.segment;
  return std::string(direction_text(s.direction)) + " " + std::to_string(s.start_bi_index) + ".." +
         std::to_string(s.end_bi_index) + " " + std::string(state_text(s.state)) + " " +
         std::string(destruction_kind_text(s.destruction_kind)) + " end@" + std::to_string(s.end_raw_index) +
         " next:" + std::to_string(c.next_start_bi_index) + " elements:" + std::to_string(s.feature_elements.size()) +
         " fx:" + std::string(state_text(s.endpoint_feature_fractal.state));
}

// Builds the complete feature sequence first and then picks the segment from it, with the same
// start and generation in both steps. The chain test uses this as its reference.
std::optional<ChanSegmentCandidate> candidate(const std::vector<Stroke>& strokes, ChanGeneration g,
                                              std::size_t start = 0) {
  return segment::build_segments(strokes, start, segment::build_feature_sequence(strokes, start, g), g);
}

// `turns` has the same meaning as in `SequenceCase`. `v1` is the text `describe` gives for the
// first generation's candidate.
struct CandidateCase {
  const char* name;
  std::vector<double> turns;
  std::string v1;  // empty: no candidate
};

TEST(SegmentCandidate, EndsAtTheFirstFractalOfTheFeatureSequence) {
  // In the first case the elements have the highs 20, 25, 30 and 28, so the top is 30, at the
  // start of down stroke 5, and the segment ends with stroke 4 at bar 50. It is of the first kind
  // because the middle element (30 to 22) overlaps its left neighbour (25 to 18). With 40 to 32 in
  // the middle there is a gap from 25 to 32, which makes it the second kind. Stroke 11 then falls
  // to 24, below 25, and confirms it.
  const CandidateCase cases[] = {
      {"first kind confirmed by the last element stays developing",
       {10, 20, 15, 25, 18, 30, 22, 28, 21},
       "up 0..4 developing first end@50 next:5 elements:4 fx:candidate"},
      {"first kind confirmed by a confirmed element is structurally complete",
       {10, 20, 15, 25, 18, 30, 22, 28, 21, 26, 12},
       "up 0..4 structurallyComplete first end@50 next:5 elements:4 fx:confirmed"},
      {"second kind without a retracing element: elements stop after the middle's neighbour",
       {10, 20, 15, 25, 18, 40, 32, 38, 30, 36, 29},
       "up 0..4 developing second end@50 next:5 elements:4 fx:candidate"},
      {"second kind confirmed by the element retracing into the gap",
       {10, 20, 15, 25, 18, 40, 32, 38, 30, 36, 29, 35, 24, 30, 20},
       "up 0..4 structurallyComplete second end@50 next:5 elements:6 fx:confirmed"},
      {"a down segment ends at a bottom",
       {30, 20, 25, 15, 22, 10, 16, 12, 18},
       "down 0..4 developing first end@50 next:5 elements:4 fx:candidate"},
      {"fewer than three elements give none", {10, 20, 15, 25, 18, 30}, ""},
      {"no top among the elements gives none", {10, 20, 15, 25, 18, 30, 22, 35, 28}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = candidate(zigzag(c.turns), kV1);
    // A missing candidate is compared as the empty string, so rows with and without a result share
    // one check.
    EXPECT_EQ(got ? describe(*got) : "", c.v1);
  }
}

TEST(SegmentCandidate, RecordFields) {
  // The prices of the structurally complete case above. The last two turns add a further down
  // stroke, so stroke 7's element is no longer the last and counts as confirmed.
  const auto strokes = zigzag({10, 20, 15, 25, 18, 30, 22, 28, 21, 26, 12});
  const auto c = candidate(strokes, kV1);
  ASSERT_TRUE(c);
  const ChanSegment& s = c->segment;
  EXPECT_EQ(s.id, "chan-segment-v1-up-chan-bi-s0-chan-bi-s4");
  EXPECT_EQ(s.bi_ids, (std::vector<std::string>{"chan-bi-S0", "chan-bi-S1", "chan-bi-S2", "chan-bi-S3", "chan-bi-S4"}));
  EXPECT_EQ(s.start_raw_index, 0u);
  EXPECT_EQ(s.start_price, 10);
  EXPECT_EQ(s.end_price, 30);
  EXPECT_EQ(s.end_time_ms, 50000);
  EXPECT_EQ(s.high, 30);
  EXPECT_EQ(s.low, 10);
  // Completed when the confirming element (down stroke 7) was confirmed.
  EXPECT_EQ(s.structurally_completed_at, (ChanMoment{82, 82000}));
  // Structural completion is not confirmation. The latter needs a completed following segment,
  // which a single candidate does not have.
  EXPECT_EQ(s.confirmed_at, ChanMoment{});
  EXPECT_EQ(s.revision, 1u);
  EXPECT_EQ(s.evidence, (ChanEvidence{{"SEG-H-001"}, {"SEG-H-002"}, {"SEG-H-003"}, {"SEG-H-004"}}));
  EXPECT_TRUE(s.replacement_lineage.empty());
  const ChanFeatureFractal& fx = s.endpoint_feature_fractal;
  EXPECT_EQ(fx.id, "chan-feature-fx-v1-top-chan-feature-v1-up-chan-bi-s5");
  EXPECT_EQ(fx.kind, FractalKind::Top);
  // The top is the third element, index 2. Its event stroke 5 starts at the top price, one stroke
  // after the segment's last stroke 4.
  EXPECT_EQ(fx.element_index, 2u);
  EXPECT_EQ(fx.event_source_bi_index, 5u);
  EXPECT_EQ(fx.price, 30);
  EXPECT_EQ(fx.confirmed_at, (ChanMoment{82, 82000}));
  EXPECT_EQ(fx.evidence, (ChanEvidence{{"SEG-H-001"}, {"SEG-H-002"}, {"SEG-H-003"}}));
}

TEST(SegmentCandidate, FractalComparisonsAreStrict) {
  // Hand-made elements: equal highs of neighbours are no top.
  const auto strokes = zigzag({10, 20, 15, 25, 18, 30, 22, 28, 21, 26, 12});
  auto elements = segment::build_feature_sequence(strokes, 0, kV1);
  ASSERT_GE(elements.size(), 3u);
  // The highs were 20, 25, 30, 28 and 26. Raising the second to 30 leaves the former top with an
  // equal neighbour, and no other element is higher than both of its own.
  elements[1].high = elements[2].high;
  EXPECT_FALSE(segment::build_segments(strokes, 0, elements, kV1));
  // The elements are still built from the intact strokes, so the refusal comes from the unknown
  // start direction and not from an empty sequence.
  auto unknown = strokes;
  unknown[0].direction = ChanDirection::Unknown;
  EXPECT_FALSE(segment::build_segments(unknown, 0, segment::build_feature_sequence(strokes, 0, kV1), kV1));
}

TEST(SegmentCandidate, SecondKindConfirmationRetracesIntoTheGap) {
  const auto strokes = zigzag({10, 20, 15, 25, 18, 40, 32, 38, 30, 36, 29, 35, 24, 30, 20});
  const auto e = segment::build_feature_sequence(strokes, 0, kV1);
  ASSERT_EQ(e.size(), 7u);
  // The gap lies between `e[1]` (25 to 18) and `e[2]` (40 to 32). `first` is the index at which
  // the search begins.
  const auto up = [&](std::size_t first) {
    return segment::find_second_kind_confirmation(ChanDirection::Up, e[1].high, e[1].low, e[2].high, e[2].low, e,
                                                  first);
  };
  // Element 4 (36 to 29) is passed over, since 29 stays above 25. Element 5 (35 to 24) is the
  // first from there whose low falls below 25.
  EXPECT_EQ(up(4), std::optional<std::size_t>{5});
  EXPECT_EQ(up(6), std::optional<std::size_t>{6});
  // Index 7 is past the last of the seven elements; the search finds nothing and must not read
  // beyond the end.
  EXPECT_EQ(up(7), std::nullopt);
}

TEST(SegmentCandidateV2, KeepsOnlyEndsBeyondTheStartThatAreTheExtreme) {
  const std::vector<double> turns{10, 20, 15, 25, 18, 30, 22, 28, 21, 26, 12};
  auto strokes = zigzag(turns);
  const auto v2 = candidate(strokes, kV2);
  ASSERT_TRUE(v2);
  EXPECT_EQ(describe(*v2), "up 0..4 structurallyComplete first end@50 next:5 elements:4 fx:confirmed");
  EXPECT_EQ(v2->segment.id, "chan-segment-v2-up-chan-bi-s0-chan-bi-s4");
  // The second generation names the fractal after its event stroke, whereas the first names it
  // after the feature element.
  EXPECT_EQ(v2->segment.endpoint_feature_fractal.id, "chan-feature-fx-v2-top-chan-bi-s5");
  EXPECT_EQ(v2->segment.evidence.back(), (ChanRuleEvidence{"SEG-V2-H-005"}));

  // A stroke whose own high passes the end: v1 keeps the segment, v2 drops it.
  strokes[2].high = 31;
  EXPECT_TRUE(candidate(strokes, kV1));
  EXPECT_FALSE(candidate(strokes, kV2));
}

TEST(SegmentCandidateV2, EndMovesToTheExtremeStrokeEnd) {
  // Up stroke 4 reaches 35, but down stroke 5 falls into a down-merged
  // feature element that keeps its lowest upper price, so the feature top is
  // stroke 7's start (30). The second generation ends the segment at 35.
  const auto strokes = zigzag({10, 20, 15, 19, 14, 35, 12, 30, 18, 25, 17, 20, 5});
  const auto v1 = candidate(strokes, kV1);
  const auto v2 = candidate(strokes, kV2);
  ASSERT_TRUE(v1);
  ASSERT_TRUE(v2);
  EXPECT_EQ(describe(*v1), "up 0..6 structurallyComplete first end@70 next:7 elements:4 fx:confirmed");
  EXPECT_EQ(describe(*v2), "up 0..4 structurallyComplete first end@50 next:5 elements:4 fx:confirmed");
  EXPECT_EQ(v1->segment.end_price, 30);
  EXPECT_EQ(v2->segment.end_price, 35);
  EXPECT_EQ(v2->segment.endpoint_feature_fractal.event_source_bi_index, 5u);
  EXPECT_EQ(v2->segment.endpoint_feature_fractal.id, "chan-feature-fx-v2-top-chan-bi-s5");

  // The start stroke's own end as the extreme leaves fewer than three strokes.
  const auto high_start = zigzag({10, 40, 15, 19, 14, 35, 12, 30, 18, 25, 17, 20, 5});
  EXPECT_TRUE(candidate(high_start, kV1));
  EXPECT_FALSE(candidate(high_start, kV2));
}

TEST(SegmentChoiceV2, MoreExtremeCompleteCandidateReplacesTheEarlierOne) {
  // The feature highs are 20, 25, 30, 28, 35, 33 and 27, which gives two tops, 30 and 35. The
  // first generation stops at the first; the second reads on and takes 35, confirmed by the
  // element of stroke 11.
  const auto strokes = zigzag({10, 20, 15, 25, 18, 30, 22, 28, 21, 35, 25, 33, 23, 27, 10});
  const auto v1 = candidate(strokes, kV1);
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->segment.end_bi_index, 4u);

  const auto v2 = candidate(strokes, kV2);
  ASSERT_TRUE(v2);
  const ChanSegment& s = v2->segment;
  EXPECT_EQ(describe(*v2), "up 0..8 structurallyComplete first end@90 next:9 elements:6 fx:confirmed");
  EXPECT_EQ(s.revision, 2u);  // completed once, replaced once
  EXPECT_EQ(s.evidence.back(), (ChanRuleEvidence{"SEG-V2-H-003"}));
  ASSERT_EQ(s.replacement_lineage.size(), 1u);
  const ChanReplacementLineageEntry& e = s.replacement_lineage[0];
  EXPECT_EQ(e.replaced_candidate_id, "chan-segment-v2-up-chan-bi-s0-chan-bi-s4");
  EXPECT_EQ(e.replaced_state, State::StructurallyComplete);
  EXPECT_EQ(e.replaced_endpoint_price, 30);
  EXPECT_EQ(e.replacement_candidate_id, s.id);
  EXPECT_EQ(e.replacement_endpoint_price, 35);
  EXPECT_EQ(e.reason, ChanReplacementReason::MoreExtremeStructurallyCompleteTail);
  // The latest moment among strokes 0..11 (the confirming element's stroke):
  // stroke 11's confirmation.
  EXPECT_EQ(e.replaced_at_raw_index, 122u);
  EXPECT_EQ(e.replaced_at_time_ms, 122000);
}

// A segment without strokes, for tests that call the later steps directly. The end price and the
// fractal price are set alike, so the endpoint is consistent whichever of them is read.
ChanSegment bare(std::string id, double price, State state, std::uint32_t revision = 0) {
  ChanSegment s;
  s.id = std::move(id);
  s.direction = ChanDirection::Up;
  s.state = state;
  s.end_price = price;
  s.endpoint_feature_fractal.price = price;
  s.revision = revision;
  return s;
}

TEST(SegmentChoiceV2, LineageGrowsOldestFirstAndPassesToTheSameEndpoint) {
  const auto strokes = zigzag({10, 20, 15, 25});
  ChanSegment a = bare("a", 30, State::Developing);
  ChanSegment b = bare("b", 31, State::Developing);
  ChanSegment c = bare("c", 32, State::StructurallyComplete, 1);
  // The second argument replaces the third. The order of the calls matters: `b` must already carry
  // the entry for `a` when `c` replaces it, because `c` takes over that history and then adds `b`.
  segment::record_replacement(strokes, b, a);
  segment::record_replacement(strokes, c, b);
  ASSERT_EQ(c.replacement_lineage.size(), 2u);
  EXPECT_EQ(c.replacement_lineage[0].replaced_candidate_id, "a");
  EXPECT_EQ(c.replacement_lineage[0].reason, ChanReplacementReason::MoreExtremeDevelopingEndpoint);
  EXPECT_EQ(c.replacement_lineage[1].replaced_candidate_id, "b");
  // The reason follows from the two states. A developing end replaced by a developing one gave the
  // reason above, and here a completed end replaces a developing one. A completed end replacing a
  // completed one is the case in the previous test.
  EXPECT_EQ(c.replacement_lineage[1].reason, ChanReplacementReason::MoreExtremeCompletedEndpoint);
  EXPECT_EQ(c.revision, 2u);

  ChanSegment same = bare("same", 32, State::StructurallyComplete);
  // Both segments end at 32, so this is not a further replacement: the lineage stays at two
  // entries, and the revision becomes 2, as in `c`.
  segment::merge_same_endpoint(same, c);
  EXPECT_EQ(same.replacement_lineage.size(), 2u);
  EXPECT_EQ(same.revision, 2u);
  EXPECT_EQ(same.evidence, (ChanEvidence{{"SEG-V2-H-003"}}));
  ChanSegment fresh = bare("fresh", 32, State::Developing);
  // `a` has replaced nothing, so there is no history to pass on and no evidence is added.
  segment::merge_same_endpoint(fresh, a);
  EXPECT_TRUE(fresh.evidence.empty());
}

TEST(SegmentConfirmation, ConfirmsAStructurallyCompletePredecessorOfACompletedSuccessor) {
  // Two moments in a known order, by raw index and by time alike, so "the later of the two" has
  // one clear answer.
  const ChanMoment early{10, 100}, late{20, 200};
  struct Case {
    const char* name;
    State p_state;
    ChanMoment p_completed;
    State i_state;
    ChanMoment i_completed;
    ChanGeneration g;
    std::optional<ChanMoment> confirmed_at;  // none: p unchanged
  };
  // In the first two rows the predecessor completes at 20 and the successor at 10. The first
  // generation takes the successor's 10, the second max(20, 10) = 20. With the moments the other
  // way round both would give the same result and the rows could not tell them apart.
  const Case cases[] = {
      {"v1 takes the successor's completion", State::StructurallyComplete, late, State::StructurallyComplete, early,
       kV1, early},
      {"v2 takes the later of the two", State::StructurallyComplete, late, State::StructurallyComplete, early, kV2,
       late},
      {"developing successor", State::StructurallyComplete, early, State::Developing, late, kV1, std::nullopt},
      {"predecessor not structurally complete", State::Developing, early, State::StructurallyComplete, late, kV1,
       std::nullopt},
      {"successor without a moment", State::StructurallyComplete, early, State::StructurallyComplete, {}, kV1,
       std::nullopt},
      {"v2 predecessor without a moment", State::StructurallyComplete, {}, State::StructurallyComplete, late, kV2,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Confirmation works on neighbours in list order, so the predecessor must stand first.
    std::vector<ChanSegment> list{bare("p", 30, c.p_state), bare("i", 20, c.i_state)};
    list[0].structurally_completed_at = c.p_completed;
    list[1].structurally_completed_at = c.i_completed;
    segment::confirm_segments(list, c.g);
    EXPECT_EQ(list[1].state, c.i_state);  // the last one is never confirmed here
    if (!c.confirmed_at) {
      // When a condition is missing, the state stays and no evidence is left behind.
      EXPECT_EQ(list[0].state, c.p_state);
      EXPECT_TRUE(list[0].evidence.empty());
      continue;
    }
    EXPECT_EQ(list[0].state, State::Confirmed);
    EXPECT_EQ(list[0].confirmed_at, *c.confirmed_at);
    EXPECT_EQ(list[0].revision, 1u);
    ChanEvidence expected{{"SEG-H-006"}};
    // The second generation adds its own rule after the shared one, and the order of the evidence
    // is part of the comparison.
    if (c.g == kV2) expected.push_back({"SEG-V2-H-001"});
    EXPECT_EQ(list[0].evidence, expected);
  }
}

TEST(SegmentCompletionV2, FixesTheLaterMomentAndConfirmsTheEndpoint) {
  ChanSegment s = bare("s", 30, State::StructurallyComplete);
  s.structurally_completed_at = {40, 4000};
  // Raw bar 30 lies before the recorded 40, so the moment does not move back and the revision does
  // not rise.
  segment::complete_structure_v2(s, 30, 3000);  // earlier than its own: kept
  EXPECT_EQ(s.structurally_completed_at, (ChanMoment{40, 4000}));
  EXPECT_EQ(s.revision, 0u);
  segment::complete_structure_v2(s, 50, 5000);
  EXPECT_EQ(s.structurally_completed_at, (ChanMoment{50, 5000}));
  EXPECT_EQ(s.endpoint_feature_fractal.state, State::Confirmed);
  EXPECT_EQ(s.endpoint_feature_fractal.confirmed_at, (ChanMoment{50, 5000}));
  EXPECT_EQ(s.revision, 1u);
  // Two calls leave two entries: evidence is a log that keeps repeats, not a set.
  EXPECT_EQ(s.evidence, (ChanEvidence{{"SEG-V2-H-002"}, {"SEG-V2-H-002"}}));

  ChanSegment open = bare("open", 30, State::Developing);
  open.end_raw_index = 12;
  open.end_time_ms = 1200;
  // The segment has no completion moment yet, and the offered bar 5 lies before its end at bar 12.
  // It cannot be complete before it ends, so 12 is used.
  segment::complete_structure_v2(open, 5, 500);  // falls back to its end
  EXPECT_EQ(open.structurally_completed_at, (ChanMoment{12, 1200}));
}

TEST(SegmentChain, FirstGenerationChainsAndConfirms) {
  // Up 0..4 to 30, then down 5..11 to 5; the second completes the first and
  // confirms it. The chain then stops: from stroke 12 the feature sequence
  // has no bottom.
  const auto strokes = zigzag({10, 20, 15, 25, 18, 30, 22, 28, 21, 26, 12, 17, 5, 14, 8, 20, 11, 24, 16, 40, 30});
  const auto segments = segment::chain_segments_v1(strokes);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].id, "chan-segment-v1-up-chan-bi-s0-chan-bi-s4");
  EXPECT_EQ(segments[0].state, State::Confirmed);
  // This is the first generation's rule from the confirmation test, now reached through the whole
  // chain.
  EXPECT_EQ(segments[0].confirmed_at, segments[1].structurally_completed_at);
  EXPECT_EQ(segments[0].evidence.back(), (ChanRuleEvidence{"SEG-H-006"}));
  // One revision for structural completion and one for confirmation.
  EXPECT_EQ(segments[0].revision, 2u);
  EXPECT_EQ(segments[1].id, "chan-segment-v1-down-chan-bi-s5-chan-bi-s11");
  EXPECT_EQ(segments[1].state, State::StructurallyComplete);
  // The up strokes from stroke 6 on have the lows 22, 21, 12, 5 and 8. The bottom is therefore 5,
  // at the start of stroke 12, and the down segment ends with stroke 11.
  EXPECT_EQ(segments[1].end_price, 5);

  // A developing segment ends the chain.
  const auto open = segment::chain_segments_v1(zigzag({10, 20, 15, 25, 18, 30, 22, 28, 21}));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].state, State::Developing);
  // Strokes 1 and 3 give two feature elements, one fewer than a top needs.
  EXPECT_TRUE(segment::chain_segments_v1(zigzag({10, 20, 15, 25, 18})).empty());  // four strokes
}

// The chain reads each feature sequence only as far as it needs; the result
// must be the one the whole sequences give.
TEST(SegmentChain, MatchesTheSearchOverWholeSequences) {
  // The fixed seed gives the same walks on each run, so a failure can be repeated from the printed
  // walk number.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int walk = 0; walk < 40; ++walk) {
    const auto strokes = test::random_zigzag(x, 400);
    std::vector<ChanSegment> expected;
    // Builds the expected chain the slow way, with a full feature sequence from each start. A
    // developing segment is still added before the loop ends, since nothing can follow an open
    // segment.
    for (std::size_t s = 0;;) {
      const auto c = candidate(strokes, kV1, s);
      if (!c) break;
      expected.push_back(c->segment);
      // The second condition demands progress: if the next start did not move past `s`, the loop
      // would find the same segment for ever.
      if (c->segment.state == State::Developing || c->next_start_bi_index <= s) break;
      s = c->next_start_bi_index;
    }
    // Confirmation looks at the following segment, so it has to wait until the list is complete.
    segment::confirm_segments(expected, kV1);
    const auto got = segment::chain_segments_v1(strokes);
    // A fatal check, because the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), expected.size()) << walk;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, expected[i].id);
      EXPECT_EQ(got[i].state, expected[i].state);
      EXPECT_EQ(got[i].revision, expected[i].revision);
      EXPECT_EQ(got[i].bi_ids, expected[i].bi_ids);
      // Stopping early must not show in the record either: the number of stored elements and the
      // state of the last one have to match those from the whole sequence.
      ASSERT_EQ(got[i].feature_elements.size(), expected[i].feature_elements.size());
      for (std::size_t k = 0; k < got[i].feature_elements.size(); ++k) {
        EXPECT_EQ(describe(got[i].feature_elements[k]), describe(expected[i].feature_elements[k]));
      }
      EXPECT_EQ(got[i].endpoint_feature_fractal.id, expected[i].endpoint_feature_fractal.id);
      EXPECT_EQ(got[i].confirmed_at, expected[i].confirmed_at);
    }
  }
}

}  // namespace
}  // namespace vd::chan_core
