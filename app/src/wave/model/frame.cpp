#include "wave/model/frame.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "wave/model/ordering.hpp"
#include "wave/model/projection.hpp"
#include "wave_core/scoring/guideline.hpp"

namespace vd::wave_types {
namespace {

namespace wc = wave_core;
namespace rc = wave_core::recursive;


constexpr std::string_view kClassicKind = "simple";

struct PivotIdHash {
  std::size_t operator()(const wc::PivotId& id) const noexcept {
    const auto t = static_cast<std::uint64_t>(id.time_ms);
    return std::hash<std::uint64_t>{}(t * 0x9E3779B97F4A7C15ull ^ (code_of(id.scale) * 4u + code_of(id.kind)));
  }
};

// The frame's pivots in engine order: the confirmed ones, then the
// developing one when there is one. Read in place, never copied.
template <class F>
void each_engine_pivot(const wc::FrameAnalysis& analysis, F&& f) {
  for (const auto& p : analysis.pivots.confirmed) f(p);
  if (analysis.pivots.developing) f(*analysis.pivots.developing);
}

PublicPivot pivot_to_public(WaveFrameRole role, const wc::Pivot& p, std::optional<std::int64_t> provisional_from) {
  PublicPivot out;
  out.id = pivot_public_id(role, p.id);
  out.time_ms = p.time_ms;
  out.price = p.price;
  out.kind = std::string(pivot_kind_text(p.kind));
  out.state = std::string(pivot_state_text(code_of(p.state)));
  out.confirmed_at_ms = p.confirmed_at_ms;
  out.strength_atr = p.strength_atr;
  out.provisional = pivot_provisional(p, provisional_from);
  return out;
}

JsonValue stats_object(std::initializer_list<std::pair<std::string_view, std::uint64_t>> counters) {
  JsonValue v = JsonValue::object(counters.size() + 1);
  for (const auto& [key, value] : counters) v.set(key, value);
  return v;
}

JsonValue optional_text(std::optional<std::string_view> text) { return text ? JsonValue(*text) : JsonValue(); }

}  // namespace

WaveRuleEvidence scoring_evidence_to_public(WaveFrameRole role, std::string_view candidate_id,
                                            const wc::scoring::ScoreEvidence& evidence) {
  WaveRuleEvidence e;
  e.registry_id = evidence.id;
  e.status = std::string(wc::scoring::status_text(evidence.status));
  e.message_key = evidence.id;
  e.involved_pivot_ids = pivot_public_ids(role, evidence.pivots);
  e.actual = JsonValue::object(6);
  e.actual.set("contribution", std::uint64_t{evidence.contribution})
      .set("dimension", wc::scoring::dimension_text(evidence.dimension))
      .set("guidelineId", wc::scoring::guideline_text(evidence.guideline))
      .set("measurements", metrics_array(evidence.measurements))
      .set("rawScore", std::uint64_t{evidence.raw_score})
      .set("weightBasisPoints", std::uint64_t{evidence.weight});
  e.expected = metrics_array(evidence.parameters);
  e.id = evidence_id(role, candidate_id, e.registry_id, e.involved_pivot_ids, e.actual, e.expected);
  return e;
}

namespace {

// The members of a conversion that only the engine rank and the three scores
// give; set_ranking writes them and same_ranking compares what it reads.
bool same_ranking(const wc::search::RankedCandidate& a, const wc::search::RankedCandidate& b) {
  return a.rank == b.rank && a.fit_score == b.fit_score && a.stability_score == b.stability_score &&
         a.ranking_score == b.ranking_score;
}

void set_ranking(PublicCandidate& c, const wc::search::RankedCandidate& ranked) {
  c.scores.fit = static_cast<double>(ranked.fit_score) / 100.0;
  c.scores.stability = static_cast<double>(ranked.stability_score) / 100.0;
  c.scores.ranking = static_cast<double>(ranked.ranking_score) / 100.0;
  c.rank = ranked.rank;
}

// Every other member classic_candidate_to_public reads.
bool same_unranked_inputs(const wc::search::RankedCandidate& a, const wc::search::RankedCandidate& b) {
  const auto& ea = a.candidate.evaluation;
  const auto& eb = b.candidate.evaluation;
  return ea.candidate_key == eb.candidate_key && ea.pattern == eb.pattern && ea.direction == eb.direction &&
         ea.findings == eb.findings && a.candidate.pivots == b.candidate.pivots &&
         a.candidate.edge_ids == b.candidate.edge_ids && a.rule_set == b.rule_set &&
         a.fit_evidence == b.fit_evidence && a.stability_evidence == b.stability_evidence &&
         a.projection == b.projection;
}

}  // namespace

// Keep in step with classic_candidate_to_public: every member it reads is
// compared here, and nothing else.
bool same_candidate_inputs(const wc::search::RankedCandidate& a, const wc::search::RankedCandidate& b) {
  return same_ranking(a, b) && same_unranked_inputs(a, b);
}

PublicCandidate classic_candidate_to_public(WaveFrameRole role, const wc::search::RankedCandidate& ranked,
                                            std::optional<std::int64_t> provisional_from_ms,
                                            const rc::RecursiveStructure* tree, const EarlierConversion* earlier) {
  const auto& points = ranked.candidate.pivots;
  const auto& evaluation = ranked.candidate.evaluation;
  PublicCandidate c;
  c.id = scoped_id("candidate", role, evaluation.candidate_key);
  c.pivot_ids.reserve(points.size());
  for (const auto& p : points) c.pivot_ids.push_back(pivot_public_id(role, p.id));
  for (const auto& key : ranked.candidate.edge_ids) c.edge_ids.push_back(scoped_id("leg", role, key));
  c.provisional = points_provisional(points, provisional_from_ms);
  const bool terminal_developing = points.empty() || points.back().state == wc::PivotState::Developing;
  const bool validated = recursion_validated(tree);
  const wc::search::RankedCandidate* before = earlier != nullptr ? earlier->ranked : nullptr;
  // A list that changed still takes the records of its unchanged items.
  if (before != nullptr && before->candidate.evaluation.findings == evaluation.findings) {
    c.hard_rule_evidence = earlier->published->hard_rule_evidence;
  } else {
    EarlierItems<wc::RuleFinding> findings_before;
    if (before != nullptr) {
      findings_before = {before->candidate.evaluation.findings, earlier->published->hard_rule_evidence};
    }
    c.hard_rule_evidence = rule_evidences_to_public(role, c.id, evaluation.findings, findings_before);
  }
  if (before != nullptr && before->fit_evidence == ranked.fit_evidence &&
      before->stability_evidence == ranked.stability_evidence) {
    c.scores.evidence = earlier->published->scores.evidence;
  } else {
    // The records of the fit items, then those of the stability items.
    EarlierItems<wc::scoring::ScoreEvidence> fit_before, stability_before;
    if (before != nullptr) {
      const std::span<const WaveRuleEvidence> records = earlier->published->scores.evidence;
      const std::size_t fit = before->fit_evidence.size();
      if (records.size() == fit + before->stability_evidence.size()) {
        fit_before = {before->fit_evidence, records.first(fit)};
        stability_before = {before->stability_evidence, records.subspan(fit)};
      }
    }
    std::vector<WaveRuleEvidence> records;
    records.reserve(ranked.fit_evidence.size() + ranked.stability_evidence.size());
    const auto convert = [&](const auto& items, const auto& items_before) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (const auto* record = items_before.record_for(i, items[i])) {
          records.push_back(*record);
        } else {
          records.push_back(scoring_evidence_to_public(role, c.id, items[i]));
        }
      }
    };
    convert(ranked.fit_evidence, fit_before);
    convert(ranked.stability_evidence, stability_before);
    c.scores.evidence = std::move(records);
  }
  std::vector<wc::PivotId> ids;
  for (const auto& p : points) ids.push_back(p.id);
  c.anchors = label_anchors(ids, evaluation.pattern, role);

  // A developing last point is left out of the lineage, so the lineage holds
  // while that point moves.
  PublicIdBuilder lineage("lineage");
  lineage.scope(role)
      .part(rule_set_text(ranked.rule_set))
      .part(pattern_text(evaluation.pattern))
      .part(direction_text(evaluation.direction));
  const std::size_t hashed = points.size() - (!points.empty() && terminal_developing ? 1 : 0);
  for (std::size_t i = 0; i < hashed; ++i) lineage.part(c.pivot_ids[i]);
  c.lineage_id = lineage.finish();

  c.semantic_status = validated             ? "recursiveChildGrammarValidated"
                      : tree != nullptr     ? "partialChildGrammar"
                      : terminal_developing ? "developingGeometry"
                                            : "pivotConfirmedGeometry";
  c.classification_scope = validated ? "recursiveChildGrammar" : "topLevelGeometryOnly";
  if (!points.empty()) c.endpoint_bar_index = points.back().bar_index;
  c.confirmation = combination_confirmation(terminal_developing,
                                            validated ? "validated" : tree != nullptr ? "partial" : "unresolved",
                                            tree != nullptr && tree->wave_c_child_structure_observed);
  c.kind = std::string(kClassicKind);
  c.pattern_type = std::string(pattern_text(evaluation.pattern));
  c.direction = std::string(direction_text(evaluation.direction));
  const bool same_projection_evidence = before != nullptr && before->projection.evidence == ranked.projection.evidence;
  EarlierItems<wc::projection::ProjectionEvidence> projection_before;
  if (before != nullptr) projection_before = {before->projection.evidence, earlier->published->projection.evidence};
  c.projection = projection_to_public(role, c.id, ranked.projection, c.provisional,
                                      same_projection_evidence ? &earlier->published->projection.evidence : nullptr,
                                      projection_before);
  set_ranking(c, ranked);
  return c;
}

PublicCandidate reranked_candidate(const PublicCandidate& earlier, const wc::search::RankedCandidate& ranked) {
  PublicCandidate c = earlier;
  set_ranking(c, ranked);
  c.is_current = PublicCandidate{}.is_current;  // the ordering marks it again
  return c;
}

JsonValue frame_diagnostics(const wc::FrameAnalysis& analysis) {
  const auto& s = analysis.search.statistics;
  JsonValue stats = stats_object({{"searchedAnchorCount", s.searched_anchors},
                                  {"expansionCount", s.expansions},
                                  {"prefixPrunedCount", s.pruned_prefixes},
                                  {"beamPrunedCount", s.beam_pruned},
                                  {"evaluationCount", s.evaluations},
                                  {"invalidCompleteCount", s.invalid_completions},
                                  {"validCompleteCount", s.valid_completions},
                                  {"flatAliasSuppressedCount", s.suppressed_flats},
                                  {"clusterCount", s.clusters},
                                  {"scoredCandidateCount", s.ranked_candidates},
                                  {"scoreEvidenceCount", s.score_evidence_items},
                                  {"competitionUnavailableCount", s.truncated_competitions},
                                  {"scoreSelectedRepresentativeCount", s.representative_changes},
                                  {"projectedCandidateCount", s.output_candidates},
                                  {"projectionEvidenceCount", s.projection_evidence_items},
                                  {"projectionUnavailableCount", s.unavailable_projection_evidence_items},
                                  {"completionIntersectionCount", s.completion_intersections}});
  stats.set("fallbackUsed", s.fallback_used);

  const auto& r = analysis.recursion;
  JsonValue recursive = JsonValue::object();
  recursive
      .set("seedPoolTruncated", r.truncated)
      .set("seedPoolTruncationReason",
           optional_text(r.truncation_reason ? std::optional(rc::seed_pool_truncation_text(*r.truncation_reason))
                                             : std::nullopt))
      .set("stats", stats_object({{"parentCandidateCount", r.parent_candidate_count},
                                  {"requestedSpanCount", r.requested_span_count},
                                  {"searchedSpanCount", r.searched_span_count},
                                  {"targetedPatternCount", r.targeted_pattern_count},
                                  {"expansionCount", r.expansion_count},
                                  {"evaluationCount", r.evaluation_count},
                                  {"validCompleteCount", r.valid_complete_count},
                                  {"eligibleSeedCount", r.eligible_seed_count},
                                  {"provenParentCount", r.proven_parent_count},
                                  {"unresolvedParentCount", r.unresolved_parent_count},
                                  {"treeCandidateCount", r.tree_candidate_count},
                                  {"maxValidatedDepth", r.max_validated_depth}}));

  JsonValue d = JsonValue::object();
  d.set("stats", std::move(stats))
      .set("truncated", analysis.search.truncated)
      .set("truncationReason", optional_text(wc::truncation_text(analysis.search.truncation)))
      .set("recursiveChildWaves", std::move(recursive));
  if (analysis.combinations) {
    const auto& c = *analysis.combinations;
    JsonValue search = JsonValue::object();
    search
        .set("stats", stats_object({{"broadAliasSuppressedCount", c.stats.broad_alias_suppressed_count},
                                    {"completedChainCount", c.stats.completed_chain_count},
                                    {"derivationStateCount", c.stats.derivation_state_count},
                                    {"duplicateLineageCount", c.stats.duplicate_lineage_count},
                                    {"evaluatedCombinationCount", c.stats.evaluated_combination_count},
                                    {"inputComponentCount", c.stats.input_component_count},
                                    {"invalidCombinationCount", c.stats.invalid_combination_count},
                                    {"invalidComponentCount", c.stats.invalid_component_count},
                                    {"validComponentCount", c.stats.valid_component_count}}))
        .set("truncated", c.truncated)
        .set("truncationReason",
             optional_text(c.truncation_reason
                               ? std::optional(wc::combination::truncation_reason_text(*c.truncation_reason))
                               : std::nullopt));
    d.set("combinationSearch", std::move(search));
  }
  if (analysis.variants) {
    const auto& v = *analysis.variants;
    JsonValue search = JsonValue::object();
    search.set("profile", std::string_view(v.profile))
        .set("stats", stats_object({{"childWindowsEvaluated", v.child_windows_evaluated},
                                    {"impulseParentsEvaluated", v.impulse_parents_evaluated},
                                    {"impulseParentsSeen", v.impulse_parents_seen},
                                    {"validExtensions", v.valid_extensions},
                                    {"validTruncations", v.valid_truncations}}))
        .set("truncated", v.truncated)
        .set("truncationReason",
             optional_text(v.truncation_reason
                               ? std::optional(wc::extension::truncation_reason_text(*v.truncation_reason))
                               : std::nullopt));
    d.set("v5Search", std::move(search));
  }
  return d;
}

namespace {

using TreeIndex = std::unordered_map<std::string_view, const rc::RecursiveStructure*>;

// One recursive tree per candidate key.
TreeIndex index_trees(std::span<const rc::RecursiveStructure> trees, std::size_t buckets) {
  TreeIndex index(buckets);
  for (const auto& t : trees) {
    auto [it, inserted] = index.try_emplace(t.source_candidate_id, &t);
    if (!inserted && tree_preferred(t, *it->second)) it->second = &t;
  }
  return index;
}

const rc::RecursiveStructure* tree_in(const TreeIndex& index, std::string_view key) {
  if (index.empty()) return nullptr;
  const auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

// The previous frame when it is of the same frame role, with its analysis.
bool previous_of_role(const PreviousFrame& previous, WaveFrameRole role) {
  return previous.analysis != nullptr && previous.frame != nullptr && previous.frame->role == role;
}

// The previous frame's classic candidates that a new ranked candidate may be
// taken from: a candidate converts the same when its inputs, its tree, the
// frame's role and whether its points are provisional are the same; when
// only some inputs are, its unchanged evidence lists are taken. The
// previous frame holds its candidates ordered and marked; ordering sets the
// rank and the current mark only, so a candidate taken whole is shared and
// ordered by the rank its conversion gives.
class CandidateReuse {
 public:
  CandidateReuse(WaveFrameRole role, std::optional<std::int64_t> provisional_from, const PreviousFrame& previous) {
    if (!previous_of_role(previous, role)) return;
    provisional_from_ = provisional_from;
    const auto& candidates = previous.frame->candidates;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].kind == kClassicKind) published_.emplace(candidates[i].id, &candidates.entry(i));
    }
    if (published_.empty()) return;
    for (const auto& r : previous.analysis->search.candidates) ranked_.emplace(r.candidate.evaluation.candidate_key, &r);
    trees_ = index_trees(previous.analysis->recursion.structures, 0);
    role_ = role;
  }

  // The previous conversion of the candidate of the same key, when there is one.
  std::optional<EarlierConversion> earlier(const wc::search::RankedCandidate& ranked) const {
    if (ranked_.empty()) return std::nullopt;
    const std::string_view key = ranked.candidate.evaluation.candidate_key;
    const auto r = ranked_.find(key);
    if (r == ranked_.end()) return std::nullopt;
    const auto p = published_.find(scoped_id("candidate", role_, key));
    if (p == published_.end()) return std::nullopt;
    return EarlierConversion{r->second, p->second->get()};
  }

  // How much of the earlier conversion stands for a new one: all of it, all
  // but the rank and scores, or not enough to take it.
  enum class Taken : std::uint8_t { None, Unranked, Whole };
  Taken taken(const EarlierConversion& earlier, const wc::search::RankedCandidate& ranked,
              const rc::RecursiveStructure* tree) const {
    if (!same_unranked_inputs(*earlier.ranked, ranked)) return Taken::None;
    const auto* old_tree = tree_in(trees_, ranked.candidate.evaluation.candidate_key);
    if ((old_tree == nullptr) != (tree == nullptr) || (tree != nullptr && !(*old_tree == *tree))) return Taken::None;
    // The forming bar's time enters the conversion only through this flag.
    if (points_provisional(ranked.candidate.pivots, provisional_from_) != earlier.published->provisional) {
      return Taken::None;
    }
    return same_ranking(*earlier.ranked, ranked) ? Taken::Whole : Taken::Unranked;
  }

  // The previous frame's entry of a candidate earlier() found.
  const CandidateList::Entry& entry(const EarlierConversion& earlier) const {
    return *published_.at(earlier.published->id);
  }

 private:
  WaveFrameRole role_ = WaveFrameRole::Primary;
  std::optional<std::int64_t> provisional_from_;
  std::unordered_map<std::string_view, const wc::search::RankedCandidate*> ranked_;
  std::unordered_map<std::string_view, const CandidateList::Entry*> published_;
  TreeIndex trees_;
};

// ---- pivots, legs and trees taken from the previous frame -------------------
//
// A step moves the developing pivot and the legs ending at it, and now and
// then confirms a pivot; the rest of a frame's pivots, legs and recursive
// trees come out of the engine as they were. Each public record is a function
// of the frame's role, its engine record and whether it is provisional, so a
// record whose inputs are equal to those of the previous frame's record is
// taken from there; a list whose records are all taken is shared whole.

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Equal in everything pivot_to_public reads but the provisional flag.
bool same_public_pivot(const wc::Pivot& a, const wc::Pivot& b) {
  return a.id == b.id && a.time_ms == b.time_ms && same_bits(a.price, b.price) && a.kind == b.kind &&
         a.state == b.state && a.confirmed_at_ms == b.confirmed_at_ms && same_bits(a.strength_atr, b.strength_atr);
}

// Equal in everything a public leg is made of but the provisional flag.
bool same_public_leg(const wc::SearchEdge& a, const wc::SearchEdge& b) {
  return a.id == b.id && a.start == b.start && a.end == b.end && a.direction == b.direction &&
         a.start_time_ms == b.start_time_ms && a.end_time_ms == b.end_time_ms &&
         same_bits(a.start_price, b.start_price) && same_bits(a.end_price, b.end_price) &&
         a.bar_count == b.bar_count && same_bits(a.atr_multiple, b.atr_multiple);
}

std::vector<const wc::Pivot*> engine_pivots(const wc::FrameAnalysis& analysis) {
  std::vector<const wc::Pivot*> out;
  out.reserve(analysis.pivots.confirmed.size() + 1);
  each_engine_pivot(analysis, [&](const wc::Pivot& p) { out.push_back(&p); });
  return out;
}

// Pivots whose times rise strictly are published in engine order: the sort
// by time, then id, leaves them where they are.
bool times_rise(std::span<const wc::Pivot* const> pivots) {
  for (std::size_t i = 1; i < pivots.size(); ++i) {
    if (pivots[i - 1]->time_ms >= pivots[i]->time_ms) return false;
  }
  return true;
}

EntryList<PublicPivot> public_pivots(WaveFrameRole role, std::span<const wc::Pivot* const> pivots,
                                     std::optional<std::int64_t> provisional_from, const PreviousFrame& previous) {
  // The previous frame's engine pivots, each at the place of its public pivot.
  std::vector<const wc::Pivot*> before;
  const EntryList<PublicPivot>* was = nullptr;
  if (previous_of_role(previous, role) && times_rise(pivots)) {
    before = engine_pivots(*previous.analysis);
    if (before.size() == previous.frame->pivots.size() && times_rise(before)) was = &previous.frame->pivots;
  }
  EntryList<PublicPivot> out;
  out.reserve(pivots.size());
  for (std::size_t i = 0, j = 0; i < pivots.size(); ++i) {
    const wc::Pivot& p = *pivots[i];
    if (was != nullptr) {
      while (j < before.size() && before[j]->time_ms < p.time_ms) ++j;
      if (j < before.size() && same_public_pivot(*before[j], p) &&
          (*was)[j].provisional == pivot_provisional(p, provisional_from)) {
        out.share(was->entry(j));
        continue;
      }
    }
    out.push_back(pivot_to_public(role, p, provisional_from));
  }
  if (was == nullptr) {
    std::ranges::stable_sort(out.entries(), [](const auto& a, const auto& b) {
      return a->time_ms != b->time_ms ? a->time_ms < b->time_ms : a->id < b->id;
    });
  }
  return out;
}

PublicLeg leg_to_public(WaveFrameRole role, const wc::SearchEdge& e, bool provisional) {
  PublicLeg l;
  l.id = scoped_id("leg", role, e.id);
  l.start_pivot_id = pivot_public_id(role, e.start);
  l.end_pivot_id = pivot_public_id(role, e.end);
  l.direction = std::string(direction_text(e.direction));
  l.start_time_ms = e.start_time_ms;
  l.end_time_ms = e.end_time_ms;
  l.start_price = e.start_price;
  l.end_price = e.end_price;
  l.bar_count = e.bar_count;
  l.atr_multiple = e.atr_multiple;
  l.provisional = provisional;
  return l;
}

template <class ProvisionalPivots>
EntryList<PublicLeg> public_legs(WaveFrameRole role, std::span<const wc::SearchEdge> edges,
                                 const ProvisionalPivots& provisional_pivots, const PreviousFrame& previous) {
  const auto provisional = [&](const wc::SearchEdge& e) {
    return provisional_pivots.contains(e.start) || provisional_pivots.contains(e.end);
  };
  // The previous frame's public legs lie sorted by start time, end time,
  // then id. A leg whose two times no other leg there has was made from the
  // one engine edge of those times. The edge of a new edge's id is mostly at
  // its place; where edges came or went it is found by walking both lists
  // at once, as the engine keeps them sorted by id.
  std::span<const wc::SearchEdge> before;
  const EntryList<PublicLeg>* was = nullptr;
  if (previous_of_role(previous, role) && previous.analysis->graph.edges.size() == previous.frame->legs.size()) {
    before = previous.analysis->graph.edges;
    was = &previous.frame->legs;
  }
  const auto by_times = [](const PublicLeg& l) { return std::pair(l.start_time_ms, l.end_time_ms); };
  EntryList<PublicLeg> out;
  out.reserve(edges.size());
  for (std::size_t i = 0, k = 0; i < edges.size(); ++i) {
    const wc::SearchEdge& e = edges[i];
    if (was != nullptr) {
      while (k < before.size() && before[k].id < e.id) ++k;
      const wc::SearchEdge* earlier = i < before.size() && before[i].id == e.id ? &before[i]
                                      : k < before.size()                     ? &before[k]
                                                                              : nullptr;
      if (earlier != nullptr && same_public_leg(*earlier, e)) {
        const auto [first, last] =
            std::ranges::equal_range(*was, std::pair(e.start_time_ms, e.end_time_ms), std::less<>{}, by_times);
        if (last - first == 1 && first->provisional == provisional(e)) {
          out.share(was->entry(static_cast<std::size_t>(first - was->begin())));
          continue;
        }
      }
    }
    out.push_back(leg_to_public(role, e, provisional(e)));
  }
  std::ranges::stable_sort(out.entries(), [](const auto& a, const auto& b) {
    if (a->start_time_ms != b->start_time_ms) return a->start_time_ms < b->start_time_ms;
    if (a->end_time_ms != b->end_time_ms) return a->end_time_ms < b->end_time_ms;
    return a->id < b->id;
  });
  return out;
}

// A tree equal to the previous analysis's tree at its place converts the same.
SharedList<PublicRecursiveStructure> public_recursive_structures(WaveFrameRole role,
                                                                 std::span<const rc::RecursiveStructure> trees,
                                                                 const PreviousFrame& previous) {
  std::span<const rc::RecursiveStructure> before;
  std::span<const PublicRecursiveStructure> was;
  if (previous_of_role(previous, role) &&
      previous.analysis->recursion.structures.size() == previous.frame->recursive_structures.size()) {
    before = previous.analysis->recursion.structures;
    was = previous.frame->recursive_structures;
  }
  const auto same_at = [&](std::size_t i) { return i < before.size() && before[i] == trees[i]; };
  bool all_same = !was.empty() && was.size() == trees.size();
  for (std::size_t i = 0; i < trees.size() && all_same; ++i) all_same = same_at(i);
  if (all_same) return previous.frame->recursive_structures;
  std::vector<PublicRecursiveStructure> out;
  out.reserve(trees.size());
  for (std::size_t i = 0; i < trees.size(); ++i) {
    if (same_at(i)) {
      out.push_back(was[i]);
    } else {
      out.push_back(std::move(recursive_structures_to_public(role, trees.subspan(i, 1)).front()));
    }
  }
  return out;
}

}  // namespace

// The parts of a conversion share only what they read; each writes its own
// fields of the frame, and the candidate part keeps what the ordering reads.
struct PublicFrameConversion::State {
  State(const WaveFrameMeta& frame_meta, const wc::FrameAnalysis& frame_analysis, std::size_t buckets,
        const PreviousFrame& previous_frame)
      : meta(frame_meta), analysis(frame_analysis), index_buckets(buckets), previous(previous_frame) {}

  const WaveFrameMeta meta;
  const wc::FrameAnalysis& analysis;
  const std::size_t index_buckets;
  const PreviousFrame previous;
  PublicWaveFrame f;
  TreeIndex tree_index;
  std::vector<std::uint64_t> order_ranks;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> last_bar;

  void convert_pivots_legs_and_candidates();
  void convert_structures_and_states();
  PublicWaveFrame finish();
};

// Pivots, legs, then the candidates (which read the legs' engine ends and
// the recursive trees).
void PublicFrameConversion::State::convert_pivots_legs_and_candidates() {
  const WaveFrameRole role = meta.role;
  const auto provisional_from = meta.provisional_from_ms;

  // 1. Pivots, by time, then id.
  const auto pivots = engine_pivots(analysis);
  std::unordered_set<wc::PivotId, PivotIdHash> provisional_pivots(index_buckets);
  for (const wc::Pivot* p : pivots) {
    if (pivot_provisional(*p, provisional_from)) provisional_pivots.insert(p->id);
  }
  f.pivots = public_pivots(role, pivots, provisional_from, previous);

  // 2. Legs, by start time, end time, then id.
  const auto& edges = analysis.graph.edges;
  std::vector<LegRef> leg_refs;
  leg_refs.reserve(edges.size());
  for (const auto& e : edges) leg_refs.push_back(LegRef{e.id, e.start, e.end});
  f.legs = public_legs(role, edges, provisional_pivots, previous);

  // 3. One recursive tree per candidate key.
  tree_index = index_trees(analysis.recursion.structures, index_buckets);
  auto tree_of = [&](std::string_view key) { return tree_in(tree_index, key); };

  // 6. Classic candidates, then the combination candidates.
  const auto& classic = analysis.search.candidates;
  f.candidates.reserve(classic.size() + (analysis.combinations ? analysis.combinations->combinations.size() : 0));
  order_ranks.reserve(f.candidates.entries().capacity());
  const CandidateReuse reuse(role, provisional_from, previous);
  for (const auto& ranked : classic) {
    const auto* tree = tree_of(ranked.candidate.evaluation.candidate_key);
    const auto earlier = reuse.earlier(ranked);
    const auto taken = earlier ? reuse.taken(*earlier, ranked, tree) : CandidateReuse::Taken::None;
    if (taken == CandidateReuse::Taken::Whole) {
      f.candidates.share(reuse.entry(*earlier));
    } else if (taken == CandidateReuse::Taken::Unranked) {
      f.candidates.push_back(reranked_candidate(*earlier->published, ranked));
    } else {
      f.candidates.push_back(
          classic_candidate_to_public(role, ranked, provisional_from, tree, earlier ? &*earlier : nullptr));
    }
    order_ranks.push_back(ranked.rank);
  }
  limit = classic.size();
  if (analysis.combinations) {
    const auto& combos = analysis.combinations->combinations;
    limit = std::max<std::uint64_t>(limit, combos.size());
    for (const auto& combo : combos) {
      f.candidates.push_back(combination_candidate_to_public(role, analysis.rule_set, leg_refs, combo,
                                                             provisional_from,
                                                             tree_of(combo.evaluation.candidate_id)));
      order_ranks.push_back(f.candidates.back().rank);
    }
  }

  // 7. Variants of classic-v5.
  if (analysis.variants) {
    for (const auto& v : analysis.variants->variants) {
      f.v5_candidates.push_back(v5_candidate_to_public(role, v, provisional_from));
    }
  }
}

// The recursive structures, the current wave and the developing states.
void PublicFrameConversion::State::convert_structures_and_states() {
  const WaveFrameRole role = meta.role;

  // 4. and 5. Recursive structures and the current wave.
  f.recursive_structures = public_recursive_structures(role, analysis.recursion.structures, previous);
  EarlierCurrentWave earlier_wave;
  if (previous_of_role(previous, role)) {
    earlier_wave = {&previous.analysis->current_wave, &previous.frame->current_wave};
  }
  f.current_wave = current_wave_to_public(role, analysis.current_wave, earlier_wave);

  // 8. Developing states: the latest developing pivot by bar, then time, the
  // later one in engine order on a full tie.
  std::optional<wc::PivotId> latest_developing;
  const wc::Pivot* latest = nullptr;
  each_engine_pivot(analysis, [&](const wc::Pivot& p) {
    if (p.state != wc::PivotState::Developing) return;
    if (latest == nullptr || std::tie(p.bar_index, p.time_ms) >= std::tie(latest->bar_index, latest->time_ms)) {
      latest = &p;
    }
  });
  if (latest != nullptr) latest_developing = latest->id;
  f.developing_states =
      developing_prefixes_to_public(role, analysis.developing_prefixes.prefixes, latest_developing, last_bar);
  for (const auto& d : f.developing_states) {
    if (d.is_current) {
      f.current_developing_state_id = d.id;
      break;
    }
  }
}

PublicWaveFrame PublicFrameConversion::State::finish() {
  // 9. and 10. Order, window, cut, ranks and the current candidate.
  RecursiveCandidateIds recursive_ids;
  for (const auto& [key, tree] : tree_index) recursive_ids.insert(scoped_id("candidate", meta.role, key));
  order_candidates(f.candidates, order_ranks, limit, recursive_ids);
  f.current_candidate_id = mark_current_candidates(f.candidates, f.pivots, last_bar);
  // 11.
  if (!f.candidates.empty()) f.selected_candidate_id = f.candidates.front().id;
  // 12.
  f.diagnostics = frame_diagnostics(analysis);
  return std::move(f);
}

PublicFrameConversion::PublicFrameConversion(const WaveFrameMeta& meta, const wc::FrameAnalysis& analysis,
                                             std::size_t index_buckets, const PreviousFrame& previous)
    : state_(std::make_unique<State>(meta, analysis, index_buckets, previous)) {
  PublicWaveFrame& f = state_->f;
  f.role = meta.role;
  f.granularity = meta.granularity;
  f.profile = meta.profile;
  f.source_start_ms = meta.source_start_ms;
  f.source_end_exclusive_ms = meta.source_end_exclusive_ms;
  f.source_fingerprint = std::string(meta.source_fingerprint);
  f.bar_count = analysis.bar_count;
  f.warmup_bar_count = meta.warmup_bar_count;
  f.has_forming_bar = meta.has_forming_bar;
  f.confirmed_through_ms = meta.confirmed_through_ms;
  f.provisional_from_ms = meta.provisional_from_ms;
  state_->last_bar =
      analysis.bar_count == 0 ? std::nullopt : std::optional<std::uint64_t>(analysis.bar_count - 1);
}

PublicFrameConversion::~PublicFrameConversion() = default;

void PublicFrameConversion::convert(std::size_t part) {
  if (part == 0) {
    state_->convert_pivots_legs_and_candidates();
  } else {
    state_->convert_structures_and_states();
  }
}

ModelResult<PublicWaveFrame> PublicFrameConversion::finish() { return state_->finish(); }

ModelResult<PublicWaveFrame> to_public_result(const WaveFrameMeta& meta, const wc::FrameAnalysis& analysis,
                                              std::size_t index_buckets, const PreviousFrame& previous) {
  PublicFrameConversion conversion(meta, analysis, index_buckets, previous);
  for (std::size_t part = 0; part < PublicFrameConversion::kParts; ++part) conversion.convert(part);
  return conversion.finish();
}

}  // namespace vd::wave_types
