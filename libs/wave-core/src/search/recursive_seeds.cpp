#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "wave_core/heap_bytes.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/projection/registry.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/graph.hpp"
#include "wave_core/search/priority.hpp"
#include "wave_core/search/recursion.hpp"

namespace vd::wave_core::search {
namespace {

enum class ChildKind : std::uint8_t {
  MotiveWave,
  ImpulseWave,
  ZigzagWave,
  SimpleCorrection,
  AnyCorrection,
  SimpleCorrectionOrTriangle,
};

using P = WavePattern;

bool kind_admits(ChildKind kind, WavePattern p) {
  const bool simple = p == P::Zigzag || p == P::Flat || p == P::ExpandedFlat || p == P::RunningFlat;
  const bool triangle = p == P::ContractingTriangle || p == P::BarrierTriangle || p == P::ExpandingTriangle;
  switch (kind) {
    case ChildKind::MotiveWave: return p == P::Impulse || p == P::Diagonal;
    case ChildKind::ImpulseWave: return p == P::Impulse;
    case ChildKind::ZigzagWave: return p == P::Zigzag;
    case ChildKind::SimpleCorrection: return simple;
    case ChildKind::AnyCorrection: return p != P::Impulse && p != P::Diagonal;
    case ChildKind::SimpleCorrectionOrTriangle: return simple || triangle;
  }
  return false;
}

using Template = std::vector<ChildKind>;

// The child kinds of each leg by parent pattern; the diagonal has two.
std::vector<Template> make_child_templates(WavePattern parent) {
  using K = ChildKind;
  switch (parent) {
    case P::Impulse: return {{K::MotiveWave, K::SimpleCorrection, K::ImpulseWave, K::AnyCorrection, K::MotiveWave}};
    case P::Diagonal:
      return {{K::ImpulseWave, K::ZigzagWave, K::ImpulseWave, K::ZigzagWave, K::ImpulseWave},
              {K::ZigzagWave, K::ZigzagWave, K::ZigzagWave, K::ZigzagWave, K::ZigzagWave}};
    case P::Zigzag: return {{K::MotiveWave, K::AnyCorrection, K::MotiveWave}};
    case P::DoubleZigzag: return {{K::ZigzagWave, K::SimpleCorrectionOrTriangle, K::ZigzagWave}};
    case P::TripleZigzag:
      return {{K::ZigzagWave, K::SimpleCorrection, K::ZigzagWave, K::SimpleCorrectionOrTriangle, K::ZigzagWave}};
    case P::Wxy: return {{K::SimpleCorrection, K::SimpleCorrectionOrTriangle, K::SimpleCorrectionOrTriangle}};
    case P::Wxyxz:
      return {{K::SimpleCorrection, K::SimpleCorrection, K::SimpleCorrection, K::SimpleCorrectionOrTriangle,
               K::SimpleCorrectionOrTriangle}};
    case P::Flat:
    case P::ExpandedFlat:
    case P::RunningFlat: return {{K::SimpleCorrection, K::SimpleCorrection, K::MotiveWave}};
    case P::ContractingTriangle:
    case P::BarrierTriangle:
    case P::ExpandingTriangle:
      return {{K::SimpleCorrection, K::SimpleCorrection, K::SimpleCorrection, K::SimpleCorrection, K::SimpleCorrection}};
  }
  return {};
}

// The templates of every pattern, made once: the seed search asks for each
// leg of each parent and each child pattern.
const std::vector<Template>& child_templates(WavePattern parent) {
  static const auto all = [] {
    std::map<WavePattern, std::vector<Template>> m;
    for (const WavePattern p : {P::Impulse, P::Diagonal, P::Zigzag, P::DoubleZigzag, P::TripleZigzag, P::Wxy, P::Wxyxz,
                                P::Flat, P::ExpandedFlat, P::RunningFlat, P::ContractingTriangle, P::BarrierTriangle,
                                P::ExpandingTriangle}) {
      m.emplace(p, make_child_templates(p));
    }
    return m;
  }();
  static const std::vector<Template> kNone;
  const auto it = all.find(parent);
  return it == all.end() ? kNone : it->second;
}

bool admits(WavePattern parent, std::size_t leg, WavePattern child) {
  for (const Template& t : child_templates(parent)) {
    if (leg < t.size() && kind_admits(t[leg], child)) return true;
  }
  return false;
}

// A set of patterns, bit p for WavePattern p: a generation asks for each leg
// of each parent which child patterns it admits and which of them no earlier
// leg of the same span asked for, a few thousand times in all.
using PatternMask = std::uint16_t;
static_assert(kWavePatternCount <= 16);

PatternMask pattern_bit(WavePattern p) { return static_cast<PatternMask>(1U << static_cast<unsigned>(p)); }

// The child patterns `admits` lets leg `leg` of a `parent` count take: for
// each pattern, one mask per leg of its longest template (no template admits
// a child on a leg past its end).
PatternMask admitted_children(WavePattern parent, std::size_t leg) {
  static const auto table = [] {
    std::array<std::vector<PatternMask>, kWavePatternCount> t;
    for (std::uint8_t p = 0; p < kWavePatternCount; ++p) {
      const auto pattern = static_cast<WavePattern>(p);
      std::size_t legs = 0;
      for (const Template& each : child_templates(pattern)) legs = std::max(legs, each.size());
      t[p].assign(legs, 0);
      for (std::size_t l = 0; l < legs; ++l) {
        for (std::uint8_t c = 0; c < kWavePatternCount; ++c) {
          if (admits(pattern, l, static_cast<WavePattern>(c))) t[p][l] |= pattern_bit(static_cast<WavePattern>(c));
        }
      }
    }
    return t;
  }();
  const auto p = static_cast<std::size_t>(parent);
  return p < table.size() && leg < table[p].size() ? table[p][leg] : PatternMask{0};
}

struct SeedSpan {
  PivotId start;
  PivotId end;
  WaveDirection direction = WaveDirection::Up;
  auto operator<=>(const SeedSpan&) const = default;
};

struct Budget {
  std::uint64_t expansion_count = 0;
  PrefixEvaluationCounters counters;  // evaluations and full evaluations
  SeedPoolTruncation stop = SeedPoolTruncation::None;
  void note(SeedPoolTruncation reason) {
    if (stop == SeedPoolTruncation::None) stop = reason;
  }
  // Folds a limit the prefix evaluation met into the first stop reason.
  void note_evaluation() {
    if (counters.truncation != PrefixEvaluationCounters::kReasonNone) {
      note(static_cast<SeedPoolTruncation>(counters.truncation));
    }
  }
  bool spend_expansion() {
    if (expansion_count >= kRecursiveExpansionBudget) {
      note(SeedPoolTruncation::ExpansionBudget);
      return false;
    }
    ++expansion_count;
    return true;
  }
};

struct SeedStage {
  const RuleSet& rule_set;
  const SearchGraph& graph;
  double tick_size;
  double epsilon;
  Budget budget;
  const CancelFlag* cancel;
};

// The prefix test: may put p into the growing level or a completion into
// the list. Errors end the stage.
WaveStatus test_prefix(SeedStage& stage, const SeedSpan& span, const Pivot& end, std::uint64_t n, SearchPrefix p,
                       std::vector<SearchPrefix>& level, std::vector<WaveCandidate>& completions) {
  const Pivot& last = stage.graph.pivots.at(p.path.back());
  if (last.bar_index > end.bar_index || (last.bar_index == end.bar_index && last.time_ms > end.time_ms)) return {};
  auto points = state::lookup_state(p.path, stage.graph.pivots);
  if (!points) return unexpected(std::move(points).error());
  auto violated = prefix::prefix_admissible(stage.rule_set, p.pattern, p.direction, *points, stage.tick_size,
                                            stage.epsilon);
  if (!violated) return unexpected(std::move(violated).error());
  if (*violated) return {};
  const bool at_end = p.path.back() == span.end;
  if (p.path.size() >= n) {
    if (!at_end) return {};
    auto candidate = evaluate_prefix(stage.rule_set, p, stage.graph.pivots, stage.tick_size, stage.budget.counters,
                                     stage.cancel);
    if (!candidate) return unexpected(std::move(candidate).error());
    stage.budget.note_evaluation();
    if (*candidate) completions.push_back(std::move(**candidate));
    return {};
  }
  if (at_end || p.ends_developing) return {};
  level.push_back(std::move(p));
  return {};
}

WaveStatus search_target(SeedStage& stage, const SeedSpan& span, WavePattern pattern, std::uint64_t n, std::uint64_t depth,
                         std::vector<RecursionCandidate>& found) {
  std::vector<WaveCandidate> completions;
  const auto end = stage.graph.pivots.find(span.end);
  if (end != stage.graph.pivots.end() && end->second.state != PivotState::Developing) {
    std::vector<SearchPrefix> level;
    bool ended = false;
    for (const SearchEdge& edge : outgoing_edges(stage.graph, span.start)) {
      if (!stage.budget.spend_expansion()) {
        ended = true;
        break;
      }
      auto p = prefix::start_prefix(stage.rule_set, pattern, n, false, stage.graph.pivots, edge, stage.epsilon);
      if (!p || p->direction != span.direction) continue;
      if (auto ok = test_prefix(stage, span, end->second, n, std::move(*p), level, completions); !ok) return ok;
    }
    while (!ended && !level.empty() && stage.budget.stop == SeedPoolTruncation::None) {
      if (is_cancelled(stage.cancel)) return unexpected(WaveAnalysisError::Cancelled{});
      std::vector<SearchPrefix> next;
      for (const SearchPrefix& p : level) {
        for (const SearchEdge& edge : outgoing_edges(stage.graph, p.path.back())) {
          if (!stage.budget.spend_expansion()) {
            ended = true;
            break;
          }
          auto longer = prefix::extend_prefix(p, stage.graph.pivots, edge, stage.epsilon);
          if (!longer) continue;
          if (auto ok = test_prefix(stage, span, end->second, n, std::move(*longer), next, completions); !ok) return ok;
        }
        if (ended) break;
      }
      level = std::move(next);
    }
  }
  std::stable_sort(completions.begin(), completions.end(), [](const WaveCandidate& a, const WaveCandidate& b) {
    if (priority::key_before(a.priority, b.priority)) return true;
    if (priority::key_before(b.priority, a.priority)) return false;
    return a.evaluation.candidate_key < b.evaluation.candidate_key;
  });
  completions.erase(std::unique(completions.begin(), completions.end(),
                                [](const WaveCandidate& a, const WaveCandidate& b) {
                                  return a.evaluation.candidate_key == b.evaluation.candidate_key;
                                }),
                    completions.end());
  if (completions.size() > kRecursiveChildrenPerTarget) completions.resize(kRecursiveChildrenPerTarget);
  for (WaveCandidate& c : completions) {
    auto projected = projection::registry::project_completion(stage.rule_set, c.evaluation, c.pivots, stage.tick_size);
    if (!projected) return unexpected(std::move(projected).error());
    RecursionCandidate r = recursion_candidate_from_wave(std::move(c), std::move(*projected), depth);
    found.push_back(std::move(r));
  }
  return {};
}

// Files the run as keep_run files an anchor run.
// A generation's targets come in key order, so each is tried at the end first.
void keep_target(AnchorRunBook& book, const TargetKey& key, std::shared_ptr<const TargetRun> run) {
  const std::uint64_t weight = run->heap_bytes;
  const std::size_t before = book.targets.size();
  book.targets.emplace_hint(book.targets.end(), key, std::move(run));
  if (book.targets.size() != before) {
    book.heap_bytes += heap_bytes::kMapNodeLinks + sizeof(decltype(book.targets)::value_type) + weight;
  }
}

std::uint64_t distance_of(const AnchorReuse& reuse, const PivotId& id) {
  const auto it = reuse.changed_distance.find(id);
  return it == reuse.changed_distance.end() ? 0 : it->second;
}

// The counts of a run as a search at bars `shift` lower finds them, each
// moved. Its judging reads bar indexes only as differences but for a
// diagonal's wedge, which is judged again; its projection reads them so but
// for a converging channel's apex, which move_bar_indexes works out again,
// and is made afresh where that fails. Run across a slide only while every
// wedge moves exactly (reusable_target), so a count judged again stays
// hard-valid; none when one does not: the leg is then searched instead.
WaveResult<std::optional<std::vector<RecursionCandidate>>> moved_counts(const SeedStage& stage, const TargetRun& run,
                                                                        std::uint64_t shift) {
  using Moved = std::optional<std::vector<RecursionCandidate>>;
  std::vector<RecursionCandidate> out;
  out.reserve(run.found.size());
  for (const RecursionCandidate& r : run.found) {
    RecursionCandidate& m = out.emplace_back(r);
    if (!shift_pivots(m.pivots, shift)) return Moved();
    std::optional<CandidateEvaluation> judged;
    const auto judge = [&]() -> WaveResult<bool> {
      // The search's own evaluation of a completed count (evaluate_prefix).
      const CandidateInput input{m.pivots, stage.rule_set, stage.tick_size, m.direction, m.pattern};
      auto again = candidate::evaluate_candidate(input, true);
      if (!again) return unexpected(std::move(again).error());
      if (!again->hard_valid) return false;
      judged = std::move(*again);
      return true;
    };
    if (judged_at_absolute_bars(m.findings)) {
      auto valid = judge();
      if (!valid) return unexpected(std::move(valid).error());
      if (!*valid) return Moved();
      m.findings = judged->findings;
    }
    auto* projection = std::get_if<projection::CompletionProjection>(&m.projection);
    if (projection != nullptr &&
        projection::registry::move_bar_indexes(*projection, shift, m.pattern, m.pivots, stage.tick_size)) {
      continue;
    }
    if (!judged) {
      auto valid = judge();
      if (!valid) return unexpected(std::move(valid).error());
      if (!*valid) return Moved();
    }
    auto projected = projection::registry::project_completion(stage.rule_set, *judged, m.pivots, stage.tick_size);
    if (!projected) return unexpected(std::move(projected).error());
    m.projection = std::move(*projected);
  }
  return Moved(std::move(out));
}

// The earlier run of the target when it can stand for a search of it here:
// nothing the search reads within its reach changed, no budget has run out,
// each has room for all the run spent, and its bars moved exactly.
const std::shared_ptr<const TargetRun>* reusable_target(const SeedStage& stage, const AnchorReuse& reuse,
                                                        const TargetKey& key, std::uint64_t n) {
  const Budget& b = stage.budget;
  if (!reuse.earlier || b.stop != SeedPoolTruncation::None) return nullptr;
  if (distance_of(reuse, std::get<0>(key)) < n || distance_of(reuse, std::get<1>(key)) == 0) return nullptr;
  const auto it = reuse.earlier->targets.find(key);
  if (it == reuse.earlier->targets.end()) return nullptr;
  const TargetRun& run = *it->second;
  if (run.origin > reuse.made->origin || (run.origin != reuse.made->origin && !reuse.moves_exactly)) return nullptr;
  if (b.expansion_count + run.expansions > kRecursiveExpansionBudget ||
      b.counters.evaluations + run.evaluations > PrefixEvaluationCounters::kMaxEvaluations ||
      b.counters.completions + run.completions > PrefixEvaluationCounters::kMaxCompletions) {
    return nullptr;
  }
  return &it->second;
}

// search_target, or the earlier run of the same target when it stands for it.
WaveStatus run_target(SeedStage& stage, const SeedSpan& span, WavePattern pattern, std::uint64_t n, std::uint64_t depth,
                      std::vector<RecursionCandidate>& found, AnchorReuse* reuse) {
  if (reuse == nullptr) return search_target(stage, span, pattern, n, depth, found);
  const TargetKey key{span.start, span.end, span.direction, pattern, depth};
  Budget& b = stage.budget;
  if (const std::shared_ptr<const TargetRun>* earlier = reusable_target(stage, *reuse, key, n)) {
    const TargetRun* run = earlier->get();
    if (is_cancelled(stage.cancel)) return unexpected(WaveAnalysisError::Cancelled{});
    std::optional<std::vector<RecursionCandidate>> moved;
    if (run->origin != reuse->made->origin) {
      auto m = moved_counts(stage, *run, reuse->made->origin - run->origin);
      if (!m) return unexpected(std::move(m).error());
      moved = std::move(*m);
    }
    if (run->origin == reuse->made->origin || moved) {
      b.expansion_count += run->expansions;
      b.counters.evaluations += run->evaluations;
      b.counters.completions += run->completions;
      if (moved) {
        found.insert(found.end(), std::make_move_iterator(moved->begin()), std::make_move_iterator(moved->end()));
      } else {
        found.insert(found.end(), run->found.begin(), run->found.end());
      }
      keep_target(*reuse->made, key, *earlier);
      ++reuse->reused_targets;
      return {};
    }
  }
  const std::uint64_t expansions = b.expansion_count, evaluations = b.counters.evaluations,
                      completions = b.counters.completions;
  const std::size_t before = found.size();
  const bool unstopped = b.stop == SeedPoolTruncation::None &&
                         b.counters.truncation == PrefixEvaluationCounters::kReasonNone;
  if (auto ok = search_target(stage, span, pattern, n, depth, found); !ok) return ok;
  if (unstopped && b.stop == SeedPoolTruncation::None &&
      b.counters.truncation == PrefixEvaluationCounters::kReasonNone) {
    auto run = std::make_shared<TargetRun>();
    run->expansions = b.expansion_count - expansions;
    run->evaluations = b.counters.evaluations - evaluations;
    run->completions = b.counters.completions - completions;
    run->found.assign(found.begin() + static_cast<std::ptrdiff_t>(before), found.end());
    run->origin = reuse->made->origin;
    run->heap_bytes = heap_bytes::kSharedCounts + sizeof(TargetRun) + heap_bytes::held_by(run->found);
    keep_target(*reuse->made, key, std::move(run));
  }
  return {};
}

}  // namespace

WaveResult<RecursiveSeedPool> search_recursive_seeds(const RuleSet& rule_set, const ScaleGraph& graph,
                                                     double tick_size, std::span<const RecursionCandidate> parents,
                                                     std::vector<RecursionCandidate> seeds,
                                                     const CancelFlag* cancel, AnchorReuse* reuse,
                                                     SharedSearchGraph* shared) {
  auto setup = prepare_stage(rule_set, graph, tick_size, cancel, shared);
  if (!setup) return unexpected(std::move(setup).error());
  const RuleSetDefinition& definition = setup->definition;
  const SearchGraph& built = setup->graph();

  std::map<WavePattern, std::uint64_t> pattern_points;
  PatternMask defined = 0;
  for (const PatternDefinition& d : definition.patterns) {
    pattern_points[d.pattern] = d.point_count;
    defined |= pattern_bit(d.pattern);
  }

  bool seed_cut = trim_candidates(seeds, kRecursiveSeedLimit);
  std::set<std::string> known;
  for (const auto& s : seeds) known.insert(s.id);
  // A generation's parents are read in place: the first's among the given
  // parents and the seeds, a later one's among the seeds the one before
  // added. The seeds do not change before a generation's legs are listed.
  std::vector<const RecursionCandidate*> generation;
  generation.reserve(parents.size() + seeds.size());
  for (const RecursionCandidate& p : parents) generation.push_back(&p);
  for (const RecursionCandidate& s : seeds) generation.push_back(&s);
  sort_unique_candidates(generation);

  SeedStage stage{rule_set, built, tick_size, std::max(0.5 * tick_size, 1e-12), {}, cancel};
  // Each span asked for, with the child patterns targeted on it so far.
  std::map<SeedSpan, PatternMask> requested;
  std::set<SeedSpan> searched;
  std::uint64_t targeted_count = 0;
  bool parents_cut = false;
  bool span_limit_hit = false;

  for (std::uint64_t g = 1; g <= kRecursiveGenerations; ++g) {
    if (generation.empty() || stage.budget.stop != SeedPoolTruncation::None) break;
    if (trim_candidates(generation, kRecursiveParentLimit)) parents_cut = true;
    // The child patterns each span is searched for in this generation: those
    // a leg over it admits that no leg over it was given before.
    std::map<SeedSpan, PatternMask> work;
    for (const RecursionCandidate* entry : generation) {
      const RecursionCandidate& parent = *entry;
      if (span_limit_hit) break;
      if (std::any_of(parent.pivots.begin(), parent.pivots.end(),
                      [](const Pivot& p) { return p.state == PivotState::Developing; })) {
        continue;
      }
      for (std::size_t i = 0; i + 1 < parent.pivots.size(); ++i) {
        const Pivot& a = parent.pivots[i];
        const Pivot& b = parent.pivots[i + 1];
        if (!(a.price < b.price) && !(a.price > b.price)) continue;  // equal or NaN
        const SeedSpan span{a.id, b.id, b.price > a.price ? WaveDirection::Up : WaveDirection::Down};
        auto known_span = requested.lower_bound(span);
        if (known_span == requested.end() || known_span->first != span) {
          if (requested.size() >= kRecursiveSpanLimit) {
            span_limit_hit = true;
            break;
          }
          known_span = requested.emplace_hint(known_span, span, PatternMask{0});
        }
        const PatternMask fresh = admitted_children(parent.pattern, i) & defined & ~known_span->second;
        known_span->second |= fresh;
        work[span] |= fresh;
      }
    }
    std::erase_if(work, [](const auto& entry) { return entry.second == 0; });
    if (work.empty()) break;

    std::vector<RecursionCandidate> found;
    for (const auto& [span, patterns] : work) {
      if (stage.budget.stop != SeedPoolTruncation::None) break;
      searched.insert(span);
      for (std::uint8_t code = 0; code < kWavePatternCount; ++code) {
        const auto child = static_cast<WavePattern>(code);
        if ((patterns & pattern_bit(child)) == 0) continue;
        ++targeted_count;
        if (auto ok = run_target(stage, span, child, pattern_points.at(child), g, found, reuse); !ok) {
          return unexpected(std::move(ok).error());
        }
        if (stage.budget.stop != SeedPoolTruncation::None) break;
      }
    }

    sort_unique_candidates(found);
    // The new counts join the seeds and are the next generation's parents,
    // read there in place.
    const std::size_t first_new = seeds.size();
    for (RecursionCandidate& r : found) {
      if (known.insert(r.id).second) seeds.push_back(std::move(r));
    }
    if (seeds.size() > kRecursiveSeedLimit) {
      trim_candidates(seeds, kRecursiveSeedLimit);
      seed_cut = true;
    }
    if (seed_cut || span_limit_hit) break;
    generation.clear();
    for (std::size_t i = first_new; i < seeds.size(); ++i) generation.push_back(&seeds[i]);
  }

  RecursiveSeedPool pool;
  std::stable_sort(seeds.begin(), seeds.end(), recursion_depth_before);
  pool.seeds = std::move(seeds);
  pool.requested_span_count = requested.size();
  pool.searched_span_count = searched.size();
  pool.targeted_pattern_count = targeted_count;
  pool.expansion_count = stage.budget.expansion_count;
  pool.evaluation_count = stage.budget.counters.evaluations;
  pool.valid_complete_count = stage.budget.counters.completions;
  pool.truncation = span_limit_hit                ? SeedPoolTruncation::SpanBudget
                    : (seed_cut || parents_cut)   ? SeedPoolTruncation::SeedBudget
                                                  : stage.budget.stop;
  pool.truncated = pool.truncation != SeedPoolTruncation::None;
  return pool;
}

}  // namespace vd::wave_core::search
