/*
 * Finds the first, second and third buy and sell points of both generations and returns them in
 * one sorted list. First points come from confirmed divergences, second points from the three
 * segments that begin with a first point's confirming segment, and third points from the three
 * that begin with a centre's exit segment. In the second generation the raw bars also test each
 * point against its invalidation price. The first points must go through that test before the
 * second ones are sought, since it can take away the confirmation they depend on.
 */
#include "chan_core/bsp.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "segment_detail.hpp"

namespace vd::chan_core {

namespace {

// The JSON text and the name that goes into ids, by kind.
struct KindNames {
  std::string_view text;
  std::string_view name;
};
// Looked up by the numeric value of the kind, so the rows must keep the order of the enum.
constexpr KindNames kKindNames[] = {
    {"firstBuy", "FirstBuy"},   {"secondBuy", "SecondBuy"},   {"thirdBuy", "ThirdBuy"},
    {"firstSell", "FirstSell"}, {"secondSell", "SecondSell"}, {"thirdSell", "ThirdSell"},
};

}  // namespace

std::string_view buy_sell_point_kind_text(BuySellPointKind k) { return kKindNames[static_cast<int>(k)].text; }

namespace bsp {
namespace {

using State = ChanStructureState;
using Kind = BuySellPointKind;
using segment::detail::lowered;

std::string_view variant_name(Kind k) { return kKindNames[static_cast<int>(k)].name; }

bool is_sell(Kind k) { return k == Kind::FirstSell || k == Kind::SecondSell || k == Kind::ThirdSell; }

bool complete(State s) { return s == State::StructurallyComplete || s == State::Confirmed; }
// Also lets in a segment still open at the right edge, which the second generation accepts as the
// confirming one.
bool live(State s) { return s == State::Developing || complete(s); }

// The moment raised to (r, t) when it has both members; else unchanged.
ChanMoment raised(const ChanMoment& own, std::size_t r, std::int64_t t) {
  // The time moves with the index: a moment at bar 40 raised to bar 45 takes the given time, while
  // raised to 38 or 40 it keeps its own. An incomplete moment stays as it is, so a stage not
  // reached yet is not made to look reached.
  if (!own.complete()) return own;
  return {std::max(*own.raw_index, r), r > *own.raw_index ? t : *own.time_ms};
}
// Reads both members of the second moment unchecked, so callers test it with complete() first.
ChanMoment raised(const ChanMoment& own, const ChanMoment& to) { return raised(own, *to.raw_index, *to.time_ms); }

// The first generation's event of a confirming segment: its completion, else
// its confirmation; none without either or when it is not complete.
std::optional<ChanMoment> v1_event(const ChanSegment& c) {
  // Without such a moment the first generation makes no point from the segment, whatever its
  // prices.
  if (!complete(c.state)) return std::nullopt;
  if (c.structurally_completed_at.complete()) return c.structurally_completed_at;
  if (c.confirmed_at.complete()) return c.confirmed_at;
  return std::nullopt;
}

std::string point_id(std::string_view tag, Kind k, const std::string& source) {
  // The source is the id of the divergence, first point or centre that the point grew from, which
  // ties the point to its origin and makes the id repeat when the input does.
  return lowered("chan-bsp-" + std::string(tag) + "-" + std::string(variant_name(k)) + "-" + source);
}

ChanEvidence creation_evidence(int point_class, bool v2) {
  static constexpr std::string_view kV1[] = {"BSP1-H-001", "BSP2-H-001", "BSP3-H-001"};
  // The class serves as an index here, so it has to be 1, 2 or 3.
  if (!v2) return {{kV1[point_class - 1]}};
  switch (point_class) {
    case 1:
      return {{"BSP1-V2-H-001"}, {"BSP1-V2-H-002"}, {"BSP1-V2-H-003"}, {"BSP-V2-H-001"}};
    case 2:
      return {{"BSP2-V2-H-001"}, {"BSP2-V2-H-002"}, {"BSP2-V2-H-003"}, {"BSP-V2-H-001"}};
    default:
      return {{"BSP3-V2-H-001"}, {"BSP3-V2-H-002"}, {"BSP3-V2-H-003"}, {"BSP-V2-H-001"}};
  }
}

class Detector {
 public:
  // Keeps only views and pointers into the caller's lists, which must outlive the detector and
  // stay unchanged.
  Detector(std::span<const ChanSegment> segments, std::span<const Zhongshu> centres, std::span<const Trend> trends,
           bool v2)
      : segments_(segments), centres_(centres), trends_(trends), v2_(v2), tag_(v2 ? "v2" : "v1") {
    for (std::size_t i = 0; i < segments.size(); ++i) position_[segments[i].id] = i;
    for (const Zhongshu& z : centres) centre_[z.id] = &z;
  }

  std::vector<BuySellPoint> first_points(std::span<const Divergence> divergences) const {
    std::vector<BuySellPoint> out;
    if (divergences.empty() || centres_.empty()) return out;
    for (const Divergence& d : divergences) {
      if (auto p = first_point(d)) out.push_back(std::move(*p));
    }
    return out;
  }

  std::vector<BuySellPoint> second_points(std::span<const BuySellPoint> firsts) const {
    std::vector<BuySellPoint> out;
    if (firsts.empty() || segments_.empty()) return out;
    for (const BuySellPoint& f : firsts) {
      if (auto p = second_point(f)) out.push_back(std::move(*p));
    }
    return out;
  }

  std::vector<BuySellPoint> third_points() const {
    std::vector<BuySellPoint> out;
    if (centres_.empty() || segments_.empty()) return out;
    for (const Zhongshu& z : centres_) {
      if (auto p = third_point(z)) out.push_back(std::move(*p));
    }
    return out;
  }

 private:
  std::optional<std::size_t> find(const std::string& id) const {
    const auto it = position_.find(id);
    if (it == position_.end()) return std::nullopt;
    return it->second;
  }

  std::optional<BuySellPoint> first_point(const Divergence& d) const {
    if (d.state != State::Confirmed) return std::nullopt;
    const auto c = centre_.find(d.zhongshu_id);
    if (c == centre_.end() || !complete(c->second->state)) return std::nullopt;
    const Zhongshu& z = *c->second;
    const bool bearish = d.kind == DivergenceKind::Bearish;
    const Trend* trend = nullptr;
    for (const Trend& t : trends_) {
      if (!complete(t.state)) continue;
      bool fits = false;
      if (v2_) {
        // The trend must be the one the divergence names, have the divergence's centre as its
        // last, and run the way the divergence speaks against: up for bearish, down for bullish.
        fits = d.classification == DivergenceClassification::Trend && d.context_trend_id &&
               t.id == *d.context_trend_id && !t.center_ids.empty() && t.center_ids.back() == d.zhongshu_id &&
               t.kind == (bearish ? TrendKind::Uptrend : TrendKind::Downtrend);
      } else {
        // Looser than the second generation: the centre may stand anywhere in the trend, and a
        // trend of any kind but the opposite one fits.
        fits = std::find(t.center_ids.begin(), t.center_ids.end(), z.id) != t.center_ids.end() &&
               t.kind != (bearish ? TrendKind::Downtrend : TrendKind::Uptrend);
      }
      // The first match in list order wins, so the order of the trends matters when several
      // contain the centre.
      if (fits) {
        trend = &t;
        break;
      }
    }
    if (trend == nullptr) return std::nullopt;
    const Kind kind = bearish ? Kind::FirstSell : Kind::FirstBuy;
    const auto si = find(d.later_leg.segment_id);
    // The later leg needs a segment after it, since the turn is shown by that one running the
    // other way.
    if (!si || *si + 1 >= segments_.size()) return std::nullopt;
    const ChanSegment& s = segments_[*si];
    const ChanSegment& n = segments_[*si + 1];
    if (n.direction != (bearish ? ChanDirection::Down : ChanDirection::Up)) return std::nullopt;

    BuySellPoint p;
    if (v2_) {
      if (!live(n.state)) return std::nullopt;
      // The point sits at the end of the later leg, while its state follows the segment after it.
      p.event_raw_index = s.end_raw_index;
      p.event_time_ms = s.end_time_ms;
      p.price = s.end_price;
      p.state = n.state;
      // Neither stage may come before the divergence was confirmed: if the next segment completes
      // at bar 50 and the divergence is confirmed at bar 60, the point completes at 60.
      p.structurally_completed_at = raised(n.structurally_completed_at, d.confirmed_at_raw_index, d.confirmed_at_time_ms);
      p.confirmed_at = raised(n.confirmed_at, d.confirmed_at_raw_index, d.confirmed_at_time_ms);
    } else {
      const auto at = v1_event(n);
      if (!at) return std::nullopt;
      // The first generation places the point later, at the moment and end price of the following
      // segment, and marks it confirmed from the start.
      set_event(p, *at, n.end_price);
    }
    p.kind = kind;
    // Taken from the leg's whole range, not its end price, and read again by second_point as the
    // level the pullback must not reach.
    p.invalidation_price = bearish ? s.high : s.low;
    p.trend_id = trend->id;
    p.zhongshu_id = z.id;
    p.divergence_id = d.id;
    p.departure_segment_id = s.id;
    p.confirmation_segment_id = n.id;
    p.source_segment_ids = {d.earlier_leg.segment_id, s.id, n.id};
    p.id = point_id(tag_, kind, d.id);
    p.evidence = creation_evidence(1, v2_);
    return p;
  }

  std::optional<BuySellPoint> second_point(const BuySellPoint& f) const {
    // apply_invalidation has already run over the first points and clears confirmed_at when the
    // price was crossed on or before the confirming bar. The state is not looked at: a point
    // confirmed at bar 20 and crossed at bar 25 keeps its moment and can still lead to a second
    // one.
    if (v2_ && !f.confirmed_at.raw_index) return std::nullopt;
    const auto di = find(f.confirmation_segment_id);
    // The confirming segment d, the pullback p and the renewed move c are neighbours in the list,
    // so two more segments must follow d.
    if (!di || *di + 2 >= segments_.size()) return std::nullopt;
    const ChanSegment& d = segments_[*di];
    const ChanSegment& p = segments_[*di + 1];
    const ChanSegment& c = segments_[*di + 2];
    // The pullback has to end on or after the bar that confirmed the first point; an earlier one
    // was over before that point stood.
    if (v2_ && p.end_raw_index < *f.confirmed_at.raw_index) return std::nullopt;
    const bool sell = is_sell(f.kind);
    const ChanDirection forward = sell ? ChanDirection::Down : ChanDirection::Up;
    const ChanDirection back = sell ? ChanDirection::Up : ChanDirection::Down;
    if (d.direction != forward || p.direction != back || c.direction != forward) return std::nullopt;
    if (!complete(d.state) || !complete(p.state)) return std::nullopt;

    BuySellPoint out;
    if (v2_) {
      // Both members are needed here because raised reads them unchecked; the test at the top
      // covers the index only.
      if (!live(c.state) || !f.confirmed_at.complete()) return std::nullopt;
      out.state = c.state;
      out.structurally_completed_at = raised(c.structurally_completed_at, f.confirmed_at);
      out.confirmed_at = raised(c.confirmed_at, f.confirmed_at);
    } else if (!v1_event(c)) {
      return std::nullopt;
    }
    // For a sell with an invalidation price of 50, a pullback from 42 up to 48 followed by a move
    // ending at 41 holds. A pullback reaching 50 or a move ending at 42 does not, as equality
    // fails.
    const bool holds = sell ? p.high < f.invalidation_price && c.end_price < p.low
                            : p.low > f.invalidation_price && c.end_price > p.high;
    if (!holds) return std::nullopt;
    // Comes after v1_event(c) is known to exist, because the first generation's branch inside
    // reads it unchecked.
    set_pullback_event(out, p, c);
    out.kind = sell ? Kind::SecondSell : Kind::SecondBuy;
    out.invalidation_price = sell ? p.high : p.low;
    out.trend_id = f.trend_id;
    out.zhongshu_id = f.zhongshu_id;
    out.divergence_id = f.divergence_id;
    out.first_point_id = f.id;
    set_segments(out, d, p, c);
    out.id = point_id(tag_, out.kind, f.id);
    out.evidence = creation_evidence(2, v2_);
    return out;
  }

  std::optional<BuySellPoint> third_point(const Zhongshu& z) const {
    if (!complete(z.state) || !z.exit_segment_id) return std::nullopt;
    // The exit segment is the departure; the next two are the pullback and the confirming move.
    const auto di = find(*z.exit_segment_id);
    if (!di || *di + 2 >= segments_.size()) return std::nullopt;
    const ChanSegment& d = segments_[*di];
    const ChanSegment& p = segments_[*di + 1];
    const ChanSegment& c = segments_[*di + 2];
    if (!complete(d.state) || !complete(p.state)) return std::nullopt;

    BuySellPoint out;
    if (v2_) {
      if (!live(c.state)) return std::nullopt;
      out.structurally_completed_at = c.structurally_completed_at;
      if (c.state != State::Confirmed) {
        out.state = c.state;
        out.confirmed_at = c.confirmed_at;
      } else if (z.state != State::Confirmed || !z.confirmed_at.complete()) {
        out.state = State::StructurallyComplete;
      } else if (c.confirmed_at.complete()) {
        out.state = State::Confirmed;
        out.confirmed_at = raised(c.confirmed_at, z.confirmed_at);
      } else {
        out.state = State::StructurallyComplete;
        out.confirmed_at = c.confirmed_at;
      }
    } else if (!v1_event(c)) {
      return std::nullopt;
    }
    // With a band of 100 to 110, a third sell fits an exit ending at 95, a pullback whose high of
    // 98 stays under 100, and a move ending below the pullback's low. The pullback does not get
    // back to the band, and the band's near edge becomes the invalidation price.
    if (d.direction == ChanDirection::Down && d.end_price < z.zd && p.direction == ChanDirection::Up &&
        p.high < z.zd && c.direction == ChanDirection::Down && c.end_price < p.low) {
      out.kind = Kind::ThirdSell;
      out.invalidation_price = z.zd;
    } else if (d.direction == ChanDirection::Up && d.end_price > z.zg && p.direction == ChanDirection::Down &&
               p.low > z.zg && c.direction == ChanDirection::Up && c.end_price > p.high) {
      out.kind = Kind::ThirdBuy;
      out.invalidation_price = z.zg;
    } else {
      return std::nullopt;
    }
    set_pullback_event(out, p, c);
    if (v2_) {
      // The trend is extra information here: unlike a first point, a third point stands without
      // one.
      for (const Trend& t : trends_) {
        if (complete(t.state) && std::find(t.center_ids.begin(), t.center_ids.end(), z.id) != t.center_ids.end()) {
          out.trend_id = t.id;
          break;
        }
      }
    }
    out.zhongshu_id = z.id;
    set_segments(out, d, p, c);
    out.id = point_id(tag_, out.kind, z.id);
    out.evidence = creation_evidence(3, v2_);
    return out;
  }

  static void set_event(BuySellPoint& p, const ChanMoment& at, double price) {
    // Both members of the moment must be present, which holds for what v1_event returns.
    p.event_raw_index = *at.raw_index;
    p.event_time_ms = *at.time_ms;
    p.price = price;
    p.state = State::Confirmed;
  }

  // Second and third points: the pullback's end in the second generation,
  // the confirming segment's completion in the first.
  void set_pullback_event(BuySellPoint& out, const ChanSegment& p, const ChanSegment& c) const {
    if (v2_) {
      out.event_raw_index = p.end_raw_index;
      out.event_time_ms = p.end_time_ms;
      out.price = p.end_price;
    } else {
      set_event(out, *v1_event(c), c.end_price);
    }
  }

  static void set_segments(BuySellPoint& out, const ChanSegment& d, const ChanSegment& p, const ChanSegment& c) {
    out.departure_segment_id = d.id;
    out.pullback_segment_id = p.id;
    out.confirmation_segment_id = c.id;
    out.source_segment_ids = {d.id, p.id, c.id};
  }

  std::span<const ChanSegment> segments_;
  std::span<const Zhongshu> centres_;
  std::span<const Trend> trends_;
  bool v2_;
  std::string_view tag_;
  std::unordered_map<std::string_view, std::size_t> position_;      // a repeated id: the later segment
  std::unordered_map<std::string_view, const Zhongshu*> centre_;  // a repeated id: the later centre
};

}  // namespace

void apply_invalidation(std::span<const ChanRawBar> raw, std::span<BuySellPoint> points) {
  for (BuySellPoint& p : points) {
    // The scan starts on the bar after the event, so the event's own bar cannot break the point.
    // An index at the type's limit is kept as it is, since adding one would wrap to 0 and scan
    // every bar.
    const std::size_t start = p.event_raw_index == std::numeric_limits<std::size_t>::max()
                                  ? p.event_raw_index
                                  : p.event_raw_index + 1;
    const bool sell = is_sell(p.kind);
    for (std::size_t k = start; k < raw.size(); ++k) {
      // Touching the price is enough to break the point.
      const bool crossed = sell ? raw[k].high >= p.invalidation_price : raw[k].low <= p.invalidation_price;
      if (!crossed) continue;
      p.state = State::Invalidated;
      p.invalidated_at = {k, raw[k].time_ms};
      // Stages reached on or after the crossing are taken back. For a point completed at bar 14
      // and confirmed at bar 20, a crossing at 12 clears both moments, one at 17 clears only the
      // confirmation, and one at 25 leaves both.
      if (p.structurally_completed_at.raw_index && *p.structurally_completed_at.raw_index >= k) {
        p.structurally_completed_at = {};
        p.confirmed_at = {};
        p.evidence.push_back({"BSP-V2-H-003"});
      } else if (p.confirmed_at.raw_index && *p.confirmed_at.raw_index >= k) {
        p.confirmed_at = {};
        p.evidence.push_back({"BSP-V2-H-004"});
      }
      p.evidence.push_back({"BSP-V2-H-002"});
      break;
    }
  }
}

Result<std::vector<BuySellPoint>, ChanError> detect_buy_sell_points(std::optional<std::span<const ChanRawBar>> raw,
                                                                    std::span<const ChanSegment> segments,
                                                                    std::span<const Zhongshu> centres,
                                                                    std::span<const Trend> trends,
                                                                    std::span<const Divergence> divergences,
                                                                    bool v2) {
  if (v2 && !raw) return unexpected(ChanError::broken_invariant("V2 BSP requires raw bars"));
  const Detector detect(segments, centres, trends, v2);
  std::vector<BuySellPoint> points = detect.first_points(divergences);
  if (v2) apply_invalidation(*raw, points);
  auto seconds = detect.second_points(points);
  auto thirds = detect.third_points();
  // Marks where the second and third points begin, so that the later pass leaves out the first
  // points; running over them twice would add the same evidence again.
  const std::size_t later_from = points.size();
  points.insert(points.end(), std::make_move_iterator(seconds.begin()), std::make_move_iterator(seconds.end()));
  points.insert(points.end(), std::make_move_iterator(thirds.begin()), std::make_move_iterator(thirds.end()));
  if (v2) apply_invalidation(*raw, std::span(points).subspan(later_from));
  // Bar, then kind, then id settles the order the same way on every run. Points refer to each
  // other by id, so moving them breaks no link.
  std::stable_sort(points.begin(), points.end(), [](const BuySellPoint& a, const BuySellPoint& b) {
    if (a.event_raw_index != b.event_raw_index) return a.event_raw_index < b.event_raw_index;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.id < b.id;
  });
  return points;
}

}  // namespace bsp
}  // namespace vd::chan_core
