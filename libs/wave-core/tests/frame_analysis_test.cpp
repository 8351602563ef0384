#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frame_fixtures.hpp"
#include "wave_core/analysis.hpp"
#include "wave_core/candidate.hpp"

namespace vd::wave_core {
namespace {

using testing::generated_series;
using testing::profile_at;
using testing::session_config;

const std::vector<WaveBar>& series_3000() {
  static const std::vector<WaveBar> bars = generated_series(3000, 7);
  return bars;
}

std::int64_t last_time(const std::vector<WaveBar>& bars) { return bars.back().time_ms; }

// Every profile on a generated series: candidates are hard-valid counts,
// ranked 1..k in order, and every optional stage answers as its rule set says.
TEST(FrameAnalysis, EveryProfileGivesHardValidRankedCandidates) {
  const auto& bars = series_3000();
  for (int code = 0; code < 15; ++code) {
    SCOPED_TRACE(code);
    const FrameProfile profile = profile_at(code);
    const RuleSet rule_set = profile_rule_set(profile);
    auto t0 = std::chrono::steady_clock::now();
    auto a = analysis::analyze(rule_set, bars, last_time(bars), session_config(profile), nullptr);
    ASSERT_TRUE(a) << a.error().message();
    std::fprintf(stderr, "profile %d: %lld ms, %zu candidates, %zu nodes, rec %zu, cw %zu\n", code,
                 (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(),
                 a->search.candidates.size(), a->graph.nodes.size(), a->recursion.structures.size(),
                 a->current_wave.hypotheses.size());
    EXPECT_EQ(a->bar_count, bars.size());
    EXPECT_EQ(a->frame_profile, profile);
    EXPECT_FALSE(a->graph.nodes.empty());
    EXPECT_EQ(a->graph.nodes.front().scale, profile_scale(profile));
    EXPECT_FALSE(a->search.candidates.empty());
    for (std::size_t i = 0; i < a->search.candidates.size(); ++i) {
      const auto& r = a->search.candidates[i];
      EXPECT_EQ(r.rank, i + 1);
      EXPECT_TRUE(r.candidate.evaluation.hard_valid);
      CandidateInput input{r.candidate.pivots, rule_set, 0.01, r.candidate.evaluation.direction,
                           r.candidate.evaluation.pattern};
      auto again = candidate::evaluate_candidate(input, false);
      ASSERT_TRUE(again);
      EXPECT_TRUE(again->hard_valid);
    }
    const std::uint8_t n = profile_rule_set_number(profile);
    EXPECT_EQ(a->combinations.has_value(), n >= 3);
    EXPECT_EQ(a->variants.has_value(), n == 4);
  }
}

}  // namespace
}  // namespace vd::wave_core
