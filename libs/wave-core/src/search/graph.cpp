/*
 * Turns a ScaleGraph into a SearchGraph, refusing input whose nodes and edges disagree. Pivots are
 * checked and mapped first, then sorted into node order, and edges come after that because their
 * checks need both the map and the positions. Accepted edges are filed under their start pivot and
 * each list is sorted last, so inputs that differ just in order build the same graph. The first
 * failed check ends the build with an error. SharedSearchGraph keeps its latest build and hands
 * out pointers into it.
 */
#include "wave_core/search/graph.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace vd::wave_core::search {

namespace {

using E = WaveAnalysisError;

// NaN and both infinities fail; negative zero passes, because -0.0 < 0 is false.
bool finite_non_negative(double v) { return std::isfinite(v) && !(v < 0); }

// Whether a stored metric agrees with its recomputation.
class Tolerance {
 public:
  // The absolute floor is half a tick: a tick of 0.25 allows 0.125. The 1e-12 keeps some room for
  // rounding when the tick is tiny.
  explicit Tolerance(double tick_size) : base_(std::max(0.5 * tick_size, 1e-12)) {}
  bool agrees(double stored, double expected) const {
    // The relative part takes over for large values: with a tick of 0.01 the floor is 0.005, so it
    // matters above 5,000,000.
    double tol = 1e-9 * std::fabs(expected);
    tol = std::isnan(tol) ? base_ : std::max(base_, tol);
    const double diff = std::fabs(stored - expected);
    // Two infinities of the same sign differ by NaN and therefore do not agree.
    return !std::isnan(diff) && diff <= tol;
  }

 private:
  double base_;
};

// end - start for end > start, or none when the difference leaves the signed range.
std::optional<std::int64_t> time_span(std::int64_t start, std::int64_t end) {
  // Subtracting as unsigned avoids signed overflow: start -5 and end 10 wrap to the right answer,
  // 15. A distance too big for the signed type shows up as a value above its maximum.
  const std::uint64_t diff = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);
  if (diff > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(diff);
}

// The checks of one edge against its end pivots and the node order; the
// metric named in the error is the first that disagrees.
WaveStatus check_edge(const SearchEdge& edge, const Pivot& s, const Pivot& e, PivotScale scale,
                      const NodeIndex& index, const Tolerance& tol) {
  const auto inconsistent = [&](std::string_view metric) -> WaveStatus {
    return unexpected(E::InconsistentGraphEdge{edge.id, metric});
  };
  if (edge.start == edge.end) return inconsistent("self_loop");
  if (edge.start_bar_index >= edge.end_bar_index) return inconsistent("bar_order");
  if (edge.start_time_ms >= edge.end_time_ms) return inconsistent("time_order");
  // From here on e.bar_index - s.bar_index is at least 1, which the bar count and the slope
  // division below rely on.
  if (e.bar_index <= s.bar_index) return inconsistent("endpoint_bar_order");
  if (e.time_ms <= s.time_ms) return inconsistent("endpoint_time_order");
  if (s.kind == e.kind) return inconsistent("pivot_kind");
  if (edge.scale != scale || edge.start.scale != scale || edge.end.scale != scale) return inconsistent("scale");

  const std::pair<std::string_view, double> metrics[] = {
      {"start_price", edge.start_price},   {"end_price", edge.end_price},       {"price_delta", edge.price_delta},
      {"absolute_move", edge.absolute_move}, {"atr_multiple", edge.atr_multiple}, {"slope_per_bar", edge.slope_per_bar}};
  // Finiteness is settled before any comparison, so a NaN price is reported as non-finite and not
  // as a wrong direction or price.
  for (const auto& [name, value] : metrics) {
    if (!std::isfinite(value)) return unexpected(E::NonFiniteGraphEdgeMetric{edge.id, name});
  }
  // This metric is checked for sign and finiteness alone; it is not recomputed from the two
  // pivots.
  if (edge.atr_multiple < 0) return inconsistent("atr_multiple");

  const double d = e.price - s.price;
  // Equal prices have neither direction, so a flat edge fails whatever it claims.
  if (d == 0 || edge.direction != (d > 0 ? WaveDirection::Up : WaveDirection::Down)) return inconsistent("direction");

  if (edge.start_bar_index != s.bar_index) return inconsistent("start_bar_index");
  if (edge.end_bar_index != e.bar_index) return inconsistent("end_bar_index");
  if (edge.start_time_ms != s.time_ms) return inconsistent("start_time_ms");
  if (edge.end_time_ms != e.time_ms) return inconsistent("end_time_ms");
  // An empty optional differs from any duration, so a span too long to represent is refused here
  // as well.
  if (time_span(s.time_ms, e.time_ms) != edge.duration_ms) return inconsistent("duration_ms");
  if (edge.bar_count != e.bar_index - s.bar_index) return inconsistent("bar_count");
  if (edge.developing != (e.state == PivotState::Developing)) return inconsistent("developing");

  // at() throws for an unknown id; build_search_graph has already found both ends among the pivots
  // the index was made from.
  const std::size_t p = index.at(edge.start);
  const std::size_t q = index.at(edge.end);
  if (p >= q) return inconsistent("node_order");
  // Nodes at positions 3 and 6 have 6 - 3 - 1 = 2 pivots between them. The order test above keeps
  // the subtraction from wrapping.
  if (edge.internal_pivot_count != q - p - 1) return inconsistent("internal_pivot_count");

  // Prices and values derived from them get a tolerance; the bars, times and counts above had to
  // match exactly.
  if (!tol.agrees(edge.start_price, s.price)) return inconsistent("start_price");
  if (!tol.agrees(edge.end_price, e.price)) return inconsistent("end_price");
  if (!tol.agrees(edge.price_delta, d)) return inconsistent("price_delta");
  if (!tol.agrees(edge.absolute_move, std::fabs(d))) return inconsistent("absolute_move");
  // A move of 6 over 4 bars expects a slope of 1.5.
  if (!tol.agrees(edge.slope_per_bar, d / static_cast<double>(e.bar_index - s.bar_index))) {
    return inconsistent("slope_per_bar");
  }
  return {};
}

}  // namespace

// Ending on the id makes this a total order: two pivots compare equal only if their ids do, so
// sorting has one possible result.
std::strong_ordering compare_graph_nodes(const Pivot& a, const Pivot& b) {
  if (auto c = a.bar_index <=> b.bar_index; c != 0) return c;
  if (auto c = a.time_ms <=> b.time_ms; c != 0) return c;
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  return a.id <=> b.id;
}

// Nearest end first, with the edge id as last resort. Both end pivots must be in the map, since
// at() throws otherwise.
std::strong_ordering compare_outgoing_edges(const std::map<PivotId, Pivot>& pivots, const SearchEdge& a,
                                            const SearchEdge& b) {
  if (auto c = a.end_bar_index <=> b.end_bar_index; c != 0) return c;
  if (auto c = a.end_time_ms <=> b.end_time_ms; c != 0) return c;
  if (auto c = pivots.at(a.end).kind <=> pivots.at(b.end).kind; c != 0) return c;
  return a.id.compare(b.id) <=> 0;
}

// A build is reused when the graph's address and the tick size match. Contents are not compared,
// so the ScaleGraph must stay unchanged between calls. The returned pointer is good until a call
// with another graph or tick size.
WaveResult<const SearchGraph*> SharedSearchGraph::get(const ScaleGraph& graph, double tick_size) {
  // Comparing bits is stricter than ==: 0.0 and -0.0 count as different, and a NaN matches itself.
  const auto tick_bits = std::bit_cast<std::uint64_t>(tick_size);
  if (built_ && graph_ == &graph && tick_bits_ == tick_bits) return &*built_;
  // Dropped before building, so after a failed build the next call tries again and does not serve
  // the old graph.
  built_.reset();
  auto built = build_search_graph(graph, tick_size);
  if (!built) return unexpected(std::move(built).error());
  built_ = std::move(*built);
  graph_ = &graph;
  tick_bits_ = tick_bits;
  return &*built_;
}

// Maps each id to its place in the list, so the third id gets 2. check_edge reads both order and
// gaps from these places.
NodeIndex build_node_index(std::span<const PivotId> nodes) {
  std::vector<std::pair<PivotId, std::size_t>> pairs;
  pairs.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) pairs.emplace_back(nodes[i], i);
  std::sort(pairs.begin(), pairs.end());
  return NodeIndex(pairs.begin(), pairs.end());
}

// Each pivot is looked up once, not on every comparison. An id that is not in the graph makes at()
// throw.
void sort_by_pivot(std::vector<PivotId>& ids, const SearchGraph& graph, bool (*before)(const Pivot&, const Pivot&)) {
  std::vector<const Pivot*> order;
  order.reserve(ids.size());
  for (const PivotId& id : ids) order.push_back(&graph.pivots.at(id));
  std::sort(order.begin(), order.end(), [&](const Pivot* a, const Pivot* b) { return before(*a, *b); });
  // Overwriting ids is fine here because order points into graph.pivots, not into ids.
  for (std::size_t i = 0; i < order.size(); ++i) ids[i] = order[i]->id;
}

WaveResult<SearchGraph> build_search_graph(const ScaleGraph& input, double tick_size) {
  if (input.nodes.empty()) return unexpected(E::EmptySearchGraph{});
  SearchGraph g;
  g.scale = input.nodes.front().scale;

  for (std::size_t i = 0; i < input.nodes.size(); ++i) {
    const Pivot& p = input.nodes[i];
    if (p.scale != g.scale) return unexpected(E::MixedGraphScale{i, g.scale, p.scale});
    // The id must follow from scale, time and kind, so two pivots with the same time and kind
    // share an id and the emplace below catches the second.
    if (p.id != PivotId{p.scale, p.time_ms, p.kind}) return unexpected(E::InconsistentGraphNodeId{i});
    if (!std::isfinite(p.price)) return unexpected(E::NonFinitePivotPrice{i});
    if (!finite_non_negative(p.strength_atr)) return unexpected(E::InvalidPivotStrength{i});
    if (!g.pivots.emplace(p.id, p).second) return unexpected(E::DuplicateGraphNode{p.id});
  }

  std::vector<const Pivot*> order;
  order.reserve(input.nodes.size());
  for (const Pivot& p : input.nodes) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](const Pivot* a, const Pivot* b) { return compare_graph_nodes(*a, *b) < 0; });
  g.nodes.reserve(order.size());
  for (const Pivot* p : order) g.nodes.push_back(p->id);
  // Built from the sorted nodes, not the input order, because positions are compared as an order
  // in time.
  const NodeIndex index = build_node_index(g.nodes);

  const Tolerance tol(tick_size);
  // The views point at the ids inside input.edges, which outlive this set.
  std::set<std::string_view> edge_ids;
  for (const SearchEdge& edge : input.edges) {
    if (!edge_ids.insert(edge.id).second) return unexpected(E::DuplicateGraphEdge{edge.id});
    const auto s = g.pivots.find(edge.start);
    if (s == g.pivots.end()) return unexpected(E::MissingGraphEdgeEndpoint{edge.id, "start", edge.start});
    const auto e = g.pivots.find(edge.end);
    if (e == g.pivots.end()) return unexpected(E::MissingGraphEdgeEndpoint{edge.id, "end", edge.end});
    if (auto ok = check_edge(edge, s->second, e->second, g.scale, index, tol); !ok) {
      return unexpected(std::move(ok).error());
    }
    // An entry appears with the first accepted edge, so a pivot without outgoing edges has none.
    // developing_anchors depends on that when it calls contains.
    g.outgoing[edge.start].push_back(edge);
  }
  for (auto& [id, list] : g.outgoing) {
    std::sort(list.begin(), list.end(), [&](const SearchEdge& a, const SearchEdge& b) {
      return compare_outgoing_edges(g.pivots, a, b) < 0;
    });
  }
  return g;
}

const std::vector<SearchEdge>& outgoing_edges(const SearchGraph& graph, const PivotId& id) {
  // Static so that a reference can be returned for a pivot without edges.
  static const std::vector<SearchEdge> kNone;
  const auto it = graph.outgoing.find(id);
  return it == graph.outgoing.end() ? kNone : it->second;
}

}  // namespace vd::wave_core::search
