/*
 * Finds motive structures that could form wave C of a zigzag, starting from the zigzag's B pivot.
 * Known zigzags are first gathered into windows, one per B pivot and direction, and the windows
 * with the latest B are searched. Each search grows paths level by level through the shared graph
 * and keeps a bounded set of the best structures. Completed structures that end at a new pivot are
 * then joined to the known openings to form further zigzags. One set of counters runs through all
 * windows, so work spent on an early window leaves less for later ones.
 */
#include "wave_core/search/c_wave.hpp"
#include "wave_core/search/recursion.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "wave_core/candidate.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/search/graph.hpp"
#include "wave_core/search/priority.hpp"

namespace vd::wave_core::search {
namespace {

// The time of B is left out of the ordering, so zigzags with the same B and direction share one
// map entry; the time only decides which windows are searched first.
struct WindowKey {
  PivotId b;
  std::int64_t b_time = 0;
  WaveDirection direction = WaveDirection::Up;
  // Output order: B PivotId, then direction.
  bool operator<(const WindowKey& o) const { return std::tie(b, direction) < std::tie(o.b, o.direction); }
};

// Most recent B first.
bool selection_before(const WindowKey& a, const WindowKey& b) {
  // With B times 500 and 900, the window at 900 comes first. The remaining fields settle equal
  // times, so the cut to the searched windows does not depend on chance.
  if (a.b_time != b.b_time) return a.b_time > b.b_time;
  return std::tie(a.b.scale, a.b.kind, a.direction) < std::tie(b.b.scale, b.b.kind, b.direction);
}

// What the known zigzags of one window contribute. The C ends serve twice: a structure may stop at
// one of them, and an extension must not end at one.
struct WindowEntry {
  std::vector<std::pair<Pivot, Pivot>> openings;  // (pivot 0, pivot A), first seen order
  std::set<PivotId> c_ends;
};

// Usage for the whole call, not for one window. Once exhausted is set, nothing clears it.
struct Counters {
  std::uint64_t expansions = 0;
  std::uint64_t evaluations = 0;
  bool exhausted = false;
};

// Lives for one window and is shared by its motive patterns. Buckets count the stored snapshots by
// pattern and path length; pruned records that a full bucket turned something away or replaced it.
struct WindowState {
  std::vector<PrefixSnapshot> snapshots;
  std::map<std::pair<WavePattern, std::size_t>, std::uint64_t> buckets;
  bool pruned = false;
};

// Holds references, so the rule set and graph must outlive it. Only the counters change during a
// search.
struct Stage {
  const RuleSet& rule_set;
  const SearchGraph& graph;
  double tick_size;
  double epsilon;
  const PivotId& last_node;
  Counters counters;
};

std::vector<PivotId> ids_of(std::span<const Pivot> pivots) {
  std::vector<PivotId> ids;
  ids.reserve(pivots.size());
  for (const Pivot& p : pivots) ids.push_back(p.id);
  return ids;
}

void collect(std::map<WindowKey, WindowEntry>& windows, const NodeIndex& index, std::size_t last_position,
             WavePattern pattern, WaveDirection direction, std::span<const Pivot> pivots) {
  // Needs exactly four pivots (0, A, B, C) with B confirmed, because the search takes B as a fixed
  // start; C may still be developing.
  if (pattern != WavePattern::Zigzag || pivots.size() != 4 || pivots[2].state != PivotState::Confirmed) return;
  const auto c = index.find(pivots[3].id);
  // Distance is counted in node positions: with the last position at 40 and C at 37 it is 3. The
  // lookup test must come first, since the subtraction reads the iterator.
  if (c == index.end() || last_position - c->second > kCWaveMaxDistance) return;
  WindowEntry& entry = windows[WindowKey{pivots[2].id, pivots[2].time_ms, direction}];
  entry.c_ends.insert(pivots[3].id);
  const bool seen = std::any_of(entry.openings.begin(), entry.openings.end(), [&](const auto& pair) {
    return pair.first.id == pivots[0].id && pair.second.id == pivots[1].id;
  });
  if (!seen) entry.openings.emplace_back(pivots[0], pivots[1]);
}

// Counts the evaluation before running it, so rejected and failed ones use budget too. Callers
// check the budget beforehand.
WaveResult<bool> evaluate_hard_valid(Stage& stage, std::vector<Pivot> points, WaveDirection direction,
                                     WavePattern pattern) {
  ++stage.counters.evaluations;
  CandidateInput input{std::move(points), stage.rule_set, stage.tick_size, direction, pattern};
  auto evaluation = candidate::evaluate_candidate(input, true);
  if (!evaluation) return unexpected(std::move(evaluation).error());
  return evaluation->hard_valid;
}

WaveStatus record_child_structure(Stage& stage, const WindowEntry& entry, const SearchPrefix& prefix,
                                  std::vector<Pivot> points, WindowState& state) {
  const std::size_t n = prefix.path.size();
  const std::size_t d = prefix.ends_developing ? 1 : 0;
  // Demands at least one leg beyond a developing one: two points with a developing end give 1 <= 1
  // and are dropped, while three points give 2 > 1 and stay.
  if (n - 1 <= d) return {};
  const PivotId& last = prefix.path.back();
  // A structure is worth keeping only if it reaches the newest node or a known C. Others return
  // success unrecorded, because the path may still grow into one that qualifies.
  if (last != stage.last_node && !entry.c_ends.contains(last)) return {};
  // The full evaluation is kept for structures with all their points. Partial or developing ones
  // rely on the prefix test already passed in admit_prefix.
  if (n == prefix.point_count && d == 0) {
    if (stage.counters.evaluations >= kCWaveEvaluationBudget) {
      stage.counters.exhausted = true;
      return {};
    }
    auto valid = evaluate_hard_valid(stage, points, prefix.direction, prefix.pattern);
    if (!valid) return unexpected(std::move(valid).error());
    if (!*valid) return {};
  }
  auto key = priority::priority_key(prefix, stage.graph.pivots);
  if (!key) return unexpected(std::move(key).error());
  PrefixSnapshot snapshot{std::move(points), prefix.edge_ids, std::move(*key), prefix.point_count,
                          prefix.fallback, prefix.direction, prefix.pattern};
  // Separate buckets per pattern and length keep many snapshots of one length from crowding out
  // those of another.
  std::uint64_t& bucket = state.buckets[{prefix.pattern, n}];
  if (bucket < kCWaveBucketSize) {
    ++bucket;
    state.snapshots.push_back(std::move(snapshot));
    return {};
  }
  // Full bucket: the new one replaces the worst only when strictly better.
  std::optional<std::size_t> worst;
  for (std::size_t i = 0; i < state.snapshots.size(); ++i) {
    const PrefixSnapshot& s = state.snapshots[i];
    if (s.pattern != prefix.pattern || s.pivots.size() != n) continue;
    // On equal priority the later snapshot becomes the worst, so the earlier one survives a
    // replacement.
    if (!worst || !priority::key_before(s.priority, state.snapshots[*worst].priority)) worst = i;
  }
  if (worst && priority::key_before(snapshot.priority, state.snapshots[*worst].priority)) {
    state.snapshots[*worst] = std::move(snapshot);
  }
  // Set whichever side lost, as one structure is missing either way. The bucket count stays the
  // same, since a replacement reuses the slot.
  state.pruned = true;
  return {};
}

// Tests and records one new prefix; true when it grows further.
WaveResult<bool> admit_prefix(Stage& stage, const WindowEntry& entry, const SearchPrefix& prefix,
                              WaveDirection direction, WindowState& state) {
  auto points = state::lookup_state(prefix.path, stage.graph.pivots);
  if (!points) return unexpected(std::move(points).error());
  // Despite the callee's name, a true result is treated as a violation and ends this path.
  auto violated = prefix::prefix_admissible(stage.rule_set, prefix.pattern, direction, *points, stage.tick_size,
                                            stage.epsilon);
  if (!violated) return unexpected(std::move(violated).error());
  if (*violated) return false;
  if (auto ok = record_child_structure(stage, entry, prefix, std::move(*points), state); !ok) {
    return unexpected(std::move(ok).error());
  }
  // Recording comes first, so a path can be stored and still grow. It stops at its full point
  // count or at a developing end.
  return prefix.path.size() != prefix.point_count && !prefix.ends_developing;
}

// Breadth-first search from B: the first loop seeds paths from B's outgoing edges, and each later
// round adds one edge to every surviving path. Running out of budget returns success and leaves
// the snapshots found so far in place.
WaveStatus search_pattern(Stage& stage, const WindowKey& key, const WindowEntry& entry, WavePattern pattern,
                          std::uint64_t point_count, WindowState& state, const CancelFlag* cancel) {
  std::vector<SearchPrefix> frontier;
  for (const SearchEdge& edge : outgoing_edges(stage.graph, key.b)) {
    if (stage.counters.expansions >= kCWaveExpansionBudget) {
      stage.counters.exhausted = true;
      return {};
    }
    // Charged before the edge is tried, so edges that yield no usable prefix also count.
    ++stage.counters.expansions;
    auto prefix = prefix::start_prefix(stage.rule_set, pattern, point_count, false, stage.graph.pivots, edge,
                                       stage.epsilon);
    if (!prefix || prefix->direction != key.direction) continue;
    auto grows = admit_prefix(stage, entry, *prefix, key.direction, state);
    if (!grows) return unexpected(std::move(grows).error());
    if (*grows) frontier.push_back(std::move(*prefix));
  }
  // The exhausted test matters here because record_child_structure can set it through the
  // evaluation budget while expansions remain. Cancellation is checked once per level.
  while (!frontier.empty() && !stage.counters.exhausted) {
    if (is_cancelled(cancel)) return unexpected(WaveAnalysisError::Cancelled{});
    std::vector<SearchPrefix> next;
    for (const SearchPrefix& p : frontier) {
      for (const SearchEdge& edge : outgoing_edges(stage.graph, p.path.back())) {
        if (stage.counters.expansions >= kCWaveExpansionBudget) {
          stage.counters.exhausted = true;
          return {};
        }
        ++stage.counters.expansions;
        auto longer = prefix::extend_prefix(p, stage.graph.pivots, edge, stage.epsilon);
        if (!longer) continue;
        auto grows = admit_prefix(stage, entry, *longer, longer->direction, state);
        if (!grows) return unexpected(std::move(grows).error());
        if (*grows) next.push_back(std::move(*longer));
      }
    }
    frontier = std::move(next);
  }
  return {};
}

// Compares by pivot id alone; when one list is the start of the other, the shorter comes first.
bool ids_before(std::span<const Pivot> a, std::span<const Pivot> b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const Pivot& x, const Pivot& y) { return x.id < y.id; });
}

// Expects structures sorted best first, because the cap on extensions keeps whichever are accepted
// earliest.
WaveResult<std::vector<ExtensionZigzag>> build_extension_zigzags(Stage& stage, const WindowKey& key,
                                                                const WindowEntry& entry,
                                                                std::span<const PrefixSnapshot> structures) {
  std::vector<ExtensionZigzag> out;
  const auto b = stage.graph.pivots.find(key.b);
  if (b == stage.graph.pivots.end()) return out;
  std::set<std::tuple<PivotId, PivotId, PivotId>> seen;
  for (const PrefixSnapshot& s : structures) {
    if (!s.complete() || s.pivots.empty()) continue;
    const Pivot& end = s.pivots.back();
    // An end already among the known C pivots would only repeat a zigzag end this window has.
    if (end.state != PivotState::Confirmed || entry.c_ends.contains(end.id)) continue;
    for (const auto& [origin, a] : entry.openings) {
      if (out.size() >= kCWaveExtensions) goto done;
      // Marked before evaluation, so an impulse and a diagonal ending at the same pivot cost one
      // evaluation per opening, even if it fails.
      if (!seen.insert({origin.id, a.id, end.id}).second) continue;
      if (stage.counters.evaluations >= kCWaveEvaluationBudget) {
        stage.counters.exhausted = true;
        goto done;
      }
      std::vector<Pivot> points{origin, a, b->second, end};
      auto valid = evaluate_hard_valid(stage, points, key.direction, WavePattern::Zigzag);
      if (!valid) return unexpected(std::move(valid).error());
      if (*valid) out.push_back(ExtensionZigzag{std::move(points), key.direction, WavePattern::Zigzag});
    }
  }
done:
  // The cap has already chosen by priority; this sort only fixes the output order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ExtensionZigzag& x, const ExtensionZigzag& y) { return ids_before(x.pivots, y.pivots); });
  return out;
}

}  // namespace

// Pattern and pivot ids break priority ties, which places identical structures of equal priority
// side by side for the removal of duplicates.
bool compare_child_structures(const PrefixSnapshot& a, const PrefixSnapshot& b) {
  if (priority::key_before(a.priority, b.priority)) return true;
  if (priority::key_before(b.priority, a.priority)) return false;
  if (a.pattern != b.pattern) return a.pattern < b.pattern;
  return ids_before(a.pivots, b.pivots);
}

WaveResult<CWaveWindowSearch> search_c_wave_windows(const RuleSet& rule_set, const ScaleGraph& graph,
                                                    double tick_size, const SearchOutcome& outcome,
                                                    std::span<const PrefixSnapshot> developing,
                                                    const CancelFlag* cancel, SharedSearchGraph* shared) {
  auto setup = prepare_stage(rule_set, graph, tick_size, cancel, shared);
  if (!setup) return unexpected(std::move(setup).error());
  const RuleSetDefinition& definition = setup->definition;
  const SearchGraph& sg = setup->graph();
  CWaveWindowSearch out;
  // Must precede the lines below, where an empty node list would wrap the size subtraction and
  // leave no last node.
  if (sg.nodes.empty()) return out;
  const NodeIndex index = build_node_index(sg.nodes);
  const std::size_t last_position = sg.nodes.size() - 1;

  std::map<WindowKey, WindowEntry> windows;
  // Ranked candidates go in before developing snapshots, which sets the first-seen order of the
  // openings.
  for (const auto* list : {&outcome.candidates, &outcome.current_candidates}) {
    for (const RankedCandidate& r : *list) {
      collect(windows, index, last_position, r.candidate.evaluation.pattern, r.candidate.evaluation.direction,
              r.candidate.pivots);
    }
  }
  for (const PrefixSnapshot& s : developing) collect(windows, index, last_position, s.pattern, s.direction, s.pivots);

  std::vector<std::pair<WavePattern, std::uint64_t>> motives;
  for (const PatternDefinition& d : definition.patterns) {
    if (d.pattern == WavePattern::Impulse || d.pattern == WavePattern::Diagonal) motives.emplace_back(d.pattern, d.point_count);
  }

  std::vector<WindowKey> keys;
  for (const auto& [key, entry] : windows) keys.push_back(key);
  // Taken before the cut, so the result can report how many windows existed as well as how many
  // were searched.
  out.window_count = keys.size();
  std::stable_sort(keys.begin(), keys.end(), selection_before);
  if (keys.size() > kCWaveWindowsSearched) keys.resize(kCWaveWindowsSearched);

  // The tolerance is half a tick with a small floor: a tick of 0.01 gives 0.005, and a tick of 0
  // gives 1e-12 instead of zero.
  Stage stage{rule_set, sg, tick_size, std::max(0.5 * tick_size, 1e-12), sg.nodes.back(), {}};
  for (const WindowKey& key : keys) {
    if (is_cancelled(cancel)) return unexpected(WaveAnalysisError::Cancelled{});
    const WindowEntry& entry = windows.at(key);
    WindowState state;
    for (const auto& [pattern, point_count] : motives) {
      if (auto ok = search_pattern(stage, key, entry, pattern, point_count, state, cancel); !ok) {
        return unexpected(std::move(ok).error());
      }
    }
    std::stable_sort(state.snapshots.begin(), state.snapshots.end(), compare_child_structures);
    // Compares neighbours only, so it depends on the sort just above.
    state.snapshots.erase(std::unique(state.snapshots.begin(), state.snapshots.end(),
                                      [](const PrefixSnapshot& kept, const PrefixSnapshot& next) {
                                        return kept.pattern == next.pattern && ids_of(kept.pivots) == ids_of(next.pivots);
                                      }),
                          state.snapshots.end());
    // Runs before the list is shortened, so structures beyond the output cap can still supply
    // extensions.
    auto extensions = build_extension_zigzags(stage, key, entry, state.snapshots);
    if (!extensions) return unexpected(std::move(extensions).error());
    CWaveWindow window;
    // Has to read the size before the resize and the move. As exhaustion persists, windows handled
    // after it are marked truncated too.
    window.truncated = state.pruned || stage.counters.exhausted || state.snapshots.size() > kCWaveChildStructures;
    if (state.snapshots.size() > kCWaveChildStructures) state.snapshots.resize(kCWaveChildStructures);
    window.child_structures = std::move(state.snapshots);
    window.extensions = std::move(*extensions);
    window.b_pivot = key.b;
    window.direction = key.direction;
    out.windows.push_back(std::move(window));
  }
  // Windows were filled newest first; the output goes back to the key order of B and direction.
  std::stable_sort(out.windows.begin(), out.windows.end(), [](const CWaveWindow& a, const CWaveWindow& b) {
    return std::tie(a.b_pivot, a.direction) < std::tie(b.b_pivot, b.direction);
  });
  out.searched_window_count = out.windows.size();
  out.expansions = stage.counters.expansions;
  out.evaluations = stage.counters.evaluations;
  out.truncated = out.window_count > kCWaveWindowsSearched || stage.counters.exhausted ||
                  std::any_of(out.windows.begin(), out.windows.end(), [](const CWaveWindow& w) { return w.truncated; });
  return out;
}

}  // namespace vd::wave_core::search
