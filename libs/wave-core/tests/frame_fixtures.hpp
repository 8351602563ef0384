// Frames for the whole-analysis tests: the sessions' settings per profile and
// generated series (a seeded random walk of swings), so every stage of the
// driver has work to do.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "wave_core/analysis.hpp"
#include "wave_core/frame.hpp"
#include "wave_core/input.hpp"

namespace vd::wave_core::testing {

// The rule set number of the profile picks one of two search budgets: 3 and above gets the wide
// one, lower numbers the narrow one. top_k goes only into the search settings and depth only into
// recursive_validation_depth, so a test can vary either while the pivot scales and graph limits
// stay the same.
inline AnalysisConfig session_config(FrameProfile profile, std::uint64_t top_k = 5, std::uint64_t depth = 2) {
  AnalysisConfig c;
  c.max_bars = 20'000;
  c.fast = PivotSettings{2, 2, 2, 0.75, 0.0, 2};
  c.standard = PivotSettings{3, 3, 3, 1.25, 0.0, 4};
  c.slow = PivotSettings{5, 5, 5, 2.0, 0.0, 8};
  c.atr_period = 14;
  c.tick_size = 0.01;
  c.max_pivots_per_scale = 96;
  c.max_forward_pivots = 8;
  c.max_edges = 4096;
  const bool wide = profile_rule_set_number(profile) >= 3;
  c.search = wide ? SearchSettings{256, 128, 128, 250'000, 50'000, 4'096, top_k, 1}
                  : SearchSettings{32, 12, 24, 50'000, 8'192, 1'024, top_k, 1};
  c.recursive_validation_depth = depth;
  c.frame_profile = profile;
  return c;
}

// Bars lie 60'000 ms apart, so index 2 gives 1'700'000'120'000 and times rise strictly with the
// index.
inline std::int64_t series_time(std::size_t i) { return 1'700'000'000'000 + 60'000 * static_cast<std::int64_t>(i); }

// n bars of a swinging random walk: legs of 4 to 30 bars with a drift, bar
// ranges from the leg's volatility; all prices on a 0.01 grid.
inline std::vector<WaveBar> generated_series(std::size_t n, std::uint32_t seed) {
  // The engine repeats its sequence for a given seed, but the standard leaves the distributions'
  // algorithms to each library, so exact prices may differ between toolchains. Adding or
  // reordering a draw changes the bars after it.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> leg_len(4, 30);
  std::uniform_real_distribution<double> leg_move(0.5, 6.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<WaveBar> bars;
  bars.reserve(n);
  double price = 100.0;
  bool up = true;
  const auto grid = [](double v) { return std::round(v * 100.0) / 100.0; };
  while (bars.size() < n) {
    const int len = leg_len(rng);
    // The leg's whole move is spread evenly over its bars: a move of 3.0 over 6 bars steps 0.5 a
    // bar. len is at least 4, so the division is defined.
    const double step = (up ? 1.0 : -1.0) * leg_move(rng) / len;
    // The second condition cuts the last leg short, so exactly n bars come out, and none for n =
    // 0.
    for (int k = 0; k < len && bars.size() < n; ++k) {
      const double open = grid(price);
      // Noise adds at most 0.1 either way, and the floor of 5.0 keeps prices positive. price
      // itself stays unrounded, so grid errors do not build up, and each open equals the close
      // before it.
      price = std::max(5.0, price + step + (unit(rng) - 0.5) * 0.2);
      const double close = grid(price);
      // High and low start from the rounded open and close and only move outward, so they still
      // enclose both after their own rounding.
      const double high = grid(std::max(open, close) + unit(rng) * 0.15);
      const double low = grid(std::min(open, close) - unit(rng) * 0.15);
      bars.push_back(WaveBar{series_time(bars.size()), open, high, low, close, 1.0 + std::floor(unit(rng) * 50)});
    }
    // After an up leg the next is up with chance 0.35, after a down leg with 0.7, so two legs can
    // run the same way and form one longer swing.
    up = unit(rng) < (up ? 0.35 : 0.7);  // legs alternate, with drifting trends
  }
  return bars;
}

// code must be one that frame_profile_from_code accepts, because the result is dereferenced
// without a test.
inline FrameProfile profile_at(int code) { return *frame_profile_from_code(static_cast<std::uint8_t>(code)); }

// Everything a reader of the analysis sees that identifies its result, as
// text: equal texts for equal analyses.
inline std::string dump(const FrameAnalysis& a, bool with_current_wave = true) {
  std::ostringstream out;
  // Seventeen significant digits are enough to tell any two different doubles apart.
  out.precision(17);
  out << a.rule_set.id_text() << " " << static_cast<int>(a.frame_profile) << " " << a.bar_count << " "
      << a.cursor_time_ms << " nodes " << a.graph.nodes.size() << " edges " << a.graph.edges.size() << "\n";
  for (const auto* list : {&a.search.candidates, &a.search.current_candidates, &a.search.settled_candidates}) {
    out << "list " << list->size() << "\n";
    for (const auto& r : *list) {
      out << r.rank << " " << r.candidate.evaluation.candidate_key << " " << r.ranking_score << " "
          << r.projection.projection_id << "\n";
    }
  }
  const auto& s = a.search.statistics;
  out << "stats " << s.searched_anchors << " " << s.expansions << " " << s.evaluations << " " << s.valid_completions
      << " " << a.search.truncated << "\n";
  out << "developing " << a.developing_prefixes.prefixes.size() << " " << a.developing_prefixes.expansions << "\n";
  for (const auto& p : a.developing_prefixes.prefixes) out << "  " << p.priority.stable_path_id << "\n";
  // An absent result writes no line while an empty one writes a count of 0, so the two give
  // different texts.
  if (a.combinations) {
    out << "combinations " << a.combinations->combinations.size() << "\n";
    for (const auto& c : a.combinations->combinations) out << "  " << c.rank << " " << c.evaluation.candidate_id << "\n";
  }
  if (a.variants) {
    out << "variants " << a.variants->variants.size() << "\n";
    for (const auto& v : a.variants->variants) out << "  " << v.candidate_id << "\n";
  }
  const auto& r = a.recursion;
  out << "recursion " << r.structures.size() << " " << r.requested_span_count << " " << r.searched_span_count << " "
      << r.targeted_pattern_count << " " << r.expansion_count << " " << r.evaluation_count << " "
      << r.valid_complete_count << " " << r.truncated << "\n";
  for (const auto& t : r.structures) out << "  " << t.tree_id << "\n";
  // The current wave comes last, so the text without it is a prefix of the full text.
  if (!with_current_wave) return out.str();
  out << "current " << a.current_wave.hypotheses.size() << " " << a.current_wave.retired_hypotheses.size() << " "
      << a.current_wave.selected_hypothesis_id.value_or("-") << "\n";
  for (const auto& h : a.current_wave.hypotheses) out << "  " << h.id << "\n";
  return out.str();
}

}  // namespace vd::wave_core::testing
