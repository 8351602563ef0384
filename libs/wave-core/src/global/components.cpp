// Finding components in a list of time-ordered pivots: clean legs, 3- and
// 5-leg paths, hard-rule evaluation and scoring, and combinations assembled
// from pooled corrections by the engine's combination search.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "wave_core/candidate.hpp"
#include "common/checked.hpp"
#include "wave_core/child_grammar.hpp"
#include "wave_core/combination.hpp"
#include "wave_core/global/structure.hpp"
#include "wave_core/manual.hpp"

namespace vd::wave_core::global {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Subtracts with saturation. On overflow the true result left the range on the side opposite to
// b's sign, so a negative b gives the maximum and a positive b the minimum.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kI64Max : kI64Min;
  return r;
}
std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kI64Min : kI64Max;
  return r;
}

bool is_motive(WavePattern p) { return p == WavePattern::Impulse || p == WavePattern::Diagonal; }
bool is_simple_corrective(WavePattern p) { return !is_motive(p) && !is_combination_pattern(p); }

// Starting score per pattern, before pivot strength and skipped pivots are counted. Patterns not
// listed get 0, so search_combination_components scores those from their parts alone.
std::int64_t base_score(WavePattern p) {
  switch (p) {
    case WavePattern::Impulse: return 900;
    case WavePattern::Diagonal: return 820;
    case WavePattern::Zigzag: return 760;
    case WavePattern::Flat: return 680;
    case WavePattern::ExpandedFlat: return 720;
    case WavePattern::RunningFlat: return 700;
    case WavePattern::ContractingTriangle: return 640;
    case WavePattern::BarrierTriangle: return 620;
    case WavePattern::ExpandingTriangle: return 600;
    default: return 0;
  }
}

void append_times_id(std::string& out, std::span<const Pivot> pivots) {
  for (std::size_t i = 0; i < pivots.size(); ++i) {
    if (i > 0) out += '>';
    out += std::to_string(pivots[i].time_ms);
  }
}

WaveDirection first_leg_direction(const Pivot& a, const Pivot& b) {
  return b.price > a.price ? WaveDirection::Up : WaveDirection::Down;
}

bool same_point(const Pivot& a, const Pivot& b) {
  return a.time_ms == b.time_ms && a.kind == b.kind &&
         std::bit_cast<std::uint64_t>(a.price) == std::bit_cast<std::uint64_t>(b.price);
}

}  // namespace

std::string pivot_id_text(PivotScale scale, std::int64_t time_ms, PivotKind kind) {
  std::string out = "global:";
  out += scale_text(scale);
  out += ':';
  out += std::to_string(time_ms);
  out += kind == PivotKind::High ? ":h" : ":l";
  return out;
}

std::vector<std::string> pivot_id_texts(std::span<const Pivot> pivots) {
  std::vector<std::string> out;
  out.reserve(pivots.size());
  for (const Pivot& p : pivots) out.push_back(pivot_id_text(p));
  return out;
}

// Strength in hundredths as an integer: 0.125 becomes 12.5 and rounds to 13, while NaN and
// negative strengths count 0 points.
std::int64_t strength_points(double strength_atr) {
  if (std::isnan(strength_atr)) return 0;
  const double v = std::round(100.0 * std::max(strength_atr, 0.0));  // halves away from zero
  // The literal rounds to 2^63 as a double, one past the largest int64, so the test must be >= to
  // keep the cast below it defined.
  if (v >= 9223372036854775807.0) return kI64Max;
  return static_cast<std::int64_t>(v);
}

// Builds forward edges i to j for legs between pivots of opposite kind and different price. The
// pivots strictly between the two bars must stay inside the leg's price range, ends included: a
// leg from 100 to 110 survives an inner pivot at 110 but not one at 111.
LegGraph build_leg_graph(std::span<const Pivot> pivots) {
  const std::size_t n = pivots.size();
  LegGraph graph(n);
  // Callers number positions by list index; then the pivots between two
  // positions are exactly the list entries between them.
  bool indexed = true;
  for (std::size_t i = 0; i < n && indexed; ++i) indexed = pivots[i].bar_index == i;
  for (std::size_t i = 0; i < n; ++i) {
    const Pivot& a = pivots[i];
    // A leg reaches at most 16 positions ahead, which bounds the work per start and lets a
    // five-leg path span at most 80.
    const std::size_t last = std::min(n, i + 17);
    for (std::size_t j = i + 1; j < last; ++j) {
      const Pivot& b = pivots[j];
      if (a.kind == b.kind || a.price == b.price || a.bar_index >= b.bar_index) continue;
      const bool ordered = !std::isnan(a.price) && !std::isnan(b.price);
      const double lo = std::min(a.price, b.price);
      const double hi = std::max(a.price, b.price);
      bool clean = true;
      const std::span<const Pivot> between = indexed ? pivots.subspan(i + 1, j - i - 1) : pivots;
      for (const Pivot& k : between) {
        if (k.bar_index <= a.bar_index || k.bar_index >= b.bar_index) continue;
        if (!ordered || !(lo <= k.price && k.price <= hi)) {
          clean = false;
          break;
        }
      }
      if (clean) graph[i].push_back(static_cast<std::uint32_t>(j));
    }
  }
  return graph;
}

// Depth-first walk that appends to paths the routes from current to target with 4 or 6 points,
// that is 3 or 5 legs. The caller seeds path with the start. counter counts the steps taken and is
// not reset here, so callers can share one cap among several targets; once it is reached the walk
// stops and paths keeps what was found so far.
void enumerate_leg_paths(const LegGraph& graph, std::uint32_t target, std::uint32_t current,
                         std::vector<std::uint32_t>& path, std::vector<std::vector<std::uint32_t>>& paths,
                         std::uint64_t& counter, std::uint64_t cap) {
  if (counter >= cap || path.size() > 6) return;
  if (current == target) {
    if (path.size() == 4 || path.size() == 6) paths.push_back(path);
    return;
  }
  if (current >= graph.size()) return;
  for (std::uint32_t s : graph[current]) {
    if (counter >= cap) return;
    // With five points in place only the target can complete a six-point path; other successors
    // are passed over without spending the counter.
    if (s != target && path.size() >= 5) continue;
    ++counter;
    path.push_back(s);
    enumerate_leg_paths(graph, target, s, path, paths, counter, cap);
    path.pop_back();
  }
}

// Tries each path against the definitions with the same point count and keeps those whose hard
// rules hold. One path can yield several components, one per pattern. An error from the evaluation
// ends the call and discards what was collected.
WaveResult<std::vector<ComponentCandidate>> evaluate_component_paths(
    std::span<const Pivot> pivots, std::span<const std::vector<std::uint32_t>> paths,
    std::span<const PatternDefinition> definitions, const RuleSet& rule_set, double tick_size, KindFilter filter,
    bool corrective_only) {
  std::vector<ComponentCandidate> out;
  for (const auto& path : paths) {
    // A developing pivot carried inside the history (from a chunk that
    // offered one) can only end a component; the engine would refuse the
    // path and with it the whole chunk, so such a path is not tried.
    bool developing_inside = false;
    for (std::size_t k = 0; k + 1 < path.size(); ++k) {
      developing_inside = developing_inside || pivots[path[k]].state == PivotState::Developing;
    }
    if (developing_inside) continue;
    for (const PatternDefinition& def : definitions) {
      if (def.point_count != path.size() || is_combination_pattern(def.pattern)) continue;
      if (corrective_only && !is_simple_corrective(def.pattern)) continue;
      if (filter == KindFilter::MotiveOnly && !is_motive(def.pattern)) continue;
      if (filter == KindFilter::CorrectiveOnly && !is_simple_corrective(def.pattern)) continue;
      WaveCandidate candidate;
      candidate.points.reserve(path.size());
      for (std::uint32_t p : path) candidate.points.push_back(pivots[p]);
      const double p0 = candidate.points[0].price;
      const double p1 = candidate.points[1].price;
      // Rejects an equal pair and, since both comparisons fail, also NaN; after this the first leg
      // has a true direction.
      if (!(p0 < p1) && !(p0 > p1)) continue;
      candidate.rule_set = rule_set;
      candidate.tick_size = tick_size;
      candidate.direction = first_leg_direction(candidate.points[0], candidate.points[1]);
      candidate.pattern = def.pattern;
      auto evaluation = candidate::evaluate_candidate(candidate, false);
      if (!evaluation) return vd::unexpected(std::move(evaluation).error());
      if (!evaluation->hard_valid) continue;

      ComponentCandidate c;
      std::int64_t sum = 0;
      for (const Pivot& p : candidate.points) sum = saturating_add<std::int64_t>(sum, strength_points(p.strength_atr));
      const std::uint64_t first = candidate.points.front().bar_index;
      const std::uint64_t last = candidate.points.back().bar_index;
      // Pivots jumped over cost 25 points each when bar_index is the list position. Four zigzag
      // points at 0, 1, 4 and 5 with strength 2.0 each give 800 + 760, the span is 6, two are
      // skipped, and the score is 1560 - 50 = 1510.
      const std::uint64_t span = last >= first ? last - first + 1 : 0;
      const std::uint64_t skipped = span > candidate.points.size() ? span - candidate.points.size() : 0;
      const std::int64_t skipped_i =
          skipped > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(skipped);
      c.score = sat_sub(saturating_add<std::int64_t>(sum, base_score(def.pattern)), sat_mul(25, skipped_i));
      c.id = std::string(pattern_name(def.pattern)) + ":";
      append_times_id(c.id, candidate.points);
      // The 0 marks the second value as a WaveLabel; combinations use 1 for a WaveRole.
      for (WaveLabel l : def.labels) c.labels.push_back({0, static_cast<std::uint8_t>(l)});
      for (const RuleFinding& f : evaluation->findings) {
        if (!f.failed()) c.evidence_rule_ids.emplace_back(hard_rule_short_code(f.rule_id));
      }
      c.pattern = def.pattern;
      c.pivots = std::move(candidate.points);
      out.push_back(std::move(c));
    }
  }
  return out;
}

// Combinations come first, then higher scores, then the smaller id, so cutting the list afterwards
// keeps the best. std::unique removes equal ids only where they stand side by side, which the sort
// brings about when they share the score too.
void sort_and_dedup_components(std::vector<ComponentCandidate>& components) {
  std::stable_sort(components.begin(), components.end(), [](const ComponentCandidate& a, const ComponentCandidate& b) {
    const bool ca = is_combination_pattern(a.pattern);
    const bool cb = is_combination_pattern(b.pattern);
    if (ca != cb) return ca;
    if (a.score != b.score) return a.score > b.score;
    return a.id < b.id;
  });
  auto end = std::unique(components.begin(), components.end(),
                         [](const ComponentCandidate& a, const ComponentCandidate& b) { return a.id == b.id; });
  components.erase(end, components.end());
}

// Searches simple corrections from each start, pools the best of them and lets the combination
// engine join them. A rule set without a number or numbered below 3, fewer than 4 pivots and more
// than 515 give an empty list, not an error.
WaveResult<std::vector<ComponentCandidate>> search_combination_components(
    std::span<const Pivot> pivots, std::span<const PatternDefinition> definitions, const RuleSet& rule_set,
    double tick_size, const Pivot* start_anchor, const Pivot* end_anchor) {
  std::vector<ComponentCandidate> accepted;
  const std::size_t n = pivots.size();
  const auto number = rule_set.number();
  if (!number || *number < 3 || n < 4 || n > 515) return accepted;

  const LegGraph graph = build_leg_graph(pivots);
  // The n < 4 test above keeps this from being zero or wrapping. With 19 pivots there are 16
  // starts, each with 1024 steps and 32 components kept; with 515 there are 512, each with 64
  // steps and 1 kept, so the pool never exceeds 512.
  const std::uint64_t starts = n - 3;
  const std::uint64_t budget = std::min<std::uint64_t>(std::max<std::uint64_t>(16'384 / starts, 64), 2'048);
  const std::uint64_t keep_per_start = std::max<std::uint64_t>(512 / starts, 1);
  std::vector<ComponentCandidate> pool;
  for (std::uint32_t s = 0; s + 3 < n; ++s) {
    std::uint64_t counter = 0;
    const std::uint32_t last_end = static_cast<std::uint32_t>(std::min<std::size_t>(n - 1, s + 80));
    std::vector<ComponentCandidate> from_start;
    // The nearer ends are searched first and draw on the same counter, so when it runs out the far
    // ends are the ones lost.
    for (std::uint32_t e = s + 1; e <= last_end && counter < budget; ++e) {
      std::vector<std::vector<std::uint32_t>> paths;
      std::vector<std::uint32_t> path{s};
      enumerate_leg_paths(graph, e, s, path, paths, counter, budget);
      auto found = evaluate_component_paths(pivots, paths, definitions, rule_set, tick_size, KindFilter::Any, true);
      if (!found) return vd::unexpected(std::move(found).error());
      for (auto& c : *found) from_start.push_back(std::move(c));
    }
    sort_and_dedup_components(from_start);
    if (from_start.size() > keep_per_start) from_start.resize(keep_per_start);
    for (auto& c : from_start) pool.push_back(std::move(c));
  }
  sort_and_dedup_components(pool);
  if (pool.size() < 3) return accepted;

  std::vector<combination::CombinationComponent> components;
  components.reserve(pool.size());
  std::unordered_set<std::string> seen_source_ids;
  for (const ComponentCandidate& c : pool) {
    combination::CombinationComponent cc;
    cc.source_id = "global-component-" + hex16(fnv1a64(c.id));
    // Two different ids that share a hash would make the engine reject the
    // whole pool; the later one is dropped instead.
    if (!seen_source_ids.insert(cc.source_id).second) continue;
    cc.pivots = c.pivots;
    // Clamped before narrowing: a score of -40 would otherwise wrap to 65496 and rank as a very
    // strong component.
    cc.score_basis_points = static_cast<std::uint16_t>(std::clamp<std::int64_t>(c.score, 0, 10'000));
    cc.direction = first_leg_direction(c.pivots[0], c.pivots[1]);
    cc.pattern = c.pattern;
    components.push_back(std::move(cc));
  }
  combination::CombinationSettings settings{32, 512, 4'096};
  auto outcome = combination::search_combinations(rule_set, components, tick_size, settings);
  if (!outcome) return vd::unexpected(WaveAnalysisError::CombinationIntegration{outcome.error().message()});

  using child_grammar::WaveRole;
  for (const combination::CombinationCandidate& cand : outcome->combinations) {
    const auto& points = cand.geometry.anchors;
    if (points.size() != cand.component_source_ids.size() + 1) continue;
    if (points.empty() || points.front().role != WaveRole::Root) continue;
    bool developing = false;
    for (const Pivot& p : cand.geometry.pivots) developing = developing || p.state == PivotState::Developing;
    if (developing) continue;
    // The anchor test applies only when both are given; one alone, or none, leaves the search
    // unrestricted.
    if (start_anchor != nullptr && end_anchor != nullptr &&
        (!same_point(points.front().pivot, *start_anchor) || !same_point(points.back().pivot, *end_anchor))) {
      continue;
    }
    bool clean = true;
    // The leg graph checked only the small legs inside each component. Here a whole component is
    // one leg between two anchors, so the pivots over that longer range are tested as well.
    for (std::size_t i = 1; i < points.size() && clean; ++i) {
      clean = manual::leg_range_is_clean(points[i - 1].pivot.bar_index, points[i - 1].pivot.price,
                                         points[i].pivot.bar_index, points[i].pivot.price, pivots);
    }
    if (!clean) continue;
    bool roles_ok = true;
    for (std::size_t i = 1; i < points.size(); ++i) {
      const WaveRole r = points[i].role;
      roles_ok = roles_ok && (r == WaveRole::W || r == WaveRole::X || r == WaveRole::Y || r == WaveRole::Z);
    }
    if (!roles_ok) continue;

    ComponentCandidate c;
    // Only the anchors are kept, so the result shows one leg per part and the inner pivots of the
    // parts are dropped. Labels start at point 1 and therefore number one less than the pivots.
    for (const auto& a : points) c.pivots.push_back(a.pivot);
    for (std::size_t i = 1; i < points.size(); ++i) c.labels.push_back({1, static_cast<std::uint8_t>(points[i].role)});
    for (const auto& f : cand.evaluation.evidence) {
      if (!f.failed()) c.evidence_rule_ids.emplace_back(combination::rule_short_code(f.rule_id));
    }
    c.pattern = cand.evaluation.pattern_type;
    c.id = std::string(pattern_name(c.pattern)) + ":" + cand.evaluation.candidate_id + ":";
    append_times_id(c.id, c.pivots);
    // base_score adds nothing for a combination. A mean of 1500 and a weakest part of 1201 give
    // 1500 + 600 = 2100, the half being truncated.
    c.score = base_score(c.pattern) + static_cast<std::int64_t>(cand.score.mean_component_basis_points) +
              static_cast<std::int64_t>(cand.score.weakest_component_basis_points / 2);
    accepted.push_back(std::move(c));
  }
  sort_and_dedup_components(accepted);
  return accepted;
}

}  // namespace vd::wave_core::global
