// Helpers shared by the segment search and the segment hypotheses; not part
// of the library's interface.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chan_core/segment.hpp"

namespace vd::chan_core::segment::detail {

inline double upper(const Stroke& b) { return std::max(b.start_price, b.end_price); }
inline double lower(const Stroke& b) { return std::min(b.start_price, b.end_price); }

// The raw index and time of a stroke's high end and low end.
inline std::pair<std::size_t, std::int64_t> high_end(const Stroke& b) {
  return b.start_price >= b.end_price ? std::pair{b.start_raw_index, b.start_time_ms}
                                      : std::pair{b.end_raw_index, b.end_time_ms};
}
inline std::pair<std::size_t, std::int64_t> low_end(const Stroke& b) {
  return b.start_price <= b.end_price ? std::pair{b.start_raw_index, b.start_time_ms}
                                      : std::pair{b.end_raw_index, b.end_time_ms};
}

inline ChanDirection opposite(ChanDirection d) { return d == ChanDirection::Up ? ChanDirection::Down : ChanDirection::Up; }

// ASCII only, as in the C locale; ids are built many times per stroke in the
// hypothesis replay, where the locale-aware call showed.
inline std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A stroke kept by the group only when strictly better, so ties keep the
// earlier one.
inline void take_stroke(FeatureExtremes& ex, ChanDirection dir, const Stroke& b, std::size_t index) {
  const bool high_better = dir == ChanDirection::Down ? upper(b) < ex.high : upper(b) > ex.high;
  const bool low_better = dir == ChanDirection::Up ? lower(b) > ex.low : lower(b) < ex.low;
  if (high_better) ex.high = upper(b), ex.high_bi_index = index;
  if (low_better) ex.low = lower(b), ex.low_bi_index = index;
}

inline bool includes(const FeatureExtremes& g, const Stroke& b) {
  return (g.high >= upper(b) && g.low <= lower(b)) || (g.high <= upper(b) && g.low >= lower(b));
}

inline bool is_fractal(ChanDirection d, const ChanFeatureElement& a, const ChanFeatureElement& b,
                const ChanFeatureElement& c) {
  if (d == ChanDirection::Up) return a.high < b.high && b.high > c.high && a.low < b.low && b.low > c.low;
  return a.high > b.high && b.high < c.high && a.low > b.low && b.low < c.low;
}

inline bool same_endpoint(const ChanSegment& a, const ChanSegment& b) {
  return a.endpoint_feature_fractal.event_raw_index == b.endpoint_feature_fractal.event_raw_index &&
         a.endpoint_feature_fractal.price == b.endpoint_feature_fractal.price;
}

inline bool more_extreme(const ChanSegment& a, const ChanSegment& than) {
  return a.direction == ChanDirection::Up ? a.endpoint_feature_fractal.price > than.endpoint_feature_fractal.price
                                          : a.endpoint_feature_fractal.price < than.endpoint_feature_fractal.price;
}

inline bool has_rule(const ChanEvidence& evidence, std::string_view rule) {
  return std::any_of(evidence.begin(), evidence.end(), [&](const ChanRuleEvidence& e) { return e.rule_id == rule; });
}

// Builds the feature sequence of one start stroke as far as it is read: an
// element is final once the next group has opened, and the last group
// becomes the (developing) last element when the strokes run out. The stroke
// list may grow between reads (the same strokes with more after them), so
// the segment hypotheses extend one sequence instead of rebuilding it.
class FeatureSequence {
 public:
  FeatureSequence(std::span<const Stroke> strokes, std::size_t start, ChanGeneration g)
      : strokes_(strokes), generation_(g), next_(start + 1) {
    if (start >= strokes.size() || strokes[start].direction == ChanDirection::Unknown) {
      done_ = true;
      return;
    }
    direction_ = strokes[start].direction;
    against_ = opposite(direction_);
  }

  bool has(std::size_t k) {
    while (elements_.size() <= k && !done_) step();
    return k < elements_.size();
  }
  const ChanFeatureElement& at(std::size_t k) const { return elements_[k]; }
  std::span<const ChanFeatureElement> built() const { return elements_; }
  std::vector<ChanFeatureElement> take_all() && {
    while (!done_) step();
    return std::move(elements_);
  }

  // The same strokes with more after them.
  void extend(std::span<const Stroke> strokes) { strokes_ = strokes; }
  // Groups every stroke there is so far; the last group stays open.
  void group_available() {
    while (!done_ && consume_next()) {
    }
  }
  // Calls f with the closed elements followed by the open group's element as
  // the last one.
  template <class F>
  auto with_open_group(F&& f) {
    if (open_) elements_.push_back(build_feature_element(strokes_, group_, direction_, elements_.size(), true,
                                                         generation_));
    const std::size_t added = open_ ? 1 : 0;
    auto result = f(std::span<const ChanFeatureElement>(elements_));
    elements_.resize(elements_.size() - added);
    return result;
  }

 private:
  void step() {
    if (consume_next()) return;
    if (open_) finish_group(true);
    done_ = true;
  }

  // Groups the next stroke against the segment; false when there is none.
  bool consume_next() {
    while (next_ < strokes_.size() && strokes_[next_].direction != against_) ++next_;
    if (next_ >= strokes_.size()) return false;
    const std::size_t i = next_++;
    const Stroke& b = strokes_[i];
    if (!open_) {
      open_group(i, ChanDirection::Unknown);
      return true;
    }
    while (true) {
      if (includes(extremes_, b)) {
        group_.bi_indices.push_back(i);
        take_stroke(extremes_, group_.direction, b, i);
        return true;
      }
      const ChanDirection dir =
          upper(b) > extremes_.high && lower(b) > extremes_.low ? ChanDirection::Up : ChanDirection::Down;
      if (group_.direction == ChanDirection::Unknown) {
        // The group's measure changes with its direction; compare again.
        group_.direction = dir;
        extremes_ = group_extremes(strokes_, group_);
        continue;
      }
      finish_group(false);
      open_group(i, dir);
      return true;
    }
  }

  void open_group(std::size_t i, ChanDirection dir) {
    group_ = {{i}, dir};
    extremes_ = {upper(strokes_[i]), lower(strokes_[i]), i, i};
    open_ = true;
  }

  void finish_group(bool is_last) {
    elements_.push_back(build_feature_element(strokes_, group_, direction_, elements_.size(), is_last, generation_));
    open_ = false;
  }

  std::span<const Stroke> strokes_;
  ChanGeneration generation_;
  std::size_t next_;
  ChanDirection direction_ = ChanDirection::Unknown;
  ChanDirection against_ = ChanDirection::Unknown;
  ChanFeatureGroup group_;
  FeatureExtremes extremes_;
  bool open_ = false;
  bool done_ = false;
  std::vector<ChanFeatureElement> elements_;
};

}  // namespace vd::chan_core::segment::detail
