/*
 * Finds the bar ranges where a channel's target band, a price zone and a time window all hold at
 * once, and describes the lower and upper price limits over each range. ExactLineForm keeps lines
 * as a rational slope and intercept, so crossings are located exactly and become doubles when a
 * price is reported. completion_intersections clips zones and windows, lets half_width_runs decide
 * where the one-tick minimum applies, builds a band per run, cuts it with narrow_to_level and
 * prices what is left with boundary_segments. Arithmetic that leaves the exact range is passed up
 * as an error and ends the whole call, so no partial list comes back.
 */
#include "wave_core/projection/intersections.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "shared.hpp"

namespace vd::wave_core::projection {

namespace {

// One shared error value that converts to whichever Exact<T> the returning function declares.
const auto kRangeError = unexpected(NumericRangeExceeded{});
using R = ExactRational;


// Both raw products must fit in i128. Common factors are not cancelled beforehand, so large
// operands can fail even where the reduced result would be small.
Exact<R> multiply(const R& a, const R& b) {
  const auto n = checked_mul(a.numerator, b.numerator);
  const auto d = checked_mul(a.denominator, b.denominator);
  if (!n || !d) return kRangeError;
  return R::make(*n, *d);
}

// Fails for the most negative i128, which has no positive counterpart.
Exact<R> negated(const R& a) {
  const auto n = checked_neg(a.numerator);
  if (!n) return kRangeError;
  return R::make(*n, a.denominator);
}

// Integer division truncates toward zero, so a negative value with a remainder needs one step
// down: -7/2 gives -3 and becomes -4. The sign is read from the numerator alone, which requires a
// positive denominator.
i128 floor_of(const R& r) {
  i128 q = r.numerator / r.denominator;
  if (r.numerator % r.denominator != 0 && r.numerator < 0) --q;
  return q;
}

// Mirror of floor_of: 7/2 truncates to 3 and becomes 4, while -7/2 truncates to -3, which is
// already the ceiling. It needs a positive denominator too.
i128 ceil_of(const R& r) {
  i128 q = r.numerator / r.denominator;
  if (r.numerator % r.denominator != 0 && r.numerator > 0) ++q;
  return q;
}

Exact<std::strong_ordering> compare(const R& a, const R& b) { return R::compare(a, b); }

// The bar where the line reaches the level; the slope must not be zero.
Exact<R> crossing_bar(const ExactLineForm& line, i128 level) {
  // Solves slope * x + intercept = level for x. With slope 2, intercept 10 and level 15 the result
  // is 5/2, so callers must expect a fractional bar and round it themselves.
  VD_ASSIGN_OR_RETURN(auto lv, R::from_integer(level));
  VD_ASSIGN_OR_RETURN(auto rise, R::checked_sub(lv, line.intercept));
  return R::checked_div(rise, line.slope);
}

bool fits_u64(i128 v) { return v >= 0 && v <= static_cast<i128>(std::numeric_limits<std::uint64_t>::max()); }

// A boundary piece that follows the edge (its prices at both ends) or the
// level (one price).
Exact<BoundarySegment> piece(const ExactLineForm& edge, i128 level, bool follows_edge, std::uint64_t first,
                             std::uint64_t last, double tick) {
  BoundarySegment s{first, last, 0, 0};
  if (follows_edge) {
    VD_ASSIGN_OR_RETURN(auto a, edge.value_at(R{static_cast<i128>(first), 1}));
    VD_ASSIGN_OR_RETURN(auto b, edge.value_at(R{static_cast<i128>(last), 1}));
    s.first_price = detail::fraction_price(a, tick);
    s.last_price = detail::fraction_price(b, tick);
  } else {
    s.first_price = s.last_price = detail::fraction_price(R{level, 1}, tick);
  }
  // Exact values can still overflow once they are scaled to a double price, so this is checked
  // separately from the rational arithmetic.
  if (!std::isfinite(s.first_price) || !std::isfinite(s.last_price)) return kRangeError;
  return s;
}

}  // namespace

// Rewrites a line given by a rise over a number of bars as microticks per bar plus its value at
// bar zero. All later sums, differences and crossings rely on this common origin.
Exact<ExactLineForm> ExactLineForm::of(const ExactLine& line) {
  VD_ASSIGN_OR_RETURN(auto slope, R::make(line.delta_microticks, line.delta_bars));
  VD_ASSIGN_OR_RETURN(auto intercept, line.value_at_bar_zero());
  return ExactLineForm{slope, intercept};
}

Exact<ExactLineForm> ExactLineForm::difference(const ExactLineForm& a, const ExactLineForm& b) {
  VD_ASSIGN_OR_RETURN(auto slope, R::checked_sub(a.slope, b.slope));
  VD_ASSIGN_OR_RETURN(auto intercept, R::checked_sub(a.intercept, b.intercept));
  return ExactLineForm{slope, intercept};
}

Exact<ExactLineForm> ExactLineForm::sum(const ExactLineForm& a, const ExactLineForm& b) {
  VD_ASSIGN_OR_RETURN(auto slope, R::checked_add(a.slope, b.slope));
  VD_ASSIGN_OR_RETURN(auto intercept, R::checked_add(a.intercept, b.intercept));
  return ExactLineForm{slope, intercept};
}

// Multiplies the line by n/d. Slope and intercept take the same factor, so the bar where the line
// is zero does not move.
Exact<ExactLineForm> ExactLineForm::scaled(const ExactLineForm& a, i128 n, i128 d) {
  VD_ASSIGN_OR_RETURN(auto factor, R::make(n, d));
  VD_ASSIGN_OR_RETURN(auto slope, multiply(a.slope, factor));
  VD_ASSIGN_OR_RETURN(auto intercept, multiply(a.intercept, factor));
  return ExactLineForm{slope, intercept};
}

Exact<R> ExactLineForm::value_at(const R& x) const {
  VD_ASSIGN_OR_RETURN(auto rise, multiply(slope, x));
  return R::checked_add(rise, intercept);
}

// The comparison is strict: a value of exactly one tick is not below it. half_width_runs depends
// on this when a crossing lands on a whole bar.
Exact<bool> ExactLineForm::below_one_tick_at(i128 x) const {
  VD_ASSIGN_OR_RETURN(auto v, value_at(R{x, 1}));
  VD_ASSIGN_OR_RETURN(auto order, compare(v, R{detail::kOneTick, 1}));
  return order < 0;
}

Exact<BandSegment> band_segment(const ExactLineForm& target, const ExactLineForm& half_width,
                                std::uint64_t segment_index, std::uint64_t first_bar, std::uint64_t last_bar,
                                bool minimum_width_applied) {
  // A flat line at one tick. Adding and subtracting it gives edges parallel to the target, whereas
  // the measured half-width lets the edges converge or diverge.
  const ExactLineForm one_tick{R{0, 1}, R{detail::kOneTick, 1}};
  const ExactLineForm& h = minimum_width_applied ? one_tick : half_width;
  VD_ASSIGN_OR_RETURN(auto lower, ExactLineForm::difference(target, h));
  VD_ASSIGN_OR_RETURN(auto upper, ExactLineForm::sum(target, h));
  return BandSegment{lower, upper, segment_index, first_bar, last_bar, minimum_width_applied};
}

// Keeps the part of the interval where the line is at or above the level (Lower) or at or below it
// (Upper). Bounds stay rational and may fall between bars. For slope 2, intercept 0, level 10 and
// interval 0 to 20 the crossing is 5, so Lower keeps 5 to 20 and Upper keeps 0 to 5.
Exact<std::optional<BarInterval>> narrow_to_level(const ExactLineForm& line, i128 level, const BarInterval& interval,
                                                  LevelSide side) {
  BarInterval out = interval;
  // A flat line has no crossing to divide for, so the interval is kept or dropped as a whole.
  // Touching the level counts as kept.
  if (line.slope.numerator == 0) {
    VD_ASSIGN_OR_RETURN(auto order, compare(line.intercept, R{level, 1}));
    const bool keep = side == LevelSide::Lower ? order >= 0 : order <= 0;
    if (!keep) return std::optional<BarInterval>{};
    return std::optional<BarInterval>{out};
  }
  VD_ASSIGN_OR_RETURN(auto x, crossing_bar(line, level));
  const bool rising = line.slope.numerator > 0;
  // A rising line meets a Lower limit from the crossing onward, and a falling line meets an Upper
  // limit from there as well, so these two cases move the start. The other two move the end.
  if ((side == LevelSide::Lower) == rising) {
    VD_ASSIGN_OR_RETURN(auto order, compare(x, out.first));
    if (order > 0) out.first = x;
  } else {
    VD_ASSIGN_OR_RETURN(auto order, compare(x, out.last));
    if (order < 0) out.last = x;
  }
  VD_ASSIGN_OR_RETURN(auto empty, compare(out.last, out.first));
  // Equal ends are a single point and survive; an interval is empty when its end lies before its
  // start.
  if (empty < 0) return std::optional<BarInterval>{};
  return std::optional<BarInterval>{out};
}

// Describes the tighter of edge and level over whole bars: the higher of the two for a Lower
// boundary, the lower of the two for an Upper one. Both are straight, so they change places at
// most once and two pieces are enough.
Exact<std::vector<BoundarySegment>> boundary_segments(const ExactLineForm& edge, i128 level, LevelSide side,
                                                      std::uint64_t first_bar, std::uint64_t last_bar,
                                                      double tick_size) {
  const auto binds = [&](i128 x) -> Exact<bool> {
    VD_ASSIGN_OR_RETURN(auto v, edge.value_at(R{x, 1}));
    VD_ASSIGN_OR_RETURN(auto order, compare(v, R{level, 1}));
    return side == LevelSide::Lower ? order >= 0 : order <= 0;
  };
  const auto one = [&](bool follows_edge) -> Exact<std::vector<BoundarySegment>> {
    VD_ASSIGN_OR_RETURN(auto s, piece(edge, level, follows_edge, first_bar, last_bar, tick_size));
    return std::vector<BoundarySegment>{s};
  };
  VD_ASSIGN_OR_RETURN(auto at_first, binds(first_bar));
  if (first_bar == last_bar) return one(at_first);
  VD_ASSIGN_OR_RETURN(auto at_last, binds(last_bar));
  // The edge is linear, so agreement at both ends means agreement at each bar between. Past this
  // point the answers differ, which also proves the slope is not zero, as crossing_bar requires.
  if (at_first == at_last) return one(at_first);
  VD_ASSIGN_OR_RETURN(auto x, crossing_bar(edge, level));
  const i128 xc = floor_of(x);
  // The crossing can land exactly on the last bar. Edge and level are equal there, so the piece
  // chosen at the first bar is right for the whole range and no second piece is needed.
  if (!(static_cast<i128>(first_bar) <= xc && xc < static_cast<i128>(last_bar))) return one(at_first);
  VD_ASSIGN_OR_RETURN(auto after, binds(xc + 1));
  VD_ASSIGN_OR_RETURN(auto a, piece(edge, level, at_first, first_bar, static_cast<std::uint64_t>(xc), tick_size));
  // The second piece starts one bar after the first ends, so the pieces share no bar and leave no
  // gap. A crossing at 4.5 gives pieces ending at 4 and starting at 5.
  VD_ASSIGN_OR_RETURN(auto b, piece(edge, level, after, static_cast<std::uint64_t>(xc + 1), last_bar, tick_size));
  return std::vector<BoundarySegment>{a, b};
}

namespace {

struct Run {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool minimum_width = false;
};

// The runs of [start, end] over which the half-width stays on one side of one
// tick: one run, or two split at the last bar still on the first side.
Exact<std::vector<Run>> half_width_runs(const ExactLineForm& h, std::uint64_t start, std::uint64_t end) {
  VD_ASSIGN_OR_RETURN(auto at_start, h.below_one_tick_at(start));
  VD_ASSIGN_OR_RETURN(auto at_end, h.below_one_tick_at(end));
  if (at_start == at_end) return std::vector<Run>{{start, end, at_start}};
  VD_ASSIGN_OR_RETURN(auto x, crossing_bar(h, detail::kOneTick));
  VD_ASSIGN_OR_RETURN(auto from_start, compare(x, R{static_cast<i128>(start), 1}));
  VD_ASSIGN_OR_RETURN(auto to_end, compare(x, R{static_cast<i128>(end), 1}));
  if (from_start < 0 || to_end > 0) return kRangeError;
  const i128 xs = floor_of(x);
  if (!fits_u64(xs)) return kRangeError;
  // The crossing sits on the last bar, where the half-width is exactly one tick. The measured and
  // minimum widths coincide there, so one run covers everything.
  if (static_cast<i128>(end) <= xs) return std::vector<Run>{{start, end, at_start}};
  VD_ASSIGN_OR_RETURN(auto second, h.below_one_tick_at(xs + 1));
  return std::vector<Run>{{start, static_cast<std::uint64_t>(xs), at_start},
                          {static_cast<std::uint64_t>(xs + 1), end, second}};
}

// The segment number is the index of the run, which keeps the ids apart when one window is split
// into two runs.
std::string joined_id(const PriceTargetZone& zone, const ElliottChannel& channel, const TimeWindow& window,
                      std::uint64_t segment) {
  return zone.zone_id + "|" + channel.channel_id + "|" + window.window_id + "|" + std::to_string(segment);
}

}  // namespace

Exact<CompletionIntersections> completion_intersections(std::span<const PriceTargetZone> zones,
                                                        const std::optional<ElliottChannel>& channel,
                                                        std::span<const TimeWindow> windows,
                                                        const rules::endpoint::EndpointInvalidation& invalidation) {
  CompletionIntersections out;
  if (!channel || zones.empty()) return out;
  const ElliottChannel& ch = *channel;
  const double tick = ch.tick_size;
  if (!std::isfinite(tick) || !(tick > 0)) return kRangeError;
  const auto& bounds = invalidation.hard_valid_price_range;
  std::vector<std::string> level_ids;
  for (const auto& level : invalidation.hard_invalidation_levels) level_ids.emplace_back(level.id);

  // The channel's lines in slope-intercept form, computed when a window
  // first needs them (an overflow there must not fail a projection whose
  // windows are all cut away first).
  struct Forms {
    ExactLineForm target;
    ExactLineForm width;  // reference minus target
  };
  std::optional<Forms> forms;

  for (const PriceTargetZone& zone : zones) {
    VD_ASSIGN_OR_RETURN(auto low, price_to_microticks(zone.lower_price, tick));
    VD_ASSIGN_OR_RETURN(auto high, price_to_microticks(zone.upper_price, tick));
    // The hard valid range is applied to the zone before any window is looked at, so the levels
    // used below are already clipped.
    if (bounds.lower) {
      VD_ASSIGN_OR_RETURN(auto b, price_to_microticks(bounds.lower->price, tick));
      low = std::max(low, b);
    }
    if (bounds.upper) {
      VD_ASSIGN_OR_RETURN(auto b, price_to_microticks(bounds.upper->price, tick));
      high = std::min(high, b);
    }
    if (high < low || windows.empty()) continue;
    // Adding a one-tick half-width to the target and asking for at least low is the same as asking
    // the target for at least low minus one tick. The upper side works likewise.
    const auto widened_low = checked_sub(low, detail::kOneTick);
    const auto widened_high = checked_add(high, detail::kOneTick);
    if (!widened_low || !widened_high) return kRangeError;

    for (const TimeWindow& window : windows) {
      const std::uint64_t start = std::max(window.first_bar_index, ch.domain_first_bar_index);
      i128 end = window.last_bar_index;
      if (static_cast<i128>(start) > end) continue;
      if (ch.apex_bar_index) {
        if (ch.apex_bar_index->denominator < 1) return kRangeError;
        // The apex bar itself is excluded. An apex at 12.5 leaves 12 as the last bar, and an apex
        // at 12 leaves 11.
        const auto last_before_apex = checked_sub(ceil_of(*ch.apex_bar_index), 1);
        if (!last_before_apex) return kRangeError;
        if (*last_before_apex < end) {
          end = *last_before_apex;
          // Set before the emptiness test below, so a window cut away entirely still marks the
          // result as constrained.
          out.channel_domain_constrained = true;
        }
        if (end < static_cast<i128>(start)) continue;
      }
      if (!forms) {
        VD_ASSIGN_OR_RETURN(auto target, ExactLineForm::of(ch.target_line));
        VD_ASSIGN_OR_RETURN(auto reference, ExactLineForm::of(ch.reference_line));
        VD_ASSIGN_OR_RETURN(auto width, ExactLineForm::difference(reference, target));
        forms = Forms{target, width};
      }
      const ExactLineForm& target = forms->target;
      // A copy, because the sign may be flipped for this window while the cached form has to stay
      // as reference minus target.
      ExactLineForm width = forms->width;
      VD_ASSIGN_OR_RETURN(auto width_at_start, width.value_at(R{static_cast<i128>(start), 1}));
      if (width_at_start.numerator == 0) return kRangeError;
      // The reference line may lie below the target. Flipping both coefficients makes the width
      // positive at the start, and that one sign is then used for the whole window.
      if (width_at_start.numerator < 0) {
        VD_ASSIGN_OR_RETURN(auto slope, negated(width.slope));
        VD_ASSIGN_OR_RETURN(auto intercept, negated(width.intercept));
        width = ExactLineForm{slope, intercept};
      }
      // The half-width is 3 % of the channel width: 200 ticks give 6, while 20 ticks give 0.6 and
      // fall under the one-tick minimum.
      VD_ASSIGN_OR_RETURN(auto half, ExactLineForm::scaled(width, 3, 100));
      VD_ASSIGN_OR_RETURN(auto runs, half_width_runs(half, start, static_cast<std::uint64_t>(end)));

      for (std::size_t k = 0; k < runs.size(); ++k) {
        const Run& run = runs[k];
        VD_ASSIGN_OR_RETURN(auto seg, band_segment(target, half, k, run.first, run.last, run.minimum_width));
        std::optional<BarInterval> bars =
            BarInterval{R{static_cast<i128>(run.first), 1}, R{static_cast<i128>(run.last), 1}};
        // The band overlaps the zone where its upper edge reaches the zone's
        // lower price and its lower edge stays under the upper price; with
        // the constant one-tick band that is the target line within a tick.
        const ExactLineForm& rising_side = seg.minimum_width_applied ? target : seg.upper_edge;
        const ExactLineForm& falling_side = seg.minimum_width_applied ? target : seg.lower_edge;
        const i128 lower_level = seg.minimum_width_applied ? *widened_low : low;
        const i128 upper_level = seg.minimum_width_applied ? *widened_high : high;
        VD_ASSIGN_OR_RETURN(auto narrowed, narrow_to_level(rising_side, lower_level, *bars, LevelSide::Lower));
        bars = narrowed;
        if (!bars) continue;
        VD_ASSIGN_OR_RETURN(auto narrowed_again, narrow_to_level(falling_side, upper_level, *bars, LevelSide::Upper));
        bars = narrowed_again;
        if (!bars) continue;
        const i128 first = ceil_of(bars->first);
        const i128 last = floor_of(bars->last);
        if (!fits_u64(first) || !fits_u64(last)) return kRangeError;
        // The overlap may lie between two bars: 4.2 to 4.8 rounds inward to first 5 and last 4,
        // and nothing is reported.
        if (last < first) continue;

        CompletionIntersection hit;
        hit.intersection_id = joined_id(zone, ch, window, k);
        hit.source_target_ids = zone.source_ids;
        hit.channel_id = ch.channel_id;
        hit.source_time_ids = window.source_ids;
        hit.first_bar_index = static_cast<std::uint64_t>(first);
        hit.last_bar_index = static_cast<std::uint64_t>(last);
        // The boundaries use the band's real edges and the unwidened levels. The widened ones
        // serve the overlap test alone and would put the reported prices a tick outside the zone.
        VD_ASSIGN_OR_RETURN(auto lower, boundary_segments(seg.lower_edge, low, LevelSide::Lower, hit.first_bar_index,
                                               hit.last_bar_index, tick));
        VD_ASSIGN_OR_RETURN(auto upper, boundary_segments(seg.upper_edge, high, LevelSide::Upper, hit.first_bar_index,
                                               hit.last_bar_index, tick));
        hit.lower_boundary = std::move(lower);
        hit.upper_boundary = std::move(upper);
        hit.hard_invalidation_ids = level_ids;
        out.intersections.push_back(std::move(hit));
      }
    }
  }
  return out;
}

}  // namespace vd::wave_core::projection
