// Small engine records built by hand for the result-model tests: pivots on
// one scale, projections with every component, classic and combination
// candidates, a recursive tree, hypotheses, developing prefixes and the two
// kinds of classic-v5 variant, and one whole frame analysis made of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wave_core/analysis.hpp"

namespace vd::wave_types::testing {

namespace wc = wave_core;

inline constexpr std::int64_t kT0 = 1'700'000'000'000;  // ms
inline constexpr std::int64_t kMinute = 60'000;

// Pivot i of the frame: bar 10 * i, alternating low (even) and high (odd).
inline wc::Pivot pivot(int i, bool developing = false) {
  // Everything follows from i, so two calls with the same arguments give equal pivots. Pivot 3 is
  // a high at bar 30 with price 106.5, and pivot 4 a low at bar 40 with price 101.0.
  wc::Pivot p;
  p.scale = wc::PivotScale::Standard;
  p.kind = i % 2 == 0 ? wc::PivotKind::Low : wc::PivotKind::High;
  p.bar_index = static_cast<std::uint64_t>(10 * i);
  p.time_ms = kT0 + 10 * i * kMinute;
  // Built from the scale, time and kind, which therefore have to be set first.
  p.id = wc::PivotId{p.scale, p.time_ms, p.kind};
  // Lows climb by 0.25 and highs by 0.5 per index, and highs start 5 above the lows, so neighbours
  // always alternate. The steps are binary fractions, which keeps the prices exact and their text
  // short.
  p.price = 100.0 + (i % 2 == 0 ? 0.25 * i : 5.0 + 0.5 * i);
  p.strength_atr = 1.5 + 0.125 * i;
  p.state = developing ? wc::PivotState::Developing : wc::PivotState::Confirmed;
  // Confirmed three bars after the pivot itself. A developing pivot leaves this time unset.
  if (!developing) p.confirmed_at_ms = p.time_ms + 3 * kMinute;
  return p;
}

// Covers the indexes first to first + count - 1. Just the last one can be developing: pivots(0,
// 10, true) confirms 0 to 8 and leaves 9, at bar 90, open. A count of 0 gives an empty list.
inline std::vector<wc::Pivot> pivots(int first, int count, bool last_developing = false) {
  std::vector<wc::Pivot> out;
  for (int i = first; i < first + count; ++i) out.push_back(pivot(i, last_developing && i == first + count - 1));
  return out;
}

// Keeps order and duplicates.
inline std::vector<wc::PivotId> ids_of(const std::vector<wc::Pivot>& points) {
  std::vector<wc::PivotId> out;
  for (const auto& p : points) out.push_back(p.id);
  return out;
}

// The start comes before the end, so swapping the arguments makes another key. The scale is fixed
// text and matches pivots made by pivot(): from pivot 0 to 1 the key is
// "seg:standard:1700000000000>1700000600000".
inline std::string edge_key(const wc::Pivot& a, const wc::Pivot& b) {
  return "seg:standard:" + std::to_string(a.time_ms) + ">" + std::to_string(b.time_ms);
}

// A failed finding differs from a passed one in its status alone; the evidence stays the same.
inline wc::RuleFinding finding(wc::HardRuleId rule, bool failed, std::vector<wc::PivotId> pivots) {
  wc::RuleFinding f;
  f.rule_id = rule;
  f.status = failed ? wc::RuleStatus::Failed : wc::RuleStatus::Passed;
  // Actual and expected together hold a number, an integer, a boolean and a text, so each of these
  // value kinds passes through the conversion.
  f.actual = {wc::EvidenceValue::number("ratio", 0.618), wc::EvidenceValue::integer("count", 3)};
  f.expected = {wc::EvidenceValue::boolean("required", true), wc::EvidenceValue::text("relation", "below")};
  f.involved_pivots = std::move(pivots);
  f.message_key = "wave.classic.rule." + std::to_string(rule);
  return f;
}

// A projection with one zone, one window, one invalidation level, one
// intersection, an observation and one evidence item; with or without channel.
inline wc::projection::CompletionProjection projection(std::string id, const std::vector<wc::Pivot>& points,
                                                      bool with_channel) {
  namespace pj = wc::projection;
  // Needs at least one point, since front() and back() are read below. Prices, bars and component
  // ids are constants that do not follow the points; the level, the observation and the evidence
  // take their pivots from them.
  pj::CompletionProjection p;
  p.projection_id = std::move(id);
  p.completion_leg = wc::WaveLabel::C;
  pj::PriceTargetZone zone;
  // The zone id is its two source ids joined by "+". The same string returns in the intersection
  // and in the observation, so it has to be changed in all of them. The two ideal prices are also
  // the edges of the zone.
  zone.zone_id = "ZZ-P-001+ZZ-P-002";
  zone.source_ids = {"ZZ-P-001", "ZZ-P-002"};
  zone.ideal_prices = {104.5, 105.25};
  zone.lower_price = 104.5;
  zone.upper_price = 105.25;
  p.target_zones.push_back(zone);
  pj::TimeWindow window;
  window.window_id = "ZZ-T-001";
  window.source_ids = {"ZZ-T-001"};
  // Durations of 10 to 16 bars counted from bar 30 give the bars 40 to 46, so these four numbers
  // belong together.
  window.ideal_duration_millionths = {1'000'000, 1'618'000};
  window.first_duration_bars = 10;
  window.last_duration_bars = 16;
  window.first_bar_index = 40;
  window.last_bar_index = 46;
  p.time_windows.push_back(window);
  // Decides between a filled and an unset channel; the channel relation further down follows the
  // same flag.
  if (with_channel) {
    pj::ElliottChannelSummary ch;
    ch.channel_id = "ZZ-CH-001";
    ch.tick_size = 0.25;
    ch.reference_line = {0, 100.0, 1'000'000, 10};
    ch.target_line = {10, 105.0, -2'000'000, 20};
    ch.minimum_half_width = 0.25;
    ch.domain_first_bar_index = 1;
    ch.domain_apex_bar_index = 80.5;
    p.channel = ch;
  }
  // Its id is named again by the intersection, and rule 12 is also the rule of the finding in
  // classic().
  pj::HardInvalidationLevel level;
  level.id = "ZZ-INV-001";
  level.source_rule_ids = {12};
  level.boundary_price = 100.0;
  level.invalid_relation = wc::rules::endpoint::InvalidRelation::AtOrBelow;
  level.involved_pivot_ids = {points.front().id};
  level.message_key = "wave.classic.zigzag.invalidation";
  p.definition.hard_invalidation_levels.push_back(level);
  pj::CompletionIntersection x;
  // Joins the zone, channel and window ids and an index. The observation lists this exact string
  // as a hit.
  x.intersection_id = "ZZ-P-001+ZZ-P-002|ZZ-CH-001|ZZ-T-001|0";
  x.source_target_ids = {"ZZ-P-001+ZZ-P-002"};
  x.channel_id = "ZZ-CH-001";
  x.source_time_ids = {"ZZ-T-001"};
  // Bars 41 to 44 lie inside the time window of 40 to 46.
  x.first_bar_index = 41;
  x.last_bar_index = 44;
  // The lower edge has two pieces that meet at bar 43 and price 104.5, the second rising to
  // 104.75, while the upper edge is a single flat piece. This covers boundaries with one and with
  // several segments.
  x.lower_boundary = {{41, 43, 104.5, 104.5}, {43, 44, 104.5, 104.75}};
  x.upper_boundary = {{41, 44, 105.25, 105.25}};
  x.hard_invalidation_ids = {"ZZ-INV-001"};
  p.completion_intersections.push_back(x);
  // Copies the last pivot including its state, so points ending on a developing pivot give a
  // developing endpoint.
  p.observation.endpoint = {points.back().id, points.back().bar_index, points.back().time_ms, points.back().price,
                            points.back().state};
  p.observation.realized_duration_bars = 12;
  p.observation.target_relations = {{"ZZ-P-001+ZZ-P-002", false, pj::ProjectionRelation::Inside}};
  // This relation carries no value, unlike the price and time relations around it, so both the set
  // and the empty form occur.
  if (with_channel) p.observation.channel_relation = pj::ComponentRelation{"ZZ-CH-001", true, std::nullopt};
  p.observation.time_relations = {{"ZZ-T-001", false, pj::ProjectionRelation::Before}};
  p.observation.intersection_hits = {"ZZ-P-001+ZZ-P-002|ZZ-CH-001|ZZ-T-001|0"};
  pj::ProjectionEvidence e;
  e.component_id = "ZZ-P-001";
  e.component = pj::ProjectionComponent::PriceTarget;
  e.status = pj::ProjectionStatus::Constrained;
  e.actual = {wc::EvidenceValue::number("idealPrice", 104.5)};
  e.expected = {wc::EvidenceValue::number("ratio", 1.0)};
  e.involved_pivots = {points.front().id};
  e.reasons = {pj::ProjectionReason::HardRangeConstrained};
  e.message_key = "wave.projection.zigzag.price";
  p.evidence.push_back(e);
  return p;
}

// Needs at least two points, because the finding reads points[0] and points[1]. Rank and ranking
// score come from the caller, which lets a test give equal ranks and leave the order to the
// scores.
inline wc::search::RankedCandidate classic(std::string key, wc::WavePattern pattern, std::vector<wc::Pivot> points,
                                           std::uint64_t rank, std::uint16_t ranking) {
  wc::search::RankedCandidate r;
  r.candidate.evaluation.candidate_key = key;
  r.candidate.evaluation.pattern = pattern;
  r.candidate.evaluation.direction = wc::WaveDirection::Up;
  r.candidate.evaluation.hard_valid = true;
  r.candidate.evaluation.findings = {finding(12, false, {points[0].id, points[1].id})};
  // One edge for each neighbouring pair, in order: four points give three edges, a single point
  // none.
  for (std::size_t i = 1; i < points.size(); ++i) r.candidate.edge_ids.push_back(edge_key(points[i - 1], points[i]));
  r.candidate.pivots = points;
  // An odd rank gets a channel and an even one does not, so a list with mixed ranks covers both.
  // The projection id is derived from the key: "k0" gives "proj:k0".
  r.projection = projection("proj:" + key, points, rank % 2 == 1);
  r.fit_evidence = {wc::scoring::ScoreEvidence::make(
      "wave.classic.scoring.zigzag.cRatio", 10000, wc::scoring::GuidelineCode::ZzG001,
      wc::scoring::EvidenceDimension::PriceGeometry, {wc::EvidenceValue::number("cToA", 1.0)},
      {wc::EvidenceValue::integer("knot", 1000)}, 7550, {points[0].id})};
  // The same 7550 as in the one evidence item above; keep the two equal.
  r.fit_score = 7550;
  r.stability_score = 6000;
  r.ranking_score = ranking;
  r.rule_set = 4;
  r.rank = rank;
  return r;
}

// Needs at least one point. The pattern is chosen by the caller, but the roles and the zigzag
// parts are the same for each pattern.
inline wc::combination::CombinationCandidate combination(std::string id, wc::WavePattern pattern,
                                                         std::vector<wc::Pivot> points, std::uint64_t rank) {
  namespace cb = wc::combination;
  cb::CombinationCandidate c;
  c.rank = rank;
  c.geometry.pivots = points;
  c.geometry.anchors.push_back({cb::WaveRole::Root, points.front()});
  // The middle anchor uses whole-number division: index 2 of four or five points, index 1 of
  // three.
  c.geometry.anchors.push_back({cb::WaveRole::W, points[points.size() / 2]});
  c.geometry.anchors.push_back({cb::WaveRole::Y, points.back()});
  c.score = {6000, 7350, 1};
  c.evaluation.profile = "classic-v5-combination-v1";
  c.evaluation.candidate_id = id;
  c.evaluation.pattern_type = pattern;
  c.evaluation.valid = true;
  cb::CombinationFinding f;
  f.rule_id = cb::CombinationRuleId::RoleSequence;
  // Actual and expected are equal, as fits a candidate marked valid.
  f.actual = {wc::EvidenceValue::text("roles", "w,x,y")};
  f.expected = {wc::EvidenceValue::text("roles", "w,x,y")};
  f.involved_pivots = {points.front().id};
  f.message_key = "wave.classic.combination.roleSequence";
  c.evaluation.evidence.push_back(f);
  // Component ids are built from the candidate id, so they stay distinct as long as candidates
  // have different ids.
  c.evaluation.components.push_back({"zz:" + id + ":w", cb::WaveRole::W, wc::WavePattern::Zigzag, std::nullopt,
                                     wc::WaveDirection::Up});
  c.evaluation.components.push_back({"zz:" + id + ":y", cb::WaveRole::Y, wc::WavePattern::Zigzag, std::nullopt,
                                     wc::WaveDirection::Up});
  c.completion_projection.profile = "classic-v5-combination-projection-v1";
  // Has to repeat the pattern of the evaluation. Likewise the final role and the delegated zigzag
  // agree with the last component, Y.
  c.completion_projection.combination_pattern_type = pattern;
  c.completion_projection.final_role = cb::WaveRole::Y;
  c.completion_projection.delegated_pattern_type = wc::WavePattern::Zigzag;
  // Built without a channel whatever the rank, unlike in classic().
  c.completion_projection.delegated_projection = projection("proj:" + id, points, false);
  // One available item stands between two unavailable ones, so both states are converted and their
  // order can be seen.
  c.completion_projection.evidence = {
      cb::CombinationProjectionEvidence{"WXY-P-UNVERIFIED", cb::ProjectionEvidenceStatus::Unavailable,
                                        "wave.projection.combination.unverified"},
      cb::CombinationProjectionEvidence{"WXY-T-UNVERIFIED", cb::ProjectionEvidenceStatus::Available,
                                        "wave.projection.combination.time"},
      cb::CombinationProjectionEvidence{"WXY-CH-UNVERIFIED", cb::ProjectionEvidenceStatus::Unavailable,
                                        "wave.projection.combination.channel"}};
  return c;
}

}  // namespace vd::wave_types::testing
