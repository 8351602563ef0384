/*
 * Turns fractals into strokes. Endpoint selection walks the confirmed fractals once and keeps a
 * stack of positions in the fractal list; neighbouring positions become finished strokes, and the
 * last endpoint may be joined to the candidate fractal for a developing one. One rule, stricter in
 * the second generation, decides in both places whether two fractals may be joined. The functions
 * share no state, so a caller has to pass the same fractal list and settings to each.
 */
#include "chan_core/bi.hpp"

#include <algorithm>
#include <limits>

namespace vd::chan_core::bi {
namespace {

// Highest high and lowest low over any run of combined bars in logarithmic
// time, so that the second generation's "extreme of the stroke" check stays
// cheap when strokes are long.
class RangeExtremes {
 public:
  // An implicit binary tree: bar i sits at slot n + i, slot k joins slots 2k and 2k + 1, and slot
  // 0 is unused. n_ has to be declared before the vectors, because their sizes are computed from
  // it.
  explicit RangeExtremes(std::span<const CombinedBar> bars) : n_(bars.size()), high_(2 * n_), low_(2 * n_) {
    for (std::size_t i = 0; i < n_; ++i) {
      high_[n_ + i] = bars[i].high;
      low_[n_ + i] = bars[i].low;
    }
    // Runs down from n - 1 to 1, so both children are filled before their parent.
    for (std::size_t i = n_; i-- > 1;) {
      high_[i] = std::max(high_[2 * i], high_[2 * i + 1]);
      low_[i] = std::min(low_[2 * i], low_[2 * i + 1]);
    }
  }

  // Over bars first..last, both included.
  std::pair<double, double> high_low(std::size_t first, std::size_t last) const {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    // Climbs with a half-open range l..r and takes a slot whenever an edge does not line up with
    // its parent. With 4 bars, bars 1..3 start as l = 5, r = 8: slot 5 gives bar 1, then slot 3
    // gives bars 2 and 3 together.
    for (std::size_t l = first + n_, r = last + n_ + 1; l < r; l /= 2, r /= 2) {
      if (l & 1) hi = std::max(hi, high_[l]), lo = std::min(lo, low_[l]), ++l;
      if (r & 1) --r, hi = std::max(hi, high_[r]), lo = std::min(lo, low_[r]);
    }
    return {hi, lo};
  }

 private:
  std::size_t n_;
  std::vector<double> high_;
  std::vector<double> low_;
};

// The rule for a stroke from endpoint a to the fractal c of the other kind.
class StrokeRule {
 public:
  StrokeRule(std::span<const CombinedBar> bars, std::uint64_t min_span, ChanGeneration g)
      : min_span_(min_span), v2_(g == ChanGeneration::V2) {
    // The first generation returns from admits before the tree would be read, so it is not built
    // there.
    if (v2_) range_.emplace(bars);
  }

  bool admits(const Fractal& a, const Fractal& c) const {
    if (a.kind == c.kind || combined_span(a, c) < min_span_) return false;
    if (!v2_) return true;
    // c lies beyond a and no covered bar goes past it.
    if (!fractal::more_extreme(c, a)) return false;
    // Keeps the range query's ends in order. The span test alone would let a reversed pair through
    // at a min_span of 1 or less, as it counts such a pair as 1.
    if (a.combined_index > c.combined_index) return false;
    const auto [hi, lo] = range_->high_low(a.combined_index, c.combined_index);
    // Both end bars belong to the run, and a bar that only equals c's price does not spoil the
    // stroke.
    return c.kind == FractalKind::Top ? hi <= c.price : lo >= c.price;
  }

  bool v2() const { return v2_; }

 private:
  std::uint64_t min_span_;
  bool v2_;
  std::optional<RangeExtremes> range_;
};

// Fills in what follows from the two ends alone; state, revision and moments are left to the
// caller. High and low come from the end prices, not from the bars between.
Stroke make_stroke(const Fractal& a, const Fractal& b, ChanGeneration g) {
  Stroke s;
  s.direction = a.kind == FractalKind::Bottom && b.kind == FractalKind::Top   ? ChanDirection::Up
                : a.kind == FractalKind::Top && b.kind == FractalKind::Bottom ? ChanDirection::Down
                                                                              : ChanDirection::Unknown;
  s.id = "chan-bi-";
  s.id += generation_tag(g);
  s.id += '-';
  s.id += direction_text(s.direction);
  s.id += '-';
  s.id += a.id;
  s.id += '-';
  s.id += b.id;
  s.start_fractal_id = a.id;
  s.end_fractal_id = b.id;
  s.start_combined_index = a.combined_index;
  s.end_combined_index = b.combined_index;
  s.combined_span = combined_span(a, b);
  s.start_raw_index = a.event_raw_index;
  s.end_raw_index = b.event_raw_index;
  s.start_time_ms = a.event_time_ms;
  s.end_time_ms = b.event_time_ms;
  s.start_price = a.price;
  s.end_price = b.price;
  s.high = std::max(a.price, b.price);
  s.low = std::min(a.price, b.price);
  s.evidence = {{"BI-H-001"}, {"BI-H-002"}, {"BI-H-003"}};
  if (g == ChanGeneration::V2) {
    s.evidence.push_back({"BI-V2-H-001"});
    s.evidence.push_back({"BI-V2-H-002"});
  }
  return s;
}

}  // namespace

std::uint64_t combined_span(const Fractal& a, const Fractal& b) {
  const std::uint64_t diff = b.combined_index > a.combined_index ? b.combined_index - a.combined_index : 0;
  // Counts both ends: 10 to 14 is 5, and a pair that is reversed or on one bar is 1. The largest
  // difference is returned as it is, since adding one would wrap to 0.
  return diff == std::numeric_limits<std::uint64_t>::max() ? diff : diff + 1;
}

std::vector<std::size_t> select_endpoints(std::span<const Fractal> fractals, std::span<const CombinedBar> bars,
                                          std::uint64_t min_span, ChanGeneration generation) {
  const StrokeRule rule(bars, min_span, generation);
  std::vector<std::size_t> s;
  auto at = [&](std::size_t from_back) -> const Fractal& { return fractals[s[s.size() - 1 - from_back]]; };
  for (std::size_t i = 0; i < fractals.size(); ++i) {
    const Fractal& c = fractals[i];
    if (c.state != ChanStructureState::Confirmed) continue;
    // The first confirmed fractal is taken untested, as there is no stroke yet to hold it against.
    if (s.empty()) {
      s.push_back(i);
      continue;
    }
    const Fractal& t = at(0);
    if (c.kind == t.kind) {
      if (!fractal::more_extreme(c, t)) continue;
      // A more extreme fractal of the same kind moves the endpoint, in v2 only
      // when the stroke leading to it still holds.
      if (!rule.v2() || s.size() == 1 || rule.admits(at(1), c)) s.back() = i;
      continue;
    }
    if (rule.admits(t, c)) {
      s.push_back(i);
      continue;
    }
    // v2: a failing opposite fractal beyond the endpoint before the last one
    // drops the last endpoint and extends the stroke before it.
    if (!rule.v2() || s.size() < 2 || !fractal::more_extreme(c, at(1))) continue;
    s.pop_back();
    // Endpoints alternate in kind, so the new last one is of c's kind and c takes its place,
    // unless that would break the stroke leading there. The dropped endpoint stays dropped either
    // way. With bottom 10, top 20 and then a bottom 9 too close to the top, the top goes and 9
    // replaces 10.
    if (s.size() == 1 || rule.admits(at(1), c)) s.back() = i;
  }
  return s;
}

std::vector<Stroke> build_bis(std::span<const Fractal> fractals, std::span<const std::size_t> endpoints,
                              ChanGeneration generation) {
  std::vector<Stroke> out;
  if (endpoints.size() < 2) return out;
  out.reserve(endpoints.size() - 1);
  for (std::size_t i = 1; i < endpoints.size(); ++i) {
    const Fractal& end = fractals[endpoints[i]];
    Stroke s = make_stroke(fractals[endpoints[i - 1]], end, generation);
    s.structurally_completed_at = end.confirmed_at;
    // The next endpoint is what confirms a stroke: of three endpoints, the first stroke is
    // confirmed when the third one is, while the second stroke is only structurally complete.
    if (i + 1 < endpoints.size()) {
      s.state = ChanStructureState::Confirmed;
      s.confirmed_at = fractals[endpoints[i + 1]].confirmed_at;
      // Added in 64 bits so that a revision at the 32-bit limit reaches the clamp instead of
      // wrapping first.
      s.revision = saturating_revision(std::uint64_t{end.revision} + 1);
    } else {
      s.state = ChanStructureState::StructurallyComplete;
      s.revision = end.revision;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<Stroke> developing_bi(std::span<const Fractal> fractals, std::span<const CombinedBar> bars,
                                    std::span<const std::size_t> endpoints, std::uint64_t min_span,
                                    ChanGeneration generation) {
  if (endpoints.empty()) return std::nullopt;
  const auto candidate = std::find_if(fractals.rbegin(), fractals.rend(),
                                      [](const Fractal& f) { return f.state == ChanStructureState::Candidate; });
  if (candidate == fractals.rend()) return std::nullopt;
  const Fractal& t = fractals[endpoints.back()];
  // A candidate of the last endpoint's own kind fails here as well and yields no stroke.
  if (!StrokeRule(bars, min_span, generation).admits(t, *candidate)) return std::nullopt;
  Stroke s = make_stroke(t, *candidate, generation);
  s.state = ChanStructureState::Developing;
  s.revision = candidate->revision;
  return s;
}

}  // namespace vd::chan_core::bi
