/*
 * Looks for centres whose exit segment pushes price beyond the entry segment while histogram
 * momentum falls off. detect_divergences builds one Scan over the whole input and asks it about
 * each centre in turn; the scan finds the two legs by id, has leg_metrics measure them, and
 * compares the results. Supplying a trend list, even an empty one, switches to the v2 rules, which
 * add checks on confirmation, adjacency and trend context. The generation argument plays no part
 * in that choice and only supplies the tag in the ids.
 */
#include "chan_core/divergence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace vd::chan_core {

std::string_view divergence_kind_text(DivergenceKind k) {
  return k == DivergenceKind::Bearish ? "bearish" : "bullish";
}

std::string_view divergence_classification_text(DivergenceClassification c) {
  return c == DivergenceClassification::Consolidation ? "consolidation" : "trend";
}

namespace divergence {
namespace {

using State = ChanStructureState;

// A later value must be at most this share of the earlier one.
constexpr double kWeakening = 0.95;

// On overflow the sign of the true result follows from the operands: a minimum value minus 1 has a
// < b and gives the minimum, not a wrapped positive number.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(a, b, &d)) {
    return a < b ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return d;
}

// Earlier positive and later at most 95 % of it; false with a NaN.
bool weaker(double earlier, double later) { return earlier > 0 && later <= earlier * kWeakening; }

// Area is averaged per bar so that a long leg does not look strong by length alone. An area of 30
// over 10 bars averages 3.0, so a later average of 2.8 passes the 2.85 limit and 2.9 fails. Peak
// and average must both weaken, plus either velocity or efficiency.
bool momentum_weakened_v2(const DivergenceLeg& e, const DivergenceLeg& x) {
  auto average = [](const DivergenceLeg& l) {
    return l.histogram_area_abs / static_cast<double>(std::max<std::uint64_t>(l.duration_bars, 1));
  };
  return weaker(e.histogram_peak_abs, x.histogram_peak_abs) && weaker(average(e), average(x)) &&
         (weaker(e.price_velocity, x.price_velocity) || weaker(e.range_efficiency, x.range_efficiency));
}

// The older rules also accept a segment that is structurally complete but not yet confirmed.
bool done(const ChanSegment& s, bool v2) {
  return v2 ? s.state == State::Confirmed : s.state == State::StructurallyComplete || s.state == State::Confirmed;
}

struct Point {
  std::size_t raw_index;
  std::int64_t time_ms;
};

std::optional<Point> confirmed(const ChanMoment& m) {
  if (!m.complete()) return std::nullopt;
  return Point{*m.raw_index, *m.time_ms};
}

class Scan {
 public:
  Scan(std::span<const ChanRawBar> raw, std::span<const MomentumPoint> momentum, std::span<const ChanSegment> segments,
       std::optional<std::span<const Trend>> trends, ChanGeneration g)
      : raw_(raw), momentum_(momentum), segments_(segments), trends_(trends), tag_(generation_tag(g)) {
    // The map keys are views of the segments' own id strings, so the caller's segments must stay
    // in place and unchanged while the scan is in use.
    position_.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) position_[segments[i].id] = i;
  }

  std::optional<Divergence> at(const Zhongshu& z) const {
    const bool v2 = trends_.has_value();
    if (v2 && z.state != State::Confirmed) return std::nullopt;
    if (!z.entry_segment_id || !z.exit_segment_id) return std::nullopt;
    const auto ei = find(*z.entry_segment_id);
    const auto xi = find(*z.exit_segment_id);
    if (!ei || !xi) return std::nullopt;
    const ChanSegment& e = segments_[*ei];
    const ChanSegment& x = segments_[*xi];
    if (!done(e, v2) || !done(x, v2)) return std::nullopt;
    if (e.direction == ChanDirection::Unknown || x.direction != e.direction) return std::nullopt;
    // The legs may not share a raw bar: an entry ending at bar 40 needs an exit starting at 41 or
    // later.
    if (e.end_raw_index >= x.start_raw_index) return std::nullopt;

    std::optional<Point> point;
    if (v2) {
      point = structure_point(z, *ei, *xi);
    } else {
      // Structural completion is preferred as the moment; confirmation is used when the former is
      // incomplete.
      point = confirmed(x.structurally_completed_at);
      if (!point) point = confirmed(x.confirmed_at);
    }
    if (!point) return std::nullopt;

    auto earlier = leg_metrics(raw_, momentum_, e);
    auto later = leg_metrics(raw_, momentum_, x);
    if (!earlier || !later) return std::nullopt;
    const bool up = e.direction == ChanDirection::Up;
    // The exit must set a strictly new extreme in the legs' direction; an equal high or low is no
    // divergence.
    if (!(up ? x.high > e.high : x.low < e.low)) return std::nullopt;
    const bool weakened = v2 ? momentum_weakened_v2(*earlier, *later)
                             : earlier->histogram_area_abs > later->histogram_area_abs;
    if (!weakened) return std::nullopt;

    Divergence d;
    d.id = "chan-div-" + std::string(tag_) + "-" + z.id + "-" + e.id + "-" + x.id;
    d.kind = up ? DivergenceKind::Bearish : DivergenceKind::Bullish;
    d.zhongshu_id = z.id;
    d.earlier_leg = std::move(*earlier);
    d.later_leg = std::move(*later);
    // classify may move the point to a later bar, so it has to run before the confirmation fields
    // are filled from it.
    if (v2 && !classify(d, z, e.direction, *point)) return std::nullopt;
    if (!v2) d.evidence = {{"DIV-H-001"}, {"DIV-H-002"}, {"DIV-H-003"}, {"DIV-H-004"}};
    d.confirmed_at_raw_index = point->raw_index;
    d.confirmed_at_time_ms = point->time_ms;
    return d;
  }

 private:
  std::optional<std::size_t> find(const std::string& id) const {
    const auto it = position_.find(id);
    if (it == position_.end()) return std::nullopt;
    return it->second;
  }

  // The centre's own segments lie strictly and without gaps between the two
  // legs; the point is the latest confirmation of exit, entry and centre.
  std::optional<Point> structure_point(const Zhongshu& z, std::size_t ei, std::size_t xi) const {
    // Positions in the segment list are checked, not just ids: with the entry at 4 and three
    // centre segments, those must stand at 5, 6 and 7 in that order, and the exit at 8.
    if (z.level != StructureLevel::Segment || z.source_segment_ids.size() < 3) return std::nullopt;
    std::size_t expected = ei + 1;
    for (const std::string& id : z.source_segment_ids) {
      const auto p = find(id);
      if (!p || *p != expected) return std::nullopt;
      ++expected;
    }
    if (xi != expected) return std::nullopt;
    std::optional<Point> best;
    for (const ChanMoment* m : {&segments_[xi].confirmed_at, &segments_[ei].confirmed_at, &z.confirmed_at}) {
      const auto p = confirmed(*m);
      if (!p) return std::nullopt;
      // On equal bars the earlier entry of the list stays, so the exit's time is preferred to the
      // entry's and the centre's.
      if (!best || p->raw_index > best->raw_index) best = p;
    }
    return best;
  }

  // The trend context, else the consolidation context; false when neither
  // holds.
  bool classify(Divergence& d, const Zhongshu& z, ChanDirection dir, Point& point) const {
    const TrendKind wanted = dir == ChanDirection::Up ? TrendKind::Uptrend : TrendKind::Downtrend;
    const Trend* context = nullptr;
    // A trend context needs at least two centres, with this one the last, and a kind that matches
    // the legs' direction. The first match in list order wins.
    for (const Trend& t : *trends_) {
      if (t.state == State::Confirmed && t.kind == wanted && t.center_ids.size() >= 2 && t.center_ids.back() == z.id) {
        context = &t;
        break;
      }
    }
    if (context != nullptr) {
      d.classification = DivergenceClassification::Trend;
      d.context_trend_id = context->id;
      d.comparison_center_ids = context->center_ids;
      d.evidence = {{"DIV-V2-H-001"}, {"DIV-V2-H-002"}, {"DIV-V2-H-003"},
                    {"DIV-V2-H-004"}, {"DIV-V2-H-005"}, {"DIV-V2-H-007"}};
    } else {
      // The fallback ignores the trend's kind and the centre's place in it, but some confirmed
      // trend must still contain the centre. An empty trend list therefore yields no v2
      // divergence.
      for (const Trend& t : *trends_) {
        if (t.state == State::Confirmed &&
            std::find(t.center_ids.begin(), t.center_ids.end(), z.id) != t.center_ids.end()) {
          context = &t;
          break;
        }
      }
      if (context == nullptr) return false;
      d.classification = DivergenceClassification::Consolidation;
      d.comparison_center_ids =
          z.component_center_ids.empty() ? std::vector<std::string>{z.id} : z.component_center_ids;
      d.evidence = {{"DIV-V2-H-001"}, {"DIV-V2-H-003"}, {"DIV-V2-H-004"},
                    {"DIV-V2-H-005"}, {"DIV-V2-H-006"}, {"DIV-V2-H-007"}};
    }
    const auto trend_point = confirmed(context->confirmed_at);
    if (!trend_point) return false;
    // The divergence cannot be dated before the trend it leans on: a point at bar 80 with a trend
    // confirmed at 95 becomes 95, time included.
    if (trend_point->raw_index > point.raw_index) point = *trend_point;
    return true;
  }

  std::span<const ChanRawBar> raw_;
  std::span<const MomentumPoint> momentum_;
  std::span<const ChanSegment> segments_;
  std::optional<std::span<const Trend>> trends_;
  std::string_view tag_;
  std::unordered_map<std::string_view, std::size_t> position_;  // a repeated id: the later segment
};

}  // namespace

// Momentum is read by raw bar index, so both series must have equal length and line up bar for
// bar. A segment without direction, or with a range outside the data, gives no leg.
std::optional<DivergenceLeg> leg_metrics(std::span<const ChanRawBar> raw, std::span<const MomentumPoint> momentum,
                                         const ChanSegment& s) {
  const std::size_t b = s.start_raw_index;
  const std::size_t e = s.end_raw_index;
  if (s.direction == ChanDirection::Unknown || raw.size() != momentum.size() || e < b || e >= raw.size()) {
    return std::nullopt;
  }
  DivergenceLeg leg;
  leg.segment_id = s.id;
  leg.direction = s.direction;
  leg.start_raw_index = b;
  leg.end_raw_index = e;
  leg.start_time_ms = s.start_time_ms;
  leg.end_time_ms = s.end_time_ms;
  // Both ends count, so bars 10 to 14 make a duration of 5 and the divisor for the velocity below
  // is at least 1.
  leg.duration_bars = e - b + 1;
  double path = 0;
  for (std::size_t i = b; i <= e; ++i) {
    // A NaN histogram value carries into the area and makes it NaN; the weakening comparisons are
    // then false, so no divergence is reported from it.
    const double h = std::fabs(momentum[i].histogram);
    leg.histogram_area_abs += h;
    if (h > leg.histogram_peak_abs) leg.histogram_peak_abs = h;  // false for NaN
    if (i > b) path += std::fabs(raw[i].close - raw[i - 1].close);
  }
  leg.duration_ms = saturating_difference(raw[e].time_ms, raw[b].time_ms);
  const double move = std::fabs(s.end_price - s.start_price);
  leg.price_range = s.high - s.low;
  leg.price_velocity = move / static_cast<double>(leg.duration_bars);
  // The net move uses the segment's end prices while the path uses closes, so the ratio can exceed
  // 1 and is capped. Closes 10, 12, 11, 13 give a path of 5, and a move of 3 then yields 0.6. A
  // single bar has no path and yields 0.
  leg.range_efficiency = path > 0 ? std::min(1.0, move / path) : 0.0;
  return leg;
}

std::vector<Divergence> detect_divergences(std::span<const ChanRawBar> raw, std::span<const MomentumPoint> momentum,
                                           std::span<const ChanSegment> segments,
                                           std::span<const Zhongshu> centres,
                                           std::optional<std::span<const Trend>> trends, ChanGeneration generation) {
  std::vector<Divergence> out;
  if (centres.empty() || segments.empty()) return out;
  const Scan scan(raw, momentum, segments, trends, generation);
  for (const Zhongshu& z : centres) {
    if (auto d = scan.at(z)) out.push_back(std::move(*d));
  }
  return out;
}

}  // namespace divergence
}  // namespace vd::chan_core
