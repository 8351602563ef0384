/*
 * Orders search prefixes from most to least promising. A prefix is first reduced to a PriorityKey,
 * which fails with a scoring invariant error when the prefix is inconsistent, and two keys are
 * then compared field by field. The ranking code uses the same key comparison to break ties
 * between scored candidates. The one shared state is a table of pattern orders, filled on first
 * use and only read afterwards.
 */
#include "wave_core/search/priority.hpp"

#include <array>
#include <vector>

#include "wave_core/pattern.hpp"
#include "wave_core/search/prefix.hpp"

namespace vd::wave_core::search {

WaveAnalysisError search_invariant(std::string_view reason) {
  return WaveAnalysisError::ScoringInvariant{std::string(kSearchInvariantId), reason};
}

}  // namespace vd::wave_core::search

namespace vd::wave_core::search::priority {

namespace {

// The pattern order of each numbered rule set, built once: the beam order
// asks for it on every comparison.
const std::array<std::vector<WavePattern>, 5>& pattern_orders() {
  static const std::array<std::vector<WavePattern>, 5> orders = [] {
    std::array<std::vector<WavePattern>, 5> out;
    for (std::uint8_t n = 0; n < out.size(); ++n) {
      for (const PatternDefinition& d : pattern_definitions(RuleSet::classic(n))) out[n].push_back(d.pattern);
    }
    return out;
  }();
  return orders;
}

}  // namespace

// The result is the pattern's zero-based place in its rule set's definition list, so a smaller
// number means an earlier pattern.
std::optional<std::uint64_t> pattern_priority(const RuleSet& rule_set, WavePattern pattern) {
  const auto number = rule_set.number();
  if (!number) return std::nullopt;
  // The rule set number is the array index, so a rule set numbered 5 or above needs a larger array
  // first.
  const auto& order = pattern_orders()[*number];
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == pattern) return i;
  }
  return std::nullopt;
}

WaveResult<PriorityKey> priority_key(const SearchPrefix& prefix, const std::map<PivotId, Pivot>& pivots) {
  if (prefix.path.empty()) return unexpected(search_invariant(kEmptyPath));
  const auto end = pivots.find(prefix.path.back());
  if (end == pivots.end()) return unexpected(search_invariant(kPathPivotMissing));
  if (!prefix.rule_set.known()) return unexpected(search_invariant(kUnsupportedRuleSetInSearch));
  // The cached orders are built from the definition lists themselves, so a
  // pattern without a definition is exactly a pattern without a position.
  const auto position = pattern_priority(prefix.rule_set, prefix.pattern);
  if (!position) return unexpected(search_invariant(kPatternOutsideRuleSet));
  return PriorityKey{prefix.confirmed_point_count,        prefix.minimum_strength_milli, prefix.total_strength_milli,
                     prefix.skipped_internal_pivot_count, end->second.time_ms,           *position,
                     prefix.stable_path_id};
}

// The first differing field decides: with equal point counts, a minimum strength of 1200 beats 900
// whatever the totals are. Equal keys give false both ways, as a strict ordering must.
bool key_before(const PriorityKey& a, const PriorityKey& b) {
  if (a.confirmed_point_count != b.confirmed_point_count) return a.confirmed_point_count > b.confirmed_point_count;
  if (a.minimum_strength_milli != b.minimum_strength_milli) return a.minimum_strength_milli > b.minimum_strength_milli;
  if (a.total_strength_milli != b.total_strength_milli) return a.total_strength_milli > b.total_strength_milli;
  if (a.skipped_internal_pivot_count != b.skipped_internal_pivot_count) {
    return a.skipped_internal_pivot_count < b.skipped_internal_pivot_count;
  }
  if (a.end_time_ms != b.end_time_ms) return a.end_time_ms > b.end_time_ms;
  if (a.pattern_priority != b.pattern_priority) return a.pattern_priority < b.pattern_priority;
  return a.stable_path_id < b.stable_path_id;
}

bool compare_priority(const SearchPrefix& a, const SearchPrefix& b, const std::map<PivotId, Pivot>& pivots) {
  const auto ka = priority_key(a, pivots);
  const auto kb = priority_key(b, pivots);
  // A prefix without a valid key sorts after one that has it, and two such prefixes tie; the
  // errors themselves are dropped here.
  if (!ka || !kb) return ka.has_value() && !kb.has_value();
  return key_before(*ka, *kb);
}

}  // namespace vd::wave_core::search::priority
