// Tick synthesis, seeking and bar aggregation of the page's replay store.
#include "replay_store/replay_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>


namespace vd::replay_store {
namespace {

using nlohmann::json;

constexpr double kMinute = 60'000;
constexpr double kDay = 86'400'000;

// A point the synthetic price passes: `at` is the fraction of the bar's time span, from 0 to 1.
struct Waypoint {
  double at;
  double price;
};

}  // namespace

// Each row's price runs through four waypoints (open, the two extremes, close), with two sine
// waves laid over it. Nothing random is involved, so the same rows give the same ticks.
std::vector<Tick> expand_ohlc(std::span<const OhlcRow> rows) {
  std::vector<Tick> ticks;
  ticks.reserve(rows.size() * kTicksPerBar);
  std::uint32_t idx = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const OhlcRow& r = rows[k];
    double span = 14'399'999;  // the last row: four hours less 1 ms
    if (k + 1 < rows.size()) {
      double gap = rows[k + 1].time_ms - r.time_ms;
      // std::max would hand a NaN first argument straight through, so it is replaced beforehand.
      if (std::isnan(gap)) gap = kMinute;
      // One millisecond less than the gap keeps the last tick before the next row when rows are at
      // least a minute apart. A gap of 30,000 is raised to 60,000, giving a span of 59,999, so
      // those ticks run past the next row's start.
      span = std::max(std::max(gap, kMinute) - 1, 1.0);
    }
    // A row that closes where it opened counts as rising and visits its low first.
    const bool rising = r.close >= r.open;
    Waypoint points[4];
    if (rising) {
      points[0] = {0, r.open};
      points[1] = {0.28, r.low};
      points[2] = {0.72, r.high};
      points[3] = {1, r.close};
    } else {
      points[0] = {0, r.open};
      points[1] = {0.25, r.high};
      points[2] = {0.76, r.low};
      points[3] = {1, r.close};
    }
    double range = r.high - r.low;
    range = std::isnan(range) ? 0.00004 : std::max(range, 0.00004);
    const double kk = static_cast<double>(k);
    for (int i = 0; i < kTicksPerBar; ++i) {
      // Dividing by 239 rather than 240 makes u exactly 1 for the last tick, which then falls on
      // the end of the span.
      const double u = static_cast<double>(i) / (kTicksPerBar - 1);
      // Stopping at segment 2 keeps seg + 1 within the four points. In a rising row, u = 0.5 is
      // past 0.28 but not 0.72, so segment 1 (low to high) is used.
      int seg = 0;
      while (seg < 2 && u > points[seg + 1].at) ++seg;
      const Waypoint& a = points[seg];
      const Waypoint& b = points[seg + 1];
      const double s = (u - a.at) / std::max(b.at - a.at, 0.000001);
      // The cubic flattens out at both ends of a segment, so the price turns smoothly at
      // waypoints: s = 0.25 gives 0.15625 of the way, s = 0.5 gives half.
      double p = a.price + (b.price - a.price) * (s * s * (3 - 2 * s));
      // The waves add at most 0.063 of the range, about 0.00019 for a range of 0.003. They also
      // act on the first and last tick, whose bids may therefore differ slightly from open and
      // close.
      p += std::sin((kk + 1) * 1.73 + i * 0.91) * range * 0.045 + std::sin((kk + 3) * 0.37 + i * 2.17) * range * 0.018;
      // Clamping comes after the waves, which could otherwise push the bid beyond the row's high
      // or low.
      if (!std::isnan(r.high)) p = std::min(p, r.high);
      if (!std::isnan(r.low)) p = std::max(p, r.low);
      ticks.push_back(Tick{.idx = idx++, .time_ms = r.time_ms + std::floor(span * u), .bid = p, .ask = p + kSpread});
    }
  }
  return ticks;
}

double bucket_start_ms(double t, std::string_view g) {
  // Rounding down instead of towards zero puts times before 1970 in the right bucket: -1 with a
  // minute size gives -60,000.
  auto every = [t](double size) { return size * std::floor(t / size); };
  if (g == "5m") return every(5 * kMinute);
  if (g == "15m") return every(15 * kMinute);
  if (g == "30m") return every(30 * kMinute);
  if (g == "1h") return every(60 * kMinute);
  if (g == "4h") return every(240 * kMinute);
  if (g == "1d") return every(kDay);
  if (g == "1w") {
    const double d = std::floor(t / kDay);
    // Day 0 (1970-01-01) was a Thursday, hence + 3. fmod keeps the sign of its first argument, so
    // + 7 and the second fmod bring early days into 0..6: day -4, a Sunday, gives -1, then 6.
    const double back = std::fmod(std::fmod(d + 3, 7) + 7, 7);  // days since Monday
    return (d - back) * kDay;
  }
  if (g == "1mn") {
    // Civil date of the day (proleptic Gregorian), then day 1 of its month.
    const auto z0 = static_cast<std::int64_t>(std::floor(t / kDay));
    // Shifts the count to start at 0000-03-01. With years beginning in March, the leap day comes
    // last and month lengths follow one formula. For 2024-02-29, z0 is 19782, z 739250, era 5, doe
    // 8765, yoe 23, doy 365, mp 11 and day 29, so the result is day 19754, 2024-02-01.
    std::int64_t z = z0 + 719468;
    // Integer division truncates, so negative values are moved down first to get the floor.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    return static_cast<double>(z0 - (day - 1)) * kDay;
  }
  return every(kMinute);
}

std::vector<Bar> aggregate(std::span<const Tick> ticks, std::string_view granularity, std::optional<double> start_ms,
                           std::optional<double> end_ms) {
  std::vector<Bar> bars;
  for (const Tick& t : ticks) {
    // The window filters ticks, not buckets: the first bar may hold only part of its bucket and
    // carry a time before start_ms.
    if (start_ms && t.time_ms < *start_ms) continue;
    if (end_ms && !(t.time_ms < *end_ms)) continue;
    const double start = bucket_start_ms(t.time_ms, granularity);
    // Bucket starts are whole multiples of at least a minute, so half a millisecond only absorbs
    // rounding and cannot merge neighbours.
    if (!bars.empty() && std::abs(bars.back().time_ms - start) <= 0.5) {
      Bar& b = bars.back();
      b.high = std::max(b.high, t.bid);
      b.low = std::min(b.low, t.bid);
      b.close = t.bid;
      ++b.tick_count;
    } else {
      bars.push_back(Bar{.time_ms = start, .open = t.bid, .high = t.bid, .low = t.bid, .close = t.bid, .tick_count = 1});
    }
  }
  return bars;
}

// A binary search, so the ticks must be in ascending time order. Among equal times it finds the
// first.
std::size_t seek(std::span<const Tick> ticks, double time_ms) {
  auto it = std::lower_bound(ticks.begin(), ticks.end(), time_ms,
                             [](const Tick& t, double v) { return t.time_ms < v; });
  return static_cast<std::size_t>(it - ticks.begin());
}

// ---- JSON ----

namespace {

Result<json, std::string> parse_list(std::string_view text) {
  // The last argument turns exceptions off; bad text comes back as a discarded value instead. Any
  // JSON root passes, and callers check its shape.
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return unexpected(std::string("invalid JSON"));
  return v;
}

Result<double, std::string> number_at(const json& o, const char* key) {
  if (!o.is_object()) return unexpected(std::string("invalid type: expected an object"));
  auto it = o.find(key);
  if (it == o.end()) return unexpected("missing field `" + std::string(key) + "`");
  if (!it->is_number()) return unexpected("invalid type for `" + std::string(key) + "`: expected a number");
  return it->get<double>();
}


Result<std::vector<Tick>, std::string> ticks_of(const json& list) {
  if (!list.is_array()) return unexpected(std::string("invalid type: expected a list of ticks"));
  std::vector<Tick> out;
  out.reserve(list.size());
  for (const json& t : list) {
    VD_ASSIGN_OR_RETURN(auto idx, number_at(t, "idx"));
    VD_ASSIGN_OR_RETURN(auto time, number_at(t, "timeMs"));
    VD_ASSIGN_OR_RETURN(auto bid, number_at(t, "bid"));
    VD_ASSIGN_OR_RETURN(auto ask, number_at(t, "ask"));
    // Checked before the cast, which is undefined for values out of range. 3.5 and -1 are refused,
    // 4294967295 is accepted.
    if (!(idx >= 0 && idx <= 4294967295.0 && idx == std::floor(idx))) {
      return unexpected(std::string("invalid value for `idx`: expected an unsigned 32-bit integer"));
    }
    out.push_back(Tick{.idx = static_cast<std::uint32_t>(idx), .time_ms = time, .bid = bid, .ask = ask});
  }
  return out;
}

// Seventeen significant digits always read back to the same double. The
// shortest form would need a search per number, which without a native
// float formatter costs seconds over the preview's tens of thousands of ticks.
void put(std::string& out, const char* key, double v) {
  out += '"';
  out += key;
  out += "\":";
  // JSON has no NaN or infinity. number_at refuses null, so a tick written this way cannot be read
  // back.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The longest output of this format is 24 characters, such as -1.7976931348623157e+308, so
  // nothing is cut.
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, "%.17g", v);
  out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

Result<std::vector<OhlcRow>, std::string> read_rows(std::string_view text) {
  VD_ASSIGN_OR_RETURN(auto list, parse_list(text));
  if (!list.is_array()) return unexpected(std::string("invalid type: expected a list of bars"));
  std::vector<OhlcRow> rows;
  rows.reserve(list.size());
  for (const json& r : list) {
    VD_ASSIGN_OR_RETURN(auto time, number_at(r, "timeMs"));
    VD_ASSIGN_OR_RETURN(auto open, number_at(r, "open"));
    VD_ASSIGN_OR_RETURN(auto high, number_at(r, "high"));
    VD_ASSIGN_OR_RETURN(auto low, number_at(r, "low"));
    VD_ASSIGN_OR_RETURN(auto close, number_at(r, "close"));
    rows.push_back(OhlcRow{.time_ms = time, .open = open, .high = high, .low = low, .close = close});
  }
  return rows;
}

Result<std::vector<Tick>, std::string> read_ticks(std::string_view text) {
  VD_ASSIGN_OR_RETURN(auto list, parse_list(text));
  return ticks_of(list);
}

Result<AggregateRequest, std::string> read_aggregate_request(std::string_view text, bool with_ticks) {
  VD_ASSIGN_OR_RETURN(auto root, parse_list(text));
  if (!root.is_object()) return unexpected(std::string("invalid type: expected an object"));
  AggregateRequest r;
  if (with_ticks) {
    auto it = root.find("ticks");
    if (it == root.end()) return unexpected(std::string("missing field `ticks`"));
    VD_ASSIGN_OR_RETURN(auto ticks, ticks_of(*it));
    r.ticks = std::move(ticks);
  }
  auto g = root.find("granularity");
  if (g == root.end()) return unexpected(std::string("missing field `granularity`"));
  if (!g->is_string()) return unexpected(std::string("invalid type for `granularity`: expected a string"));
  // The label is not checked here; bucket_start_ms decides what an unknown one means.
  r.granularity = g->get<std::string>();
  // Each key is paired with the address of its field in r. An absent or null bound leaves the
  // field empty, which aggregate treats as no limit on that side.
  for (auto [key, slot] : {std::pair{"startMs", &r.start_ms}, std::pair{"endMs", &r.end_ms}}) {
    auto it = root.find(key);
    if (it == root.end() || it->is_null()) continue;
    if (!it->is_number()) return unexpected("invalid type for `" + std::string(key) + "`: expected a number");
    *slot = it->get<double>();
  }
  return r;
}

std::string write_tick(const Tick& t) {
  std::string out = "{\"idx\":" + std::to_string(t.idx) + ',';
  put(out, "timeMs", t.time_ms);
  out += ',';
  put(out, "bid", t.bid);
  out += ',';
  put(out, "ask", t.ask);
  out += '}';
  return out;
}

std::string write_ticks(std::span<const Tick> ticks) {
  std::string out = "[";
  for (const Tick& t : ticks) {
    // More than the opening bracket means an item is already there, so commas fall only between
    // items and an empty list gives [].
    if (out.size() > 1) out += ',';
    out += write_tick(t);
  }
  out += ']';
  return out;
}

std::string write_bars(std::span<const Bar> bars) {
  std::string out = "[";
  for (const Bar& b : bars) {
    if (out.size() > 1) out += ',';
    out += '{';
    put(out, "timeMs", b.time_ms);
    out += ',';
    put(out, "open", b.open);
    out += ',';
    put(out, "high", b.high);
    out += ',';
    put(out, "low", b.low);
    out += ',';
    put(out, "close", b.close);
    out += ",\"tickCount\":" + std::to_string(b.tick_count) + '}';
  }
  out += ']';
  return out;
}

// The library does the escaping of quotes and backslashes in the message.
std::string write_error(std::string_view message) { return json{{"error", std::string(message)}}.dump(); }

}  // namespace vd::replay_store
