/*
 * Replays strokes one at a time and tracks the segment that may be forming from the current start
 * stroke. Each step asks build_segments for a candidate, which is held as the current hypothesis,
 * promoted to a formal segment, or missing, in which case the tracker tries to replace the last
 * formal segment or move the start. Promotions and dropped hypotheses go into a bounded history.
 * finish hands over the formal segments, the history and the hypothesis still open after the last
 * stroke.
 */
#include "chan_core/hypothesis.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "segment_detail.hpp"

namespace vd::chan_core {

std::string_view hypothesis_state_text(ChanHypothesisState s) {
  switch (s) {
    case ChanHypothesisState::Developing:
      return "developing";
    case ChanHypothesisState::Invalidated:
      return "invalidated";
    case ChanHypothesisState::PromotedToSegment:
      return "promotedToSegment";
    case ChanHypothesisState::Candidate:
      break;
  }
  return "candidate";
}

namespace segment {
namespace {

using namespace detail;
using State = ChanStructureState;
constexpr auto kV2 = ChanGeneration::V2;

// Why a hypothesis was let go; each becomes its one missing-confirmation text.
constexpr std::string_view kStartCannotCarry = "起始笔无法继续建立有效特征序列";
constexpr std::string_view kPromotedElsewhere = "完整破坏确认了新的正式线段端点";
constexpr std::string_view kCannotAdvance = "线段端点无法推进，旧假设失效";
constexpr std::string_view kMoreExtreme = "出现更极端端点，旧假设被替换";
constexpr std::string_view kNoLongerHolds = "新增笔使原线段假设不再满足特征序列条件";

// This id changes whenever the end stroke changes, while the two other ids made in set_ids depend
// on direction and start stroke alone and so survive a moving endpoint.
std::string endpoint_lineage(ChanDirection d, const std::string& start_id, const std::string& end_id) {
  return lowered("chan-segment-hypothesis-endpoint-v2-" + std::string(direction_text(d)) + "-" + start_id + "-" +
                 end_id);
}

// Direction and both stroke ids must already be filled in, since the ids are built from them.
void set_ids(ChanSegmentHypothesis& h) {
  const std::string dir(direction_text(h.direction));
  h.id = lowered("chan-segment-hypothesis-v2-" + dir + "-" + h.start_bi_id);
  h.lineage_id = lowered("chan-segment-hypothesis-lineage-v2-" + dir + "-" + h.start_bi_id);
  h.endpoint_lineage_id = endpoint_lineage(h.direction, h.start_bi_id, h.current_end_bi_id);
}

void bump(std::uint32_t& revision) { revision = saturating_revision(std::uint64_t{revision} + 1); }

// One frame's replay. The working strokes are always a leading part of the
// frame's strokes, passed in whole at every step.
class SegmentHypothesisTracker {
 public:
  // One stroke can trigger several changes, such as a promotion followed by a new candidate from
  // the next start. The pass limit ends the loop even if update keeps asking for more: five
  // strokes allow at most six passes.
  void add_stroke(std::span<const Stroke> working) {
    if (working.size() < 5) return;
    for (std::size_t pass = 0; pass <= working.size(); ++pass) {
      if (!update(working)) return;
    }
  }

  // Moves the tracker's contents out, hence callable only on an expiring tracker. Nothing may be
  // added afterwards.
  ChanSegmentHypotheses finish(std::span<const Stroke> strokes) && {
    ChanSegmentHypotheses out;
    confirm_segments(formal_, kV2);
    out.segments = std::move(formal_);
    out.history = std::move(history_);
    if (current_) {
      out.current = hypothesis_ids(*current_, ChanHypothesisState::Developing,
                                   break_status(current_->direction, current_->feature_elements), std::nullopt);
    } else {
      out.current = drawn_to_extreme(strokes);
    }
    return out;
  }

  // Writes the current hypothesis to the history as invalidated and clears it; without one it does
  // nothing. The replacement lineage is set only when a successor segment is given.
  void invalidate_current(std::string_view reason, const ChanSegment* replacing) {
    if (!current_) return;
    ChanSegmentHypothesis h = hypothesis_ids(*current_, ChanHypothesisState::Invalidated, {std::string(reason)},
                                             std::nullopt);
    h.previous_endpoint_lineage_id = h.endpoint_lineage_id;
    if (replacing != nullptr) {
      h.replacement_endpoint_lineage_id =
          endpoint_lineage(replacing->direction, replacing->start_bi_id, replacing->end_bi_id);
    }
    h.evidence.push_back({"SEG-HYP-V2-004"});
    bump(h.revision);
    remember(std::move(h));
    current_.reset();
  }

 private:
  // One update pass; true when another pass is to run for the same stroke.
  bool update(std::span<const Stroke> w) {
    const std::size_t s = start_;
    // The feature sequence is opened lazily after a restart and then kept between strokes, so it
    // is extended and not rebuilt while the start stays put.
    if (!groups_) {
      if (s >= w.size() || w[s].direction == ChanDirection::Unknown) {
        invalidate_current(kStartCannotCarry, nullptr);
        return false;
      }
      groups_.emplace(w, s, kV2);
    }
    groups_->extend(w);
    groups_->group_available();
    auto c = groups_->with_open_group(
        [&](std::span<const ChanFeatureElement> elements) { return build_segments(w, s, elements, kV2); });

    // The re-anchoring evidence is added once and raises the revision, since each pass builds a
    // fresh candidate that lacks it.
    if (c && reanchored_ && !has_rule(c->segment.evidence, "SEG-V2-H-006")) {
      c->segment.evidence.push_back({"SEG-V2-H-006"});
      bump(c->segment.revision);
    }
    if (c && c->segment.state == State::Developing) {
      hold(std::move(c->segment), kMoreExtreme);
      return false;
    }
    // Promotion must move the start forward. With the start at 4, a next start of 4 would repeat
    // the same work, so the candidate is held instead.
    if (c && c->next_start_bi_index <= s) {
      hold(std::move(c->segment), kCannotAdvance);
      return false;
    }
    if (c) {
      promote(w, std::move(*c));
      // The start has moved, so the strokes already present are tried again from there.
      return true;
    }
    if (replace_last_formal(w)) return true;

    // No candidate from the start.
    if (!formal_.empty() || s != 0) {
      // The start is searched for only while no formal segment exists and it is still 0. As the
      // search sets it to 1 or more, re-anchoring happens at most once in a replay.
      invalidate_current(kNoLongerHolds, nullptr);
      return false;
    }
    // The first segment has not been found: move the start to the first
    // stroke from which one can begin.
    for (std::size_t k = 1; k < w.size(); ++k) {
      if (w[k].direction == ChanDirection::Unknown) continue;
      // Trial starts use a temporary sequence. The one in groups_ belongs to the old start and is
      // dropped by restart_at, to be reopened on the next pass.
      const auto elements = build_feature_sequence(w, k, kV2);
      if (!build_segments(w, k, elements, kV2)) continue;
      reanchored_ = true;
      restart_at(k);
      return true;
    }
    invalidate_current(kNoLongerHolds, nullptr);
    return false;
  }

  // A candidate that is not promoted (yet) becomes the current hypothesis.
  void hold(ChanSegment c, std::string_view reason) {
    // A candidate with the same endpoint refreshes the current hypothesis without a history entry;
    // a different endpoint first records the old one as invalidated.
    if (current_ && !same_endpoint(*current_, c)) invalidate_current(reason, &c);
    current_ = std::move(c);
  }

  void promote(std::span<const Stroke> w, ChanSegmentCandidate c) {
    ChanSegment& g = c.segment;
    // The displaced hypothesis goes into the history before the promotion, so the entries read in
    // the order of events.
    if (current_ && !same_endpoint(*current_, g)) invalidate_current(kPromotedElsewhere, &g);
    // Recorded before the structural completion is fixed.
    remember(hypothesis_ids(g, ChanHypothesisState::PromotedToSegment, {}, g.id));
    complete(w, g);
    // The predecessor must be handled before the push, because afterwards back() would be the new
    // segment itself.
    if (!formal_.empty()) confirm_by_successor(formal_.back(), g, kV2);
    formal_.push_back(std::move(g));
    reanchored_ = false;
    restart_at(c.next_start_bi_index);
  }

  // With no candidate from the start, a structurally complete candidate from
  // the last formal segment's start that reaches further takes its place.
  bool replace_last_formal(std::span<const Stroke> w) {
    if (formal_.empty()) return false;
    const ChanSegment& p = formal_.back();
    const std::size_t ps = p.start_bi_index;
    // A formal segment that has gone past structural completion to confirmed is final here and is
    // not replaced.
    if (p.state != State::StructurallyComplete || ps >= w.size() || w[ps].direction == ChanDirection::Unknown) {
      return false;
    }
    const auto elements = build_feature_sequence(w, ps, kV2);
    auto c2 = build_segments(w, ps, elements, kV2);
    if (!c2 || c2->segment.state != State::StructurallyComplete || !more_extreme(c2->segment, p)) return false;
    // p refers to the element overwritten two lines below, so the replacement has to be recorded
    // while the old segment is still there.
    record_replacement(w, c2->segment, p);
    complete(w, c2->segment);
    formal_.back() = std::move(c2->segment);
    restart_at(c2->next_start_bi_index);
    return true;
  }

  // Fixes the structural completion no earlier than the last one fixed, and
  // remembers it for the next.
  void complete(std::span<const Stroke> w, ChanSegment& g) {
    // Without an evidence point the segment's own end is used. If the last completion was at bar
    // 120 and this evidence is at 115, the result is 120 with its time, which keeps completions
    // from running backwards.
    auto m = latest_evidence_point(w, g).value_or(std::pair{g.end_raw_index, g.end_time_ms});
    if (last_completion_ && last_completion_->first > m.first) m = *last_completion_;
    complete_structure_v2(g, m.first, m.second);
    for (const ChanMoment* at : {&g.structurally_completed_at, &g.confirmed_at}) {
      if (at->complete()) {
        last_completion_ = std::pair{*at->raw_index, *at->time_ms};
        break;
      }
    }
  }

  // Drops the current hypothesis without a history entry, so a caller that wants it recorded must
  // do so first.
  void restart_at(std::size_t start) {
    start_ = start;
    groups_.reset();
    current_.reset();
  }

  void remember(ChanSegmentHypothesis h) {
    history_.push_back(std::move(h));
    if (history_.size() > kHypothesisHistoryLimit) {
      // The oldest entries go first, leaving the newest ones up to the limit.
      history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(kHypothesisHistoryLimit));
    }
  }

  // With no candidate held at the end: from the start stroke to the most
  // extreme stroke end since, in the start stroke's direction.
  std::optional<ChanSegmentHypothesis> drawn_to_extreme(std::span<const Stroke> w) {
    // The start may lie past the last stroke, for example when a promotion used up everything;
    // then there is no open hypothesis.
    const std::size_t s = start_;
    if (s >= w.size() || w[s].direction == ChanDirection::Unknown) return std::nullopt;
    const Stroke& first = w[s];
    const bool up = first.direction == ChanDirection::Up;
    ChanSegmentHypothesis h;
    h.direction = first.direction;
    h.feature_elements =
        groups_ ? groups_->with_open_group([](std::span<const ChanFeatureElement> e) {
          // The elements are copied because the hypothesis outlives the tracker's sequence.
          return std::vector<ChanFeatureElement>(e.begin(), e.end());
        })
                : build_feature_sequence(w, s, kV2);
    std::size_t end = s;
    double extreme = up ? upper(first) : lower(first);
    auto at = up ? high_end(first) : low_end(first);
    h.high = first.high;
    h.low = first.low;
    for (std::size_t i = s; i < w.size(); ++i) {
      const Stroke& b = w[i];
      h.bi_ids.push_back(b.id);
      h.high = std::max(h.high, b.high);
      h.low = std::min(h.low, b.low);
      // Strict comparison keeps the earliest stroke on a tie. For an upward start with upper
      // values 10, 10, 12, 12, 11 the end is the third stroke, yet bi_ids, high and low still
      // cover all five.
      if (up ? upper(b) > extreme : lower(b) < extreme) {
        extreme = up ? upper(b) : lower(b);
        at = up ? high_end(b) : low_end(b);
        end = i;
      }
    }
    h.start_bi_index = s;
    h.current_end_bi_index = end;
    h.start_bi_id = first.id;
    h.current_end_bi_id = w[end].id;
    h.start_raw_index = first.start_raw_index;
    h.start_time_ms = first.start_time_ms;
    h.start_price = first.start_price;
    std::tie(h.current_end_raw_index, h.current_end_time_ms) = at;
    h.current_end_price = extreme;
    h.invalidation_price = h.start_price;
    const bool beyond = up ? extreme > h.start_price : extreme < h.start_price;
    // Developing needs at least three strokes and an extreme strictly beyond the start price;
    // otherwise it is just a candidate.
    h.state = h.bi_ids.size() >= 3 && beyond ? ChanHypothesisState::Developing : ChanHypothesisState::Candidate;
    h.missing_confirmation = break_status(first.direction, h.feature_elements);
    // The start stroke is always in the list, so the subtraction cannot wrap; one stroke gives
    // revision 0.
    h.revision = saturating_revision(h.bi_ids.size() - 1);
    h.evidence = {{"SEG-HYP-V2-001"}, {"SEG-HYP-V2-002"}, {"SEG-HYP-V2-003"}};
    if (reanchored_) {
      h.evidence.push_back({"SEG-V2-H-006"});
      bump(h.revision);
    }
    set_ids(h);
    return h;
  }

  // Raw bar index and time of the last completion fixed, used by complete as a lower bound for the
  // next.
  std::optional<std::pair<std::size_t, std::int64_t>> last_completion_;
  // Set when the start was moved to find the first segment, and cleared by the first promotion.
  bool reanchored_ = false;
  std::optional<ChanSegment> current_;
  std::vector<ChanSegment> formal_;
  std::vector<ChanSegmentHypothesis> history_;
  std::optional<FeatureSequence> groups_;  // open while set
  std::size_t start_ = 0;
};

}  // namespace

// Feeding ever longer prefixes means each decision sees only the strokes known at that step, so
// the history shows hypotheses that a single run over the full list would skip.
ChanSegmentHypotheses replay_segment_hypotheses(std::span<const Stroke> strokes) {
  SegmentHypothesisTracker tracker;
  for (std::size_t n = 1; n <= strokes.size(); ++n) tracker.add_stroke(strokes.first(n));
  return std::move(tracker).finish(strokes);
}

// Copies a segment into a hypothesis with the same endpoints. The start price doubles as the
// invalidation price, and the segment's own evidence comes before the hypothesis entries.
ChanSegmentHypothesis hypothesis_ids(const ChanSegment& g, ChanHypothesisState state,
                                     std::vector<std::string> missing_confirmation,
                                     std::optional<std::string> promoted_segment_id) {
  ChanSegmentHypothesis h;
  h.direction = g.direction;
  h.state = state;
  h.start_bi_index = g.start_bi_index;
  h.current_end_bi_index = g.end_bi_index;
  h.start_bi_id = g.start_bi_id;
  h.current_end_bi_id = g.end_bi_id;
  h.bi_ids = g.bi_ids;
  h.start_raw_index = g.start_raw_index;
  h.current_end_raw_index = g.end_raw_index;
  h.start_time_ms = g.start_time_ms;
  h.current_end_time_ms = g.end_time_ms;
  h.start_price = g.start_price;
  h.current_end_price = g.end_price;
  h.high = g.high;
  h.low = g.low;
  h.feature_elements = g.feature_elements;
  h.missing_confirmation = std::move(missing_confirmation);
  h.invalidation_price = g.start_price;
  h.promoted_segment_id = std::move(promoted_segment_id);
  h.revision = g.revision;
  h.evidence = g.evidence;
  h.evidence.push_back({"SEG-HYP-V2-001"});
  h.evidence.push_back({"SEG-HYP-V2-002"});
  set_ids(h);
  return h;
}

// Tells what is still lacking, judged by the first fractal in the feature sequence. Too few
// elements, or no fractal, gives two messages; the later stages give one. An unknown direction
// counts as having no fractal.
std::vector<std::string> break_status(ChanDirection d, std::span<const ChanFeatureElement> e) {
  if (e.size() < 3) return {"特征序列不足三个有效元素", "尚未完成特征序列破坏"};
  std::optional<std::size_t> j;
  if (d != ChanDirection::Unknown) {
    for (std::size_t k = 1; k + 1 < e.size() && !j; ++k) {
      if (is_fractal(d, e[k - 1], e[k], e[k + 1])) j = k;
    }
  }
  if (!j) return {"尚未形成有效特征序列分型", "尚未完成特征序列破坏"};
  const ChanFeatureElement& first = e[*j - 1];
  const ChanFeatureElement& middle = e[*j];
  // For an upward segment a first element with high 10 and a middle one with low 11 leave a gap; a
  // low of 10 touches and does not.
  const bool gap = d == ChanDirection::Up ? middle.low > first.high : middle.high < first.low;
  // Without a gap the fractal's third element confirms the break, and the loop bound guarantees
  // that it exists. With a gap, a separate confirmation is sought from the element after it.
  std::optional<std::size_t> confirming = *j + 1;
  if (gap) {
    confirming = find_second_kind_confirmation(d, first.high, first.low, middle.high, middle.low, e, *j + 2);
    if (!confirming) return {"尚未完成第二种破坏确认"};
  }
  // Finding the confirming element is not enough: until its state is confirmed the break is
  // reported as not yet sealed.
  if (e[*confirming].state == State::Confirmed) return {"结构完成，等待晋升为正式线段"};
  return {gap ? "第二种破坏确认元素尚未封存" : "第一种破坏确认元素尚未封存"};
}

}  // namespace segment
}  // namespace vd::chan_core
