// The 24 indicator kinds. Every parameter is an arbitrary unsigned 64-bit
// value: each kind first decides from the bar count whether a parameter can
// produce values at all, and only then turns it into indices, so no index
// computation here can overflow or leave the bars.
#include "indicators/indicators.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vd::indicators {
namespace {

using tickbin::Bar;
using u64 = std::uint64_t;
using Line = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = 2.220446049250313e-16;  // 2^-52; every division guard compares with it

// One row of the kind table. Just the first line_count names are meant to be read; the rest of the
// array is empty views.
struct KindInfo {
  std::string_view text;
  std::array<std::string_view, 3> lines;
  std::size_t line_count;
};

// Row order must follow the enum values: kind_text and compute_indicator index this table with the
// kind, and kind_from_text casts a row position back to a kind. A row inserted out of step would
// rename the kinds after it.
constexpr std::array<KindInfo, kIndicatorKindCount> kKinds = {{
    {"sma", {"sma"}, 1},
    {"ema", {"ema"}, 1},
    {"wma", {"wma"}, 1},
    {"rsi", {"rsi"}, 1},
    {"atr", {"atr"}, 1},
    {"bb", {"upper", "middle", "lower"}, 3},
    {"macd", {"macd", "signal", "hist"}, 3},
    {"kdj", {"k", "d", "j"}, 3},
    {"cci", {"cci"}, 1},
    {"wr", {"wr"}, 1},
    {"stddev", {"stddev"}, 1},
    {"volume", {"volume"}, 1},
    {"obv", {"obv"}, 1},
    {"momentum", {"momentum"}, 1},
    {"roc", {"roc"}, 1},
    {"stoch", {"k", "d"}, 2},
    {"mfi", {"mfi"}, 1},
    {"price_channel", {"upper", "middle", "lower"}, 3},
    {"envelopes", {"upper", "middle", "lower"}, 3},
    {"ao", {"ao"}, 1},
    {"ac", {"ac"}, 1},
    {"bulls_bears", {"bulls", "bears"}, 2},
    {"force", {"force"}, 1},
    {"adx", {"adx", "+di", "-di"}, 3},
}};

Line missing(std::size_t count) { return Line(count, kNaN); }

// Whether a window of n values fits in count values (n >= 1).
bool fits(u64 n, std::size_t count) { return n >= 1 && n <= count; }

// a + b - 2 as a start index for two chained windows a and b (both >= 1), or
// nothing when it lies beyond count.
std::optional<std::size_t> chained_start(u64 a, u64 b, std::size_t count) {
  // a <= count has been checked by the caller; b - 1 may be any size.
  const u64 first = a - 1;
  // Comparing b - 1 with the room that is left avoids forming a + b, which could wrap. With count
  // 10 and a = 9, first is 8 and two places remain: b = 2 gives index 9, b = 3 gives nothing.
  if (b - 1 >= count - first) return std::nullopt;
  return static_cast<std::size_t>(first + (b - 1));
}

double dbl(u64 n) { return static_cast<double>(n); }

// The exponential average one value at a time: NaN until the n-th value,
// which gives the mean of the first n; then v * alpha + e * (1 - alpha).
// Missing inputs are not skipped. n >= 1.
class RunningEma {
 public:
  explicit RunningEma(u64 n) : n_(n), nd_(dbl(n)), alpha_(2.0 / (dbl(n) + 1.0)) {}
  double push(double v) {
    // e_ holds a plain sum until the n-th value and the average from then on. With n = 3 alpha is
    // 0.5, and the inputs 1, 2, 3, 7 give NaN, NaN, 2, 4.5. A NaN input enters e_ and stays there,
    // so the outputs after it are NaN too.
    if (seen_ < n_) {
      e_ += v;
      if (++seen_ < n_) return kNaN;
      e_ /= nd_;
      return e_;
    }
    e_ = v * alpha_ + e_ * (1.0 - alpha_);
    return e_;
  }

 private:
  u64 n_;
  double nd_;
  double alpha_;
  u64 seen_ = 0;
  double e_ = 0;
};

// Wilder smoothing one value at a time, skipping missing inputs (they give
// NaN and change nothing): the mean of the first n present values, then
// (e * (n - 1) + v) / n. n >= 1.
class RunningWilder {
 public:
  explicit RunningWilder(u64 n) : n_(n), nd_(dbl(n)) {}
  double push(double v) {
    // This test must come before any change of state, so that a gap neither counts toward the seed
    // nor touches the average. With n = 2 the inputs 4, NaN, 6, 9 give NaN, NaN, 5, 7.
    if (std::isnan(v)) return kNaN;
    if (seen_ < n_) {
      sum_ += v;
      if (++seen_ < n_) return kNaN;
      e_ = sum_ / nd_;
      return e_;
    }
    e_ = (e_ * (nd_ - 1.0) + v) / nd_;
    return e_;
  }

 private:
  u64 n_;
  double nd_;
  u64 seen_ = 0;
  double sum_ = 0;
  double e_ = 0;
};

std::vector<double> closes(std::span<const Bar> bars) {
  std::vector<double> v(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) v[i] = bars[i].close;
  return v;
}

double typical(const Bar& b) { return (b.high + b.low + b.close) / 3.0; }

// Takes the previous close into account so that a jump between bars counts: a bar from 11 to 12
// after a close of 9 has a range of 3, not 1.
double true_range(const Bar& b, const Bar& prev) {
  return std::max({b.high - b.low, std::abs(b.high - prev.close), std::abs(b.low - prev.close)});
}

// Mean of v[end - n + 1 .. end], summed afresh oldest first.
double window_mean(std::span<const double> v, std::size_t end, std::size_t n) {
  // Needs 1 <= n <= end + 1, or the start index wraps. A NaN in the window makes the mean NaN, but
  // since nothing is carried over from the previous window, later windows without it recover. The
  // price is n additions per call.
  double s = 0;
  for (std::size_t k = end + 1 - n; k <= end; ++k) s += v[k];
  return s / static_cast<double>(n);
}

// Population deviation of v[end - n + 1 .. end] around its fresh mean.
double window_deviation(std::span<const double> v, std::size_t end, std::size_t n) {
  const double mu = window_mean(v, end, n);
  double s = 0;
  for (std::size_t k = end + 1 - n; k <= end; ++k) s += (v[k] - mu) * (v[k] - mu);
  // The divisor is n, not n - 1, so a window of one finite value gives 0 instead of a division by
  // zero. The values 1 and 3 give 1.
  return std::sqrt(s / static_cast<double>(n));
}

struct HighLow {
  double high;
  double low;
};

// Starts from the oldest bar of the window and lets the loop begin at the second, so n = 1 returns
// that bar's own high and low. Needs 1 <= n <= end + 1.
HighLow window_high_low(std::span<const Bar> bars, std::size_t end, std::size_t n) {
  HighLow r{bars[end + 1 - n].high, bars[end + 1 - n].low};
  for (std::size_t k = end + 2 - n; k <= end; ++k) {
    r.high = std::max(r.high, bars[k].high);
    r.low = std::min(r.low, bars[k].low);
  }
  return r;
}

// The raw stochastic k of kdj and stoch: 50 on a flat window.
Line raw_k(std::span<const Bar> bars, std::size_t n) {
  Line k = missing(bars.size());
  for (std::size_t i = n - 1; i < bars.size(); ++i) {
    const HighLow w = window_high_low(bars, i, n);
    // A close at the window's low gives 0 and one at its high 100; with low 10, high 20 and close
    // 17.5 the result is 75. The flat test guards the division, and a NaN range fails it and so
    // yields NaN.
    k[i] = std::abs(w.high - w.low) < kEps ? 50.0 : (bars[i].close - w.low) / (w.high - w.low) * 100.0;
  }
  return k;
}

// ---- kinds ---------------------------------------------------------------------

Line wma(std::span<const Bar> bars, u64 period) {
  Line out = missing(bars.size());
  if (!fits(period, bars.size())) return out;
  const auto n = static_cast<std::size_t>(period);
  // The sum of the weights 1 to n, worked out in double so that the product cannot wrap. The
  // newest close weighs n and the oldest 1: for n = 3 the sum is 6, and closes 6, 12, 18 give (6 +
  // 24 + 54) / 6 = 14.
  const double weight_sum = dbl(period) * (dbl(period) + 1.0) * 0.5;
  for (std::size_t i = n - 1; i < bars.size(); ++i) {
    double s = 0;
    for (std::size_t k = 1; k <= n; ++k) s += static_cast<double>(k) * bars[i + k - n].close;
    out[i] = s / weight_sum;
  }
  return out;
}

// Zero loss is answered first because the ratio would divide by it; a stretch with no change at
// all therefore also gives 100. A gain of 3 against a loss of 1 gives 100 - 100 / 4 = 75.
double rsi_value(double gain, double loss) { return loss == 0 ? 100.0 : 100.0 - 100.0 / (gain / loss + 1.0); }

Line rsi(std::span<const Bar> bars, u64 period) {
  Line out = missing(bars.size());
  // n price changes need n + 1 closes, so a period equal to the bar count has no value and the
  // first one sits at index n.
  if (period < 1 || period >= bars.size()) return out;
  const auto n = static_cast<std::size_t>(period);
  const double nd = dbl(period);
  double gains = 0;
  double losses = 0;
  for (std::size_t j = 1; j <= n; ++j) {
    const double d = bars[j].close - bars[j - 1].close;
    // No change counts as a gain of 0. A NaN change fails the comparison and goes to the losses,
    // which makes the result NaN from there on, as the smoothing below carries it along.
    if (d >= 0) gains += d;
    else losses += -d;
  }
  double g = gains / nd;
  double l = losses / nd;
  out[n] = rsi_value(g, l);
  for (std::size_t i = n + 1; i < bars.size(); ++i) {
    const double d = bars[i].close - bars[i - 1].close;
    const double gain = d >= 0 ? d : 0.0;
    const double loss = d >= 0 ? 0.0 : -d;
    // The old average keeps a weight of n - 1 and the new change gets 1: with n = 4, an average of
    // 2 and a gain of 6 give (2 * 3 + 6) / 4 = 3. Gains and losses are both updated on each bar,
    // one of them with 0 unless the change is NaN.
    g = (g * (nd - 1.0) + gain) / nd;
    l = (l * (nd - 1.0) + loss) / nd;
    out[i] = rsi_value(g, l);
  }
  return out;
}

Line atr(std::span<const Bar> bars, u64 period) {
  Line out = missing(bars.size());
  if (period < 1 || period >= bars.size()) return out;  // needs n + 1 bars
  const auto n = static_cast<std::size_t>(period);
  const double nd = dbl(period);
  // Bar 0 has no previous close and uses its own range, so the seed covers bars 0 to n - 1 and the
  // first value sits at n - 1, one earlier than in rsi. Period 3 over four bars gives values at 2
  // and 3.
  auto tr = [&](std::size_t i) { return i == 0 ? bars[0].high - bars[0].low : true_range(bars[i], bars[i - 1]); };
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += tr(i);
  double a = s / nd;
  out[n - 1] = a;
  for (std::size_t i = n; i < bars.size(); ++i) {
    a = (a * (nd - 1.0) + tr(i)) / nd;
    out[i] = a;
  }
  return out;
}

std::vector<Line> bb(std::span<const Bar> bars, u64 period, double mult) {
  const Line c = closes(bars);
  Line middle = sma_series(c, period);
  Line upper = missing(bars.size());
  Line lower = missing(bars.size());
  if (fits(period, bars.size())) {
    const auto n = static_cast<std::size_t>(period);
    for (std::size_t i = n - 1; i < bars.size(); ++i) {
      // The deviation is taken around a fresh mean, while middle comes from the running sum of
      // sma_series, so the two means may differ in the last bits. A NaN close leaves middle, and
      // with it both bands, NaN to the end. A negative mult puts upper below middle.
      const double sd = window_deviation(c, i, n);
      upper[i] = middle[i] + sd * mult;
      lower[i] = middle[i] - sd * mult;
    }
  }
  return {std::move(upper), std::move(middle), std::move(lower)};
}

std::vector<Line> macd(std::span<const Bar> bars, u64 fast, u64 slow, u64 signal) {
  const std::size_t count = bars.size();
  Line m = missing(count);
  Line sig = missing(count);
  Line hist = missing(count);
  // fast must be shorter than slow, otherwise the three lines stay NaN. A signal that is too long
  // is let through, since RunningEma then just never finishes its seed and only sig and hist stay
  // missing. With 12, 26, 9 and no gaps, m starts at index 25 and the other two at 33.
  if (slow > count || fast < 1 || fast >= slow || signal < 1) return {std::move(m), std::move(sig), std::move(hist)};
  RunningEma ef(fast);
  RunningEma es(slow);
  std::optional<RunningEma> signal_ema;  // starts at the first macd value
  for (std::size_t i = 0; i < count; ++i) {
    const double f = ef.push(bars[i].close);
    const double sl = es.push(bars[i].close);
    if (std::isnan(f) || std::isnan(sl)) {
      if (signal_ema) sig[i] = signal_ema->push(kNaN);  // a missing close after the start: not skipped
      continue;
    }
    m[i] = f - sl;
    if (!signal_ema) signal_ema.emplace(signal);
    sig[i] = signal_ema->push(m[i]);
    if (!std::isnan(sig[i])) hist[i] = m[i] - sig[i];
  }
  return {std::move(m), std::move(sig), std::move(hist)};
}

std::vector<Line> kdj(std::span<const Bar> bars, u64 kp, u64 dp, u64 jp) {
  const std::size_t count = bars.size();
  if (!fits(kp, count) || dp < 1 || jp < 1) return {missing(count), missing(count), missing(count)};
  Line k = raw_k(bars, static_cast<std::size_t>(kp));
  Line d = missing(count);
  Line j = missing(count);
  // The lines start one after another: k at kp - 1, d at kp + dp - 2, j at kp + dp + jp - 3, so 9,
  // 3, 3 gives 8, 10 and 12. A window that does not fit drops its own line and those after it,
  // while the earlier lines are still returned.
  if (const auto d_start = chained_start(kp, dp, count)) {
    const auto dn = static_cast<std::size_t>(dp);
    for (std::size_t i = *d_start; i < count; ++i) d[i] = window_mean(k, i, dn);
    // j starts jp - 1 after d; d_start < count, so this cannot overflow.
    if (jp - 1 < count - *d_start) {
      const auto jn = static_cast<std::size_t>(jp);
      const double jd = dbl(jp);
      for (std::size_t i = *d_start + (jn - 1); i < count; ++i) {
        double ks = 0;
        double ds = 0;
        for (std::size_t w = i + 1 - jn; w <= i; ++w) ks += k[w];
        for (std::size_t w = i + 1 - jn; w <= i; ++w) ds += d[w];
        // Both means cover the same jn bars. The result may leave the range 0 to 100: a mean k of
        // 90 and a mean d of 60 give 270 - 120 = 150.
        j[i] = (ks / jd) * 3.0 - (ds / jd) * 2.0;
      }
    }
  }
  return {std::move(k), std::move(d), std::move(j)};
}

Line cci(std::span<const Bar> bars, u64 period) {
  Line out = missing(bars.size());
  if (!fits(period, bars.size())) return out;
  const auto n = static_cast<std::size_t>(period);
  Line tp(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) tp[i] = typical(bars[i]);
  for (std::size_t i = n - 1; i < bars.size(); ++i) {
    const double mu = window_mean(tp, i, n);
    double dev = 0;
    for (std::size_t k = i + 1 - n; k <= i; ++k) dev += std::abs(tp[k] - mu);
    const double md = dev / dbl(period);
    // md is the mean absolute distance from the window mean, not the deviation used by bb. A flat
    // window gives 0 rather than a division by zero. Typical prices 1, 2, 3 have mu 2 and md 2/3,
    // so the value is 1 / 0.01 = 100.
    out[i] = std::abs(md) < kEps ? 0.0 : (tp[i] - mu) / (md * 0.015);
  }
  return out;
}

Line wr(std::span<const Bar> bars, u64 period) {
  Line out = missing(bars.size());
  if (!fits(period, bars.size())) return out;
  const auto n = static_cast<std::size_t>(period);
  for (std::size_t i = n - 1; i < bars.size(); ++i) {
    const HighLow w = window_high_low(bars, i, n);
    // Measured down from the high with a negative sign: a close at the high gives 0, at the low
    // -100, and low 10, high 20, close 17.5 give -25. A flat window is put in the middle.
    out[i] = std::abs(w.high - w.low) < kEps ? -50.0 : (w.high - bars[i].close) / (w.high - w.low) * -100.0;
  }
  return out;
}

Line stddev(std::span<const Bar> bars, u64 period) {
  Line out = missing(bars.size());
  if (!fits(period, bars.size())) return out;
  const auto n = static_cast<std::size_t>(period);
  const Line c = closes(bars);
  for (std::size_t i = n - 1; i < bars.size(); ++i) out[i] = window_deviation(c, i, n);
  return out;
}

Line volume(std::span<const Bar> bars) {
  Line out(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) out[i] = static_cast<double>(bars[i].tick_count);
  return out;
}

Line obv(std::span<const Bar> bars) {
  Line out(bars.size());
  if (out.empty()) return out;  // outside the contract, but never a write past the end
  // The first bar has no close to compare with, so its ticks are not counted. Closes 5, 6, 6, 4
  // with tick counts 10, 3, 7, 2 give 0, 3, 3, 1; an equal or NaN close carries the total over.
  out[0] = 0;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const double v = static_cast<double>(bars[i].tick_count);
    if (bars[i].close > bars[i - 1].close) out[i] = out[i - 1] + v;
    else if (bars[i].close < bars[i - 1].close) out[i] = out[i - 1] - v;
    else out[i] = out[i - 1];
  }
  return out;
}

// momentum (ratio) and roc (change), both against the close n bars back.
template <class F>
Line against_close_back(std::span<const Bar> bars, u64 period, F value) {
  Line out = missing(bars.size());
  if (period < 1 || period >= bars.size()) return out;
  const auto n = static_cast<std::size_t>(period);
  for (std::size_t i = n; i < bars.size(); ++i) {
    const double back = bars[i - n].close;
    // A reference close near zero, or a NaN one, fails this test and leaves the value missing, so
    // the callbacks can divide without a check of their own. A close of 150 against 100 gives 150
    // for momentum and 50 for roc.
    if (std::abs(back) > kEps) out[i] = value(bars[i].close, back);
  }
  return out;
}

std::vector<Line> stoch(std::span<const Bar> bars, u64 kp, u64 dp) {
  const std::size_t count = bars.size();
  if (!fits(kp, count) || dp < 1) return {missing(count), missing(count)};
  Line k = raw_k(bars, static_cast<std::size_t>(kp));
  Line d = missing(count);
  if (dp <= count) {
    const auto dn = static_cast<std::size_t>(dp);
    for (std::size_t i = dn - 1; i < count; ++i) {
      bool all = true;
      // k is NaN before kp - 1, so windows reaching back that far are left out and d starts at kp
      // + dp - 2, for example 15 for 14 and 3. That is the start kdj gets from chained_start; here
      // a later gap in k also leaves d missing.
      for (std::size_t w = i + 1 - dn; w <= i && all; ++w) all = !std::isnan(k[w]);
      if (all) d[i] = window_mean(k, i, dn);
    }
  }
  return {std::move(k), std::move(d)};
}

Line mfi(std::span<const Bar> bars, u64 period) {
  Line out = missing(bars.size());
  if (period < 1 || period >= bars.size()) return out;
  const auto n = static_cast<std::size_t>(period);
  // Each bar's flow as positive or negative (a tie is positive; a NaN
  // comparison neither), found once; the windows then only add.
  Line positive_flow(bars.size(), 0.0);
  Line negative_flow(bars.size(), 0.0);
  // Reading bar 0 relies on the check above: 1 <= period < size means at least two bars.
  double prev_tp = typical(bars[0]);
  for (std::size_t j = 1; j < bars.size(); ++j) {
    const double tp = typical(bars[j]);
    const double flow = tp * static_cast<double>(bars[j].tick_count);
    if (tp >= prev_tp) positive_flow[j] = flow;
    else if (tp < prev_tp) negative_flow[j] = flow;
    // Moves on even when tp is NaN. Such a bar and the one after it have both flows at 0, so a gap
    // drops out of the sums instead of turning the windows NaN.
    prev_tp = tp;
  }
  for (std::size_t i = n; i < bars.size(); ++i) {
    double positive = 0;
    double negative = 0;
    for (std::size_t j = i + 1 - n; j <= i; ++j) {
      positive += positive_flow[j];
      negative += negative_flow[j];
    }
    // With next to no negative flow the ratio cannot be formed and the value is 100, even if the
    // positive flow is 0 as well. Flows of 300 and 100 give 75.
    out[i] = std::abs(negative) < kEps ? 100.0 : 100.0 - 100.0 / (positive / negative + 1.0);
  }
  return out;
}

std::vector<Line> price_channel(std::span<const Bar> bars, u64 period) {
  const std::size_t count = bars.size();
  Line upper = missing(count);
  Line middle = missing(count);
  Line lower = missing(count);
  if (fits(period, count)) {
    const auto n = static_cast<std::size_t>(period);
    for (std::size_t i = n - 1; i < count; ++i) {
      // The window ends at bar i itself, so a bar's own high and low are part of its channel.
      const HighLow w = window_high_low(bars, i, n);
      upper[i] = w.high;
      lower[i] = w.low;
      middle[i] = (w.high + w.low) * 0.5;
    }
  }
  return {std::move(upper), std::move(middle), std::move(lower)};
}

std::vector<Line> envelopes(std::span<const Bar> bars, u64 period, double percent) {
  Line middle = sma_series(closes(bars), period);
  Line upper = missing(bars.size());
  Line lower = missing(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (std::isnan(middle[i])) continue;
    // The bands lie at a share of the average, so their distance grows with the price: a middle of
    // 200 and 2.5 per cent give 205 and 195. A negative percent swaps them for a positive middle.
    upper[i] = middle[i] * (percent / 100.0 + 1.0);
    lower[i] = middle[i] * (1.0 - percent / 100.0);
  }
  return {std::move(upper), std::move(middle), std::move(lower)};
}

Line ac(std::span<const Bar> bars) {
  const Line a = ao_series(bars);
  Line out = missing(bars.size());
  // Starting at 4 keeps i - 4 from wrapping. ao_series begins at index 33, so the first window of
  // five present values ends at 37 and fewer than 38 bars give no value.
  for (std::size_t i = 4; i < bars.size(); ++i) {
    bool all = true;
    for (std::size_t w = i - 4; w <= i; ++w) all = all && !std::isnan(a[w]);
    if (!all) continue;
    const double s = (a[i - 4] + a[i - 3] + a[i - 2] + a[i - 1] + a[i]) / 5.0;
    out[i] = a[i] - s;
  }
  return out;
}

std::vector<Line> bulls_bears(std::span<const Bar> bars, u64 period) {
  const Line e = ema_series(closes(bars), period);
  Line bulls = missing(bars.size());
  Line bears = missing(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (std::isnan(e[i])) continue;
    // Both lines are measured from the same average of the closes: with an average of 10, a high
    // of 12 and a low of 9 give 2 and -1.
    bulls[i] = bars[i].high - e[i];
    bears[i] = bars[i].low - e[i];
  }
  return {std::move(bulls), std::move(bears)};
}

Line force(std::span<const Bar> bars, u64 period) {
  Line raw = missing(bars.size());
  for (std::size_t i = 1; i < bars.size(); ++i) {
    raw[i] = (bars[i].close - bars[i - 1].close) * static_cast<double>(bars[i].tick_count);
  }
  // raw[0] stays NaN for lack of a previous close. wilder_series skips it, so without other gaps
  // the first value is at index period, not period - 1. Smoothing with ema_series instead would
  // turn the whole line NaN.
  return wilder_series(raw, period);
}

std::vector<Line> adx(std::span<const Bar> bars, u64 period) {
  const std::size_t count = bars.size();
  Line adx_line = missing(count);
  Line plus = missing(count);
  Line minus = missing(count);
  if (period == 0) return {std::move(adx_line), std::move(plus), std::move(minus)};
  // The first three smoothers are fed from bar 1 on and sdx only once they yield values. Without
  // gaps or zero ranges the +di and -di lines therefore start at index period and adx at 2 *
  // period - 1: 14 and 27 for a period of 14.
  RunningWilder str(period);
  RunningWilder spdm(period);
  RunningWilder smdm(period);
  RunningWilder sdx(period);
  for (std::size_t i = 1; i < count; ++i) {
    const double up = bars[i].high - bars[i - 1].high;
    const double down = bars[i - 1].low - bars[i].low;
    const double tr = str.push(true_range(bars[i], bars[i - 1]));
    // At most one direction counts per bar, the larger move if it is positive: up 3 and down 1
    // feed 3 and 0, a tie feeds 0 to both. These pushes must stay ahead of the continue below, or
    // the smoothers would miss bars whose range is not usable yet.
    const double pdm = spdm.push(up > down && up > 0 ? up : 0.0);
    const double mdm = smdm.push(down > up && down > 0 ? down : 0.0);
    if (std::isnan(tr) || !(std::abs(tr) >= kEps)) continue;  // dx missing: skipped by the smoothing
    plus[i] = pdm * 100.0 / tr;
    minus[i] = mdm * 100.0 / tr;
    const double total = plus[i] + minus[i];
    // When both directions are 0 a value of 0 is pushed, so the bar counts toward the average,
    // unlike the bars skipped above. A plus of 30 and a minus of 10 give 20 * 100 / 40 = 50.
    adx_line[i] = sdx.push(std::abs(total) >= kEps ? std::abs(plus[i] - minus[i]) * 100.0 / total : 0.0);
  }
  return {std::move(adx_line), std::move(plus), std::move(minus)};
}

// The order and number of the lines returned for a kind must match its row in kKinds, because
// compute_indicator pairs values and names by position.
std::vector<Line> compute_lines(std::span<const Bar> bars, const IndicatorSpec& s) {
  const u64 n = s.period;
  switch (s.kind) {
    case IndicatorKind::Sma: return {sma_series(closes(bars), n)};
    case IndicatorKind::Ema: return {ema_series(closes(bars), n)};
    case IndicatorKind::Wma: return {wma(bars, n)};
    case IndicatorKind::Rsi: return {rsi(bars, n)};
    case IndicatorKind::Atr: return {atr(bars, n)};
    case IndicatorKind::Bb: return bb(bars, n, s.std_mult);
    case IndicatorKind::Macd: return macd(bars, s.fast, s.slow, s.signal);
    case IndicatorKind::Kdj: return kdj(bars, s.k_period, s.d_period, s.j_period);
    case IndicatorKind::Cci: return {cci(bars, n)};
    case IndicatorKind::Wr: return {wr(bars, n)};
    case IndicatorKind::Stddev: return {stddev(bars, n)};
    case IndicatorKind::Volume: return {volume(bars)};
    case IndicatorKind::Obv: return {obv(bars)};
    case IndicatorKind::Momentum:
      return {against_close_back(bars, n, [](double now, double back) { return now / back * 100.0; })};
    case IndicatorKind::Roc:
      return {against_close_back(bars, n, [](double now, double back) { return (now - back) / back * 100.0; })};
    case IndicatorKind::Stoch: return stoch(bars, s.k_period, s.d_period);
    case IndicatorKind::Mfi: return {mfi(bars, n)};
    case IndicatorKind::PriceChannel: return price_channel(bars, n);
    case IndicatorKind::Envelopes: return envelopes(bars, n, s.percent);
    case IndicatorKind::Ao: return {ao_series(bars)};
    case IndicatorKind::Ac: return {ac(bars)};
    case IndicatorKind::BullsBears: return bulls_bears(bars, n);
    case IndicatorKind::Force: return {force(bars, n)};
    case IndicatorKind::Adx: return adx(bars, n);
  }
  return {};
}

}  // namespace

// The cast is not range-checked, so kind must be one of the enumerators.
std::string_view kind_text(IndicatorKind kind) { return kKinds[static_cast<std::size_t>(kind)].text; }

std::optional<IndicatorKind> kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].text == text) return static_cast<IndicatorKind>(i);
  }
  return std::nullopt;
}

std::vector<double> sma_series(std::span<const double> v, std::uint64_t n) {
  Line out = missing(v.size());
  if (!fits(n, v.size())) return out;
  const auto len = static_cast<std::size_t>(n);
  const double nd = dbl(n);
  double s = 0;
  for (std::size_t i = 0; i < len; ++i) s += v[i];
  out[len - 1] = s / nd;
  for (std::size_t i = len; i < v.size(); ++i) {
    // The window moves by one addition of the difference, whatever n is. Adding and subtracting in
    // two steps, as ao_series does, can round differently, so the forms are not interchangeable if
    // the bits must stay the same. A NaN that has entered s stays for the rest of the line.
    s = s + (v[i] - v[i - len]);
    out[i] = s / nd;
  }
  return out;
}

std::vector<double> ema_series(std::span<const double> v, std::uint64_t n) {
  Line out = missing(v.size());
  // This also turns away n = 0, with which RunningEma would skip its warm-up and return numbers
  // from the first value on.
  if (!fits(n, v.size())) return out;
  RunningEma e(n);
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = e.push(v[i]);
  return out;
}

std::vector<double> wilder_series(std::span<const double> v, std::uint64_t n) {
  Line out = missing(v.size());
  // An upper limit is not needed here: with n above the number of present values the seed is never
  // complete and the line stays NaN.
  if (n == 0) return out;
  RunningWilder w(n);
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = w.push(v[i]);
  return out;
}

std::vector<double> ao_series(std::span<const Bar> bars) {
  const std::size_t count = bars.size();
  Line out = missing(count);
  // Protects running_mean, which reads the first len medians and writes a[len - 1] without a check
  // of its own; with 33 bars the longer mean would run past the end.
  if (count < 34) return out;
  Line m(count);
  for (std::size_t i = 0; i < count; ++i) m[i] = (bars[i].high + bars[i].low) * 0.5;
  // Running means of 5 and 34: add the newest value, then drop the oldest.
  auto running_mean = [&](std::size_t len) {
    Line a = missing(count);
    double s = 0;
    for (std::size_t i = 0; i < len; ++i) s += m[i];
    a[len - 1] = s / static_cast<double>(len);
    for (std::size_t i = len; i < count; ++i) {
      s += m[i];
      s -= m[i - len];
      a[i] = s / static_cast<double>(len);
    }
    return a;
  };
  const Line a5 = running_mean(5);
  const Line a34 = running_mean(34);
  // Index 33 is the first at which the 34-bar mean exists; the 5-bar mean has been there since
  // index 4.
  for (std::size_t i = 33; i < count; ++i) out[i] = a5[i] - a34[i];
  return out;
}

IndicatorSeries compute_indicator(std::span<const tickbin::Bar> bars, const IndicatorSpec& spec) {
  IndicatorSeries out{spec, {}};
  std::vector<Line> lines = compute_lines(bars, spec);
  const KindInfo& info = kKinds[static_cast<std::size_t>(spec.kind)];
  out.lines.reserve(info.line_count);
  // The names are views into the constant kKinds table, so they stay valid after the call, and the
  // values are moved rather than copied. Reading lines[i] relies on compute_lines having returned
  // at least line_count lines.
  for (std::size_t i = 0; i < info.line_count; ++i) out.lines.push_back({info.lines[i], std::move(lines[i])});
  return out;
}

}  // namespace vd::indicators
