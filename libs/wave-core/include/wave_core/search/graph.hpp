// The search graph: one scale's pivot graph re-checked and indexed for the
// wave-count search. Nothing in the pivot graph is trusted: every pivot is
// checked against its own id, every edge against its two end pivots and every
// stored metric against a recomputation. Pivots are put in node order and
// each edge is filed under its start pivot, each list in outgoing-edge order.
// Built the same way twice from the same input, it is equal.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "wave_core/error.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/pivot.hpp"

namespace vd::wave_core {

struct SearchGraph {
  PivotScale scale = PivotScale::Fast;  // of every node and edge: the first input pivot's
  std::vector<PivotId> nodes;           // in node order
  std::map<PivotId, Pivot> pivots;
  // Edges under their start pivot, in outgoing-edge order. A pivot that
  // starts no edge has no entry, so it is never an anchor.
  std::map<PivotId, std::vector<SearchEdge>> outgoing;
  bool operator==(const SearchGraph&) const = default;
};

// Position of each id in SearchGraph::nodes.
using NodeIndex = std::map<PivotId, std::size_t>;

namespace search {

// Fails with the first fault met, in a fixed order; the tick size (already
// validated) serves only the tolerance of the metric checks: the larger of
// half a tick, 1e-12 and 1e-9 of the expected value.
WaveResult<SearchGraph> build_search_graph(const ScaleGraph& graph, double tick_size);

// The search graph of one scale graph at one tick size, built at the first
// stage of a search that asks for it and shared by the later ones (each reads
// it and none changes it). A fault is not kept: a stage that asks again
// builds again and meets the same one, so every stage fails where it would.
class SharedSearchGraph {
 public:
  WaveResult<const SearchGraph*> get(const ScaleGraph& graph, double tick_size);

 private:
  const ScaleGraph* graph_ = nullptr;
  std::uint64_t tick_bits_ = 0;
  std::optional<SearchGraph> built_;
};

NodeIndex build_node_index(std::span<const PivotId> nodes);

// Sorts ids of the graph's pivots by `before` over their pivots, each pivot
// looked up once rather than at every comparison.
void sort_by_pivot(std::vector<PivotId>& ids, const SearchGraph& graph, bool (*before)(const Pivot&, const Pivot&));

// The edges that start at a pivot, in outgoing-edge order; none for a pivot
// that starts no edge.
const std::vector<SearchEdge>& outgoing_edges(const SearchGraph& graph, const PivotId& id);

// Node order: bar_index, time_ms, kind (High first), then PivotId order.
std::strong_ordering compare_graph_nodes(const Pivot& a, const Pivot& b);

// Outgoing-edge order: end bar, end time, the end pivot's kind (High first),
// then id bytes. Both ends are present in a built graph.
std::strong_ordering compare_outgoing_edges(const std::map<PivotId, Pivot>& pivots, const SearchEdge& a,
                                            const SearchEdge& b);

}  // namespace search
}  // namespace vd::wave_core
