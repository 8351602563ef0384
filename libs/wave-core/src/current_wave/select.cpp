/*
 * Builds the list of possible current counts from several search results and picks the one to
 * show. Ranked candidates, combinations, window extensions and developing prefixes are each turned
 * into a hypothesis whose id comes from its rule set, pattern, direction and points, so the same
 * count found twice meets itself in one collector and the better record stays. Afterwards each is
 * marked current or not by how close its end lies to the latest bar and pivots, and the list is
 * sorted, cut and given a selected id. Validated trees and C windows add state, stage and evidence
 * along the way.
 */
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "wave_core/current_wave.hpp"

namespace vd::wave_core::current_wave {

namespace {

using R = child_grammar::WaveRole;
using Reason = HypothesisReason;

// A code beyond the table gives an empty view instead of reading past the end.
template <std::size_t N>
std::string_view text_at(const std::array<std::string_view, N>& texts, std::uint8_t code) {
  return code < N ? texts[code] : std::string_view();
}

void sort_evidence(std::vector<Reason>& evidence) {
  std::sort(evidence.begin(), evidence.end());
  evidence.erase(std::unique(evidence.begin(), evidence.end()), evidence.end());
}

// The common fields of a hypothesis made from a count: identities, points
// and the end point.
CurrentWaveHypothesis from_points(const RuleSet& rule_set, WavePattern pattern, WaveDirection direction,
                                  std::span<const WavePivot> points) {
  // The points must not be empty, since the last one is read below; the callers skip empty lists
  // before coming here.
  CurrentWaveIds ids = current_wave_ids(rule_set, pattern, direction, points);
  CurrentWaveHypothesis h;
  h.id = std::move(ids.id);
  h.lineage_id = std::move(ids.lineage_id);
  h.scope_id = std::move(ids.scope_id);
  h.pattern_type = pattern;
  h.direction = direction;
  h.pivot_ids.reserve(points.size());
  for (const WavePivot& p : points) h.pivot_ids.push_back(p.id);
  h.endpoint_bar_index = points.back().bar_index;
  h.endpoint_time_ms = points.back().time_ms;
  h.terminal_pivot_state = points.back().state;
  // A complete count has all its points, so the target equals their number. Developing prefixes
  // overwrite it with the larger pattern's own target.
  h.target_point_count = points.size();
  return h;
}

// Reaching the requested depth is not enough: an unresolved reason or an unconfirmed terminal also
// keeps the tree from counting as validated.
bool fully_validated(const RecursiveStructure& tree) {
  return tree.state == RecursiveTreeState::RecursivelyValidated && tree.validated_depth >= tree.requested_depth &&
         tree.unresolved_reasons.empty() && tree.all_terminals_confirmed;
}

// How far wave C of the tree's root has been proven: the roles of its
// proven candidate children, One to Five.
std::optional<CWaveStage> tree_stage(const RecursiveStructure& tree) {
  // Proofs refer to their children by node id, so they are indexed first. If a node id occurs
  // twice, the first proof is used.
  std::map<std::uint16_t, const recursive::RecursiveProof*> by_node;
  for (const recursive::RecursiveProof& proof : tree.proofs) by_node.emplace(proof.node.value, &proof);
  const auto root = by_node.find(tree.grammar.root.value);
  if (root == by_node.end()) return std::nullopt;
  const recursive::RecursiveProof* wave_c = nullptr;
  // The first child of the root with role C is taken, and children without a proof are passed
  // over.
  for (const ChildWaveNodeId child : root->second->child_nodes) {
    const auto found = by_node.find(child.value);
    if (found != by_node.end() && found->second->role == R::C) {
      wave_c = found->second;
      break;
    }
  }
  if (wave_c == nullptr) return std::nullopt;
  std::set<R> roles;
  for (const ChildWaveNodeId child : wave_c->child_nodes) {
    const auto found = by_node.find(child.value);
    if (found == by_node.end()) continue;
    const recursive::RecursiveProof& proof = *found->second;
    // A child counts only if it rests on a candidate of its own; one that ended at plain geometry
    // proves no inner structure.
    if (proof.candidate_id && proof.status != recursive::ProofStatus::GeometryTerminal) roles.insert(proof.role);
  }
  // The stage stops at the first gap: proven roles One, Two and Four give C2, because Three is
  // missing.
  if (!roles.contains(R::One)) return std::nullopt;
  if (!roles.contains(R::Two)) return CWaveStage::C1;
  if (!roles.contains(R::Three)) return CWaveStage::C2;
  if (!roles.contains(R::Four)) return CWaveStage::C3;
  if (!roles.contains(R::Five)) return CWaveStage::C4;
  return CWaveStage::C5;
}

// Whether a newcomer with the same id replaces the stored hypothesis.
bool better_than(const CurrentWaveHypothesis& a, const CurrentWaveHypothesis& b) {
  // The more advanced state wins, then the deeper validation, then the lower source rank, then the
  // smaller source id. Full equality returns false, so the stored record stays.
  if (a.state != b.state) return a.state > b.state;
  if (a.recursive_validated_depth != b.recursive_validated_depth) {
    return a.recursive_validated_depth > b.recursive_validated_depth;
  }
  if (a.source_rank != b.source_rank) return a.source_rank < b.source_rank;  // absent is smaller
  return a.source_id < b.source_id;
}

using WindowKey = std::pair<PivotId, WaveDirection>;

// Holds one hypothesis per id, in id order, which makes the later walk independent of the order in
// which the sources were added.
class Collector {
 public:
  void merge(CurrentWaveHypothesis h) {
    // try_emplace puts an empty record in place for a new id, so the inserted flag must be tested
    // first; comparing against that blank would be meaningless.
    auto [it, inserted] = by_id_.try_emplace(h.id);
    if (inserted || better_than(h, it->second)) it->second = std::move(h);
  }
  void insert_new(CurrentWaveHypothesis h) {
    // The key is copied before the record is moved, since both are passed in the same call. An id
    // already stored keeps its record.
    const std::string id = h.id;
    by_id_.try_emplace(id, std::move(h));
  }
  bool contains(const std::string& id) const { return by_id_.contains(id); }
  std::map<std::string, CurrentWaveHypothesis>& all() { return by_id_; }

 private:
  std::map<std::string, CurrentWaveHypothesis> by_id_;
};

}  // namespace

// The enumerator's value is the index into the table, here and in the four functions below, so a
// new enumerator needs its text at the same position.
std::string_view hypothesis_state_text(HypothesisState s) {
  static constexpr std::array<std::string_view, 8> kTexts = {
      "candidate", "developing", "partial", "structurallyComplete", "endpointConfirmed", "confirmed", "invalidated",
      "replaced"};
  return text_at(kTexts, static_cast<std::uint8_t>(s));
}

std::string_view source_kind_text(HypothesisSourceKind k) {
  static constexpr std::array<std::string_view, 4> kTexts = {"developingPrefix", "classicCandidate",
                                                             "combinationCandidate", "cWindowExtension"};
  return text_at(kTexts, static_cast<std::uint8_t>(k));
}

std::string_view c_wave_stage_text(CWaveStage s) {
  static constexpr std::array<std::string_view, 6> kTexts = {"c1", "c2", "c3", "c4", "c5", "confirmed"};
  return text_at(kTexts, static_cast<std::uint8_t>(s));
}

std::string_view transition_kind_text(HypothesisTransitionKind k) {
  static constexpr std::array<std::string_view, 3> kTexts = {"advanced", "invalidated", "replaced"};
  return text_at(kTexts, static_cast<std::uint8_t>(k));
}

std::string_view hypothesis_reason_text(HypothesisReason r) {
  static constexpr std::array<std::string_view, 14> kTexts = {
      "prefixHardRulesNotViolated",   "topLevelGeometryValidated",      "terminalPivotDeveloping",
      "terminalPivotConfirmed",       "recursiveGrammarObserved",       "recursiveGrammarValidated",
      "recursiveGrammarIncomplete",   "recursiveTreeTruncated",         "completeFiveThreeFive",
      "allRecursiveTerminalsConfirmed", "priorStatePreserved",          "hardInvalidationBreached",
      "supersedingStructureObserved", "cWaveChildStructureObserved"};
  return text_at(kTexts, static_cast<std::uint8_t>(r));
}

// Reads how many legs of wave C the window's search has found. A state qualifies if it ends at
// c_end, or if it passes through c_end and ends at the newest developing pivot. When none
// qualifies, the default result is returned.
CWaveStageResult c_wave_stage_from_window(const CWaveWindow& window, const PivotId& c_end,
                                          const std::optional<PivotId>& latest_developing) {
  for (const DevelopingState& d : window.developing_states) {
    if (d.points.empty()) continue;
    const WavePivot& last = d.points.back();
    const bool ends_at_c = last.id == c_end;
    const bool runs_past_c = latest_developing && last.id == *latest_developing &&
                             std::any_of(d.points.begin(), d.points.end(),
                                         [&](const WavePivot& p) { return p.id == c_end; });
    if (!ends_at_c && !runs_past_c) continue;
    const bool developing = last.state == PivotState::Developing;
    // One leg between confirmed points is the minimum: two points if the last is confirmed, three
    // if it is still developing, because the leg to a developing point is not counted.
    if (d.points.size() <= (developing ? 2u : 1u)) continue;
    // The first qualifying state in the search's order is the chosen one.
    const std::size_t k = d.points.size() - 1 - (developing ? 1 : 0);
    CWaveStageResult out;
    if (k > 0) out.stage = static_cast<CWaveStage>(std::min<std::size_t>(k, 5) - 1);
    // Tells the caller that this wave C reaches the newest developing pivot, which later makes the
    // count current whatever its distance in bars.
    out.current = latest_developing && *latest_developing == last.id;
    return out;
  }
  return {};
}

// Turns one complete candidate into a hypothesis. The tree, the projection and the window stage
// are all optional, and each adds its own fields and evidence when present.
CurrentWaveHypothesis hypothesis_from_candidate(const RuleSet& rule_set, const CandidateSource& source,
                                                HypothesisSourceKind kind, const RecursiveStructure* tree,
                                                std::optional<CWaveStage> window_stage) {
  CurrentWaveHypothesis h = from_points(rule_set, source.pattern, source.direction, source.points);
  h.source_id = std::string(source.id);
  h.source_kind = kind;
  h.source_rank = source.rank;
  // Without a projection this function sets no invalidation levels, and a count with no levels
  // cannot be breached in later runs.
  if (source.projection != nullptr) {
    h.invalidation = source.projection->definition.hard_invalidation_levels;
    h.projection_id = source.projection->projection_id;
  }
  const bool confirmed_end = h.terminal_pivot_state == PivotState::Confirmed;
  const bool validated = tree != nullptr && fully_validated(*tree);
  // A fully validated tree outranks the state of the last pivot. Without one, a confirmed end
  // gives EndpointConfirmed and any other end StructurallyComplete.
  if (validated) {
    h.state = HypothesisState::Confirmed;
  } else {
    h.state = confirmed_end ? HypothesisState::EndpointConfirmed : HypothesisState::StructurallyComplete;
  }

  h.c_wave_stage = window_stage;
  // Both the candidate and the tree's parent must be zigzags, since only then does the root's wave
  // C describe this count's own.
  if (tree != nullptr && source.pattern == WavePattern::Zigzag && tree->parent_pattern_type == WavePattern::Zigzag) {
    if (validated && tree->wave_c_child_structure_observed) {
      h.c_wave_stage = CWaveStage::Confirmed;
    } else if (const auto from_tree = tree_stage(*tree)) {
      // The tree can raise the window's stage but not lower it: window C2 and tree C4 give C4, and
      // window C4 and tree C2 also give C4.
      h.c_wave_stage = window_stage ? std::max(*window_stage, *from_tree) : *from_tree;
    }
  }

  h.evidence = {Reason::TopLevelGeometryValidated,
                confirmed_end ? Reason::TerminalPivotConfirmed : Reason::TerminalPivotDeveloping};
  if (tree != nullptr) {
    h.recursive_tree_id = tree->tree_id;
    h.recursive_requested_depth = tree->requested_depth;
    h.recursive_validated_depth = tree->validated_depth;
    h.recursive_state = tree->state;
    h.recursive_unresolved_reasons = tree->unresolved_reasons;
    h.complete_five_three_five = tree->wave_c_child_structure_observed;
    h.all_recursive_terminals_confirmed = tree->all_terminals_confirmed;
    h.evidence.push_back(Reason::RecursiveGrammarObserved);
    if (validated) {
      h.evidence.push_back(Reason::RecursiveGrammarValidated);
    } else {
      h.evidence.push_back(Reason::RecursiveGrammarIncomplete);
      if (tree->state == RecursiveTreeState::Truncated) h.evidence.push_back(Reason::RecursiveTreeTruncated);
    }
    if (tree->wave_c_child_structure_observed) h.evidence.push_back(Reason::CompleteFiveThreeFive);
    if (tree->all_terminals_confirmed) h.evidence.push_back(Reason::AllRecursiveTerminalsConfirmed);
  }
  // This reason stands for the window's reading only; a stage that came from the tree alone does
  // not add it.
  if (window_stage) h.evidence.push_back(Reason::CWaveChildStructureObserved);
  sort_evidence(h.evidence);
  return h;
}

// Sorts the hypotheses, cuts them to the limit, picks the selected one and stamps the profile. It
// reads only the list itself, so it can be run again after the list has changed.
void rank_and_select(CurrentWave& wave) {
  auto& list = wave.hypotheses;
  static constexpr std::uint64_t kNoRank = UINT64_MAX;
  // The records are large: sort their places, then move each once.
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key = [&](std::size_t i) {
    const CurrentWaveHypothesis& h = list[i];
    // Smaller sorts first, and false comes before true. That puts current counts first, then later
    // end bars, then developing ends, then more advanced states, then lower ranks, with missing
    // ranks last. A current count ending at bar 100 therefore precedes one ending at bar 98 even
    // if the latter is Confirmed.
    return std::make_tuple(!h.is_current, UINT64_MAX - h.endpoint_bar_index,
                           h.terminal_pivot_state != PivotState::Developing, -static_cast<int>(h.state),
                           h.source_rank.value_or(kNoRank));
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto ka = key(a);
    const auto kb = key(b);
    if (ka != kb) return ka < kb;
    return list[a].id < list[b].id;
  });
  // The cut follows the sort, so the lowest-ranked entries are the ones lost.
  if (order.size() > kMaxHypotheses) order.resize(kMaxHypotheses);
  std::vector<CurrentWaveHypothesis> ranked;
  ranked.reserve(order.size());
  // Moving has to wait until sorting is done, because the comparison reads the records in their
  // old places.
  for (const std::size_t i : order) ranked.push_back(std::move(list[i]));
  list = std::move(ranked);
  wave.selected_hypothesis_id.reset();
  for (const CurrentWaveHypothesis& h : list) {
    // Current counts sort to the front, so this is either the first entry or none, and without a
    // current count nothing is selected.
    if (h.is_current) {
      wave.selected_hypothesis_id = h.id;
      break;
    }
  }
  wave.profile = std::string(kCurrentWaveProfile);
}

CurrentWave select_current_wave(const RuleSet& rule_set, std::int64_t cursor_time_ms, std::uint64_t bar_count,
                                std::span<const WavePivot> pivots, std::span<const RankedCandidate> ranked,
                                std::span<const RankedCandidate> second_ranked,
                                std::span<const DevelopingState> developing_states,
                                std::span<const CWaveWindow> windows,
                                std::span<const RecursiveStructure> structures,
                                const combination::CombinationSearchOutcome* combinations,
                                const CancelFlag* cancel) {
  // Wraps each ranked candidate in the lighter form the other overload takes. The entries point at
  // the caller's projections, and the temporary lists live until that call returns.
  const auto sources = [](std::span<const RankedCandidate> list) {
    std::vector<CandidateSource> out;
    out.reserve(list.size());
    for (const RankedCandidate& c : list) {
      out.push_back(CandidateSource{c.id, c.points, c.evaluation.direction, c.evaluation.pattern, c.rank,
                                    &c.projection});
    }
    return out;
  };
  return select_current_wave(rule_set, cursor_time_ms, bar_count, pivots, sources(ranked), sources(second_ranked),
                             developing_states, windows, structures, combinations, cancel);
}

CurrentWave select_current_wave(const RuleSet& rule_set, std::int64_t cursor_time_ms, std::uint64_t bar_count,
                                std::span<const WavePivot> pivots, std::span<const CandidateSource> ranked,
                                std::span<const CandidateSource> second_ranked,
                                std::span<const DevelopingState> developing_states,
                                std::span<const CWaveWindow> windows,
                                std::span<const RecursiveStructure> structures,
                                const combination::CombinationSearchOutcome* combinations,
                                const CancelFlag* cancel) {
  // A raised flag stops the selection between its sources; the caller
  // discards what it returns then.
  const auto stop = [cancel] { return cancel != nullptr && is_cancelled(*cancel); };
  // One structure per candidate: deeper, then not truncated, then smaller ids.
  std::map<std::string_view, const RecursiveStructure*> trees;
  for (const RecursiveStructure& s : structures) {
    auto [it, inserted] = trees.try_emplace(s.source_candidate_id, &s);
    if (inserted) continue;
    const RecursiveStructure& kept = *it->second;
    const auto rank = [](const RecursiveStructure& t) {
      // The smaller tuple wins, so the depth is turned round. Depth 2 beats depth 1 even when the
      // deeper tree is truncated; truncation matters only at equal depth.
      return std::make_tuple(UINT64_MAX - t.validated_depth, t.state == RecursiveTreeState::Truncated,
                             std::string_view(t.lineage_grammar_id), std::string_view(t.tree_id));
    };
    if (rank(s) < rank(kept)) it->second = &s;
  }
  const auto tree_of = [&](std::string_view id) -> const RecursiveStructure* {
    const auto found = trees.find(id);
    return found == trees.end() ? nullptr : found->second;
  };

  // One window per key; the last one given wins.
  std::map<WindowKey, const CWaveWindow*> window_index;
  for (const CWaveWindow& w : windows) window_index[{w.start, w.direction}] = &w;
  const auto window_of = [&](const PivotId& start, WaveDirection direction) -> const CWaveWindow* {
    const auto found = window_index.find({start, direction});
    return found == window_index.end() ? nullptr : found->second;
  };

  std::optional<PivotId> latest_developing;
  {
    const WavePivot* latest = nullptr;
    for (const WavePivot& p : pivots) {
      if (p.state != PivotState::Developing) continue;
      // On a tie in bar and time, the pivot given later in the list wins.
      if (latest == nullptr || std::pair(p.bar_index, p.time_ms) >= std::pair(latest->bar_index, latest->time_ms)) {
        latest = &p;
      }
    }
    if (latest != nullptr) latest_developing = latest->id;
  }

  // A zigzag's wave C is read from the window that starts at its third point.
  const auto zigzag_window_stage = [&](WavePattern pattern, WaveDirection direction,
                                       std::span<const WavePivot> points) -> CWaveStageResult {
    // Four points make a whole zigzag, so points[2] starts wave C and points[3] ends it. Shorter
    // prefixes have no finished wave C to look up.
    if (pattern != WavePattern::Zigzag || points.size() != 4) return {};
    const CWaveWindow* window = window_of(points[2].id, direction);
    if (window == nullptr) return {};
    return c_wave_stage_from_window(*window, points[3].id, latest_developing);
  };

  Collector collected;
  std::set<std::string> window_current;
  // Both lists go into the same collector, so a count present in both keeps only the better
  // record.
  for (const auto list : {ranked, second_ranked}) {
    for (const CandidateSource& source : list) {
      if (source.points.empty()) continue;
      const CWaveStageResult window = zigzag_window_stage(source.pattern, source.direction, source.points);
      CurrentWaveHypothesis h = hypothesis_from_candidate(rule_set, source, HypothesisSourceKind::ClassicCandidate,
                                                          tree_of(source.id), window.stage);
      // Noted before the record is moved away. The mark belongs to the id, so it holds even if the
      // merge keeps another record with that id.
      if (window.current) window_current.insert(h.id);
      collected.merge(std::move(h));
    }
  }

  if (stop()) return {};
  if (combinations != nullptr) {
    for (const combination::CombinationCandidate& c : combinations->combinations) {
      if (c.geometry.pivots.empty()) continue;
      const CandidateSource source{c.evaluation.candidate_id, c.geometry.pivots, c.evaluation.direction,
                                   c.evaluation.pattern_type, c.rank, &c.completion_projection.delegated_projection};
      // Combinations get no window stage, since windows are read for zigzags only.
      collected.merge(hypothesis_from_candidate(rule_set, source, HypothesisSourceKind::CombinationCandidate,
                                                tree_of(c.evaluation.candidate_id), std::nullopt));
    }
  }

  if (stop()) return {};
  for (const CWaveWindow& window : windows) {
    for (const CWindowExtension& e : window.extensions) {
      if (e.points.empty()) continue;
      CurrentWaveHypothesis h = from_points(rule_set, e.pattern, e.direction, e.points);
      // An extension only fills a gap. A count already found as a candidate or combination keeps
      // its richer record.
      if (collected.contains(h.id)) continue;
      h.source_id = "c-window-extension:" + h.id;
      h.source_kind = HypothesisSourceKind::CWindowExtension;
      const bool confirmed_end = h.terminal_pivot_state == PivotState::Confirmed;
      h.state = confirmed_end ? HypothesisState::EndpointConfirmed : HypothesisState::StructurallyComplete;
      // The window is at hand here, so it is read directly instead of being looked up by start and
      // direction. Only the stage is used; the current flag is left aside.
      h.c_wave_stage = c_wave_stage_from_window(window, e.points.back().id, latest_developing).stage;
      h.evidence = {Reason::TopLevelGeometryValidated,
                    confirmed_end ? Reason::TerminalPivotConfirmed : Reason::TerminalPivotDeveloping};
      if (h.c_wave_stage) h.evidence.push_back(Reason::CWaveChildStructureObserved);
      sort_evidence(h.evidence);
      collected.insert_new(std::move(h));
    }
  }

  // The count goes up before empty states are skipped, so a rank is the state's place in the given
  // list, starting at 1.
  std::uint64_t position = 0;
  for (const DevelopingState& d : developing_states) {
    ++position;
    if (d.points.empty()) continue;
    CurrentWaveHypothesis h = from_points(rule_set, d.pattern, d.direction, d.points);
    h.source_id = d.priority_key.stable_path_id;
    h.source_kind = HypothesisSourceKind::DevelopingPrefix;
    h.source_rank = position;
    h.target_point_count = d.target_point_count;
    const std::size_t n = d.points.size();
    // Two points give Candidate, three Developing, four or more Partial. All of these lie below
    // StructurallyComplete, so a prefix cannot displace a complete count with the same id in the
    // merge below.
    h.state = n < 3 ? HypothesisState::Candidate : n == 3 ? HypothesisState::Developing : HypothesisState::Partial;
    h.c_wave_stage = zigzag_window_stage(d.pattern, d.direction, d.points).stage;
    h.evidence = {Reason::PrefixHardRulesNotViolated, Reason::TerminalPivotDeveloping};
    if (h.c_wave_stage) h.evidence.push_back(Reason::CWaveChildStructureObserved);
    sort_evidence(h.evidence);
    collected.merge(std::move(h));
  }

  if (stop()) return {};
  // The first place each pivot id takes in the frame's list.
  std::map<PivotId, std::size_t> first_place;
  // try_emplace keeps the first place if an id occurs more than once.
  for (std::size_t i = 0; i < pivots.size(); ++i) first_place.try_emplace(pivots[i].id, i);

  CurrentWave wave;
  wave.cursor_time_ms = cursor_time_ms;
  wave.hypotheses.reserve(collected.all().size());
  for (auto& [id, h] : collected.all()) {
    bool current = false;
    // The tests run in this order to guard the unsigned arithmetic: bar_count - 1 needs at least
    // one bar, and the distance needs an end no later than the last bar.
    if (bar_count > 0 && !h.pivot_ids.empty() && h.endpoint_bar_index <= bar_count - 1 &&
        (bar_count - 1) - h.endpoint_bar_index <= kCurrentEndpointBars) {
      const PivotId& last = h.pivot_ids.back();
      if (h.source_kind == HypothesisSourceKind::DevelopingPrefix) {
        // A prefix is current only while it ends at the newest developing pivot itself.
        current = h.terminal_pivot_state == PivotState::Developing && latest_developing && *latest_developing == last;
      } else {
        const auto found = first_place.find(last);
        // Other counts may end at one of the last two pivots. With 10 pivots, places 8 and 9
        // qualify, since 8 + 2 >= 10, while place 7 does not.
        current = found != first_place.end() && found->second + 2 >= pivots.size();
      }
    }
    // A mark from the window stands by itself and overrides the distance tests above.
    h.is_current = current || window_current.contains(id);
    wave.hypotheses.push_back(std::move(h));
  }
  if (stop()) return {};
  rank_and_select(wave);
  return wave;
}

}  // namespace vd::wave_core::current_wave
