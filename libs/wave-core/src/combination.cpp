/*
 * Searches a pool of corrective wave components for chains that fill the places W-X-Y or W-X-Y-X-Z
 * and returns the best ones, ranked. search_combinations sorts and judges the pool into a
 * SearchContext, indexed by start pivot, and derive_chains grows chains through that index. A
 * finished chain goes to evaluate_combination, which records one finding per rule, builds a child
 * grammar for the identities and appends a candidate if nothing failed. Both chain lengths spend
 * from one state counter, so the three-part forms run first and the five-part forms get what is
 * left. Aliases and repeated lineages are then removed before the cut to top_k.
 */
#include "wave_core/combination.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "wave_core/projection/registry.hpp"

namespace vd::wave_core::combination {

namespace {

using C = CombinationError;

// role_sequence returns spans over these two arrays, so they need static storage; a local array
// would leave the callers with dangling spans.
constexpr std::array<WaveRole, 3> kWxy{WaveRole::W, WaveRole::X, WaveRole::Y};
constexpr std::array<WaveRole, 5> kWxyxz{WaveRole::W, WaveRole::X, WaveRole::Y, WaveRole::X, WaveRole::Z};

// Indexed by the numeric value of WaveRole in join_roles, so the order here has to follow the
// enumerators.
constexpr std::array<std::string_view, 15> kRoleNames = {"Root", "One", "Two", "Three", "Four", "Five", "A", "B",
                                                         "C",    "D",   "E",   "W",     "X",    "Y",    "Z"};

// Triangles differ from the other components in two ways here: they have five legs instead of
// three, and a chain may hold one at most, near its end.
bool is_triangle(WavePattern p) {
  return p == WavePattern::ContractingTriangle || p == WavePattern::BarrierTriangle ||
         p == WavePattern::ExpandingTriangle;
}

// The combination patterns themselves are left out, so a combination cannot serve as a component
// of another one.
bool is_component_pattern(WavePattern p) {
  return p == WavePattern::Zigzag || p == WavePattern::Flat || p == WavePattern::ExpandedFlat ||
         p == WavePattern::RunningFlat || is_triangle(p);
}

// W, Y and Z run in the combination's own direction, while X runs against it; the direction rule
// and the search both build on this split.
bool actionary(WaveRole r) { return r == WaveRole::W || r == WaveRole::Y || r == WaveRole::Z; }


// Equal or not comparable (a NaN on either side).
bool flat(double a, double b) { return !(a < b) && !(a > b); }

// Stricter than ==: 0.0 and -0.0 count as different here, and a NaN equals a NaN with the same
// bits. The child grammar compares its joints the same way.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// A rule set that reports no number is refused just like one with a number other than 3 or 4.
bool combination_rule_set(const RuleSet& rule_set) {
  const auto number = rule_set.number();
  return number && (*number == 3 || *number == 4);
}

std::string profile_of(const RuleSet& rule_set) { return std::string(rule_set.id_text()) + "-combination-v1"; }

// isfinite refuses NaN and both infinities; the second test refuses zero and negative sizes.
bool tick_ok(double tick_size) { return std::isfinite(tick_size) && tick_size > 0; }

// The limit counts bytes, so a text with multi-byte characters reaches it with fewer characters.
bool source_id_ok(std::string_view id) { return !id.empty() && id.size() <= kMaxSourceIdBytes; }

// Components are judged, and the completion is projected, with this rule set whichever combination
// rule set the search itself was given.
RuleSet classic_v3() { return RuleSet::classic(2); }

WaveCandidate component_candidate(const CombinationComponent& c, double tick_size) {
  return WaveCandidate{c.pivots, classic_v3(), tick_size, c.direction, c.pattern};
}

// A component without pivots counts as unconfirmed, so callers need no emptiness test of their
// own.
bool last_confirmed(const CombinationComponent& c) {
  return !c.pivots.empty() && c.pivots.back().state == PivotState::Confirmed;
}

// The largest X position among the last five places of the sequence.
std::optional<std::size_t> last_x_position(std::span<const WaveRole> roles, std::size_t n) {
  // Looks backwards from place n - 1. For W,X,Y with n = 3 it passes Y at 2 and returns 1; for
  // W,X,Y,X,Z with n = 5 it passes Z at 4 and returns 3, not the earlier X at 1.
  for (std::size_t back = 1; back <= 5 && back <= n; ++back) {
    const std::size_t k = n - back;
    // n comes from the caller and may exceed the sequence, so k is tested before it is used as an
    // index.
    if (k < roles.size() && roles[k] == WaveRole::X) return k;
  }
  return std::nullopt;
}

// A plain three-part chain gives "W,X,Y". A role value outside the table adds an empty name
// instead of reading past the end.
std::string join_roles(std::span<const WaveRole> roles) {
  std::string out;
  for (const WaveRole r : roles) {
    if (!out.empty()) out += ',';
    const auto i = static_cast<std::size_t>(r);
    out += i < kRoleNames.size() ? kRoleNames[i] : std::string_view{};
  }
  return out;
}

// Passed rules are recorded as well as failed ones, so the evidence of a valid combination lists
// what was checked. The rule's id text doubles as the message key.
CombinationFinding finding(CombinationRuleId id, bool passed, std::vector<EvidenceValue> actual,
                           std::vector<EvidenceValue> expected, const std::vector<PivotId>& involved) {
  return {id, passed ? RuleStatus::Passed : RuleStatus::Failed, std::move(actual), std::move(expected), involved,
          std::string(rule_id_text(id))};
}

EvidenceValue text(std::string key, std::string value) { return EvidenceValue::text(std::move(key), std::move(value)); }

std::uint8_t pattern_rank(WavePattern p) { return static_cast<std::uint8_t>(p); }  // DZZ, TZZ, WXY, WXYXZ: 3..6

// The weakest component decides before the mean does: scores 6000, 6000, 6000 rank above 9000,
// 4000, 9000, although the second mean is 7333. The candidate id comes last, so that ties on all
// the other keys still get a fixed order.
bool ranks_before(const CombinationCandidate& a, const CombinationCandidate& b) {
  if (a.score.weakest_component_basis_points != b.score.weakest_component_basis_points) {
    return a.score.weakest_component_basis_points > b.score.weakest_component_basis_points;
  }
  if (a.score.mean_component_basis_points != b.score.mean_component_basis_points) {
    return a.score.mean_component_basis_points > b.score.mean_component_basis_points;
  }
  if (a.score.confirmed_component_count != b.score.confirmed_component_count) {
    return a.score.confirmed_component_count > b.score.confirmed_component_count;
  }
  if (a.evaluation.pattern_type != b.evaluation.pattern_type) {
    return pattern_rank(a.evaluation.pattern_type) < pattern_rank(b.evaluation.pattern_type);
  }
  return a.evaluation.candidate_id < b.evaluation.candidate_id;
}

// Sort keys of a pool entry; a component without pivots sorts first.
bool sorts_before(const CombinationComponent& a, const CombinationComponent& b) {
  const auto first = [](const CombinationComponent& c) {
    return c.pivots.empty() ? std::optional<PivotId>{} : std::optional<PivotId>{c.pivots.front().id};
  };
  const auto last = [](const CombinationComponent& c) {
    return c.pivots.empty() ? std::optional<PivotId>{} : std::optional<PivotId>{c.pivots.back().id};
  };
  // An empty optional orders before one that holds a value. The whole comparison makes the pool
  // order independent of the input order, which matters because the order decides which chains are
  // reached before the state budget runs out.
  if (const auto order = first(a) <=> first(b); order != 0) return order < 0;
  if (const auto order = last(a) <=> last(b); order != 0) return order < 0;
  if (a.pattern != b.pattern) return a.pattern < b.pattern;
  if (a.direction != b.direction) return a.direction == WaveDirection::Up;
  return a.source_id < b.source_id;  // char_traits<char> compares as unsigned bytes
}

// The messages spell the limits out as text, so a change to one of the kMax constants needs the
// matching message changed too.
std::optional<C> check_settings(const CombinationSettings& s) {
  if (s.top_k < 1 || s.top_k > kMaxTopK) return C::InvalidCombinationSetting{"top_k", "must be inside 1..=32"};
  if (s.max_component_candidates < 1 || s.max_component_candidates > kMaxComponentCandidates) {
    return C::InvalidCombinationSetting{"max_component_candidates", "must be inside 1..=1024"};
  }
  if (s.max_derivation_states < 1 || s.max_derivation_states > kMaxDerivationStates) {
    return C::InvalidCombinationSetting{"max_derivation_states", "must be inside 1..=4096"};
  }
  return std::nullopt;
}

// Two pivots on the same bar are refused, as is any step back. The minimum of two pivots is also
// what lets search_combinations read the front pivot of a prepared component without a test.
bool eligible(const CombinationComponent& c) {
  if (!is_component_pattern(c.pattern) || c.pivots.size() < 2) return false;
  for (std::size_t i = 1; i < c.pivots.size(); ++i) {
    if (c.pivots[i].bar_index <= c.pivots[i - 1].bar_index) return false;
  }
  return true;
}

// Keeps the best double and triple zigzag through the cut even when plain
// combinations rank above them. Works on positions into `all`, in rank
// order, so the cut moves no candidate.
std::vector<std::size_t> cut_to_top_k(const std::vector<CombinationCandidate>& all, std::vector<std::size_t> ranked,
                                      std::size_t top_k) {
  if (ranked.size() <= top_k) return ranked;
  std::vector<std::size_t> kept;
  kept.reserve(top_k);
  // `ranked` is in rank order, so the first match is the best of its pattern. Erasing it keeps the
  // filling loop below from taking the same position twice.
  const auto take_best = [&](WavePattern p) {
    const auto it = std::find_if(ranked.begin(), ranked.end(),
                                 [&](std::size_t i) { return all[i].evaluation.pattern_type == p; });
    if (it == ranked.end()) return;
    kept.push_back(*it);
    ranked.erase(it);
  };
  take_best(WavePattern::DoubleZigzag);
  // With top_k 1 a double zigzag already fills the result and no triple zigzag is reserved. With
  // top_k 2 and the ranking WXY, WXY, DZZ, TZZ, the two zigzag forms are kept and both plain ones
  // go.
  if (kept.size() < top_k) take_best(WavePattern::TripleZigzag);
  for (const std::size_t i : ranked) {
    if (kept.size() >= top_k) break;
    kept.push_back(i);
  }
  // The reserved zigzags were put in front whatever their rank, so the kept positions have to be
  // sorted again; the caller numbers the ranks in this order.
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return ranks_before(all[a], all[b]); });
  return kept;
}

}  // namespace

std::string_view truncation_reason_text(CombinationTruncationReason) { return "derivationStateBudget"; }

// This table and the one in rule_id_text are both indexed by the enumerator's value. A new rule
// needs an entry in each, at the same place; a value past the end gives an empty text.
std::string_view rule_short_code(CombinationRuleId id) {
  static constexpr std::array<std::string_view, 8> kCodes = {"CMB-H-001", "CMB-H-002", "CMB-H-003", "CMB-H-004",
                                                             "CMB-H-005", "CMB-H-006", "DZZ-H-001", "TZZ-H-001"};
  const auto i = static_cast<std::size_t>(id);
  return i < kCodes.size() ? kCodes[i] : std::string_view{};
}

std::string_view rule_id_text(CombinationRuleId id) {
  static constexpr std::array<std::string_view, 8> kIds = {
      "wave.classic.combination.roleSequence",       "wave.classic.combination.boundaryContinuity",
      "wave.classic.combination.componentValidity",  "wave.classic.combination.direction",
      "wave.classic.combination.trianglePlacement",  "wave.classic.combination.childGrammar",
      "wave.classic.doubleZigzag.actionaryZigzags",  "wave.classic.tripleZigzag.actionaryZigzags"};
  const auto i = static_cast<std::size_t>(id);
  return i < kIds.size() ? kIds[i] : std::string_view{};
}

// The zigzag-only form shares its sequence with the plain form of the same length. Other patterns
// get an empty sequence, which no chain can match, because evaluate_combination refuses an empty
// chain earlier.
std::span<const WaveRole> role_sequence(WavePattern pattern) {
  switch (pattern) {
    case WavePattern::DoubleZigzag:
    case WavePattern::Wxy: return kWxy;
    case WavePattern::TripleZigzag:
    case WavePattern::Wxyxz: return kWxyxz;
    default: return {};
  }
}

std::string_view code_prefix(WavePattern pattern) {
  switch (pattern) {
    case WavePattern::DoubleZigzag: return "DZZ";
    case WavePattern::TripleZigzag: return "TZZ";
    case WavePattern::Wxy: return "WXY";
    case WavePattern::Wxyxz: return "WXYXZ";
    default: return {};
  }
}

// Placeholders that state that no price, time or channel target is available for the combination
// as a whole. For the prefix WXY the first entry has the id "WXY-P-UNVERIFIED" and the message key
// "wave.classic.combination.priceTargetUnverified".
std::array<CombinationProjectionEvidence, 3> combination_projection(std::string_view prefix) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kKinds = {
      {{"P", "priceTarget"}, {"T", "timeTarget"}, {"CH", "channel"}}};
  std::array<CombinationProjectionEvidence, 3> out;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    out[i].id = std::string(prefix) + "-" + std::string(kKinds[i].first) + "-UNVERIFIED";
    out[i].status = ProjectionEvidenceStatus::Unavailable;
    out[i].message_key = "wave.classic.combination." + std::string(kKinds[i].second) + "Unverified";
  }
  return out;
}

// Accepts at most one triangle, and that one only in the final place or at the last X. For n = 3
// this means position 1 or 2, for n = 5 position 3 or 4, so W can never be a triangle.
bool triangle_placement_valid(std::span<const WavePattern> patterns, std::span<const WaveRole> roles, std::size_t n) {
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!is_triangle(patterns[i])) continue;
    if (at) return false;
    at = i;
  }
  if (!at) return true;
  // If the sequence has no X, last_x_position returns an empty optional, which equals no position,
  // so only the final place remains.
  return *at + 1 == n || *at == last_x_position(roles, n);
}

// Builds a tree of three levels: the root at degree 0, the components at -1 and their legs at -2.
// Ids are handed out in blocks: with three components of four pivots, the components get 1, 5 and
// 9, their legs 2-4, 6-8 and 10-12, and the root 0. The validator resolves children by id, so legs
// can be listed before their component and the root last.
CombinationResult<ChildWaveGrammar> check_component_spans(WavePattern pattern,
                                                         std::span<const SpanComponent> components) {
  using child_grammar::ChildWaveNode;
  using child_grammar::Composite;
  using child_grammar::Terminal;
  ChildWaveGrammar grammar;
  Composite root{pattern, {}};
  std::uint64_t next_id = 1;
  // Counts one derivation state per node, starting with the root. The three components of four
  // pivots from the example end at 1 + 3 * 4 = 13.
  std::uint64_t states = 1;
  for (std::size_t index = 0; index < components.size(); ++index) {
    const SpanComponent& component = components[index];
    if (states + 1 > child_grammar::kMaxDerivationStates) {
      return unexpected(C::GrammarInvalid{ChildGrammarError::StateLimitExceeded{states + 1, kMaxDerivationStates}});
    }
    if (!is_component_pattern(component.pattern)) return unexpected(C::PatternNotCombination{component.pattern});
    const std::size_t leg_limit = is_triangle(component.pattern) ? 5 : 3;
    const auto& pivots = component.pivots;
    // The size is tested first because size() - 1 would wrap to a huge number on an empty list.
    const std::size_t legs = pivots.size() < 2 ? 0 : std::min(pivots.size() - 1, leg_limit);
    // Ids are 16-bit: a chain is at most five components of five legs, but
    // the counter is still checked rather than allowed to wrap.
    if (next_id + legs >= std::numeric_limits<std::uint16_t>::max()) {
      return unexpected(C::GrammarInvalid{ChildGrammarError::NodeLimitExceeded{next_id + legs, child_grammar::kMaxNodes}});
    }
    const std::uint64_t c = next_id;
    Composite composite{component.pattern, {}};
    for (std::size_t i = 0; i < legs; ++i) {
      if (states + 1 + i > child_grammar::kMaxDerivationStates - 1) {
        return unexpected(C::GrammarInvalid{ChildGrammarError::StateLimitExceeded{4097, kMaxDerivationStates}});
      }
      const WavePivot& from = pivots[i];
      const WavePivot& to = pivots[i + 1];
      // Also true if either price is NaN. An infinite price beside a finite one gets through and
      // is left to the validation at the end, which refuses prices that are not finite.
      if (flat(from.price, to.price)) {
        return unexpected(C::MalformedComponent{index, "component contains a flat terminal span"});
      }
      const ChildWaveNodeId id{static_cast<std::uint16_t>(c + 1 + i)};
      // Legs take the roles A, B, C and, in a triangle, D and E, by adding i to A; this needs
      // those five enumerators to stay consecutive. The state of the leg's end pivot becomes the
      // end state of its span.
      grammar.nodes.push_back(ChildWaveNode{
          id, -2, static_cast<WaveRole>(static_cast<std::uint8_t>(WaveRole::A) + i),
          to.price < from.price ? WaveDirection::Down : WaveDirection::Up,
          Terminal{{from.price, to.price, from.id, to.id, to.state}}});
      composite.children.push_back({id, DegreeRelation::OneLower});
    }
    // Has to come before the net span is tested, since front() and back() are undefined on an
    // empty list. The leg loop above did not run in that case.
    if (pivots.empty()) return unexpected(C::MalformedComponent{index, "component has no pivots"});
    // The legs can all move and still end where they started, as with prices 10, 12, 10; such a
    // component has no direction to give its node.
    if (flat(pivots.front().price, pivots.back().price)) {
      return unexpected(C::MalformedComponent{index, "component has a flat net span"});
    }
    const ChildWaveNodeId id{static_cast<std::uint16_t>(c)};
    grammar.nodes.push_back(ChildWaveNode{
        id, -1, component.role,
        pivots.back().price < pivots.front().price ? WaveDirection::Down : WaveDirection::Up, std::move(composite)});
    root.children.push_back({id, DegreeRelation::OneLower});
    states = std::min(states + legs + 1, std::numeric_limits<std::uint64_t>::max() - 1);
    next_id = c + legs + 1;
  }
  // With no components at all the loop never ran, and front() and back() further down would be
  // undefined.
  if (components.empty() || components.front().pivots.empty()) {
    return unexpected(C::MalformedComponent{0, "combination has no start pivot"});
  }
  if (components.back().pivots.empty()) {
    return unexpected(C::MalformedComponent{components.size() - 1, "combination has no end pivot"});
  }
  const double first = components.front().pivots.front().price;
  const double last = components.back().pivots.back().price;
  if (flat(first, last)) return unexpected(C::MalformedComponent{0, "combination has a flat net span"});
  // The root can only be added now: its child list is complete after the loop, and its direction
  // follows from the first and last price of the whole chain.
  grammar.nodes.push_back(ChildWaveNode{ChildWaveNodeId{0}, 0, WaveRole::Root,
                                        last < first ? WaveDirection::Down : WaveDirection::Up, std::move(root)});
  grammar.schema_version = child_grammar::kSchemaVersion;
  grammar.root = ChildWaveNodeId{0};
  grammar.derivation_state_count = states;
  // Covers what the loop does not test, such as time order, differing pivot kinds at the two ends
  // of a leg, matching scales, and neighbours meeting at the same pivot and price bits.
  if (auto checked = child_grammar::validate_grammar(grammar); !checked) {
    return unexpected(C::GrammarInvalid{std::move(checked).error()});
  }
  return grammar;
}

// There are three outcomes. An error means that the input or a later step could not be handled,
// and it ends the search; a chain that breaks a rule only raises the invalid count and returns
// success; a valid chain is appended to `out`.
CombinationStatus evaluate_combination(WavePattern pattern, WaveDirection direction, std::span<const WaveRole> roles,
                                       std::span<const std::size_t> chain, const SearchContext& context,
                                       CombinationSearchStats& stats, std::vector<CombinationCandidate>& out) {
  ++stats.evaluated_combination_count;
  std::vector<const CombinationComponent*> parts;
  parts.reserve(chain.size());
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (chain[k] >= context.prepared.size()) {
      return unexpected(C::MalformedComponent{k, "chain refers to a component outside the prepared pool"});
    }
    parts.push_back(&context.prepared[chain[k]]);
  }
  if (parts.empty()) return unexpected(C::MalformedComponent{0, "combination has no start pivot"});
  const std::size_t n = parts.size();
  // Places beyond the given roles get Root, which is in neither sequence, so a chain that is too
  // long fails the role rule instead of reading past the span.
  const auto role_at = [&](std::size_t i) { return i < roles.size() ? roles[i] : WaveRole::Root; };

  // This function can be called without search_combinations, so the rule set, the tick size and
  // the source ids are checked again here.
  if (!combination_rule_set(context.rule_set)) {
    return unexpected(C::RuleSetNotCombination{std::string(context.rule_set.id_text())});
  }
  const std::string profile = profile_of(context.rule_set);
  if (!tick_ok(context.tick_size)) return unexpected(C::InvalidTickSize{});
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& id = parts[i]->source_id;
    const bool repeated = std::any_of(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const CombinationComponent* p) { return p->source_id == id; });
    if (!source_id_ok(id) || repeated) return unexpected(C::InvalidSourceId{i, kMaxSourceIdBytes});
  }

  std::vector<CombinationComponentEvaluation> evaluations;
  evaluations.reserve(n);
  std::uint64_t invalid_components = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const CombinationComponent& part = *parts[i];
    CombinationComponentEvaluation e{part.source_id, role_at(i), part.pattern, std::nullopt, part.direction};
    // A component with a pattern that is not allowed is not judged at all; it keeps an empty
    // evaluation and is counted as invalid below. An error from the judge ends the call, while a
    // component that is merely not hard valid fails one rule.
    if (is_component_pattern(part.pattern)) {
      auto judged = candidate::evaluate_candidate(component_candidate(part, context.tick_size), false);
      if (!judged) return unexpected(C::MalformedComponent{i, judged.error().message()});
      e.evaluation = std::move(*judged);
    }
    if (!e.evaluation || !e.evaluation->hard_valid) ++invalid_components;
    evaluations.push_back(std::move(e));
  }

  // A shared joint appears twice in this list, as the end of one component and the start of the
  // next. Each finding gets the full list.
  std::vector<PivotId> involved;
  for (const auto* part : parts) {
    for (const WavePivot& p : part->pivots) involved.push_back(p.id);
  }
  const std::size_t m = role_sequence(pattern).size();
  const auto pattern_roles = role_sequence(pattern);

  std::vector<CombinationFinding> findings;
  // Role sequence.
  std::vector<WaveRole> chain_roles;
  for (const auto& e : evaluations) chain_roles.push_back(e.role);
  // The length test has to come first: std::equal reads as many pattern roles as there are chain
  // roles.
  const bool roles_ok = n == m && std::equal(chain_roles.begin(), chain_roles.end(), pattern_roles.begin());
  findings.push_back(finding(CombinationRuleId::RoleSequence, roles_ok, {text("roles", join_roles(chain_roles))},
                             {text("roles", join_roles(pattern_roles))}, involved));
  // Boundary continuity: the joint is the very same pivot at the very same price bits.
  bool continuous = std::none_of(parts.begin(), parts.end(), [](const auto* p) { return p->pivots.empty(); });
  // `continuous` starts as false if any component has no pivots, so the loop does not run and
  // back() and front() are never called on an empty list.
  for (std::size_t i = 0; continuous && i + 1 < n; ++i) {
    const WavePivot& left = parts[i]->pivots.back();
    const WavePivot& right = parts[i + 1]->pivots.front();
    // The joint must be confirmed on its left side; the last pivot of the whole chain is not
    // looked at, so the final component may still be developing.
    continuous = left.state == PivotState::Confirmed && left.id == right.id && same_bits(left.price, right.price);
  }
  findings.push_back(finding(CombinationRuleId::BoundaryContinuity, continuous,
                             {text("continuous", continuous ? "true" : "false")}, {text("continuous", "true")},
                             involved));
  // Component validity.
  findings.push_back(finding(CombinationRuleId::ComponentValidity, invalid_components == 0,
                             {text("invalidComponentCount", std::to_string(invalid_components))},
                             {text("invalidComponentCount", "0")}, involved));
  // Direction.
  bool direction_ok = roles_ok;
  // Starts from the role result, so a wrong sequence fails this rule too. For a combination going
  // up, W, Y and Z must go up and every X down.
  for (std::size_t i = 0; direction_ok && i < n; ++i) {
    const WaveRole r = evaluations[i].role;
    if (actionary(r)) {
      direction_ok = parts[i]->direction == direction;
    } else {
      direction_ok = r == WaveRole::X && parts[i]->direction == opposite(direction);
    }
  }
  // Components that each run the right way do not guarantee the net move: a deep X can leave the
  // end of Y below the start of W. Equal prices and NaN fail both comparisons.
  if (direction_ok) {
    if (parts.front()->pivots.empty() || parts.back()->pivots.empty()) {
      direction_ok = false;
    } else {
      const double first = parts.front()->pivots.front().price;
      const double last = parts.back()->pivots.back().price;
      direction_ok = direction == WaveDirection::Up ? last > first : last < first;
    }
  }
  findings.push_back(finding(CombinationRuleId::Direction, direction_ok,
                             {text("direction", std::string(direction_text(direction)))},
                             {text("wYZ", "rootDirection"), text("x", "opposite")}, involved));
  // Triangle placement.
  std::vector<WavePattern> patterns;
  for (const auto* part : parts) patterns.push_back(part->pattern);
  const auto triangles = std::count_if(patterns.begin(), patterns.end(), is_triangle);
  const bool placement_ok = triangle_placement_valid(patterns, pattern_roles, m);
  findings.push_back(finding(CombinationRuleId::TrianglePlacement, placement_ok,
                             {text("triangleCount", std::to_string(triangles))},
                             {text("maximumTriangleCount", "1"), text("placement", "finalActionaryOrFinalX")},
                             involved));
  // Child grammar: built only once the cheaper checks have passed.
  std::optional<ChildWaveGrammar> grammar;
  // A snapshot of the findings so far; the overall verdict is taken again further down, after the
  // grammar and zigzag findings have joined.
  const bool cheap_checks_pass =
      std::none_of(findings.begin(), findings.end(), [](const CombinationFinding& f) { return f.failed(); });
  if (cheap_checks_pass) {
    std::vector<SpanComponent> spans;
    spans.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      spans.push_back({parts[i]->source_id, parts[i]->pivots, parts[i]->direction, parts[i]->pattern,
                       evaluations[i].role});
    }
    // An error from the builder is not passed on: `grammar` stays empty and the chain fails as an
    // ordinary rule violation. The finding below therefore reads "false" both when the grammar was
    // refused and when it was never built.
    if (auto built = check_component_spans(pattern, spans)) grammar = std::move(*built);
  }
  findings.push_back(finding(CombinationRuleId::ChildGrammar, grammar.has_value(),
                             {text("grammarValid", grammar ? "true" : "false")}, {text("grammarValid", "true")},
                             involved));
  // Actionary zigzags of the zigzag-only forms.
  if (pattern == WavePattern::DoubleZigzag || pattern == WavePattern::TripleZigzag) {
    bool zigzags = true;
    // The bound keeps i inside both lists if the chain and the sequence differ in length. The X
    // places are not tested, so they may hold any component pattern.
    for (std::size_t i = 0; i < std::min(m, n); ++i) {
      if (actionary(pattern_roles[i]) && parts[i]->pattern != WavePattern::Zigzag) zigzags = false;
    }
    findings.push_back(finding(pattern == WavePattern::DoubleZigzag ? CombinationRuleId::DoubleZigzagActionaryZigzags
                                                                    : CombinationRuleId::TripleZigzagActionaryZigzags,
                               zigzags, {text("actionaryPattern", "zigzag")}, {text("wYZ", "zigzag")}, involved));
  }

  // A pass includes the child grammar finding, so `grammar` holds a value from here on and can be
  // dereferenced.
  const bool valid =
      std::none_of(findings.begin(), findings.end(), [](const CombinationFinding& f) { return f.failed(); });
  if (!valid) {
    ++stats.invalid_combination_count;
    return {};
  }

  // Both identities from one validation and one walk of the grammar.
  auto identities = child_grammar::grammar_identities(*grammar);
  if (!identities) return unexpected(C::GrammarInvalid{std::move(identities).error()});
  std::string* canonical = &identities->canonical;
  std::string* lineage = &identities->lineage;

  CombinationEvaluation evaluation;
  evaluation.profile = profile;
  // Reads the lineage before it is moved into the evaluation below, so the two steps cannot be
  // swapped. As the lineage leaves prices out, chains that differ only in price get the same
  // candidate id.
  evaluation.candidate_id = std::string(context.rule_set.id_text()) + ":" + std::string(pattern_name(pattern)) + ":" +
                            std::string(direction_text(direction)) + ":" + *lineage;
  evaluation.canonical_id = std::move(*canonical);
  evaluation.lineage_id = std::move(*lineage);
  evaluation.pattern_type = pattern;
  evaluation.direction = direction;
  evaluation.valid = true;
  evaluation.evidence = std::move(findings);
  evaluation.components = std::move(evaluations);
  evaluation.child_wave_grammar = std::move(grammar);

  // Refers into evaluation.components, so `evaluation` may be moved into the candidate only after
  // the last use of this reference.
  const CombinationComponentEvaluation& final_component = evaluation.components.back();
  if (!final_component.evaluation || evaluation.pattern_type != pattern || evaluation.direction != direction ||
      evaluation.profile != profile) {
    return unexpected(C::ProjectionRequiresValid{});
  }
  // The completion of the combination is that of its last component, projected from that
  // component's own pivots. A failure here ends the search rather than dropping the candidate.
  auto delegated = projection::registry::project_completion(classic_v3(), *final_component.evaluation,
                                                             parts.back()->pivots, context.tick_size);
  if (!delegated) return unexpected(C::ProjectionFailed{std::move(delegated).error()});

  CombinationCandidate candidate;
  std::uint64_t score_sum = 0;
  // Starts at the largest value so that the first component's score replaces it.
  std::uint16_t weakest = std::numeric_limits<std::uint16_t>::max();
  for (std::size_t i = 0; i < n; ++i) {
    const CombinationComponent& part = *parts[i];
    candidate.component_source_ids.push_back(part.source_id);
    candidate.component_pattern_types.push_back(part.pattern);
    const auto& pivots = part.pivots;
    // Later components skip their first pivot, which is the joint already added by the one before.
    // Three components of four pivots give 4 + 3 + 3 = 10 pivots, not 12.
    candidate.geometry.pivots.insert(candidate.geometry.pivots.end(), pivots.begin() + (i == 0 ? 0 : 1),
                                     pivots.end());
    // The anchors mark the start of the chain as Root and then the end of each component with its
    // role, so W-X-Y has four anchors.
    if (i == 0) candidate.geometry.anchors.push_back({WaveRole::Root, pivots.front()});
    candidate.geometry.anchors.push_back({evaluation.components[i].role, pivots.back()});
    score_sum += part.score_basis_points;
    weakest = std::min(weakest, part.score_basis_points);
    if (last_confirmed(part)) ++candidate.score.confirmed_component_count;
  }
  candidate.score.weakest_component_basis_points = weakest;
  // Integer division rounds down: 7000, 7000 and 7001 give 7000. The mean cannot exceed the
  // largest score, so it fits the 16 bits, and n is at least 1 because an empty chain was refused.
  candidate.score.mean_component_basis_points = static_cast<std::uint16_t>(score_sum / n);
  candidate.completion_projection = CombinationProjection{profile,
                                                          pattern,
                                                          final_component.role,
                                                          final_component.pattern_type,
                                                          std::move(*delegated),
                                                          combination_projection(code_prefix(pattern))};
  candidate.evaluation = std::move(evaluation);
  out.push_back(std::move(candidate));
  return {};
}

// Grows chains breadth first, one place per round, and evaluates those that reach full length.
// True means that the search was exhausted; false means that it stopped early on the budget or on
// cancellation, with the candidates found so far left in `out`.
CombinationResult<bool> derive_chains(std::span<const WaveRole> roles, WavePattern plain, WavePattern zigzag_only,
                                      const SearchContext& context, std::uint64_t& state_counter,
                                      CombinationSearchStats& stats, std::vector<CombinationCandidate>& out) {
  struct State {
    std::vector<std::size_t> chain;
    // The direction of the first component, which is also the direction of the whole combination.
    WaveDirection direction;
  };
  const std::uint64_t budget = std::min(context.max_derivation_states, kMaxDerivationStates);
  const std::size_t n = roles.size();
  const auto last_x = last_x_position(roles, n);
  // Called before a partial or complete chain is stored or evaluated. The counter belongs to the
  // caller and carries over between the two runs. The result does not tell a raised cancel flag
  // from a spent budget.
  const auto spend = [&]() {
    if (context.cancel != nullptr && is_cancelled(*context.cancel)) return false;
    if (state_counter >= budget) {
      stats.derivation_state_count = state_counter;
      return false;
    }
    stats.derivation_state_count = ++state_counter;
    return true;
  };

  std::vector<State> frontier;
  for (std::size_t i = 0; i < context.prepared.size(); ++i) {
    const CombinationComponent& c = context.prepared[i];
    // A triangle is not allowed at W, and an unconfirmed end cannot be a joint, so such a start
    // could never lead to a valid chain and costs no state.
    if (is_triangle(c.pattern) || !last_confirmed(c)) continue;
    if (!spend()) return false;
    frontier.push_back({{i}, c.direction});
  }

  const auto evaluate = [&](const std::vector<std::size_t>& chain, WaveDirection direction) -> CombinationStatus {
    ++stats.completed_chain_count;
    VD_TRY(evaluate_combination(plain, direction, roles, chain, context, stats, out));
    // One chain can yield two candidates. It is tried as the zigzag-only form only if W, Y and,
    // where present, Z are all zigzags; the plain twin is suppressed later in search_combinations.
    for (std::size_t k = 0; k < n; ++k) {
      if (actionary(roles[k]) && context.prepared[chain[k]].pattern != WavePattern::Zigzag) return {};
    }
    return evaluate_combination(zigzag_only, direction, roles, chain, context, stats, out);
  };

  while (!frontier.empty()) {
    // All chains in the frontier have the same length. Complete chains are not put into `next`, so
    // the loop ends after at most n - 1 rounds.
    std::vector<State> next;
    for (const State& state : frontier) {
      const std::size_t p = state.chain.size();
      const CombinationComponent& last = context.prepared[state.chain.back()];
      if (last.pivots.empty() || last.pivots.back().state == PivotState::Developing) continue;
      // p is the place to fill next. In a combination going up, place 1 needs an X going down and
      // place 2 a Y going up.
      const WaveDirection required = actionary(roles[p]) ? state.direction : opposite(state.direction);
      // Only components that start at the very pivot where the chain ends are tried. The index
      // knows pivot ids but not prices; the price bits of the joint are compared in
      // evaluate_combination.
      const auto entry = context.start_index.find(last.pivots.back().id);
      if (entry == context.start_index.end()) continue;
      const bool holds_triangle = std::any_of(state.chain.begin(), state.chain.end(), [&](std::size_t i) {
        return is_triangle(context.prepared[i].pattern);
      });
      for (const std::size_t candidate : entry->second) {
        const CombinationComponent& c = context.prepared[candidate];
        if (c.direction != required) continue;
        // The same rule as triangle_placement_valid, applied before a state is spent, so the
        // budget goes to chains that can still pass. The two have to be changed together.
        if (is_triangle(c.pattern) && (holds_triangle || (p + 1 != n && p != last_x))) continue;
        // Only the last place may hold a component whose end is unconfirmed, since every earlier
        // end becomes a joint.
        if (p + 1 < n && !last_confirmed(c)) continue;
        if (!spend()) return false;
        // A copy, because other candidates from the same entry extend the same prefix.
        std::vector<std::size_t> chain = state.chain;
        chain.push_back(candidate);
        if (chain.size() == n) {
          VD_TRY(evaluate(chain, state.direction));
        } else {
          next.push_back({std::move(chain), state.direction});
        }
      }
    }
    frontier = std::move(next);
  }
  return true;
}

CombinationResult<CombinationSearchOutcome> search_combinations(const RuleSet& rule_set,
                                                                std::span<const CombinationComponent> components,
                                                                double tick_size, const CombinationSettings& settings,
                                                                const CancelFlag* cancel) {
  if (!combination_rule_set(rule_set)) return unexpected(C::RuleSetNotCombination{std::string(rule_set.id_text())});
  if (auto e = check_settings(settings)) return unexpected(std::move(*e));
  if (!tick_ok(tick_size)) return unexpected(C::InvalidTickSize{});
  // Tested before the sort and the judging, so an oversized pool is refused without that work.
  if (components.size() > settings.max_component_candidates) {
    return unexpected(C::ComponentPoolTooLarge{components.size(), settings.max_component_candidates});
  }

  CombinationSearchOutcome outcome;
  outcome.stats.input_component_count = components.size();
  std::vector<const CombinationComponent*> sorted;
  sorted.reserve(components.size());
  for (const auto& c : components) sorted.push_back(&c);
  // Sorts pointers, so the caller's components stay in place. The indexes in the errors below are
  // positions in this sorted order, not in the input.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return sorts_before(*a, *b); });

  SearchContext context{rule_set, {}, {}, tick_size, settings.max_derivation_states, cancel};
  std::set<std::string_view> seen_ids;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const CombinationComponent& c = *sorted[i];
    // A bad or repeated source id, or a score out of range, ends the whole search; a component
    // that is only ineligible or not hard valid is counted and left out. The ids must be unique
    // because the alias keys further down identify components by them.
    if (!source_id_ok(c.source_id) || !seen_ids.insert(c.source_id).second) {
      return unexpected(C::InvalidSourceId{i, kMaxSourceIdBytes});
    }
    if (c.score_basis_points > kMaxScoreBasisPoints) return unexpected(C::ComponentScoreOutOfRange{i});
    if (!eligible(c)) {
      ++outcome.stats.invalid_component_count;
      continue;
    }
    auto judged = candidate::evaluate_candidate(component_candidate(c, tick_size), false);
    if (!judged) return unexpected(C::MalformedComponent{i, judged.error().message()});
    if (!judged->hard_valid) {
      ++outcome.stats.invalid_component_count;
      continue;
    }
    context.prepared.push_back(c);
    ++outcome.stats.valid_component_count;
  }
  // Built once the pool is complete, because it stores positions into it. They are added in
  // ascending order, so each list keeps the sorted order of the pool.
  for (std::size_t i = 0; i < context.prepared.size(); ++i) {
    context.start_index[context.prepared[i].pivots.front().id].push_back(i);
  }

  std::vector<CombinationCandidate> results;
  std::uint64_t counter = 0;
  auto finished = derive_chains(kWxy, WavePattern::Wxy, WavePattern::DoubleZigzag, context, counter, outcome.stats,
                                results);
  if (!finished) return unexpected(std::move(finished).error());
  // If the first run stopped early, the five-part forms are not tried, and the false left in
  // `finished` marks the outcome as truncated.
  if (*finished) {
    finished = derive_chains(kWxyxz, WavePattern::Wxyxz, WavePattern::TripleZigzag, context, counter, outcome.stats,
                             results);
    if (!finished) return unexpected(std::move(finished).error());
  }
  outcome.truncated = !*finished;
  if (outcome.truncated) outcome.truncation_reason = CombinationTruncationReason::DerivationStateBudget;

  // A plain combination over the very components of a zigzag-only one is the
  // same count under a broader name.
  using AliasKey = std::pair<WaveDirection, std::vector<std::string>>;
  // Collected in a pass of its own: derive_chains adds the plain form before its zigzag-only twin,
  // so a single pass would meet the plain one too early. For the chain z1, x1, z2 found as both
  // forms, only the double zigzag stays.
  std::set<AliasKey> aliases;
  for (const auto& r : results) {
    const WavePattern p = r.evaluation.pattern_type;
    if (p == WavePattern::DoubleZigzag || p == WavePattern::TripleZigzag) {
      aliases.emplace(r.evaluation.direction, r.component_source_ids);
    }
  }
  // A raised flag ends the work like a spent budget: the caller discards
  // the result, so it only has to stop soon.
  const auto cancelled_now = [&] {
    if (cancel == nullptr || !is_cancelled(*cancel)) return false;
    outcome.truncated = true;
    outcome.truncation_reason = CombinationTruncationReason::DerivationStateBudget;
    return true;
  };
  // Ranking, lineage repeats and the cut work on positions: the candidates
  // are heavy, and only the kept ones are moved, once.
  std::vector<std::size_t> order;
  order.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CombinationCandidate& r = results[i];
    const WavePattern p = r.evaluation.pattern_type;
    if ((p == WavePattern::Wxy || p == WavePattern::Wxyxz) &&
        aliases.contains(AliasKey{r.evaluation.direction, r.component_source_ids})) {
      ++outcome.stats.broad_alias_suppressed_count;
      continue;
    }
    order.push_back(i);
  }
  // Returns without combinations, but with the counts gathered so far and the truncation mark set
  // by the lambda.
  if (cancelled_now()) return outcome;
  // Has to come before the lineage check below, which keeps the first candidate it meets: this way
  // the best ranked of each lineage survives.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ranks_before(results[a], results[b]); });
  if (cancelled_now()) return outcome;
  // The views point into the lineage texts held by `results`, so no candidate may be moved while
  // this set is still being searched.
  std::set<std::pair<WavePattern, std::string_view>> lineages;
  std::vector<std::size_t> unique;
  unique.reserve(order.size());
  for (const std::size_t i : order) {
    const auto& e = results[i].evaluation;
    // Pool entries with equal pivots and pattern but different source ids lead to the same
    // lineage, because the identity stream contains no source ids. The pattern is part of the key,
    // so different forms do not displace each other.
    if (!lineages.emplace(e.pattern_type, e.lineage_id ? std::string_view(*e.lineage_id) : std::string_view()).second) {
      ++outcome.stats.duplicate_lineage_count;
      continue;
    }
    unique.push_back(i);
  }
  const std::vector<std::size_t> kept = cut_to_top_k(results, std::move(unique), settings.top_k);
  outcome.combinations.reserve(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // Each position occurs once in `kept`, so no candidate is moved from twice. Ranks count from
    // 1.
    outcome.combinations.push_back(std::move(results[kept[k]]));
    outcome.combinations.back().rank = k + 1;
  }
  return outcome;
}

}  // namespace vd::wave_core::combination
