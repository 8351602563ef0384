// The pivot graph: per scale, the pivots as nodes and the clean legs between
// them as edges. A pivot is joined to a later pivot of the opposite kind when
// no pivot of the same scale between them in node order, and no pivot of a
// higher scale strictly between them in bars, lies outside the price range
// the leg spans. The search walks these legs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wave_core/error.hpp"
#include "wave_core/pivot.hpp"

namespace vd::wave_core {

// One leg from an earlier pivot (start) to a later one (end).
struct SearchEdge {
  std::string id;  // "seg:fast:1000:l>1300:h"
  PivotId start;
  PivotId end;
  std::uint64_t start_bar_index = 0;
  std::uint64_t end_bar_index = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double start_price = 0;
  double end_price = 0;
  double price_delta = 0;    // end - start, never 0
  double absolute_move = 0;  // |price_delta|
  std::int64_t duration_ms = 0;
  std::uint64_t bar_count = 0;  // at least 1
  double atr_multiple = 0;      // absolute_move / max(ATR at the end bar, 1e-12)
  double slope_per_bar = 0;     // price_delta / bar_count
  std::uint64_t internal_pivot_count = 0;  // same-scale nodes strictly between the ends in node order
  WaveDirection direction = WaveDirection::Up;
  bool developing = false;  // the end is the developing pivot
  PivotScale scale = PivotScale::Fast;
  bool operator==(const SearchEdge&) const = default;
};

struct ScaleGraph {
  // Confirmed pivots then the developing one, sorted by bar_index with High
  // before Low on a shared bar (stable).
  std::vector<Pivot> nodes;
  std::vector<SearchEdge> edges;  // sorted by id bytes
  bool operator==(const ScaleGraph&) const = default;
};

struct PivotGraph {
  ScaleGraph fast;
  ScaleGraph standard;
  ScaleGraph slow;
  bool operator==(const PivotGraph&) const = default;
};

namespace graph {

// "seg:" scale ":" start time ":" kind letter ">" end time ":" kind letter.
std::string edge_id(const Pivot& start, const Pivot& end);

// The confirmed pivots followed by the developing pivot, if any.
std::vector<Pivot> scale_nodes(const ScalePivots& pivots);

// Whether build_scale_graph can fail on its edge limit (or its settings) for
// a scale of at most max_nodes nodes. It pairs each node with at most
// max_forward_pivots later ones and fails only on a pair examined once
// max_edges edges exist, so max_nodes * max_forward_pivots <= max_edges never
// fails: a graph that is not read need not be built to know it builds.
bool edge_limit_reachable(std::uint64_t max_nodes, std::uint64_t max_forward_pivots, std::uint64_t max_edges);

// One scale's graph. Each node is tried against at most max_forward_pivots
// following nodes; the build fails (no truncated graph) when an
// opposite-kind pair is examined after max_edges edges exist.
WaveResult<ScaleGraph> build_scale_graph(const ScalePivots& pivots, std::span<const Pivot> context,
                                         std::span<const double> atr, std::uint64_t max_forward_pivots,
                                         std::uint64_t max_edges);

// One scale's graph with the context build_pivot_graph gives it: fast legs
// are checked against the standard and slow pivots, standard legs against the
// slow ones, slow legs against nothing.
WaveResult<ScaleGraph> build_graph_of(PivotScale scale, const ScalePivots& fast, const ScalePivots& standard,
                                      const ScalePivots& slow, std::span<const double> atr,
                                      std::uint64_t max_forward_pivots, std::uint64_t max_edges);

// The three scales' graphs, fast first: the first that fails fails the whole.
WaveResult<PivotGraph> build_pivot_graph(const ScalePivots& fast, const ScalePivots& standard,
                                         const ScalePivots& slow, std::span<const double> atr,
                                         std::uint64_t max_forward_pivots, std::uint64_t max_edges);

}  // namespace graph
}  // namespace vd::wave_core
