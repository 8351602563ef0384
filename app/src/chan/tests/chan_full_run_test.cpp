// The frame documents of a full run on a fixed series in both generations,
// against goldens of their structure records (one line per record: the
// fields that identify it and its lifecycle). Set VD_UPDATE_GOLDEN=1 to
// write the goldens afresh after a deliberate change.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chan/chan_document.hpp"
#include "chan_core/testing/walk.hpp"
#include "chan_test_support.hpp"

namespace vd::chan {
namespace {

using chan_core::ChanGeneration;

// Every golden below is tied to the length, seed and start time used here, so changing a default
// calls for fresh goldens for both generations.
std::vector<chan_core::ChanRawBar> fixed_series(std::size_t n = 8000, std::uint64_t seed = 0x2545F4914F6CDD1Dull) {
  return chan_core::testing::random_walk(n, seed, {.start_time_ms = 1'600'000'000'000});
}

// Gives a string without its quotes and anything else as compact JSON, so a null field prints the
// word null instead of throwing.
std::string text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Joins the rule ids in document order, so a mere reordering of the evidence changes the digest.
// Empty evidence gives an empty string, seen as {} in the line.
std::string rules(const nlohmann::json& evidence) {
  std::string out;
  for (const auto& e : evidence) out += (out.empty() ? "" : ",") + e.at("ruleId").get<std::string>();
  return out;
}

// Reads fields with at(), which throws on an absent key, so a renamed or dropped field fails the
// test instead of leaving a gap in the golden.
std::string analysis_digest(const nlohmann::json& a) {
  std::ostringstream out;
  // The bulky arrays enter as counts alone: a changed fractal or bi goes unnoticed here unless it
  // alters a count or a later record.
  out << "rawBarCount " << a.at("rawBarCount") << " combinedBars " << a.at("combinedBars").size() << " fractals "
      << a.at("fractals").size() << " bis " << a.at("bis").size() << " momentum " << a.at("momentum").size() << "\n";
  for (const auto& s : a.at("segments")) {
    out << "segment " << text(s.at("id")) << " " << text(s.at("state")) << " " << text(s.at("destructionKind"))
        << " end " << s.at("endRawIndex") << "@" << s.at("endPrice") << " rev " << s.at("revision") << " {"
        << rules(s.at("evidence")) << "}\n";
  }
  // This key and the history key below may be absent. The guards then leave their lines out, where
  // at() would throw.
  if (a.contains("currentSegmentHypothesis")) {
    const auto& h = a.at("currentSegmentHypothesis");
    out << "current " << text(h.at("id")) << " " << text(h.at("state")) << " end " << h.at("currentEndRawIndex")
        << " missing " << h.at("missingConfirmation").dump() << "\n";
  }
  if (a.contains("segmentHypothesisHistory")) {
    for (const auto& h : a.at("segmentHypothesisHistory")) {
      out << "history " << text(h.at("endpointLineageId")) << " " << text(h.at("state")) << " "
          << h.at("missingConfirmation").dump() << "\n";
    }
  }
  for (const auto& z : a.at("zhongshus")) {
    out << "zhongshu " << text(z.at("id")) << " " << text(z.at("state")) << " " << text(z.at("lifecycle")) << " zd "
        << z.at("zd") << " zg " << z.at("zg") << " segments " << z.at("sourceSegmentIndices").dump() << "\n";
  }
  for (const auto& t : a.at("trends")) {
    out << "trend " << text(t.at("id")) << " " << text(t.at("state")) << " rev " << t.at("revision") << " {"
        << rules(t.at("evidence")) << "}\n";
  }
  for (const auto& d : a.at("divergences")) {
    out << "divergence " << text(d.at("id")) << " " << text(d.at("kind")) << " at " << d.at("confirmedAtRawIndex")
        << "\n";
  }
  for (const auto& p : a.at("buySellPoints")) {
    out << "point " << text(p.at("id")) << " " << text(p.at("state")) << " at " << p.at("eventRawIndex") << "\n";
  }
  return out.str();
}

// Digests the parsed response text, not the analysis structs, so the JSON writer is tested along
// with the algorithm. A failed ASSERT returns from this helper only, so a test that calls it twice
// still makes the second comparison.
void expect_golden(ChanGeneration g, const std::string& name,
                   const std::vector<chan_core::ChanRawBar>& bars = fixed_series()) {
  const auto a = chan_core::analyze(bars, 5, g);
  ASSERT_TRUE(a);
  const auto doc = nlohmann::json::parse(chan_analyze_response_json("1m", *a));
  test::expect_golden(analysis_digest(doc.at("analysis")), name);
}

TEST(ChanFullRun, FirstGenerationDocumentMatchesTheGolden) { expect_golden(ChanGeneration::V1, "full_run_v1.txt"); }

TEST(ChanFullRun, SecondGenerationDocumentMatchesTheGolden) { expect_golden(ChanGeneration::V2, "full_run_v2.txt"); }

// A longer series on which the first generation finds a divergence and buy
// and sell points.
TEST(ChanFullRun, DivergenceAndPointsMatchTheGolden) {
  // Both generations run on this one series, so their two goldens can be compared with each other.
  const auto bars = fixed_series(20'000, 12345);
  expect_golden(ChanGeneration::V1, "full_run_points_v1.txt", bars);
  expect_golden(ChanGeneration::V2, "full_run_points_v2.txt", bars);
}

}  // namespace
}  // namespace vd::chan
