#include "structure-core/chanlun.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vd::structure::chanlun {
namespace {

constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

struct Resolved {
  std::uint64_t left, right, min_bars, max_fractals = 40, max_strokes = 22, max_centers = 8, max_segments = 12,
                                       max_trends = 6, max_signals = 10;
  double atr_multiple;
};

Resolved resolve(const ChanlunSettings& s, bool slow) {
  Resolved r{slow ? 2U : 1U, slow ? 2U : 1U, slow ? 4U : 3U, 40, 22, 8, 12, 6, 10, slow ? 0.35 : 0.25};
  auto count = [](const std::optional<double>& v, std::uint64_t& out) {
    if (v) floor_count(*v, 1, kMaxI64, out);
  };
  count(s.fractal_left, r.left);
  count(s.fractal_right, r.right);
  count(s.min_stroke_bars, r.min_bars);
  count(s.max_fractals, r.max_fractals);
  count(s.max_strokes, r.max_strokes);
  count(s.max_centers, r.max_centers);
  count(s.max_segments, r.max_segments);
  count(s.max_trends, r.max_trends);
  count(s.max_signals, r.max_signals);
  if (s.min_stroke_atr_multiple && std::isfinite(*s.min_stroke_atr_multiple)) r.atr_multiple = *s.min_stroke_atr_multiple;
  return r;
}

std::string t(double time_ms) { return std::to_string(time_key(time_ms)); }

std::uint64_t clamp_score(double raw, std::int64_t lo, std::int64_t hi) {
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(to_i64(std::floor(raw + 0.5)), lo, hi));
}

double ratio_of(double top_a, double bottom_a, double top_b, double bottom_b) {
  return overlap_ratio(top_a, bottom_a, top_b, bottom_b);
}

template <class T>
void keep_last(std::vector<T>& v, std::uint64_t cap) {
  if (v.size() > cap) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(cap));
}

template <class T>
std::vector<std::string> ids_within(const std::vector<T>& items, double a, double b) {
  std::vector<std::string> out;
  for (const T& x : items) {
    if (x.end_ms >= a && x.end_ms <= b) out.push_back(x.id);
  }
  return out;
}

struct SignalText {
  std::string_view kind, side, label, reason;
};
constexpr SignalText kBuy1{"buy-1", "buy", "一买", "一买：下跌结构后向上笔确认，前一笔出现中枢下破或下跌上下文。"};
constexpr SignalText kSell1{"sell-1", "sell", "一卖", "一卖：上涨结构后向下笔确认，前一笔出现中枢上破或上涨上下文。"};
constexpr SignalText kBuy2{"buy-2", "buy", "二买", "二买：一段上行后的回调不破前低，再次向上笔确认。"};
constexpr SignalText kSell2{"sell-2", "sell", "二卖", "二卖：一段下行后的反抽不破前高，再次向下笔确认。"};
constexpr SignalText kBuy3{"buy-3", "buy", "三买", "三买：向上离开中枢后回踩不破中枢，再次向上笔确认。"};
constexpr SignalText kSell3{"sell-3", "sell", "三卖", "三卖：向下离开中枢后反抽不回中枢，再次向下笔确认。"};

ChanlunTradeSignal make_signal(const SignalText& text, const ChanlunStroke& c, double invalidation, std::uint64_t score,
                               std::vector<std::string> strokes, std::vector<std::string> centers,
                               std::vector<std::string> trends) {
  ChanlunTradeSignal s;
  s.id = "chanlun-signal-" + std::string(text.kind) + "-" + t(c.start_ms) + "-" + t(c.end_ms);
  s.kind = text.kind;
  s.side = text.side;
  s.time_ms = c.start_ms;
  s.index = c.start_index;
  s.price = c.start_price;
  s.invalidation_price = round8(invalidation);
  s.score = score;
  s.label = text.label;
  s.reason = text.reason;
  s.stroke_ids = std::move(strokes);
  s.center_ids = std::move(centers);
  s.trend_ids = std::move(trends);
  return s;
}

}  // namespace

ChanlunOutputDto analyze(std::span<const BarDto> bars, std::string_view timeframe_label,
                         const ChanlunSettings& settings) {
  ChanlunOutputDto out;
  const bool slow = common::is_code(common::normalize_timeframe(timeframe_label), {"H4", "D1", "W1"});
  const Resolved r = resolve(settings, slow);
  const std::size_t n = bars.size();
  if (n < 6) return out;
  const std::vector<double> atr = common::atr_series(bars);

  // Fractals, made alternating.
  std::vector<ChanlunFractal> fractals;
  if (r.left < n && r.right < n - r.left) {
    for (std::size_t i = r.left; i + r.right < n; ++i) {
      const BarDto& b = bars[i];
      bool top = true, bottom = true;
      for (std::size_t d = 1; d <= r.left && (top || bottom); ++d) {
        top = top && bars[i - d].high <= b.high && bars[i - d].low <= b.low;
        bottom = bottom && bars[i - d].high >= b.high && bars[i - d].low >= b.low;
      }
      for (std::size_t d = 1; d <= r.right && (top || bottom); ++d) {
        top = top && bars[i + d].high < b.high && bars[i + d].low < b.low;
        bottom = bottom && bars[i + d].high > b.high && bars[i + d].low > b.low;
      }
      for (const bool is_top : {true, false}) {
        if (is_top ? !top : !bottom) continue;
        const std::string kind = is_top ? "top" : "bottom";
        ChanlunFractal f{"chanlun-fractal-" + kind + "-" + t(b.time_ms) + "-" + std::to_string(i), i, kind, b.time_ms,
                         round8(is_top ? b.high : b.low), round8(b.high), round8(b.low)};
        if (fractals.empty() || fractals.back().kind != f.kind) {
          fractals.push_back(std::move(f));
        } else if (is_top ? f.price > fractals.back().price : f.price < fractals.back().price) {
          fractals.back() = std::move(f);
        }
      }
    }
  }

  // Stroke ends.
  const double k_mult = std::max(r.atr_multiple, 0.0);
  std::vector<const ChanlunFractal*> pivots;
  for (const ChanlunFractal& f : fractals) {
    if (pivots.empty()) {
      pivots.push_back(&f);
      continue;
    }
    const ChanlunFractal& last = *pivots.back();
    if (f.kind == last.kind) {
      if (f.kind == "top" ? f.price > last.price : f.price < last.price) pivots.back() = &f;
      continue;
    }
    const double distance = std::fabs(f.price - last.price);
    double a = atr[f.index];
    if (!std::isfinite(a)) a = distance;
    if (f.index - last.index >= r.min_bars && distance >= std::fmax(a, 1e-9) * k_mult) pivots.push_back(&f);
  }
  std::vector<ChanlunStroke> strokes;
  for (std::size_t k = 0; k + 1 < pivots.size(); ++k) {
    const ChanlunFractal& s = *pivots[k];
    const ChanlunFractal& e = *pivots[k + 1];
    ChanlunStroke st;
    st.direction = s.kind == "bottom" ? "up" : "down";
    st.id = "chanlun-stroke-" + st.direction + "-" + t(s.time_ms) + "-" + t(e.time_ms);
    st.start_fractal_id = s.id;
    st.end_fractal_id = e.id;
    st.start_index = s.index;
    st.end_index = e.index;
    st.start_ms = s.time_ms;
    st.end_ms = e.time_ms;
    st.start_price = s.price;
    st.end_price = e.price;
    st.high = std::max(s.high, e.high);
    st.low = std::min(s.low, e.low);
    double a = atr[e.index];
    if (!std::isfinite(a)) a = st.high - st.low;
    st.score = clamp_score(static_cast<double>(e.index - s.index) * 1.5 +
                               std::fabs(e.price - s.price) / std::fmax(a, 1e-9) * 12 + 48,
                           40, 100);
    st.label = st.direction == "up" ? "笔 ↑" : "笔 ↓";
    strokes.push_back(std::move(st));
  }

  // Centres. Whether a later close left the range is read from the highest
  // and lowest close after each bar, computed once from the end.
  std::vector<double> max_close_after(n + 1, -std::numeric_limits<double>::infinity());
  std::vector<double> min_close_after(n + 1, std::numeric_limits<double>::infinity());
  for (std::size_t i = n; i-- > 0;) {
    max_close_after[i] = std::fmax(max_close_after[i + 1], bars[i].close);
    min_close_after[i] = std::fmin(min_close_after[i + 1], bars[i].close);
  }
  std::vector<ChanlunCenter> centers;
  for (std::size_t k = 0; k + 2 < strokes.size(); ++k) {
    const ChanlunStroke* w[] = {&strokes[k], &strokes[k + 1], &strokes[k + 2]};
    const double top = round8(std::min({w[0]->high, w[1]->high, w[2]->high}));
    const double bottom = round8(std::max({w[0]->low, w[1]->low, w[2]->low}));
    if (!(top > bottom)) continue;
    const double hi = std::max({w[0]->high, w[1]->high, w[2]->high});
    const double lo = std::min({w[0]->low, w[1]->low, w[2]->low});
    const std::size_t after = w[2]->end_index + 1;
    const bool broken = after < n && (max_close_after[after] > top || min_close_after[after] < bottom);
    ChanlunCenter c;
    c.id = "chanlun-center-" + t(w[0]->start_ms) + "-" + t(w[2]->end_ms);
    c.start_ms = w[0]->start_ms;
    c.end_ms = w[2]->end_ms;
    c.top = top;
    c.bottom = bottom;
    c.status = broken ? "broken" : "active";
    c.stroke_ids = {w[0]->id, w[1]->id, w[2]->id};
    c.score = clamp_score((top - bottom) / std::fmax(hi - lo, 1e-9) * 38 + 50 + (broken ? -4 : 8), 35, 96);
    c.label = broken ? "中枢 B" : "中枢";
    centers.push_back(std::move(c));
  }
  {
    std::stable_sort(centers.begin(), centers.end(),
                     [](const ChanlunCenter& a, const ChanlunCenter& b) { return a.score > b.score; });
    std::vector<ChanlunCenter> kept;
    for (auto& c : centers) {
      if (std::none_of(kept.begin(), kept.end(), [&](const ChanlunCenter& k) {
            return ratio_of(c.top, c.bottom, k.top, k.bottom) >= 0.72;
          })) {
        kept.push_back(std::move(c));
      }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ChanlunCenter& a, const ChanlunCenter& b) { return a.start_ms < b.start_ms; });
    centers = std::move(kept);
  }
  auto centers_inside = [&](double a, double b) {
    std::vector<std::string> ids;
    for (const ChanlunCenter& c : centers) {
      if (c.start_ms >= a && c.end_ms <= b) ids.push_back(c.id);
    }
    return ids;
  };

  // Segments.
  std::vector<ChanlunSegment> segments;
  for (std::size_t k = 0; k + 2 < strokes.size(); ++k) {
    const ChanlunStroke* w[] = {&strokes[k], &strokes[k + 1], &strokes[k + 2]};
    const double move = w[2]->end_price - w[0]->start_price;
    if (!(std::fabs(move) > 1e-9)) continue;
    ChanlunSegment s;
    s.direction = move > 0 ? "up" : "down";
    s.id = "chanlun-segment-" + s.direction + "-" + t(w[0]->start_ms) + "-" + t(w[2]->end_ms);
    s.start_ms = w[0]->start_ms;
    s.end_ms = w[2]->end_ms;
    s.start_index = w[0]->start_index;
    s.end_index = w[2]->end_index;
    s.start_price = w[0]->start_price;
    s.end_price = w[2]->end_price;
    s.high = round8(std::max({w[0]->high, w[1]->high, w[2]->high}));
    s.low = round8(std::min({w[0]->low, w[1]->low, w[2]->low}));
    s.stroke_ids = {w[0]->id, w[1]->id, w[2]->id};
    s.center_ids = centers_inside(s.start_ms, s.end_ms);
    const double mean = static_cast<double>(w[0]->score + w[1]->score + w[2]->score) / 3;
    s.score = clamp_score(static_cast<double>(s.center_ids.size()) * 4 + mean * 0.18 +
                              std::fabs(move) / std::fmax(s.high - s.low, 1e-9) * 22 + 52,
                          45, 100);
    s.label = s.direction == "up" ? "线段 ↑" : "线段 ↓";
    segments.push_back(std::move(s));
  }
  {
    std::stable_sort(segments.begin(), segments.end(), [](const ChanlunSegment& a, const ChanlunSegment& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.end_ms > b.end_ms;
    });
    std::vector<ChanlunSegment> kept;
    for (auto& s : segments) {
      const bool dup = std::any_of(kept.begin(), kept.end(), [&](const ChanlunSegment& k) {
        return k.direction == s.direction &&
               ratio_of(static_cast<double>(s.end_index), static_cast<double>(s.start_index),
                        static_cast<double>(k.end_index), static_cast<double>(k.start_index)) >= 0.72;
      });
      if (!dup) kept.push_back(std::move(s));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ChanlunSegment& a, const ChanlunSegment& b) { return a.start_ms < b.start_ms; });
    segments = std::move(kept);
  }

  // Trends.
  std::vector<ChanlunTrend> trends;
  for (std::size_t k = 0; k + 2 < segments.size(); ++k) {
    const ChanlunSegment* w[] = {&segments[k], &segments[k + 1], &segments[k + 2]};
    const double move = w[2]->end_price - w[0]->start_price;
    const std::string_view reference = move >= 0 ? "up" : "down";
    const int agree = static_cast<int>(std::count_if(std::begin(w), std::end(w),
                                                     [&](const ChanlunSegment* s) { return s->direction == reference; }));
    const double high = std::max({w[0]->high, w[1]->high, w[2]->high});
    const double low = std::min({w[0]->low, w[1]->low, w[2]->low});
    ChanlunTrend tr;
    if (agree >= 2 && std::fabs(move) > (high - low) * 0.18) {
      tr.kind = move > 0 ? "uptrend" : "downtrend";
      tr.direction = move > 0 ? "up" : "down";
    } else {
      tr.kind = "range";
      tr.direction = "range";
    }
    tr.id = "chanlun-trend-" + tr.kind + "-" + t(w[0]->start_ms) + "-" + t(w[2]->end_ms);
    tr.start_ms = w[0]->start_ms;
    tr.end_ms = w[2]->end_ms;
    tr.top = round8(high);
    tr.bottom = round8(low);
    tr.segment_ids = {w[0]->id, w[1]->id, w[2]->id};
    tr.center_ids = centers_inside(tr.start_ms, tr.end_ms);
    const double mean = static_cast<double>(w[0]->score + w[1]->score + w[2]->score) / 3;
    const double e = tr.kind == "range" ? 8.0 * static_cast<double>(tr.center_ids.size()) : 6.0 * agree;
    tr.score = clamp_score(mean * 0.25 + 48 + e, 42, 98);
    tr.label = tr.kind == "uptrend" ? "上涨走势" : tr.kind == "downtrend" ? "下跌走势" : "盘整走势";
    trends.push_back(std::move(tr));
  }
  {
    std::stable_sort(trends.begin(), trends.end(), [](const ChanlunTrend& a, const ChanlunTrend& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.end_ms > b.end_ms;
    });
    std::vector<ChanlunTrend> kept;
    for (auto& tr : trends) {
      const bool dup = std::any_of(kept.begin(), kept.end(), [&](const ChanlunTrend& k) {
        return k.kind == tr.kind && ratio_of(tr.top, tr.bottom, k.top, k.bottom) >= 0.72;
      });
      if (!dup) kept.push_back(std::move(tr));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ChanlunTrend& a, const ChanlunTrend& b) { return a.start_ms < b.start_ms; });
    trends = std::move(kept);
  }

  // Signals.
  std::vector<ChanlunTradeSignal> signals;
  std::vector<std::uint64_t> order;  // each signal's place in the full generation order
  std::uint64_t class12 = 0;
  const std::size_t ns = strokes.size();
  if (ns >= 3) {
    for (std::size_t k = 2; k < ns; ++k) {
      const ChanlunStroke& p = strokes[k - 1];
      const ChanlunStroke& c = strokes[k];
      const bool buy = p.direction == "down" && c.direction == "up";
      const bool sell = p.direction == "up" && c.direction == "down";
      if (!buy && !sell) continue;
      const double a = p.start_ms, b = c.end_ms;
      bool broken = false, context = false;
      for (const ChanlunCenter& z : centers) {
        if (z.end_ms >= a && z.end_ms <= b && (buy ? z.bottom > p.low : z.top < p.high)) broken = true;
      }
      const std::string_view want = buy ? "down" : "up";
      for (const ChanlunSegment& s : segments) {
        if (s.end_ms >= a && s.end_ms <= b && s.direction == want) context = true;
      }
      for (const ChanlunTrend& tr : trends) {
        if (tr.end_ms >= a && tr.end_ms <= b && tr.direction == want) context = true;
      }
      if (!broken && !context) continue;
      const auto score = clamp_score(static_cast<double>(c.score) * 0.2 + static_cast<double>(p.score) * 0.18 + 58 +
                                         (broken ? 10 : 0) + (context ? 8 : 0),
                                     0, 100);
      order.push_back(order.size());
      signals.push_back(make_signal(buy ? kBuy1 : kSell1, c, buy ? p.low : p.high, score, {p.id, c.id},
                                    ids_within(centers, a, b), ids_within(trends, a, b)));
    }
    for (std::size_t k = 2; k < ns; ++k) {
      const ChanlunStroke& a = strokes[k - 2];
      const ChanlunStroke& b = strokes[k - 1];
      const ChanlunStroke& c = strokes[k];
      const bool buy = a.direction == "up" && b.direction == "down" && c.direction == "up" && b.low > a.low;
      const bool sell = a.direction == "down" && b.direction == "up" && c.direction == "down" && a.high > b.high;
      if (!buy && !sell) continue;
      const bool strong = buy ? b.low > a.start_price : a.start_price > b.high;
      const auto score = clamp_score(static_cast<double>(c.score) * 0.22 + 60 + (strong ? 10 : 4), 0, 100);
      order.push_back(order.size());
      signals.push_back(make_signal(buy ? kBuy2 : kSell2, c, buy ? b.low : b.high, score, {a.id, b.id, c.id},
                                    ids_within(centers, a.start_ms, c.end_ms), ids_within(trends, a.start_ms, c.end_ms)));
    }
    class12 = order.size();
    // Class 3 pairs every centre with every stroke triple. Signals confirmed by
    // the same stroke share kind, index and price, so of those only the best
    // (highest score, earliest centre on ties) can survive the deduplication
    // below: only that one is built. It keeps the place the full list would
    // have given it (centre first, then stroke), which decides ties.
    for (std::size_t k = 2; k < ns; ++k) {
      const ChanlunStroke& a = strokes[k - 2];
      const ChanlunStroke& b = strokes[k - 1];
      const ChanlunStroke& c = strokes[k];
      const bool up = a.direction == "up" && b.direction == "down" && c.direction == "up";
      const bool down = a.direction == "down" && b.direction == "up" && c.direction == "down";
      if (!up && !down) continue;
      std::optional<std::size_t> best;
      std::uint64_t best_score = 0;
      for (std::size_t zi = 0; zi < centers.size(); ++zi) {
        const ChanlunCenter& z = centers[zi];
        if (!(a.start_ms >= z.end_ms && c.end_ms > z.end_ms)) continue;
        const bool match = up ? (a.high > z.top && b.low >= z.bottom) : (a.low < z.bottom && b.high <= z.top);
        if (!match) continue;
        const bool strong = up ? b.low >= z.top : b.high <= z.bottom;
        const auto score = clamp_score(static_cast<double>(c.score) * 0.2 + 62 + (strong ? 12 : 5) +
                                           static_cast<double>(z.score) * 0.12,
                                       0, 100);
        if (!best || score > best_score) {
          best = zi;
          best_score = score;
        }
      }
      if (!best) continue;
      const ChanlunCenter& z = centers[*best];
      order.push_back(class12 + *best * ns + k);
      signals.push_back(make_signal(up ? kBuy3 : kSell3, c, up ? std::min(b.low, z.bottom) : std::max(z.top, b.high),
                                    best_score, {a.id, b.id, c.id}, {z.id}, ids_within(trends, z.start_ms, c.end_ms)));
    }
  }
  {
    std::vector<std::size_t> rank(signals.size());
    for (std::size_t i = 0; i < rank.size(); ++i) rank[i] = i;
    std::sort(rank.begin(), rank.end(), [&](std::size_t x, std::size_t y) {
      const ChanlunTradeSignal& a = signals[x];
      const ChanlunTradeSignal& b = signals[y];
      if (a.score != b.score) return a.score > b.score;
      if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
      return order[x] < order[y];
    });
    // Kept signals by kind and index, so a signal is compared only with the
    // kept ones whose index lies within 2 of its own.
    std::map<std::pair<std::string, std::uint64_t>, std::vector<double>> kept_prices;
    std::vector<ChanlunTradeSignal> kept;
    for (std::size_t ri : rank) {
      ChanlunTradeSignal& s = signals[ri];
      const double tolerance = std::fmax(std::fabs(s.price) * 3e-5, 1e-9);
      bool dup = false;
      const std::uint64_t from = s.index >= 2 ? s.index - 2 : 0;
      for (std::uint64_t i = from; i <= s.index + 2 && !dup; ++i) {
        const auto it = kept_prices.find({s.kind, i});
        if (it == kept_prices.end()) continue;
        dup = std::any_of(it->second.begin(), it->second.end(),
                          [&](double price) { return std::fabs(price - s.price) <= tolerance; });
      }
      if (dup) continue;
      kept_prices[{s.kind, s.index}].push_back(s.price);
      kept.push_back(std::move(s));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ChanlunTradeSignal& a, const ChanlunTradeSignal& b) { return a.time_ms < b.time_ms; });
    signals = std::move(kept);
  }

  // The caps bound only what is returned.
  std::stable_sort(fractals.begin(), fractals.end(),
                   [](const ChanlunFractal& a, const ChanlunFractal& b) { return a.time_ms > b.time_ms; });
  if (fractals.size() > r.max_fractals) fractals.resize(r.max_fractals);
  std::stable_sort(fractals.begin(), fractals.end(),
                   [](const ChanlunFractal& a, const ChanlunFractal& b) { return a.time_ms < b.time_ms; });
  keep_last(strokes, r.max_strokes);
  keep_last(centers, r.max_centers);
  keep_last(segments, r.max_segments);
  keep_last(trends, r.max_trends);
  keep_last(signals, r.max_signals);
  out.fractals = std::move(fractals);
  out.strokes = std::move(strokes);
  out.centers = std::move(centers);
  out.segments = std::move(segments);
  out.trends = std::move(trends);
  out.signals = std::move(signals);
  return out;
}

std::string_view last_direction(const ChanlunOutputDto& r) {
  if (!r.trends.empty()) {
    const std::string& d = r.trends.back().direction;
    return d == "up" ? "up" : d == "down" ? "down" : "range";
  }
  if (!r.segments.empty()) return r.segments.back().direction == "up" ? "up" : "down";
  if (!r.strokes.empty()) return r.strokes.back().direction == "up" ? "up" : "down";
  return "range";
}

}  // namespace vd::structure::chanlun

namespace vd::structure {

ChanlunLevelLinkageDto chanlun_level_linkage(const ChanlunOutputDto& primary, const ChanlunOutputDto& secondary,
                                             std::string_view primary_label, std::string_view secondary_label) {
  ChanlunLevelLinkageDto d;
  d.primary_timeframe = common::normalize_timeframe(primary_label);
  d.secondary_timeframe = common::normalize_timeframe(secondary_label);
  const std::string_view p = chanlun::last_direction(primary);
  const std::string_view s = chanlun::last_direction(secondary);
  d.primary_direction = p;
  d.secondary_direction = s;
  auto symbol = [](std::string_view dir) -> std::string { return dir == "up" ? "↑" : dir == "down" ? "↓" : "震荡"; };
  if (p == "range" || s == "range") {
    d.alignment = "neutral";
    d.score = 52;
  } else if (p == s) {
    d.alignment = "aligned";
    d.score = 82;
  } else {
    d.alignment = "conflict";
    d.score = 28;
  }
  if (d.alignment == "aligned") {
    d.label = "联立 " + d.primary_timeframe + "/" + d.secondary_timeframe + " 同向 " + symbol(p);
  } else {
    d.label = "联立 " + d.primary_timeframe + " " + symbol(p) + " / " + d.secondary_timeframe + " " + symbol(s);
  }
  return d;
}

}  // namespace vd::structure
