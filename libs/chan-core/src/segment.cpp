/*
 * Builds segments from strokes by looking for a fractal in the feature elements that belong to a
 * start stroke. search moves a middle element along the sequence, candidate_at turns each position
 * into a candidate or nothing, and fill_lists completes the one that is kept. V1 takes the first
 * candidate, while V2 lets Choice compare all of them and record which one replaced which.
 * Candidates of one start share a StartRuns, so it must be created for that same start. The
 * functions at the end complete and confirm segments once they have been found, a segment being
 * confirmed by its successor.
 */
#include "chan_core/segment.hpp"

#include "segment_detail.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace vd::chan_core {

std::string_view destruction_kind_text(ChanDestructionKind k) {
  return k == ChanDestructionKind::Second ? "second" : "first";
}

std::string_view replacement_reason_text(ChanReplacementReason r) {
  switch (r) {
    case ChanReplacementReason::MoreExtremeCompletedEndpoint:
      return "moreExtremeCompletedEndpoint";
    case ChanReplacementReason::MoreExtremeStructurallyCompleteTail:
      return "moreExtremeStructurallyCompleteTail";
    case ChanReplacementReason::MoreExtremeDevelopingEndpoint:
      break;
  }
  return "moreExtremeDevelopingEndpoint";
}

namespace segment {
namespace {

using State = ChanStructureState;
using namespace detail;

// A finished element list read through the same interface.
class FixedSequence {
 public:
  // Only a view is kept, so the caller's elements must outlive this object. has, at and built are
  // the calls search and its helpers make, which lets the same templates run over a
  // FeatureSequence that is still being read.
  explicit FixedSequence(std::span<const ChanFeatureElement> e) : elements_(e) {}
  bool has(std::size_t k) const { return k < elements_.size(); }
  const ChanFeatureElement& at(std::size_t k) const { return elements_[k]; }
  std::span<const ChanFeatureElement> built() const { return elements_; }

 private:
  std::span<const ChanFeatureElement> elements_;
};

// Tells whether an element comes back across the gap between the first and the middle one. Going
// up with a first high of 10 and a middle low of 12, a low of 10 qualifies, as touching is enough,
// while a low of 11 leaves part of the gap open. Going down mirrors this.
bool retraces(ChanDirection d, double first_high, double first_low, double middle_high, double middle_low,
              const ChanFeatureElement& e) {
  if (d == ChanDirection::Up) return e.low <= first_high && e.low < middle_low;
  return e.high >= first_low && e.high > middle_high;
}

// Running values over the strokes from one start stroke, extended as the
// search reads further, so that each candidate of a start costs no more than
// the strokes added since the previous one.
class StartRuns {
 public:
  // `index` is the stroke that supplied the price, and `raw` the bar of that stroke's high or low
  // end, which can be its start or its finish.
  struct Extreme {
    double price;
    std::size_t raw;
    std::int64_t time;
    std::size_t index;
  };
  // Reads strokes[start] at once, so the caller must have checked the index, as search does.
  StartRuns(std::span<const Stroke> strokes, std::size_t start)
      : strokes_(strokes), start_(start), up_(strokes[start].direction == ChanDirection::Up) {}

  // Over strokes start..last.
  double high(std::size_t last) { return at(last).high; }
  double low(std::size_t last) { return at(last).low; }
  // The start stroke's extreme end, then any strictly more extreme stroke end.
  const Extreme& extreme(std::size_t last) { return at(last).extreme; }
  // The latest of each stroke's end, completion and confirmation; a later
  // stroke wins a tie.
  std::pair<std::size_t, std::int64_t> latest(std::size_t last) { return at(last).latest; }

 private:
  struct Run {
    double high;
    double low;
    Extreme extreme;
    std::pair<std::size_t, std::int64_t> latest;
  };

  // Entry i of runs_ covers strokes start_ to start_ + i. `last` must not be below start_, or the
  // unsigned difference wraps. The returned reference is good only until a call with a larger
  // `last` makes the vector grow.
  const Run& at(std::size_t last) {
    while (runs_.size() <= last - start_) {
      const std::size_t i = start_ + runs_.size();
      const Stroke& b = strokes_[i];
      const double price = up_ ? upper(b) : lower(b);
      const auto [raw, time] = up_ ? high_end(b) : low_end(b);
      std::pair<std::size_t, std::int64_t> m{b.end_raw_index, b.end_time_ms};
      // Only a strictly later moment replaces the current one. With an end at bar 40 and both
      // completion and confirmation at 43, the completion moment is kept.
      for (const ChanMoment* c : {&b.structurally_completed_at, &b.confirmed_at}) {
        if (c->complete() && *c->raw_index > m.first) m = {*c->raw_index, *c->time_ms};
      }
      if (runs_.empty()) {
        runs_.push_back({b.high, b.low, {price, raw, time, i}, m});
        continue;
      }
      Run r = runs_.back();
      r.high = std::max(r.high, b.high);
      r.low = std::min(r.low, b.low);
      if (up_ ? price > r.extreme.price : price < r.extreme.price) r.extreme = {price, raw, time, i};
      if (m.first >= r.latest.first) r.latest = m;
      runs_.push_back(r);
    }
    return runs_[last - start_];
  }

  std::span<const Stroke> strokes_;
  std::size_t start_;
  bool up_;
  std::vector<Run> runs_;
};

// Outcome of one middle position: a candidate, nothing at this position, or
// the end of the search.
struct Pending : ChanSegmentCandidate {
  // Number of leading feature elements that fill_lists copies: up to and including the confirming
  // element, or up to the one after the middle if nothing confirms. For middle 1 that is 3 when
  // unconfirmed, and 6 when element 5 confirms.
  std::size_t feature_count = 0;
  std::size_t last_source_bi_index = 0;  // the largest stroke the kept elements read
};

// No candidate and no stop means that the search goes on with the next middle element.
struct Found {
  std::optional<Pending> candidate;
  bool stop = false;
};

// Tests element j as the middle of a fractal with its two neighbours. The caller must have seen
// that j is at least 1 and that element j + 1 exists.
template <class Seq>
Found candidate_at(std::span<const Stroke> strokes, std::size_t s, Seq& seq, StartRuns& runs, std::size_t j,
                   ChanGeneration g) {
  const ChanDirection d = strokes[s].direction;
  const bool up = d == ChanDirection::Up;
  const ChanFeatureElement& first = seq.at(j - 1);
  const ChanFeatureElement& middle = seq.at(j);
  if (!is_fractal(d, first, middle, seq.at(j + 1))) return {};

  // The first two elements decide the kind. Going up, a first high of 10 and a middle low of 12
  // leave a gap and give the second kind; a middle low of 10 merely touches and gives the first.
  const bool gap = up ? middle.low > first.high : middle.high < first.low;
  const ChanDestructionKind kind = gap ? ChanDestructionKind::Second : ChanDestructionKind::First;
  std::optional<std::size_t> confirming;
  if (!gap) {
    // Without a gap, the third element of the fractal is itself the confirming one.
    confirming = j + 1;
  } else {
    // Copies: reading further may grow the sequence and move its elements.
    const double fh = first.high, fl = first.low, mh = middle.high, ml = middle.low;
    // With a gap, some later element has to retrace into it. If the sequence ends first,
    // `confirming` stays empty and the candidate is still returned, as developing.
    for (std::size_t n = j + 2; seq.has(n); ++n) {
      if (retraces(d, fh, fl, mh, ml, seq.at(n))) {
        confirming = n;
        break;
      }
    }
  }
  // Fetched again because the scan above may have moved the elements behind `first` and `middle`.
  // From here on only elements that were already read are used.
  const ChanFeatureElement& mid = seq.at(j);
  const ChanFeatureElement* conf = confirming ? &seq.at(*confirming) : nullptr;
  // A confirming element that is itself developing or only structurally complete does not complete
  // the segment.
  const bool conf_confirmed = conf != nullptr && conf->state == State::Confirmed;

  const std::string_view tag = generation_tag(g);
  const std::string kind_word = up ? "top" : "bottom";
  ChanFeatureFractal fx;
  fx.kind = up ? FractalKind::Top : FractalKind::Bottom;
  fx.price = up ? mid.high : mid.low;
  // k is the stroke that supplied the middle element's extreme. The segment ends with the stroke
  // before it, and the next segment starts at k.
  std::size_t k = up ? mid.high_source_bi_index : mid.low_source_bi_index;
  fx.event_raw_index = up ? mid.high_source_raw_index : mid.low_source_raw_index;
  fx.event_time_ms = up ? mid.high_source_time_ms : mid.low_source_time_ms;
  fx.element_index = mid.sequence_index;
  fx.id = lowered("chan-feature-fx-" + std::string(tag) + "-" + kind_word + "-" + mid.id);
  fx.state = conf_confirmed ? State::Confirmed : State::Candidate;
  if (conf != nullptr) fx.confirmed_at = conf->confirmed_at;
  fx.evidence = {{"SEG-H-001"}, {"SEG-H-002"}, {"SEG-H-003"}};

  // There is no stroke before stroke 0, and k - 1 would wrap round.
  if (k == 0) return {.stop = true};
  // The segment must reach beyond its start stroke: with s = 4, k = 5 would end it on stroke 4
  // itself and is rejected.
  if (k - 1 <= s || k - 1 >= strokes.size()) return {};

  if (g == ChanGeneration::V2) {
    // The end moves to the extreme stroke end between the start and K.
    const StartRuns::Extreme& x = runs.extreme(k - 1);
    // Copied out, since x refers to an entry of the growing run list.
    const double price = x.price;
    const std::size_t raw = x.raw;
    const std::int64_t time = x.time;
    std::size_t m = x.index;
    // m must become the first stroke after the extreme. If the extreme is at the start of stroke
    // 4, the segment ends with stroke 3 and m stays 4; if it is at the finish of stroke 4, that
    // stroke is the last one and m becomes 5.
    if (raw != strokes[m].start_raw_index) {
      ++m;  // the extreme ends stroke m, which is then the last stroke
    } else if (m == 0) {
      // Keeps m - 1 from wrapping; the test below then rejects the position, as 0 is never greater
      // than s.
      m = 1;
    }
    // An extreme at the finish of the last stroke has no following stroke to start from, so it
    // gives no candidate.
    if (m - 1 <= s || m >= strokes.size()) return {};
    k = m;
    fx.price = price;
    fx.event_raw_index = raw;
    fx.event_time_ms = time;
    // The fractal now takes its id from the stroke after the extreme, while element_index still
    // names the middle element.
    fx.id = lowered("chan-feature-fx-" + std::string(tag) + "-" + kind_word + "-" + strokes[m].id);
  }
  fx.event_source_bi_index = k;
  const std::size_t e = k - 1;

  Pending c;
  c.next_start_bi_index = k;
  ChanSegment& seg = c.segment;
  seg.direction = d;
  seg.destruction_kind = kind;
  if (conf_confirmed) {
    seg.state = State::StructurallyComplete;
    seg.structurally_completed_at = conf->confirmed_at;
  } else {
    seg.state = State::Developing;
  }
  // Follows the confirming element's revision, plus one if that element is confirmed: revision 2
  // gives 3. Without a confirming element it is 0.
  seg.revision = saturating_revision((conf != nullptr ? std::uint64_t{conf->revision} : 0) + (conf_confirmed ? 1 : 0));
  seg.start_bi_index = s;
  seg.end_bi_index = e;
  seg.start_bi_id = strokes[s].id;
  seg.end_bi_id = strokes[e].id;
  // Taken over all strokes from s to e, so these can lie beyond the end price; Choice tests
  // exactly that for V2.
  seg.high = runs.high(e);
  seg.low = runs.low(e);
  seg.start_raw_index = strokes[s].start_raw_index;
  seg.start_time_ms = strokes[s].start_time_ms;
  seg.start_price = strokes[s].start_price;
  // The end comes from the fractal and not from stroke e, so that segment and fractal always name
  // the same bar, time and price.
  seg.end_raw_index = fx.event_raw_index;
  seg.end_time_ms = fx.event_time_ms;
  seg.end_price = fx.price;
  seg.id = lowered("chan-segment-" + std::string(tag) + "-" + std::string(direction_text(d)) + "-" + seg.start_bi_id +
                   "-" + seg.end_bi_id);
  // The stroke ids and the leading feature elements are filled in only for
  // the candidate that is kept (fill_lists).
  c.feature_count = std::min(confirming ? *confirming + 1 : j + 2, seq.built().size());
  const auto& last_group = seq.at(c.feature_count - 1).source_bi_indices;
  c.last_source_bi_index = last_group.empty() ? s : last_group.back();
  seg.endpoint_feature_fractal = std::move(fx);
  seg.evidence = {{"SEG-H-001"}, {"SEG-H-002"}, {"SEG-H-003"}, {gap ? "SEG-H-005" : "SEG-H-004"}};
  return {.candidate = std::move(c)};
}

// The second generation keeps the most extreme endpoint of one start,
// preferring a structurally complete candidate to any developing one.
void add_replacement(ChanSegment& n, const ChanSegment& o, std::vector<ChanReplacementLineageEntry> lineage,
                     std::pair<std::size_t, std::int64_t> at);
void take_lineage(ChanSegment& n, std::vector<ChanReplacementLineageEntry> lineage, std::uint32_t revision);

// The second generation keeps the most extreme endpoint of one start,
// preferring a structurally complete candidate to any developing one.
class Choice {
 public:
  // `runs` is the object candidate_at uses as well, and it has to outlive the choice.
  Choice(std::span<const Stroke> strokes, StartRuns& runs) : strokes_(strokes), runs_(runs) {}

  void offer(Pending c) {
    ChanSegment& seg = c.segment;
    const bool up = seg.direction == ChanDirection::Up;
    // The end must lie strictly beyond the start in the segment's direction: an upward segment
    // from 100 that ends at 100 is dropped.
    if (!(up ? seg.end_price > seg.start_price : seg.end_price < seg.start_price)) return;
    seg.evidence.push_back({"SEG-V2-H-004"});
    // No stroke inside may go past the end price; equal is allowed.
    if (!(up ? seg.high <= seg.end_price : seg.low >= seg.end_price)) return;
    seg.evidence.push_back({"SEG-V2-H-005"});

    // A complete candidate first takes over the history of the developing one, either as the same
    // endpoint or as a replacement, and only then competes with the complete one held. If it wins
    // there, hold writes the lineage anew from that complete one.
    if (seg.state == State::StructurallyComplete) {
      if (developing_) {
        if (same_endpoint(seg, developing_->segment)) {
          merge_same_endpoint(seg, developing_->segment);
        } else if (more_extreme(seg, developing_->segment)) {
          // The developing one stays held, so its lineage is copied.
          add_replacement(seg, developing_->segment, developing_->segment.replacement_lineage, moment(c));
        }
      }
      hold(complete_, std::move(c));
    } else {
      // Developing candidates are still tracked after a complete one is held. They can no longer
      // be the result then, but a later complete candidate may refer to them.
      hold(developing_, std::move(c));
    }
  }

  // Empties the choice, hence callable on an rvalue only. A developing candidate is returned only
  // if no complete one was held.
  std::optional<Pending> result() && { return complete_ ? std::move(complete_) : std::move(developing_); }

 private:
  // The replacement moment: the latest moment among the strokes the
  // candidate's feature elements read.
  std::pair<std::size_t, std::int64_t> moment(const Pending& c) {
    return runs_.latest(std::min(c.last_source_bi_index, strokes_.size() - 1));
  }

  // An empty place takes the newcomer. One with the same endpoint replaces the held one without a
  // new lineage entry, a more extreme one replaces it with an entry, and any other is dropped.
  void hold(std::optional<Pending>& held, Pending c) {
    if (!held) {
      held = std::move(c);
    } else if (same_endpoint(c.segment, held->segment)) {
      take_lineage(c.segment, std::move(held->segment.replacement_lineage), held->segment.revision);
      held = std::move(c);
    } else if (more_extreme(c.segment, held->segment)) {
      // The held one is let go, so its lineage moves over.
      const auto at = moment(c);
      // Only the lineage is moved out here; add_replacement still reads the other fields of the
      // held segment, so `held` may be overwritten only afterwards.
      auto lineage = std::move(held->segment.replacement_lineage);
      add_replacement(c.segment, held->segment, std::move(lineage), at);
      held = std::move(c);
    }
  }

  std::span<const Stroke> strokes_;
  StartRuns& runs_;
  std::optional<Pending> developing_;
  std::optional<Pending> complete_;
};

// The stroke ids and the leading feature elements of the kept candidate.
template <class Seq>
ChanSegmentCandidate fill_lists(std::span<const Stroke> strokes, const Seq& seq, Pending p) {
  ChanSegment& seg = p.segment;
  // Both ends are included: strokes 2 to 6 give five ids.
  seg.bi_ids.reserve(seg.end_bi_index - seg.start_bi_index + 1);
  for (std::size_t i = seg.start_bi_index; i <= seg.end_bi_index; ++i) seg.bi_ids.push_back(strokes[i].id);
  const auto built = seq.built();
  // feature_count was capped at the number of elements built when the candidate was made, so the
  // copied range lies within the sequence.
  seg.feature_elements.assign(built.begin(), built.begin() + static_cast<std::ptrdiff_t>(p.feature_count));
  // Drops the two counters that only Pending has.
  return std::move(static_cast<ChanSegmentCandidate&>(p));
}

template <class Seq>
std::optional<ChanSegmentCandidate> search(std::span<const Stroke> strokes, std::size_t s, Seq& seq,
                                           ChanGeneration g) {
  // The index test must come first, because strokes[s] is read next. Fewer than three elements
  // cannot form a fractal.
  if (s >= strokes.size() || strokes[s].direction == ChanDirection::Unknown || !seq.has(2)) return std::nullopt;
  StartRuns runs(strokes, s);
  Choice choice(strokes, runs);
  for (std::size_t j = 1; seq.has(j + 1); ++j) {
    Found found = candidate_at(strokes, s, seq, runs, j, g);
    if (found.stop) break;
    if (!found.candidate) continue;
    // V1 is done at the first candidate, even a developing one, and never consults Choice.
    if (g == ChanGeneration::V1) return fill_lists(strokes, seq, std::move(*found.candidate));
    choice.offer(std::move(*found.candidate));
  }
  // A stop ends the loop but not the choice: whatever was held up to that point is still the
  // result.
  auto kept = std::move(choice).result();
  if (!kept) return std::nullopt;
  return fill_lists(strokes, seq, std::move(*kept));
}

// The later of two moments by raw index; `a` wins a tie.
ChanMoment later(const ChanMoment& a, const ChanMoment& b) { return *b.raw_index > *a.raw_index ? b : a; }

// Structural completion when both members are present, else confirmation.
std::optional<ChanMoment> own_moment(const ChanSegment& s) {
  // A moment counts only if it has both bar and time, so callers may dereference both members of
  // the result.
  if (s.structurally_completed_at.complete()) return s.structurally_completed_at;
  if (s.confirmed_at.complete()) return s.confirmed_at;
  return std::nullopt;
}

void add_replacement(ChanSegment& n, const ChanSegment& o, std::vector<ChanReplacementLineageEntry> lineage,
                     std::pair<std::size_t, std::int64_t> at) {
  ChanReplacementLineageEntry entry;
  entry.replaced_candidate_id = o.id;
  entry.replaced_state = o.state;
  entry.replaced_end_bi_index = o.end_bi_index;
  entry.replaced_end_bi_id = o.end_bi_id;
  entry.replaced_endpoint_feature_fractal_id = o.endpoint_feature_fractal.id;
  entry.replaced_endpoint_raw_index = o.endpoint_feature_fractal.event_raw_index;
  entry.replaced_endpoint_time_ms = o.endpoint_feature_fractal.event_time_ms;
  entry.replaced_endpoint_price = o.endpoint_feature_fractal.price;
  entry.replacement_candidate_id = n.id;
  entry.replacement_state = n.state;
  entry.replacement_end_bi_index = n.end_bi_index;
  entry.replacement_end_bi_id = n.end_bi_id;
  entry.replacement_endpoint_feature_fractal_id = n.endpoint_feature_fractal.id;
  entry.replacement_endpoint_raw_index = n.endpoint_feature_fractal.event_raw_index;
  entry.replacement_endpoint_time_ms = n.endpoint_feature_fractal.event_time_ms;
  entry.replacement_endpoint_price = n.endpoint_feature_fractal.price;
  std::tie(entry.replaced_at_raw_index, entry.replaced_at_time_ms) = at;
  // The replaced segment's state is looked at first. A complete one gives the tail reason; a
  // developing one replaced by a complete one gives the completed reason; two developing ones give
  // the developing reason.
  if (o.state == State::StructurallyComplete) {
    entry.reason = ChanReplacementReason::MoreExtremeStructurallyCompleteTail;
  } else if (n.state == State::StructurallyComplete) {
    entry.reason = ChanReplacementReason::MoreExtremeCompletedEndpoint;
  } else {
    entry.reason = ChanReplacementReason::MoreExtremeDevelopingEndpoint;
  }
  // The history passed in comes first, so the newest replacement is always the last entry.
  lineage.push_back(std::move(entry));
  n.replacement_lineage = std::move(lineage);
  n.evidence.push_back({"SEG-V2-H-003"});
  // Counts up from the new segment's own revision and ignores that of the replaced one, unlike
  // take_lineage, which keeps the larger of the two.
  n.revision = saturating_revision(std::uint64_t{n.revision} + 1);
}

void take_lineage(ChanSegment& n, std::vector<ChanReplacementLineageEntry> lineage, std::uint32_t revision) {
  // Overwrites any lineage n already had. The rule id is added only if there is a history to vouch
  // for and it is not listed yet.
  n.replacement_lineage = std::move(lineage);
  if (!n.replacement_lineage.empty() && !has_rule(n.evidence, "SEG-V2-H-003")) n.evidence.push_back({"SEG-V2-H-003"});
  n.revision = std::max(n.revision, revision);
}

}  // namespace

// The group must hold at least one stroke. The first one sets both extremes, and the rest are
// folded in according to the group's direction.
FeatureExtremes group_extremes(std::span<const Stroke> strokes, const ChanFeatureGroup& group) {
  const std::size_t first = group.bi_indices.front();
  FeatureExtremes ex{upper(strokes[first]), lower(strokes[first]), first, first};
  for (std::size_t k = 1; k < group.bi_indices.size(); ++k) {
    take_stroke(ex, group.direction, strokes[group.bi_indices[k]], group.bi_indices[k]);
  }
  return ex;
}

ChanFeatureElement build_feature_element(std::span<const Stroke> strokes, const ChanFeatureGroup& group,
                                         ChanDirection segment_direction, std::uint64_t sequence_index,
                                         bool is_last, ChanGeneration generation) {
  ChanFeatureElement e;
  const Stroke& first = strokes[group.bi_indices.front()];
  const Stroke& last = strokes[group.bi_indices.back()];
  // Named after the group's first stroke only, so the id stays the same when further strokes join
  // the group.
  e.id = lowered("chan-feature-" + std::string(generation_tag(generation)) + "-" +
                 std::string(direction_text(segment_direction)) + "-" + first.id);
  e.segment_direction = segment_direction;
  e.sequence_index = sequence_index;
  e.source_bi_indices = group.bi_indices;
  e.source_bi_ids.reserve(group.bi_indices.size());
  // The last element of a sequence is developing even if all its strokes are confirmed. Otherwise
  // one developing stroke outweighs structurally complete ones, and the element is confirmed only
  // if neither kind occurs.
  bool developing = is_last;
  bool complete = false;
  for (std::size_t i : group.bi_indices) {
    const Stroke& b = strokes[i];
    e.source_bi_ids.push_back(b.id);
    developing = developing || b.state == State::Developing;
    complete = complete || b.state == State::StructurallyComplete;
    if (b.confirmed_at.raw_index) {
      e.confirmed_at.raw_index = std::max(e.confirmed_at.raw_index.value_or(0), *b.confirmed_at.raw_index);
    }
    if (b.confirmed_at.time_ms) {
      // Tests for a value instead of using value_or(0), because a negative time would lose against
      // 0. Bar and time maxima are taken separately.
      e.confirmed_at.time_ms = e.confirmed_at.time_ms ? std::max(*e.confirmed_at.time_ms, *b.confirmed_at.time_ms)
                                                      : *b.confirmed_at.time_ms;
    }
  }
  e.start_raw_index = first.start_raw_index;
  e.end_raw_index = last.end_raw_index;
  e.start_time_ms = first.start_time_ms;
  e.end_time_ms = last.end_time_ms;
  const FeatureExtremes ex = group_extremes(strokes, group);
  e.high = ex.high;
  e.low = ex.low;
  e.high_source_bi_index = ex.high_bi_index;
  e.low_source_bi_index = ex.low_bi_index;
  std::tie(e.high_source_raw_index, e.high_source_time_ms) = high_end(strokes[ex.high_bi_index]);
  std::tie(e.low_source_raw_index, e.low_source_time_ms) = low_end(strokes[ex.low_bi_index]);
  e.merge_direction = group.direction;
  if (developing) {
    e.state = State::Developing;
  } else if (complete) {
    e.state = State::StructurallyComplete;
  } else {
    e.state = State::Confirmed;
  }
  // The maxima above are gathered regardless of state, so they are discarded here unless the
  // element is confirmed.
  if (e.state != State::Confirmed) e.confirmed_at = {};
  // Counts the strokes merged into the first: a single stroke gives 0, three give 2.
  e.revision = saturating_revision(group.bi_indices.size() - 1);
  return e;
}

std::vector<ChanFeatureElement> build_feature_sequence(std::span<const Stroke> strokes, std::size_t start,
                                                       ChanGeneration generation) {
  return FeatureSequence(strokes, start, generation).take_all();
}

// Returns a position within `elements`, not a sequence_index. If `first` is at or past the end,
// there is no result.
std::optional<std::size_t> find_second_kind_confirmation(ChanDirection d, double first_high, double first_low,
                                                         double middle_high, double middle_low,
                                                         std::span<const ChanFeatureElement> elements,
                                                         std::size_t first) {
  for (std::size_t n = first; n < elements.size(); ++n) {
    if (retraces(d, first_high, first_low, middle_high, middle_low, elements[n])) return n;
  }
  return std::nullopt;
}

std::optional<ChanSegmentCandidate> build_segments(std::span<const Stroke> strokes, std::size_t start,
                                                   std::span<const ChanFeatureElement> elements,
                                                   ChanGeneration generation) {
  // The elements carry stroke indexes, so `strokes` must be the same list they were built from.
  FixedSequence seq(elements);
  return search(strokes, start, seq, generation);
}

std::vector<ChanSegment> chain_segments_v1(std::span<const Stroke> strokes) {
  std::vector<ChanSegment> segments;
  if (strokes.size() < 5) return segments;
  // Each round starts where the previous segment said the next one begins: a segment over strokes
  // 0 to 2 continues at 3. A stroke of unknown direction ends the chain.
  for (std::size_t s = 0; s < strokes.size() && strokes[s].direction != ChanDirection::Unknown;) {
    // Feature elements depend on the start stroke, so each start reads its own sequence.
    FeatureSequence seq(strokes, s, ChanGeneration::V1);
    auto found = search(strokes, s, seq, ChanGeneration::V1);
    if (!found) break;
    // Read before the segment is moved into the list.
    const bool developing = found->segment.state == State::Developing;
    segments.push_back(std::move(found->segment));
    // A developing segment is always the last of the chain. The second test guarantees progress,
    // without which the loop could repeat the same start.
    if (developing || found->next_start_bi_index <= s) break;
    s = found->next_start_bi_index;
  }
  confirm_segments(segments, ChanGeneration::V1);
  return segments;
}

std::optional<std::pair<std::size_t, std::int64_t>> latest_evidence_point(std::span<const Stroke> strokes,
                                                                          const ChanSegment& segment) {
  // Finds the largest stroke index among the segment's feature elements. These exist only after
  // fill_lists, so a segment without them gives no point.
  std::optional<std::size_t> u;
  for (const ChanFeatureElement& e : segment.feature_elements) {
    for (std::size_t i : e.source_bi_indices) u = std::max(u.value_or(0), i);
  }
  if (!u || strokes.empty()) return std::nullopt;
  u = std::min(*u, strokes.size() - 1);
  if (*u < segment.start_bi_index) return std::nullopt;
  std::optional<std::pair<std::size_t, std::int64_t>> best;
  // Scans from the segment's start to the last stroke read, which may lie beyond its end, with the
  // same tie rules as StartRuns: within a stroke the earlier listed moment wins, between strokes
  // the later stroke.
  for (std::size_t i = segment.start_bi_index; i <= *u; ++i) {
    const Stroke& b = strokes[i];
    std::pair<std::size_t, std::int64_t> m{b.end_raw_index, b.end_time_ms};
    for (const ChanMoment* c : {&b.structurally_completed_at, &b.confirmed_at}) {
      if (c->complete() && *c->raw_index > m.first) m = {*c->raw_index, *c->time_ms};
    }
    if (!best || m.first >= best->first) best = m;
  }
  return best;
}

void record_replacement(std::span<const Stroke> strokes, ChanSegment& n, const ChanSegment& o) {
  const auto at = latest_evidence_point(strokes, n);
  // The history is copied, so `o` stays whole. If no evidence point can be found, the new
  // segment's own end is used as the moment.
  add_replacement(n, o, o.replacement_lineage, at ? *at : std::pair{n.end_raw_index, n.end_time_ms});
}

void merge_same_endpoint(ChanSegment& n, const ChanSegment& h) { take_lineage(n, h.replacement_lineage, h.revision); }

void complete_structure_v2(ChanSegment& s, std::size_t raw_index, std::int64_t time_ms) {
  // The segment's own moment is its completion, else its confirmation, else its end, so there is
  // always a bar to compare with.
  const ChanMoment own = own_moment(s).value_or(ChanMoment{s.end_raw_index, s.end_time_ms});
  // The given moment counts only if it is later. With an own bar of 50, a given 53 is adopted and
  // raises the revision, while a given 50 changes neither. s.state is left as it was.
  const bool moved = raw_index > *own.raw_index;
  const ChanMoment at = moved ? ChanMoment{raw_index, time_ms} : own;
  s.structurally_completed_at = at;
  s.endpoint_feature_fractal.state = State::Confirmed;
  s.endpoint_feature_fractal.confirmed_at = at;
  s.evidence.push_back({"SEG-V2-H-002"});
  if (moved) s.revision = saturating_revision(std::uint64_t{s.revision} + 1);
}

// All tests come before the first write, so a false result leaves `p` untouched. A successor that
// is still developing confirms nothing.
bool confirm_by_successor(ChanSegment& p, const ChanSegment& next, ChanGeneration generation) {
  if (p.state != State::StructurallyComplete || next.state == State::Developing) return false;
  auto at = own_moment(next);
  if (!at) return false;
  if (generation == ChanGeneration::V2) {
    const auto own = own_moment(p);
    if (!own) return false;
    // V2 never dates a confirmation before the segment's own completion: with its own bar at 60
    // and the successor's at 55 it records 60, where V1 records 55.
    at = later(*own, *at);
  }
  p.state = State::Confirmed;
  p.confirmed_at = *at;
  p.revision = saturating_revision(std::uint64_t{p.revision} + 1);
  p.evidence.push_back({"SEG-H-006"});
  if (generation == ChanGeneration::V2) p.evidence.push_back({"SEG-V2-H-001"});
  return true;
}

void confirm_segments(std::vector<ChanSegment>& segments, ChanGeneration generation) {
  // Goes through neighbouring pairs from the front. The last segment has no successor and keeps
  // its state; with fewer than two segments nothing happens.
  for (std::size_t i = 1; i < segments.size(); ++i) confirm_by_successor(segments[i - 1], segments[i], generation);
}

}  // namespace segment
}  // namespace vd::chan_core
