/*
 * Pins the JSON text of Chan documents, written whole by chan_analyze_response_json() or one
 * section at a time through a JsonOut. One small chart runs through the real analysis and is
 * compared with a full golden text; many other tests fill a ChanAnalysis by hand, set the fields
 * they look at and leave the rest at their defaults. Where key order matters, the document is
 * parsed into nlohmann::ordered_json, which keeps members as they were written. Unset optional
 * values follow two patterns, a null value or a missing key, and the tests fix which applies
 * where.
 */
#include "chan/chan_document.hpp"
#include "chan/json_text.hpp"
#include "chan_core/testing/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace vd::chan {
namespace {

// What a writer puts into a fresh document text.
template <class F>
std::string written(F&& write) {
  std::string text;
  {
    // The inner block ends the writer before the text is returned. While the writer lives, the
    // string may be longer than what was written; its destructor cuts it to size.
    JsonOut out(text);
    write(out);
  }
  return text;
}

using chan_core::ChanGeneration;
using chan_core::ChanRawBar;

// Eight bars: an inside bar merged into its up group (raw 2 and 3), a bottom
// at raw 1, a top at raw 5, one stroke between them with the span 3.
std::vector<ChanRawBar> small_chart() {
  // Pairs of low and high. Raw 3 (4.25 to 4.75) lies inside raw 2 (4 to 5); merged upwards, the
  // two keep the higher high, 5, and the higher low, 4.25. Eight raw bars thus become seven
  // combined bars, with the bottom at combined index 1 and the top at index 4.
  const std::pair<double, double> ranges[] = {{5, 6}, {3, 4}, {4, 5}, {4.25, 4.75}, {5, 6}, {6, 7}, {5, 6}, {4, 5}};
  std::vector<ChanRawBar> bars;
  for (std::size_t i = 0; i < std::size(ranges); ++i) {
    const auto [low, high] = ranges[i];
    // The fields are time, open, high, low and close. Each bar closes at its high, so the closes
    // behind the momentum values are 6, 4, 5, 4.75, 6, 7, 6 and 5.
    bars.push_back({static_cast<std::int64_t>(i) * 1000, low, high, low, high});
  }
  return bars;
}

std::string document(ChanGeneration g) {
  // The stroke runs from combined bar 1 to combined bar 4, a span of 4 with both ends counted. The
  // minimum of 3 admits it; it falls short of the 5 used for the random walk below.
  const auto a = chan_core::analyze(small_chart(), 3, g);
  EXPECT_TRUE(a);
  return chan_analyze_response_json("4h", *a);
}

// Keys in their fixed order, merged sources, a confirmed bottom and top, the
// stroke between them, and the sections of later stages as empty arrays.
constexpr const char* kGoldenV1 =
    R"({"timeframe":"4h","analysis":{"schemaVersion":1,"algorithmVersion":"chan-v1.0.0","ruleProfile":"chan-v1-strict","rawBarCount":8,)"
    R"("combinedBars":[{"id":"chan-cb-v1-0","logicalIndex":0,"sourceRange":{"startRawIndex":0,"endRawIndex":0},"sourceIndices":[0],"startTimeMs":0,"endTimeMs":0,"high":6,"low":5,"highSourceIndex":0,"lowSourceIndex":0,"highSourceTimeMs":0,"lowSourceTimeMs":0,"direction":"down","state":"confirmed","revision":0},)"
    R"({"id":"chan-cb-v1-1","logicalIndex":1,"sourceRange":{"startRawIndex":1,"endRawIndex":1},"sourceIndices":[1],"startTimeMs":1000,"endTimeMs":1000,"high":4,"low":3,"highSourceIndex":1,"lowSourceIndex":1,"highSourceTimeMs":1000,"lowSourceTimeMs":1000,"direction":"down","state":"confirmed","revision":0},)"
    R"({"id":"chan-cb-v1-2","logicalIndex":2,"sourceRange":{"startRawIndex":2,"endRawIndex":3},"sourceIndices":[2,3],"startTimeMs":2000,"endTimeMs":3000,"high":5,"low":4.25,"highSourceIndex":2,"lowSourceIndex":3,"highSourceTimeMs":2000,"lowSourceTimeMs":3000,"direction":"up","state":"confirmed","revision":1},)"
    R"({"id":"chan-cb-v1-4","logicalIndex":3,"sourceRange":{"startRawIndex":4,"endRawIndex":4},"sourceIndices":[4],"startTimeMs":4000,"endTimeMs":4000,"high":6,"low":5,"highSourceIndex":4,"lowSourceIndex":4,"highSourceTimeMs":4000,"lowSourceTimeMs":4000,"direction":"up","state":"confirmed","revision":0},)"
    R"({"id":"chan-cb-v1-5","logicalIndex":4,"sourceRange":{"startRawIndex":5,"endRawIndex":5},"sourceIndices":[5],"startTimeMs":5000,"endTimeMs":5000,"high":7,"low":6,"highSourceIndex":5,"lowSourceIndex":5,"highSourceTimeMs":5000,"lowSourceTimeMs":5000,"direction":"up","state":"confirmed","revision":0},)"
    R"({"id":"chan-cb-v1-6","logicalIndex":5,"sourceRange":{"startRawIndex":6,"endRawIndex":6},"sourceIndices":[6],"startTimeMs":6000,"endTimeMs":6000,"high":6,"low":5,"highSourceIndex":6,"lowSourceIndex":6,"highSourceTimeMs":6000,"lowSourceTimeMs":6000,"direction":"down","state":"confirmed","revision":0},)"
    R"({"id":"chan-cb-v1-7","logicalIndex":6,"sourceRange":{"startRawIndex":7,"endRawIndex":7},"sourceIndices":[7],"startTimeMs":7000,"endTimeMs":7000,"high":5,"low":4,"highSourceIndex":7,"lowSourceIndex":7,"highSourceTimeMs":7000,"lowSourceTimeMs":7000,"direction":"down","state":"developing","revision":0}],)"
    R"("fractals":[{"id":"chan-fx-v1-bottom-1","kind":"bottom","state":"confirmed","combinedIndex":1,"eventRawIndex":1,"eventTimeMs":1000,"price":3,"confirmedAtRawIndex":3,"confirmedAtTimeMs":3000,"replacedBy":null,"revision":2,"evidence":[{"ruleId":"FX-H-001","status":"pass"},)"
    R"({"ruleId":"FX-H-002","status":"pass"}]},)"
    R"({"id":"chan-fx-v1-top-5","kind":"top","state":"confirmed","combinedIndex":4,"eventRawIndex":5,"eventTimeMs":5000,"price":7,"confirmedAtRawIndex":6,"confirmedAtTimeMs":6000,"replacedBy":null,"revision":1,"evidence":[{"ruleId":"FX-H-001","status":"pass"},)"
    R"({"ruleId":"FX-H-002","status":"pass"}]}],)"
    R"("bis":[{"id":"chan-bi-v1-up-chan-fx-v1-bottom-1-chan-fx-v1-top-5","direction":"up","state":"structurallyComplete","startFractalId":"chan-fx-v1-bottom-1","endFractalId":"chan-fx-v1-top-5","startCombinedIndex":1,"endCombinedIndex":4,"combinedSpan":4,"startRawIndex":1,"endRawIndex":5,"startTimeMs":1000,"endTimeMs":5000,"startPrice":3,"endPrice":7,"high":7,"low":3,"structurallyCompletedAtRawIndex":6,"structurallyCompletedAtTimeMs":6000,"confirmedAtRawIndex":null,"confirmedAtTimeMs":null,"revision":1,"evidence":[{"ruleId":"BI-H-001","status":"pass"},)"
    R"({"ruleId":"BI-H-002","status":"pass"},)"
    R"({"ruleId":"BI-H-003","status":"pass"}]}],)"
    R"("segments":[],"zhongshus":[],"trends":[],)"
    R"("momentum":[{"rawIndex":0,"timeMs":0,"macdLine":0,"signalLine":0,"histogram":0},)"
    R"({"rawIndex":1,"timeMs":1000,"macdLine":-0.15954415954415957,"signalLine":-0.03190883190883192,"histogram":-0.12763532763532764},)"
    R"({"rawIndex":2,"timeMs":2000,"macdLine":-0.2029528981095936,"signalLine":-0.06611764514898426,"histogram":-0.13683525296060933},)"
    R"({"rawIndex":3,"timeMs":3000,"macdLine":-0.2545927599701523,"signalLine":-0.10381266811321788,"histogram":-0.15078009185693442},)"
    R"({"rawIndex":4,"timeMs":4000,"macdLine":-0.19243489949087245,"signalLine":-0.12153711438874878,"histogram":-0.07089778510212366},)"
    R"({"rawIndex":5,"timeMs":5000,"macdLine":-0.061770650973023145,"signalLine":-0.10958382170560366,"histogram":0.04781317073258051},)"
    R"({"rawIndex":6,"timeMs":6000,"macdLine":-0.038466517222878416,"signalLine":-0.09536036080905862,"histogram":0.0568938435861802},)"
    R"({"rawIndex":7,"timeMs":7000,"macdLine":-0.09954200767820165,"signalLine":-0.09619669018288723,"histogram":-0.003345317495314415}],"divergences":[],"buySellPoints":[]}})";

// The momentum can be worked by hand: the close falls from 6 to 4, so averages over 12 and 26 bars
// move by -2 * 2/13 and -2 * 2/27, and their difference is the macdLine of bar 1, about -0.1595. A
// fifth of it is the signal, -0.0319, and line minus signal is the histogram, -0.1276. The digits
// are compared to the last place, so even reordered floating-point operations can fail this test.
TEST(ChanDocument, MatchesTheGolden) { EXPECT_EQ(document(ChanGeneration::V1), kGoldenV1); }

TEST(ChanDocument, SecondGenerationHeaderAndStrokeIds) {
  // The same chart in the second generation: the stroke id says v2, yet the fractal ids inside it
  // keep their v1 form. A stroke now lists five rules as evidence, where the golden text above has
  // three.
  const auto doc = nlohmann::json::parse(document(ChanGeneration::V2));
  const auto& a = doc.at("analysis");
  EXPECT_EQ(a.at("schemaVersion"), 1);
  EXPECT_EQ(a.at("algorithmVersion"), "chan-v2.0.0-dev");
  EXPECT_EQ(a.at("ruleProfile"), "chan-v2-strict");
  EXPECT_EQ(a.at("bis").at(0).at("id"), "chan-bi-v2-up-chan-fx-v1-bottom-1-chan-fx-v1-top-5");
  EXPECT_EQ(a.at("bis").at(0).at("evidence").size(), 5u);
  EXPECT_EQ(a.at("fractals").at(0).at("id"), "chan-fx-v1-bottom-1");
}

TEST(ChanDocument, SectionsInOrderWithoutHypothesisKeys) {
  // Plain nlohmann::json sorts keys by name and would hide a wrong order, hence ordered_json. The
  // default analysis also serves as the case in which no hypothesis keys are written.
  const auto doc = nlohmann::ordered_json::parse(chan_analyze_response_json("1h", chan_core::ChanAnalysis{}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.at("analysis").items()) keys.push_back(k);
  const std::vector<std::string> expected = {
      "schemaVersion", "algorithmVersion", "ruleProfile", "rawBarCount", "combinedBars", "fractals", "bis",
      "segments",      "zhongshus",        "trends",      "momentum",    "divergences",  "buySellPoints"};
  EXPECT_EQ(keys, expected);
  // The first four keys are header values. From index 4 on each key is a section, which is written
  // as an empty array when it has no items and is not left out.
  for (std::size_t i = 4; i < expected.size(); ++i) EXPECT_EQ(doc["analysis"][expected[i]], nlohmann::json::array());
}

TEST(ChanDocument, NonFiniteNumbersAreNullAndTextsAreQuoted) {
  chan_core::ChanAnalysis a;
  // The fields are raw index, time, line, signal and histogram. JSON has no form for NaN or
  // infinity, so both become null, while -0.5 shows that a finite value in the same record is
  // kept.
  a.momentum.push_back({0, 5, std::nan(""), std::numeric_limits<double>::infinity(), -0.5});
  const std::string out = written([&](JsonOut& o) { serialize_chan_momentum(o, a.momentum); });
  EXPECT_EQ(out, R"("momentum":[{"rawIndex":0,"timeMs":5,"macdLine":null,"signalLine":null,"histogram":-0.5}])");
  // The timeframe is free text and has to be escaped: a bare quote would end the string early and
  // a bare line break is not allowed inside one, so the parse would throw.
  const auto doc = nlohmann::json::parse(chan_analyze_response_json("a\"b\n", a));
  EXPECT_EQ(doc.at("timeframe"), "a\"b\n");
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// A segment with two feature elements and one lineage entry.
chan_core::ChanSegment sample_segment() {
  // Sets only part of the record, and the tests below rely on some of the defaults: the endpoint
  // fractal reads as a top in the state candidate, and the lineage's replaced state as developing.
  chan_core::ChanSegment s;
  s.id = "chan-segment-v2-up-a-b";
  s.direction = chan_core::ChanDirection::Up;
  s.state = chan_core::ChanStructureState::StructurallyComplete;
  s.destruction_kind = chan_core::ChanDestructionKind::Second;
  s.bi_ids = {"a", "x", "b"};
  s.high = std::numeric_limits<double>::infinity();
  // A moment pairs a raw index with a time and is written as two keys. The segment's confirmed_at
  // stays unset; its keys are written all the same, with null.
  s.structurally_completed_at = {12, 1200};
  // Element 0 keeps its defaults and element 1 gets values of its own, so a test can tell that the
  // second element is written from its own fields.
  s.feature_elements.resize(2);
  s.feature_elements[1].confirmed_at = {7, 700};
  s.feature_elements[1].source_bi_indices = {1, 3};
  s.feature_elements[1].source_bi_ids = {"x", "y"};
  s.endpoint_feature_fractal.id = "chan-feature-fx-v2-top-b";
  s.evidence = {{"SEG-H-001"}};
  s.replacement_lineage.emplace_back();
  s.replacement_lineage[0].reason = chan_core::ChanReplacementReason::MoreExtremeStructurallyCompleteTail;
  return s;
}

TEST(ChanDocument, SegmentRecordKeysInOrder) {
  chan_core::ChanAnalysis a;
  a.segments.push_back(sample_segment());
  a.segments.push_back(sample_segment());
  // The second segment now differs from the first only in its empty lineage, so a missing
  // replacementLineage key can be put down to that alone.
  a.segments[1].replacement_lineage.clear();
  const auto doc = nlohmann::ordered_json::parse(chan_analyze_response_json("1h", a));
  const auto& s = doc.at("analysis").at("segments");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(keys_of(s[0]),
            (std::vector<std::string>{"id", "direction", "state", "destructionKind", "startBiIndex", "endBiIndex",
                                      "startBiId", "endBiId", "biIds", "startRawIndex", "endRawIndex", "startTimeMs",
                                      "endTimeMs", "startPrice", "endPrice", "high", "low", "featureElements",
                                      "endpointFeatureFractal", "structurallyCompletedAtRawIndex",
                                      "structurallyCompletedAtTimeMs", "confirmedAtRawIndex", "confirmedAtTimeMs",
                                      "revision", "evidence", "replacementLineage"}));
  EXPECT_FALSE(s[1].contains("replacementLineage"));  // left out when empty
  EXPECT_EQ(s[0]["destructionKind"], "second");
  EXPECT_EQ(s[0]["biIds"], (nlohmann::json{"a", "x", "b"}));
  EXPECT_TRUE(s[0]["high"].is_null());
  EXPECT_EQ(s[0]["structurallyCompletedAtRawIndex"], 12);
  EXPECT_TRUE(s[0]["confirmedAtRawIndex"].is_null());

  const auto& e = s[0]["featureElements"][1];
  EXPECT_EQ(keys_of(e), (std::vector<std::string>{"id", "segmentDirection", "sequenceIndex", "sourceBiIndices",
                                                  "sourceBiIds", "sourceRange", "startTimeMs", "endTimeMs", "high",
                                                  "low", "highSourceBiIndex", "lowSourceBiIndex",
                                                  "highSourceRawIndex", "lowSourceRawIndex", "highSourceTimeMs",
                                                  "lowSourceTimeMs", "mergeDirection", "state",
                                                  "confirmedAtRawIndex", "confirmedAtTimeMs", "revision"}));
  EXPECT_EQ(e["sourceBiIndices"], (nlohmann::json{1, 3}));
  EXPECT_EQ(e["confirmedAtTimeMs"], 700);
  EXPECT_EQ(e["mergeDirection"], "unknown");

  const auto& fx = s[0]["endpointFeatureFractal"];
  // This record is shorter than an entry of the fractals section: it has no replacedBy and no
  // revision, and it points at an element and a stroke instead of a combined bar.
  EXPECT_EQ(keys_of(fx), (std::vector<std::string>{"id", "kind", "state", "elementIndex", "eventSourceBiIndex",
                                                   "eventRawIndex", "eventTimeMs", "price", "confirmedAtRawIndex",
                                                   "confirmedAtTimeMs", "evidence"}));
  // Only the id of this fractal was set, so the kind and the state are defaults of its type, and a
  // changed default in chan_core would show up here.
  EXPECT_EQ(fx["kind"], "top");
  EXPECT_EQ(fx["state"], "candidate");

  const auto& l = s[0]["replacementLineage"][0];
  // Eight keys describe the replaced candidate and eight, in the same order, its replacement; the
  // moment and the reason of the change follow.
  EXPECT_EQ(keys_of(l),
            (std::vector<std::string>{
                "replacedCandidateId", "replacedState", "replacedEndBiIndex", "replacedEndBiId",
                "replacedEndpointFeatureFractalId", "replacedEndpointRawIndex", "replacedEndpointTimeMs",
                "replacedEndpointPrice", "replacementCandidateId", "replacementState", "replacementEndBiIndex",
                "replacementEndBiId", "replacementEndpointFeatureFractalId", "replacementEndpointRawIndex",
                "replacementEndpointTimeMs", "replacementEndpointPrice", "replacedAtRawIndex", "replacedAtTimeMs",
                "reason"}));
  EXPECT_EQ(l["reason"], "moreExtremeStructurallyCompleteTail");
  EXPECT_EQ(l["replacedState"], "developing");

  // A section writer gives the key and the array without braces or a comma, which are left to the
  // caller. An empty list still gets its key.
  const std::string empty = written([](JsonOut& o) { serialize_chan_feature_elements(o, {}); });
  EXPECT_EQ(empty, R"("featureElements":[])");
}

TEST(ChanDocument, SegmentHypothesesFollowTheSegments) {
  chan_core::ChanAnalysis a;
  // The generation has to be set by hand, since a default analysis writes neither hypothesis key,
  // as the test of the section order shows.
  a.generation = ChanGeneration::V2;
  const auto segment = sample_segment();
  // After the segment and the state come the texts on what is still missing and the id of the
  // segment it turned into. A promoted hypothesis has nothing missing and names its segment.
  a.segment_hypothesis_history.push_back(chan_core::segment::hypothesis_ids(
      segment, chan_core::ChanHypothesisState::PromotedToSegment, {}, segment.id));
  auto invalidated = chan_core::segment::hypothesis_ids(segment, chan_core::ChanHypothesisState::Invalidated,
                                                        {"出现更极端端点，旧假设被替换"}, std::nullopt);
  // The two lineage ids are set after the call. They tell of one endpoint giving way to another:
  // from the hypothesis's own lineage to the one that ends at c.
  invalidated.previous_endpoint_lineage_id = invalidated.endpoint_lineage_id;
  invalidated.replacement_endpoint_lineage_id = "chan-segment-hypothesis-endpoint-v2-up-a-c";
  a.segment_hypothesis_history.push_back(invalidated);
  // This one has no promoted id and no previous or replacement lineage, so the full key list below
  // is that of a record without optional ids.
  a.current_segment_hypothesis = chan_core::segment::hypothesis_ids(
      segment, chan_core::ChanHypothesisState::Developing, {"尚未完成第二种破坏确认"}, std::nullopt);

  const auto doc = nlohmann::ordered_json::parse(chan_analyze_response_json("1h", a));
  const auto& an = doc.at("analysis");
  const auto keys = keys_of(an);
  const auto at = std::find(keys.begin(), keys.end(), "segments");
  ASSERT_NE(at, keys.end());
  EXPECT_EQ(*(at + 1), "currentSegmentHypothesis");
  EXPECT_EQ(*(at + 2), "segmentHypothesisHistory");

  const auto& current = an.at("currentSegmentHypothesis");
  EXPECT_EQ(keys_of(current),
            (std::vector<std::string>{"id", "lineageId", "endpointLineageId", "direction", "state", "startBiIndex",
                                      "currentEndBiIndex", "startBiId", "currentEndBiId", "biIds", "startRawIndex",
                                      "currentEndRawIndex", "startTimeMs", "currentEndTimeMs", "startPrice",
                                      "currentEndPrice", "high", "low", "featureElements", "missingConfirmation",
                                      "invalidationPrice", "revision", "evidence"}));
  EXPECT_EQ(current.at("state"), "developing");
  EXPECT_EQ(current.at("high"), nullptr);  // not finite
  EXPECT_EQ(current.at("missingConfirmation"), nlohmann::json::array({"尚未完成第二种破坏确认"}));
  EXPECT_EQ(current.at("featureElements").size(), 2u);

  const auto& history = an.at("segmentHypothesisHistory");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].at("state"), "promotedToSegment");
  EXPECT_EQ(history[0].at("promotedSegmentId"), "chan-segment-v2-up-a-b");
  EXPECT_FALSE(history[0].contains("previousEndpointLineageId"));
  const auto k = keys_of(history[1]);
  // The two optional lineage ids belong between endpointLineageId and direction, so six keys are
  // enough to see their place. The remaining keys are checked on the current hypothesis above.
  EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 6),
            (std::vector<std::string>{"id", "lineageId", "endpointLineageId", "previousEndpointLineageId",
                                      "replacementEndpointLineageId", "direction"}));
  EXPECT_EQ(history[1].at("state"), "invalidated");
  EXPECT_FALSE(history[1].contains("promotedSegmentId"));
}

TEST(ChanDocument, RunsOfBothGenerationsCarryHypothesesOnlyInTheSecond) {
  // 3000 bars are enough for both generations to find segments at a minimum span of 5, which the
  // first check in the loop depends on.
  const auto bars = chan_core::testing::random_walk(3000);
  for (const auto g : {ChanGeneration::V1, ChanGeneration::V2}) {
    const auto a = chan_core::analyze(bars, 5, g);
    ASSERT_TRUE(a);
    const auto doc = nlohmann::json::parse(chan_analyze_response_json("1m", *a));
    const auto& an = doc.at("analysis");
    EXPECT_FALSE(an.at("segments").empty());
    // contains() asks only whether the key is there, so a null hypothesis or an empty history
    // counts as carried too.
    EXPECT_EQ(an.contains("currentSegmentHypothesis"), g == ChanGeneration::V2);
    EXPECT_EQ(an.contains("segmentHypothesisHistory"), g == ChanGeneration::V2);
  }
}

TEST(ChanDocument, TrendRecordInKeyOrder) {
  chan_core::ChanAnalysis a;
  chan_core::Trend t;
  t.id = "chan-trend-v1-uptrend-a-b";
  t.kind = chan_core::TrendKind::Uptrend;
  t.direction = chan_core::ChanDirection::Up;
  t.state = chan_core::ChanStructureState::StructurallyComplete;
  t.center_ids = {"a", "b"};
  t.segment_ids = {"s0", "s1"};
  // This moment fills its two keys. The confirmation stays unset and still gives its keys, with
  // null; buy and sell points leave the keys of an unset moment out instead.
  t.structurally_completed_at = {40, 4000};
  t.revision = 2;
  t.evidence = {{"TR-H-002"}};
  a.trends.push_back(t);
  const auto doc = nlohmann::ordered_json::parse(chan_analyze_response_json("1h", a));
  const auto& tr = doc.at("analysis").at("trends").at(0);
  EXPECT_EQ(keys_of(tr), (std::vector<std::string>{"id", "kind", "direction", "state", "centerIds", "segmentIds",
                                                   "startRawIndex", "endRawIndex", "startTimeMs", "endTimeMs", "high",
                                                   "low", "structurallyCompletedAtRawIndex",
                                                   "structurallyCompletedAtTimeMs", "confirmedAtRawIndex",
                                                   "confirmedAtTimeMs", "revision", "evidence"}));
  EXPECT_EQ(tr.at("kind"), "uptrend");
  EXPECT_EQ(tr.at("structurallyCompletedAtRawIndex"), 40);
  EXPECT_EQ(tr.at("confirmedAtRawIndex"), nullptr);
}

TEST(ChanDocument, DivergenceRecordInKeyOrder) {
  chan_core::ChanAnalysis a;
  chan_core::Divergence d;
  d.id = "chan-div-v1-Z-a-b";
  d.kind = chan_core::DivergenceKind::Bearish;
  d.zhongshu_id = "Z";
  d.earlier_leg.segment_id = "a";
  d.earlier_leg.price_range = std::nan("");
  d.later_leg.segment_id = "b";
  d.evidence = {{"DIV-H-001"}};
  a.divergences.push_back(d);
  // push_back copied the record, so it can be changed and added again. The list then holds the
  // same divergence without a classification, where the three related keys are absent, and with
  // one.
  d.classification = chan_core::DivergenceClassification::Trend;
  d.context_trend_id = "t";
  d.comparison_center_ids = {"Y", "Z"};
  a.divergences.push_back(d);
  const auto doc = nlohmann::ordered_json::parse(chan_analyze_response_json("1h", a));
  const auto& list = doc.at("analysis").at("divergences");
  const std::vector<std::string> first = {"id", "kind", "level", "state", "zhongshuId", "earlierLeg", "laterLeg",
                                          "priceExtremeExtended", "momentumWeakened", "confirmedAtRawIndex",
                                          "confirmedAtTimeMs", "evidence"};
  EXPECT_EQ(keys_of(list[0]), first);
  EXPECT_EQ(list[0].at("id"), "chan-div-v1-Z-a-b");  // not lower-cased
  EXPECT_EQ(list[0].at("level"), "segment");
  EXPECT_EQ(list[0].at("state"), "confirmed");
  EXPECT_EQ(keys_of(list[0].at("earlierLeg")),
            (std::vector<std::string>{"segmentId", "direction", "startRawIndex", "endRawIndex", "startTimeMs",
                                      "endTimeMs", "priceRange", "durationBars", "durationMs", "histogramAreaAbs",
                                      "histogramPeakAbs", "priceVelocity", "rangeEfficiency"}));
  EXPECT_EQ(list[0].at("earlierLeg").at("priceRange"), nullptr);
  // The five keys from id to zhongshuId come first, so positions 5 to 7 must be the classification
  // keys, ahead of the two legs.
  const auto second = keys_of(list[1]);
  EXPECT_EQ(std::vector<std::string>(second.begin() + 5, second.begin() + 8),
            (std::vector<std::string>{"classification", "contextTrendId", "comparisonCenterIds"}));
  EXPECT_EQ(list[1].at("classification"), "trend");
}

TEST(ChanDocument, BuySellPointRecordInKeyOrder) {
  chan_core::ChanAnalysis a;
  chan_core::BuySellPoint p;
  p.id = "chan-bsp-v1-thirdbuy-z";
  p.kind = chan_core::BuySellPointKind::ThirdBuy;
  p.zhongshu_id = "Z";
  p.departure_segment_id = "d";
  p.pullback_segment_id = "p";
  p.confirmation_segment_id = "c";
  p.source_segment_ids = {"d", "p", "c"};
  a.buy_sell_points.push_back(p);
  // The second point is the first with another state and two moments, so the keys it has beyond
  // the first come from those moments.
  p.state = chan_core::ChanStructureState::Invalidated;
  p.structurally_completed_at = {3, 3000};
  p.invalidated_at = {9, 9000};
  a.buy_sell_points.push_back(p);
  const auto doc = nlohmann::ordered_json::parse(chan_analyze_response_json("1h", a));
  const auto& list = doc.at("analysis").at("buySellPoints");
  const std::vector<std::string> tail = {"trendId", "zhongshuId", "divergenceId", "firstPointId",
                                         "departureSegmentId", "pullbackSegmentId", "confirmationSegmentId",
                                         "sourceSegmentIds", "invalidationPrice", "evidence"};
  // Moment keys, when there are any, go between price and trendId, and nothing else moves; both
  // expected lists therefore end in the same tail.
  std::vector<std::string> v1 = {"id", "kind", "level", "state", "eventRawIndex", "eventTimeMs", "price"};
  v1.insert(v1.end(), tail.begin(), tail.end());
  EXPECT_EQ(keys_of(list[0]), v1);  // no moment keys at all
  EXPECT_EQ(list[0].at("kind"), "thirdBuy");
  EXPECT_EQ(list[0].at("trendId"), nullptr);
  std::vector<std::string> v2 = {"id", "kind", "level", "state", "eventRawIndex", "eventTimeMs", "price",
                                 "structurallyCompletedAtRawIndex", "structurallyCompletedAtTimeMs",
                                 "invalidatedAtRawIndex", "invalidatedAtTimeMs"};
  v2.insert(v2.end(), tail.begin(), tail.end());
  EXPECT_EQ(keys_of(list[1]), v2);
  EXPECT_EQ(list[1].at("state"), "invalidated");
}

TEST(ChanDocument, CentreRecordInKeyOrder) {
  chan_core::Zhongshu z;
  z.id = "chan-zs-v1-segment-a-c";
  z.state = chan_core::ChanStructureState::Confirmed;
  z.lifecycle = chan_core::ZhongshuLifecycle::Expanded;
  z.component_center_ids = {z.id, "chan-zs-v1-segment-e-g"};
  z.source_segment_indices = {0, 1, 2, 4};
  z.source_segment_ids = {"a", "b", "c", "e"};
  z.core_segment_ids = {"a", "b", "c"};
  z.extension_segment_ids = {"e"};
  // The exit is set and the entry is not, so one of the two optional ids comes out as a word and
  // the other as null.
  z.exit_segment_id = "f";
  z.start_raw_index = 3;
  z.end_raw_index = 40;
  z.start_time_ms = 3000;
  z.end_time_ms = 40000;
  z.zg = 8;
  z.zd = 4.5;
  z.gg = std::numeric_limits<double>::infinity();
  z.dd = 1;
  z.zz = 6.25;
  z.structurally_completed_at = {41, 41000};
  // The index and the time of a moment are optional one by one. Here only the index is known,
  // which must give 52 and null and not drop both.
  z.confirmed_at = {52, std::nullopt};
  z.revision = 4;
  z.evidence = {{"ZS-H-001"}};
  // The whole text is compared, so the form of the numbers counts too: 8 and 1 are written without
  // a decimal point, 4.5 and 6.25 with just the digits they need.
  const std::string out = written([&](JsonOut& o) { serialize_chan_zhongshus(o, std::vector<chan_core::Zhongshu>{z}); });
  EXPECT_EQ(out,
            R"("zhongshus":[{"id":"chan-zs-v1-segment-a-c","level":"segment","state":"confirmed",)"
            R"("lifecycle":"expanded","componentCenterIds":["chan-zs-v1-segment-a-c","chan-zs-v1-segment-e-g"],)"
            R"("sourceSegmentIndices":[0,1,2,4],"sourceSegmentIds":["a","b","c","e"],"coreSegmentIds":["a","b","c"],)"
            R"("extensionSegmentIds":["e"],"entrySegmentId":null,"exitSegmentId":"f","startRawIndex":3,)"
            R"("endRawIndex":40,"startTimeMs":3000,"endTimeMs":40000,"zg":8,"zd":4.5,"gg":null,"dd":1,"zz":6.25,)"
            R"("structurallyCompletedAtRawIndex":41,"structurallyCompletedAtTimeMs":41000,)"
            R"("confirmedAtRawIndex":52,"confirmedAtTimeMs":null,"revision":4,)"
            R"("evidence":[{"ruleId":"ZS-H-001","status":"pass"}]}])");

  const std::string level = written([](JsonOut& o) { serialize_chan_level(o, chan_core::StructureLevel::Bi); });
  EXPECT_EQ(level, R"("level":"bi")");
}

TEST(ChanDocument, SharedFieldWriters) {
  // These writers add no comma of their own, so the caller places one between members. The result
  // is a run of members without the braces of an object.
  const std::string out = written([](JsonOut& o) {
    serialize_chan_evidence(o, {});
    o += ',';
    serialize_chan_source_range(o, 3, 9);
    o += ',';
    // The largest signed 64-bit value must keep all its digits; passed through a double it would
    // round to 9223372036854775808.
    serialize_chan_source_time_range(o, -5, std::numeric_limits<std::int64_t>::max());
    o += ',';
    // State and direction take their key as an argument, so one writer serves names such as
    // replacedState and mergeDirection.
    serialize_chan_state(o, "replacedState", chan_core::ChanStructureState::StructurallyComplete);
    o += ',';
    serialize_chan_direction(o, "mergeDirection", chan_core::ChanDirection::Unknown);
  });
  EXPECT_EQ(out,
            R"("evidence":[],"sourceRange":{"startRawIndex":3,"endRawIndex":9},)"
            R"("sourceTimeRange":{"startTimeMs":-5,"endTimeMsExclusive":9223372036854775807},)"
            R"("replacedState":"structurallyComplete","mergeDirection":"unknown")");
}

}  // namespace
}  // namespace vd::chan
