#include "chan_core/types.hpp"

#include <limits>

namespace vd::chan_core {

std::string_view algorithm_version(ChanGeneration g) {
  return g == ChanGeneration::V1 ? "chan-v1.0.0" : "chan-v2.0.0-dev";
}
std::string_view rule_profile(ChanGeneration g) { return g == ChanGeneration::V1 ? "chan-v1-strict" : "chan-v2-strict"; }
std::string_view generation_tag(ChanGeneration g) { return g == ChanGeneration::V1 ? "v1" : "v2"; }

std::string_view direction_text(ChanDirection d) {
  switch (d) {
    case ChanDirection::Up: return "up";
    case ChanDirection::Down: return "down";
    case ChanDirection::Unknown: break;
  }
  return "unknown";
}

std::string_view state_text(ChanStructureState s) {
  switch (s) {
    case ChanStructureState::Candidate: return "candidate";
    case ChanStructureState::Developing: return "developing";
    case ChanStructureState::StructurallyComplete: return "structurallyComplete";
    case ChanStructureState::Confirmed: return "confirmed";
    case ChanStructureState::Invalidated: return "invalidated";
    case ChanStructureState::Replaced: break;
  }
  return "replaced";
}

std::string_view evidence_status_text(ChanEvidenceStatus s) {
  return s == ChanEvidenceStatus::Pass ? "pass" : "unavailable";
}

ChanError ChanError::non_finite_price(std::size_t i) {
  return {Kind::NonFinitePrice, "raw bar " + std::to_string(i) + " contains a non-finite field"};
}
ChanError ChanError::broken_price_envelope(std::size_t i) {
  return {Kind::BrokenPriceEnvelope, "raw bar " + std::to_string(i) + " has an invalid OHLC envelope"};
}
ChanError ChanError::times_out_of_order(std::size_t i) {
  return {Kind::TimesOutOfOrder, "raw bar times must be strictly increasing: index " + std::to_string(i)};
}
ChanError ChanError::stroke_span_too_small() {
  return {Kind::StrokeSpanTooSmall, "minimum BI combined-bar span must be at least 3"};
}
ChanError ChanError::blank_timeframe_id() { return {Kind::BlankTimeframeId, "timeframe id must not be empty"}; }
ChanError ChanError::non_positive_duration(std::int64_t d) {
  return {Kind::NonPositiveDuration, "timeframe duration must be positive: " + std::to_string(d)};
}
ChanError ChanError::higher_timeframe_not_multiple(std::int64_t higher, std::int64_t base) {
  return {Kind::HigherTimeframeNotMultiple, "higher timeframe " + std::to_string(higher) +
                                                " must be greater than and divisible by base " +
                                                std::to_string(base)};
}
ChanError ChanError::repeated_timeframe(std::string_view what) {
  return {Kind::RepeatedTimeframe, "duplicate timeframe id or duration: " + std::string(what)};
}
ChanError ChanError::frames_too_large(std::size_t limit) {
  return {Kind::FramesTooLarge, "multi-timeframe analysis too large for memory: the frames hold more than " +
                                    std::to_string(limit) + " bars in all"};
}
ChanError ChanError::broken_invariant(std::string_view what) {
  return {Kind::BrokenInvariant, "internal analysis invariant broken: " + std::string(what)};
}

std::uint32_t saturating_revision(std::uint64_t value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value > kMax ? kMax : value);
}

}  // namespace vd::chan_core
