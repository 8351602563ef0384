/*
 * Computes the bar windows in which the final wave may end, as fixed ratios of an earlier leg's
 * duration counted from the origin. time_windows picks the pattern's ratios, measure turns a ratio
 * into whole bars within a 3 percent tolerance, and merge joins windows that overlap or touch. The
 * arithmetic uses integers throughout, and a value that leaves its range makes its definition
 * unavailable instead of wrapping. Evidence stays separate for each definition even where windows
 * are merged.
 */
#include "wave_core/projection/time.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "shared.hpp"

namespace vd::wave_core::projection::registry {

namespace {

// The fields are the id, the ratio in millionths, the origin, and the start and end of the
// reference leg. Here the duration from pivot 0 to 1 is projected from pivot 4. Ratios rise within
// each table, which merge relies on.
constexpr std::array<detail::RatioDefinition, 3> kImpulse = {{
    {"IMP-T-001", 618'000, 4, 0, 1}, {"IMP-T-002", 1'000'000, 4, 0, 1}, {"IMP-T-003", 1'618'000, 4, 0, 1}}};
constexpr std::array<detail::RatioDefinition, 3> kZigzag = {{
    {"ZZ-T-001", 618'000, 2, 0, 1}, {"ZZ-T-002", 1'000'000, 2, 0, 1}, {"ZZ-T-003", 1'618'000, 2, 0, 1}}};
constexpr std::array<detail::RatioDefinition, 3> kFlat = {{
    {"FLT-T-001", 618'000, 2, 0, 1}, {"FLT-T-002", 1'000'000, 2, 0, 1}, {"FLT-T-003", 1'618'000, 2, 0, 1}}};
constexpr std::array<detail::RatioDefinition, 3> kExpandedFlat = {{
    {"EFL-T-001", 618'000, 2, 0, 1}, {"EFL-T-002", 1'000'000, 2, 0, 1}, {"EFL-T-003", 1'618'000, 2, 0, 1}}};
// The triangle measures against the leg from pivot 3 to 4, the one that ends at the origin.
constexpr std::array<detail::RatioDefinition, 3> kTriangle = {{
    {"TRI-T-001", 618'000, 4, 3, 4}, {"TRI-T-002", 1'000'000, 4, 3, 4}, {"TRI-T-003", 1'618'000, 4, 3, 4}}};

std::span<const detail::RatioDefinition> definitions(WavePattern pattern) {
  return detail::ratio_definitions({kImpulse, kZigzag, kFlat, kExpandedFlat, kTriangle}, pattern);
}

constexpr std::uint64_t kLowTolerance = 970'000;
constexpr std::uint64_t kHighTolerance = 1'030'000;
// Ratio and tolerance are both scaled by a million, so a duration multiplied by the two is scaled
// by 10^12.
constexpr std::uint64_t kWindowDenominator = 1'000'000'000'000;
constexpr u128 kU64Max = std::numeric_limits<std::uint64_t>::max();

// Holds what can be said without measuring. On success the caller replaces actual with the full
// list; on failure the ratio set here stays.
ProjectionEvidence item_frame(const detail::RatioDefinition& d, std::span<const Pivot> prefix) {
  ProjectionEvidence e;
  e.component_id = std::string(d.id);
  e.component = ProjectionComponent::TimeWindow;
  e.actual.push_back(EvidenceValue::integer("ratioMillionths", static_cast<std::int64_t>(d.ratio_millionths)));
  e.expected = {EvidenceValue::integer("windowHalfWidthRatioMillionths", 30'000),
                EvidenceValue::integer("minimumDurationBars", 1)};
  e.involved_pivots = detail::involved(prefix, {d.origin, d.reference_start, d.reference_end});
  e.message_key = "wave.classic.projection.timeWindow";
  return e;
}

// One definition's window and the measured values of its item; none when a
// value leaves its range.
std::optional<TimeWindow> measure(const detail::RatioDefinition& d, std::span<const Pivot> prefix,
                                  std::vector<EvidenceValue>& actual) {
  const std::uint64_t start = prefix[d.reference_start].bar_index;
  const std::uint64_t end = prefix[d.reference_end].bar_index;
  // Also keeps the unsigned subtraction below from wrapping.
  if (end <= start) return std::nullopt;
  const u128 duration = static_cast<u128>(end - start);
  const u128 ideal = duration * d.ratio_millionths;  // < 2^64 * 2^21: cannot wrap
  // With ideal below 2^64 and both tolerances below 2^20, the two products that follow fit in 128
  // bits.
  if (ideal > kU64Max) return std::nullopt;
  const u128 low = ideal * kLowTolerance;
  const u128 high = ideal * kHighTolerance;
  u128 first = 0;
  u128 last = 0;
  bool fallback = false;
  if (low > 0) {
    // Rounds the low end up and the high end down, which leaves the whole bars inside the
    // tolerance. For 100 bars at 1.618 the limits 156.946 and 166.654 give 157 to 166. At low = 0
    // the subtraction would wrap, hence the branch.
    first = (low - 1) / kWindowDenominator + 1;
    last = high / kWindowDenominator;
    // For 4 bars at 0.618 the limits 2.39784 and 2.54616 give 3 and 2, so first passes last. The
    // ideal 2.472 then rounds to 2, and the window is that single bar.
    if (first > last) {
      // No whole bar inside the tolerance: the nearest whole bar, at least one.
      const u128 n = (ideal + 500'000) / kMillionthsPerUnit;
      if (n > kU64Max) return std::nullopt;
      first = last = std::max<u128>(n, 1);
      fallback = true;
    }
  } else {
    first = 1;
    last = std::max<u128>(high / kWindowDenominator, 1);
  }
  const std::uint64_t origin_bar = prefix[d.origin].bar_index;
  // Tested by subtraction, since the sum itself could wrap.
  if (first > kU64Max - origin_bar || last > kU64Max - origin_bar) return std::nullopt;

  const std::array<std::pair<std::string_view, u128>, 8> integers = {{
      {"referenceDurationBars", duration},
      {"ratioMillionths", d.ratio_millionths},
      {"idealNumerator", ideal},
      {"lowToleranceNumerator", low},
      {"highToleranceNumerator", high},
      {"windowDenominator", kWindowDenominator},
      {"firstDurationBars", first},
      {"lastDurationBars", last},
  }};
  std::vector<EvidenceValue> values;
  values.reserve(integers.size() + 1);
  // The signed range is a tight limit for the scaled values: a leg of 9,000,000 bars at ratio 1.0
  // makes highToleranceNumerator 9.27 * 10^18, above 2^63 - 1, and the window is refused.
  for (const auto& [key, v] : integers) {
    const auto fitted = detail::fit_i64(v);
    if (!fitted) return std::nullopt;
    values.push_back(EvidenceValue::integer(std::string(key), *fitted));
  }
  values.push_back(EvidenceValue::boolean("nearestIntegerFallback", fallback));
  actual = std::move(values);

  TimeWindow w;
  w.window_id = std::string(d.id);
  w.source_ids = {std::string(d.id)};
  w.ideal_duration_millionths = {static_cast<std::uint64_t>(ideal)};
  w.first_duration_bars = static_cast<std::uint64_t>(first);
  w.last_duration_bars = static_cast<std::uint64_t>(last);
  w.first_bar_index = origin_bar + w.first_duration_bars;
  w.last_bar_index = origin_bar + w.last_duration_bars;
  return w;
}

// a ends no more than one bar before b starts (a bound at the largest value
// touches everything after it).
bool reaches(std::uint64_t a_last, std::uint64_t b_first) {
  // The largest value is tested first because adding 1 to it would wrap to 0. A window ending at 6
  // reaches one starting at 7, but not one starting at 8.
  return a_last == std::numeric_limits<std::uint64_t>::max() || a_last + 1 >= b_first;
}

// Compares a window with the last merged one alone, so the input must come in rising order. In an
// impulse a one-bar leg gives durations 1, 1 and 2, which join into one window of 1 to 2 named
// IMP-T-001+IMP-T-002+IMP-T-003.
std::vector<TimeWindow> merge(std::vector<TimeWindow> recorded) {
  std::vector<TimeWindow> merged;
  for (TimeWindow& w : recorded) {
    if (!merged.empty()) {
      TimeWindow& m = merged.back();
      if (reaches(m.last_duration_bars, w.first_duration_bars) && reaches(w.last_duration_bars, m.first_duration_bars)) {
        m.first_duration_bars = std::min(m.first_duration_bars, w.first_duration_bars);
        m.last_duration_bars = std::max(m.last_duration_bars, w.last_duration_bars);
        m.first_bar_index = std::min(m.first_bar_index, w.first_bar_index);
        m.last_bar_index = std::max(m.last_bar_index, w.last_bar_index);
        // A window from measure has one source and one ideal duration, so front() takes all there
        // is.
        m.source_ids.push_back(w.source_ids.front());
        m.ideal_duration_millionths.push_back(w.ideal_duration_millionths.front());
        m.window_id += '+';
        m.window_id += w.window_id;
        continue;
      }
    }
    merged.push_back(std::move(w));
  }
  return merged;
}

}  // namespace

TimeWindows time_windows(WavePattern pattern, std::span<const Pivot> prefix) {
  TimeWindows out;
  const auto shape = detail::shape_of(pattern);
  if (!shape) {
    out.evidence.push_back(detail::combination_item(pattern, ProjectionComponent::TimeWindow, prefix));
    return out;
  }
  // measure indexes the prefix without checking, so it is not called for a prefix of the wrong
  // length, and each definition is then reported unavailable.
  const bool shaped = prefix.size() == shape->waves;
  std::vector<TimeWindow> recorded;
  for (const detail::RatioDefinition& d : definitions(pattern)) {
    ProjectionEvidence e = item_frame(d, prefix);
    std::vector<EvidenceValue> actual;
    const auto w = shaped ? measure(d, prefix, actual) : std::nullopt;
    if (w) {
      e.actual = std::move(actual);
      recorded.push_back(*w);
    } else {
      e.status = ProjectionStatus::Unavailable;
      e.reasons.push_back(ProjectionReason::NumericRangeExceeded);
    }
    out.evidence.push_back(std::move(e));
  }
  out.windows = merge(std::move(recorded));
  return out;
}

}  // namespace vd::wave_core::projection::registry
