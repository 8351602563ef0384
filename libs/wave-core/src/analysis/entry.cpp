/*
 * Turns a span of price bars into pivots and a pivot graph at three scales, then searches the one
 * scale that the frame profile selects. Both public entry points funnel into analyze_frame, which
 * runs the cheap checks, builds the input and hands it over by move to run_frame_search. Errors
 * travel back as values, and the first failing step ends the run. Optional out-pointers let a
 * caller keep intermediate features; null skips them.
 */
#include <utility>

#include "wave_core/analysis.hpp"
#include "wave_core/features.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"

namespace vd::wave_core {
namespace {

// A null flag means the caller offers no way to cancel, so the run goes on.
bool cancelled(const CancelFlag* cancel) { return cancel != nullptr && is_cancelled(*cancel); }

}  // namespace

namespace analysis {

WaveStatus check_request_limits(const AnalysisConfig& config) {
  // A top_k equal to kMaxFrameCandidates still passes; the first refused value is one above it.
  if (config.search.top_k > kMaxFrameCandidates) {
    return unexpected(WaveAnalysisError::FrameCandidateLimit{config.search.top_k, kMaxFrameCandidates});
  }
  const std::uint64_t depth = config.recursive_validation_depth;
  // The accepted range is 1 to kMaxRecursiveValidationDepth inclusive, so zero is refused rather
  // than read as "no validation".
  if (depth == 0 || depth > kMaxRecursiveValidationDepth) {
    return unexpected(WaveAnalysisError::InvalidRecursiveValidationDepth{depth, kMaxRecursiveValidationDepth});
  }
  // Checked here rather than by the first search that reads them, so a bad
  // setting is refused on every data set, not only on frames with pivots.
  return search::validate_search_settings(config.tick_size, config.search);
}

WaveStatus check_rule_set_profile(const RuleSet& rule_set, FrameProfile profile) {
  // An unknown rule set is reported as unsupported before its number is compared, so the mismatch
  // error below is kept for known rule sets paired with the wrong profile.
  if (!rule_set_definition(rule_set)) return unexpected(WaveAnalysisError::UnsupportedRuleSet{std::string(rule_set.id_text())});
  if (rule_set.number() != profile_rule_set_number(profile)) {
    return unexpected(WaveAnalysisError::RuleSetProfileMismatch{std::string(rule_set.id_text()), profile_id_text(profile)});
  }
  return {};
}

// Selects the bar window, computes one ATR series over it, and uses that series for all three
// scales and for the graph. If a later step fails, features_out may already hold the swings of the
// scales finished before it, so callers should read it only after success.
WaveResult<AnalysisInput> build_input(std::span<const WaveBar> bars, std::int64_t cursor_time_ms,
                                      const AnalysisConfig& config, InputFeatures* features_out) {
  auto window = input::select_bar_window(bars, cursor_time_ms, config.max_bars);
  if (!window) return unexpected(std::move(window).error());
  // Computed from the selected window rather than the full span, so the series belongs to the same
  // bars that the swing and pivot steps receive.
  auto atr = features::atr_series(window->bars, config.atr_period);
  if (!atr) return unexpected(std::move(atr).error());
  AnalysisInput out;
  for (const PivotScale scale : {PivotScale::Fast, PivotScale::Standard, PivotScale::Slow}) {
    const PivotSettings& settings = scale_settings(config, scale);
    auto swings = pivot::swing_candidates(window->bars, scale, settings.left_bars, settings.right_bars,
                                          settings.left_bars);
    if (!swings) return unexpected(std::move(swings).error());
    auto pivots = pivot::detect_pivots(*swings, window->bars, *atr, settings, config.tick_size,
                                       config.max_pivots_per_scale);
    if (!pivots) return unexpected(std::move(pivots).error());
    (scale == PivotScale::Fast ? out.fast : scale == PivotScale::Standard ? out.standard : out.slow) =
        std::move(*pivots);
    // The swings are moved out only now because detect_pivots reads them above; moving them
    // earlier would leave it an emptied input.
    if (features_out != nullptr) {
      (scale == PivotScale::Fast       ? features_out->fast
       : scale == PivotScale::Standard ? features_out->standard
                                       : features_out->slow) = std::move(*swings);
    }
  }
  auto graph = graph::build_pivot_graph(out.fast, out.standard, out.slow, *atr, config.max_forward_pivots,
                                        config.max_edges);
  if (!graph) return unexpected(std::move(graph).error());
  out.graph = std::move(*graph);
  out.cursor_time_ms = cursor_time_ms;
  // Counts the bars in the selected window, which is not necessarily the size of the span passed
  // in.
  out.bar_count = window->bars.size();
  // Handed over last, since pivot detection for each scale and the graph build all read this
  // series.
  if (features_out != nullptr) features_out->atr = std::move(*atr);
  return out;
}

// The shared path behind analyze and analyze_with_constraints. Rule set, constraints and limits
// are checked before any bar is touched, so a bad request fails without the cost of building
// input. When several things are wrong, the order of these checks decides which error the caller
// sees.
WaveResult<FrameSearchResult> analyze_frame(const RuleSet& rule_set, std::span<const WaveBar> bars,
                                            std::int64_t cursor_time_ms, const AnalysisConfig& config,
                                            const constraints::ConstraintSet* set, const CancelFlag* cancel,
                                            std::vector<current_wave::CWaveWindow>* c_windows_out,
                                            InputFeatures* features_out, search::AnchorReuse* reuse) {
  if (cancelled(cancel)) return unexpected(WaveAnalysisError::Cancelled{});
  if (auto ok = check_rule_set_profile(rule_set, config.frame_profile); !ok) return unexpected(std::move(ok).error());
  if (set != nullptr) {
    if (auto ok = constraints::check_rule_set_constraints(*set, rule_set); !ok) return unexpected(std::move(ok).error());
  }
  if (auto ok = check_request_limits(config); !ok) return unexpected(std::move(ok).error());
  auto input = build_input(bars, cursor_time_ms, config, features_out);
  if (!input) return unexpected(std::move(input).error());
  // build_input does not take the flag, so a cancel raised while it runs is noticed here, before
  // the search begins.
  if (cancelled(cancel)) return unexpected(WaveAnalysisError::Cancelled{});
  return search::run_frame_search(rule_set, std::move(*input), config, set, cancel, c_windows_out, reuse);
}

WaveResult<FrameAnalysis> analyze(const RuleSet& rule_set, std::span<const WaveBar> bars,
                                  std::int64_t cursor_time_ms, const AnalysisConfig& config,
                                  const CancelFlag* cancel) {
  auto result = analyze_frame(rule_set, bars, cursor_time_ms, config, nullptr, cancel, nullptr);
  if (!result) return unexpected(std::move(result).error());
  // Drops the rest of the search result and moves out just the analysis part.
  return std::move(result->analysis);
}

WaveResult<FrameSearchResult> analyze_with_constraints(const RuleSet& rule_set, std::span<const WaveBar> bars,
                                                       std::int64_t cursor_time_ms, const AnalysisConfig& config,
                                                       const constraints::ConstraintSet& constraints,
                                                       const CancelFlag* cancel) {
  return analyze_frame(rule_set, bars, cursor_time_ms, config, &constraints, cancel, nullptr);
}

}  // namespace analysis

namespace search {

// Takes the input by value so that the chosen scale's pivots and graph can be moved out instead of
// copied. Both must come from the same scale, which is why each case sets them as a pair.
WaveResult<FrameSearchResult> run_frame_search(const RuleSet& rule_set, AnalysisInput input,
                                               const AnalysisConfig& config,
                                               const constraints::ConstraintSet* constraints,
                                               const CancelFlag* cancel,
                                               std::vector<current_wave::CWaveWindow>* c_windows_out,
                                               AnchorReuse* reuse) {
  ScalePivots pivots;
  ScaleGraph graph;
  switch (profile_scale(config.frame_profile)) {
    case PivotScale::Fast:
      pivots = std::move(input.fast);
      graph = std::move(input.graph.fast);
      break;
    case PivotScale::Standard:
      pivots = std::move(input.standard);
      graph = std::move(input.graph.standard);
      break;
    case PivotScale::Slow:
      pivots = std::move(input.slow);
      graph = std::move(input.graph.slow);
      break;
  }
  // Read before the reset below; afterwards the input would hold only default values.
  const std::uint64_t bar_count = input.bar_count;
  const std::int64_t cursor = input.cursor_time_ms;
  input = AnalysisInput{};  // the other two scales are not searched
  return search_classic(rule_set, bar_count, cursor, std::move(pivots), std::move(graph), config, constraints,
                        cancel, c_windows_out, reuse);
}

}  // namespace search
}  // namespace vd::wave_core
