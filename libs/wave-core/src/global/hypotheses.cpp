// The hypothesis builder: slow skeleton, budgeted component search, edges,
// the picked chains as hypotheses with their depth-zero nodes and segment
// assignments, fifth-wave variants of their impulses, and the final check
// that the primary reading covers each slow segment once.
#include <algorithm>
#include <map>
#include <set>

#include "wave_core/extension.hpp"
#include "wave_core/global/structure.hpp"
#include "wave_core/global/subwaves.hpp"
#include "wave_core/manual.hpp"

namespace vd::wave_core::global {
namespace {

constexpr std::uint64_t kSearchBudget = 262'144;
constexpr std::uint64_t kMaxComponents = 4'096;

bool pivot_before(const Pivot& a, const Pivot& b) {
  if (a.time_ms != b.time_ms) return a.time_ms < b.time_ms;
  return a.kind == PivotKind::High && b.kind == PivotKind::Low;
}

// Linear search for the first pivot with the same time, kind and exact price bits. It turns a
// component's end pivot back into a skeleton position; without a match search_skeleton_edges
// leaves the component out.
std::optional<std::uint64_t> find_on_skeleton(std::span<const Pivot> skeleton, const Pivot& p) {
  for (std::size_t i = 0; i < skeleton.size(); ++i) {
    const Pivot& s = skeleton[i];
    if (s.time_ms == p.time_ms && s.kind == p.kind &&
        std::bit_cast<std::uint64_t>(s.price) == std::bit_cast<std::uint64_t>(p.price)) {
      return i;
    }
  }
  return std::nullopt;
}

// The table is indexed by the enum value without a range check, so its entries must follow the
// order of WavePattern and a new pattern needs its name at the matching place.
std::string_view chinese_pattern_name(WavePattern p) {
  static constexpr std::string_view kNames[] = {
      "推动浪", "倾斜三角形", "锯齿形调整", "双重锯齿", "三重锯齿", "W-X-Y 组合", "W-X-Y-X-Z 组合",
      "平台形调整", "扩散平台形", "顺势平台形", "收敛三角形", "障碍三角形", "扩散三角形"};
  return kNames[static_cast<std::size_t>(p)];
}

std::string_view state_of(bool developing, std::string_view otherwise) {
  return developing ? std::string_view("developing") : otherwise;
}

}  // namespace

// Shares what is left of the budget evenly over the remaining starts, held between 16 and 2048.
// 262144 over 1000 starts gives 262 each, over 50 starts 5242 and so 2048. Steps one start leaves
// unused flow to later ones; a zero count is treated as one to avoid dividing by zero.
std::uint64_t start_expansion_cap(std::uint64_t budget, std::uint64_t remaining_starts) {
  const std::uint64_t share = budget / std::max<std::uint64_t>(remaining_starts, 1);
  return share < 17 ? 16 : std::min<std::uint64_t>(share, 2'048);
}

// Divides 4096 places among the n - 3 starts, between 1 and 64 each. With 67 pivots a start keeps
// 64, with 1027 it keeps 4; from 4100 on the division would give 0, so 1 is fixed. Below 4 pivots
// no three-leg path fits, and the early return keeps n - 3 from wrapping.
std::uint64_t components_kept_per_start(std::uint64_t n) {
  if (n < 4) return 0;
  return n < 4'100 ? std::min<std::uint64_t>(4'096 / (n - 3), 64) : 1;
}

// Gathers components over the skeleton and files each as an edge under its start position, the
// layout select_coverage_chains reads. Fewer than 4 pivots still give n lists, all empty, so the
// chains then consist of gaps.
WaveResult<std::vector<std::vector<SkeletonEdge>>> search_skeleton_edges(std::span<const Pivot> skeleton,
                                                                         const RuleSetDefinition& definition,
                                                                         double tick_size) {
  const std::size_t n = skeleton.size();
  std::vector<std::vector<SkeletonEdge>> lists(n);
  std::vector<ComponentCandidate> global;
  if (n >= 4) {
    const LegGraph graph = build_leg_graph(skeleton);
    const std::uint64_t per_start_keep = components_kept_per_start(n);
    std::uint64_t budget = kSearchBudget;
    for (std::uint32_t s = 0; s + 3 < n && budget > 0; ++s) {
      const std::uint64_t cap = start_expansion_cap(budget, n - 3 - s);
      std::uint64_t counter = 0;
      const auto last_end = static_cast<std::uint32_t>(std::min<std::size_t>(n - 1, s + 160));
      std::vector<ComponentCandidate> from_start;
      for (std::uint32_t e = s + 3; e <= last_end; ++e) {
        if (counter >= cap) break;
        std::vector<std::vector<std::uint32_t>> paths;
        std::vector<std::uint32_t> path{s};
        enumerate_leg_paths(graph, e, s, path, paths, counter, cap);
        auto found = evaluate_component_paths(skeleton, paths, definition.patterns, definition.rule_set, tick_size,
                                              KindFilter::Any, false);
        if (!found) return vd::unexpected(std::move(found).error());
        for (auto& c : *found) from_start.push_back(std::move(c));
      }
      sort_and_dedup_components(from_start);
      if (from_start.size() > per_start_keep) from_start.resize(per_start_keep);
      for (auto& c : from_start) global.push_back(std::move(c));
      // The floor of 16 steps can exceed the budget left, so the subtraction is guarded; an
      // unsigned wrap would hand later starts a huge budget.
      budget = counter > budget ? 0 : budget - counter;
      if (global.size() >= kMaxComponents) break;
    }
    sort_and_dedup_components(global);
    if (global.size() > kMaxComponents) global.resize(kMaxComponents);
  }
  // Combinations are added after the cut to kMaxComponents, so they neither lose places to simple
  // components nor take any from them. The null anchors leave their ends free.
  auto combinations = search_combination_components(skeleton, definition.patterns, definition.rule_set, tick_size,
                                                    nullptr, nullptr);
  if (!combinations) return vd::unexpected(std::move(combinations).error());
  for (auto& c : *combinations) global.push_back(std::move(c));

  for (ComponentCandidate& c : global) {
    const auto start = find_on_skeleton(skeleton, c.pivots.front());
    const auto end = find_on_skeleton(skeleton, c.pivots.back());
    // An edge must lead forward, because the chain search visits positions in rising order and
    // would never extend a list it has already passed.
    if (!start || !end || *end <= *start) continue;
    const double ps = skeleton[*start].price;
    const double pe = skeleton[*end].price;
    if (!(ps < pe) && !(ps > pe)) continue;
    SkeletonEdge edge;
    edge.labels = std::move(c.labels);
    edge.pivots = std::move(c.pivots);
    edge.evidence_rule_ids = std::move(c.evidence_rule_ids);
    edge.id = std::move(c.id);
    edge.start = *start;
    edge.end = *end;
    edge.score = c.score;
    // Taken from the net move, not from the first leg; a correction can end on the other side of
    // its start than its first leg points.
    edge.down = pe < ps;
    // Values 0 and 1 are Impulse and Diagonal, as the name table above shows, so everything from 2
    // on is corrective. Coverage chains use this flag to alternate the kinds, and reordering the
    // enum would break it silently.
    edge.corrective = static_cast<std::uint8_t>(c.pattern) >= 2;
    edge.pattern = c.pattern;
    lists[*start].push_back(std::move(edge));
  }
  for (auto& list : lists) {
    if (list.size() < 2) continue;
    // Score, then the farther end, then the larger id make the order independent of how the
    // components were found, and place equal ids with equal scores and ends next to each other for
    // std::unique.
    std::sort(list.begin(), list.end(), [](const SkeletonEdge& a, const SkeletonEdge& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.end != b.end) return a.end > b.end;
      return a.id > b.id;
    });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const SkeletonEdge& a, const SkeletonEdge& b) { return a.id == b.id; }),
               list.end());
  }
  return lists;
}

// Checks the first hypothesis marked primary and ignores the others; without one there is nothing
// to check. The slow segments must number one less than the slow pivots, and each must be assigned
// once: 5 pivots need 4 segments, each with a count of exactly 1.
WaveStatus check_global_invariants(std::span<const GlobalHypothesis> hypotheses,
                                   std::span<const GlobalSegmentAssignment> assignments,
                                   std::uint64_t slow_pivot_count, std::span<const GlobalSegment> segments) {
  const GlobalHypothesis* primary = nullptr;
  for (const auto& h : hypotheses) {
    if (h.role == "primary") {
      primary = &h;
      break;
    }
  }
  if (primary == nullptr) return {};
  std::vector<const std::string*> slow;
  for (const auto& s : segments) {
    if (s.scale == PivotScale::Slow) slow.push_back(&s.id);
  }
  const std::uint64_t expected = slow_pivot_count == 0 ? 0 : slow_pivot_count - 1;
  if (slow.size() != expected) return vd::unexpected(WaveAnalysisError::InvalidSetting{kSkeletonInconsistentText});
  std::map<std::string_view, std::uint64_t> counts;
  for (const auto& a : assignments) {
    if (a.hypothesis_id == primary->id && a.scale == PivotScale::Slow) ++counts[a.segment_id];
  }
  for (const std::string* id : slow) {
    auto it = counts.find(*id);
    // A missing entry is a hole in the reading, a count above 1 an overlap; both fail.
    if (it == counts.end() || it->second != 1) {
      return vd::unexpected(WaveAnalysisError::InvalidSetting{kPrimaryAssignmentText});
    }
  }
  return {};
}

namespace {

std::string hard_or_variant_code(HardRuleId rule) { return std::string(hard_rule_short_code(rule)); }

// The fifth-wave variants of one impulse entry whose child legs are clean on the skeleton.
void add_v5_variants(const SkeletonEdge& edge, const std::string& root_id, std::span<const Pivot> skeleton,
                     double tick_size, std::vector<GlobalV5Variant>& out) {
  extension::ImpulseParent parent{edge.id, edge.pivots};
  const auto result = extension::search_fifth_wave_variants(std::span(&parent, 1), skeleton, tick_size,
                                                            extension::VariantBudgets{4, 1, 4'096}, false);
  for (const extension::FifthWaveVariant& v : result.variants) {
    if (v.child_pivots.size() == 1) continue;
    bool clean = true;
    // Each child leg is tested against the whole skeleton. A variant without child pivots skips
    // the loop and passes; one with a single pivot was dropped above, since it forms no leg.
    for (std::size_t i = 1; i < v.child_pivots.size() && clean; ++i) {
      clean = manual::leg_range_is_clean(v.child_pivots[i - 1].bar_index, v.child_pivots[i - 1].price,
                                         v.child_pivots[i].bar_index, v.child_pivots[i].price, skeleton);
    }
    if (!clean) continue;
    static constexpr std::string_view kVariant[] = {"truncatedFifth", "extension1", "extension3", "extension5"};
    static constexpr std::string_view kRole[] = {"five", "one", "three", "five"};
    // The enum value indexes both tables, so they must stay in its order and equal in length:
    // value 2 gives extension3 with role three.
    const auto kind = static_cast<std::size_t>(v.kind);
    GlobalV5Variant g;
    g.variant = kVariant[kind];
    g.id = root_id + ":v5:" + g.variant + ":" + hex16(fnv1a64(v.candidate_id));
    g.parent_node_id = root_id;
    g.selected_role = kRole[kind];
    g.direction = v.direction;
    g.parent_pivot_ids = pivot_id_texts(v.parent_pivots);
    g.child_pivot_ids = pivot_id_texts(v.child_pivots);
    g.provisional = v.provisional;
    std::set<std::string> codes;
    if (const auto* t = std::get_if<extension::TruncationDetails>(&v.details)) {
      for (const auto& f : t->parent_evaluation.findings) {
        if (!f.failed()) codes.insert(hard_or_variant_code(f.rule_id));
      }
      if (!t->finding.failed()) codes.insert("TRN-H-001");
    } else if (const auto* x = std::get_if<extension::ExtensionDetails>(&v.details)) {
      for (const auto* evaluation : {&x->parent_evaluation, &x->child_evaluation}) {
        for (const auto& f : evaluation->findings) {
          if (!f.failed()) codes.insert(hard_or_variant_code(f.rule_id));
        }
      }
      for (const auto& check : x->findings) {
        if (!check.failed()) codes.insert(check.code == "EXT-H-001" ? "EXT-H-001" : "EXT-H-002");
      }
    }
    g.evidence_rule_ids.assign(codes.begin(), codes.end());
    out.push_back(std::move(g));
  }
}

}  // namespace

// A segment belongs to the node only if it lies wholly inside the node's time span, bounds
// included. For a node from 10 to 30, segments 10-20 and 20-30 are taken and 30-40 is not.
void assign_slow_segments(std::vector<GlobalSegmentAssignment>& out, std::span<const GlobalSegment> segments,
                          const GlobalNode& node) {
  for (const GlobalSegment& s : segments) {
    if (s.scale != PivotScale::Slow || s.start_time_ms < node.start_time_ms || s.end_time_ms > node.end_time_ms) {
      continue;
    }
    out.push_back(GlobalSegmentAssignment{s.id, node.hypothesis_id, node.id, PivotScale::Slow, node.degree_depth,
                                          node.display_label, node.path_text, node.state});
  }
}

namespace {

// The slow segments ordered by start time (then list order), so that the
// segments inside a node's span are found by a search instead of a scan.
struct SlowSegmentIndex {
  std::span<const GlobalSegment> segments;
  // Positions in segments, holding the slow ones only, in order of start time; equal starts keep
  // list order.
  std::vector<std::uint32_t> by_start;

  explicit SlowSegmentIndex(std::span<const GlobalSegment> all) : segments(all) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].scale == PivotScale::Slow) by_start.push_back(static_cast<std::uint32_t>(i));
    }
    std::stable_sort(by_start.begin(), by_start.end(), [&](std::uint32_t a, std::uint32_t b) {
      return all[a].start_time_ms < all[b].start_time_ms;
    });
  }

  // The same assignments as assign_slow_segments, in segment order.
  void assign(std::vector<GlobalSegmentAssignment>& out, const GlobalNode& node) const {
    // Jumps to the first segment that starts at or after the node. From there the walk stops at
    // the first start past the node's end; the segment ends are not sorted, so each is still
    // tested.
    auto it = std::lower_bound(by_start.begin(), by_start.end(), node.start_time_ms,
                               [&](std::uint32_t i, std::int64_t t) { return segments[i].start_time_ms < t; });
    std::vector<std::uint32_t> inside;
    for (; it != by_start.end() && segments[*it].start_time_ms <= node.end_time_ms; ++it) {
      if (segments[*it].end_time_ms <= node.end_time_ms) inside.push_back(*it);
    }
    std::sort(inside.begin(), inside.end());
    for (std::uint32_t i : inside) {
      const GlobalSegment& s = segments[i];
      out.push_back(GlobalSegmentAssignment{s.id, node.hypothesis_id, node.id, PivotScale::Slow, node.degree_depth,
                                            node.display_label, node.path_text, node.state});
    }
  }
};

}  // namespace

// Builds the skeleton from the slow pivots, finds its edges, and turns the at most two chains
// picked from them into hypotheses. Fewer than two slow pivots give an empty result; an error in a
// step, the final check included, returns no partial result.
WaveResult<HypothesisResult> build_hypotheses(std::span<const Pivot> pivots, std::span<const GlobalSegment> segments,
                                              const RuleSet& rule_set, double tick_size,
                                              const LowerTimeframeWindows& windows) {
  const auto definition = rule_set_definition(rule_set);
  if (!definition) return vd::unexpected(WaveAnalysisError::UnsupportedRuleSet{std::string(rule_set.id_text())});

  std::vector<Pivot> skeleton;
  for (const Pivot& p : pivots) {
    if (p.scale == PivotScale::Slow) skeleton.push_back(p);
  }
  std::stable_sort(skeleton.begin(), skeleton.end(), pivot_before);
  // Positions replace the bar numbers, so the leg search can take the pivots between two positions
  // straight from the list and the skip penalty counts skeleton pivots, not bars.
  for (std::size_t i = 0; i < skeleton.size(); ++i) skeleton[i].bar_index = i;
  const std::size_t n = skeleton.size();
  HypothesisResult result;
  if (n < 2) return result;

  auto edges = search_skeleton_edges(skeleton, *definition, tick_size);
  if (!edges) return vd::unexpected(std::move(edges).error());
  // Chain entries point at edges inside this container, so edges must neither change nor go away
  // while chains is in use.
  const std::vector<CoverageChain> chains = select_coverage_chains(*edges);
  const bool with_variants = rule_set.number() == std::uint8_t{4};
  const SlowSegmentIndex slow_index(segments);

  for (std::size_t r = 0; r < chains.size(); ++r) {
    const CoverageChain& chain = chains[r];
    GlobalHypothesis h;
    h.rank = r + 1;
    h.id = "global-hypothesis-" + std::to_string(h.rank) + "-" + hex16(chain.key_hash);
    h.role = r == 0 ? "primary" : "alternative";
    // Nodes and assignments of all hypotheses share two vectors; these marks let the sorts and the
    // state check below touch only this hypothesis.
    const std::size_t node_begin = result.nodes.size();
    const std::size_t assignment_begin = result.assignments.size();
    // A fresh budget per hypothesis, shared by all its legs, so the primary cannot use up the
    // alternative's share.
    SubwaveBudget budget;
    for (std::size_t i = 0; i < chain.entries.size(); ++i) {
      const ChainEntry& entry = chain.entries[i];
      if (entry.edge == nullptr) {
        const std::uint64_t a = entry.gap_start;
        const Pivot& s = skeleton[a];
        const Pivot& e = skeleton[a + 1];
        // A gap covers one segment between neighbouring positions and gets a node of its own, so
        // the slow segment is still assigned and the final check can hold for incomplete readings.
        GlobalNode node =
            span_node(h.id + ":unresolved:" + std::to_string(a) + ":" + std::to_string(a + 1), h.id, s, e);
        node.role = "unresolved";
        node.display_label = "?";
        node.state = state_of(e.state == PivotState::Developing, "unresolved");
        node.path_text = "主浪 ?";
        h.root_node_ids.push_back(node.id);
        slow_index.assign(result.assignments, node);
        result.nodes.push_back(std::move(node));
        continue;
      }
      const SkeletonEdge& edge = *entry.edge;
      // Fixed before the legs are built, because they name it as their parent while the root node
      // itself is added only after them.
      const std::string root_id =
          h.id + ":root:" + std::to_string(i) + ":" + std::to_string(edge.start) + ":" + std::to_string(edge.end);
      h.root_node_ids.push_back(root_id);
      const std::string pattern(pattern_name(edge.pattern));
      std::vector<std::string> leg_ids;
      bool any_developing = false;
      for (std::size_t k = 1; k < edge.pivots.size(); ++k) {
        const Pivot& s = edge.pivots[k - 1];
        const Pivot& e = edge.pivots[k];
        // Leg k takes label k - 1; if there are fewer labels than legs, the fallback is role value
        // 0.
        const LegLabel label = k - 1 < edge.labels.size() ? edge.labels[k - 1] : LegLabel{1, 0};
        GlobalNode leg = span_node(root_id + ":d0:" + std::to_string(k), h.id, s, e);
        leg.parent_id = root_id;
        leg.role = leg_role(label);
        leg.display_label = upper_leg_text(label);
        leg.pattern_type = pattern;
        leg.evidence_rule_ids = edge.evidence_rule_ids;
        leg.path_text = "主浪 " + leg.display_label;
        leg_ids.push_back(leg.id);
        // Copies, because the leg is moved into result.nodes next and build_subwave_nodes is
        // handed that vector to append to, which may reallocate and move its elements.
        const std::string leg_id = leg.id;
        const std::string leg_path = leg.path_text;
        // Slow segments go to the legs, not to the root. Assigning them to the root too would
        // count each one twice and fail check_global_invariants.
        slow_index.assign(result.assignments, leg);
        result.nodes.push_back(std::move(leg));
        SubwaveRequest sub{windows, segments, *definition, tick_size, h.id, leg_id, leg_path, edge.pattern, label,
                           s, e, 1};
        auto status = build_subwave_nodes(result.nodes, result.assignments, sub, budget);
        if (!status) return vd::unexpected(std::move(status).error());
      }
      for (const Pivot& p : edge.pivots) any_developing = any_developing || p.state == PivotState::Developing;
      GlobalNode root = span_node(root_id, h.id, edge.pivots.front(), edge.pivots.back());
      root.child_ids = std::move(leg_ids);
      root.role = "root";
      root.display_label = chinese_pattern_name(edge.pattern);
      root.pattern_type = pattern;
      root.direction = edge.down ? WaveDirection::Down : WaveDirection::Up;
      root.state = state_of(any_developing, "confirmed");
      root.evidence_rule_ids = edge.evidence_rule_ids;
      root.path_text = root.display_label;
      result.nodes.push_back(std::move(root));
      if (with_variants && edge.pattern == WavePattern::Impulse) {
        add_v5_variants(edge, root_id, skeleton, tick_size, h.v5_variants);
      }
    }
    std::sort(result.nodes.begin() + static_cast<std::ptrdiff_t>(node_begin), result.nodes.end(),
              [](const GlobalNode& a, const GlobalNode& b) {
                if (a.start_time_ms != b.start_time_ms) return a.start_time_ms < b.start_time_ms;
                if (a.degree_depth != b.degree_depth) return a.degree_depth < b.degree_depth;
                return a.id < b.id;
              });
    std::sort(result.assignments.begin() + static_cast<std::ptrdiff_t>(assignment_begin), result.assignments.end(),
              [](const GlobalSegmentAssignment& a, const GlobalSegmentAssignment& b) {
                if (a.segment_id != b.segment_id) return a.segment_id < b.segment_id;
                return a.node_id < b.node_id;
              });
    h.covered_segment_count = chain.covered;
    h.unresolved_segment_count = chain.unresolved;
    h.total_segment_count = n - 1;
    // n is at least 2 here, so the divisor is not zero. With 9 pivots and 6 covered segments the
    // ratio is 6 / 8 = 0.75.
    h.coverage_ratio = static_cast<double>(chain.covered) / static_cast<double>(n - 1);
    bool developing = false;
    for (std::size_t k = node_begin; k < result.nodes.size(); ++k) {
      developing = developing || result.nodes[k].state == "developing";
    }
    // A gap outweighs the rest: a chain with one is partial even if some node is still developing.
    h.state = chain.unresolved > 0 ? "partial" : (developing ? "developing" : "confirmed");
    if (chain.unresolved > 0) h.unresolved_reasons.emplace_back("unresolvedSlowSegments");
    if (budget.exhausted) h.unresolved_reasons.emplace_back("recursiveSearchBudget");
    result.hypotheses.push_back(std::move(h));
  }
  for (const GlobalNode& node : result.nodes) result.max_degree_depth = std::max(result.max_degree_depth, node.degree_depth);
  auto checked = check_global_invariants(result.hypotheses, result.assignments, n, segments);
  if (!checked) return vd::unexpected(std::move(checked).error());
  return result;
}

}  // namespace vd::wave_core::global
