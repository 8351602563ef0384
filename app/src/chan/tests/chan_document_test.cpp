#include "chan/chan_document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace vd::chan {
namespace {

using chan_core::ChanGeneration;
using chan_core::ChanRawBar;

// Eight bars: an inside bar merged into its up group (raw 2 and 3), a bottom
// at raw 1, a top at raw 5, one stroke between them with the span 3.
std::vector<ChanRawBar> small_chart() {
  const std::pair<double, double> ranges[] = {{5, 6}, {3, 4}, {4, 5}, {4.25, 4.75}, {5, 6}, {6, 7}, {5, 6}, {4, 5}};
  std::vector<ChanRawBar> bars;
  for (std::size_t i = 0; i < std::size(ranges); ++i) {
    const auto [low, high] = ranges[i];
    bars.push_back({static_cast<std::int64_t>(i) * 1000, low, high, low, high});
  }
  return bars;
}

std::string document(ChanGeneration g) {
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

TEST(ChanDocument, MatchesTheGolden) { EXPECT_EQ(document(ChanGeneration::V1), kGoldenV1); }

TEST(ChanDocument, SecondGenerationHeaderAndStrokeIds) {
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
  const auto doc = nlohmann::ordered_json::parse(chan_analyze_response_json("1h", chan_core::ChanAnalysis{}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.at("analysis").items()) keys.push_back(k);
  const std::vector<std::string> expected = {
      "schemaVersion", "algorithmVersion", "ruleProfile", "rawBarCount", "combinedBars", "fractals", "bis",
      "segments",      "zhongshus",        "trends",      "momentum",    "divergences",  "buySellPoints"};
  EXPECT_EQ(keys, expected);
  for (std::size_t i = 4; i < expected.size(); ++i) EXPECT_EQ(doc["analysis"][expected[i]], nlohmann::json::array());
}

TEST(ChanDocument, NonFiniteNumbersAreNullAndTextsAreQuoted) {
  chan_core::ChanAnalysis a;
  a.momentum.push_back({0, 5, std::nan(""), std::numeric_limits<double>::infinity(), -0.5});
  std::string out;
  serialize_chan_momentum(out, a.momentum);
  EXPECT_EQ(out, R"("momentum":[{"rawIndex":0,"timeMs":5,"macdLine":null,"signalLine":null,"histogram":-0.5}])");
  const auto doc = nlohmann::json::parse(chan_analyze_response_json("a\"b\n", a));
  EXPECT_EQ(doc.at("timeframe"), "a\"b\n");
}

TEST(ChanDocument, SharedFieldWriters) {
  std::string out;
  serialize_chan_evidence(out, {});
  out += ',';
  serialize_chan_source_range(out, 3, 9);
  out += ',';
  serialize_chan_source_time_range(out, -5, std::numeric_limits<std::int64_t>::max());
  out += ',';
  serialize_chan_state(out, "replacedState", chan_core::ChanStructureState::StructurallyComplete);
  out += ',';
  serialize_chan_direction(out, "mergeDirection", chan_core::ChanDirection::Unknown);
  EXPECT_EQ(out,
            R"("evidence":[],"sourceRange":{"startRawIndex":3,"endRawIndex":9},)"
            R"("sourceTimeRange":{"startTimeMs":-5,"endTimeMsExclusive":9223372036854775807},)"
            R"("replacedState":"structurallyComplete","mergeDirection":"unknown")");
}

}  // namespace
}  // namespace vd::chan
