/*
 * Finds price bands around swing highs and lows and returns the best few in time order. analyze
 * chooses the limits for the mode and timeframe, computes the ATR series once and hands each swing
 * bar to build_zone. That method derives the band, passes it through a chain of gates and scores
 * what survives. The survivors are then ranked, thinned of overlapping bands of the same kind, cut
 * to the cap and sorted by start time.
 */
#include "structure_core/supply_demand.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vd::structure::supply_demand {
namespace {

struct Params {
  std::size_t swing_window = 3;
  std::size_t confirm_bars = 2;
  std::size_t look_ahead = 4;
  double departure_atr = 0.55;
  double departure_width = 1.1;
  double max_width_atr = 1.5;
  double min_width_atr = 0.1;
  double break_buffer = 0.18;
  std::int64_t max_breaks = 0;
  std::size_t max_age = 240;
  double duplicate_overlap = 0.66;
  double strong_score = 6.0;
  std::size_t max_zones = 6;
};

// Strict mode takes precedence over the timeframe, which then changes only max_age: strict H4 gets
// 120 bars, strict M15 gets 180. Outside strict mode, H4 and D1 share every changed limit except
// the age, 180 against 140.
Params params_for(bool strict, std::string_view code) {
  const bool h4 = code == "H4", d1 = code == "D1";
  Params p;
  if (strict) {
    p.swing_window = 4;
    p.look_ahead = 5;
    p.departure_atr = 0.75;
    p.departure_width = 1.35;
    p.max_width_atr = 1.15;
    p.break_buffer = 0.12;
    p.max_age = (h4 || d1) ? 120 : 180;
    p.strong_score = 7.0;
    p.max_zones = 4;
  } else if (h4 || d1) {
    p.swing_window = 4;
    p.look_ahead = 5;
    p.departure_atr = 0.65;
    p.max_width_atr = 1.35;
    p.max_age = h4 ? 180 : 140;
  }
  return p;
}

// Holds references and views into data owned by analyze and its caller, so a Context must not
// outlive that call.
struct Context {
  std::span<const BarDto> bars;
  const std::vector<double>& atr;
  const Params& p;
  const SupplyDemandSettings& s;
  std::string_view code;
};

// Expects a to be a valid index into both bars and atr. Returns nullopt as soon as one gate fails,
// so later steps can rely on the earlier ones.
std::optional<SupplyDemandZone> build_zone(const Context& c, std::size_t a, bool supply) {
  const auto& bars = c.bars;
  const std::size_t n = bars.size();
  const std::string_view kind = supply ? "supply" : "demand";
  const std::string_view side = c.s.zone_side ? std::string_view(*c.s.zone_side) : std::string_view("both");
  // The length picks the comparison: "both" has four letters, "supply" and "demand" six. An unset
  // side means both, while an unknown word yields no zone at all.
  if (side.size() == 4) {
    if (side != "both") return std::nullopt;
  } else if (side.size() == 6) {
    if (side != kind) return std::nullopt;
  } else {
    return std::nullopt;
  }

  const BarDto& pivot = bars[a];
  double atr = c.atr[a];
  if (!std::isfinite(atr)) atr = pivot.high - pivot.low;

  double top = 0, bottom = 0;
  if (supply) {
    top = pivot.high;
    // The near edge starts at the pivot's lower body edge and neighbours can only raise it. With a
    // pivot body of 100 to 102, a high of 103 and neighbouring lower body edges of 99 and 101, the
    // band becomes 101 to 103.
    double base = std::fmin(pivot.open, pivot.close);
    for (std::size_t k : {a - 1, a + 1}) {
      if (k >= n) continue;  // a - 1 wraps for a == 0
      base = std::fmax(base, std::fmax(bars[k].low, std::fmin(bars[k].open, bars[k].close)));
    }
    bottom = std::fmin(pivot.high, base);
  } else {
    bottom = pivot.low;
    // Mirror of the supply case: the cap starts at the upper body edge and neighbours can only
    // lower it.
    double cap = std::fmax(pivot.open, pivot.close);
    for (std::size_t k : {a - 1, a + 1}) {
      if (k >= n) continue;
      cap = std::fmin(cap, std::fmin(bars[k].high, std::fmax(bars[k].open, bars[k].close)));
    }
    top = std::fmax(pivot.low, cap);
  }
  // Written as a negated comparison so that a NaN edge is rejected along with an empty band. The
  // width and departure gates use the same form.
  if (!(top > bottom)) return std::nullopt;

  atr = std::fmax(atr, 1e-9);
  const double width = top - bottom;
  if (!(c.p.min_width_atr * atr <= width && width <= c.p.max_width_atr * atr)) return std::nullopt;

  // Measures the farthest reach beyond the near edge within look_ahead bars. With the default
  // limits, a width of 2 and an ATR of 2 need a move of max(2.2, 1.1) = 2.2.
  double move = 0;
  for (std::size_t k = a + 1; k <= std::min(a + c.p.look_ahead, n - 1); ++k) {
    move = std::fmax(move, supply ? bottom - bars[k].low : bars[k].high - top);
  }
  if (!(move >= std::fmax(c.p.departure_width * width, c.p.departure_atr * atr))) return std::nullopt;

  // The age gate does not depend on the scan below, so it runs first: the
  // forward scan then covers at most max_age bars per zone.
  if ((n - 1) - a > c.p.max_age) return std::nullopt;

  const double buffer = c.p.break_buffer * width;
  std::size_t run = 0;
  bool confirmed = false, touched = false;
  double touch_time = 0;
  std::int64_t touches = 0, breaks = 0;
  for (std::size_t k = a + 1; k < n; ++k) {
    const BarDto& b = bars[k];
    // Confirmation needs consecutive bars wholly clear of the band; one bar that reaches it resets
    // the run. The continue keeps bars up to and including the confirming one from counting as
    // touches or breaks.
    if (!confirmed) {
      const bool outside = supply ? b.high < bottom : b.low > top;
      run = outside ? run + 1 : 0;
      if (run >= c.p.confirm_bars) confirmed = true;
      continue;
    }
    // Counts bars, not visits: three successive bars inside the band add three touches, but
    // touch_time keeps the first.
    if (supply ? b.high >= bottom : b.low <= top) {
      if (!touched) touch_time = b.time_ms;
      touched = true;
      ++touches;
    }
    // A wick may pass the far edge by up to the buffer, whereas a close beyond that edge breaks
    // the zone at once. With max_breaks at 0 the first break discards it.
    const bool broken = supply ? (b.high > top + buffer || b.close > top) : (b.low < bottom - buffer || b.close < bottom);
    if (broken && ++breaks > c.p.max_breaks) return std::nullopt;
  }
  if (!confirmed) return std::nullopt;

  if (touched && c.s.show_retests == false) return std::nullopt;

  const double score = zone_score(width, atr, move, touched, breaks);
  if (c.s.min_score && std::isfinite(*c.s.min_score) && *c.s.min_score > 0) {
    double least = *c.s.min_score;
    // Accepts a threshold on the 0 to 10 scale or the 0 to 100 scale of the output: 65 becomes
    // 6.5, while 10 stays 10.
    if (least > 10) least /= 10;
    if (score < std::min(least, 10.0)) return std::nullopt;
  }

  const double last_time = bars[n - 1].time_ms;
  double end_time = last_time;
  if (c.s.high_quality_only == true) {
    if (touched || score < c.p.strong_score) return std::nullopt;
  } else if (touched && touch_time != 0) {
    end_time = touch_time;
  }

  SupplyDemandZone z;
  z.id = std::string(kind) + "-" + std::to_string(time_key(pivot.time_ms));
  z.kind = kind;
  z.source = "supply-demand";
  z.timeframe = c.code;
  z.start_ms = pivot.time_ms;
  z.end_ms = std::fmax(end_time, pivot.time_ms);
  z.top = round8(top);
  z.bottom = round8(bottom);
  z.status = touched ? "retested" : "fresh";
  // Strength and grade use separate thresholds below 8: with default limits 6.2 is "strong" but
  // grade C, and in strict mode 6.8 is "developing" but grade B.
  if (score >= 8) {
    z.strength = "premium";
    z.grade = "A";
  } else {
    z.strength = score >= c.p.strong_score ? "strong" : "developing";
    z.grade = score >= 6.6 ? "B" : "C";
  }
  z.score = to_i64(std::floor(score * 10 + 0.5));
  z.touches = touches;
  z.breaks = breaks;
  z.width = round8(width);
  z.atr = round8(atr);
  z.departure_move = round8(move);
  z.invalidation_price = round8(supply ? top + buffer : bottom - buffer);
  return z;
}

}  // namespace

// Starts from 5, adds up to 2.4 for the departure and up to 1.2 for a width near 0.55 ATR. Width
// 1.1, ATR 2 and move 3 give 5 + 2.025 + 1.2 = 8.225, or 7.025 once touched.
double zone_score(double width, double atr, double departure_move, bool touched, std::int64_t breaks) {
  const double a = std::fmax(atr, 1e-9);
  const double shape = std::fmax(1.2 - std::fmin(std::fabs(width / a - 0.55), 1.2), 0.0);
  const double push = std::fmax(std::fmin(departure_move / a * 1.35, 2.4), 0.0);
  const double score = 5 + push + shape - (touched ? 1.2 : 0.0) - 1.4 * static_cast<double>(breaks);
  return std::clamp(score, 0.0, 10.0);
}

std::vector<SupplyDemandZone> analyze(std::span<const BarDto> bars, std::string_view timeframe_label,
                                      const SupplyDemandSettings& settings) {
  const std::size_t n = bars.size();
  if (n < 20) return {};
  const bool strict = settings.mode && *settings.mode == "strict";
  const std::string_view code = common::normalize_timeframe(timeframe_label);
  const Params p = params_for(strict, code);
  std::uint64_t max_zones = p.max_zones;
  if (settings.max_zones) floor_count(*settings.max_zones, 1, std::numeric_limits<std::uint64_t>::max(), max_zones);

  const std::vector<double> atr = common::atr_series(bars);
  const Context ctx{bars, atr, p, settings, code};
  const std::size_t w = p.swing_window;

  std::vector<SupplyDemandZone> candidates;
  // These bounds keep i - k and i + k in range, and give build_zone a neighbour on both sides. The
  // last w bars cannot be swings yet.
  for (std::size_t i = w; i + w < n; ++i) {
    bool high = true, low = true;
    for (std::size_t k = 1; k <= w; ++k) {
      // Ties are allowed on the left but not on the right, so among equal neighbouring highs the
      // last one is the swing.
      high = high && bars[i].high >= bars[i - k].high && bars[i].high > bars[i + k].high;
      low = low && bars[i].low <= bars[i - k].low && bars[i].low < bars[i + k].low;
    }
    if (high) {
      if (auto z = build_zone(ctx, i, true)) candidates.push_back(std::move(*z));
    }
    if (low) {
      if (auto z = build_zone(ctx, i, false)) candidates.push_back(std::move(*z));
    }
  }

  std::stable_sort(candidates.begin(), candidates.end(), [](const SupplyDemandZone& x, const SupplyDemandZone& y) {
    const bool fx = x.status == "fresh", fy = y.status == "fresh";
    if (fx != fy) return fx;
    if (x.score != y.score) return x.score > y.score;
    if (x.start_ms != y.start_ms) return x.start_ms > y.start_ms;
    return x.id < y.id;
  });

  std::vector<SupplyDemandZone> selected;
  for (auto& cand : candidates) {
    if (selected.size() >= max_zones) break;
    // Candidates arrive best first, so an overlapping one loses to a better-ranked zone already
    // kept. Supply and demand zones never displace each other.
    const bool duplicate = std::any_of(selected.begin(), selected.end(), [&](const SupplyDemandZone& s) {
      return s.kind == cand.kind && overlap_ratio(cand.top, cand.bottom, s.top, s.bottom) >= p.duplicate_overlap;
    });
    if (!duplicate) selected.push_back(std::move(cand));
  }
  std::stable_sort(selected.begin(), selected.end(),
                   [](const SupplyDemandZone& x, const SupplyDemandZone& y) { return x.start_ms < y.start_ms; });
  return selected;
}

}  // namespace vd::structure::supply_demand
