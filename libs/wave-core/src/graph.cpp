/*
 * Builds the graph of possible legs between pivots, where an edge joins a high and a low of one
 * scale if no pivot between them leaves the price range of its two ends. build_pivot_graph runs
 * the three scales in turn through build_graph_of, which gathers the pivots of the coarser scales
 * as context and passes them to build_scale_graph for the pairwise tests. Pivots of all scales and
 * the ATR series must share one bar numbering, since both are compared or looked up by bar_index.
 * The first error ends the build and no partial graph is returned.
 */
#include "wave_core/graph.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vd::wave_core::graph {

namespace {

using E = WaveAnalysisError;

// Higher-scale pivots sorted by bar, so a leg looks only at the ones strictly
// inside its bar span instead of scanning the whole list.
struct ContextIndex {
  std::vector<std::pair<std::uint64_t, double>> by_bar;  // (bar_index, price)

  explicit ContextIndex(std::span<const Pivot> context) {
    by_bar.reserve(context.size());
    for (const Pivot& p : context) by_bar.emplace_back(p.bar_index, p.price);
    std::sort(by_bar.begin(), by_bar.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // Both bars are excluded and both prices included: for bars 10 to 20 only pivots on bars 11 to
  // 19 are tested, and one exactly at lo or hi passes. A NaN price fails. With no context pivot in
  // the span the result is true.
  bool inside_range(std::uint64_t from_bar, std::uint64_t to_bar, double lo, double hi) const {
    auto it = std::upper_bound(by_bar.begin(), by_bar.end(), from_bar,
                               [](std::uint64_t bar, const auto& e) { return bar < e.first; });
    for (; it != by_bar.end() && it->first < to_bar; ++it) {
      if (!(it->second >= lo && it->second <= hi)) return false;
    }
    return true;
  }
};

}  // namespace

// Built from the start's scale and the time and kind of both ends. Price and bar index aren't part
// of it.
std::string edge_id(const Pivot& start, const Pivot& end) {
  // Sized once, the numbers written in place: every graph names each of its
  // thousands of edges.
  std::string id;
  id.reserve(64);
  const auto number = [&](std::int64_t v) {
    // A 64-bit integer needs at most 20 characters with its sign, so to_chars can't run out of
    // room and its error code needn't be read.
    char digits[24];
    id.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  };
  id += "seg:";
  id += scale_text(start.scale);
  id += ':';
  number(start.time_ms);
  id += ':';
  id += kind_letter(start.kind);
  id += '>';
  number(end.time_ms);
  id += ':';
  id += kind_letter(end.kind);
  return id;
}

std::vector<Pivot> scale_nodes(const ScalePivots& pivots) {
  std::vector<Pivot> nodes;
  nodes.reserve(pivots.confirmed.size() + (pivots.developing ? 1 : 0));
  nodes.insert(nodes.end(), pivots.confirmed.begin(), pivots.confirmed.end());
  if (pivots.developing) nodes.push_back(*pivots.developing);
  return nodes;
}

// Tries each pivot with up to max_forward_pivots later ones, counting pivots of both kinds. atr is
// indexed by bar and must reach the last bar on which a tried pair ends.
WaveResult<ScaleGraph> build_scale_graph(const ScalePivots& pivots, std::span<const Pivot> context,
                                         std::span<const double> atr, std::uint64_t max_forward_pivots,
                                         std::uint64_t max_edges) {
  if (max_forward_pivots == 0) return unexpected(E::InvalidSetting{"max_forward_pivots must be positive"});
  if (max_edges == 0) return unexpected(E::InvalidSetting{"max_edges must be positive"});

  ScaleGraph g;
  g.nodes = scale_nodes(pivots);
  // The pair loop relies on bar order. Kind settles the order of pivots that share a bar.
  std::stable_sort(g.nodes.begin(), g.nodes.end(), [](const Pivot& a, const Pivot& b) {
    if (a.bar_index != b.bar_index) return a.bar_index < b.bar_index;
    return a.kind < b.kind;
  });
  const ContextIndex ctx(context);
  const std::size_t n = g.nodes.size();

  for (std::size_t s = 0; s < n; ++s) {
    const Pivot& start = g.nodes[s];
    for (std::size_t e = s + 1; e < n && e - s <= max_forward_pivots; ++e) {
      const Pivot& end = g.nodes[e];
      if (start.kind == end.kind) continue;
      if (end.bar_index >= atr.size()) return unexpected(E::FeatureLengthMismatch{end.bar_index + 1, atr.size()});
      // Tested before the price and range checks, so once max_edges edges are stored, the next
      // pair of opposite kinds in reach fails the build even if it would have been dropped.
      if (g.edges.size() >= max_edges) return unexpected(E::GraphLimitExceeded{max_edges});
      if (start.price == end.price) continue;
      // After the sort this can only mean a shared bar. Skipping it also keeps bar_count above
      // zero for the slope division.
      if (end.bar_index <= start.bar_index) continue;

      const double lo = std::min(start.price, end.price);
      const double hi = std::max(start.price, end.price);
      const auto within = [&](const Pivot& p) { return p.price >= lo && p.price <= hi; };
      bool clean = true;
      for (std::size_t k = s + 1; k < e && clean; ++k) {
        const Pivot& mid = g.nodes[k];
        // Pivots on the same bar as either end are exempt, because a single bar can hold both a
        // high and a low and their order inside it isn't known here.
        if (mid.bar_index > start.bar_index && mid.bar_index < end.bar_index && !within(mid)) clean = false;
      }
      if (!clean || !ctx.inside_range(start.bar_index, end.bar_index, lo, hi)) continue;

      SearchEdge edge;
      edge.id = edge_id(start, end);
      edge.start = start.id;
      edge.end = end.id;
      edge.start_bar_index = start.bar_index;
      edge.end_bar_index = end.bar_index;
      edge.start_time_ms = start.time_ms;
      edge.end_time_ms = end.time_ms;
      edge.start_price = start.price;
      edge.end_price = end.price;
      edge.price_delta = end.price - start.price;
      edge.absolute_move = std::fabs(edge.price_delta);
      edge.duration_ms = end.time_ms - start.time_ms;
      edge.bar_count = end.bar_index - start.bar_index;
      // The floor avoids dividing by zero where the ATR is 0. A move of 6 with an ATR of 2 on the
      // end bar gives 3.
      edge.atr_multiple = edge.absolute_move / std::max(atr[end.bar_index], 1e-12);
      edge.slope_per_bar = edge.price_delta / static_cast<double>(edge.bar_count);
      // Counts the nodes of this scale between the ends, including those that share a bar with an
      // end; context pivots aren't counted.
      edge.internal_pivot_count = e - s - 1;
      edge.direction = edge.price_delta > 0 ? WaveDirection::Up : WaveDirection::Down;
      edge.developing = end.state == PivotState::Developing;
      edge.scale = start.scale;
      g.edges.push_back(std::move(edge));
    }
  }
  // The order is that of the text, not of time: a start time of 10000 sorts before 2000.
  std::sort(g.edges.begin(), g.edges.end(), [](const SearchEdge& a, const SearchEdge& b) { return a.id < b.id; });
  return g;
}

// Tells whether a graph of up to max_nodes nodes could hit max_edges. With 10 nodes and 3 forward
// pivots, a limit of 29 gives 10 > 9, true, and a limit of 30 gives 10 > 10, false. A zero setting
// counts as reachable, as build_scale_graph rejects it.
bool edge_limit_reachable(std::uint64_t max_nodes, std::uint64_t max_forward_pivots, std::uint64_t max_edges) {
  if (max_forward_pivots == 0 || max_edges == 0) return true;
  // max_nodes * max_forward_pivots > max_edges, written so that it cannot overflow.
  return max_nodes > max_edges / max_forward_pivots;
}

// A leg must also hold against coarser pivots: fast is checked against standard and slow, standard
// against slow, and slow only against itself.
WaveResult<ScaleGraph> build_graph_of(PivotScale scale, const ScalePivots& fast, const ScalePivots& standard,
                                      const ScalePivots& slow, std::span<const double> atr,
                                      std::uint64_t max_forward_pivots, std::uint64_t max_edges) {
  std::vector<Pivot> context;
  if (scale == PivotScale::Fast) context = scale_nodes(standard);
  if (scale != PivotScale::Slow) {
    const std::vector<Pivot> slow_nodes = scale_nodes(slow);
    context.insert(context.end(), slow_nodes.begin(), slow_nodes.end());
  }
  const ScalePivots& own = scale == PivotScale::Fast ? fast : scale == PivotScale::Standard ? standard : slow;
  return build_scale_graph(own, context, atr, max_forward_pivots, max_edges);
}

WaveResult<PivotGraph> build_pivot_graph(const ScalePivots& fast, const ScalePivots& standard,
                                         const ScalePivots& slow, std::span<const double> atr,
                                         std::uint64_t max_forward_pivots, std::uint64_t max_edges) {
  PivotGraph out;
  // max_edges applies to each scale on its own, so the three graphs together may hold up to three
  // times as many edges.
  for (const PivotScale scale : {PivotScale::Fast, PivotScale::Standard, PivotScale::Slow}) {
    auto g = build_graph_of(scale, fast, standard, slow, atr, max_forward_pivots, max_edges);
    if (!g) return unexpected(std::move(g).error());
    (scale == PivotScale::Fast ? out.fast : scale == PivotScale::Standard ? out.standard : out.slow) = std::move(*g);
  }
  return out;
}

}  // namespace vd::wave_core::graph
