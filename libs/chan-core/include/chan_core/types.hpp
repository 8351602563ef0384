// The small records every Chan structure shares: the input bar, the
// generation selector, direction, lifecycle state, rule evidence, and the
// engine's error. Records refer to each other only through their text ids,
// which are built from the input alone, so one input always gives one result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::chan_core {

// One input bar; its position in the input list is its raw index.
struct ChanRawBar {
  std::int64_t time_ms = 0;  // Unix milliseconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
};

// The two rule generations. Both run the same stages in the same order.
enum class ChanGeneration : std::uint8_t { V1, V2 };

std::string_view algorithm_version(ChanGeneration g);  // "chan-v1.0.0" / "chan-v2.0.0-dev"
std::string_view rule_profile(ChanGeneration g);       // "chan-v1-strict" / "chan-v2-strict"
std::string_view generation_tag(ChanGeneration g);     // "v1" / "v2", used inside ids

inline constexpr std::uint32_t kChanSchemaVersion = 1;

enum class ChanDirection : std::uint8_t { Up, Down, Unknown };

// candidate: found, not yet confirmed by later bars; developing: open at the
// right edge of the data; structurallyComplete: its own end is fixed, nothing
// after it has confirmed it yet; confirmed: fixed and confirmed by a later
// structure; invalidated: broken by later data; replaced: superseded by
// another record of the same kind.
enum class ChanStructureState : std::uint8_t {
  Candidate,
  Developing,
  StructurallyComplete,
  Confirmed,
  Invalidated,
  Replaced,
};

std::string_view direction_text(ChanDirection d);   // "up", "down", "unknown"
std::string_view state_text(ChanStructureState s);  // "candidate", ..., "structurallyComplete", ...

enum class ChanEvidenceStatus : std::uint8_t { Pass, Unavailable };
std::string_view evidence_status_text(ChanEvidenceStatus s);  // "pass", "unavailable"

// One rule a record was checked against: an area code, "H" and a number
// ("FX-H-001"), with "V2" before the H for rules of the second generation only.
// The id is a static text.
struct ChanRuleEvidence {
  std::string_view rule_id;
  ChanEvidenceStatus status = ChanEvidenceStatus::Pass;
  bool operator==(const ChanRuleEvidence&) const = default;
};
using ChanEvidence = std::vector<ChanRuleEvidence>;

// A moment a structure reached a stage: a raw bar by index and time. Of two
// moments the later is the one with the larger raw index.
struct ChanMoment {
  std::optional<std::size_t> raw_index;
  std::optional<std::int64_t> time_ms;
  bool complete() const { return raw_index.has_value() && time_ms.has_value(); }
  bool operator==(const ChanMoment&) const = default;
};

// The engine's error: a kind and its fixed English text.
struct ChanError {
  enum class Kind : std::uint8_t {
    NonFinitePrice,
    BrokenPriceEnvelope,
    TimesOutOfOrder,
    StrokeSpanTooSmall,
    BlankTimeframeId,
    NonPositiveDuration,
    HigherTimeframeNotMultiple,
    RepeatedTimeframe,
    FramesTooLarge,
    // A result that breaks the engine's own guarantees: reported, never fatal.
    BrokenInvariant,
  };
  Kind kind = Kind::BrokenInvariant;
  std::string text;

  static ChanError non_finite_price(std::size_t raw_index);
  static ChanError broken_price_envelope(std::size_t raw_index);
  static ChanError times_out_of_order(std::size_t raw_index);
  static ChanError stroke_span_too_small();
  static ChanError blank_timeframe_id();
  static ChanError non_positive_duration(std::int64_t duration_ms);
  static ChanError higher_timeframe_not_multiple(std::int64_t higher_ms, std::int64_t base_ms);
  static ChanError repeated_timeframe(std::string_view id_or_duration);
  static ChanError frames_too_large(std::size_t limit);
  static ChanError broken_invariant(std::string_view what);
};

// Revisions are 32-bit counters; they stop at the limit instead of wrapping.
std::uint32_t saturating_revision(std::uint64_t value);

}  // namespace vd::chan_core
