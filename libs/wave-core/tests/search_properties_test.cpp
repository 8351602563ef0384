#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "wave_walk.hpp"
#include "search_fixtures.hpp"
#include "wave_core/search/run.hpp"

namespace vd::wave_core {
namespace {

// The benchmarks' 20,000-bar series.
std::vector<WaveBar> generated_series() { return bench::walk(20'000); }

ScaleGraph standard_graph() {
  return testing::standard_graph_of(generated_series(), PivotSettings{3, 3, 3, 1.25, 0.0, 4}, 1e-5);
}

TEST(BeamSearchProperties, CountersListsAndTruncationStayConsistent) {
  const ScaleGraph g = standard_graph();
  const SearchSettings narrow{32, 12, 24, 50'000, 8'192, 1'024, 20, 1};
  const SearchSettings wide{256, 128, 128, 250'000, 50'000, 4'096, 20, 1};
  std::vector<SearchSettings> all{narrow, wide};
  for (std::uint64_t e : {1u, 40u, 700u, 5'000u}) {
    SearchSettings s = narrow;
    s.max_expansions = e;
    all.push_back(s);
  }
  for (std::uint64_t v : {1u, 2u, 30u}) {
    SearchSettings s = narrow;
    s.max_evaluations = v;
    all.push_back(s);
  }
  for (std::uint64_t c : {1u, 3u, 20u}) {
    SearchSettings s = narrow;
    s.max_completed = c;
    s.max_evaluations = 3 * c;
    s.top_k = c;
    all.push_back(s);
  }
  std::set<SearchTruncation> truncations;
  for (std::uint8_t rs : {2, 4}) {
    for (const SearchSettings& s : all) {
      SCOPED_TRACE(::testing::Message() << "classic-v" << rs + 1 << " expansions " << s.max_expansions << " completed "
                                      << s.max_completed);
      const auto out = search::run_search_unconstrained(RuleSet::classic(rs), g, 1e-5, s, nullptr);
      ASSERT_TRUE(out) << out.error().message();
      const SearchStatistics& st = out->statistics;
      EXPECT_LE(st.expansions, s.max_expansions);
      EXPECT_LE(st.evaluations, s.max_evaluations);
      EXPECT_LE(st.valid_completions, s.max_completed);
      // The count that finds the list full is evaluated, then lost.
      const bool lost = out->truncation == SearchTruncation::CompletionBudget;
      EXPECT_EQ(st.evaluations, st.valid_completions + st.invalid_completions + (lost ? 1 : 0));
      truncations.insert(out->truncation);
      EXPECT_LE(st.searched_anchors, s.fallback_anchor_limit);
      EXPECT_LE(out->candidates.size(), s.top_k);
      EXPECT_LE(out->current_candidates.size(), search::kMaxCurrentCandidates);
      EXPECT_LE(out->settled_candidates.size(), search::kMaxSettledCandidates);
      EXPECT_EQ(out->truncated, out->truncation != SearchTruncation::None);
      std::set<std::string> settled, output;
      for (const auto& r : out->settled_candidates) settled.insert(r.candidate.evaluation.candidate_key);
      for (const auto& r : out->candidates) output.insert(r.candidate.evaluation.candidate_key);
      for (const auto& r : out->current_candidates) {
        EXPECT_FALSE(settled.contains(r.candidate.evaluation.candidate_key));
        EXPECT_FALSE(output.contains(r.candidate.evaluation.candidate_key));
      }
      for (const auto& r : out->candidates) EXPECT_TRUE(r.candidate.evaluation.hard_valid);
    }
  }
  // The settings reach every outcome.
  EXPECT_EQ(truncations, (std::set<SearchTruncation>{SearchTruncation::ExpansionBudget, SearchTruncation::EvaluationBudget,
                                                     SearchTruncation::CompletionBudget, SearchTruncation::None}));
}

}  // namespace
}  // namespace vd::wave_core
