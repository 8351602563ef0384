// The small values every stage of the wave engine shares: the caller's cancel
// flag, rule sets, patterns, labels, directions and the identity of a pivot.
// Each enumeration keeps the one-byte code that records and keys store, a
// wire text (lower camel case, used in ids and keys) and, where messages name
// it, a variant name (upper camel case).
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::wave_core {

// One byte written by the caller's request manager on another thread and only
// read here: 0 running, 1 superseded, 2 cancelled. Any value other than 1 or 2
// counts as running.
using CancelFlag = std::atomic<std::uint8_t>;
inline constexpr std::uint8_t kCancelRunning = 0;
inline constexpr std::uint8_t kCancelSuperseded = 1;
inline constexpr std::uint8_t kCancelCancelled = 2;

inline bool is_cancelled(const CancelFlag& flag) {
  const std::uint8_t v = flag.load(std::memory_order_relaxed);
  return v == kCancelSuperseded || v == kCancelCancelled;
}
// No flag: never cancelled.
inline bool is_cancelled(const CancelFlag* flag) { return flag != nullptr && is_cancelled(*flag); }

// A rule set: classic-v1 (number 0) to classic-v5 (number 4), or any other id
// text, which has no number and is carried unchanged into the messages that
// reject it. Two rule sets are equal when their id texts are.
class RuleSet {
 public:
  static RuleSet classic(std::uint8_t number);  // 0..4; larger numbers are clamped to classic-v5
  static RuleSet from_id(std::string_view id);  // "classic-v1".."classic-v5" become the known values

  std::optional<std::uint8_t> number() const { return number_; }
  bool known() const { return number_.has_value(); }
  std::string_view id_text() const;

  bool operator==(const RuleSet& o) const { return id_text() == o.id_text(); }

 private:
  std::optional<std::uint8_t> number_;
  std::string other_;  // the id text of an unrecognised rule set
};

enum class WavePattern : std::uint8_t {
  Impulse = 0,
  Diagonal = 1,
  Zigzag = 2,
  DoubleZigzag = 3,
  TripleZigzag = 4,
  Wxy = 5,
  Wxyxz = 6,
  Flat = 7,
  ExpandedFlat = 8,
  RunningFlat = 9,
  ContractingTriangle = 10,
  BarrierTriangle = 11,
  ExpandingTriangle = 12,
};
inline constexpr std::uint8_t kWavePatternCount = 13;

std::optional<WavePattern> wave_pattern_from_code(std::uint8_t code);
std::string_view pattern_name(WavePattern p);          // "impulse", "doubleZigzag", ...
std::string_view pattern_variant_name(WavePattern p);  // "Impulse", "DoubleZigzag", ...
// doubleZigzag, tripleZigzag, wxy and wxyxz: built by the combination search,
// never by the beam search.
bool is_combination_pattern(WavePattern p);

enum class WaveLabel : std::uint8_t {
  One = 0, Two = 1, Three = 2, Four = 3, Five = 4,
  A = 5, B = 6, C = 7, D = 8, E = 9,
  W = 10, X = 11, Y = 12, Z = 13,
};
inline constexpr std::uint8_t kWaveLabelCount = 14;
std::optional<WaveLabel> wave_label_from_code(std::uint8_t code);
std::string_view wave_label_text(WaveLabel l);  // "one" .. "z"

// A pattern's direction is that of its first leg.
enum class WaveDirection : std::uint8_t { Up = 0, Down = 1 };
std::string_view direction_text(WaveDirection d);          // "up", "down"
std::string_view direction_variant_name(WaveDirection d);  // "Up", "Down"
inline WaveDirection opposite(WaveDirection d) {
  return d == WaveDirection::Up ? WaveDirection::Down : WaveDirection::Up;
}

// The label of a candidate point in one byte: 0 the origin (first point), 1 to
// 14 a WaveLabel (its code + 1), 15 in a constraint item that names no label
// (any point).
enum class PointLabel : std::uint8_t { Origin = 0, Any = 15 };
inline PointLabel point_label(WaveLabel l) { return static_cast<PointLabel>(static_cast<std::uint8_t>(l) + 1); }
// The WaveLabel a point label carries, or none for the origin, "any" and codes above 15.
std::optional<WaveLabel> wave_label_of(PointLabel p);

// Scales always appear in the order fast, standard, slow.
enum class PivotScale : std::uint8_t { Fast = 0, Standard = 1, Slow = 2 };
std::string_view scale_text(PivotScale s);          // "fast", "standard", "slow"
std::string_view scale_variant_name(PivotScale s);  // "Fast", "Standard", "Slow"

enum class PivotKind : std::uint8_t { High = 0, Low = 1 };
std::string_view kind_letter(PivotKind k);        // "h", "l" (in edge and path ids)
std::string_view kind_variant_name(PivotKind k);  // "High", "Low"
inline PivotKind opposite(PivotKind k) { return k == PivotKind::High ? PivotKind::Low : PivotKind::High; }

enum class PivotState : std::uint8_t { Confirmed = 0, Developing = 1 };
std::string_view state_text(PivotState s);  // "confirmed", "developing"

// Identifies a pivot. Ordered field by field: scale (fast first), time, kind
// (High before Low); every ordered map keyed by pivots uses this order.
struct PivotId {
  PivotScale scale = PivotScale::Fast;
  std::int64_t time_ms = 0;
  PivotKind kind = PivotKind::High;

  auto operator<=>(const PivotId&) const = default;
  bool operator==(const PivotId&) const = default;
};

// "PivotId { scale: Slow, time_ms: -5, kind: Low }": the form messages use.
std::string pivot_id_text(const PivotId& id);
// "standard:1000:h": the point form inside candidate and path ids.
std::string pivot_point_text(const PivotId& id);
// The same text appended to out, with no string of its own.
void append_pivot_point_text(std::string& out, const PivotId& id);

// A node number of a child-wave grammar; prints as "ChildWaveNodeId(7)".
struct ChildWaveNodeId {
  std::uint16_t value = 0;
  auto operator<=>(const ChildWaveNodeId&) const = default;
  bool operator==(const ChildWaveNodeId&) const = default;
};
std::string node_id_text(ChildWaveNodeId id);

// How a child wave's degree relates to its parent's.
enum class DegreeRelation : std::uint8_t { Same = 0, OneLower = 1, OneHigher = 2 };
std::string_view degree_relation_variant_name(DegreeRelation r);  // "Same", "OneLower", "OneHigher"

}  // namespace vd::wave_core
