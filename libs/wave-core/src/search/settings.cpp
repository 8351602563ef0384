#include "wave_core/search/settings.hpp"

#include <algorithm>
#include <cmath>

namespace vd::wave_core {

std::optional<std::string_view> truncation_text(SearchTruncation t) {
  switch (t) {
    case SearchTruncation::ExpansionBudget: return "expansionBudget";
    case SearchTruncation::EvaluationBudget: return "evaluationBudget";
    case SearchTruncation::CompletionBudget: return "completionBudget";
    case SearchTruncation::None: break;
  }
  return std::nullopt;
}

namespace search {

WaveStatus validate_search_settings(double tick_size, const SearchSettings& s) {
  using E = WaveAnalysisError;
  if (!std::isfinite(tick_size) || !(tick_size > 0)) {
    return unexpected(E::InvalidSearchSetting{"tick_size", "must be finite and positive"});
  }
  const std::pair<std::string_view, std::uint64_t> counts[] = {
      {"beam_width", s.beam_width},         {"primary_anchor_limit", s.primary_anchor_limit},
      {"fallback_anchor_limit", s.fallback_anchor_limit}, {"max_expansions", s.max_expansions},
      {"max_evaluations", s.max_evaluations}, {"max_completed", s.max_completed},
      {"top_k", s.top_k}};
  for (const auto& [name, value] : counts) {
    if (value == 0) return unexpected(E::InvalidSearchSetting{name, "must be positive"});
  }
  if (s.primary_anchor_limit > s.fallback_anchor_limit) {
    return unexpected(E::InvalidSearchSetting{"primary_anchor_limit", "must not exceed fallback_anchor_limit"});
  }
  if (s.top_k > s.max_completed) return unexpected(E::InvalidSearchSetting{"top_k", "must not exceed max_completed"});
  if (s.cluster_max_positional_differences > 3) {
    return unexpected(E::InvalidSearchSetting{"cluster_max_positional_differences", "must be less than four"});
  }
  return {};
}

SearchSettings developing_prefix_settings(const SearchSettings& s) {
  SearchSettings d;
  d.beam_width = std::clamp<std::uint64_t>(s.beam_width, 16, 96);
  d.primary_anchor_limit = 1;
  d.fallback_anchor_limit = 1;
  d.max_expansions = std::clamp<std::uint64_t>(s.max_expansions, 10'000, 75'000);
  d.max_evaluations = 1;
  d.max_completed = 1;
  d.top_k = 1;
  d.cluster_max_positional_differences = s.cluster_max_positional_differences;
  return d;
}

CombinationSettings combination_settings(const SearchSettings& s) {
  return CombinationSettings{s.top_k == 0 ? 1 : std::min<std::uint64_t>(s.top_k, 32), 1024, 4096};
}

std::optional<std::string_view> truncation_note(const SearchStatistics& stats, std::uint64_t anchor_count) {
  if (stats.beam_pruned > 0) return "beamPruned";
  if (stats.searched_anchors < anchor_count) return "anchorWindowCapped";
  return std::nullopt;
}

bool spend_expansion(const SearchSettings& settings, SearchStatistics& stats, SearchTruncation& truncation) {
  if (stats.expansions >= settings.max_expansions) {
    note_truncation(truncation, SearchTruncation::ExpansionBudget);
    return false;
  }
  ++stats.expansions;
  return true;
}

bool spend_evaluation(const SearchSettings& settings, SearchStatistics& stats, SearchTruncation& truncation) {
  if (stats.evaluations >= settings.max_evaluations) {
    note_truncation(truncation, SearchTruncation::EvaluationBudget);
    return false;
  }
  ++stats.evaluations;
  return true;
}

bool admit_completion(const SearchSettings& settings, std::uint64_t completed_count, SearchStatistics& stats,
                      SearchTruncation& truncation) {
  if (completed_count >= settings.max_completed) {
    note_truncation(truncation, SearchTruncation::CompletionBudget);
    return false;
  }
  ++stats.valid_completions;
  return true;
}

}  // namespace search
}  // namespace vd::wave_core
