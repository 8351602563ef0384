#include <gtest/gtest.h>

#include <limits>

#include "wave_core/frame.hpp"
#include "wave_core/search/settings.hpp"

namespace vd::wave_core {
namespace {

using E = WaveAnalysisError;

SearchSettings valid() { return SearchSettings{32, 4, 8, 10000, 2000, 64, 8, 2}; }

TEST(SearchSettings, ValidationReportsTheFirstFailingCheck) {
  struct Case {
    const char* name;
    double tick;
    SearchSettings settings;
    std::string_view setting;
    std::string_view reason;
  };
  auto with = [](auto field, std::uint64_t v) {
    SearchSettings s = valid();
    s.*field = v;
    return s;
  };
  SearchSettings zeros = valid();
  zeros.beam_width = 0;
  zeros.top_k = 0;
  SearchSettings many = valid();
  many.primary_anchor_limit = 9;
  many.cluster_max_positional_differences = 4;
  const Case cases[] = {
      {"NaN tick", std::numeric_limits<double>::quiet_NaN(), valid(), "tick_size", "must be finite and positive"},
      {"infinite tick", std::numeric_limits<double>::infinity(), valid(), "tick_size", "must be finite and positive"},
      {"negative zero tick", -0.0, valid(), "tick_size", "must be finite and positive"},
      {"negative tick", -1, with(&SearchSettings::beam_width, 0), "tick_size", "must be finite and positive"},
      {"beam width before top_k", 0.01, zeros, "beam_width", "must be positive"},
      {"primary anchors", 0.01, with(&SearchSettings::primary_anchor_limit, 0), "primary_anchor_limit", "must be positive"},
      {"fallback anchors", 0.01, with(&SearchSettings::fallback_anchor_limit, 0), "fallback_anchor_limit", "must be positive"},
      {"expansions", 0.01, with(&SearchSettings::max_expansions, 0), "max_expansions", "must be positive"},
      {"evaluations", 0.01, with(&SearchSettings::max_evaluations, 0), "max_evaluations", "must be positive"},
      {"completed", 0.01, with(&SearchSettings::max_completed, 0), "max_completed", "must be positive"},
      {"top_k", 0.01, with(&SearchSettings::top_k, 0), "top_k", "must be positive"},
      {"primary above fallback", 0.01, many, "primary_anchor_limit", "must not exceed fallback_anchor_limit"},
      {"top_k above max_completed", 0.01, with(&SearchSettings::top_k, 65), "top_k", "must not exceed max_completed"},
      {"cluster distance 4", 0.01, with(&SearchSettings::cluster_max_positional_differences, 4),
       "cluster_max_positional_differences", "must be less than four"},
  };
  for (const auto& c : cases) {
    auto r = search::validate_search_settings(c.tick, c.settings);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), WaveAnalysisError(E::InvalidSearchSetting{c.setting, c.reason})) << c.name;
  }
}

TEST(SearchSettings, BoundaryValuesPass) {
  SearchSettings s = valid();
  s.primary_anchor_limit = s.fallback_anchor_limit;
  s.top_k = s.max_completed;
  s.cluster_max_positional_differences = 3;
  EXPECT_TRUE(search::validate_search_settings(std::numeric_limits<double>::denorm_min(), s));
  s.cluster_max_positional_differences = 0;
  EXPECT_TRUE(search::validate_search_settings(0.01, s));
}

TEST(SearchSettings, DerivedSettingsOfOtherSearches) {
  SearchSettings s = valid();
  s.beam_width = 8;
  s.max_expansions = 5000;
  SearchSettings d = search::developing_prefix_settings(s);
  EXPECT_EQ(d, (SearchSettings{16, 1, 1, 10000, 1, 1, 1, 2}));
  s.beam_width = 200;
  s.max_expansions = 100000;
  d = search::developing_prefix_settings(s);
  EXPECT_EQ(d.beam_width, 96u);
  EXPECT_EQ(d.max_expansions, 75000u);

  const std::pair<std::uint64_t, std::uint64_t> top_k[] = {{0, 1}, {1, 1}, {32, 32}, {128, 32}};
  for (auto [in, out] : top_k) {
    s.top_k = in;
    EXPECT_EQ(search::combination_settings(s), (CombinationSettings{out, 1024, 4096})) << in;
  }
}

TEST(SearchBudgets, TheFirstBudgetMetIsKept) {
  SearchSettings s = valid();
  s.max_expansions = 2;
  s.max_evaluations = 1;
  s.max_completed = 1;
  SearchStatistics stats;
  SearchTruncation t = SearchTruncation::None;
  EXPECT_TRUE(search::spend_expansion(s, stats, t));
  EXPECT_TRUE(search::spend_expansion(s, stats, t));
  EXPECT_TRUE(search::spend_evaluation(s, stats, t));
  EXPECT_TRUE(search::admit_completion(s, 0, stats, t));
  EXPECT_EQ(t, SearchTruncation::None);
  EXPECT_FALSE(search::spend_evaluation(s, stats, t));
  EXPECT_EQ(t, SearchTruncation::EvaluationBudget);
  EXPECT_FALSE(search::admit_completion(s, 1, stats, t));
  EXPECT_FALSE(search::spend_expansion(s, stats, t));
  EXPECT_EQ(t, SearchTruncation::EvaluationBudget);  // later budgets never overwrite it
  EXPECT_EQ(stats.expansions, 2u);
  EXPECT_EQ(stats.evaluations, 1u);
  EXPECT_EQ(stats.valid_completions, 1u);
  EXPECT_EQ(truncation_text(t), "evaluationBudget");
  EXPECT_EQ(truncation_text(SearchTruncation::ExpansionBudget), "expansionBudget");
  EXPECT_EQ(truncation_text(SearchTruncation::CompletionBudget), "completionBudget");
  EXPECT_FALSE(truncation_text(SearchTruncation::None).has_value());
}

TEST(SearchBudgets, TruncationNotePrefersBeamPruning) {
  SearchStatistics stats;
  stats.searched_anchors = 3;
  EXPECT_FALSE(search::truncation_note(stats, 3).has_value());
  EXPECT_EQ(search::truncation_note(stats, 4), "anchorWindowCapped");
  stats.beam_pruned = 1;
  EXPECT_EQ(search::truncation_note(stats, 4), "beamPruned");
}

TEST(FrameProfile, CodesNameRuleSetScaleAndIdText) {
  for (std::uint8_t code = 0; code < kFrameProfileCount; ++code) {
    const FrameProfile p = *frame_profile_from_code(code);
    const std::string rule_set = "classic-v" + std::to_string(code / 3 + 1);
    const char* scales[] = {"fast", "standard", "slow"};
    EXPECT_EQ(profile_rule_set(p).id_text(), rule_set);
    EXPECT_EQ(profile_scale(p), static_cast<PivotScale>(code % 3));
    EXPECT_EQ(profile_id_text(p), rule_set + "-" + scales[code % 3] + "-v1");
  }
  EXPECT_EQ(profile_id_text(FrameProfile::ClassicV3Slow), "classic-v3-slow-v1");
  EXPECT_EQ(profile_rule_set_number(FrameProfile::ClassicV3Slow), 2);
  for (std::uint8_t code : {1, 4, 7, 10, 13}) EXPECT_EQ(profile_scale(*frame_profile_from_code(code)), PivotScale::Standard);
  EXPECT_FALSE(frame_profile_from_code(15).has_value());

  AnalysisConfig config;
  config.standard.left_bars = 3;
  EXPECT_EQ(&scale_settings(config, PivotScale::Standard), &config.standard);
}

}  // namespace
}  // namespace vd::wave_core
