/*
 * Ranks, deduplicates and trims recursion candidates, builds them from combination and wave
 * counts, and prepares what a search stage needs. The conversions fill the same key numbers and
 * id, and one ordering over these drives sorting, removal of duplicates and trimming, so
 * candidates from different sources can be compared directly. The list helpers work both on
 * candidates held by value and on pointers to them. Stage setup checks cancellation, tick size and
 * rule set, in that order, before it obtains a search graph.
 */
#include "wave_core/search/recursion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

namespace vd::wave_core::search {
namespace {

// The six key numbers in the priority order: -1, 0, 1 like a comparison.
int compare_key_numbers(const RecursionCandidate& a, const RecursionCandidate& b) {
  // The larger value ranks first for the confirmed points, both strengths and the end time; the
  // smaller one for skipped pivots and pattern priority. A later number counts only when all
  // before it tie: 4 confirmed points with strength 100 go ahead of 3 with strength 900.
  if (a.confirmed_point_count != b.confirmed_point_count) return a.confirmed_point_count > b.confirmed_point_count ? -1 : 1;
  if (a.minimum_strength_milli != b.minimum_strength_milli) return a.minimum_strength_milli > b.minimum_strength_milli ? -1 : 1;
  if (a.total_strength_milli != b.total_strength_milli) return a.total_strength_milli > b.total_strength_milli ? -1 : 1;
  if (a.skipped_internal_pivot_count != b.skipped_internal_pivot_count) {
    return a.skipped_internal_pivot_count < b.skipped_internal_pivot_count ? -1 : 1;
  }
  if (a.end_time_ms != b.end_time_ms) return a.end_time_ms > b.end_time_ms ? -1 : 1;
  if (a.pattern_priority != b.pattern_priority) return a.pattern_priority < b.pattern_priority ? -1 : 1;
  return 0;
}

// The defaulted comparison is what lets trim keep these in a std::set; two candidates share a span
// only if both end pivots and the direction agree.
struct Span {
  PivotId first;
  PivotId last;
  WaveDirection direction;
  auto operator<=>(const Span&) const = default;
};

// Takes the direction from the end prices, not from the candidate's own direction field. A
// candidate with no pivots or no price change has no span.
std::optional<Span> span_of(const RecursionCandidate& c) {
  if (c.pivots.empty()) return std::nullopt;
  const Pivot& first = c.pivots.front();
  const Pivot& last = c.pivots.back();
  if (last.price > first.price) return Span{first.id, last.id, WaveDirection::Up};
  if (last.price < first.price) return Span{first.id, last.id, WaveDirection::Down};
  return std::nullopt;  // equal, or a NaN
}

std::uint64_t combination_pattern_priority(WavePattern p) {
  switch (p) {
    case WavePattern::DoubleZigzag: return 0;
    case WavePattern::TripleZigzag: return 1;
    case WavePattern::Wxy: return 2;
    case WavePattern::Wxyxz: return 3;
    // Lower numbers rank first, so any other pattern loses a tie against these four.
    default: return std::numeric_limits<std::uint64_t>::max();
  }
}

}  // namespace

std::int64_t saturating_strength_product(std::uint64_t mean, std::uint64_t count) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (mean == 0 || count == 0) return 0;
  // Dividing avoids overflowing in the test itself, and the zero check above keeps the divisor
  // valid. With count 2, a mean of 2^62 exceeds kMax / 2 and the result is held at kMax; a mean of
  // 5000 gives 10000.
  if (mean > kMax / count) return static_cast<std::int64_t>(kMax);
  return static_cast<std::int64_t>(mean * count);
}

bool recursion_candidate_before(const RecursionCandidate& a, const RecursionCandidate& b) {
  const int c = compare_key_numbers(a, b);
  if (c != 0) return c < 0;
  // The id settles full ties, so the order of candidates with different ids never depends on their
  // input order.
  return a.id < b.id;
}

namespace {

// The candidate an entry of a list stands for: itself, or the one it points to.
const RecursionCandidate& entry(const RecursionCandidate& c) { return c; }
// List pointers must not be null. These two overloads let one sort and one trim serve both kinds
// of list.
const RecursionCandidate& entry(const RecursionCandidate* c) { return *c; }

template <class Entry>
void sort_unique(std::vector<Entry>& list) {
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(),
                   [](const Entry& a, const Entry& b) { return recursion_candidate_before(entry(a), entry(b)); });
  // std::unique compares neighbours only, so this relies on entries with the same id having the
  // same key numbers, which puts them side by side. The stable sort then keeps the one that came
  // first in the input.
  list.erase(std::unique(list.begin(), list.end(),
                         [](const Entry& kept, const Entry& next) { return entry(kept).id == entry(next).id; }),
             list.end());
}

// Leaves the list sorted and free of duplicates even when nothing is cut. The result is true only
// if distinct candidates were dropped for the limit; removing duplicates alone gives false.
template <class Entry>
bool trim(std::vector<Entry>& candidates, std::uint64_t limit) {
  sort_unique(candidates);
  if (candidates.size() <= limit) return false;
  std::vector<Entry> result;
  result.reserve(limit);
  std::set<Span> spans;
  std::set<std::string> ids;
  // Every span keeps its best candidate before any span gets a second one.
  for (const Entry& c : candidates) {
    if (result.size() >= limit) break;
    const auto span = span_of(entry(c));
    // With limit 3 and ranked A, B, C, D, where only C has a different span, this pass takes A and
    // C, and the next one adds B. Candidates without a span wait for that second pass.
    if (!span || !spans.insert(*span).second) continue;
    ids.insert(entry(c).id);
    result.push_back(c);
  }
  for (const Entry& c : candidates) {
    if (result.size() >= limit) break;
    if (ids.insert(entry(c).id).second) result.push_back(c);
  }
  if (result.size() >= 2) {
    // The two passes append out of rank order (A, C, B in that example), so the order is restored
    // here.
    std::stable_sort(result.begin(), result.end(),
                     [](const Entry& a, const Entry& b) { return recursion_candidate_before(entry(a), entry(b)); });
  }
  candidates = std::move(result);
  return true;
}

}  // namespace

void sort_unique_candidates(std::vector<RecursionCandidate>& list) { sort_unique(list); }
void sort_unique_candidates(std::vector<const RecursionCandidate*>& list) { sort_unique(list); }

// A shallower candidate comes first whatever its key numbers. search_recursive_seeds orders its
// finished pool this way, while its trims go by key numbers alone.
bool recursion_depth_before(const RecursionCandidate& a, const RecursionCandidate& b) {
  if (a.depth != b.depth) return a.depth < b.depth;
  return recursion_candidate_before(a, b);
}

bool trim_candidates(std::vector<RecursionCandidate>& candidates, std::uint64_t limit) {
  return trim(candidates, limit);
}
// Drops pointers only; the candidates themselves are not touched and must outlive the list.
bool trim_candidates(std::vector<const RecursionCandidate*>& candidates, std::uint64_t limit) {
  return trim(candidates, limit);
}

std::vector<RecursionCandidate> combination_recursion_candidates(
    std::span<const combination::CombinationCandidate> combinations) {
  std::vector<RecursionCandidate> out;
  out.reserve(combinations.size());
  for (const combination::CombinationCandidate& c : combinations) {
    RecursionCandidate r;
    r.projection = CombinationProjectionRecord{c.evaluation, c.completion_projection};
    r.id = c.evaluation.candidate_id;
    r.stable_path_id = r.id;
    // Anchor order must be kept: the end time below and span_of read the first and last pivots as
    // the ends of the count.
    for (const combination::CombinationAnchor& a : c.geometry.anchors) r.pivots.push_back(a.pivot);
    r.confirmed_point_count = c.score.confirmed_component_count;
    r.minimum_strength_milli = c.score.weakest_component_basis_points;
    // Mean times number of sources stands in for a sum: a mean of 6000 over 3 sources gives 18000.
    r.total_strength_milli = saturating_strength_product(c.score.mean_component_basis_points, c.component_source_ids.size());
    // Rank 1 counts as no skipped pivots and rank 3 as two; rank 0 is held at 0 instead of going
    // below it.
    r.skipped_internal_pivot_count = c.rank > 0 ? c.rank - 1 : 0;
    r.end_time_ms = r.pivots.empty() ? 0 : r.pivots.back().time_ms;
    r.pattern_priority = combination_pattern_priority(c.evaluation.pattern_type);
    r.combination_findings = c.evaluation.evidence;
    r.depth = 0;
    r.direction = c.evaluation.direction;
    r.pattern = c.evaluation.pattern_type;
    out.push_back(std::move(r));
  }
  return out;
}

// Takes the count by value so that callers can move it in. Its parts are moved out one by one, so
// a field must not be read again after its move; the key is copied.
RecursionCandidate recursion_candidate_from_wave(WaveCandidate c, RecursionProjection projection,
                                                 std::uint64_t depth) {
  RecursionCandidate r;
  r.projection = std::move(projection);
  r.id = c.evaluation.candidate_key;
  r.pivots = std::move(c.pivots);
  r.stable_path_id = std::move(c.priority.stable_path_id);
  r.confirmed_point_count = c.priority.confirmed_point_count;
  r.minimum_strength_milli = c.priority.minimum_strength_milli;
  r.total_strength_milli = c.priority.total_strength_milli;
  r.skipped_internal_pivot_count = c.priority.skipped_internal_pivot_count;
  r.end_time_ms = c.priority.end_time_ms;
  r.pattern_priority = c.priority.pattern_priority;
  r.findings = std::move(c.evaluation.findings);
  r.depth = depth;
  r.direction = c.evaluation.direction;
  r.pattern = c.evaluation.pattern;
  return r;
}

RecursionCandidate recursion_candidate_from_ranked(const RankedCandidate& ranked) {
  return recursion_candidate_from_wave(ranked.candidate, ranked.projection, 0);
}

// Makes a light parent without findings and with a default projection. The seed search reads only
// a parent's id, key numbers, pivots and pattern, so these must stay filled.
RecursionCandidate recursion_parent_from_ranked(const RankedCandidate& ranked) {
  const WaveCandidate& c = ranked.candidate;
  WaveCandidate bare;
  bare.evaluation.candidate_key = c.evaluation.candidate_key;
  bare.evaluation.direction = c.evaluation.direction;
  bare.evaluation.pattern = c.evaluation.pattern;
  bare.pivots = c.pivots;
  bare.priority = c.priority;
  return recursion_candidate_from_wave(std::move(bare), projection::CompletionProjection{}, 0);
}

WaveResult<StageSetup> prepare_stage(const RuleSet& rule_set, const ScaleGraph& graph, double tick_size,
                                     const CancelFlag* cancel, SharedSearchGraph* shared) {
  if (cancel != nullptr && is_cancelled(*cancel)) return unexpected(WaveAnalysisError::Cancelled{});
  // NaN and infinity fail the first test, zero and negative sizes the second.
  if (!std::isfinite(tick_size) || !(tick_size > 0)) {
    return unexpected(WaveAnalysisError::InvalidSearchSetting{"tick_size", "must be finite and positive"});
  }
  auto definition = rule_set_definition(rule_set);
  if (!definition) return unexpected(WaveAnalysisError::UnsupportedRuleSet{std::string(rule_set.id_text())});
  if (shared != nullptr) {
    auto built = shared->get(graph, tick_size);
    if (!built) return unexpected(std::move(built).error());
    // Just one of the two graph slots is filled: the shared graph here, or the one built for this
    // stage below.
    return StageSetup{std::move(*definition), *built, std::nullopt};
  }
  auto built = build_search_graph(graph, tick_size);
  if (!built) return unexpected(std::move(built).error());
  return StageSetup{std::move(*definition), nullptr, std::move(*built)};
}

// The map refers to evaluations inside the given combinations, which must outlive it. Components
// without an evaluation get no entry, so a lookup can miss.
std::map<std::string, std::reference_wrapper<const CandidateEvaluation>> index_component_evaluations(
    std::span<const combination::CombinationCandidate> combinations) {
  std::map<std::string, std::reference_wrapper<const CandidateEvaluation>> index;
  for (const combination::CombinationCandidate& c : combinations) {
    for (const combination::CombinationComponentEvaluation& e : c.evaluation.components) {
      if (!e.evaluation) continue;
      index.insert_or_assign(e.source_id, std::cref(*e.evaluation));  // the last occurrence wins
    }
  }
  return index;
}

// None has no text, so an empty result means that nothing was cut short.
std::optional<std::string_view> seed_pool_truncation_text(SeedPoolTruncation t) {
  switch (t) {
    case SeedPoolTruncation::ExpansionBudget: return "expansionBudget";
    case SeedPoolTruncation::EvaluationBudget: return "evaluationBudget";
    case SeedPoolTruncation::CompletionBudget: return "completionBudget";
    case SeedPoolTruncation::SeedBudget: return "seedBudget";
    case SeedPoolTruncation::SpanBudget: return "spanBudget";
    case SeedPoolTruncation::TreeBudget: return "treeBudget";
    case SeedPoolTruncation::None: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vd::wave_core::search
