/*
 * Derives market structure from a bar series: swing points, breaks of those swings, price gaps,
 * and the opposite candles that preceded a break. The stages of analyze run in a fixed order
 * because they feed each other: events read the swings, and order blocks read the events left
 * after trimming, while gaps need no earlier stage but the range series. Both zone groups pass
 * through select_zones and keep_latest before they are merged by start time. No state outlives a
 * call.
 */
#include "structure_core/smc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace vd::structure::smc {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Settings after defaults and limits have been applied. resolve overwrites every field, so the
// initial values here do not decide the result.
struct Resolved {
  std::size_t left = 3, right = 3, max_events = 14, max_fvg = 6, max_blocks = 6, max_age = 240;
  bool show_mitigated = true, show_broken = false;
  double buffer_atr = 0.06;
  std::size_t look_back = 8;
};

Resolved resolve(const SmcSettings& s, bool slow) {
  Resolved r;
  const std::uint64_t swing = slow ? 4 : 3;
  std::uint64_t left = swing, right = swing, events = 14, zones = 12, age = slow ? 160 : 240;
  if (s.swing_left) floor_count(*s.swing_left, 1, kMaxI64, left);
  if (s.swing_right) floor_count(*s.swing_right, 1, kMaxI64, right);
  if (s.max_events) floor_count(*s.max_events, 1, kMaxI64, events);
  if (s.max_zones) floor_count(*s.max_zones, 1, kMaxI64, zones);
  if (s.max_age_bars) floor_count(*s.max_age_bars, 1, kMaxI64, age);
  // The odd zone goes to the gaps: 12 splits into 6 and 6, 7 into 4 and 3, and 1 into 1 gap and no
  // order block. Limiting zones to kMaxI64 keeps zones + 1 from wrapping.
  std::uint64_t fvg = (zones + 1) / 2, blocks = zones / 2;
  // An explicit cap replaces one half and leaves the other alone, so the two together may exceed
  // max_zones.
  if (s.max_fvg_zones && std::isfinite(*s.max_fvg_zones)) floor_count(*s.max_fvg_zones, 1, kMaxU64, fvg);
  if (s.max_order_blocks && std::isfinite(*s.max_order_blocks)) floor_count(*s.max_order_blocks, 1, kMaxU64, blocks);
  r.left = left;
  r.right = right;
  r.max_events = events;
  r.max_fvg = fvg;
  r.max_blocks = blocks;
  r.max_age = age;
  // An empty optional equals neither true nor false, so under these two tests it would show
  // mitigated zones and hide broken ones.
  r.show_mitigated = s.show_mitigated != false;
  r.show_broken = s.show_broken == true;
  r.buffer_atr = slow ? 0.08 : 0.06;
  r.look_back = slow ? 10 : 8;
  return r;
}

std::string id_time(double t) { return std::to_string(time_key(t)); }

// Keep the `cap` zones with the latest start, returned oldest first.
void keep_latest(std::vector<SmcZone>& zones, std::size_t cap) {
  // Both sorts are stable, so among zones with the same start the cut keeps those that
  // select_zones ranked higher.
  std::stable_sort(zones.begin(), zones.end(), [](const SmcZone& a, const SmcZone& b) { return a.start_ms > b.start_ms; });
  if (zones.size() > cap) zones.resize(cap);
  std::stable_sort(zones.begin(), zones.end(), [](const SmcZone& a, const SmcZone& b) { return a.start_ms < b.start_ms; });
}

}  // namespace

// Describes the break of a swing by the close of bar index. The stored price is the broken level,
// not the close. atr is a divisor and must be positive; analyze passes at least 1e-9.
SmcEvent structure_event(std::string_view kind, std::string_view direction, double time_ms, double close,
                         std::size_t index, const SmcSwing& swing, double atr) {
  SmcEvent e;
  const bool bullish = direction == "bullish";
  e.id = std::string(kind) + "-" + std::string(direction) + "-" + id_time(time_ms) + "-" + std::to_string(swing.index);
  e.kind = kind;
  e.direction = direction;
  e.time_ms = time_ms;
  e.price = swing.price;
  e.bar_index = static_cast<std::int64_t>(index);
  e.swing_time_ms = swing.time_ms;
  e.swing_index = swing.index;
  e.label = std::string(kind == "bos" ? "BOS" : "CHOCH") + (bullish ? " ↑" : " ↓");
  // A close 2 average ranges beyond the swing scores 36 + 55 = 91, and from 2.5 ranges on the
  // score stays at 100.
  e.score = std::clamp<std::int64_t>(to_i64(std::floor(std::fabs(close - swing.price) / atr * 18 + 55 + 0.5)), 0, 100);
  return e;
}

// Compares bar j with bar j - 2, so j must be at least 2; the bar between them is not examined. As
// long as highs are not below lows and buffer is not negative, at most one of the two tests can
// pass.
std::vector<SmcZone> fair_value_gaps(std::span<const BarDto> bars, std::size_t j, double buffer) {
  std::vector<SmcZone> out;
  const BarDto& first = bars[j - 2];
  const BarDto& third = bars[j];
  auto make = [&](bool bullish, double top, double bottom) {
    SmcZone z;
    const std::string dir = bullish ? "bullish" : "bearish";
    z.id = "fvg-" + dir + "-" + id_time(first.time_ms) + "-" + id_time(third.time_ms);
    z.kind = "fvg-" + dir;
    z.source = "smc";
    z.direction = dir;
    z.start_ms = first.time_ms;
    z.top = top;  // rounded by the caller once the score is taken
    z.bottom = bottom;
    z.status = "open";
    // Height counts in raw price units, not in average ranges: 0.0020 scores 70, and heights above
    // 0.0040 stay at 90.
    z.score = std::clamp<std::int64_t>(to_i64(std::floor((top - bottom) * 10000 + 50 + 0.5)), 40, 90);
    z.label = bullish ? "FVG ↑" : "FVG ↓";
    out.push_back(std::move(z));
  };
  if (third.low > first.high + buffer) make(true, third.low, first.high);
  if (third.high < first.low - buffer) make(false, first.low, third.high);
  return out;
}

// Walks a ranked list and drops a zone when a better ranked one of the same kind and direction
// shares at least 72 percent of the thinner of the two. Open zones outrank the others whatever
// their score, so status must be final before this call.
std::vector<SmcZone> select_zones(std::vector<SmcZone> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const SmcZone& a, const SmcZone& b) {
    const bool oa = a.status == "open", ob = b.status == "open";
    if (oa != ob) return oa;
    if (a.score != b.score) return a.score > b.score;
    return a.start_ms > b.start_ms;
  });
  std::vector<SmcZone> selected;
  for (auto& c : candidates) {
    const bool duplicate = std::any_of(selected.begin(), selected.end(), [&](const SmcZone& s) {
      return s.kind == c.kind && s.direction == c.direction && overlap_ratio(c.top, c.bottom, s.top, s.bottom) >= 0.72;
    });
    if (!duplicate) selected.push_back(std::move(c));
  }
  return selected;
}

SmcOutput analyze(std::span<const BarDto> bars, std::string_view timeframe_label, const SmcSettings& settings) {
  SmcOutput out;
  const std::size_t n = bars.size();
  if (n < 12) return out;
  const std::string_view code = common::normalize_timeframe(timeframe_label);
  const Resolved r = resolve(settings, common::is_code(code, {"H4", "D1", "W1"}));
  const std::vector<double> series = common::atr_series(bars);
  auto atr_at = [&](std::size_t i) {
    double a = series[i];
    // Smoothing carries an infinite value on to all later bars, so an entry that is not finite
    // gives way to this bar's own range.
    if (!std::isfinite(a)) a = bars[i].high - bars[i].low;
    return std::fmax(a, 1e-9);
  };
  const std::size_t last = n - 1;
  const double last_time = bars[last].time_ms;

  // Swings. L and R may be huge; the bounds are checked without overflow.
  if (r.left < n && r.right < n - r.left) {
    for (std::size_t i = r.left; i + r.right < n; ++i) {
      bool high = true, low = true;
      for (std::size_t k = 1; k <= r.left && (high || low); ++k) {
        // A flat top or bottom yields its last bar, since equality fails against later bars.
        // Swings are not thinned afterwards, so two highs may follow each other.
        high = high && bars[i].high >= bars[i - k].high;
        low = low && bars[i].low <= bars[i - k].low;
      }
      for (std::size_t k = 1; k <= r.right && (high || low); ++k) {
        high = high && bars[i].high > bars[i + k].high;
        low = low && bars[i].low < bars[i + k].low;
      }
      const std::string t = id_time(bars[i].time_ms);
      if (high) out.swings.push_back({"swing-high-" + t, static_cast<std::int64_t>(i), "high", bars[i].time_ms, round8(bars[i].high)});
      if (low) out.swings.push_back({"swing-low-" + t, static_cast<std::int64_t>(i), "low", bars[i].time_ms, round8(bars[i].low)});
    }
  }

  // Events: a swing is known R bars after it; each breaks at most once.
  std::vector<SmcEvent> events;
  {
    // These point into out.swings, so nothing may be added to that vector while the loop runs.
    const SmcSwing* latest_high = nullptr;
    const SmcSwing* latest_low = nullptr;
    std::string_view previous;
    std::unordered_set<std::string> broken;
    std::size_t next = 0;
    for (std::size_t p = 0; p < n; ++p) {
      // The p >= r.right test protects the unsigned subtraction. With right = 3, a swing at bar 10
      // becomes known at bar 13 and cannot be broken sooner. A newer swing takes the place of an
      // older one of its kind, which can then no longer cause an event.
      while (next < out.swings.size() && p >= r.right && static_cast<std::size_t>(out.swings[next].index) <= p - r.right) {
        const SmcSwing& s = out.swings[next++];
        (s.kind == "high" ? latest_high : latest_low) = &s;
      }
      const double buffer = r.buffer_atr * atr_at(p);
      const double close = bars[p].close;
      // The close must clear the level by the buffer; a wick beyond it does not count. A break
      // against the previous direction is a choch and any other a bos, including the first, when
      // previous is still empty.
      if (latest_high != nullptr && !broken.count(latest_high->id) && close > latest_high->price + buffer) {
        events.push_back(structure_event(previous == "bearish" ? "choch" : "bos", "bullish", bars[p].time_ms, close, p,
                                         *latest_high, atr_at(p)));
        broken.insert(latest_high->id);
        previous = "bullish";
      }
      if (latest_low != nullptr && !broken.count(latest_low->id) && close < latest_low->price - buffer) {
        events.push_back(structure_event(previous == "bullish" ? "choch" : "bos", "bearish", bars[p].time_ms, close, p,
                                         *latest_low, atr_at(p)));
        broken.insert(latest_low->id);
        previous = "bearish";
      }
    }
  }
  // Newest first for the cut, then oldest first for the output. Order blocks are built from what
  // remains, so a small max_events limits them too.
  std::stable_sort(events.begin(), events.end(), [](const SmcEvent& a, const SmcEvent& b) { return a.time_ms > b.time_ms; });
  if (events.size() > r.max_events) events.resize(r.max_events);
  std::stable_sort(events.begin(), events.end(), [](const SmcEvent& a, const SmcEvent& b) { return a.time_ms < b.time_ms; });
  out.events = std::move(events);

  // Fair value gaps. Only gaps within the age limit are built, so each fill
  // scan covers at most max_age bars.
  std::vector<SmcZone> gaps;
  for (std::size_t j = 2; j < n; ++j) {
    if (last - j > r.max_age) continue;
    for (SmcZone& z : fair_value_gaps(bars, j, r.buffer_atr * atr_at(j))) {
      const bool bullish = z.direction == "bullish";
      double settled = last_time;
      for (std::size_t k = j + 1; k < n; ++k) {
        // Price has to reach the far edge: a bullish gap from 100 to 102 stays open at a low of
        // 101 and is mitigated at 100. The edges are still unrounded here.
        if (bullish ? bars[k].low <= z.bottom : bars[k].high >= z.top) {
          z.status = "mitigated";
          settled = bars[k].time_ms;
          break;
        }
      }
      if (z.status == "mitigated" && !r.show_mitigated) continue;
      z.end_ms = std::fmax(z.start_ms, settled);
      z.top = round8(z.top);
      z.bottom = round8(z.bottom);
      gaps.push_back(std::move(z));
    }
  }
  gaps = select_zones(std::move(gaps));
  keep_latest(gaps, r.max_fvg);

  // Order blocks: the last opposite candle before each returned event.
  std::vector<SmcZone> blocks;
  for (const SmcEvent& e : out.events) {
    const auto at = static_cast<std::size_t>(e.bar_index);
    if (last - at > r.max_age) continue;
    const bool bullish = e.direction == "bullish";
    std::optional<std::size_t> candle;
    const std::size_t stop = at > r.look_back ? at - r.look_back : 0;
    // The decrement inside the test leaves out the event's own bar and includes stop: at = 50 with
    // a look back of 8 visits 49 down to 42. A candle with open equal to close matches neither
    // direction.
    for (std::size_t k = at; k-- > stop;) {
      if (bullish ? bars[k].open > bars[k].close : bars[k].close > bars[k].open) {
        candle = k;
        break;
      }
    }
    if (!candle) continue;
    const BarDto& c = bars[*candle];
    // A bullish block runs from the low to the top of the body, a bearish one from the bottom of
    // the body to the high.
    const double top = bullish ? std::fmax(c.open, c.close) : c.high;
    const double bottom = bullish ? c.low : std::fmin(c.open, c.close);
    // The negated form rejects NaN bounds as well as empty ranges.
    if (!(top > bottom)) continue;
    double atr = series[at];
    if (!std::isfinite(atr)) atr = c.high - c.low;
    atr = std::fmax(atr, 1e-9);

    std::string status = "open";
    double settled = last_time;
    bool broke = false;
    for (std::size_t k = at + 1; k < n; ++k) {
      const BarDto& b = bars[k];
      // A touch does not end the scan, because a later close may still break the block and then
      // replaces both status and time.
      if (status == "open" && b.low <= top && b.high >= bottom) {
        status = "mitigated";
        settled = b.time_ms;
      }
      // The margin is 0.08 on every timeframe, unlike buffer_atr. For a bullish block with its
      // bottom at 98 and an average range of 5, a close under 97.6 breaks it.
      if (bullish ? b.close < bottom - 0.08 * atr : b.close > top + 0.08 * atr) {
        broke = true;
        status = "broken";
        settled = b.time_ms;
        break;
      }
    }
    if (broke && !r.show_broken) continue;
    if (status == "mitigated" && !r.show_mitigated) continue;

    SmcZone z;
    const std::string dir = e.direction;
    // Two events can pick the same candle, and the event id keeps their blocks apart. Such twins
    // have equal bounds, so select_zones retains just one.
    z.id = "ob-" + dir + "-" + id_time(c.time_ms) + "-" + e.id;
    z.kind = "order-block-" + dir;
    z.source = "smc";
    z.direction = dir;
    z.start_ms = c.time_ms;
    z.end_ms = std::fmax(c.time_ms, settled);
    z.top = round8(top);
    z.bottom = round8(bottom);
    z.status = status;
    // An event score of 91 becomes 99 for an open block and 83 for a mitigated or broken one.
    const double adjust = status == "open" ? 8.0 : -8.0;
    z.score = std::clamp<std::int64_t>(to_i64(std::floor(static_cast<double>(e.score) + adjust + 0.5)), 30, 100);
    z.label = bullish ? "OB ↑" : "OB ↓";
    z.origin_event_id = e.id;
    blocks.push_back(std::move(z));
  }
  blocks = select_zones(std::move(blocks));
  keep_latest(blocks, r.max_blocks);

  out.zones = std::move(gaps);
  // Gaps go in first, so the stable sort places them ahead of blocks with the same start.
  out.zones.insert(out.zones.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
  std::stable_sort(out.zones.begin(), out.zones.end(),
                   [](const SmcZone& a, const SmcZone& b) { return a.start_ms < b.start_ms; });
  return out;
}

}  // namespace vd::structure::smc
