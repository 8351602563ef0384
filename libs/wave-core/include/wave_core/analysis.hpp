// One frame's whole analysis: the entry checks, the analysis input (bar
// window, ATR, pivots of three scales, pivot graph), and the classic search
// driver that runs the main beam search and the later stages in a fixed
// order. A call returns a whole FrameAnalysis or one error, never a part.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wave_core/combination.hpp"
#include "wave_core/current_wave.hpp"
#include "wave_core/constraints.hpp"
#include "wave_core/error.hpp"
#include "wave_core/extension.hpp"
#include "wave_core/frame.hpp"
#include "wave_core/frame_candidates.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/input.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/recursive/integration.hpp"
#include "wave_core/search/developing.hpp"
#include "wave_core/search/ranking.hpp"
#include "wave_core/search/settings.hpp"
#include "wave_core/shared_list.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core {

inline constexpr std::uint64_t kMaxFrameCandidates = 128;
inline constexpr std::uint64_t kMaxRecursiveValidationDepth = 3;

// Pivots and graphs of the three scales, as the search needs them; the bar
// window and ATR series they were built from are already dropped.
struct AnalysisInput {
  ScalePivots fast;
  ScalePivots standard;
  ScalePivots slow;
  PivotGraph graph;
  std::int64_t cursor_time_ms = 0;
  std::uint64_t bar_count = 0;
};

// The main search's part of the analysis. The ranked lists are shared: a
// later cursor over the same graph keeps them as they are (finish_classic),
// so that step neither copies them nor, when the analysis before it goes,
// frees them.
struct SearchSummary {
  SharedList<search::RankedCandidate> candidates;
  SharedList<search::RankedCandidate> current_candidates;
  SharedList<search::RankedCandidate> settled_candidates;
  SearchStatistics statistics;
  bool truncated = false;
  SearchTruncation truncation = SearchTruncation::None;
};

struct FrameAnalysis {
  RuleSet rule_set;
  FrameProfile frame_profile = FrameProfile::ClassicV1Fast;
  std::uint64_t bar_count = 0;
  std::int64_t cursor_time_ms = 0;
  ScalePivots pivots;  // of the profile's scale
  ScaleGraph graph;
  SearchSummary search;
  search::DevelopingPrefixes developing_prefixes;
  std::optional<combination::CombinationSearchOutcome> combinations;  // classic-v4 and classic-v5
  std::optional<extension::VariantSearchResult> variants;             // classic-v5
  recursive::RecursiveIntegration recursion;  // empty without pivots
  current_wave::CurrentWave current_wave;
};

struct FrameSearchResult {
  FrameAnalysis analysis;
  frame::FrameConstraintOutcome constraint_outcome;
};

namespace search {
struct AnchorReuse;  // search/anchor.hpp
}

namespace analysis {

WaveResult<FrameAnalysis> analyze(const RuleSet& rule_set, std::span<const WaveBar> bars,
                                  std::int64_t cursor_time_ms, const AnalysisConfig& config,
                                  const CancelFlag* cancel);

WaveResult<FrameSearchResult> analyze_with_constraints(const RuleSet& rule_set, std::span<const WaveBar> bars,
                                                       std::int64_t cursor_time_ms, const AnalysisConfig& config,
                                                       const constraints::ConstraintSet& constraints,
                                                       const CancelFlag* cancel);

// The request limits checked before any bar is read: top_k at most 128, a
// recursion depth of 1 to 3, and valid search settings.
WaveStatus check_request_limits(const AnalysisConfig& config);

// UnsupportedRuleSet for an unknown id text, RuleSetProfileMismatch when the
// profile names another rule set.
WaveStatus check_rule_set_profile(const RuleSet& rule_set, FrameProfile profile);

// What an input was built from: the window's ATR series and each scale's
// swing candidates (scanned from the scale's left_bars), which an
// incremental caller keeps for the next bars rather than scanning again.
struct InputFeatures {
  std::vector<double> atr;
  std::vector<SwingCandidate> fast;
  std::vector<SwingCandidate> standard;
  std::vector<SwingCandidate> slow;
};

WaveResult<AnalysisInput> build_input(std::span<const WaveBar> bars, std::int64_t cursor_time_ms,
                                      const AnalysisConfig& config, InputFeatures* features_out = nullptr);

// analyze (set null) or analyze_with_constraints, also handing out the C-wave
// windows of its search for a later search::finish_classic and, when asked,
// the features its input was built from.
WaveResult<FrameSearchResult> analyze_frame(const RuleSet& rule_set, std::span<const WaveBar> bars,
                                            std::int64_t cursor_time_ms, const AnalysisConfig& config,
                                            const constraints::ConstraintSet* set, const CancelFlag* cancel,
                                            std::vector<current_wave::CWaveWindow>* c_windows_out,
                                            InputFeatures* features_out = nullptr,
                                            search::AnchorReuse* reuse = nullptr);

}  // namespace analysis

namespace search {

// Searches the profile's scale of the input (the other two are dropped).
WaveResult<FrameSearchResult> run_frame_search(const RuleSet& rule_set, AnalysisInput input,
                                               const AnalysisConfig& config,
                                               const constraints::ConstraintSet* constraints,
                                               const CancelFlag* cancel,
                                               std::vector<current_wave::CWaveWindow>* c_windows_out = nullptr,
                                               AnchorReuse* reuse = nullptr);

// The classic driver over one scale: main search, combinations, constraint
// pass, variants, developing prefixes, C-wave windows, projected components,
// recursive seeds, integration and current wave.
WaveResult<FrameSearchResult> search_classic(const RuleSet& rule_set, std::uint64_t bar_count,
                                             std::int64_t cursor_time_ms, ScalePivots pivots, ScaleGraph graph,
                                             const AnalysisConfig& config,
                                             const constraints::ConstraintSet* constraints,
                                             const CancelFlag* cancel,
                                             std::vector<current_wave::CWaveWindow>* c_windows_out = nullptr,
                                             AnchorReuse* reuse = nullptr);

// Every stage of search_classic but the current wave reads the scale's graph
// alone (with the rule set, the settings and the constraints). Over a graph
// equal to the one `searched` was made from, under the same rule set,
// settings and constraints, this gives what search_classic gives for the new
// cursor and bar count: it runs the current-wave selection only, over the
// C-wave windows that the search handed out with `searched`.
WaveResult<FrameSearchResult> finish_classic(const FrameAnalysis& searched,
                                             const frame::FrameConstraintOutcome& constraint_outcome,
                                             std::span<const current_wave::CWaveWindow> c_windows,
                                             std::uint64_t bar_count, std::int64_t cursor_time_ms, ScalePivots pivots,
                                             ScaleGraph graph, const AnalysisConfig& config,
                                             const CancelFlag* cancel);

// The frame's combination search over a component pool of a search without
// constraints; its failure becomes the frame's CombinationIntegration error.
WaveResult<combination::CombinationSearchOutcome> frame_combinations(const RuleSet& rule_set,
                                                                     std::span<const ComponentCandidate> pool,
                                                                     const AnalysisConfig& config,
                                                                     const CancelFlag* cancel = nullptr);

// How many times search_classic ran on this thread: lets tests see that a
// reused analysis ran no search.
std::uint64_t classic_search_runs();

}  // namespace search
}  // namespace vd::wave_core
