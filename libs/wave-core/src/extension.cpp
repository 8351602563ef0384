#include "wave_core/extension.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "variant_detail.hpp"
#include "common/sha256.hpp"

namespace vd::wave_core::extension {

using child_grammar::ChildWaveGrammar;
using child_grammar::ChildWaveNode;
using child_grammar::WaveRole;

std::string_view truncation_reason_text(VariantTruncationReason r) {
  switch (r) {
    case VariantTruncationReason::ParentCandidateBudget: return "parentCandidateBudget";
    case VariantTruncationReason::ChildEvaluationBudget: return "childEvaluationBudget";
    case VariantTruncationReason::PublicCandidateBudget: return "publicCandidateBudget";
  }
  return "";
}

std::string_view variant_kind_text(VariantKind k) {
  switch (k) {
    case VariantKind::TruncatedFifth: return "truncatedFifth";
    case VariantKind::Extension1: return "extension1";
    case VariantKind::Extension3: return "extension3";
    case VariantKind::Extension5: return "extension5";
  }
  return "";
}

void VariantSearchResult::note_truncation(VariantTruncationReason reason) {
  if (truncated) return;
  truncated = true;
  truncation_reason = reason;
}

namespace {

constexpr std::string_view kLineageTag{"wave-core-classic-v5-extension-lineage-v1\0", 42};
constexpr std::size_t kMinWindowSteps = 5;
constexpr std::size_t kMaxWindowSteps = 49;
constexpr std::array<detail::GuidelineEntry, 3> kExtensionGuidelines{{
    {"EXT-G-001", "wave.classic.extension.guideline.fibonacciProportionUnavailable"},
    {"EXT-G-002", "wave.classic.extension.guideline.typicalSingleExtensionUnavailable"},
    {"EXT-G-003", "wave.classic.extension.guideline.channelDurationPersonalityUnavailable"},
}};
constexpr std::array<std::string_view, 3> kRoleNames{"One", "Three", "Five"};

WaveRole actionary_role(std::uint8_t selected_wave) {
  return static_cast<WaveRole>(static_cast<std::uint8_t>(WaveRole::One) + 2 * selected_wave);
}

bool frame_pivot_before(const WavePivot& a, const WavePivot& b) {
  if (a.bar_index != b.bar_index) return a.bar_index < b.bar_index;
  if (a.time_ms != b.time_ms) return a.time_ms < b.time_ms;
  return a.id < b.id;
}

std::optional<std::size_t> frame_index(std::span<const WavePivot> frame, const PivotId& id) {
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i].id == id) return i;
  }
  return std::nullopt;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

VariantFinding lead_finding(std::span<const WavePivot> parent, double epsilon, std::uint8_t selected_wave) {
  const std::array<double, 3> lengths{std::fabs(parent[1].price - parent[0].price),
                                      std::fabs(parent[3].price - parent[2].price),
                                      std::fabs(parent[5].price - parent[4].price)};
  const double selected = lengths[selected_wave];
  double other = 0;
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (i != selected_wave) other = std::max(other, lengths[i]);
  }
  const double ratio = selected / other;

  VariantFinding f;
  f.code = "EXT-H-001";
  f.status = selected > other + epsilon ? RuleStatus::Passed : RuleStatus::Failed;
  f.actual = {EvidenceValue::text("variant", std::string(variant_kind_text(static_cast<VariantKind>(selected_wave + 1)))),
              EvidenceValue::number("selectedLength", selected),
              EvidenceValue::number("otherActionaryMaximumLength", other), EvidenceValue::number("epsilon", epsilon),
              other > 0 && std::isfinite(ratio) ? EvidenceValue::number("extensionRatio", ratio)
                                                : EvidenceValue::text("extensionRatio", "unavailable")};
  f.expected = {EvidenceValue::text("relation", "selectedActionaryLegStrictlyLongest"),
                EvidenceValue::text("ratioInterpretation", "deterministicObservationOnly")};
  for (const WavePivot& p : parent) f.involved_pivots.push_back(p.id);
  f.message_key = "wave.classic.extension.selectedActionaryLegLead";
  return f;
}

std::string variant_id(VariantKind kind, const std::string& parent_key, const std::string& child_key) {
  const std::string_view name = variant_kind_text(kind);
  Sha256 h;
  h.update(kLineageTag);
  h.update(name);
  h.update_byte(0);
  h.update(parent_key);
  h.update_byte(0);
  h.update(child_key);
  return "classic-v5:" + std::string(name) + ":" + h.finish_hex();
}

// The parent as keyed and evaluated once for all its windows: the result is
// the same for every window.
struct KeyedParent {
  const ImpulseParent* parent = nullptr;
  WaveDirection direction = WaveDirection::Up;
  std::optional<std::string> key;
  std::optional<CandidateEvaluation> evaluation;
};

// One child window of the selected wave; a variant when it proves an extension.
std::optional<FifthWaveVariant> judge_window(const KeyedParent& kp, std::vector<WavePivot> child, double tick_size,
                                             std::uint8_t selected_wave) {
  const std::vector<WavePivot>& parent = kp.parent->pivots;
  const WaveCandidate child_candidate = detail::classic_v1_impulse(child, tick_size, kp.direction);
  auto child_key = candidate::candidate_key(child_candidate);
  if (!kp.key || !kp.evaluation || !child_key) return std::nullopt;
  auto child_evaluation = candidate::evaluate_candidate(child_candidate, false);
  if (!child_evaluation) return std::nullopt;

  const double epsilon = tick_epsilon(tick_size);
  const WavePivot& start = parent[2 * selected_wave];
  const WavePivot& end = parent[2 * selected_wave + 1];
  const std::array<bool, 6> binding{child[0].id == start.id,
                                    child[5].id == end.id,
                                    same_bits(child[0].price, start.price),
                                    same_bits(child[5].price, end.price),
                                    child[0].state == start.state,
                                    child[5].state == end.state};
  const bool child_valid = child_evaluation->hard_valid;
  const bool direction_matches = child_evaluation->direction == kp.direction;
  const bool bound = std::all_of(binding.begin(), binding.end(), [](bool b) { return b; });

  ExtensionChildDegree degree;
  degree.selected_role = actionary_role(selected_wave);
  if (bound && child_valid && direction_matches) {
    if (auto grammar = check_child_grammar_limits(parent, child, kp.direction, selected_wave)) {
      const auto summary = child_grammar::validate_grammar(*grammar);
      const auto ids = child_grammar::grammar_identities(*grammar);
      if (summary && ids) {
        degree.validated = true;
        degree.canonical_grammar_id = ids->canonical;
        degree.lineage_grammar_id = ids->lineage;
        degree.node_count = summary->node_count;
        degree.max_depth = summary->max_depth;
      }
    }
  }

  VariantFinding binding_finding;
  binding_finding.code = "EXT-H-002";
  const bool binding_holds = bound && child_valid && direction_matches && degree.validated;
  binding_finding.status = binding_holds ? RuleStatus::Passed : RuleStatus::Failed;
  binding_finding.actual = {EvidenceValue::text("selectedRole", std::string(kRoleNames[selected_wave])),
                            EvidenceValue::boolean("childImpulseValid", child_valid),
                            EvidenceValue::boolean("childDirectionMatchesParent", direction_matches),
                            EvidenceValue::boolean("startPivotIdMatches", binding[0]),
                            EvidenceValue::boolean("endPivotIdMatches", binding[1]),
                            EvidenceValue::boolean("startPriceMatches", binding[2]),
                            EvidenceValue::boolean("endPriceMatches", binding[3]),
                            EvidenceValue::boolean("startStateMatches", binding[4]),
                            EvidenceValue::boolean("endStateMatches", binding[5]),
                            EvidenceValue::boolean("childDegreeGrammarValid", degree.validated)};
  binding_finding.expected = {EvidenceValue::text("childPattern", "classicV1Impulse"),
                              EvidenceValue::text("boundaryMode", "exactPivotPriceAndState"),
                              EvidenceValue::text("degreeRelation", "rootToSelectedOneLowerThenTerminalsOneLower")};
  binding_finding.involved_pivots = {start.id, end.id, child[0].id, child[5].id};
  binding_finding.message_key = "wave.classic.extension.lowerDegreeImpulseBinding";

  ExtensionDetails details;
  details.findings = {lead_finding(parent, epsilon, selected_wave), std::move(binding_finding)};
  details.guidelines = detail::guidelines(kExtensionGuidelines);
  details.child_degree = std::move(degree);
  details.valid = kp.evaluation->hard_valid && child_valid && !details.findings[0].failed() &&
                  !details.findings[1].failed();
  details.direction = kp.direction;
  details.selected_wave = selected_wave;
  if (!details.valid) return std::nullopt;
  details.parent_evaluation = *kp.evaluation;
  details.child_evaluation = std::move(*child_evaluation);

  FifthWaveVariant v;
  v.kind = static_cast<VariantKind>(selected_wave + 1);
  v.candidate_id = variant_id(v.kind, *kp.key, *child_key);
  v.parent_candidate_id = kp.parent->id;
  v.child_candidate_id = std::move(*child_key);
  v.parent_pivots = parent;
  v.provisional = detail::any_developing(parent) || detail::any_developing(child);
  v.child_pivots = std::move(child);
  v.direction = kp.direction;
  v.details = std::move(details);
  return v;
}

// The running search: the child budget left and the result it fills.
struct Search {
  std::span<const WavePivot> frame;
  double tick_size = 0;
  std::size_t child_budget = 0;
  VariantSearchResult result;
  bool stopped = false;

  // Every choice of four pivots strictly inside the wave, in lexicographic order.
  void extension_windows(const KeyedParent& kp, std::uint8_t selected_wave) {
    const std::vector<WavePivot>& parent = kp.parent->pivots;
    if (parent.size() < 2u * selected_wave + 2) return;
    const auto s = frame_index(frame, parent[2 * selected_wave].id);
    const auto e = frame_index(frame, parent[2 * selected_wave + 1].id);
    if (!s || !e || *s >= *e) return;
    const std::size_t steps = *e - *s;
    if (steps < kMinWindowSteps || steps > kMaxWindowSteps) return;

    std::array<std::size_t, 4> pick{*s + 1, *s + 2, *s + 3, *s + 4};
    while (true) {
      if (child_budget == 0) {
        result.note_truncation(VariantTruncationReason::ChildEvaluationBudget);
        stopped = true;
        return;
      }
      --child_budget;
      ++result.child_windows_evaluated;
      std::vector<WavePivot> child{frame[*s], frame[pick[0]], frame[pick[1]], frame[pick[2]], frame[pick[3]],
                                   frame[*e]};
      if (auto v = judge_window(kp, std::move(child), tick_size, selected_wave)) {
        ++result.valid_extensions;
        result.variants.push_back(std::move(*v));
      }
      // Next combination: the rightmost index that can still move, then its followers packed after it.
      int i = 3;
      while (i >= 0 && pick[static_cast<std::size_t>(i)] == *e - 4 + static_cast<std::size_t>(i)) --i;
      if (i < 0) return;
      ++pick[static_cast<std::size_t>(i)];
      for (auto j = static_cast<std::size_t>(i) + 1; j < 4; ++j) pick[j] = pick[j - 1] + 1;
    }
  }
};

bool variant_before(const FifthWaveVariant& a, const FifthWaveVariant& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.provisional != b.provisional) return !a.provisional;
  if (a.parent_pivots.empty() != b.parent_pivots.empty()) return b.parent_pivots.empty();
  if (!a.parent_pivots.empty() && a.parent_pivots.back().time_ms != b.parent_pivots.back().time_ms) {
    return a.parent_pivots.back().time_ms > b.parent_pivots.back().time_ms;
  }
  return a.candidate_id < b.candidate_id;
}

void publish(VariantSearchResult& result, std::size_t public_budget) {
  std::vector<FifthWaveVariant>& v = result.variants;
  std::stable_sort(v.begin(), v.end(), variant_before);
  v.erase(std::unique(v.begin(), v.end(),
                      [](const FifthWaveVariant& a, const FifthWaveVariant& b) {
                        return a.candidate_id == b.candidate_id;
                      }),
          v.end());
  if (v.size() > public_budget) {
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(public_budget), v.end());
    result.note_truncation(VariantTruncationReason::PublicCandidateBudget);
  }
}

}  // namespace

VariantSearchResult search_fifth_wave_variants(std::span<const ImpulseParent> parents,
                                               std::span<const WavePivot> frame_pivots, double tick_size,
                                               VariantBudgets budgets, bool parents_truncated,
                                               const CancelFlag* cancel) {
  const std::size_t public_budget = std::min(budgets.public_candidate_budget, kMaxPublicCandidates);
  const std::size_t parent_budget = std::min(budgets.parent_candidate_budget, kMaxParentCandidates);
  if (!std::isfinite(tick_size) || !(tick_size > 0) || public_budget == 0) return {};

  std::vector<WavePivot> frame(frame_pivots.begin(), frame_pivots.end());
  std::sort(frame.begin(), frame.end(), frame_pivot_before);
  std::vector<const ImpulseParent*> order;
  order.reserve(parents.size());
  for (const ImpulseParent& p : parents) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const ImpulseParent* a, const ImpulseParent* b) { return a->id < b->id; });
  order.erase(std::unique(order.begin(), order.end(),
                          [](const ImpulseParent* a, const ImpulseParent* b) { return a->id == b->id; }),
              order.end());

  Search search{frame, tick_size, std::min(budgets.child_evaluation_budget, kMaxChildEvaluations), {}, false};
  VariantSearchResult& result = search.result;
  if (parents_truncated) result.note_truncation(VariantTruncationReason::ParentCandidateBudget);

  for (const ImpulseParent* parent : order) {
    if (cancel != nullptr && is_cancelled(*cancel)) break;
    if (result.impulse_parents_evaluated >= parent_budget) {
      ++result.impulse_parents_seen;
      result.note_truncation(VariantTruncationReason::ParentCandidateBudget);
      break;
    }
    ++result.impulse_parents_seen;
    const std::vector<WavePivot>& pivots = parent->pivots;
    if (pivots.empty() || pivots.back().price == pivots.front().price) continue;
    const WaveDirection direction = pivots.back().price > pivots.front().price ? WaveDirection::Up : WaveDirection::Down;
    ++result.impulse_parents_evaluated;

    if (auto v = detail::truncation_variant(*parent, tick_size, direction)) {
      ++result.valid_truncations;
      result.variants.push_back(std::move(*v));
    }

    KeyedParent kp{parent, direction, std::nullopt, std::nullopt};
    const WaveCandidate candidate = detail::classic_v1_impulse(pivots, tick_size, direction);
    if (auto key = candidate::candidate_key(candidate)) kp.key = std::move(*key);
    if (auto evaluation = candidate::evaluate_candidate(candidate, false)) kp.evaluation = std::move(*evaluation);
    for (std::uint8_t wave = 0; wave < 3 && !search.stopped; ++wave) search.extension_windows(kp, wave);
    if (search.stopped) break;
  }

  publish(result, public_budget);
  return std::move(result);
}

std::optional<ChildWaveGrammar> check_child_grammar_limits(std::span<const WavePivot> parent_pivots,
                                                           std::span<const WavePivot> child_pivots,
                                                           WaveDirection direction, std::uint8_t selected_wave) {
  if (parent_pivots.size() < 6 || child_pivots.size() < 6 || selected_wave > 2) return std::nullopt;
  const std::size_t selected_leg = 2u * selected_wave;

  ChildWaveGrammar grammar;
  grammar.schema_version = child_grammar::kSchemaVersion;
  grammar.root = ChildWaveNodeId{0};
  std::uint16_t next = 1;
  std::uint64_t states = 1;
  // Ids are 16-bit; running out refuses the grammar instead of wrapping onto
  // an id already in use.
  auto allocate = [&next]() -> std::optional<ChildWaveNodeId> {
    if (next == std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return ChildWaveNodeId{next++};
  };

  // A pivot-to-pivot wave; nothing for a flat leg, whose direction is undefined.
  auto terminal = [](ChildWaveNodeId id, std::int8_t degree, WaveRole role, const WavePivot& from,
                     const WavePivot& to) -> std::optional<ChildWaveNode> {
    if (from.price == to.price) return std::nullopt;
    ChildWaveNode node;
    node.id = id;
    node.degree = degree;
    node.role = role;
    node.direction = from.price < to.price ? WaveDirection::Up : WaveDirection::Down;
    node.kind = child_grammar::Terminal{{from.price, to.price, from.id, to.id, to.state}};
    return node;
  };

  child_grammar::Composite root_kind{WavePattern::Impulse, {}};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto role = static_cast<WaveRole>(static_cast<std::uint8_t>(WaveRole::One) + i);
    if (i != selected_leg) {
      const auto id = allocate();
      if (!id) return std::nullopt;
      auto node = terminal(*id, -1, role, parent_pivots[i], parent_pivots[i + 1]);
      if (!node) return std::nullopt;
      grammar.nodes.push_back(std::move(*node));
      root_kind.children.push_back({*id, DegreeRelation::OneLower});
      ++states;
      continue;
    }
    const auto composite_id = allocate();
    if (!composite_id) return std::nullopt;
    child_grammar::Composite selected{WavePattern::Impulse, {}};
    for (std::size_t k = 0; k < 5; ++k) {
      const auto id = allocate();
      if (!id) return std::nullopt;
      const auto lower_role = static_cast<WaveRole>(static_cast<std::uint8_t>(WaveRole::One) + k);
      auto node = terminal(*id, -2, lower_role, child_pivots[k], child_pivots[k + 1]);
      if (!node) return std::nullopt;
      grammar.nodes.push_back(std::move(*node));
      selected.children.push_back({*id, DegreeRelation::OneLower});
      ++states;
    }
    grammar.nodes.push_back({*composite_id, -1, role, direction, std::move(selected)});
    root_kind.children.push_back({*composite_id, DegreeRelation::OneLower});
    ++states;
  }
  if (states > child_grammar::kMaxDerivationStates) return std::nullopt;
  grammar.nodes.push_back({ChildWaveNodeId{0}, 0, WaveRole::Root, direction, std::move(root_kind)});
  grammar.derivation_state_count = states;
  if (!child_grammar::validate_grammar(grammar)) return std::nullopt;
  return grammar;
}

}  // namespace vd::wave_core::extension
