// Lower degrees of the global wave tree. A leg of one timeframe is placed on
// the slow pivots of the next finer one by mapping its two ends into their
// parent bars; the pivots between them are searched for components that run
// from end to end, and each found structure's legs become nodes one degree
// lower, searched again in turn.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "wave_core/global/subwaves.hpp"

namespace vd::wave_core::global {
namespace {

constexpr std::int64_t kMsPerMinute = 60'000;
constexpr std::int64_t kMsPerDay = 86'400'000;

// A label's bar width and the label its legs are searched on next. An empty lower ends the
// descent, and a zero width sends bucket_bounds_ms to its calendar branch.
struct GranularityStep {
  std::string_view label;
  std::int64_t width_ms;  // 0: calendar month
  std::string_view lower;
};
// The finer label isn't always the neighbouring row: from "1mn" the chain runs 1w, 1d, 4h, 1h,
// 15m, 1m. Each non-empty lower must itself be a label in this table, or find_step returns null
// for it and the descent stops there.
constexpr GranularityStep kSteps[] = {
    {"1m", kMsPerMinute, ""},          {"5m", 5 * kMsPerMinute, "1m"},   {"15m", 15 * kMsPerMinute, "1m"},
    {"30m", 30 * kMsPerMinute, "5m"},  {"1h", 60 * kMsPerMinute, "15m"}, {"4h", 240 * kMsPerMinute, "1h"},
    {"1d", kMsPerDay, "4h"},           {"1w", 7 * kMsPerDay, "1d"},      {"1mn", 0, "1w"},
};

const GranularityStep* find_step(std::string_view label) {
  for (const auto& s : kSteps) {
    if (s.label == label) return &s;
  }
  return nullptr;
}

// Rounds toward minus infinity where C++ division truncates toward zero, so times before 1970 land
// in the bucket that contains them: -1 / 5 gives 0 in C++ but -1 here. The divisor must not be
// zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, which puts the leap day at the very
  // end of the counted year.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month in a year that starts in March: March gives 0, April (153 * 1 + 2) / 5 =
  // 31, May 61. For 1970-01-01 the result is 306 and the function returns 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m) {
  z += 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // The corrections take out the leap days passed so far, so that dividing by 365 can't run into
  // the next year early. Day 1460, the last of the first four years, gives 1459 / 365 = 3, where
  // the plain division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  // Turns the March-based month back into a civil one: 0 becomes 3 and 10 becomes 1. The next line
  // then moves January and February into the following civil year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// The first three tables are indexed by the code of a tag 0 label (0 to 9), the two combination
// tables by code - 11 of a tag 1 label (11 to 14), so tag 1 with code 12 reads "X". Their order is
// part of the label encoding.
constexpr std::string_view kUpper[] = {"1", "2", "3", "4", "5", "A", "B", "C", "D", "E"};
constexpr std::string_view kLower[] = {"i", "ii", "iii", "iv", "v", "a", "b", "c", "d", "e"};
constexpr std::string_view kRoles[] = {"one", "two", "three", "four", "five", "a", "b", "c", "d", "e"};
constexpr std::string_view kCombUpper[] = {"W", "X", "Y", "Z"};
constexpr std::string_view kCombLower[] = {"w", "x", "y", "z"};

// Indexed by depth directly. build_subwave_nodes stops past depth 3, so a deeper tree needs more
// entries here as well as a higher limit there.
constexpr std::string_view kDegreeNames[] = {"主浪", "子浪", "微浪", "细浪"};

// Marks the degree by letter case and brackets: the leg written "1" is "(1)" at depth 1, "i" at
// depth 2 and "(i)" at any other depth.
std::string leg_text_at_depth(LegLabel label, std::uint64_t depth) {
  switch (depth) {
    case 1: return "(" + upper_leg_text(label) + ")";
    case 2: return lower_leg_text(label);
    default: return "(" + lower_leg_text(label) + ")";
  }
}

}  // namespace

// The range checks guard the table lookups. Tag 1 with code 0 is "root", and a label outside the
// known ranges falls back to "component" instead of failing.
std::string leg_role(LegLabel label) {
  if (label.tag == 0 && label.code <= 9) return std::string(kRoles[label.code]);
  if (label.tag == 1 && label.code >= 11 && label.code <= 14) return std::string(kCombLower[label.code - 11]);
  if (label.tag == 1 && label.code == 0) return "root";
  return "component";
}
std::string upper_leg_text(LegLabel label) {
  if (label.tag == 0 && label.code <= 9) return std::string(kUpper[label.code]);
  if (label.tag == 1 && label.code >= 11 && label.code <= 14) return std::string(kCombUpper[label.code - 11]);
  return "?";
}
std::string lower_leg_text(LegLabel label) {
  if (label.tag == 0 && label.code <= 9) return std::string(kLower[label.code]);
  if (label.tag == 1 && label.code >= 11 && label.code <= 14) return std::string(kCombLower[label.code - 11]);
  return "?";
}

// Fills only what the two end pivots determine. Parent, depth, role, labels and lineages are left
// to the caller. One developing end is enough to make the whole node developing, and equal prices
// count as Down.
GlobalNode span_node(std::string id, const std::string& hypothesis_id, const Pivot& start, const Pivot& end) {
  GlobalNode node;
  node.id = std::move(id);
  node.hypothesis_id = hypothesis_id;
  node.start_pivot_id = pivot_id_text(start);
  node.end_pivot_id = pivot_id_text(end);
  node.start_time_ms = start.time_ms;
  node.end_time_ms = end.time_ms;
  node.start_price = start.price;
  node.end_price = end.price;
  node.direction = start.price < end.price ? WaveDirection::Up : WaveDirection::Down;
  const bool developing = start.state == PivotState::Developing || end.state == PivotState::Developing;
  node.state = developing ? "developing" : "confirmed";
  return node;
}

// Gives nullopt both for an unknown label and for "1m", the end of the chain, so a caller can't
// tell the two apart.
std::optional<std::string_view> lower_granularity(std::string_view label) {
  const GranularityStep* s = find_step(label);
  if (s == nullptr || s->lower.empty()) return std::nullopt;
  return s->lower;
}

// Returns the half-open range [start, end) of the bar that contains time_ms. Unknown labels give
// nullopt, as do times whose nanosecond form doesn't fit in 64 bits.
std::optional<std::pair<std::int64_t, std::int64_t>> bucket_bounds_ms(std::string_view label, std::int64_t time_ms) {
  const GranularityStep* s = find_step(label);
  std::int64_t ns = 0;
  if (s == nullptr || __builtin_mul_overflow(time_ms, std::int64_t{1'000'000}, &ns)) return std::nullopt;
  // Bucket arithmetic in milliseconds agrees with the nanosecond form for
  // every width here (all are whole milliseconds), truncation included.
  if (s->width_ms > 0) {
    std::int64_t start = 0;
    if (s->label == "1w") {
      // Weeks start on Monday; 1970-01-01 was a Thursday.
      const std::int64_t monday = 4 * kMsPerDay;
      // Shifting by a known Monday aligns the weeks. For time 0 the division gives -1, so the week
      // starts at -7 + 4 = -3 days, which is Monday 1969-12-29.
      start = floor_div(time_ms - monday, s->width_ms) * s->width_ms + monday;
    } else {
      start = floor_div(time_ms, s->width_ms) * s->width_ms;
    }
    std::int64_t end = 0;
    if (__builtin_add_overflow(start, s->width_ms, &end)) end = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    return std::pair{start, end};
  }
  std::int64_t y = 0;
  unsigned m = 0;
  civil_from_days(floor_div(time_ms, kMsPerDay), y, m);
  const std::int64_t start = days_from_civil(y, m, 1) * kMsPerDay;
  // Months vary in length, so the end is the first day of the next month, and December rolls over
  // into January of the next year.
  const std::int64_t end = (m == 12 ? days_from_civil(y + 1, 1, 1) : days_from_civil(y, m + 1, 1)) * kMsPerDay;
  return std::pair{start, end};
}

// parent_time is set when the pivot was matched to a pivot of the coarser timeframe and stays
// empty for pivots found only on the finer one.
PivotLineage pivot_lineage(const Pivot& pivot, std::string_view granularity, std::optional<std::int64_t> parent_time) {
  // The price enters the id through its exact bit pattern, so prices that differ in the last bit
  // hash different text, and decimal formatting plays no part.
  const std::string price_text = hex16(std::bit_cast<std::uint64_t>(pivot.price));
  PivotLineage l;
  l.lineage_id = "wave-lineage:" + std::string(granularity) + ":" + std::to_string(pivot.time_ms) + ":" +
                 (pivot.kind == PivotKind::High ? "high" : "low") + ":" + hex16(fnv1a64(price_text));
  l.source_granularity = std::string(granularity);
  l.parent_pivot_time_ms = parent_time;
  l.source_pivot_time_ms = pivot.time_ms;
  l.price = pivot.price;
  l.kind = pivot.kind;
  return l;
}

// Finds the window pivot that stands for a parent pivot: same kind, inside the parent's bar and at
// the same price within half a tick. Among several, the nearest in time wins, then the earlier,
// then the one with the larger strength_atr. Nothing is returned if none matches.
std::optional<MappedPivot> map_pivot_to_source(std::span<const Pivot> window, std::string_view parent_granularity,
                                               std::string_view window_granularity, const Pivot& parent,
                                               double tick_size) {
  const std::int64_t t = parent.time_ms;
  const auto bounds = bucket_bounds_ms(parent_granularity, t);
  if (!bounds) return std::nullopt;
  const double tolerance = tick_size > 1e-12 ? 0.5 * tick_size : 0.5e-12;
  const Pivot* chosen = nullptr;
  // Subtracting as unsigned keeps the distance correct even where the signed difference would
  // overflow.
  auto distance = [t](const Pivot& p) {
    const auto a = static_cast<std::uint64_t>(p.time_ms);
    const auto b = static_cast<std::uint64_t>(t);
    return p.time_ms >= t ? a - b : b - a;
  };
  // Compares doubles by their bits, flipping all but the sign bit of negative values. This orders
  // NaN and signed zeros too, so the last tie-break stays well defined where a plain < would not
  // be.
  auto total_order_less = [](double a, double b) {
    auto key = [](double v) {
      auto bits = std::bit_cast<std::int64_t>(v);
      return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a) < key(b);
  };
  for (const Pivot& p : window) {
    if (p.time_ms < bounds->first || p.time_ms >= bounds->second || p.kind != parent.kind) continue;
    const bool same_bits = std::bit_cast<std::uint64_t>(p.price) == std::bit_cast<std::uint64_t>(parent.price);
    // Written as a negated <= so that a NaN difference is rejected. Identical bits pass
    // beforehand, which matters for values such as infinity whose difference with themselves is
    // NaN.
    if (!same_bits && !(std::fabs(p.price - parent.price) <= tolerance)) continue;
    if (chosen == nullptr) {
      chosen = &p;
      continue;
    }
    const auto dp = distance(p);
    const auto dc = distance(*chosen);
    const bool better = dp < dc || (dp == dc && (p.time_ms < chosen->time_ms ||
                                                 (p.time_ms == chosen->time_ms &&
                                                  total_order_less(chosen->strength_atr, p.strength_atr))));
    if (better) chosen = &p;
  }
  if (chosen == nullptr) return std::nullopt;
  return MappedPivot{*chosen, pivot_lineage(*chosen, window_granularity, t)};
}

// Returns the candidate structures that fill one leg, or an empty list if the leg can't be placed
// or has too few pivots. An error comes back only from the evaluation or the combination search.
// With corrective set, the corrective patterns and combinations are searched, otherwise the motive
// ones.
WaveResult<std::vector<ComponentCandidate>> find_leg_subcomponents(
    std::span<const Pivot> window, std::optional<std::string_view> window_granularity,
    std::optional<std::string_view> parent_granularity, const Pivot& start, const Pivot& end,
    const RuleSetDefinition& definition, double tick_size, bool corrective) {
  std::vector<ComponentCandidate> none;
  if (end.time_ms <= start.time_ms || start.price == end.price) return none;
  Pivot first = start;
  Pivot last = end;
  std::optional<PivotLineage> first_lineage;
  std::optional<PivotLineage> last_lineage;
  // With either granularity missing, the ends are used as given and carry no lineage. Otherwise
  // both must map, and the mapped pair must still run forward in time and differ in price.
  if (window_granularity && parent_granularity) {
    auto a = map_pivot_to_source(window, *parent_granularity, *window_granularity, start, tick_size);
    auto b = map_pivot_to_source(window, *parent_granularity, *window_granularity, end, tick_size);
    if (!a || !b || b->pivot.time_ms <= a->pivot.time_ms || a->pivot.price == b->pivot.price) return none;
    first = a->pivot;
    last = b->pivot;
    first_lineage = a->lineage;
    last_lineage = b->lineage;
  }
  std::vector<Pivot> local;
  local.push_back(first);
  for (const Pivot& p : window) {
    // Strict bounds keep the window's own copies of the two ends out, so first and last stay at
    // the front and back after sorting.
    if (p.time_ms > first.time_ms && p.time_ms < last.time_ms) local.push_back(p);
  }
  local.push_back(last);
  // Ends and window pivots get one common scale and ids rebuilt from time and kind, whichever list
  // they came from.
  for (Pivot& p : local) {
    p.scale = PivotScale::Slow;
    p.id = PivotId{PivotScale::Slow, p.time_ms, p.kind};
  }
  std::stable_sort(local.begin(), local.end(), [](const Pivot& a, const Pivot& b) {
    if (a.time_ms != b.time_ms) return a.time_ms < b.time_ms;
    return a.kind == PivotKind::High && b.kind == PivotKind::Low;
  });
  // The sort has put equal time and kind side by side, which std::unique needs; the first of each
  // run is kept.
  local.erase(std::unique(local.begin(), local.end(),
                          [](const Pivot& a, const Pivot& b) { return a.time_ms == b.time_ms && a.kind == b.kind; }),
              local.end());
  // bar_index becomes the position in this list, so from here on it no longer refers to a bar of
  // the source series.
  for (std::size_t i = 0; i < local.size(); ++i) local[i].bar_index = i;
  // Four pivots make three legs, the fewest searched here.
  if (local.size() < 4) return none;

  const LegGraph graph = build_leg_graph(local);
  std::vector<std::vector<std::uint32_t>> paths;
  std::vector<std::uint32_t> path{0};
  std::uint64_t counter = 0;
  enumerate_leg_paths(graph, static_cast<std::uint32_t>(local.size() - 1), 0, path, paths, counter, 4'096);
  auto found = evaluate_component_paths(local, paths, definition.patterns, definition.rule_set, tick_size,
                                        corrective ? KindFilter::CorrectiveOnly : KindFilter::MotiveOnly, false);
  if (!found) return vd::unexpected(std::move(found).error());
  std::vector<ComponentCandidate> components = std::move(*found);
  if (corrective) {
    // Combinations are asked for between the first and last local pivot. The pointers refer into
    // local, which must not grow or shrink during the call.
    auto combinations = search_combination_components(local, definition.patterns, definition.rule_set, tick_size,
                                                      &local.front(), &local.back());
    if (!combinations) return vd::unexpected(std::move(combinations).error());
    for (auto& c : *combinations) components.push_back(std::move(c));
  }
  // Merges the results of both searches. The order it leaves is what build_subwave_nodes ranks by
  // when it keeps the first three.
  sort_and_dedup_components(components);
  for (ComponentCandidate& c : components) {
    // One entry per pivot, in the same order, because the caller reads entries k - 1 and k for leg
    // k. The ends reuse the lineage from the mapping, which holds the parent's time; inner pivots
    // have no parent pivot.
    c.lineages.clear();
    for (std::size_t i = 0; i < c.pivots.size(); ++i) {
      if (i == 0) {
        c.lineages.push_back(first_lineage);
      } else if (i + 1 == c.pivots.size()) {
        c.lineages.push_back(last_lineage);
      } else if (window_granularity) {
        c.lineages.push_back(pivot_lineage(c.pivots[i], *window_granularity, std::nullopt));
      } else {
        c.lineages.emplace_back(std::nullopt);
      }
    }
  }
  return components;
}

// Expands one leg and, depth first, the legs below it. Depth must be at least 1, since the window
// is read at d - 1. New nodes are only appended, each ahead of its own descendants. A leg that
// can't be expanded is a success with nothing added.
WaveStatus build_subwave_nodes(std::vector<GlobalNode>& nodes, std::vector<GlobalSegmentAssignment>& assignments,
                               const SubwaveRequest& request, SubwaveBudget& budget) {
  (void)assignments;
  const std::uint64_t d = request.depth;
  // Running out of budget isn't an error: callers higher up still add their remaining legs, which
  // then stay without children.
  if (d > 3 || budget.exhausted) return {};
  if (budget.calls >= kMaxSubwaveCalls) {
    budget.exhausted = true;
    return {};
  }
  // Counted before the window is checked, so a call that finds no window at its depth uses up
  // budget too.
  ++budget.calls;

  const auto& level = request.windows.levels[d - 1];
  const std::optional<std::string_view> window_granularity =
      level ? std::optional<std::string_view>(level->granularity) : std::nullopt;
  std::optional<std::string_view> parent_granularity = request.windows.granularity;
  // Takes one step down the chain for each level above this one: from "1d", depth 1 maps out of 1d
  // bars, depth 2 out of 4h and depth 3 out of 1h. If the chain ends early, the leg's ends are
  // used unmapped.
  for (std::uint64_t i = 1; i < d && parent_granularity; ++i) parent_granularity = lower_granularity(*parent_granularity);

  const LegLabel label = request.parent_label;
  // Motive legs are 1, 3 and 5 of an impulse, A and C of a zigzag, and C of the three flat
  // patterns. Everything else, tag 1 labels included, is searched as corrective.
  bool motive = false;
  if (label.tag == 0) {
    const auto code = label.code;
    motive = (request.parent_pattern == WavePattern::Impulse &&
              (code == static_cast<std::uint8_t>(WaveLabel::One) || code == static_cast<std::uint8_t>(WaveLabel::Three) ||
               code == static_cast<std::uint8_t>(WaveLabel::Five))) ||
             (request.parent_pattern == WavePattern::Zigzag &&
              (code == static_cast<std::uint8_t>(WaveLabel::A) || code == static_cast<std::uint8_t>(WaveLabel::C))) ||
             ((request.parent_pattern == WavePattern::Flat || request.parent_pattern == WavePattern::ExpandedFlat ||
               request.parent_pattern == WavePattern::RunningFlat) &&
              code == static_cast<std::uint8_t>(WaveLabel::C));
  }
  // Without a window at this depth there is nothing to place the leg on.
  if (!level) return {};
  auto found = find_leg_subcomponents(level->pivots, window_granularity, parent_granularity, request.start,
                                      request.end, request.definition, request.tick_size, !motive);
  if (!found) return vd::unexpected(std::move(found).error());
  if (found->empty()) return {};
  if (found->size() > 3) found->resize(3);

  // Looks the parent up by id and yields an index, because a reference into nodes would dangle
  // once push_back reallocates.
  auto parent_index = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].id == request.parent_id) return i;
    }
    return std::nullopt;
  };
  const auto parent_at = parent_index();
  if (!parent_at) return {};

  std::vector<std::string> child_ids;
  for (std::size_t r = 0; r < found->size(); ++r) {
    const ComponentCandidate& structure = (*found)[r];
    const std::string pattern(pattern_name(structure.pattern));
    // Only the best-ranked structure names the parent's pattern and evidence. The alternatives
    // hang below the same parent and are told apart by subtree_rank.
    if (r == 0) {
      nodes[*parent_at].pattern_type = pattern;
      nodes[*parent_at].evidence_rule_ids = structure.evidence_rule_ids;
    }
    // Leg k runs from pivot k - 1 to pivot k, so n pivots give n - 1 nodes and ids count from 1.
    for (std::size_t k = 1; k < structure.pivots.size(); ++k) {
      const Pivot& s = structure.pivots[k - 1];
      const Pivot& e = structure.pivots[k];
      const LegLabel leg_label = k - 1 < structure.labels.size() ? structure.labels[k - 1] : LegLabel{1, 0};
      // For parent "p" at depth 1, the first leg of the best structure is "p:d1:1" and that of the
      // second "p:tree2:d1:1", which keeps the ranks from colliding.
      GlobalNode node = span_node(r == 0 ? request.parent_id + ":d" + std::to_string(d) + ":" + std::to_string(k)
                                         : request.parent_id + ":tree" + std::to_string(r + 1) + ":d" +
                                               std::to_string(d) + ":" + std::to_string(k),
                                  request.hypothesis_id, s, e);
      node.parent_id = request.parent_id;
      if (k - 1 < structure.lineages.size()) node.start_lineage = structure.lineages[k - 1];
      if (k < structure.lineages.size()) node.end_lineage = structure.lineages[k];
      node.degree_depth = d;
      node.subtree_rank = r + 1;
      node.source_granularity = level->granularity;
      node.role = leg_role(leg_label);
      node.display_label = std::string(kDegreeNames[d]) + " " + leg_text_at_depth(leg_label, d);
      node.pattern_type = pattern;
      node.evidence_rule_ids = structure.evidence_rule_ids;
      node.path_text = request.parent_path + " → " + node.display_label;
      child_ids.push_back(node.id);
      // Reads node.id and node.path_text, so it has to come before node is moved into the list.
      // The structure's pattern and this leg's label decide whether the next level looks for
      // motive or corrective parts.
      SubwaveRequest below{request.windows, request.segments, request.definition, request.tick_size,
                           request.hypothesis_id, node.id, node.path_text, structure.pattern, leg_label, s, e, d + 1};
      nodes.push_back(std::move(node));
      auto status = build_subwave_nodes(nodes, assignments, below, budget);
      if (!status) return status;
    }
  }
  // The node list may have grown; look the parent up again.
  if (const auto again = parent_index()) nodes[*again].child_ids = std::move(child_ids);
  return {};
}

}  // namespace vd::wave_core::global
