#include "wave_core/search/run.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

#include "wave_core/pivot.hpp"

namespace vd::wave_core::search {

namespace {


// Thousandths of an ATR, capped at a million ATR; NaN as 0.
std::int64_t anchor_strength(double strength_atr) {
  const double v = std::isnan(strength_atr) ? 0.0 : std::clamp(strength_atr, 0.0, 1'000'000.0);
  return static_cast<std::int64_t>(std::round(v * 1000.0));
}

SearchOutcome from_ranking(RankingOutcome r) {
  SearchOutcome o;
  o.candidates = std::move(r.candidates);
  o.current_candidates = std::move(r.current_candidates);
  o.settled_candidates = std::move(r.settled_candidates);
  o.statistics = r.statistics;
  o.truncated = r.truncated;
  o.truncation = r.truncation;
  o.preferences = std::move(r.preferences);
  o.component_pool = std::move(r.component_pool);
  o.seed_pool = std::move(r.seed_pool);
  o.seed_pool_truncated = r.seed_pool_truncated;
  return o;
}

WaveResult<RuleSetDefinition> definition_of(const RuleSet& rule_set) {
  auto def = rule_set_definition(rule_set);
  if (!def) return unexpected(WaveAnalysisError::UnsupportedRuleSet{std::string(rule_set.id_text())});
  return std::move(*def);
}

// Calls the per-anchor search for anchors [from, to); false when a budget ran out.
WaveResult<bool> run_phase(SearchContext& context, const std::vector<PivotId>& anchors, std::size_t from,
                           std::size_t to, bool fallback) {
  for (std::size_t i = from; i < to; ++i) {
    auto keep_going = search_anchor(context, anchors[i], fallback);
    if (!keep_going) return unexpected(std::move(keep_going).error());
    if (!*keep_going) return false;
  }
  return true;
}

// The number of clusters of the counts the primary anchors completed:
// the earlier book's when the same runs stood for the same anchors in the
// same order (AnchorRunBook::primary), otherwise counted. Filed in the book
// being made when every primary anchor filed its run.
std::size_t primary_cluster_count(const SearchContext& context, std::span<const PivotId> primary) {
  const std::size_t differences = context.settings.cluster_max_positional_differences;
  AnchorReuse* reuse = context.reuse;
  std::vector<const AnchorRun*> runs;
  bool filed = reuse != nullptr;
  if (filed) {
    runs.reserve(primary.size());
    for (const PivotId& anchor : primary) {
      const auto it = reuse->made->runs.find({std::uint8_t{0}, anchor});
      filed = it != reuse->made->runs.end();
      if (!filed) break;
      runs.push_back(it->second.get());
    }
  }
  if (!filed) return count_clusters(context.completed, differences);
  const AnchorRunBook* earlier = reuse->earlier.get();
  const bool same = earlier != nullptr && !earlier->primary.empty() && earlier->primary == runs &&
                    earlier->primary_differences == differences;
  const std::size_t count = same ? earlier->primary_clusters : count_clusters(context.completed, differences);
  reuse->reused_clusters = same;
  AnchorRunBook& made = *reuse->made;
  made.primary = std::move(runs);
  made.primary_clusters = count;
  made.primary_differences = differences;
  made.heap_bytes += made.primary.capacity() * sizeof(const AnchorRun*);
  return count;
}

}  // namespace

namespace priority {

bool compare_anchors(const Pivot& a, const Pivot& b) {
  const auto sa = anchor_strength(a.strength_atr), sb = anchor_strength(b.strength_atr);
  if (sa != sb) return sa > sb;
  if (a.state != b.state) return a.state == PivotState::Confirmed;
  if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
  return a.id < b.id;
}

}  // namespace priority

bool matches_pinned_candidate(const WaveCandidate& candidate, const constraints::PinnedCandidate& pinned,
                              double tick_size) {
  const CandidateEvaluation& e = candidate.evaluation;
  if (e.rule_set.id_text() != pinned.rule_set || e.pattern != pinned.pattern || e.direction != pinned.direction) {
    return false;
  }
  const double tolerance = std::abs(tick_size) * 0.5 + 0x1p-52;
  for (const constraints::ConstraintItem& anchor : pinned.anchors) {
    const auto* point = std::get_if<constraints::PointTarget>(&anchor.target);
    if (point == nullptr || !point->label) return false;
    const auto index = label_point_index(*point->label, e.pattern);
    if (!index || *index >= candidate.pivots.size()) return false;
    const Pivot& p = candidate.pivots[*index];
    if (p.time_ms != point->time_ms || !(std::abs(p.price - point->price) <= tolerance)) return false;
  }
  return true;
}

void retain_pinned_matches(std::vector<WaveCandidate>& candidates, const constraints::PinnedCandidate& pinned,
                           double tick_size) {
  std::erase_if(candidates,
                [&](const WaveCandidate& c) { return !matches_pinned_candidate(c, pinned, tick_size); });
}

std::vector<std::string> hard_constraint_ids(const constraints::AppliedConstraints& applied) {
  std::vector<std::string> ids;
  for (const auto& a : applied.anchors) {
    if (a.strength == constraints::ConstraintStrength::Hard) ids.push_back(a.constraint_id);
  }
  if (applied.pattern_constraint_id) ids.push_back(*applied.pattern_constraint_id);
  if (applied.direction_constraint_id) ids.push_back(*applied.direction_constraint_id);
  if (applied.pinned_candidate) ids.push_back(applied.pinned_candidate->id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

constraints::ConstraintConflict hard_constraints_conflict(std::vector<std::string> ids) {
  return constraints::ConstraintConflict{std::string(constraints::kHardConstraintsUnsatisfied), std::move(ids)};
}

WaveResult<SearchOutcome> run_beam_search(const ScaleGraph& graph, RuleSetDefinition definition, double tick_size,
                                          const SearchSettings& settings,
                                          const constraints::AppliedConstraints* constraints,
                                          std::uint64_t component_pool_limit, std::uint64_t seed_pool_limit,
                                          const CancelFlag* cancel, AnchorReuse* reuse, SharedSearchGraph* shared) {
  if (is_cancelled(cancel)) return unexpected(cancelled_analysis());
  if (auto ok = validate_search_settings(tick_size, settings); !ok) return unexpected(std::move(ok).error());
  SharedSearchGraph own;
  auto built = (shared != nullptr ? *shared : own).get(graph, tick_size);
  if (!built) return unexpected(std::move(built).error());
  const SearchGraph& sg = **built;
  const NodeIndex node_index = build_node_index(sg.nodes);
  const std::size_t last_node_index = sg.nodes.empty() ? 0 : sg.nodes.size() - 1;
  if (is_cancelled(cancel)) return unexpected(cancelled_analysis());

  if (constraints != nullptr && !constraints->conflicts.empty()) {
    SearchOutcome empty;
    empty.conflicts = constraints->conflicts;
    empty.empty_due_to_constraints = true;
    return empty;
  }

  std::vector<PivotId> anchors;
  for (const PivotId& id : sg.nodes) {
    if (sg.outgoing.contains(id)) anchors.push_back(id);
  }
  sort_by_pivot(anchors, sg, priority::compare_anchors);

  SearchContext context;
  context.definition = std::move(definition);
  context.graph = &sg;
  context.cancel = cancel_check(cancel);
  context.constraints = constraints;
  context.tick_size = tick_size;
  context.settings = settings;
  context.evaluate = true;
  context.reuse = reuse;
  context.phase = 0;
  context.snapshots_read = false;  // the developing prefixes come from a search of their own

  const std::size_t primary_end = std::min<std::size_t>(settings.primary_anchor_limit, anchors.size());
  auto primary = run_phase(context, anchors, 0, primary_end, false);
  if (!primary) return unexpected(std::move(primary).error());

  const auto* pinned = constraints != nullptr && constraints->pinned_candidate ? &*constraints->pinned_candidate : nullptr;
  if (context.truncation == SearchTruncation::None) {
    if (is_cancelled(cancel)) return unexpected(cancelled_analysis());
    bool sufficient = pinned == nullptr || std::any_of(context.completed.begin(), context.completed.end(),
                                                       [&](const WaveCandidate& c) {
                                                         return matches_pinned_candidate(c, *pinned, tick_size);
                                                       });
    if (sufficient) {
      sufficient = primary_cluster_count(context, std::span<const PivotId>(anchors).first(primary_end)) >= settings.top_k;
    }
    const std::size_t hi = std::min<std::size_t>(settings.fallback_anchor_limit, anchors.size());
    if (!sufficient && settings.primary_anchor_limit < hi) {
      context.statistics.fallback_used = true;
      auto fallback = run_phase(context, anchors, settings.primary_anchor_limit, hi, true);
      if (!fallback) return unexpected(std::move(fallback).error());
    }
  }
  if (is_cancelled(cancel)) return unexpected(cancelled_analysis());

  if (pinned != nullptr) {
    retain_pinned_matches(context.completed, *pinned, tick_size);
    if (context.completed.empty()) {
      SearchOutcome mismatch;
      mismatch.statistics = context.statistics;
      mismatch.truncation = context.truncation;
      mismatch.truncated = context.truncation != SearchTruncation::None;
      mismatch.conflicts.push_back(
          constraints::ConstraintConflict{std::string(constraints::kPinnedCandidateMismatch), {pinned->id}});
      mismatch.empty_due_to_constraints = true;
      return mismatch;
    }
  }

  RankingContext ranking;
  ranking.node_index_map = &node_index;
  ranking.last_node_index = last_node_index;
  ranking.cancel = cancel_check(cancel);
  ranking.tick_size = tick_size;
  ranking.truncation = context.truncation;
  ranking.truncation_note = truncation_note(context.statistics, anchors.size());
  ranking.constraints = constraints;
  ranking.component_pool_limit = component_pool_limit;
  ranking.seed_pool_limit = seed_pool_limit;
  ranking.reuse = constraints == nullptr ? reuse : nullptr;
  auto ranked = rank_candidates(std::move(context.completed), context.statistics, settings.top_k,
                                settings.cluster_max_positional_differences, ranking);
  if (!ranked) return unexpected(std::move(ranked).error());

  SearchOutcome out = from_ranking(std::move(*ranked));
  if (constraints != nullptr) {
    auto ids = hard_constraint_ids(*constraints);
    if (out.candidates.empty() && !ids.empty()) {
      out.conflicts.push_back(hard_constraints_conflict(std::move(ids)));
      out.empty_due_to_constraints = true;
    }
  }
  return out;
}

WaveResult<SearchOutcome> run_search_unconstrained(const RuleSet& rule_set, const ScaleGraph& graph, double tick_size,
                                                   const SearchSettings& settings, const CancelFlag* cancel,
                                                   AnchorReuse* reuse, SharedSearchGraph* shared) {
  auto def = definition_of(rule_set);
  if (!def) return unexpected(std::move(def).error());
  return run_beam_search(graph, std::move(*def), tick_size, settings, nullptr, kComponentPoolLimit, 0, cancel, reuse,
                         shared);
}

WaveResult<SearchOutcome> run_search_constrained(const RuleSet& rule_set, const ScaleGraph& graph, double tick_size,
                                                 const SearchSettings& settings,
                                                 const constraints::ConstraintSet& set, const CancelFlag* cancel) {
  auto def = definition_of(rule_set);
  if (!def) return unexpected(std::move(def).error());
  if (auto ok = constraints::check_rule_set_constraints(set, rule_set); !ok) return unexpected(std::move(ok).error());
  auto applied = constraints::apply_constraints(graph.nodes, tick_size, set);
  if (!applied) return unexpected(std::move(applied).error());
  return run_beam_search(graph, std::move(*def), tick_size, settings, &*applied, 0, 0, cancel);
}

}  // namespace vd::wave_core::search
