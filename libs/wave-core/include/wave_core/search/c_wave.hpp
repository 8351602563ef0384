// C-wave windows: for each recent zigzag's B pivot and direction, which
// motive structures start at B and run to the right edge or to a known C
// (the developing C wave), and which complete ones would let the zigzag be
// counted to a new C. A bounded level-by-level search under two budgets
// shared by the whole stage.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "wave_core/error.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/search/prefix.hpp"
#include "wave_core/search/run.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::search {

inline constexpr std::uint64_t kCWaveMaxDistance = 4;
inline constexpr std::uint64_t kCWaveWindowsSearched = 8;
inline constexpr std::uint64_t kCWaveExpansionBudget = 25'000;
inline constexpr std::uint64_t kCWaveEvaluationBudget = 512;
inline constexpr std::uint64_t kCWaveBucketSize = 2;
inline constexpr std::uint64_t kCWaveChildStructures = 8;
inline constexpr std::uint64_t kCWaveExtensions = 2;

struct ExtensionZigzag {
  std::vector<Pivot> pivots;  // pivot 0, A, B, new C
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Zigzag;
};

struct CWaveWindow {
  std::vector<PrefixSnapshot> child_structures;  // at most 8
  std::vector<ExtensionZigzag> extensions;       // at most 2
  PivotId b_pivot;
  WaveDirection direction = WaveDirection::Up;
  bool truncated = false;
};

struct CWaveWindowSearch {
  std::vector<CWaveWindow> windows;  // B PivotId order, then direction
  std::uint64_t window_count = 0;
  std::uint64_t searched_window_count = 0;
  std::uint64_t expansions = 0;
  std::uint64_t evaluations = 0;
  bool truncated = false;
};

WaveResult<CWaveWindowSearch> search_c_wave_windows(const RuleSet& rule_set, const ScaleGraph& graph,
                                                    double tick_size, const SearchOutcome& outcome,
                                                    std::span<const PrefixSnapshot> developing,
                                                    const CancelFlag* cancel, SharedSearchGraph* shared = nullptr);

// Priority order, then pattern code, then the pivot ids element by element.
bool compare_child_structures(const PrefixSnapshot& a, const PrefixSnapshot& b);

}  // namespace vd::wave_core::search
