// The counts still in progress at the right edge: prefixes that end at the
// scale's developing pivot, found by a cheap second beam search from the most
// recent confirmed pivots that evaluates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wave_core/constraints.hpp"
#include "wave_core/error.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/search/graph.hpp"
#include "wave_core/search/prefix.hpp"
#include "wave_core/search/settings.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::search {

inline constexpr std::size_t kMaxDevelopingPrefixes = 24;
inline constexpr std::size_t kMaxDevelopingAnchors = 96;

struct DevelopingPrefixes {
  std::vector<PrefixSnapshot> prefixes;  // at most 24, snapshot order
  std::uint64_t searched_anchors = 0;
  std::uint64_t expansions = 0;
  bool truncated = false;
  SearchTruncation truncation = SearchTruncation::None;
};

struct AnchorReuse;  // search/anchor.hpp

WaveResult<DevelopingPrefixes> search_developing_prefixes(const RuleSet& rule_set, const ScaleGraph& graph,
                                                          double tick_size, const SearchSettings& settings,
                                                          const constraints::ConstraintSet* constraints,
                                                          const CancelFlag* cancel, AnchorReuse* reuse = nullptr,
                                                          SharedSearchGraph* shared = nullptr);

// Confirmed nodes other than the developing pivot that have outgoing edges,
// in node order.
std::vector<PivotId> developing_anchors(const SearchGraph& graph, const PivotId& developing);
// Latest bar first, then later time, then PivotId order.
bool compare_developing_anchors(const Pivot& a, const Pivot& b);
void sort_developing_anchors(std::vector<PivotId>& anchors, const SearchGraph& graph);
// Snapshots ending at the developing pivot, the first of each (direction,
// pattern, pivot ids, edge ids), in recording order.
std::vector<PrefixSnapshot> collect_developing_prefixes(std::span<const PrefixSnapshot> recorded,
                                                        const PivotId& developing);
// Priority key order, then pattern code, then direction; stable.
void sort_prefix_snapshots(std::vector<PrefixSnapshot>& snapshots);
// The pass's result list: collected, sorted, the first 24 kept.
std::vector<PrefixSnapshot> kept_developing_prefixes(std::span<const PrefixSnapshot> recorded,
                                                     const PivotId& developing);

}  // namespace vd::wave_core::search
