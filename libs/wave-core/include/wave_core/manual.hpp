// A wave count drawn by hand: a pattern, a direction and labelled points
// placed on bars. Validation checks the points' number, labels, ids, prices
// and order; a count with fewer points than its pattern, or one of a
// combination pattern (which needs its components as a reference), is
// reported as incomplete; any other count is judged as a candidate with every
// hard rule, and each rule's verdict is told in terms of the user's points.
// Pure functions: no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/candidate.hpp"
#include "wave_core/constraints.hpp"  // WavePointLabel
#include "wave_core/error.hpp"
#include "wave_core/evidence.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::manual {

using constraints::WavePointLabel;

inline constexpr std::size_t kMaxAnchors = 256;

struct ManualAnchor {
  std::string id;  // chosen by the caller; non-empty, unique within the count
  std::uint64_t bar_index = 0;  // position of the point's bar in the analysed window
  std::int64_t time_ms = 0;     // time of that bar
  double price = 0;
  WavePointLabel label = WavePointLabel::Origin;
  bool operator==(const ManualAnchor&) const = default;
};

struct ManualCount {
  std::vector<ManualAnchor> anchors;  // in the order drawn
  RuleSet rule_set;
  double tick_size = 0;
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Impulse;
};

enum class ManualFindingStatus : std::uint8_t { Failed = 0, Passed = 2 };

// One rule's verdict (or a note) in terms of the user's points.
struct ManualFinding {
  std::string message;                  // "manual:<candidate key>:IMP-H-004", "manual:incomplete:impulse:4"
  std::vector<std::string> anchor_ids;  // in input order
  std::vector<EvidenceValue> actual;    // copied from the rule finding; empty for a note
  std::vector<EvidenceValue> expected;
  std::string message_key;  // the rule id text, or the note's id ("wave.manual.incomplete")
  ManualFindingStatus status = ManualFindingStatus::Passed;
  std::optional<HardRuleId> rule;  // absent for a note
  bool operator==(const ManualFinding&) const = default;
};

// valid: evaluated, every hard rule passed; invalid: evaluated, a rule
// failed; incomplete: not evaluated (too few points, or a combination pattern).
enum class ManualValidity : std::uint8_t { Valid = 0, Invalid = 1, Incomplete = 2 };

struct ManualValidation {
  std::vector<ManualAnchor> normalized_anchors;  // copies of the input anchors, in input order
  std::vector<ManualFinding> findings;
  std::optional<CandidateEvaluation> evaluation;
  ManualValidity validity = ManualValidity::Incomplete;
};

// The labels of a pattern's points, origin first; their number is the
// pattern's point count (6 or 4).
std::span<const WavePointLabel> point_labels(WavePattern pattern);

// Checks the count and, when it is complete and ordinary, evaluates it with
// every hard rule. The first failed check is returned as the error; an
// evaluation error (an unknown rule set, a pattern the rule set cannot count)
// is returned unchanged.
WaveResult<ManualValidation> validate_manual_count(const ManualCount& count);

// The candidate the count stands for: one confirmed standard-scale pivot per
// anchor, kinds alternating from a low (up count) or a high (down count).
WaveCandidate manual_candidate(const ManualCount& count);

// Whether every pivot strictly between the two bars lies within the two
// points' price range (ends included). False when the start bar is not
// before the end bar or the prices are equal; a NaN price at either end
// admits no pivot between the bars.
bool leg_range_is_clean(std::uint64_t start_bar, double start_price, std::uint64_t end_bar, double end_price,
                        std::span<const WavePivot> pivots);

}  // namespace vd::wave_core::manual
