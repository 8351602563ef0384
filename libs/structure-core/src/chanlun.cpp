#include "structure_core/chanlun.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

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

struct SignalText {
  std::string_view kind, side, label, reason;
};
constexpr SignalText kBuy1{"buy-1", "buy", "一买", "一买：下跌结构后向上笔确认，前一笔出现中枢下破或下跌上下文。"};
constexpr SignalText kSell1{"sell-1", "sell", "一卖", "一卖：上涨结构后向下笔确认，前一笔出现中枢上破或上涨上下文。"};
constexpr SignalText kBuy2{"buy-2", "buy", "二买", "二买：一段上行后的回调不破前低，再次向上笔确认。"};
constexpr SignalText kSell2{"sell-2", "sell", "二卖", "二卖：一段下行后的反抽不破前高，再次向下笔确认。"};
constexpr SignalText kBuy3{"buy-3", "buy", "三买", "三买：向上离开中枢后回踩不破中枢，再次向上笔确认。"};
constexpr SignalText kSell3{"sell-3", "sell", "三卖", "三卖：向下离开中枢后反抽不回中枢，再次向下笔确认。"};

// Its centre and trend ids are filled in later, for the signals that are kept.
ChanlunTradeSignal make_signal(const SignalText& text, const ChanlunStroke& c, double invalidation, std::uint64_t score,
                               std::vector<std::string> strokes) {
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
  return s;
}


// Whether every list built from these bars is ordered by time at both ends:
// with finite prices and strictly rising times, strokes, centres, segments and
// trends all start and end later than the one before them, so the items that
// end (or start) within a time window are a run found by binary search.
bool bars_in_time_order(std::span<const BarDto> bars) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const BarDto& b = bars[i];
    if (!std::isfinite(b.time_ms) || !std::isfinite(b.high) || !std::isfinite(b.low) || !std::isfinite(b.close)) {
      return false;
    }
    if (i > 0 && !(b.time_ms > bars[i - 1].time_ms)) return false;
  }
  return true;
}

// The items of a list whose end time lies in [a, b] (and, for `inside`, whose
// start lies at or after a), in list order. Indexed when the ends grow with
// the list; every item is looked at otherwise.
template <class T>
class TimeWindows {
 public:
  TimeWindows(const std::vector<T>& items, bool indexed) : items_(items) {
    indexed_ = indexed && std::is_sorted(items.begin(), items.end(),
                                         [](const T& x, const T& y) { return x.end_ms < y.end_ms; }) &&
               std::is_sorted(items.begin(), items.end(),
                              [](const T& x, const T& y) { return x.start_ms < y.start_ms; });
  }

  bool indexed() const { return indexed_; }

  // Items with a <= end <= b.
  template <class F>
  void ending_within(double a, double b, F f) const {
    auto [from, to] = indexed_ ? std::pair{end_lower(a), end_upper(b)} : std::pair{std::size_t{0}, items_.size()};
    for (std::size_t i = from; i < to; ++i) {
      if (items_[i].end_ms >= a && items_[i].end_ms <= b) f(items_[i]);
    }
  }

  // Items with start >= a and end <= b.
  template <class F>
  void inside(double a, double b, F f) const {
    std::size_t from = 0, to = items_.size();
    if (indexed_) {
      from = static_cast<std::size_t>(
          std::partition_point(items_.begin(), items_.end(), [&](const T& x) { return x.start_ms < a; }) -
          items_.begin());
      to = end_upper(b);
    }
    for (std::size_t i = from; i < to; ++i) {
      if (items_[i].start_ms >= a && items_[i].end_ms <= b) f(items_[i]);
    }
  }

  // How many leading items end at or before b (indexed form only).
  std::size_t end_upper(double b) const {
    return static_cast<std::size_t>(
        std::partition_point(items_.begin(), items_.end(), [&](const T& x) { return !(b < x.end_ms); }) -
        items_.begin());
  }
  // How many leading items end before a (indexed form only).
  std::size_t end_lower(double a) const {
    return static_cast<std::size_t>(
        std::partition_point(items_.begin(), items_.end(), [&](const T& x) { return x.end_ms < a; }) -
        items_.begin());
  }

 private:
  const std::vector<T>& items_;
  bool indexed_ = false;
};

template <class T>
std::vector<std::string> ids_within(const TimeWindows<T>& windows, double a, double b) {
  std::vector<std::string> out;
  windows.ending_within(a, b, [&](const T& x) { out.push_back(x.id); });
  return out;
}

// Ranges kept so far, and whether a new one overlaps one of them by 72 % or
// more of the narrower width. When every range is at least 1e-9 wide, two
// kept ranges never nest (a nested pair overlaps by 100 %), so in the order
// of their tops their bottoms rise too, and the kept ranges that meet a new
// one are one run of that order: those holding its bottom, those inside it
// (the first one already decides) and those holding its top.
class KeptRanges {
 public:
  explicit KeptRanges(bool indexed) : indexed_(indexed) {}

  bool overlaps(double top, double bottom) const {
    if (!indexed_) {
      return std::any_of(all_.begin(), all_.end(),
                         [&](const auto& k) { return ratio_of(top, bottom, k.first, k.second) >= 0.72; });
    }
    for (auto it = by_top_.upper_bound(bottom); it != by_top_.end() && it->second < top; ++it) {
      if (ratio_of(top, bottom, it->first, it->second) >= 0.72) return true;
    }
    return false;
  }

  void add(double top, double bottom) {
    if (indexed_) {
      by_top_.emplace(top, bottom);
    } else {
      all_.emplace_back(top, bottom);
    }
  }

 private:
  bool indexed_;
  std::map<double, double> by_top_;  // top -> bottom
  std::vector<std::pair<double, double>> all_;
};

bool wide_enough(double top, double bottom) {
  return std::isfinite(top) && std::isfinite(bottom) && top - bottom >= 1e-9;
}

// Keeps, of the items taken in rank order (`before`, ties in list order), the
// ones that do not overlap an earlier kept item of the same group by 72 % or
// more, and leaves them ordered by start time (ties in rank order). `range`
// gives (top, bottom), `group` a small number. Reports in `indexed` whether
// the ordered form of the overlap test was usable. Sorts positions, not the
// records, so each record moves once.
template <class T, class Before, class Range, class Group>
void keep_distinct(std::vector<T>& items, Before before, Range range, Group group, bool& indexed) {
  indexed = indexed && std::all_of(items.begin(), items.end(), [&](const T& x) {
              const auto [top, bottom] = range(x);
              return wide_enough(top, bottom);
            });
  std::vector<std::size_t> rank(items.size());
  for (std::size_t i = 0; i < rank.size(); ++i) rank[i] = i;
  std::stable_sort(rank.begin(), rank.end(), [&](std::size_t x, std::size_t y) { return before(items[x], items[y]); });
  std::vector<KeptRanges> kept_ranges;
  std::vector<std::size_t> kept;
  for (std::size_t i : rank) {
    const auto [top, bottom] = range(items[i]);
    const std::size_t g = group(items[i]);
    while (kept_ranges.size() <= g) kept_ranges.emplace_back(indexed);
    if (kept_ranges[g].overlaps(top, bottom)) continue;
    kept_ranges[g].add(top, bottom);
    kept.push_back(i);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t x, std::size_t y) { return items[x].start_ms < items[y].start_ms; });
  std::vector<T> out;
  out.reserve(kept.size());
  for (std::size_t i : kept) out.push_back(std::move(items[i]));
  items = std::move(out);
}

// Maximum over a prefix of slots, and the first slot of a prefix holding at
// least a value; slots start empty (-1) and only ever rise.
class PrefixMaxTree {
 public:
  explicit PrefixMaxTree(std::size_t n) {
    while (size_ < n) size_ *= 2;
    max_.assign(2 * size_, -1);
  }
  void raise(std::size_t slot, std::int64_t value) {
    std::size_t i = slot + size_;
    max_[i] = std::max(max_[i], value);
    for (i /= 2; i >= 1; i /= 2) max_[i] = std::max(max_[2 * i], max_[2 * i + 1]);
  }
  // The largest value among slots [0, end).
  std::int64_t max_before(std::size_t end) const {
    std::int64_t best = -1;
    std::size_t lo = size_, hi = end + size_;
    while (lo < hi) {
      if (lo & 1) best = std::max(best, max_[lo++]);
      if (hi & 1) best = std::max(best, max_[--hi]);
      lo /= 2;
      hi /= 2;
    }
    return best;
  }
  // The first slot below `end` holding at least `value`, if any.
  std::optional<std::size_t> first_at_least(std::size_t end, std::int64_t value) const {
    return descend(1, 0, size_, end, value);
  }

 private:
  std::optional<std::size_t> descend(std::size_t node, std::size_t lo, std::size_t width, std::size_t end,
                                     std::int64_t value) const {
    if (lo >= end || max_[node] < value) return std::nullopt;
    if (width == 1) return lo;
    if (auto left = descend(2 * node, lo, width / 2, end, value)) return left;
    return descend(2 * node + 1, lo + width / 2, width / 2, end, value);
  }

  std::size_t size_ = 1;
  std::vector<std::int64_t> max_;
};

// The class-3 score of a centre with score `z` under the confirming stroke
// scored `c`; it rises with `z`.
std::uint64_t class3_score(std::uint64_t c, bool strong, std::uint64_t z) {
  return clamp_score(static_cast<double>(c) * 0.2 + 62 + (strong ? 12 : 5) + static_cast<double>(z) * 0.12, 0, 100);
}

struct Class3Pick {
  std::size_t center = 0;
  std::uint64_t score = 0;
};

// For each stroke triple k (strokes k-2, k-1, k), the centre a class-3
// signal is built from: among the centres that end by the start of the first
// stroke and before the end of the last one and that the triple leaves and
// does not return into, the one with the highest score, the earliest on ties.
std::vector<std::optional<Class3Pick>> class3_scan(const std::vector<ChanlunStroke>& strokes,
                                                   const std::vector<ChanlunCenter>& centers) {
  std::vector<std::optional<Class3Pick>> picks(strokes.size());
  for (std::size_t k = 2; k < strokes.size(); ++k) {
    const ChanlunStroke& a = strokes[k - 2];
    const ChanlunStroke& b = strokes[k - 1];
    const ChanlunStroke& c = strokes[k];
    const bool up = a.direction == "up" && b.direction == "down" && c.direction == "up";
    const bool down = a.direction == "down" && b.direction == "up" && c.direction == "down";
    if (!up && !down) continue;
    for (std::size_t zi = 0; zi < centers.size(); ++zi) {
      const ChanlunCenter& z = centers[zi];
      if (!(a.start_ms >= z.end_ms && c.end_ms > z.end_ms)) continue;
      const bool match = up ? (a.high > z.top && b.low >= z.bottom) : (a.low < z.bottom && b.high <= z.top);
      if (!match) continue;
      const bool strong = up ? b.low >= z.top : b.high <= z.bottom;
      const auto score = class3_score(c.score, strong, z.score);
      if (!picks[k] || score > picks[k]->score) picks[k] = Class3Pick{zi, score};
    }
  }
  return picks;
}

// The same picks, indexed. The centres never nest and end in list order, so
// the ones a triple may use are a prefix of the list; of those, the "strong"
// ones (the triple's pullback stays beyond the whole centre) are a prefix in
// the order of their tops (bottoms, going down), answered by a sweep over
// that order with a prefix-maximum tree, and the others hold the pullback's
// extreme and are the few centres around that price.
std::vector<std::optional<Class3Pick>> class3_indexed(const std::vector<ChanlunStroke>& strokes,
                                                      const std::vector<ChanlunCenter>& centers,
                                                      const TimeWindows<ChanlunCenter>& windows) {
  const std::size_t nc = centers.size();
  std::vector<std::optional<Class3Pick>> picks(strokes.size());
  std::vector<std::size_t> by_top(nc);
  for (std::size_t i = 0; i < nc; ++i) by_top[i] = i;
  std::sort(by_top.begin(), by_top.end(), [&](std::size_t x, std::size_t y) { return centers[x].top < centers[y].top; });
  std::vector<double> tops(nc), bottoms(nc);
  for (std::size_t j = 0; j < nc; ++j) {
    tops[j] = centers[by_top[j]].top;
    bottoms[j] = centers[by_top[j]].bottom;
  }
  auto offer = [&](std::size_t k, std::size_t center, std::uint64_t score) {
    auto& p = picks[k];
    if (!p || score > p->score || (score == p->score && center < p->center)) p = Class3Pick{center, score};
  };

  struct Query {
    std::size_t k, strong_count, usable;
  };
  std::vector<Query> up_queries, down_queries;
  for (std::size_t k = 2; k < strokes.size(); ++k) {
    const ChanlunStroke& a = strokes[k - 2];
    const ChanlunStroke& b = strokes[k - 1];
    const ChanlunStroke& c = strokes[k];
    const bool up = a.direction == "up" && b.direction == "down" && c.direction == "up";
    const bool down = a.direction == "down" && b.direction == "up" && c.direction == "down";
    if (!up && !down) continue;
    const std::size_t usable = std::min(windows.end_upper(a.start_ms), windows.end_lower(c.end_ms));
    if (up) {
      // Strong: top <= b.low and top < a.high. Otherwise bottom <= b.low < top < a.high.
      const auto top_le_low = static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), b.low) - tops.begin());
      const auto top_lt_high = static_cast<std::size_t>(std::lower_bound(tops.begin(), tops.end(), a.high) - tops.begin());
      up_queries.push_back({k, std::min(top_le_low, top_lt_high), usable});
      for (std::size_t j = top_le_low; j < nc && bottoms[j] <= b.low; ++j) {
        if (tops[j] < a.high && by_top[j] < usable) offer(k, by_top[j], class3_score(c.score, false, centers[by_top[j]].score));
      }
    } else {
      // Strong: bottom >= b.high and bottom > a.low. Otherwise a.low < bottom < b.high <= top.
      const auto below_high = static_cast<std::size_t>(std::lower_bound(bottoms.begin(), bottoms.end(), b.high) - bottoms.begin());
      const auto to_low = static_cast<std::size_t>(std::upper_bound(bottoms.begin(), bottoms.end(), a.low) - bottoms.begin());
      down_queries.push_back({k, nc - std::max(below_high, to_low), usable});
      for (std::size_t j = below_high; j-- > 0 && tops[j] >= b.high;) {
        if (bottoms[j] > a.low && by_top[j] < usable) offer(k, by_top[j], class3_score(c.score, false, centers[by_top[j]].score));
      }
    }
  }

  // The strong centres: insert them in the order that makes each query's set
  // a prefix, and answer each query once its prefix is in.
  auto sweep = [&](std::vector<Query>& queries, bool ascending) {
    std::sort(queries.begin(), queries.end(),
              [](const Query& x, const Query& y) { return x.strong_count < y.strong_count; });
    PrefixMaxTree tree(nc);
    std::size_t inserted = 0;
    for (const Query& q : queries) {
      for (; inserted < q.strong_count; ++inserted) {
        const std::size_t center = by_top[ascending ? inserted : nc - 1 - inserted];
        tree.raise(center, static_cast<std::int64_t>(centers[center].score));
      }
      const std::int64_t best = tree.max_before(q.usable);
      if (best < 0) continue;
      const std::uint64_t c = strokes[q.k].score;
      const std::uint64_t top_score = class3_score(c, true, static_cast<std::uint64_t>(best));
      // Every centre score from `lowest` up gives the same signal score.
      std::int64_t lowest = best;
      while (lowest > 0 && class3_score(c, true, static_cast<std::uint64_t>(lowest - 1)) == top_score) --lowest;
      if (auto first = tree.first_at_least(q.usable, lowest)) offer(q.k, *first, top_score);
    }
  };
  sweep(up_queries, true);
  sweep(down_queries, false);
  return picks;
}

ChanlunOutputDto analyze_with(std::span<const BarDto> bars, std::string_view timeframe_label,
                              const ChanlunSettings& settings, bool use_indexes);

}  // namespace

ChanlunOutputDto analyze(std::span<const BarDto> bars, std::string_view timeframe_label,
                         const ChanlunSettings& settings) {
  return analyze_with(bars, timeframe_label, settings, true);
}

ChanlunOutputDto analyze_by_scans(std::span<const BarDto> bars, std::string_view timeframe_label,
                                  const ChanlunSettings& settings) {
  return analyze_with(bars, timeframe_label, settings, false);
}

namespace {

ChanlunOutputDto analyze_with(std::span<const BarDto> bars, std::string_view timeframe_label,
                              const ChanlunSettings& settings, bool use_indexes) {
  ChanlunOutputDto out;
  const bool slow = common::is_code(common::normalize_timeframe(timeframe_label), {"H4", "D1", "W1"});
  const Resolved r = resolve(settings, slow);
  const std::size_t n = bars.size();
  if (n < 6) return out;
  const std::vector<double> atr = common::atr_series(bars);
  const bool indexed = use_indexes && bars_in_time_order(bars);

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
  bool centers_nest_free = indexed;
  {
    keep_distinct(
        centers, [](const ChanlunCenter& a, const ChanlunCenter& b) { return a.score > b.score; },
        [](const ChanlunCenter& c) { return std::pair{c.top, c.bottom}; },
        [](const ChanlunCenter&) { return std::size_t{0}; }, centers_nest_free);
  }
  const TimeWindows<ChanlunCenter> center_windows(centers, indexed);
  auto centers_inside = [&](double a, double b) {
    std::vector<std::string> ids;
    center_windows.inside(a, b, [&](const ChanlunCenter& c) { ids.push_back(c.id); });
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
    bool by_order = indexed;
    keep_distinct(
        segments,
        [](const ChanlunSegment& a, const ChanlunSegment& b) {
          if (a.score != b.score) return a.score > b.score;
          return a.end_ms > b.end_ms;
        },
        [](const ChanlunSegment& s) {
          return std::pair{static_cast<double>(s.end_index), static_cast<double>(s.start_index)};
        },
        [](const ChanlunSegment& s) { return s.direction == "up" ? std::size_t{0} : std::size_t{1}; }, by_order);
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
    bool by_order = indexed;
    keep_distinct(
        trends,
        [](const ChanlunTrend& a, const ChanlunTrend& b) {
          if (a.score != b.score) return a.score > b.score;
          return a.end_ms > b.end_ms;
        },
        [](const ChanlunTrend& tr) { return std::pair{tr.top, tr.bottom}; },
        [](const ChanlunTrend& tr) {
          return tr.kind == "uptrend" ? std::size_t{0} : tr.kind == "downtrend" ? std::size_t{1} : std::size_t{2};
        },
        by_order);
  }

  // Signals.
  const TimeWindows<ChanlunSegment> segment_windows(segments, indexed);
  const TimeWindows<ChanlunTrend> trend_windows(trends, indexed);
  std::vector<ChanlunTradeSignal> signals;
  // The time windows a signal's centre and trend ids are read from. A signal
  // refers to every trend since its centre, so listing them for each of the
  // many signals that the deduplication and the cap drop would cost time in
  // proportion to the history for each one.
  struct IdWindows {
    std::optional<std::size_t> center;  // the one centre; otherwise those ending in the window
    double from = 0, to = 0;            // centres (unless `center`) and trends ending within
  };
  std::vector<IdWindows> id_windows;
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
      center_windows.ending_within(a, b, [&](const ChanlunCenter& z) {
        if (buy ? z.bottom > p.low : z.top < p.high) broken = true;
      });
      const std::string_view want = buy ? "down" : "up";
      segment_windows.ending_within(a, b, [&](const ChanlunSegment& s) {
        if (s.direction == want) context = true;
      });
      trend_windows.ending_within(a, b, [&](const ChanlunTrend& tr) {
        if (tr.direction == want) context = true;
      });
      if (!broken && !context) continue;
      const auto score = clamp_score(static_cast<double>(c.score) * 0.2 + static_cast<double>(p.score) * 0.18 + 58 +
                                         (broken ? 10 : 0) + (context ? 8 : 0),
                                     0, 100);
      order.push_back(order.size());
      signals.push_back(make_signal(buy ? kBuy1 : kSell1, c, buy ? p.low : p.high, score, {p.id, c.id}));
      id_windows.push_back({std::nullopt, a, b});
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
      signals.push_back(make_signal(buy ? kBuy2 : kSell2, c, buy ? b.low : b.high, score, {a.id, b.id, c.id}));
      id_windows.push_back({std::nullopt, a.start_ms, c.end_ms});
    }
    class12 = order.size();
    // Class 3 pairs every centre with every stroke triple. Signals confirmed by
    // the same stroke share kind, index and price, so of those only the best
    // (highest score, earliest centre on ties) can survive the deduplication
    // below: only that one is built. It keeps the place the full list would
    // have given it (centre first, then stroke), which decides ties.
    const auto picks = centers_nest_free && center_windows.indexed() ? class3_indexed(strokes, centers, center_windows)
                                                                      : class3_scan(strokes, centers);
    for (std::size_t k = 2; k < ns; ++k) {
      if (!picks[k]) continue;
      const ChanlunStroke& a = strokes[k - 2];
      const ChanlunStroke& b = strokes[k - 1];
      const ChanlunStroke& c = strokes[k];
      const bool up = c.direction == "up";
      const ChanlunCenter& z = centers[picks[k]->center];
      order.push_back(class12 + picks[k]->center * ns + k);
      signals.push_back(make_signal(up ? kBuy3 : kSell3, c, up ? std::min(b.low, z.bottom) : std::max(z.top, b.high),
                                    picks[k]->score, {a.id, b.id, c.id}));
      id_windows.push_back({picks[k]->center, z.start_ms, c.end_ms});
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
    std::vector<std::size_t> kept;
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
      kept.push_back(ri);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](std::size_t a, std::size_t b) { return signals[a].time_ms < signals[b].time_ms; });
    // The cap bounds only what is returned.
    keep_last(kept, r.max_signals);
    std::vector<ChanlunTradeSignal> returned;
    returned.reserve(kept.size());
    for (std::size_t i : kept) {
      ChanlunTradeSignal& s = signals[i];
      const IdWindows& w = id_windows[i];
      if (w.center) {
        s.center_ids = {centers[*w.center].id};
      } else {
        s.center_ids = ids_within(center_windows, w.from, w.to);
      }
      s.trend_ids = ids_within(trend_windows, w.from, w.to);
      returned.push_back(std::move(s));
    }
    signals = std::move(returned);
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
  out.fractals = std::move(fractals);
  out.strokes = std::move(strokes);
  out.centers = std::move(centers);
  out.segments = std::move(segments);
  out.trends = std::move(trends);
  out.signals = std::move(signals);
  return out;
}

}  // namespace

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
