// What the fit of every pattern shares: leg measurements with their
// failures, evidence shorthands, and the per-pattern measure lists that live
// in files of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/scoring/fit.hpp"

namespace vd::wave_core::scoring::fit::detail {

inline EvidenceValue num(std::string_view key, double v) { return EvidenceValue::number(std::string(key), v); }
// A quotient that a zero denominator leaves without a finite value.
inline EvidenceValue quotient(std::string_view key, double numerator, double denominator) {
  return EvidenceValue::finite_number(std::string(key), numerator / denominator);
}
inline EvidenceValue integer(std::string_view key, std::int64_t v) {
  return EvidenceValue::integer(std::string(key), v);
}
inline EvidenceValue flag(std::string_view key, bool v) { return EvidenceValue::boolean(std::string(key), v); }
inline EvidenceValue text(std::string_view key, std::string_view v) {
  return EvidenceValue::text(std::string(key), std::string(v));
}

// A ratio, anchor or bound in millionths as evidence writes it: 618000 -> 0.618.
inline double ratio_number(std::uint64_t millionths) { return static_cast<double>(millionths) / 1e6; }

// Absolute price difference of leg k (point k to point k + 1).
double leg_length(std::span<const WavePivot> points, std::size_t leg);

// Bars from point `from` to point `to`: fails with the guideline for an end
// before the start, an empty duration or a count beyond the signed 64-bit range.
Scored<std::int64_t> bars_between(std::span<const WavePivot> points, std::size_t from, std::size_t to,
                                  GuidelineCode guideline);
inline Scored<std::int64_t> leg_bars(std::span<const WavePivot> points, std::size_t leg, GuidelineCode guideline) {
  return bars_between(points, leg, leg + 1, guideline);
}

std::vector<PivotId> point_ids(std::span<const WavePivot> points, std::span<const std::size_t> indexes);
inline std::vector<PivotId> point_ids(std::span<const WavePivot> points, std::initializer_list<std::size_t> indexes) {
  return point_ids(points, std::span<const std::size_t>(indexes.begin(), indexes.size()));
}
// The ids of points first..last inclusive.
std::vector<PivotId> point_range(std::span<const WavePivot> points, std::size_t first, std::size_t last);

// "targetAnchor1", "targetAnchor2", ... one Number per anchor.
void append_anchor_parameters(std::vector<EvidenceValue>& parameters, std::span<const std::uint64_t> anchors);
// The knots of the relative-error curve: 0.03, 0.06, 0.09, 0.25.
void append_relative_error_parameters(std::vector<EvidenceValue>& parameters);

// InvalidSetting "candidate tick_size must be positive" unless the tick size
// is finite and positive.
WaveResult<void> tick_size_check(double tick_size);

// The measures of the patterns with curves of their own; the point count and
// the tick size are checked before these run.
Scored<std::vector<ScoreEvidence>> impulse_evidence(std::span<const WavePivot> points, double tick_size);
Scored<std::vector<ScoreEvidence>> diagonal_evidence(std::span<const WavePivot> points, double tick_size);
// Runs before the tick size check: three highs and three lows.
WaveResult<void> contracting_triangle_kinds(std::span<const WavePivot> points);
Scored<std::vector<ScoreEvidence>> contracting_triangle_evidence(std::span<const WavePivot> points,
                                                                 double tick_size);

}  // namespace vd::wave_core::scoring::fit::detail
