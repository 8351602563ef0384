#include "wave_core/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vd::wave_core {
namespace {

using E = WaveAnalysisError;

struct MessageCase {
  WaveAnalysisError error;
  std::size_t code;
  std::string message;
};

TEST(WaveAnalysisError, EveryVariantPrintsItsMessage) {
  const PivotId slow_low{PivotScale::Slow, -5, PivotKind::Low};
  const std::string slow_low_text = "PivotId { scale: Slow, time_ms: -5, kind: Low }";
  const MessageCase cases[] = {
      {E::Cancelled{}, 0, "wave analysis was cancelled"},
      {E::NoBarsAtCursor{-12}, 1, "no bars are visible at cursor -12"},
      {E::TooManyBars{5, 4}, 2, "visible bar count 5 exceeds limit 4"},
      {E::NonIncreasingTime{3, 1000, 1000}, 3, "bar time is not strictly increasing at index 3: 1000 -> 1000"},
      {E::NonFiniteBar{7}, 4, "bar 7 contains a non-finite value"},
      {E::InvalidOhlc{2}, 5, "bar 2 has invalid OHLC bounds"},
      {E::InvalidTickCount{0}, 6, "bar 0 has invalid tick count"},
      {E::InvalidSetting{"max_bars must be positive"}, 7, "invalid wave setting: max_bars must be positive"},
      {E::InvalidConstraintSet{"too many constraints"}, 8, "invalid wave constraint set: too many constraints"},
      {E::FeatureLengthMismatch{10, 9}, 9, "feature length mismatch: bars=10, values=9"},
      {E::GraphLimitExceeded{1}, 10, "pivot graph edge count exceeded limit 1"},
      {E::UnsupportedRuleSet{""}, 11, "unsupported wave rule set: "},
      {E::UnsupportedPatternForRuleSet{"classic-v4", WavePattern::DoubleZigzag}, 12,
       "wave rule set classic-v4 does not support ordinary candidate pattern DoubleZigzag"},
      {E::RuleSetProfileMismatch{"classic-v2", "classic-v1-fast-v1"}, 13,
       "wave rule set classic-v2 is incompatible with frame profile classic-v1-fast-v1"},
      {E::CandidatePointCount{WavePattern::ExpandedFlat, 4, 3}, 14, "candidate ExpandedFlat requires 4 pivots, received 3"},
      {E::MixedPivotScale{2, PivotScale::Standard, PivotScale::Fast}, 15,
       "candidate pivot 2 uses scale Fast, expected Standard"},
      {E::DuplicatePivotId{slow_low}, 16, "candidate contains duplicate pivot id " + slow_low_text},
      {E::InconsistentPivotId{1}, 17, "candidate pivot 1 has an id inconsistent with its fields"},
      {E::DevelopingPivotNotLast{2}, 18, "developing pivot is only allowed at the candidate endpoint: index 2"},
      {E::NonFinitePivotPrice{4}, 19, "candidate pivot 4 has a non-finite price"},
      {E::InvalidSearchSetting{"top_k", "must not exceed max_completed"}, 20,
       "invalid search setting top_k: must not exceed max_completed"},
      {E::EmptySearchGraph{}, 21, "classic search graph is empty"},
      {E::MixedGraphScale{1, PivotScale::Fast, PivotScale::Slow}, 22, "graph node 1 uses scale Slow, expected Fast"},
      {E::DuplicateGraphNode{slow_low}, 23, "graph contains duplicate node id " + slow_low_text},
      {E::InconsistentGraphNodeId{6}, 24, "graph node 6 has an id inconsistent with its fields"},
      {E::InvalidPivotStrength{3}, 25, "graph node 3 has invalid strength_atr"},
      {E::DuplicateGraphEdge{"seg:fast:1:l>2:h"}, 26, "graph contains duplicate edge id seg:fast:1:l>2:h"},
      {E::MissingGraphEdgeEndpoint{"seg:fast:1:l>2:h", "start", PivotId{PivotScale::Fast, 1, PivotKind::Low}}, 27,
       "graph edge seg:fast:1:l>2:h is missing its start node PivotId { scale: Fast, time_ms: 1, kind: Low }"},
      {E::InconsistentGraphEdge{"seg:fast:1:l>2:h", "self_loop"}, 28, "graph edge seg:fast:1:l>2:h has inconsistent self_loop"},
      {E::NonFiniteGraphEdgeMetric{"seg:fast:1:l>2:h", "atr_multiple"}, 29,
       "graph edge seg:fast:1:l>2:h has non-finite metric atr_multiple"},
      {E::ScoringInvariant{"score-aggregate", "weighted evidence must not be empty"}, 30,
       "scoring invariant score-aggregate: weighted evidence must not be empty"},
      {E::ProjectionInvariant{"p1", "projection profile does not match evaluation rule set"}, 31,
       "projection invariant p1: projection profile does not match evaluation rule set"},
      {E::FrameCandidateLimit{129, 128}, 32, "frame candidate output limit 129 exceeds hard cap 128"},
      {E::InvalidRecursiveValidationDepth{4, 3}, 33, "recursive validation depth 4 is outside 1..=3"},
      {E::CombinationIntegration{"x"}, 34, "classic v4 combination integration failed: x"},
      {E::RecursiveChildWaveIntegration{"y"}, 35, "recursive child-wave integration failed: y"},
      {E::ManualAnchorCount{9, 8}, 36, "manual anchor count 9 exceeds supported maximum 8"},
      {E::ManualAnchorLabel{1}, 37, "manual anchor label is invalid at index 1"},
      {E::ManualAnchorId{2}, 38, "manual anchor id is empty or duplicated at index 2"},
      {E::ManualAnchorPrice{3}, 39, "manual anchor price is non-finite at index 3"},
      {E::ManualAnchorOrder{4}, 40, "manual anchors are not strictly ordered at index 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
    std::ostringstream os;
    os << c.error;
    EXPECT_EQ(os.str(), c.message);
  }
}

TEST(WaveAnalysisError, DiagnosticNamesTheVariantAndItsFields) {
  const std::pair<WaveAnalysisError, std::string> cases[] = {
      {E::Cancelled{}, "Cancelled"},
      {E::EmptySearchGraph{}, "EmptySearchGraph"},
      {E::TooManyBars{5, 4}, "TooManyBars { count: 5, max: 4 }"},
      {E::NonIncreasingTime{1, -3, -4}, "NonIncreasingTime { index: 1, previous: -3, current: -4 }"},
      {E::InvalidSetting{"say \"hi\"\\\n"}, "InvalidSetting(\"say \\\"hi\\\"\\\\\\n\")"},
      {E::InvalidConstraintSet{"unsupported version"}, "InvalidConstraintSet(\"unsupported version\")"},
      // Fields in declaration order: expected before actual, unlike the message.
      {E::MixedPivotScale{2, PivotScale::Standard, PivotScale::Fast},
       "MixedPivotScale { index: 2, expected: Standard, actual: Fast }"},
      {E::UnsupportedPatternForRuleSet{"x", WavePattern::Wxyxz},
       "UnsupportedPatternForRuleSet { rule_set: \"x\", pattern: Wxyxz }"},
      {E::MissingGraphEdgeEndpoint{"e", "end", PivotId{PivotScale::Standard, 7, PivotKind::High}},
       "MissingGraphEdgeEndpoint { edge_id: \"e\", endpoint: \"end\", id: PivotId { scale: Standard, time_ms: 7, "
       "kind: High } }"},
      {E::RuleSetProfileMismatch{"classic-v2", "classic-v1-fast-v1"},
       "RuleSetProfileMismatch { rule_set: \"classic-v2\", profile: \"classic-v1-fast-v1\" }"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.diagnostic(), text);
}

TEST(WaveAnalysisError, ControlCharactersAreEscapedInTheDiagnosticForm) {
  EXPECT_EQ(quoted_text(std::string_view("a\tb\x01\x1f\x7f" "c\0", 8)), "\"a\\tb\\u{1}\\u{1f}\\u{7f}c\\0\"");
  EXPECT_EQ(quoted_text("\xe6\xb3\xa2"), "\"\xe6\xb3\xa2\"");  // UTF-8 passes unchanged
}

TEST(WaveAnalysisError, ComparesByVariantAndFields) {
  EXPECT_EQ(WaveAnalysisError(E::TooManyBars{5, 4}), WaveAnalysisError(E::TooManyBars{5, 4}));
  EXPECT_NE(WaveAnalysisError(E::TooManyBars{5, 4}), WaveAnalysisError(E::TooManyBars{5, 3}));
  EXPECT_NE(WaveAnalysisError(E::NonFiniteBar{1}), WaveAnalysisError(E::InvalidOhlc{1}));
  WaveResult<int> r = unexpected(E::NoBarsAtCursor{3});
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<E::NoBarsAtCursor>());
  EXPECT_EQ(r.error().get_if<E::NoBarsAtCursor>()->cursor_time_ms, 3);
}

TEST(CombinationError, EveryVariantPrintsItsMessage) {
  using C = CombinationError;
  const std::pair<CombinationError, std::string> cases[] = {
      {C::RuleSetNotCombination{"classic-v3"}, "rule set classic-v3 does not own the Classic combination contract"},
      {C::PatternNotCombination{WavePattern::Zigzag}, "pattern Zigzag is not a Classic V4/V5 combination pattern"},
      {C::InvalidTickSize{}, "combination tick size must be finite and positive"},
      {C::InvalidSourceId{3, 256}, "combination source id at index 3 is empty, duplicated, or exceeds 256 bytes"},
      {C::MalformedComponent{1, "component has no pivots"}, "combination component 1 is malformed: component has no pivots"},
      {C::GrammarInvalid{ChildGrammarError::Empty{}},
       "combination grammar failed validation: child-wave grammar must contain at least one node"},
      {C::ProjectionFailed{E::TooManyBars{5, 4}}, "combination projection failed: visible bar count 5 exceeds limit 4"},
      {C::ProjectionRequiresValid{}, "a completion projection requires a hard-valid combination"},
      {C::InvalidCombinationSetting{"top_k", "must be positive"}, "invalid combination search setting top_k: must be positive"},
      {C::ComponentPoolTooLarge{1025, 1024}, "combination component pool size 1025 exceeds limit 1024"},
      {C::ComponentScoreOutOfRange{2}, "combination component score at index 2 exceeds 10000 basis points"},
  };
  std::size_t code = 0;
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.code(), code++);
    EXPECT_EQ(error.message(), text);
  }
}

TEST(ChildGrammarError, EveryVariantPrintsItsMessage) {
  using G = ChildGrammarError;
  const ChildWaveNodeId n0{0}, n1{1}, n2{2}, n3{3};
  const std::pair<ChildGrammarError, std::string> cases[] = {
      {G::UnsupportedSchemaVersion{2, 1}, "child-wave grammar schema version 2 is unsupported; expected 1"},
      {G::Empty{}, "child-wave grammar must contain at least one node"},
      {G::NodeLimitExceeded{5000, 4096}, "child-wave grammar node count 5000 exceeds limit 4096"},
      {G::StateCountZero{}, "child-wave grammar derivation state count must be positive"},
      {G::StateLimitExceeded{4097, 4096}, "child-wave grammar state count 4097 exceeds limit 4096"},
      {G::MemoryLimitExceeded{10, 9}, "child-wave grammar estimated memory 10 exceeds limit 9"},
      {G::MissingRoot{n0}, "child-wave grammar root node ChildWaveNodeId(0) is missing"},
      {G::DuplicateNodeId{n1}, "child-wave grammar contains duplicate node id ChildWaveNodeId(1)"},
      {G::RootRoleMismatch{n0}, "child-wave grammar root node ChildWaveNodeId(0) must have role root"},
      {G::NonRootRootRole{n2}, "non-root node ChildWaveNodeId(2) cannot have role root"},
      {G::RootDegreeMismatch{n0, -1}, "root node ChildWaveNodeId(0) must have relative degree 0, got -1"},
      {G::RootMustBeComposite{n0}, "root node ChildWaveNodeId(0) must be composite"},
      {G::InvalidDegree{n1, -9, -8, 8}, "node ChildWaveNodeId(1) degree -9 is outside -8..=8"},
      {G::CompositeWithoutChildren{n1}, "composite node ChildWaveNodeId(1) has no children"},
      {G::ChildLimitExceeded{n1, 6, 5}, "composite node ChildWaveNodeId(1) has 6 children; limit is 5"},
      {G::DuplicateChildReference{n0, n1}, "composite node ChildWaveNodeId(0) references child ChildWaveNodeId(1) more than once"},
      {G::MissingChildNode{n0, n3}, "composite node ChildWaveNodeId(0) references missing child ChildWaveNodeId(3)"},
      {G::MultipleParents{n3, n1, n2},
       "child node ChildWaveNodeId(3) has more than one parent (ChildWaveNodeId(1), ChildWaveNodeId(2))"},
      {G::RootHasParent{n0}, "root node ChildWaveNodeId(0) cannot be referenced as a child"},
      {G::UnreachableNode{n2}, "node ChildWaveNodeId(2) is unreachable from the grammar root"},
      {G::CycleDetected{n1}, "cycle detected at node ChildWaveNodeId(1)"},
      {G::DepthLimitExceeded{n3, 9, 8}, "node ChildWaveNodeId(3) is at depth 9, exceeding limit 8"},
      {G::SpanTimeOrder{n1}, "node ChildWaveNodeId(1) has a non-increasing pivot span"},
      {G::SpanScaleMismatch{n1}, "node ChildWaveNodeId(1) has pivots on different scales"},
      {G::SpanKindMismatch{n1}, "node ChildWaveNodeId(1) has pivots with the same kind"},
      {G::NonFinitePrice{n1}, "node ChildWaveNodeId(1) has a non-finite terminal price"},
      {G::FlatSpan{n1}, "node ChildWaveNodeId(1) has a flat terminal span"},
      {G::DirectionMismatch{n1, WaveDirection::Up, WaveDirection::Down},
       "node ChildWaveNodeId(1) declares direction Up, expected Down"},
      {G::ChildBoundaryMismatch{n0, n1, n2},
       "composite node ChildWaveNodeId(0) has a discontinuity between ChildWaveNodeId(1) and ChildWaveNodeId(2)"},
      {G::DevelopingNodeNotLast{n1}, "developing node ChildWaveNodeId(1) is not on the final child path"},
      {G::DegreeRelationshipMismatch{0, -2, DegreeRelation::OneLower, n0, n1},
       "degree relationship OneLower from ChildWaveNodeId(0) (0) to ChildWaveNodeId(1) (-2) is invalid"},
      {G::InvalidSerialization{}, "child-wave grammar serialization is invalid"},
      {G::SerializationLimitExceeded{70000, 65536}, "child-wave grammar serialized size 70000 exceeds limit 65536"},
  };
  std::size_t code = 0;
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.code(), code++);
    EXPECT_EQ(error.message(), text);
  }
}

}  // namespace
}  // namespace vd::wave_core
