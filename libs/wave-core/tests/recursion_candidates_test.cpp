#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "search_fixtures.hpp"
#include "wave_core/combination.hpp"
#include "wave_core/search/ranking.hpp"
#include "wave_core/search/recursion.hpp"
#include "wave_core/search/run.hpp"

namespace vd::wave_core {
namespace {

using P = WavePattern;

// A combination as the combination search outputs it, with `points`
// labelled pivots ten bars apart.
combination::CombinationCandidate combination_of(std::string id, P pattern, std::uint64_t rank, std::size_t points,
                                                 std::size_t components = 3) {
  combination::CombinationCandidate c;
  c.rank = rank;
  for (std::size_t i = 0; i < components; ++i) c.component_source_ids.push_back(id + ":c" + std::to_string(i));
  for (std::size_t i = 0; i < points; ++i) {
    combination::CombinationAnchor a;
    a.pivot = testing::search_pivot(10 * (i + 1), i % 2 == 0 ? PivotKind::Low : PivotKind::High, 100.0 + i);
    c.geometry.anchors.push_back(a);
  }
  c.score = {4'200, 6'100, 2};
  c.evaluation.candidate_id = id;
  c.evaluation.pattern_type = pattern;
  c.evaluation.direction = WaveDirection::Down;
  c.evaluation.evidence.resize(2);
  c.evaluation.evidence[1].rule_id = static_cast<combination::CombinationRuleId>(2);
  c.evaluation.evidence[1].status = RuleStatus::Failed;
  return c;
}

TEST(RecursionCandidates, FromCombinationsCarryTheirKeyNumbersFindingsAndPoints) {
  const std::vector<combination::CombinationCandidate> combos = {
      combination_of("wxy:1", P::Wxy, 1, 4), combination_of("dzz:3", P::DoubleZigzag, 3, 4),
      combination_of("tzz:0", P::TripleZigzag, 0, 6, 5), combination_of("wxyxz:2", P::Wxyxz, 2, 0, 5),
      combination_of("zz:4", P::Zigzag, 4, 4)};
  const auto out = search::combination_recursion_candidates(combos);
  ASSERT_EQ(out.size(), combos.size());
  struct Row {
    std::uint64_t skipped;  // rank - 1, never below 0
    std::int64_t end_time_ms;
    std::uint64_t pattern_priority;
    std::int64_t total;  // mean component score times the component count
  };
  const std::int64_t fourth = testing::search_pivot(40, PivotKind::High, 0).time_ms;
  const std::int64_t sixth = testing::search_pivot(60, PivotKind::High, 0).time_ms;
  const Row rows[] = {
      {0, fourth, 2, 3 * 6'100},
      {2, fourth, 0, 3 * 6'100},
      {0, sixth, 1, 5 * 6'100},
      {1, 0, 3, 5 * 6'100},  // no points: end time 0
      {3, fourth, std::numeric_limits<std::uint64_t>::max(), 3 * 6'100},
  };
  for (std::size_t i = 0; i < combos.size(); ++i) {
    SCOPED_TRACE(combos[i].evaluation.candidate_id);
    const auto& r = out[i];
    EXPECT_EQ(r.id, combos[i].evaluation.candidate_id);
    EXPECT_EQ(r.stable_path_id, r.id);
    EXPECT_EQ(r.pivots.size(), combos[i].geometry.anchors.size());
    for (std::size_t k = 0; k < r.pivots.size(); ++k) EXPECT_EQ(r.pivots[k].id, combos[i].geometry.anchors[k].pivot.id);
    EXPECT_EQ(r.confirmed_point_count, 2u);
    EXPECT_EQ(r.minimum_strength_milli, 4'200);
    EXPECT_EQ(r.total_strength_milli, rows[i].total);
    EXPECT_EQ(r.skipped_internal_pivot_count, rows[i].skipped);
    EXPECT_EQ(r.end_time_ms, rows[i].end_time_ms);
    EXPECT_EQ(r.pattern_priority, rows[i].pattern_priority);
    EXPECT_TRUE(r.findings.empty());
    ASSERT_EQ(r.combination_findings.size(), 2u);
    EXPECT_EQ(r.combination_findings[1].rule_id, static_cast<combination::CombinationRuleId>(2));
    EXPECT_EQ(r.combination_findings[1].status, RuleStatus::Failed);
    EXPECT_EQ(r.depth, 0u);
    EXPECT_EQ(r.direction, WaveDirection::Down);
    EXPECT_EQ(r.pattern, combos[i].evaluation.pattern_type);
  }
}

TEST(RecursionCandidates, ComponentEvaluationsAreIndexedByIdTheLastOccurrenceKept) {
  const auto component = [](std::string id, std::optional<std::string> key) {
    combination::CombinationComponentEvaluation e;
    e.source_id = std::move(id);
    if (key) {
      e.evaluation = CandidateEvaluation{};
      e.evaluation->candidate_key = *key;
    }
    return e;
  };
  auto first = combination_of("wxy:1", P::Wxy, 1, 4);
  first.evaluation.components = {component("zz:b", "first b"), component("zz:a", "first a"), component("zz:n", std::nullopt)};
  auto second = combination_of("wxy:2", P::Wxy, 2, 4);
  second.evaluation.components = {component("zz:a", "second a"), component("zz:c", "second c")};
  const std::vector<combination::CombinationCandidate> combos = {first, second};
  const auto index = search::index_component_evaluations(combos);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& [id, evaluation] : index) seen.emplace_back(id, evaluation.get().candidate_key);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"zz:a", "second a"}, {"zz:b", "first b"}, {"zz:c", "second c"}}));
}

TEST(RecursionCandidates, FromRankedCandidatesTakeTheSearchKeyAndFindings) {
  const auto outcome =
      search::run_beam_search(testing::chain_graph({100, 110, 104, 120, 112, 130, 122, 140, 132, 150}),
                              testing::only_pattern(RuleSet::classic(0), P::Impulse), 0.01, testing::roomy_settings(),
                              nullptr, 0, 0, nullptr);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->candidates.empty());
  for (const auto& ranked : outcome->candidates) {
    const auto r = search::recursion_candidate_from_ranked(ranked);
    const auto& c = ranked.candidate;
    SCOPED_TRACE(c.evaluation.candidate_key);
    EXPECT_EQ(r.id, c.evaluation.candidate_key);
    EXPECT_EQ(r.stable_path_id, c.priority.stable_path_id);
    EXPECT_NE(r.stable_path_id, r.id);  // the path identity, not the candidate id
    EXPECT_EQ(r.confirmed_point_count, c.priority.confirmed_point_count);
    EXPECT_EQ(r.minimum_strength_milli, c.priority.minimum_strength_milli);
    EXPECT_EQ(r.total_strength_milli, c.priority.total_strength_milli);
    EXPECT_EQ(r.skipped_internal_pivot_count, c.priority.skipped_internal_pivot_count);
    EXPECT_EQ(r.end_time_ms, c.priority.end_time_ms);
    EXPECT_EQ(r.pattern_priority, c.priority.pattern_priority);
    EXPECT_EQ(r.findings, c.evaluation.findings);
    EXPECT_TRUE(r.combination_findings.empty());
    EXPECT_EQ(r.depth, 0u);
    ASSERT_EQ(r.pivots.size(), c.pivots.size());
    for (std::size_t k = 0; k < r.pivots.size(); ++k) EXPECT_EQ(r.pivots[k].id, c.pivots[k].id);
    EXPECT_EQ(r.pattern, P::Impulse);
    EXPECT_EQ(r.direction, WaveDirection::Up);
  }
}

}  // namespace
}  // namespace vd::wave_core
