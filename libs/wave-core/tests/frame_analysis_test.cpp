#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_fixtures.hpp"
#include "wave_core/analysis.hpp"
#include "wave_core/candidate.hpp"
#include "common/sha256.hpp"

namespace vd::wave_core {
namespace {

using testing::generated_series;
using testing::profile_at;
using testing::session_config;

const std::vector<WaveBar>& series_20000() {
  static const std::vector<WaveBar> bars = generated_series(20000, 7);
  return bars;
}

std::int64_t last_time(const std::vector<WaveBar>& bars) { return bars.back().time_ms; }

// Every profile on a generated series: candidates are hard-valid counts,
// ranked 1..k in order, and every optional stage answers as its rule set says.
// The searches' part of the dump (the stages up to the variants), digested.
std::string search_digest(const FrameAnalysis& a) {
  std::string text = testing::dump(a, false);
  text.resize(text.find("recursion "));
  Sha256 h;
  h.update(text);
  return h.finish_hex().substr(0, 16);
}

TEST(FrameAnalysis, EveryProfileGivesHardValidRankedCandidates) {
  const auto& bars = series_20000();
  // Reviewed once; a change here means some stage now answers differently.
  const char* const digests[15] = {
      "2e5618f04e914d91", "7f31af884d904bca", "33827253fd047ba9", "54c1da7efc4da52c", "a0f738f047e2dfcd",
      "e15f6ef4c70cbaa4", "2a6e67ee53b513c4", "1f21e191660cb144", "be6529aba09bb2aa", "83531fc8aa1fd591",
      "6d8a355b40c26d97", "5a7bc039730c56ec", "a1287acdbb431d91", "b0f4dd49c35785f2", "8d2dbca750731ecd"};
  for (int code = 0; code < 15; ++code) {
    SCOPED_TRACE(code);
    const FrameProfile profile = profile_at(code);
    const RuleSet rule_set = profile_rule_set(profile);
    auto a = analysis::analyze(rule_set, bars, last_time(bars), session_config(profile), nullptr);
    ASSERT_TRUE(a) << a.error().message();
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
    EXPECT_EQ(search_digest(*a), digests[code]) << testing::dump(*a, false);
  }
}

std::string error_text(const WaveAnalysisError& e) { return e.message(); }

// The entry checks run in a fixed order and before any bar is read: each row
// breaks one thing and names the first error it must give.
TEST(FrameAnalysis, EntryChecksComeInOrderBeforeTheBars) {
  const std::vector<WaveBar> none;
  const auto& bars = series_20000();
  struct Row {
    const char* name;
    std::uint8_t flag;
    RuleSet rule_set;
    int profile;
    std::uint64_t top_k;
    std::uint64_t depth;
    bool with_bars;
    std::string expected;  // empty: the call succeeds
  };
  const RuleSet v1 = RuleSet::classic(0), v2 = RuleSet::classic(1);
  const std::vector<Row> rows = {
      {"superseded", 1, RuleSet::from_id(""), 0, 200, 0, false, "wave analysis was cancelled"},
      {"cancelled", 2, RuleSet::from_id(""), 0, 200, 0, false, "wave analysis was cancelled"},
      {"flag 3 runs", 3, RuleSet::from_id(""), 0, 5, 2, false, "unsupported wave rule set: "},
      {"empty rule set text", 0, RuleSet::from_id(""), 0, 200, 0, false, "unsupported wave rule set: "},
      {"rule set before profile", 0, RuleSet::from_id("classic-v9"), 0, 5, 2, false,
       "unsupported wave rule set: classic-v9"},
      {"profile mismatch", 0, v2, 0, 200, 0, false,
       "wave rule set classic-v2 is incompatible with frame profile classic-v1-fast-v1"},
      {"top_k 129", 0, v1, 0, 129, 0, false, "frame candidate output limit 129 exceeds hard cap 128"},
      {"depth 0", 0, v1, 0, 128, 0, false, "recursive validation depth 0 is outside 1..=3"},
      {"depth 4", 0, v1, 0, 128, 4, false, "recursive validation depth 4 is outside 1..=3"},
      {"top_k 128 passes", 0, v1, 0, 128, 3, true, ""},
      {"depth 1 passes", 0, v1, 1, 5, 1, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnalysisConfig config = session_config(profile_at(row.profile), row.top_k, row.depth);
    CancelFlag flag{row.flag};
    const std::span<const WaveBar> input = row.with_bars ? std::span<const WaveBar>(bars) : std::span<const WaveBar>(none);
    auto a = analysis::analyze(row.rule_set, input, row.with_bars ? last_time(bars) : 0, config, &flag);
    constraints::ConstraintSet set;
    auto c = analysis::analyze_with_constraints(row.rule_set, input, row.with_bars ? last_time(bars) : 0, config, set,
                                                &flag);
    if (row.expected.empty()) {
      ASSERT_TRUE(a) << a.error().message();
      ASSERT_TRUE(c) << c.error().message();
      EXPECT_EQ(c->analysis.search.candidates.size(), a->search.candidates.size());
    } else {
      ASSERT_FALSE(a);
      EXPECT_EQ(error_text(a.error()), row.expected);
      ASSERT_FALSE(c);
      EXPECT_EQ(error_text(c.error()), row.expected);
    }
  }
}

// A bad search setting is refused on every data set, also on a frame whose
// scale has no pivot (where no search would read it).
TEST(FrameAnalysis, InvalidSearchSettingIsRefusedWithoutPivots) {
  const auto bars = generated_series(4, 3);  // too few bars for any pivot
  AnalysisConfig config = session_config(profile_at(0));
  ASSERT_TRUE(analysis::analyze(RuleSet::classic(0), bars, last_time(bars), config, nullptr));
  config.search.beam_width = 0;
  auto a = analysis::analyze(RuleSet::classic(0), bars, last_time(bars), config, nullptr);
  ASSERT_FALSE(a);
  EXPECT_TRUE(std::holds_alternative<WaveAnalysisError::InvalidSearchSetting>(a.error().variant()));
}

// Profiles search their own scale: code % 3 names fast, standard or slow.
TEST(FrameAnalysis, ProfileNamesTheSearchedScale) {
  const auto& bars = series_20000();
  for (const int code : {0, 4, 8}) {
    const FrameProfile profile = profile_at(code);
    auto a = analysis::analyze(profile_rule_set(profile), bars, last_time(bars), session_config(profile), nullptr);
    ASSERT_TRUE(a);
    for (const Pivot& p : a->graph.nodes) EXPECT_EQ(p.scale, profile_scale(profile));
  }
}

// A scale without pivots: empty search, empty prefixes and recursion, and
// still the combination record under v4 and v5 and the variants under v5.
TEST(FrameAnalysis, FrameWithoutPivotsStillRunsCombinationsAndVariants) {
  const auto bars = generated_series(4, 3);
  for (int code = 0; code < 15; code += 3) {
    const FrameProfile profile = profile_at(code);
    SCOPED_TRACE(code);
    auto a = analysis::analyze(profile_rule_set(profile), bars, last_time(bars), session_config(profile), nullptr);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_TRUE(a->graph.nodes.empty());
    EXPECT_TRUE(a->search.candidates.empty());
    EXPECT_EQ(a->search.truncation, SearchTruncation::None);
    EXPECT_TRUE(a->developing_prefixes.prefixes.empty());
    EXPECT_TRUE(a->recursion.structures.empty());
    EXPECT_FALSE(a->recursion.truncation_reason.has_value());
    const std::uint8_t n = profile_rule_set_number(profile);
    ASSERT_EQ(a->combinations.has_value(), n >= 3);
    if (a->combinations) { EXPECT_TRUE(a->combinations->combinations.empty()); }
    ASSERT_EQ(a->variants.has_value(), n == 4);
    if (a->variants) { EXPECT_TRUE(a->variants->variants.empty()); }
  }
}

// Constraints over a scale without pivots: a pinned count cannot match, hard
// items cannot be met, an empty set raises nothing.
TEST(FrameAnalysis, ConstraintsWithoutPivotsGiveTheirConflicts) {
  const auto bars = generated_series(4, 3);
  const AnalysisConfig config = session_config(profile_at(0));
  const auto item = [](std::string id, constraints::ConstraintStrength s) {
    return constraints::ConstraintItem{std::move(id), s, constraints::PatternTarget{WavePattern::Impulse}};
  };
  const constraints::ConstraintSet empty;
  auto r = analysis::analyze_with_constraints(RuleSet::classic(0), bars, last_time(bars), config, empty, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->constraint_outcome.conflicts.empty());
  EXPECT_FALSE(r->constraint_outcome.empty_due_to_constraints);

  constraints::ConstraintSet hard;
  hard.items = {item("h2", constraints::ConstraintStrength::Hard)};
  r = analysis::analyze_with_constraints(RuleSet::classic(0), bars, last_time(bars), config, hard, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->constraint_outcome.conflicts.size(), 1u);
  EXPECT_EQ(r->constraint_outcome.conflicts[0].code, "HARD_CONSTRAINTS_UNSATISFIED");
  EXPECT_EQ(r->constraint_outcome.conflicts[0].constraint_ids, std::vector<std::string>{"h2"});
  EXPECT_TRUE(r->constraint_outcome.empty_due_to_constraints);
}

// A failure of the combination search fails the frame under its own name,
// carrying the combination search's text.
TEST(FrameAnalysis, CombinationFailureBecomesTheFramesError) {
  search::ComponentCandidate unnamed;  // an empty source id is refused
  unnamed.pattern = WavePattern::Zigzag;
  const std::vector<search::ComponentCandidate> pool = {unnamed};
  auto r = search::frame_combinations(RuleSet::classic(3), pool, session_config(profile_at(9)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("classic v4 combination integration failed: ")) << r.error().message();
}

}  // namespace
}  // namespace vd::wave_core
