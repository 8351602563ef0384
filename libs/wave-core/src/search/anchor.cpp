#include "wave_core/search/anchor.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <cassert>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "wave_core/heap_bytes.hpp"
#include "wave_core/rules/hard_rules.hpp"
#include "wave_core/scoring/stability.hpp"

namespace vd::wave_core::search {

namespace {

using P = WavePattern;

bool one_of(P p, std::initializer_list<P> set) { return std::find(set.begin(), set.end(), p) != set.end(); }

// A diagonal's wedge finding names the apex by its bar index; every other
// finding reads bar indexes only as differences.
bool names_bars(const RuleFinding& f) { return f.rule_id == rules::code::kDiaWedgeBoundaries; }

// A prefix with its beam key, computed once when the prefix is made: the
// beam sorts many times and the key holds the identity text.
struct BeamEntry {
  SearchPrefix prefix;
  PriorityKey key;
};

bool entry_before(const BeamEntry& a, const BeamEntry& b) { return priority::key_before(a.key, b.key); }

constexpr std::string_view kTickSizeText = "candidate tick_size must be positive";

// How one step of the search ended: go on, stop the search (a budget), or fail.
enum class Step { Continue, Stop };

class AnchorSearch {
 public:
  AnchorSearch(SearchContext& c, bool fallback) : c_(c), fallback_(fallback) {}

  WaveResult<bool> run(const PivotId& anchor) {
    if (c_.cancelled()) return unexpected(WaveAnalysisError::Cancelled{});
    ++c_.statistics.searched_anchors;
    const auto out = c_.graph->outgoing.find(anchor);
    for (const PatternDefinition& def : c_.definition.patterns) {
      if (c_.constraints != nullptr && c_.constraints->pattern && *c_.constraints->pattern != def.pattern) continue;
      if (!std::isfinite(c_.tick_size) || !(c_.tick_size > 0)) {
        return unexpected(WaveAnalysisError::InvalidSetting{kTickSizeText});
      }
      epsilon_ = tick_epsilon(c_.tick_size);
      def_ = &def;
      if (out == c_.graph->outgoing.end()) continue;
      auto step = search_pattern(out->second);
      if (!step) return unexpected(std::move(step).error());
      if (*step == Step::Stop) return false;
    }
    return true;
  }

 private:
  WaveResult<Step> search_pattern(const std::vector<SearchEdge>& edges) {
    std::map<WaveDirection, std::vector<BeamEntry>> groups;
    for (const SearchEdge& edge : edges) {
      auto spent = expansion_step();
      if (!spent) return unexpected(std::move(spent).error());
      if (*spent == Step::Stop) return Step::Stop;
      auto p = prefix::start_prefix(def_->rule_set, def_->pattern, def_->point_count, fallback_, c_.graph->pivots,
                                    edge, epsilon_);
      if (!p) continue;
      auto& group = groups[p->direction];
      if (group.empty()) group.reserve(edges.size());
      auto placed = place(std::move(*p), group);
      if (!placed) return unexpected(std::move(placed).error());
      if (*placed == Step::Stop) return Step::Stop;
    }
    for (auto& [direction, seeds] : groups) {
      auto step = run_beam(std::move(seeds));
      if (!step) return unexpected(std::move(step).error());
      if (*step == Step::Stop) return Step::Stop;
    }
    return Step::Continue;
  }

  WaveResult<Step> run_beam(std::vector<BeamEntry> beam) {
    order_and_cut(beam);
    std::vector<BeamEntry> next;
    while (!beam.empty()) {
      if (c_.cancelled()) return unexpected(WaveAnalysisError::Cancelled{});
      next.clear();
      // At most one entry per edge tried: reserving that keeps the layer
      // from moving its prefixes while it grows.
      std::size_t edges = 0;
      outgoing_.clear();
      for (const BeamEntry& entry : beam) {
        const auto out = c_.graph->outgoing.find(entry.prefix.path.back());
        const bool any = out != c_.graph->outgoing.end();
        outgoing_.push_back(any ? &out->second : nullptr);
        if (any) edges += out->second.size();
      }
      next.reserve(edges);
      for (std::size_t e = 0; e < beam.size(); ++e) {
        const BeamEntry& entry = beam[e];
        const std::vector<SearchEdge>* out = outgoing_[e];
        if (out == nullptr) continue;
        // The longer path is judged before its prefix is made, so a path that
        // breaks a rule costs no copy; the entry's pivots are resolved once
        // for all its edges.
        bool resolved = false;
        const auto found = c_.graph->pivots.find(entry.prefix.path.back());
        const Pivot* last = found == c_.graph->pivots.end() ? nullptr : &found->second;
        for (const SearchEdge& edge : *out) {
          auto spent = expansion_step();
          if (!spent) return unexpected(std::move(spent).error());
          if (*spent == Step::Stop) return Step::Stop;
          const Pivot* end = prefix::extension_end(entry.prefix, last, c_.graph->pivots, edge, epsilon_);
          if (end == nullptr) continue;
          if (!resolved) {
            if (auto ok = resolve(entry.prefix.path, entry_points_); !ok) return unexpected(std::move(ok).error());
            resolved = true;
          }
          points_.assign(entry_points_.begin(), entry_points_.end());
          points_.push_back(*end);
          if (!admissible(entry.prefix.direction)) {
            ++c_.statistics.pruned_prefixes;
            continue;
          }
          auto placed = place_admitted(prefix::extended_prefix(entry.prefix, *end, edge), next);
          if (!placed) return unexpected(std::move(placed).error());
          if (*placed == Step::Stop) return Step::Stop;
        }
      }
      std::swap(beam, next);
      order_and_cut(beam);
    }
    return Step::Continue;
  }

  // Admission, then: a prefix at the developing pivot is recorded (and, when
  // complete, evaluated); a shorter one joins the layer; a complete one is
  // evaluated. Seeds are never complete (every pattern has 4 or 6 points).
  WaveResult<Step> place(SearchPrefix p, std::vector<BeamEntry>& layer) {
    auto admitted = admit(p);
    if (!admitted) return unexpected(std::move(admitted).error());
    if (!*admitted) {
      ++c_.statistics.pruned_prefixes;
      return Step::Continue;
    }
    return place_admitted(std::move(p), layer);
  }

  WaveResult<Step> place_admitted(SearchPrefix p, std::vector<BeamEntry>& layer) {
    const bool complete = p.path.size() == p.point_count;
    if (p.ends_developing) {
      if (auto r = record_developing_prefix(c_, p); !r) return unexpected(std::move(r).error());
    } else if (!complete) {
      auto key = priority::priority_key(p, c_.graph->pivots);
      if (!key) return unexpected(std::move(key).error());
      layer.push_back(BeamEntry{std::move(p), std::move(*key)});
      return Step::Continue;
    }
    if (complete && c_.evaluate) return complete_prefix(p);
    return Step::Continue;
  }

  void order_and_cut(std::vector<BeamEntry>& beam) {
    std::sort(beam.begin(), beam.end(), entry_before);
    if (beam.size() > c_.settings.beam_width) {
      c_.statistics.beam_pruned += beam.size() - c_.settings.beam_width;
      beam.erase(beam.begin() + static_cast<std::ptrdiff_t>(c_.settings.beam_width), beam.end());
    }
  }

  WaveResult<Step> expansion_step() {
    if (!spend_expansion(c_.settings, c_.statistics, c_.truncation)) return Step::Stop;
    if (c_.statistics.expansions % kCancelPollInterval == 0 && c_.cancelled()) {
      return unexpected(WaveAnalysisError::Cancelled{});
    }
    return Step::Continue;
  }

  // Resolves the path into a buffer kept across prefixes: admission runs on
  // every edge tried.
  WaveResult<bool> admit(const SearchPrefix& p) {
    if (auto ok = resolve(p.path, points_); !ok) return unexpected(std::move(ok).error());
    return admissible(p.direction);
  }

  WaveStatus resolve(std::span<const PivotId> path, std::vector<Pivot>& into) const {
    into.clear();
    for (const PivotId& id : path) {
      const auto it = c_.graph->pivots.find(id);
      if (it == c_.graph->pivots.end()) return unexpected(search_invariant(kPathPivotMissing));
      into.push_back(it->second);
    }
    return {};
  }

  // Whether the resolved points in points_ keep the constraints and break no rule.
  bool admissible(WaveDirection direction) const {
    if (!path_satisfies_constraints(c_.constraints, def_->pattern, direction, points_)) return false;
    return !prefix::first_violated_rule(*def_, direction, points_, c_.tick_size, epsilon_).has_value();
  }

  WaveResult<Step> complete_prefix(const SearchPrefix& p) {
    if (c_.cancelled()) return unexpected(WaveAnalysisError::Cancelled{});
    auto points = state::lookup_state(p.path, c_.graph->pivots);
    if (!points) return unexpected(std::move(points).error());
    if (!spend_evaluation(c_.settings, c_.statistics, c_.truncation)) return Step::Stop;
    CandidateInput input{*points, def_->rule_set, c_.tick_size, p.direction, p.pattern};
    auto first = candidate::evaluate_candidate(input, true);
    if (!first) return unexpected(std::move(first).error());
    if (!first->hard_valid) {
      ++c_.statistics.invalid_completions;
      return Step::Continue;
    }
    // A hard-valid stop-at-first evaluation has run every rule, so it already
    // is the full evaluation.
    assert(candidate::evaluate_candidate(input, false)->findings == first->findings);
    auto key = priority::priority_key(p, c_.graph->pivots);
    if (!key) return unexpected(std::move(key).error());
    WaveCandidate made{std::move(*first), std::move(*points), p.edge_ids, std::move(*key), p.fallback};
    return state::push_candidate(c_, std::move(made)) ? Step::Continue : Step::Stop;
  }

  SearchContext& c_;
  bool fallback_;
  const PatternDefinition* def_ = nullptr;
  double epsilon_ = 0;
  std::vector<Pivot> points_;
  std::vector<Pivot> entry_points_;  // the pivots of the beam entry being extended
  std::vector<const std::vector<SearchEdge>*> outgoing_;  // each beam entry's edges, looked up once a layer
};

}  // namespace

std::optional<std::size_t> label_point_index(PointLabel label, WavePattern pattern) {
  if (label == PointLabel::Origin) return 0;
  const auto wave = wave_label_of(label);
  if (!wave) return std::nullopt;
  const bool motive = one_of(pattern, {P::Impulse, P::Diagonal});
  const bool triangle = one_of(pattern, {P::ContractingTriangle, P::BarrierTriangle, P::ExpandingTriangle});
  const bool abc = triangle || one_of(pattern, {P::Zigzag, P::Flat, P::ExpandedFlat, P::RunningFlat});
  const bool wxy = one_of(pattern, {P::DoubleZigzag, P::TripleZigzag, P::Wxy, P::Wxyxz});
  const bool wxyxz = one_of(pattern, {P::TripleZigzag, P::Wxyxz});
  using L = WaveLabel;
  switch (*wave) {
    case L::One: case L::Two: case L::Three: case L::Four: case L::Five:
      if (motive) return static_cast<std::size_t>(*wave) + 1;
      return std::nullopt;
    case L::A: case L::B: case L::C:
      if (abc) return static_cast<std::size_t>(*wave) - static_cast<std::size_t>(L::A) + 1;
      return std::nullopt;
    case L::D: case L::E:
      if (triangle) return static_cast<std::size_t>(*wave) - static_cast<std::size_t>(L::D) + 4;
      return std::nullopt;
    case L::W: case L::X: case L::Y:
      if (wxy) return static_cast<std::size_t>(*wave) - static_cast<std::size_t>(L::W) + 1;
      return std::nullopt;
    case L::Z:
      if (wxyxz) return 5;
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Each counter of a search, for adding what an anchor added.
constexpr std::uint64_t SearchStatistics::*kCounters[] = {
    &SearchStatistics::searched_anchors,      &SearchStatistics::expansions,
    &SearchStatistics::pruned_prefixes,       &SearchStatistics::beam_pruned,
    &SearchStatistics::evaluations,           &SearchStatistics::invalid_completions,
    &SearchStatistics::valid_completions,     &SearchStatistics::suppressed_flats,
    &SearchStatistics::clusters,              &SearchStatistics::ranked_candidates,
    &SearchStatistics::score_evidence_items,  &SearchStatistics::truncated_competitions,
    &SearchStatistics::representative_changes, &SearchStatistics::output_candidates,
    &SearchStatistics::projection_evidence_items, &SearchStatistics::unavailable_projection_evidence_items,
    &SearchStatistics::completion_intersections};

// The most points a path of the rule set holds: an anchor's search reads
// the nodes up to one fewer edges away.
std::uint64_t longest_path_points(const RuleSetDefinition& definition) {
  std::uint64_t n = 0;
  for (const PatternDefinition& def : definition.patterns) n = std::max<std::uint64_t>(n, def.point_count);
  return n;
}

// The earlier run of the anchor, when it can stand for a search of it here:
// nothing the search reads within its reach changed, no budget has run out,
// and each has room for all the run spent (every step of it then succeeds as
// it did, and nothing else differs).
const std::shared_ptr<const AnchorRun>* reusable_run(const SearchContext& c,
                                                     const std::pair<std::uint8_t, PivotId>& key) {
  const AnchorReuse& r = *c.reuse;
  if (!r.earlier || c.truncation != SearchTruncation::None || c.constraints != nullptr) return nullptr;
  const auto found = r.earlier->runs.find(key);
  if (found == r.earlier->runs.end()) return nullptr;
  const auto distance = r.changed_distance.find(key.second);
  if (distance == r.changed_distance.end() || distance->second < longest_path_points(c.definition)) return nullptr;
  const AnchorRun& run = *found->second;
  if (run.origin > r.made->origin || (run.origin != r.made->origin && !r.moves_exactly)) return nullptr;
  const SearchStatistics& s = c.statistics;
  if (s.expansions + run.added.expansions > c.settings.max_expansions) return nullptr;
  if (s.evaluations + run.added.evaluations > c.settings.max_evaluations) return nullptr;
  if (c.completed.size() + run.completed.size() > c.settings.max_completed) return nullptr;
  if (c.snapshot_count() + run.snapshots.size() > kMaxDevelopingSnapshots) return nullptr;
  return &found->second;
}

// A copy of a run's count that borrows the count's findings from the run.
WaveCandidate borrowing_findings(const std::shared_ptr<const AnchorRun>& run, const WaveCandidate& kept) {
  const CandidateEvaluation& e = kept.evaluation;
  return WaveCandidate{CandidateEvaluation{e.candidate_key, {}, e.rule_set, e.direction, e.hard_valid, e.pattern},
                       kept.pivots,
                       kept.edge_ids,
                       kept.priority,
                       kept.fallback,
                       nullptr,
                       std::shared_ptr<const WaveCandidate>(run, &kept)};
}

bool shifts_within(std::span<const Pivot> pivots, std::uint64_t shift) {
  return std::all_of(pivots.begin(), pivots.end(), [&](const Pivot& p) { return p.bar_index >= shift; });
}

// The candidates of a run as this search adds them: copies with every bar
// index `shift` lower (the window slid that far since the run was made); its
// snapshots are lent as they are (recorded_snapshots moves them). A count
// whose wedge finding names bars keeps its validity (the shift keeps every
// wedge exact: reusable_run) and has its findings worked out at the new bars
// only if it leaves the search (own_findings). None when a bar index would
// fall before the window: the anchor is then searched instead.
std::optional<std::vector<WaveCandidate>> taken_run(const std::shared_ptr<const AnchorRun>& run,
                                                    std::uint64_t shift) {
  std::vector<WaveCandidate> out;
  out.reserve(run->completed.size());
  for (const WaveCandidate& kept : run->completed) out.push_back(borrowing_findings(run, kept));
  if (shift == 0) return out;
  for (WaveCandidate& c : out) {
    if (!shift_pivots(c.pivots, shift)) return std::nullopt;
    c.judged_at_own_bars = judged_at_absolute_bars(c.findings_of->evaluation.findings);
  }
  for (const PrefixSnapshot& p : run->snapshots) {
    if (!shifts_within(p.pivots, shift)) return std::nullopt;
  }
  return out;
}

}  // namespace

WaveStatus own_findings(WaveCandidate& candidate, double tick_size) {
  if (!candidate.findings_of) return {};
  candidate.evaluation.findings = candidate.findings_of->evaluation.findings;
  if (candidate.judged_at_own_bars) {
    // Every other finding reads bar indexes as differences only, so it is
    // the run's; the one that names bars is worked out as the search's own
    // evaluation would (complete_prefix), rule by rule. A passed wedge
    // finding only needs its apex moved; anything else is judged again.
    // The input copies the pivots and the rule set: made once, and only
    // for a candidate that has a finding to judge again.
    const CandidateEvaluation& e = candidate.evaluation;
    std::optional<CandidateInput> input;
    for (RuleFinding& f : candidate.evaluation.findings) {
      if (!names_bars(f) || rules::move_wedge_boundaries(f, candidate.pivots, tick_size)) continue;
      if (!input) input.emplace(CandidateInput{candidate.pivots, e.rule_set, tick_size, e.direction, e.pattern});
      f = rules::evaluate_hard_rules(f.rule_id, *input, tick_size, tick_epsilon(tick_size));
      if (f.failed()) return unexpected(search_invariant(kMovedCountJudgedAgain));
    }
    candidate.judged_at_own_bars = false;
  }
  candidate.findings_of = nullptr;
  return {};
}

bool shift_pivots(std::vector<Pivot>& pivots, std::uint64_t shift) {
  for (Pivot& p : pivots) {
    if (p.bar_index < shift) return false;
    p.bar_index -= shift;
  }
  return true;
}

bool judged_at_absolute_bars(std::span<const RuleFinding> findings) {
  return std::any_of(findings.begin(), findings.end(), names_bars);
}

std::map<PivotId, std::uint64_t> changed_distance(const ScaleGraph& before, const ScaleGraph& after,
                                                  std::uint64_t slide) {
  const auto same_double = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  // `a` is before's, its bar indexes `slide` higher.
  const auto same_pivot = [&](const Pivot& a, const Pivot& b) {
    if (a.bar_index != b.bar_index + slide) return false;
    Pivot moved = a;
    moved.bar_index = b.bar_index;
    return moved == b && same_double(a.price, b.price) && same_double(a.strength_atr, b.strength_atr);
  };
  const auto same_edge = [&](const SearchEdge& a, const SearchEdge& b) {
    if (a.start_bar_index != b.start_bar_index + slide || a.end_bar_index != b.end_bar_index + slide) return false;
    const bool same_rest = a.id == b.id && a.start == b.start && a.end == b.end &&
                           a.start_time_ms == b.start_time_ms && a.end_time_ms == b.end_time_ms &&
                           a.duration_ms == b.duration_ms && a.bar_count == b.bar_count &&
                           a.internal_pivot_count == b.internal_pivot_count && a.direction == b.direction &&
                           a.developing == b.developing && a.scale == b.scale;
    return same_rest && same_double(a.start_price, b.start_price) && same_double(a.end_price, b.end_price) &&
           same_double(a.price_delta, b.price_delta) && same_double(a.absolute_move, b.absolute_move) &&
           same_double(a.atr_multiple, b.atr_multiple) && same_double(a.slope_per_bar, b.slope_per_bar);
  };
  // The edges by start node, each node's in the graph's edge order, and the
  // earlier nodes by id: sorted lists, looked up by halving.
  const auto by_start = [](const SearchEdge* a, const SearchEdge* b) { return a->start < b->start; };
  const auto outgoing = [&](const ScaleGraph& g) {
    std::vector<const SearchEdge*> out;
    out.reserve(g.edges.size());
    for (const SearchEdge& e : g.edges) out.push_back(&e);
    std::stable_sort(out.begin(), out.end(), by_start);
    return out;
  };
  const auto by_id = [](const Pivot* a, const Pivot* b) { return a->id < b->id; };
  std::vector<const Pivot*> old_nodes;
  old_nodes.reserve(before.nodes.size());
  for (const Pivot& p : before.nodes) old_nodes.push_back(&p);
  std::stable_sort(old_nodes.begin(), old_nodes.end(), by_id);
  const auto old_node = [&](const Pivot& p) -> const Pivot* {
    const auto it = std::lower_bound(old_nodes.begin(), old_nodes.end(), &p, by_id);
    return it != old_nodes.end() && (*it)->id == p.id ? *it : nullptr;
  };
  const auto old_out = outgoing(before);
  const auto new_out = outgoing(after);
  const auto edges_of = [&](const std::vector<const SearchEdge*>& all, const SearchEdge& key) {
    const auto [from, to] = std::equal_range(all.begin(), all.end(), &key, by_start);
    return std::span<const SearchEdge* const>(from, to);
  };
  constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();
  std::map<PivotId, std::uint64_t> distance;
  // Every edge ends on a later bar, so a node's successors come after it in
  // node order: walking the nodes backwards meets each successor first.
  for (auto it = after.nodes.rbegin(); it != after.nodes.rend(); ++it) {
    const Pivot& p = *it;
    const Pivot* old = old_node(p);
    SearchEdge key;
    key.start = p.id;
    const auto edges = edges_of(new_out, key);
    const auto old_edges = edges_of(old_out, key);
    bool same = old != nullptr && same_pivot(*old, p) && edges.size() == old_edges.size();
    for (std::size_t i = 0; same && i < edges.size(); ++i) same = same_edge(*old_edges[i], *edges[i]);
    std::uint64_t d = same ? kFar : 0;
    for (const SearchEdge* e : edges) {
      const auto next = distance.find(e->end);
      const std::uint64_t through = next == distance.end() ? 1 : next->second == kFar ? kFar : next->second + 1;
      d = std::min(d, through);
    }
    distance[p.id] = d;
  }
  return distance;
}

namespace {

// The scoring of each count as the ranking scores it (rank_candidates), or
// nothing when one of them does not score: the ranking then scores them all
// and meets that failure itself.
std::vector<ScoreNumbers> score_numbers(std::span<const WaveCandidate> counts, double tick_size) {
  std::vector<ScoreNumbers> out;
  out.reserve(counts.size());
  for (const WaveCandidate& c : counts) {
    auto scored = scoring::stability_score(c.evaluation.rule_set, c.evaluation.pattern, c.pivots, tick_size,
                                           c.edge_ids.size(), c.priority.skipped_internal_pivot_count);
    if (!scored) return {};
    ScoreNumbers n{c.evaluation.rule_set, scored->fit_score, scored->rule_set.number().value_or(0), {},
                   scored->fit_evidence.size() + scored->stability_evidence.size()};
    n.intrinsic.reserve(scored->stability_evidence.size());
    for (const scoring::ScoreEvidence& e : scored->stability_evidence) n.intrinsic.push_back({e.raw_score, e.weight});
    out.push_back(std::move(n));
  }
  return out;
}

// Lends the run's scoring to the counts just taken from it or made by it
// (`counts`, in the run's order). A diagonal's scoring reads its wedge at
// absolute bars, but a run is only taken across a slide while every wedge
// moves exactly with its bars, so its numbers hold there too.
void lend_scores(std::span<WaveCandidate> counts, const std::shared_ptr<const AnchorRun>& run) {
  if (run->scores.size() != counts.size()) return;
  for (std::size_t j = 0; j < counts.size(); ++j) {
    counts[j].score = std::shared_ptr<const ScoreNumbers>(run, &run->scores[j]);
  }
}

}  // namespace

void keep_run(AnchorRunBook& book, const std::pair<std::uint8_t, PivotId>& key, std::shared_ptr<const AnchorRun> run) {
  const std::uint64_t weight = run->heap_bytes;
  if (book.runs.emplace(key, std::move(run)).second) {
    book.heap_bytes += heap_bytes::kMapNodeLinks + sizeof(decltype(book.runs)::value_type) + weight;
  }
}

WaveResult<bool> search_anchor(SearchContext& context, const PivotId& anchor, bool fallback) {
  if (context.reuse == nullptr) return AnchorSearch(context, fallback).run(anchor);
  AnchorReuse& reuse = *context.reuse;
  const std::pair<std::uint8_t, PivotId> key{static_cast<std::uint8_t>(context.phase * 2 + (fallback ? 1 : 0)),
                                             anchor};
  if (const std::shared_ptr<const AnchorRun>* earlier = reusable_run(context, key)) {
    const AnchorRun* run = earlier->get();
    if (context.cancelled()) return unexpected(WaveAnalysisError::Cancelled{});
    const std::uint64_t shift = reuse.made->origin - run->origin;
    if (auto taken = taken_run(*earlier, shift)) {
      for (const auto counter : kCounters) context.statistics.*counter += run->added.*counter;
      std::vector<WaveCandidate>& completed = *taken;
      lend_scores(completed, *earlier);
      context.completed.insert(context.completed.end(), std::make_move_iterator(completed.begin()),
                               std::make_move_iterator(completed.end()));
      if (!run->snapshots.empty()) {
        context.lent_snapshots.push_back(LentSnapshots{*earlier, shift, context.developing_snapshots.size()});
        context.lent_snapshot_count += run->snapshots.size();
      }
      keep_run(*reuse.made, key, *earlier);
      ++reuse.reused;
      return true;
    }
  }
  const SearchStatistics before = context.statistics;
  const std::size_t completed = context.completed.size();
  const std::size_t snapshots = context.developing_snapshots.size();
  const std::uint64_t dropped = context.dropped_snapshots;
  const bool untruncated = context.truncation == SearchTruncation::None;
  auto out = AnchorSearch(context, fallback).run(anchor);
  // Only a run that met no budget and dropped nothing stands for itself.
  if (out && *out && untruncated && context.truncation == SearchTruncation::None &&
      context.dropped_snapshots == dropped && context.constraints == nullptr) {
    auto run = std::make_shared<AnchorRun>();
    for (const auto counter : kCounters) run->added.*counter = context.statistics.*counter - before.*counter;
    run->completed.assign(context.completed.begin() + static_cast<std::ptrdiff_t>(completed), context.completed.end());
    run->snapshots.assign(context.developing_snapshots.begin() + static_cast<std::ptrdiff_t>(snapshots),
                          context.developing_snapshots.end());
    run->origin = reuse.made->origin;
    // The main search's counts are all ranked: scored here once, the ranking
    // and later searches that take the run read the numbers.
    if (context.phase == 0 && context.evaluate) run->scores = score_numbers(run->completed, context.tick_size);
    run->heap_bytes = heap_bytes::kSharedCounts + sizeof(AnchorRun) + heap_bytes::held_by(*run);
    const std::shared_ptr<const AnchorRun> kept = run;
    lend_scores(std::span<WaveCandidate>(context.completed).subspan(completed), kept);
    keep_run(*reuse.made, key, kept);
  }
  return out;
}

bool path_satisfies_constraints(const constraints::AppliedConstraints* constraints, WavePattern pattern,
                                WaveDirection direction, std::span<const Pivot> points) {
  if (constraints == nullptr) return true;
  if (constraints->pattern && *constraints->pattern != pattern) return false;
  if (constraints->direction && *constraints->direction != direction) return false;
  // A pivot not yet reached can still be, as long as the path ends before it.
  const auto still_reachable = [&](const PivotId& id) { return points.empty() || points.back().time_ms < id.time_ms; };
  for (const auto& item : constraints->anchors) {
    if (item.strength == constraints::ConstraintStrength::Soft) continue;
    if (!item.label || *item.label == PointLabel::Any) {
      const bool on_path = std::any_of(points.begin(), points.end(), [&](const Pivot& p) { return p.id == item.pivot_id; });
      if (!on_path && !still_reachable(item.pivot_id)) return false;
      continue;
    }
    const auto index = label_point_index(*item.label, pattern);
    if (!index) return false;
    if (*index < points.size()) {
      if (points[*index].id != item.pivot_id) return false;
    } else if (!still_reachable(item.pivot_id)) {
      return false;
    }
  }
  return true;
}

std::vector<std::pair<const PrefixSnapshot*, std::uint64_t>> recorded_snapshots(const SearchContext& context) {
  std::vector<std::pair<const PrefixSnapshot*, std::uint64_t>> out;
  out.reserve(context.snapshot_count());
  std::size_t own = 0;
  const auto own_until = [&](std::size_t end) {
    for (; own < end; ++own) out.emplace_back(&context.developing_snapshots[own], 0);
  };
  for (const LentSnapshots& lent : context.lent_snapshots) {
    own_until(lent.at);
    for (const PrefixSnapshot& s : lent.run->snapshots) out.emplace_back(&s, lent.shift);
  }
  own_until(context.developing_snapshots.size());
  return out;
}

WaveStatus record_developing_prefix(SearchContext& context, const SearchPrefix& prefix) {
  const std::size_t n = prefix.path.size();
  if (n < 4 || n > 6) return {};
  if (n > 4 && !one_of(prefix.pattern, {P::Impulse, P::Diagonal, P::TripleZigzag, P::Wxyxz, P::ContractingTriangle,
                                        P::BarrierTriangle, P::ExpandingTriangle})) {
    return {};
  }
  if (context.snapshot_count() >= kMaxDevelopingSnapshots) {
    ++context.dropped_snapshots;
    return {};
  }
  if (!context.snapshots_read) {
    context.developing_snapshots.emplace_back();
    return {};
  }
  auto pivots = state::lookup_state(prefix.path, context.graph->pivots);
  if (!pivots) return unexpected(std::move(pivots).error());
  auto key = priority::priority_key(prefix, context.graph->pivots);
  if (!key) return unexpected(std::move(key).error());
  context.developing_snapshots.push_back(PrefixSnapshot{std::move(*pivots), prefix.edge_ids, std::move(*key),
                                                        prefix.point_count, prefix.fallback, prefix.direction,
                                                        prefix.pattern});
  return {};
}

std::vector<HardRuleId> collect_failed_rule_ids(std::span<const RuleFinding> findings) {
  std::vector<HardRuleId> out;
  for (const RuleFinding& f : findings) {
    if (f.failed()) out.push_back(f.rule_id);
  }
  return out;
}

WaveResult<std::optional<WaveCandidate>> evaluate_prefix(const RuleSet& rule_set, const SearchPrefix& prefix,
                                                         const PivotLookup& pivots, double tick_size,
                                                         PrefixEvaluationCounters& counters,
                                                         const CancelFlag* cancel) {
  using C = PrefixEvaluationCounters;
  if (cancel != nullptr && is_cancelled(*cancel)) return unexpected(WaveAnalysisError::Cancelled{});
  if (counters.evaluations >= C::kMaxEvaluations) {
    if (counters.truncation == C::kReasonNone) counters.truncation = C::kReasonEvaluationBudget;
    return std::optional<WaveCandidate>();
  }
  ++counters.evaluations;
  auto points = state::lookup_state(prefix.path, pivots);
  if (!points) return unexpected(std::move(points).error());
  CandidateInput input{*points, rule_set, tick_size, prefix.direction, prefix.pattern};
  auto first = candidate::evaluate_candidate(input, true);
  if (!first) return unexpected(std::move(first).error());
  if (!first->hard_valid) return std::optional<WaveCandidate>();
  if (counters.completions >= C::kMaxCompletions) {
    if (counters.truncation == C::kReasonNone) counters.truncation = C::kReasonCompletionBudget;
    return std::optional<WaveCandidate>();
  }
  ++counters.completions;
  auto key = priority::priority_key(prefix, pivots);
  if (!key) return unexpected(std::move(key).error());
  return std::optional<WaveCandidate>(
      WaveCandidate{std::move(*first), std::move(*points), prefix.edge_ids, std::move(*key), false});
}

namespace state {

bool push_candidate(SearchContext& context, WaveCandidate candidate) {
  if (!admit_completion(context.settings, context.completed.size(), context.statistics, context.truncation)) {
    return false;
  }
  context.completed.push_back(std::move(candidate));
  return true;
}

}  // namespace state
}  // namespace vd::wave_core::search
