// The classic search driver: the stages of one frame in their fixed order,
// the records passed between them, the cancellation points, and the mapping
// of a stage's failure to the frame's one error.
#include <algorithm>
#include <utility>

#include "wave_core/analysis.hpp"
#include "wave_core/frame_candidates.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/projection/registry.hpp"
#include "wave_core/search/c_wave.hpp"
#include "wave_core/search/developing.hpp"
#include "wave_core/search/recursion.hpp"
#include "wave_core/search/run.hpp"

namespace vd::wave_core::search {
namespace {

thread_local std::uint64_t classic_runs = 0;

WaveAnalysisError cancelled() { return WaveAnalysisError::Cancelled{}; }

bool has_combinations(const RuleSet& rule_set) {
  return rule_set.known() && (rule_set.number() == 3 || rule_set.number() == 4);
}
bool has_variants(const RuleSet& rule_set) { return rule_set.known() && rule_set.number() == 4; }

WaveResult<RuleSetDefinition> definition_of(const RuleSet& rule_set) {
  auto def = rule_set_definition(rule_set);
  if (!def) return unexpected(WaveAnalysisError::UnsupportedRuleSet{std::string(rule_set.id_text())});
  return std::move(*def);
}

// The constraint outcome of a scale without pivots.
WaveResult<frame::FrameConstraintOutcome> outcome_without_pivots(const constraints::ConstraintSet& set,
                                                                 double tick_size) {
  auto applied = constraints::apply_constraints({}, tick_size, set);
  if (!applied) return unexpected(std::move(applied).error());
  frame::FrameConstraintOutcome out;
  if (!applied->conflicts.empty()) {
    out.conflicts = applied->conflicts;
    out.empty_due_to_constraints = true;
  } else if (applied->pinned_candidate) {
    out.conflicts.push_back(constraints::ConstraintConflict{std::string(constraints::kPinnedCandidateMismatch),
                                                            {applied->pinned_candidate->id}});
    out.empty_due_to_constraints = true;
  } else if (auto ids = hard_constraint_ids(*applied); !ids.empty()) {
    out.conflicts.push_back(hard_constraints_conflict(std::move(ids)));
    out.empty_due_to_constraints = true;
  }
  return out;
}

struct MainSearch {
  SearchOutcome outcome;
  std::vector<ComponentCandidate> component_pool;  // always from a search without constraints
};

WaveResult<MainSearch> run_main_search(const RuleSet& rule_set, const ScaleGraph& graph, const AnalysisConfig& config,
                                       const constraints::ConstraintSet* set, const CancelFlag* cancel,
                                       AnchorReuse* reuse, SharedSearchGraph* shared) {
  const double tick = config.tick_size;
  const SearchSettings& settings = config.search;
  MainSearch main;
  const bool v4 = rule_set.known() && rule_set.number() == 3;
  const bool v5 = has_variants(rule_set);
  if (set == nullptr) {
    if (v4) {
      auto o = run_search_unconstrained(rule_set, graph, tick, settings, cancel, reuse, shared);
      if (!o) return unexpected(std::move(o).error());
      main.outcome = std::move(*o);
    } else {
      auto def = definition_of(rule_set);
      if (!def) return unexpected(std::move(def).error());
      auto o = run_beam_search(graph, std::move(*def), tick, settings, nullptr, v5 ? kComponentPoolLimit : 0,
                               v5 ? kSeedPoolLimit : 0, cancel, reuse, shared);
      if (!o) return unexpected(std::move(o).error());
      main.outcome = std::move(*o);
    }
    main.component_pool = std::move(main.outcome.component_pool);
    return main;
  }
  if (v4 || v5) {
    auto unconstrained = run_search_unconstrained(rule_set, graph, tick, settings, cancel, nullptr, shared);
    if (!unconstrained) return unexpected(std::move(unconstrained).error());
    main.component_pool = std::move(unconstrained->component_pool);
  }
  if (v5) {
    auto def = definition_of(rule_set);
    if (!def) return unexpected(std::move(def).error());
    if (auto ok = constraints::check_rule_set_constraints(*set, rule_set); !ok) return unexpected(std::move(ok).error());
    auto applied = constraints::apply_constraints(graph.nodes, tick, *set);
    if (!applied) return unexpected(std::move(applied).error());
    auto o = run_beam_search(graph, std::move(*def), tick, settings, &*applied, 0, kSeedPoolLimit, cancel, nullptr,
                             shared);
    if (!o) return unexpected(std::move(o).error());
    main.outcome = std::move(*o);
  } else {
    auto o = run_search_constrained(rule_set, graph, tick, settings, *set, cancel);
    if (!o) return unexpected(std::move(o).error());
    main.outcome = std::move(*o);
  }
  main.outcome.component_pool.clear();
  return main;
}

extension::VariantSearchResult run_variants(const SearchOutcome& outcome, std::span<const Pivot> pivots,
                                            const AnalysisConfig& config, const CancelFlag* cancel) {
  std::vector<extension::ImpulseParent> parents;
  parents.reserve(outcome.seed_pool.size());
  for (const ImpulseSeed& s : outcome.seed_pool) parents.push_back(extension::ImpulseParent{s.candidate_id, s.pivots});
  extension::VariantBudgets budgets;
  budgets.public_candidate_budget = config.search.top_k;
  budgets.parent_candidate_budget = kVariantSeedLimit;
  budgets.child_evaluation_budget = kVariantStateLimit;
  return extension::search_fifth_wave_variants(parents, pivots, config.tick_size, budgets, outcome.seed_pool_truncated,
                                               cancel);
}

WaveResult<std::vector<RecursionCandidate>> project_components(
    std::span<const ComponentCandidate> pool,
    const std::map<std::string, std::reference_wrapper<const CandidateEvaluation>>& index, double tick_size,
    const CancelFlag* cancel) {
  const RuleSet projection_rules = RuleSet::classic(2);  // components always project under classic-v3
  std::vector<RecursionCandidate> out;
  for (const ComponentCandidate& c : pool) {
    // Up to 1024 projections: a cancelled analysis stops between them.
    if (is_cancelled(cancel)) return unexpected(cancelled());
    const auto it = index.find(c.candidate_id);
    if (it == index.end()) continue;
    const CandidateEvaluation& evaluation = it->second.get();
    auto projected = projection::registry::project_completion(projection_rules, evaluation, c.pivots, tick_size);
    if (!projected) return unexpected(std::move(projected).error());
    RecursionCandidate r;
    r.projection = std::move(*projected);
    r.id = c.candidate_id;
    r.stable_path_id = c.candidate_id;
    r.pivots = c.pivots;
    r.confirmed_point_count = static_cast<std::uint64_t>(std::count_if(
        c.pivots.begin(), c.pivots.end(), [](const Pivot& p) { return p.state == PivotState::Confirmed; }));
    r.minimum_strength_milli = c.ranking_score;
    r.total_strength_milli = saturating_strength_product(c.ranking_score, c.pivots.size());
    r.skipped_internal_pivot_count = 0;
    r.end_time_ms = c.pivots.empty() ? 0 : c.pivots.back().time_ms;
    r.pattern_priority = 0;
    r.findings = evaluation.findings;
    r.depth = 1;
    r.direction = c.direction;
    r.pattern = c.pattern;
    out.push_back(std::move(r));
  }
  return out;
}

// ---- Records handed to the child-wave integration and the current wave ----

std::optional<ProjectionSummary> projection_summary(const projection::CompletionProjection* p) {
  if (p == nullptr || p->projection_id.empty()) return std::nullopt;
  ProjectionSummary s;
  s.projection_id = p->projection_id;
  for (const auto& z : p->target_zones) s.references.push_back(z.zone_id);
  if (p->channel) s.references.push_back(p->channel->channel_id);
  for (const auto& w : p->time_windows) s.references.push_back(w.window_id);
  return s;
}

std::optional<ProjectionSummary> projection_summary(const RecursionProjection& projection) {
  const projection::CompletionProjection* p = std::get_if<projection::CompletionProjection>(&projection);
  if (const auto* c = std::get_if<CombinationProjectionRecord>(&projection)) p = &c->projection.delegated_projection;
  return projection_summary(p);
}

SearchCandidate search_candidate_of(const RecursionCandidate& r) {
  SearchCandidate c;
  c.id = r.id;
  c.pattern = r.pattern;
  c.direction = r.direction;
  c.pivots = r.pivots;
  c.priority_key = PriorityKey{r.confirmed_point_count, r.minimum_strength_milli, r.total_strength_milli,
                               r.skipped_internal_pivot_count, r.end_time_ms, r.pattern_priority, r.stable_path_id};
  c.findings = r.findings;
  c.projection = projection_summary(r.projection);
  return c;
}

// The integration's record of a ranked count: what search_candidate_of gives
// for recursion_candidate_from_ranked(r), without copying its projection.
SearchCandidate search_candidate_of(const RankedCandidate& r) {
  const WaveCandidate& w = r.candidate;
  return SearchCandidate{w.evaluation.candidate_key, w.evaluation.pattern, w.evaluation.direction, w.pivots,
                         w.priority,                 w.evaluation.findings, projection_summary(&r.projection)};
}

// The same of a seed that is not read again: its texts and lists move over.
SearchCandidate search_candidate_of(RecursionCandidate&& r) {
  SearchCandidate c;
  c.id = std::move(r.id);
  c.pattern = r.pattern;
  c.direction = r.direction;
  c.pivots = std::move(r.pivots);
  c.priority_key = PriorityKey{r.confirmed_point_count, r.minimum_strength_milli, r.total_strength_milli,
                               r.skipped_internal_pivot_count, r.end_time_ms, r.pattern_priority,
                               std::move(r.stable_path_id)};
  c.findings = std::move(r.findings);
  c.projection = projection_summary(r.projection);
  return c;
}

// The seed pool as the integration reads it; the seeds move into it.
recursive::SeedPool integration_pool(RecursiveSeedPool&& pool) {
  recursive::SeedPool out;
  out.seeds.reserve(pool.seeds.size());
  for (RecursionCandidate& r : pool.seeds) out.seeds.push_back(search_candidate_of(std::move(r)));
  pool.seeds.clear();
  out.requested_span_count = pool.requested_span_count;
  out.searched_span_count = pool.searched_span_count;
  out.targeted_pattern_count = pool.targeted_pattern_count;
  out.expansion_count = pool.expansion_count;
  out.evaluation_count = pool.evaluation_count;
  out.valid_complete_count = pool.valid_complete_count;
  out.truncated = pool.truncated;
  if (pool.truncation != SeedPoolTruncation::None) {
    out.truncation_reason = static_cast<recursive::SeedPoolTruncationReason>(pool.truncation);
  }
  return out;
}

// The ranked candidates as the current wave reads them, borrowed in place.
std::vector<current_wave::CandidateSource> sources_of(std::span<const search::RankedCandidate> list) {
  std::vector<current_wave::CandidateSource> out;
  out.reserve(list.size());
  for (const search::RankedCandidate& r : list) {
    const CandidateEvaluation& e = r.candidate.evaluation;
    out.push_back(current_wave::CandidateSource{e.candidate_key, r.candidate.pivots, e.direction, e.pattern, r.rank,
                                                &r.projection});
  }
  return out;
}

current_wave::DevelopingState developing_state(const PrefixSnapshot& s) {
  return current_wave::DevelopingState{s.pivots, s.priority, s.direction, s.pattern, s.point_count};
}

std::vector<current_wave::CWaveWindow> current_windows(std::span<const CWaveWindow> windows) {
  std::vector<current_wave::CWaveWindow> out;
  for (const CWaveWindow& w : windows) {
    current_wave::CWaveWindow c;
    c.start = w.b_pivot;
    c.direction = w.direction;
    for (const PrefixSnapshot& s : w.child_structures) c.developing_states.push_back(developing_state(s));
    for (const ExtensionZigzag& e : w.extensions) c.extensions.push_back({e.pivots, e.direction, e.pattern});
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::uint64_t classic_search_runs() { return classic_runs; }

WaveResult<combination::CombinationSearchOutcome> frame_combinations(const RuleSet& rule_set,
                                                                     std::span<const ComponentCandidate> pool,
                                                                     const AnalysisConfig& config,
                                                                     const CancelFlag* cancel) {
  std::vector<combination::CombinationComponent> components;
  components.reserve(pool.size());
  for (const ComponentCandidate& c : pool) {
    components.push_back(
        combination::CombinationComponent{c.candidate_id, c.pivots, c.ranking_score, c.direction, c.pattern});
  }
  const CombinationSettings limits = combination_settings(config.search);
  combination::CombinationSettings settings;
  settings.top_k = limits.top_k;
  settings.max_component_candidates = limits.max_component_candidates;
  settings.max_derivation_states = limits.max_derivation_states;
  auto result = combination::search_combinations(rule_set, components, config.tick_size, settings, cancel);
  if (!result) return unexpected(WaveAnalysisError::CombinationIntegration{result.error().message()});
  // A raised flag cut the derivation short: that result is not the frame's.
  if (is_cancelled(cancel)) return unexpected(cancelled());
  return std::move(*result);
}


namespace {

// The current wave and the frame's own records: the only stage that reads the
// cursor and the bar count rather than the graph alone.
WaveStatus finish_frame(FrameAnalysis& analysis, const RuleSet& rule_set, std::uint64_t bar_count,
                        std::int64_t cursor_time_ms, ScalePivots pivots, ScaleGraph graph,
                        std::span<const current_wave::CWaveWindow> c_windows, const AnalysisConfig& config,
                        const CancelFlag* cancel) {
  std::vector<current_wave::DevelopingState> developing_states;
  for (const PrefixSnapshot& s : analysis.developing_prefixes.prefixes) developing_states.push_back(developing_state(s));
  const auto ranked = sources_of(analysis.search.candidates);
  const auto second = sources_of(analysis.search.current_candidates);
  analysis.current_wave = current_wave::select_current_wave(
      rule_set, cursor_time_ms, bar_count, graph.nodes, ranked, second, developing_states, c_windows,
      analysis.recursion.structures, analysis.combinations ? &*analysis.combinations : nullptr, cancel);
  if (is_cancelled(cancel)) return unexpected(cancelled());  // the selection stopped short

  analysis.rule_set = rule_set;
  analysis.frame_profile = config.frame_profile;
  analysis.bar_count = bar_count;
  analysis.cursor_time_ms = cursor_time_ms;
  analysis.pivots = std::move(pivots);
  analysis.graph = std::move(graph);
  return {};
}

}  // namespace

WaveResult<FrameSearchResult> finish_classic(const FrameAnalysis& searched,
                                             const frame::FrameConstraintOutcome& constraint_outcome,
                                             std::span<const current_wave::CWaveWindow> c_windows,
                                             std::uint64_t bar_count, std::int64_t cursor_time_ms, ScalePivots pivots,
                                             ScaleGraph graph, const AnalysisConfig& config,
                                             const CancelFlag* cancel) {
  if (is_cancelled(cancel)) return unexpected(cancelled());
  // Only the searched stages are taken (the ranked lists shared, the rest
  // copied): the pivots, the graph, the current wave and the frame's own
  // records are all set anew below.
  FrameSearchResult result;
  result.constraint_outcome = constraint_outcome;
  FrameAnalysis& a = result.analysis;
  a.search = searched.search;
  a.developing_prefixes = searched.developing_prefixes;
  a.combinations = searched.combinations;
  a.variants = searched.variants;
  a.recursion = searched.recursion;
  const RuleSet rule_set = searched.rule_set;
  if (auto ok = finish_frame(result.analysis, rule_set, bar_count, cursor_time_ms, std::move(pivots),
                             std::move(graph), c_windows, config, cancel);
      !ok) {
    return unexpected(std::move(ok).error());
  }
  if (is_cancelled(cancel)) return unexpected(cancelled());
  return result;
}

WaveResult<FrameSearchResult> search_classic(const RuleSet& rule_set, std::uint64_t bar_count,
                                             std::int64_t cursor_time_ms, ScalePivots pivots, ScaleGraph graph,
                                             const AnalysisConfig& config,
                                             const constraints::ConstraintSet* constraints,
                                             const CancelFlag* cancel,
                                             std::vector<current_wave::CWaveWindow>* c_windows_out,
                                             AnchorReuse* reuse) {
  ++classic_runs;
  if (constraints != nullptr) reuse = nullptr;  // anchor runs are kept for searches without constraints only
  if (is_cancelled(cancel)) return unexpected(cancelled());
  const double tick = config.tick_size;
  const bool any_pivot = !graph.nodes.empty();

  // Every stage below searches the same graph: it is built once, by the first.
  SharedSearchGraph shared;
  // Main search (or the empty search part of a scale without pivots).
  MainSearch main;
  frame::FrameConstraintOutcome constraint_outcome;
  if (any_pivot) {
    auto m = run_main_search(rule_set, graph, config, constraints, cancel, reuse, &shared);
    if (!m) return unexpected(std::move(m).error());
    main = std::move(*m);
    constraint_outcome.preferences = std::move(main.outcome.preferences);
    constraint_outcome.conflicts = std::move(main.outcome.conflicts);
    constraint_outcome.empty_due_to_constraints = main.outcome.empty_due_to_constraints;
  } else if (constraints != nullptr) {
    auto o = outcome_without_pivots(*constraints, tick);
    if (!o) return unexpected(std::move(o).error());
    constraint_outcome = std::move(*o);
  }
  if (is_cancelled(cancel)) return unexpected(cancelled());

  FrameSearchResult result;
  FrameAnalysis& analysis = result.analysis;
  if (has_combinations(rule_set)) {
    auto c = frame_combinations(rule_set, main.component_pool, config, cancel);
    if (!c) return unexpected(std::move(c).error());
    analysis.combinations = std::move(*c);
    if (constraints != nullptr && any_pivot) {
      auto o = frame::build_frame_candidates(main.outcome.candidates, analysis.combinations->combinations,
                                             graph.nodes, rule_set, tick, *constraints);
      if (!o) return unexpected(std::move(o).error());
      constraint_outcome = std::move(*o);
    }
  }
  if (has_variants(rule_set)) {
    analysis.variants = run_variants(main.outcome, graph.nodes, config, cancel);
    if (is_cancelled(cancel)) return unexpected(cancelled());  // the variants stopped short
  }

  std::vector<CWaveWindow> windows;
  if (!any_pivot) {
    // The two polls that stand for the skipped stages.
    if (is_cancelled(cancel)) return unexpected(cancelled());
    if (is_cancelled(cancel)) return unexpected(cancelled());
  } else {
    if (is_cancelled(cancel)) return unexpected(cancelled());
    auto developing =
        search_developing_prefixes(rule_set, graph, tick, config.search, constraints, cancel, reuse, &shared);
    if (!developing) return unexpected(std::move(developing).error());
    analysis.developing_prefixes = std::move(*developing);
    if (is_cancelled(cancel)) return unexpected(cancelled());
    auto c_waves = search_c_wave_windows(rule_set, graph, tick, main.outcome, analysis.developing_prefixes.prefixes,
                                         cancel, &shared);
    if (!c_waves) return unexpected(std::move(c_waves).error());
    windows = std::move(c_waves->windows);
    if (is_cancelled(cancel)) return unexpected(cancelled());

    std::span<const combination::CombinationCandidate> combos;
    if (analysis.combinations) combos = analysis.combinations->combinations;
    std::vector<RecursionCandidate> combination_pool = combination_recursion_candidates(combos);
    const auto index = index_component_evaluations(combos);
    auto projected = project_components(main.component_pool, index, tick, cancel);
    if (!projected) return unexpected(std::move(projected).error());

    std::vector<RecursionCandidate> seeds = combination_pool;
    seeds.insert(seeds.end(), std::make_move_iterator(projected->begin()), std::make_move_iterator(projected->end()));
    // The parents in two forms, entry for entry: as the seed search reads
    // them and as the integration reads them.
    const std::size_t parent_count =
        main.outcome.candidates.size() + main.outcome.current_candidates.size() + combination_pool.size();
    std::vector<RecursionCandidate> parents;
    std::vector<SearchCandidate> integration_parents;
    parents.reserve(parent_count);
    integration_parents.reserve(parent_count);
    for (const auto* list : {&main.outcome.candidates, &main.outcome.current_candidates}) {
      for (const RankedCandidate& r : *list) {
        parents.push_back(recursion_parent_from_ranked(r));
        integration_parents.push_back(search_candidate_of(r));
      }
    }
    for (RecursionCandidate& r : combination_pool) {
      integration_parents.push_back(search_candidate_of(r));
      parents.push_back(std::move(r));
    }

    auto pool = search_recursive_seeds(rule_set, graph, tick, parents, std::move(seeds), cancel, reuse, &shared);
    if (!pool) return unexpected(std::move(pool).error());
    auto integrated = recursive::integrate_child_waves(integration_parents, integration_pool(std::move(*pool)),
                                                       config.recursive_validation_depth, cancel);
    if (is_cancelled(cancel)) return unexpected(cancelled());  // the integration stopped short
    if (!integrated) {
      return unexpected(WaveAnalysisError::RecursiveChildWaveIntegration{integrated.error().message()});
    }
    analysis.recursion = std::move(*integrated);
  }

  analysis.search.candidates = std::move(main.outcome.candidates);
  analysis.search.current_candidates = std::move(main.outcome.current_candidates);
  analysis.search.settled_candidates = std::move(main.outcome.settled_candidates);
  analysis.search.statistics = main.outcome.statistics;
  analysis.search.truncated = main.outcome.truncated;
  analysis.search.truncation = main.outcome.truncation;
  std::vector<current_wave::CWaveWindow> c_windows = current_windows(windows);
  if (auto ok = finish_frame(analysis, rule_set, bar_count, cursor_time_ms, std::move(pivots), std::move(graph),
                             c_windows, config, cancel);
      !ok) {
    return unexpected(std::move(ok).error());
  }
  if (c_windows_out != nullptr) *c_windows_out = std::move(c_windows);
  result.constraint_outcome = std::move(constraint_outcome);
  if (is_cancelled(cancel)) return unexpected(cancelled());
  return result;
}

}  // namespace vd::wave_core::search
