/*
 * Finds five-point price patterns in a bar series and scores them against a table of leg ratios.
 * analyze turns bars into swing pivots, thins these into an alternating zigzag, then slides a
 * five-pivot window along it and passes usable windows to evaluate_pattern once per table row.
 * Overlapping results are reduced to the best scored, capped and returned in time order. A second
 * pass builds unfinished patterns from the last four pivots, with the latest bar as a provisional
 * fifth. Nothing is kept between calls.
 */
#include "structure_core/harmonic.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace vd::structure::harmonic {
namespace {

// Row order matters: it settles equal scores within one window and decides which forming patterns
// are reached first.
constexpr HarmonicPatternDefinition kDefinitions[] = {
    {"Gartley", 0.598, 0.638, 0.382, 0.886, 1.13, 1.618, 0.766, 0.806},
    {"Bat", 0.362, 0.52, 0.382, 0.886, 1.618, 2.618, 0.866, 0.906},
    {"Butterfly", 0.766, 0.806, 0.382, 0.886, 1.618, 2.24, 1.25, 1.382},
    {"Crab", 0.382, 0.618, 0.382, 0.886, 2.24, 3.618, 1.55, 1.7},
};

constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Ratios of the window, or nothing when a leg is degenerate.
std::optional<HarmonicRatios> ratios_of(const std::array<HarmonicPivot, 5>& p) {
  const double xa = std::fabs(p[1].price - p[0].price), ab = std::fabs(p[2].price - p[1].price),
               bc = std::fabs(p[3].price - p[2].price), cd = std::fabs(p[4].price - p[3].price);
  // XA, AB and BC serve as divisors below. CD is tested as well, so a D level with C makes no
  // pattern.
  if (xa <= 1e-9 || ab <= 1e-9 || bc <= 1e-9 || cd <= 1e-9) return std::nullopt;
  // Rounding comes before scoring, so window edges are compared with three-place ratios. Prices
  // 100, 110, 104, 108, 102 give 0.6, 0.667, 1.5 and 0.8, which lie inside all four Gartley
  // windows.
  return HarmonicRatios{round3(ab / xa), round3(bc / ab), round3(cd / bc), round3(std::fabs(p[4].price - p[1].price) / xa)};
}

double atr_or_range(double series_value, const std::array<HarmonicPivot, 5>& p) {
  double atr = series_value;
  // The price span of the five points replaces a series value that is not finite. The floor at the
  // end keeps the result positive even for a flat window.
  if (!std::isfinite(atr)) {
    double hi = p[0].price, lo = p[0].price;
    for (const auto& q : p) {
      hi = std::fmax(hi, q.price);
      lo = std::fmin(lo, q.price);
    }
    atr = hi - lo;
  }
  return std::fmax(atr, 1e-9);
}

// Compares the first count pivots with both alternating sequences; count may be at most 5, the
// length of the tables. Four are enough for a forming pattern, since the kind of D follows from
// the others. An empty result means the kinds do not alternate.
std::string_view direction_of(const HarmonicPivot* first, std::size_t count) {
  static constexpr std::string_view kBull[] = {"low", "high", "low", "high", "low"};
  static constexpr std::string_view kBear[] = {"high", "low", "high", "low", "high"};
  bool bull = true, bear = true;
  for (std::size_t i = 0; i < count; ++i) {
    bull = bull && first[i].kind == kBull[i];
    bear = bear && first[i].kind == kBear[i];
  }
  return bull ? "bullish" : bear ? "bearish" : "";
}

}  // namespace

std::span<const HarmonicPatternDefinition> definitions() { return kDefinitions; }

double window_fit(double r, double lo, double hi) {
  if (lo <= r && r <= hi) return 1;
  const double e = r < lo ? lo : hi;
  const double tolerance = std::max({1.8 * (hi - lo), 0.08 * e, 0.035});
  return std::clamp(1 - std::fabs(r - e) / tolerance, 0.0, 1.0);
}

std::optional<HarmonicPattern> evaluate_pattern(const std::array<HarmonicPivot, 5>& pts, std::string_view direction,
                                                const HarmonicRatios& r, const HarmonicPatternDefinition& d,
                                                double atr, double last_time_ms, std::int64_t min_score,
                                                double margin_factor, bool forming) {
  const double f_ab = window_fit(r.ab_xa, d.ab_xa_lo, d.ab_xa_hi);
  const double f_bc = window_fit(r.bc_ab, d.bc_ab_lo, d.bc_ab_hi);
  const double f_cd = window_fit(r.cd_bc, d.cd_bc_lo, d.cd_bc_hi);
  const double f_ad = window_fit(r.ad_xa, d.ad_xa_lo, d.ad_xa_hi);
  // AB and AD are mandatory, while a zero BC or CD fit merely costs its weight: losing CD alone
  // leaves at most 76, still enough for grade B.
  if (f_ab <= 0 || f_ad <= 0) return std::nullopt;
  const std::int64_t score = to_i64(std::floor((0.28 * f_ab + 0.18 * f_bc + 0.24 * f_cd + 0.30 * f_ad) * 100 + 0.5));
  if (score < min_score) return std::nullopt;

  // A bullish D lies below A and C, so the projections go down from them; bearish ones go up. With
  // X at 100, A at 110 and ratios 0.766 and 0.806, the first two levels are 102.34 and 101.94.
  const double s = direction == "bullish" ? -1.0 : 1.0;
  const double x = pts[0].price, a = pts[1].price, b = pts[2].price, c = pts[3].price;
  const double levels[] = {a + s * std::fabs(a - x) * d.ad_xa_lo, a + s * std::fabs(a - x) * d.ad_xa_hi,
                           c + s * std::fabs(c - b) * d.cd_bc_lo, c + s * std::fabs(c - b) * d.cd_bc_hi, pts[4].price};
  double hi = -std::numeric_limits<double>::infinity(), lo = std::numeric_limits<double>::infinity();
  // D's own price is among the levels, so a finite D falls within the zone even when it missed the
  // projected ratios.
  for (double l : levels) {
    if (!std::isfinite(l)) continue;
    hi = std::max(hi, l);
    lo = std::min(lo, l);
  }
  const double margin = std::fmax(margin_factor * atr, 1e-9);

  HarmonicPattern p;
  std::string lower(d.name);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The id rests on D's time and X's bar index, so a forming pattern gets a new id when the time
  // of the last bar changes.
  p.id = "harmonic-" + lower + "-" + std::string(direction) + "-" + std::to_string(time_key(pts[4].time_ms)) + "-" +
         std::to_string(pts[0].index);
  p.name = d.name;
  p.direction = direction;
  static constexpr std::string_view kKeys[] = {"X", "A", "B", "C", "D"};
  for (std::size_t i = 0; i < 5; ++i) {
    p.points[i] = {std::string(kKeys[i]), pts[i].index, pts[i].time_ms, round8(pts[i].price)};
  }
  p.ratios = r;
  p.prz = {pts[4].time_ms, std::fmax(last_time_ms, pts[4].time_ms), round8(hi + margin), round8(lo - margin)};
  p.score = score;
  p.quality = score >= 84 ? "A" : score >= 72 ? "B" : "C";
  p.forming = forming;
  return p;
}

HarmonicOutput analyze(std::span<const BarDto> bars, std::string_view timeframe_label,
                       const HarmonicSettings& settings) {
  HarmonicOutput out;
  const std::size_t n = bars.size();
  if (n < 12) return out;
  const bool slow = common::is_code(common::normalize_timeframe(timeframe_label), {"H4", "D1", "W1"});
  std::uint64_t left = slow ? 4 : 3, right = left, max_age = slow ? 220 : 320, max_patterns = 6;
  // The return value can be ignored because a refused setting leaves the default in place: 0.9
  // floors to 0 and is refused, 5.7 becomes 5.
  if (settings.swing_left) floor_count(*settings.swing_left, 1, kMaxI64, left);
  if (settings.swing_right) floor_count(*settings.swing_right, 1, kMaxI64, right);
  if (settings.max_age_bars) floor_count(*settings.max_age_bars, 1, kMaxI64, max_age);
  if (settings.max_patterns) floor_count(*settings.max_patterns, 1, kMaxI64, max_patterns);
  std::int64_t min_score = 62;
  if (settings.min_score && std::isfinite(*settings.min_score)) {
    min_score = std::clamp<std::int64_t>(to_i64(std::floor(*settings.min_score + 0.5)), 0, 100);
  }
  const double margin_factor = slow ? 0.28 : 0.22;
  const std::vector<double> atr = common::atr_series(bars);
  const double last_time = bars[n - 1].time_ms;

  // Pivots, then the alternating zigzag.
  std::vector<HarmonicPivot> pivots;
  // Testing left first keeps n - left from wrapping, and both tests together keep j + right from
  // overflowing when the settings are huge.
  if (left < n && right < n - left) {
    for (std::size_t j = left; j + right < n; ++j) {
      bool high = true, low = true;
      for (std::size_t k = 1; k <= left && (high || low); ++k) {
        // Ties pass on the left and fail on the right, so of equal highs within reach the last
        // becomes the pivot. One bar can be both high and low, and then its high is stored first.
        high = high && bars[j].high >= bars[j - k].high;
        low = low && bars[j].low <= bars[j - k].low;
      }
      for (std::size_t k = 1; k <= right && (high || low); ++k) {
        high = high && bars[j].high > bars[j + k].high;
        low = low && bars[j].low < bars[j + k].low;
      }
      if (high) pivots.push_back({static_cast<std::int64_t>(j), "high", bars[j].time_ms, round8(bars[j].high)});
      if (low) pivots.push_back({static_cast<std::int64_t>(j), "low", bars[j].time_ms, round8(bars[j].low)});
    }
  }
  for (HarmonicPivot& p : pivots) {
    // Within a run of one kind the most extreme pivot survives, or the earlier one at equal price:
    // highs of 10, 12 and 11 leave 12. The windows below rely on the strict alternation this
    // produces.
    if (out.pivots.empty() || out.pivots.back().kind != p.kind) {
      out.pivots.push_back(std::move(p));
    } else if (p.kind == "high" ? p.price > out.pivots.back().price : p.price < out.pivots.back().price) {
      out.pivots.back() = std::move(p);
    }
  }
  const auto& zz = out.pivots;

  std::vector<HarmonicPattern> candidates;
  for (std::size_t s = 0; s + 5 <= zz.size(); ++s) {
    const std::array<HarmonicPivot, 5> w = {zz[s], zz[s + 1], zz[s + 2], zz[s + 3], zz[s + 4]};
    const auto d_index = static_cast<std::size_t>(w[4].index);
    // Age counts from D, the last pivot of the window. Its index is below n, so the unsigned
    // subtraction cannot wrap.
    if ((n - 1) - d_index > max_age) continue;
    const std::string_view direction = direction_of(w.data(), 5);
    if (direction.empty()) continue;
    const auto ratios = ratios_of(w);
    if (!ratios) continue;
    const double a = atr_or_range(atr[d_index], w);
    for (const auto& def : kDefinitions) {
      if (auto p = evaluate_pattern(w, direction, *ratios, def, a, last_time, min_score, margin_factor, false)) {
        candidates.push_back(std::move(*p));
      }
    }
  }
  // Best score first, because the duplicate test keeps whichever pattern it meets first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const HarmonicPattern& a, const HarmonicPattern& b) { return a.score > b.score; });
  std::vector<HarmonicPattern> selected;
  for (auto& c : candidates) {
    // Names are not compared, so a Gartley and a Bat in the same direction compete when they end
    // within one bar of each other and share 75 percent of the thinner zone.
    const bool duplicate = std::any_of(selected.begin(), selected.end(), [&](const HarmonicPattern& s) {
      const std::int64_t gap = c.points[4].index - s.points[4].index;
      return s.direction == c.direction && gap >= -1 && gap <= 1 &&
             overlap_ratio(c.prz.top, c.prz.bottom, s.prz.top, s.prz.bottom) >= 0.75;
    });
    if (!duplicate) selected.push_back(std::move(c));
  }
  // Ranks for the cut, where the newer D wins at equal scores. The sort into time order has to
  // follow the resize, or the cut would drop the newest patterns instead of the weakest.
  std::stable_sort(selected.begin(), selected.end(), [](const HarmonicPattern& a, const HarmonicPattern& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.points[4].time_ms > b.points[4].time_ms;
  });
  if (selected.size() > max_patterns) selected.resize(max_patterns);
  std::stable_sort(selected.begin(), selected.end(), [](const HarmonicPattern& a, const HarmonicPattern& b) {
    return a.points[4].time_ms < b.points[4].time_ms;
  });
  out.patterns = std::move(selected);

  if (settings.include_forming != false && zz.size() >= 4) {
    const std::size_t k = zz.size() - 4;
    const std::string_view direction = direction_of(&zz[k], 4);
    if (!direction.empty()) {
      const bool bullish = direction == "bullish";
      const BarDto& lb = bars[n - 1];
      // The last bar stands in for D. C was confirmed by at least one later bar, so it always
      // comes before this point.
      const HarmonicPivot d{static_cast<std::int64_t>(n - 1), bullish ? "low" : "high", lb.time_ms,
                            round8(bullish ? lb.low : lb.high)};
      const std::array<HarmonicPivot, 5> w = {zz[k], zz[k + 1], zz[k + 2], zz[k + 3], d};
      if (const auto ratios = ratios_of(w)) {
        const double a = atr_or_range(atr[n - 1], w);
        for (const auto& def : kDefinitions) {
          // Rows are tried in table order and the loop ends at two hits, without ranking by score.
          if (out.forming.size() >= 2) break;
          if (auto p = evaluate_pattern(w, direction, *ratios, def, a, last_time, min_score, margin_factor, true)) {
            out.forming.push_back(std::move(*p));
          }
        }
      }
    }
  }
  return out;
}

}  // namespace vd::structure::harmonic
