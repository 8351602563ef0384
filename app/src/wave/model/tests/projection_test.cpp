/*
 * Checks how engine projections and combination evidence are turned into public records, and the
 * JSON text these are written as. The tests build engine values from shared fixtures, convert
 * them, and compare fields, whole JSON texts or short pieces of them. Key order, number format and
 * explicit nulls are part of those comparisons, so a change in any of them can fail a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "model_fixtures.hpp"
#include "wave/model/candidate_json.hpp"
#include "wave/model/projection.hpp"

namespace vd::wave_types {
namespace {

using namespace testing;

std::string text(const PublicProjection& p) {
  return write_json_text([&](auto& w) { write_projection(w, p); });
}

TEST(ProjectionConversion, WritesEveryComponentWithSortedKeys) {
  const auto points = pivots(0, 4);
  const auto p = projection_to_public(WaveFrameRole::Primary, "candidate:c", projection("proj:k", points, true), true);
  EXPECT_EQ(p.id, scoped_id("projection", WaveFrameRole::Primary, "proj:k"));
  EXPECT_EQ(p.status, "active");
  EXPECT_EQ(p.completion_leg, "c");
  EXPECT_EQ(json_text(p.target_zones),
            R"([{"idealPrices":[104.5,105.25],"lowerPrice":104.5,"sourceIds":["ZZ-P-001","ZZ-P-002"],)"
            R"("status":"applied","upperPrice":105.25,"zoneId":"ZZ-P-001+ZZ-P-002"}])");
  // Keys come out sorted, whatever the order of the engine's fields. A real number keeps its
  // decimal point, so a price of 100 reads 100.0, while a whole number such as deltaBars reads 10.
  EXPECT_EQ(json_text(p.channel),
            R"({"channelId":"ZZ-CH-001","domain":{"apexBarIndex":80.5,"firstBarIndex":1},"minimumHalfWidth":0.25,)"
            R"("referenceLine":{"anchorBarIndex":0,"anchorPrice":100.0,"deltaBars":10,"deltaMicroticks":1000000},)"
            R"("targetLine":{"anchorBarIndex":10,"anchorPrice":105.0,"deltaBars":20,"deltaMicroticks":-2000000},)"
            R"("tickSize":0.25,"widthRatioMillionths":30000})");
  // Bars and durations count from the same start: 40 less 10 and 46 less 16 both give bar 30.
  EXPECT_EQ(json_text(p.time_windows),
            R"([{"firstBarIndex":40,"firstDurationBars":10,"idealDurationMillionths":[1000000,1618000],)"
            R"("lastBarIndex":46,"lastDurationBars":16,"sourceIds":["ZZ-T-001"],"windowId":"ZZ-T-001"}])");
  // Both pieces of a two-piece boundary are published.
  const std::string intersections = json_text(p.completion_intersections);
  // The first piece ends at bar 43, where the second begins. The needle stops there, so it proves
  // that a second piece is written but leaves its prices unchecked.
  EXPECT_NE(intersections.find(R"("lowerBoundary":[{"firstBarIndex":41,"firstPrice":104.5,"lastBarIndex":43,)"
                               R"("lastPrice":104.5},{"firstBarIndex":43,)"),
            std::string::npos);
  // An unavailable relation is not left out: it is written as null, next to the reason for it.
  EXPECT_EQ(json_text(*p.observation.find("channelRelation")),
            R"({"componentId":"ZZ-CH-001","relation":null,"unavailableReason":"endpointOutsideChannelDomain"})");
  EXPECT_TRUE(p.provisional);
  ASSERT_EQ(p.evidence.size(), 1u);
  EXPECT_EQ(p.evidence[0].status, "constrained");
  EXPECT_EQ(json_text(p.evidence[0].actual),
            R"({"component":"priceTarget","metrics":[{"key":"idealPrice","value":{"type":"number","value":104.5}}],)"
            R"("reasons":["hardRangeConstrained"]})");
}

TEST(ProjectionConversion, EdgeCasesOfChannelLevelsAndStatuses) {
  const auto points = pivots(0, 4);
  struct Case {
    const char* name;
    void (*edit)(wave_core::projection::CompletionProjection&);
    const char* needle;
  };
  // A needle for a status includes the key that follows, because zones, evidence items and the
  // projection itself each have a status. Numbers that are not finite become null, as JSON has no
  // form for them, and the out-of-range zone status 7 reads as unavailable.
  const Case cases[] = {
      {"no channel", [](auto& p) { p.channel.reset(); }, R"("channel":null)"},
      {"no channel relation", [](auto& p) { p.observation.channel_relation.reset(); }, R"("channelRelation":null)"},
      {"apex absent", [](auto& p) { p.channel->domain_apex_bar_index.reset(); }, R"("apexBarIndex":null)"},
      {"apex not finite",
       [](auto& p) { p.channel->domain_apex_bar_index = std::numeric_limits<double>::infinity(); },
       R"("apexBarIndex":null)"},
      {"ideal price not finite", [](auto& p) { p.target_zones[0].ideal_prices[1] = std::nan(""); },
       R"("idealPrices":[104.5,null])"},
      {"zone status above 2",
       [](auto& p) { p.target_zones[0].status = static_cast<wave_core::projection::ProjectionStatus>(7); },
       R"("status":"unavailable","upperPrice")"},
      {"at or above",
       [](auto& p) {
         p.definition.hard_invalidation_levels[0].invalid_relation =
             wave_core::rules::endpoint::InvalidRelation::AtOrAbove;
         p.definition.hard_invalidation_levels[0].source_rule_ids = {1};
       },
       R"("invalidRelation":"atOrAbove")"},
      {"rule registry id", [](auto& p) { p.definition.hard_invalidation_levels[0].source_rule_ids = {1}; },
       R"("sourceRuleIds":["IMP-H-002"])"},
      {"no reasons", [](auto& p) { p.evidence[0].reasons.clear(); }, R"("reasons":[])"},
      {"unavailable item",
       [](auto& p) { p.evidence[0].status = wave_core::projection::ProjectionStatus::Unavailable; },
       R"("status":"unavailable","messageKey":"wave.projection.zigzag.price")"},
      {"resolved", [](auto& p) { p.endpoint_confirmed = true; }, R"("status":"resolved","completionLeg":"c")"},
  };
  for (const auto& c : cases) {
    // A new projection for each row keeps one edit from reaching the next. The edits dereference
    // the channel and index the first zone, level and evidence item, so the fixture has to supply
    // them.
    auto engine = projection("proj:k", points, true);
    c.edit(engine);
    const std::string written = text(projection_to_public(WaveFrameRole::Primary, "candidate:c", engine, false));
    EXPECT_NE(written.find(c.needle), std::string::npos) << c.name << "\n" << written;
  }
}

// Both calls get the same engine projection and candidate id, so the role alone can make the ids
// differ. Without it, one key used in two frames would give the same id twice.
TEST(ProjectionConversion, TheRoleEntersTheProjectionAndEvidenceIds) {
  const auto points = pivots(0, 4);
  const auto engine = projection("proj:k", points, false);
  const auto primary = projection_to_public(WaveFrameRole::Primary, "candidate:c", engine, false);
  const auto higher = projection_to_public(WaveFrameRole::Higher, "candidate:c", engine, false);
  EXPECT_NE(primary.id, higher.id);
  EXPECT_NE(primary.evidence[0].id, higher.evidence[0].id);
}

// The flag in an item's actual value follows its status: the unavailable first item has false, the
// available second one true. The expected value of the first item is true all the same, which
// shows what it falls short of.
TEST(CombinationProjectionEvidence, UnavailableItemsSayTheFormulaIsNotVerified) {
  const auto combo = combination("wxy:1", wave_core::WavePattern::Wxy, pivots(0, 4), 1);
  const std::vector<std::string> pivot_ids{"pivot:a", "pivot:b"};
  const auto items =
      combination_projection_evidence(WaveFrameRole::Primary, "candidate:w", pivot_ids, combo.completion_projection);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].status, "unavailable");
  EXPECT_EQ(items[1].status, "available");
  // The pivot ids are the ones the caller passed in, in the same order.
  EXPECT_EQ(items[0].involved_pivot_ids, pivot_ids);
  EXPECT_EQ(json_text(items[0].actual),
            R"({"combinationPatternType":"wxy","delegatedPatternType":"zigzag","finalRole":"y",)"
            R"("profile":"classic-v5-combination-projection-v1","verifiedCombinationLevelFormula":false})");
  EXPECT_NE(json_text(items[1].actual).find(R"("verifiedCombinationLevelFormula":true)"), std::string::npos);
  EXPECT_EQ(json_text(items[0].expected), R"({"verifiedCombinationLevelFormula":true})");
}

}  // namespace
}  // namespace vd::wave_types
