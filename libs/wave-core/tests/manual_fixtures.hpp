// Counts drawn by hand for the manual-count and teaching tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "wave_core/manual.hpp"

namespace vd::wave_core::testing {

// A drawn count: anchors "p0", "p1", ... five bars apart from bar 10, one
// second per bar, labelled as the pattern's points (the list wraps past its
// end, so an overlong count still has well-formed labels until the count
// check rejects it).
inline manual::ManualCount drawn(WavePattern pattern, WaveDirection direction, std::initializer_list<double> prices,
                                 std::string_view rule_set = "classic-v3", double tick_size = 1.0) {
  manual::ManualCount count;
  count.rule_set = RuleSet::from_id(rule_set);
  count.tick_size = tick_size;
  count.direction = direction;
  count.pattern = pattern;
  const auto labels = manual::point_labels(pattern);
  std::size_t i = 0;
  for (const double price : prices) {
    const std::uint64_t bar = 10 + 5 * i;
    count.anchors.push_back(
        {"p" + std::to_string(i), bar, static_cast<std::int64_t>(bar) * 1000, price, labels[i % labels.size()]});
    ++i;
  }
  return count;
}

}  // namespace vd::wave_core::testing
