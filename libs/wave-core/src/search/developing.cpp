#include "wave_core/search/developing.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "wave_core/pattern.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/priority.hpp"

namespace vd::wave_core::search {
namespace {

std::optional<PivotId> developing_pivot(const SearchGraph& graph) {
  for (auto it = graph.nodes.rbegin(); it != graph.nodes.rend(); ++it) {
    const auto p = graph.pivots.find(*it);
    if (p != graph.pivots.end() && p->second.state == PivotState::Developing) return *it;
  }
  return std::nullopt;
}

using SnapshotKey = std::tuple<WaveDirection, WavePattern, std::vector<PivotId>, std::vector<std::string>>;

SnapshotKey key_of(const PrefixSnapshot& s) {
  std::vector<PivotId> ids;
  ids.reserve(s.pivots.size());
  for (const Pivot& p : s.pivots) ids.push_back(p.id);
  return {s.direction, s.pattern, std::move(ids), s.edge_ids};
}

}  // namespace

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

bool compare_developing_anchors(const Pivot& a, const Pivot& b) {
  if (a.bar_index != b.bar_index) return a.bar_index > b.bar_index;
  if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
  return a.id < b.id;
}

// Each anchor's pivot is looked up once, not at every comparison.
void sort_developing_anchors(std::vector<PivotId>& anchors, const SearchGraph& graph) {
  std::vector<const Pivot*> order;
  order.reserve(anchors.size());
  for (const PivotId& id : anchors) order.push_back(&graph.pivots.at(id));
  std::sort(order.begin(), order.end(),
            [](const Pivot* a, const Pivot* b) { return compare_developing_anchors(*a, *b); });
  for (std::size_t i = 0; i < order.size(); ++i) anchors[i] = order[i]->id;
}

std::vector<PrefixSnapshot> collect_developing_prefixes(std::span<const PrefixSnapshot> recorded,
                                                        const PivotId& developing) {
  std::vector<PrefixSnapshot> kept;
  std::set<SnapshotKey> seen;
  for (const PrefixSnapshot& s : recorded) {
    if (s.pivots.empty() || s.pivots.back().id != developing) continue;
    if (!seen.insert(key_of(s)).second) continue;
    kept.push_back(s);
  }
  return kept;
}

void sort_prefix_snapshots(std::vector<PrefixSnapshot>& snapshots) {
  std::stable_sort(snapshots.begin(), snapshots.end(), [](const PrefixSnapshot& a, const PrefixSnapshot& b) {
    if (priority::key_before(a.priority, b.priority)) return true;
    if (priority::key_before(b.priority, a.priority)) return false;
    if (a.pattern != b.pattern) return a.pattern < b.pattern;
    return a.direction < b.direction;
  });
}

std::vector<PrefixSnapshot> kept_developing_prefixes(std::span<const PrefixSnapshot> recorded,
                                                     const PivotId& developing) {
  std::vector<PrefixSnapshot> kept = collect_developing_prefixes(recorded, developing);
  sort_prefix_snapshots(kept);
  if (kept.size() > kMaxDevelopingPrefixes) kept.resize(kMaxDevelopingPrefixes);
  return kept;
}

WaveResult<DevelopingPrefixes> search_developing_prefixes(const RuleSet& rule_set, const ScaleGraph& graph,
                                                          double tick_size, const SearchSettings& settings,
                                                          const constraints::ConstraintSet* constraints,
                                                          const CancelFlag* cancel, AnchorReuse* reuse,
                                                          SharedSearchGraph* shared) {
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
    if (!a->conflicts.empty() || a->pinned_candidate) return DevelopingPrefixes{};
    applied = std::move(*a);
  }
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
  context.reuse = applied ? nullptr : reuse;
  context.phase = 1;
  const std::size_t n = std::min(anchors.size(), kMaxDevelopingAnchors);
  for (std::size_t i = 0; i < n; ++i) {
    auto keep_going = search_anchor(context, anchors[i], false);
    if (!keep_going) return unexpected(std::move(keep_going).error());
    if (!*keep_going) break;
  }

  DevelopingPrefixes out;
  out.prefixes = kept_developing_prefixes(context.developing_snapshots, *developing);
  out.searched_anchors = context.statistics.searched_anchors;
  out.expansions = context.statistics.expansions;
  out.truncation = context.truncation;
  out.truncated = out.truncation != SearchTruncation::None;
  return out;
}

}  // namespace vd::wave_core::search
