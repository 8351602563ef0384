/*
 * Grows partial wave counts one leg at a time along graph edges. start_prefix makes a two-point
 * prefix from one edge, extension_end decides whether another edge may follow, and extended_prefix
 * builds the longer prefix without repeating those checks. Both decisions rest on leg_admissible,
 * with legs alternating between the prefix's direction and its opposite. A prefix carries running
 * strength and pivot totals plus an identity text, all updated from the shorter prefix.
 * lookup_state turns a path of ids back into pivots.
 */
#include "wave_core/search/prefix.hpp"

#include <algorithm>

namespace vd::wave_core::search {

namespace prefix {

namespace {

// The pointer refers to the map's own element, so it lasts no longer than that element; null means
// the id is not there.
const Pivot* find(const PivotLookup& pivots, const PivotId& id) {
  const auto it = pivots.find(id);
  return it == pivots.end() ? nullptr : &it->second;
}

}  // namespace

// Tests that the edge really joins these two pivots at this scale, moves forward in both bars and
// time, and runs the way the caller asks.
bool leg_admissible(const Pivot& start, const Pivot& end, const SearchEdge& edge, WaveDirection direction,
                    PivotScale scale, double epsilon) {
  if (edge.start != start.id || edge.end != end.id) return false;
  if (edge.scale != scale || start.scale != scale || end.scale != scale) return false;
  if (!(start.bar_index < end.bar_index && start.time_ms < end.time_ms)) return false;
  if (start.kind == end.kind) return false;
  if (edge.direction != direction) return false;
  // The move must exceed epsilon, not just reach it: from 100 with epsilon 0.5, an end at 100.5
  // fails and one at 100.75 passes.
  if (direction == WaveDirection::Up) return end.price > start.price + epsilon && start.kind == PivotKind::Low;
  return end.price < start.price - epsilon && start.kind == PivotKind::High;
}

// The text has the head fields split by ':', the points joined by '>', a '|', then the edge ids
// joined by '>'. extended_path_id splices into this layout, so the two have to change together.
std::string stable_path_id(const RuleSet& rule_set, WavePattern pattern, WaveDirection direction, PivotScale scale,
                           std::span<const PivotId> path, std::span<const std::string> edge_ids) {
  std::string out;
  // Just an estimate; a longer text costs a reallocation and nothing else.
  out.reserve(64 + 24 * path.size() + 32 * edge_ids.size());
  out += "path:";
  out += rule_set.id_text();
  out += ':';
  out += pattern_name(pattern);
  out += ':';
  out += direction_text(direction);
  out += ':';
  out += scale_text(scale);
  out += ':';
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '>';
    append_pivot_point_text(out, path[i]);
  }
  out += '|';
  for (std::size_t i = 0; i < edge_ids.size(); ++i) {
    if (i > 0) out += '>';
    out += edge_ids[i];
  }
  return out;
}

namespace {

// The identity text of a prefix one leg longer, spliced from the shorter
// one's rather than rebuilt: the point goes before the '|' (no point or
// head text holds one), the edge at the end. Same text as stable_path_id.
std::string extended_path_id(const std::string& id, const PivotId& point, const std::string& edge) {
  // This is the first '|', so one inside an edge id does no harm, as edge ids come after it.
  const std::size_t bar = id.find('|');
  std::string out;
  out.reserve(id.size() + edge.size() + 32);
  // A text ending in "A>B|x" extended by point C and edge y ends in "A>B>C|x>y". The leading '>'
  // is right both times because a prefix already has points and an edge.
  out.append(id, 0, bar);
  out += '>';
  append_pivot_point_text(out, point);
  out.append(id, bar, std::string::npos);
  out += '>';
  out += edge;
  return out;
}

}  // namespace

std::optional<SearchPrefix> start_prefix(const RuleSet& rule_set, WavePattern pattern, std::uint64_t point_count,
                                         bool fallback, const PivotLookup& pivots, const SearchEdge& edge,
                                         double epsilon) {
  if (point_count < 2 || edge.start == edge.end) return std::nullopt;
  const Pivot* start = find(pivots, edge.start);
  const Pivot* end = find(pivots, edge.end);
  if (start == nullptr || end == nullptr) return std::nullopt;
  // The first point must be settled, while the end may still be developing.
  if (start->state != PivotState::Confirmed) return std::nullopt;
  // The edge's own direction is passed as the wanted one: the first leg sets the direction of the
  // whole prefix.
  if (!leg_admissible(*start, *end, edge, edge.direction, start->scale, epsilon)) return std::nullopt;

  SearchPrefix p;
  p.path = {start->id, end->id};
  p.edge_ids = {edge.id};
  p.direction = edge.direction;
  p.scale = start->scale;
  p.rule_set = rule_set;
  p.pattern = pattern;
  p.point_count = point_count;
  p.fallback = fallback;
  p.ends_developing = end->state == PivotState::Developing;
  // The start is known to be confirmed, so just the end can lower the count from 2 to 1.
  p.confirmed_point_count = p.ends_developing ? 1 : 2;
  const std::int64_t a = pivot::strength_milli(start->strength_atr);
  const std::int64_t b = pivot::strength_milli(end->strength_atr);
  p.minimum_strength_milli = std::min(a, b);
  p.total_strength_milli = a + b;
  p.skipped_internal_pivot_count = edge.internal_pivot_count;
  p.stable_path_id = stable_path_id(rule_set, pattern, p.direction, p.scale, p.path, p.edge_ids);
  return p;
}

// Looks up the last pivot itself. A caller trying many edges from one prefix can look it up once
// and use the other overload.
const Pivot* extension_end(const SearchPrefix& prefix, const PivotLookup& pivots, const SearchEdge& edge,
                           double epsilon) {
  if (prefix.path.empty()) return nullptr;
  return extension_end(prefix, find(pivots, prefix.path.back()), pivots, edge, epsilon);
}

const Pivot* extension_end(const SearchPrefix& prefix, const Pivot* last, const PivotLookup& pivots,
                           const SearchEdge& edge, double epsilon) {
  // A full prefix cannot grow, and neither can one ending at a developing pivot, so a developing
  // point can only be the last of a path.
  if (prefix.path.empty() || prefix.path.size() == prefix.point_count || prefix.ends_developing) return nullptr;
  if (edge.start != prefix.path.back()) return nullptr;
  // Keeps a pivot from appearing twice in a path.
  if (std::find(prefix.path.begin(), prefix.path.end(), edge.end) != prefix.path.end()) return nullptr;
  const Pivot* end = find(pivots, edge.end);
  if (last == nullptr || end == nullptr) return nullptr;
  // The index of the leg to add. A path of 2 points gives leg 1, which runs against the prefix; a
  // path of 3 gives leg 2, which runs with it.
  const std::size_t leg = prefix.path.size() - 1;
  const WaveDirection want = leg % 2 == 0 ? prefix.direction : opposite(prefix.direction);
  if (!leg_admissible(*last, *end, edge, want, prefix.scale, epsilon)) return nullptr;
  if (prefix.path.size() >= prefix.point_count) return nullptr;
  return end;
}

// Made member by member rather than copied and grown: the lists get their
// final size at once and the old identity text is not copied to be replaced.
SearchPrefix extended_prefix(const SearchPrefix& prefix, const Pivot& end, const SearchEdge& edge) {
  // The edge must have passed extension_end for this prefix, with end as its result. As nothing is
  // copied wholesale, a member added to SearchPrefix needs its own line here, or longer prefixes
  // lose its value.
  SearchPrefix p;
  p.path.reserve(prefix.path.size() + 1);
  p.path.assign(prefix.path.begin(), prefix.path.end());
  p.path.push_back(end.id);
  p.edge_ids.reserve(prefix.edge_ids.size() + 1);
  p.edge_ids.assign(prefix.edge_ids.begin(), prefix.edge_ids.end());
  p.edge_ids.push_back(edge.id);
  p.rule_set = prefix.rule_set;
  p.point_count = prefix.point_count;
  p.confirmed_point_count = prefix.confirmed_point_count;
  p.minimum_strength_milli = prefix.minimum_strength_milli;
  p.total_strength_milli = prefix.total_strength_milli;
  p.skipped_internal_pivot_count = prefix.skipped_internal_pivot_count;
  p.direction = prefix.direction;
  p.fallback = prefix.fallback;
  p.scale = prefix.scale;
  p.pattern = prefix.pattern;
  if (end.state == PivotState::Confirmed) ++p.confirmed_point_count;
  const std::int64_t s = pivot::strength_milli(end.strength_atr);
  // A prefix with minimum 1500 and total 3200, extended by an end of 1200, gets minimum 1200 and
  // total 4400.
  p.minimum_strength_milli = std::min(p.minimum_strength_milli, s);
  p.total_strength_milli += s;
  p.skipped_internal_pivot_count += edge.internal_pivot_count;
  p.ends_developing = end.state == PivotState::Developing;
  p.stable_path_id = extended_path_id(prefix.stable_path_id, end.id, edge.id);
  return p;
}

std::optional<SearchPrefix> extend_prefix(const SearchPrefix& prefix, const PivotLookup& pivots,
                                          const SearchEdge& edge, double epsilon) {
  // Checking before building means a refused edge costs no allocation for a new prefix.
  const Pivot* end = extension_end(prefix, pivots, edge, epsilon);
  if (end == nullptr) return std::nullopt;
  return extended_prefix(prefix, *end, edge);
}

}  // namespace prefix

namespace state {

// Returns copies in path order, the form the prefix rules take their points in. An empty path
// gives an empty list.
WaveResult<std::vector<Pivot>> lookup_state(std::span<const PivotId> path, const PivotLookup& pivots) {
  std::vector<Pivot> out;
  out.reserve(path.size());
  for (const PivotId& id : path) {
    const auto it = pivots.find(id);
    // One missing id fails the whole lookup, since a gap would shift the later points to wrong
    // positions.
    if (it == pivots.end()) return unexpected(search_invariant(kPathPivotMissing));
    out.push_back(it->second);
  }
  return out;
}

}  // namespace state
}  // namespace vd::wave_core::search
