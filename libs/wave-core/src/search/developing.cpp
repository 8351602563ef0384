/*
 * Finds the partial wave counts that end at the graph's last developing pivot. The search checks
 * its inputs, builds or borrows a search graph, then searches from confirmed anchors, newest
 * first, while one context gathers snapshots and counters. Afterwards the snapshots are cut down
 * to those ending at the developing pivot, one per shape, then ranked, capped and copied. Until
 * that copy the helpers pass around pointers into the recorded snapshots, so the recording has to
 * stay alive and unmoved up to then.
 */
#include "wave_core/search/developing.hpp"

#include <algorithm>
#include <set>

#include "wave_core/pattern.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/priority.hpp"

namespace vd::wave_core::search {
namespace {

std::optional<PivotId> developing_pivot(const SearchGraph& graph) {
  // Nodes are stored in ascending bar order, so the walk from the back meets the latest developing
  // pivot first.
  for (auto it = graph.nodes.rbegin(); it != graph.nodes.rend(); ++it) {
    const auto p = graph.pivots.find(*it);
    if (p != graph.pivots.end() && p->second.state == PivotState::Developing) return *it;
  }
  return std::nullopt;
}

// Orders snapshots by shape (direction, pattern, pivot ids, edge ids), the
// fields that make two of them the same prefix.
bool shape_before(const PrefixSnapshot* a, const PrefixSnapshot* b) {
  if (a->direction != b->direction) return a->direction < b->direction;
  if (a->pattern != b->pattern) return a->pattern < b->pattern;
  const auto id_less = [](const Pivot& x, const Pivot& y) { return x.id < y.id; };
  const auto id_same = [](const Pivot& x, const Pivot& y) { return x.id == y.id; };
  // The four-iterator form of std::equal compares lengths too, so a path is not equal to a longer
  // one that starts with it. The comparison below then puts the shorter path first.
  if (!std::equal(a->pivots.begin(), a->pivots.end(), b->pivots.begin(), b->pivots.end(), id_same)) {
    return std::lexicographical_compare(a->pivots.begin(), a->pivots.end(), b->pivots.begin(), b->pivots.end(),
                                        id_less);
  }
  return a->edge_ids < b->edge_ids;
}

// A recorded snapshot and the bars its pivots are to be moved lower by.
using Recorded = std::pair<const PrefixSnapshot*, std::uint64_t>;

// Pairs each snapshot with a shift of 0, which copies_of takes as "leave the bars alone". The
// pointers refer to the caller's storage.
std::vector<Recorded> in_place(std::span<const PrefixSnapshot> recorded) {
  std::vector<Recorded> out;
  out.reserve(recorded.size());
  for (const PrefixSnapshot& s : recorded) out.emplace_back(&s, 0);
  return out;
}

// The first snapshot of each shape that ends at the developing pivot, in
// recording order, read in place: only the ones kept are copied.
std::vector<Recorded> first_of_each_shape(std::span<const Recorded> recorded, const PivotId& developing) {
  std::vector<Recorded> kept;
  // The set holds pointers but compares what they point to, so two snapshots at different
  // addresses count as duplicates when their shapes match.
  std::set<const PrefixSnapshot*, decltype(&shape_before)> seen(&shape_before);
  for (const Recorded& r : recorded) {
    const PrefixSnapshot& s = *r.first;
    // The empty test has to come first, since back() on an empty list is undefined.
    if (s.pivots.empty() || s.pivots.back().id != developing) continue;
    // The earliest recording of a shape wins, even if a later one carries a different priority.
    if (!seen.insert(&s).second) continue;
    kept.push_back(r);
  }
  return kept;
}

bool snapshot_before(const PrefixSnapshot& a, const PrefixSnapshot& b) {
  // Asking in both directions separates "after" from "tied"; pattern and direction are looked at
  // for ties alone.
  if (priority::key_before(a.priority, b.priority)) return true;
  if (priority::key_before(b.priority, a.priority)) return false;
  if (a.pattern != b.pattern) return a.pattern < b.pattern;
  return a.direction < b.direction;
}

// Copies, each moved to this search's bars (a lent run's pivots were checked
// to stay inside the window when it was taken).
std::vector<PrefixSnapshot> copies_of(std::span<const Recorded> snapshots) {
  std::vector<PrefixSnapshot> out;
  out.reserve(snapshots.size());
  for (const auto& [s, shift] : snapshots) {
    out.push_back(*s);
    // The shift is applied to the copy, so the recorded snapshot keeps its own bars and can be
    // read again.
    if (shift != 0) shift_pivots(out.back().pivots, shift);
  }
  return out;
}

// The order of steps matters: sorting before the cut makes the cut drop the lowest ranked, and
// copying last means dropped snapshots are never copied.
std::vector<PrefixSnapshot> kept_of(std::span<const Recorded> recorded, const PivotId& developing) {
  std::vector<Recorded> kept = first_of_each_shape(recorded, developing);
  // A stable sort keeps snapshots that tie on priority, pattern and direction in recording order,
  // so the cut below gives repeatable results.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Recorded& a, const Recorded& b) { return snapshot_before(*a.first, *b.first); });
  if (kept.size() > kMaxDevelopingPrefixes) kept.resize(kMaxDevelopingPrefixes);
  return copies_of(kept);
}

}  // namespace

// An anchor must be confirmed, because start_prefix refuses any other start, and must have an
// outgoing edge to leave by. The result is in node order, oldest first, until it is sorted.
std::vector<PivotId> developing_anchors(const SearchGraph& graph, const PivotId& developing) {
  std::vector<PivotId> anchors;
  anchors.reserve(graph.nodes.size());
  for (const PivotId& id : graph.nodes) {
    if (id == developing) continue;
    const auto p = graph.pivots.find(id);
    if (p == graph.pivots.end() || p->second.state != PivotState::Confirmed) continue;
    if (graph.outgoing.contains(id)) anchors.push_back(id);
  }
  return anchors;
}

// Newest first: anchors at bars 40, 55 and 48 come out as 55, 48, 40. The id settles what bar and
// time leave tied.
bool compare_developing_anchors(const Pivot& a, const Pivot& b) {
  if (a.bar_index != b.bar_index) return a.bar_index > b.bar_index;
  if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
  return a.id < b.id;
}

void sort_developing_anchors(std::vector<PivotId>& anchors, const SearchGraph& graph) {
  sort_by_pivot(anchors, graph, compare_developing_anchors);
}

// Unlike kept_developing_prefixes, this neither ranks nor caps: the result stays in recording
// order.
std::vector<PrefixSnapshot> collect_developing_prefixes(std::span<const PrefixSnapshot> recorded,
                                                        const PivotId& developing) {
  return copies_of(first_of_each_shape(in_place(recorded), developing));
}

void sort_prefix_snapshots(std::vector<PrefixSnapshot>& snapshots) {
  std::stable_sort(snapshots.begin(), snapshots.end(), snapshot_before);
}

std::vector<PrefixSnapshot> kept_developing_prefixes(std::span<const PrefixSnapshot> recorded,
                                                     const PivotId& developing) {
  return kept_of(in_place(recorded), developing);
}

WaveResult<DevelopingPrefixes> search_developing_prefixes(const RuleSet& rule_set, const ScaleGraph& graph,
                                                          double tick_size, const SearchSettings& settings,
                                                          const constraints::ConstraintSet* constraints,
                                                          const CancelFlag* cancel, AnchorReuse* reuse,
                                                          SharedSearchGraph* shared) {
  // Tested before validation, so a call that is already cancelled reports that even when its
  // settings are bad too.
  if (is_cancelled(cancel)) return unexpected(WaveAnalysisError::Cancelled{});
  if (auto ok = validate_search_settings(tick_size, settings); !ok) return unexpected(std::move(ok).error());
  auto definition = rule_set_definition(rule_set);
  if (!definition) return unexpected(WaveAnalysisError::UnsupportedRuleSet{std::string(rule_set.id_text())});
  std::optional<constraints::AppliedConstraints> applied;
  if (constraints != nullptr) {
    if (auto ok = constraints::check_rule_set_constraints(*constraints, rule_set); !ok) {
      return unexpected(std::move(ok).error());
    }
    auto a = constraints::apply_constraints(graph.nodes, tick_size, *constraints);
    if (!a) return unexpected(std::move(a).error());
    // Conflicting constraints or a pinned candidate give an empty success, not an error.
    if (!a->conflicts.empty() || a->pinned_candidate) return DevelopingPrefixes{};
    applied = std::move(*a);
  }
  // Lives at function scope because sg and context.graph point into the graph it stores when the
  // caller lends none.
  SharedSearchGraph own;
  auto built = (shared != nullptr ? *shared : own).get(graph, tick_size);
  if (!built) return unexpected(std::move(built).error());
  const SearchGraph& sg = **built;
  if (sg.nodes.empty()) return DevelopingPrefixes{};
  const auto developing = developing_pivot(sg);
  if (!developing) return DevelopingPrefixes{};

  std::vector<PivotId> anchors = developing_anchors(sg, *developing);
  sort_developing_anchors(anchors, sg);

  SearchContext context;
  context.definition = std::move(*definition);
  context.graph = &sg;
  context.cancel = cancel_check(cancel);
  context.constraints = applied ? &*applied : nullptr;
  context.tick_size = tick_size;
  context.settings = developing_prefix_settings(settings);
  context.evaluate = false;
  // With constraints applied the context gets no reuse store, so a constrained search cannot draw
  // on the caller's earlier runs or add to them.
  context.reuse = applied ? nullptr : reuse;
  context.phase = 1;
  // The anchors are already sorted, so the limit drops the oldest ones.
  const std::size_t n = std::min(anchors.size(), kMaxDevelopingAnchors);
  for (std::size_t i = 0; i < n; ++i) {
    auto keep_going = search_anchor(context, anchors[i], false);
    // Two outcomes are kept apart: an error discards the whole search, while a false value ends
    // the loop and keeps what was recorded so far.
    if (!keep_going) return unexpected(std::move(keep_going).error());
    if (!*keep_going) break;
  }

  DevelopingPrefixes out;
  out.prefixes = kept_of(recorded_snapshots(context), *developing);
  out.searched_anchors = context.statistics.searched_anchors;
  out.expansions = context.statistics.expansions;
  out.truncation = context.truncation;
  out.truncated = out.truncation != SearchTruncation::None;
  return out;
}

}  // namespace vd::wave_core::search
