// A user's constraint set: up to 32 hard or soft items, each aimed at a
// labelled point, a pattern or a direction, and optionally one pinned count.
// The set is validated, fingerprinted (SHA-256 over a canonical compact JSON
// form that ignores item order and the revision) and applied to a frame's
// pivots, where points resolve to pivots and contradictions become conflicts
// rather than errors. Everything here is a pure function of its inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wave_core/error.hpp"
#include "wave_core/pattern.hpp"  // rule_set_supports_pattern
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::constraints {

// origin, then the end points of waves one .. z (the PointLabel codes 0..14).
using WavePointLabel = PointLabel;
// "origin", "one" .. "z"; empty for a code that is no point label.
std::string_view point_label_text(WavePointLabel label);

enum class ConstraintStrength : std::uint8_t { Hard = 0, Soft = 1 };
std::string_view strength_text(ConstraintStrength s);  // "hard", "soft"

inline constexpr std::size_t kMaxItems = 32;
inline constexpr std::size_t kMaxIdBytes = 64;
inline constexpr std::size_t kMaxLineageIdBytes = 128;
inline constexpr std::size_t kMaxAnchors = 6;

struct PointTarget {
  std::optional<WavePointLabel> label;  // none: any point at that time and price
  std::int64_t time_ms = 0;             // the time of the pivot's bar
  double price = 0;
  bool operator==(const PointTarget&) const = default;
};
struct PatternTarget {
  WavePattern pattern = WavePattern::Impulse;
  bool operator==(const PatternTarget&) const = default;
};
struct DirectionTarget {
  WaveDirection direction = WaveDirection::Up;
  bool operator==(const DirectionTarget&) const = default;
};
using ConstraintTarget = std::variant<PointTarget, PatternTarget, DirectionTarget>;

struct ConstraintItem {
  std::string id;  // 1..64 ASCII bytes, unique within its list
  ConstraintStrength strength = ConstraintStrength::Hard;
  ConstraintTarget target;
  bool operator==(const ConstraintItem&) const = default;
};

// A complete count the user fixed on the chart.
struct PinnedCandidate {
  std::string id;
  std::string rule_set;  // exactly "classic-v1" .. "classic-v5"
  WavePattern pattern = WavePattern::Impulse;
  WaveDirection direction = WaveDirection::Up;
  std::string lineage_id;               // 1..128 ASCII bytes
  std::vector<ConstraintItem> anchors;  // 1..6 hard, labelled points
  bool operator==(const PinnedCandidate&) const = default;
};

struct ConstraintSet {
  std::uint32_t version = 1;
  std::uint64_t revision = 0;  // the user's edit counter; never part of the fingerprint
  std::vector<ConstraintItem> items;
  std::optional<PinnedCandidate> pinned_candidate;
  bool operator==(const ConstraintSet&) const = default;
};

// The anchors' labels belong to the pinned pattern, occur once each (x twice
// in tripleZigzag and wxyxz), and no two anchors share time and price (-0.0
// counting as 0.0).
bool pinned_anchors_fit_pattern(const PinnedCandidate& pinned);

// The first failure as InvalidConstraintSet with one of the fixed texts.
WaveStatus validate_constraint_set(const ConstraintSet& set);

// 64 lower-case hexadecimal digits; unchanged by item or anchor order and by
// the revision.
WaveResult<std::string> constraint_set_fingerprint(const ConstraintSet& set);
// The canonical JSON the fingerprint digests (the set must be valid).
std::string canonical_constraint_json(const ConstraintSet& set);

// The search's check before a constrained search: the set is valid, and the
// analysis's rule set supports its patterns and matches its pinned count.
WaveStatus check_rule_set_constraints(const ConstraintSet& set, const RuleSet& rule_set);

struct ResolvedConstraintAnchor {
  std::string constraint_id;
  PivotId pivot_id;
  ConstraintStrength strength = ConstraintStrength::Hard;
  std::optional<WavePointLabel> label;
  bool operator==(const ResolvedConstraintAnchor&) const = default;
};

inline constexpr std::string_view kPivotNotVisible = "CONSTRAINT_PIVOT_NOT_VISIBLE";
inline constexpr std::string_view kHardPatternConflict = "HARD_PATTERN_CONFLICT";
inline constexpr std::string_view kHardDirectionConflict = "HARD_DIRECTION_CONFLICT";
// Added by the constrained search when it cannot honour the set.
inline constexpr std::string_view kPinnedCandidateMismatch = "PINNED_CANDIDATE_MISMATCH";
inline constexpr std::string_view kHardConstraintsUnsatisfied = "HARD_CONSTRAINTS_UNSATISFIED";

struct ConstraintConflict {
  std::string code;
  std::vector<std::string> constraint_ids;  // ascending byte order
  bool operator==(const ConstraintConflict&) const = default;
};

struct AppliedConstraints {
  std::string fingerprint;
  std::vector<ResolvedConstraintAnchor> anchors;  // ascending constraint id
  std::vector<ConstraintConflict> conflicts;      // by code, then by ids
  std::optional<PinnedCandidate> pinned_candidate;
  std::optional<std::string> pattern_constraint_id;
  std::optional<std::string> direction_constraint_id;
  std::uint64_t revision = 0;
  std::optional<WaveDirection> direction;
  std::optional<WavePattern> pattern;
  bool operator==(const AppliedConstraints&) const = default;
};

// Resolves every point item to the first pivot at its time within half a
// tick (plus one double spacing at 1.0) of its price, fixes the required
// pattern and direction from the lowest item ids, and lists what contradicts
// them. Nothing is filtered.
WaveResult<AppliedConstraints> apply_constraints(std::span<const WavePivot> pivots, double tick_size,
                                                 const ConstraintSet& set);

}  // namespace vd::wave_core::constraints
