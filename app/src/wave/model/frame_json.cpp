#include "wave/model/frame_json.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <unordered_map>

#include "wave/model/manual_result.hpp"
#include "wave/model/text_storage.hpp"

namespace vd::wave_types {

std::string frame_text(const PublicWaveFrame& frame) {
  return write_json_text([&](JsonWriter<ByteBuffer>& w) { serialize_frame(w, frame); }, 4096);
}

namespace {

bool same_part(FramePart part, const PublicWaveFrame& a, const PublicWaveFrame& b) {
  switch (part) {
    case FramePart::Pivots:
      return a.pivots == b.pivots;
    case FramePart::Legs:
      return a.legs == b.legs;
    case FramePart::RecursiveStructures:
      return a.recursive_structures == b.recursive_structures;
    case FramePart::CurrentWave:
      return a.current_wave == b.current_wave;
    case FramePart::V5Candidates:
      return a.v5_candidates == b.v5_candidates;
    case FramePart::DevelopingStates:
      return a.developing_states == b.developing_states;
    case FramePart::Diagnostics:
      return a.diagnostics == b.diagnostics;
  }
  return false;
}

// Writes the frame into a buffer, copying what equals the previous frame and
// noting where each part and candidate went.
class ReusedFrameText {
 public:
  ReusedFrameText(const PublicWaveFrame& frame, const WrittenFrameRef& previous, FrameTextLayout& layout)
      : frame_(frame), layout_(layout) {
    layout_.candidates.reserve(frame.candidates.size());
    layout_.candidate_lists.reserve(frame.candidates.size());
    layout_.candidate_items.reserve(frame.candidates.size() + 1);
    layout_.candidate_items.push_back(0);
    if (previous.frame == nullptr || previous.layout == nullptr ||
        previous.layout->candidates.size() != previous.frame->candidates.size() ||
        previous.layout->candidate_lists.size() != previous.frame->candidates.size()) {
      return;
    }
    previous_ = previous;
    layout_.items.reserve(previous.layout->items.size());
    earlier_items_ = previous.layout->candidate_items.size() == previous.frame->candidates.size() + 1 &&
                     previous.layout->candidate_items.back() == previous.layout->items.size();
    for (std::size_t i = 0; i < previous.frame->candidates.size(); ++i) {
      earlier_.emplace(previous.frame->candidates[i].id, i);
    }
    for (std::size_t k = 0; k < kHypothesisListCount; ++k) {
      const auto& was = hypotheses_of(*previous.frame, static_cast<HypothesisList>(k));
      earlier_hypotheses_[k] = previous.layout->hypotheses[k].size() == was.size();
      if (!earlier_hypotheses_[k]) continue;
      for (std::size_t i = 0; i < was.size(); ++i) earlier_hypothesis_at_[k].emplace(was[i].id, i);
    }
  }

  template <class F>
  void part(JsonWriter<ByteBuffer>& w, FramePart part, F&& write) {
    const std::size_t begin = w.sink().size();  // right after the member's key
    const auto index = static_cast<std::size_t>(part);
    if (previous_.frame != nullptr && same_part(part, frame_, *previous_.frame)) {
      const TextSpan old = previous_.layout->parts[index];
      w.raw_value(earlier_text(old));
      // The copied current wave's hypotheses lie where they lay in it.
      if (part == FramePart::CurrentWave) {
        for (std::size_t k = 0; k < kHypothesisListCount; ++k) {
          if (!earlier_hypotheses_[k]) continue;
          for (const TextSpan at : previous_.layout->hypotheses[k]) {
            layout_.hypotheses[k].push_back({at.begin - old.begin + begin, at.end - old.begin + begin});
          }
        }
      }
    } else {
      write();
    }
    layout_.parts[index] = {begin, w.sink().size()};
  }

  void candidate(JsonWriter<ByteBuffer>& w, std::size_t i, const PublicCandidate& c) {
    // Every candidate after the first starts after its comma.
    const std::size_t begin = w.sink().size() + (i > 0 ? 1 : 0);
    const auto it = previous_.frame != nullptr ? earlier_.find(c.id) : earlier_.end();
    const PublicCandidate* before = it != earlier_.end() ? &previous_.frame->candidates[it->second] : nullptr;
    std::array<TextSpan, kCandidatePartCount> lists{};
    // A candidate shared with the previous frame is the same object there.
    if (before != nullptr && (before == &c || *before == c)) {
      const TextSpan old = previous_.layout->candidates[it->second];
      w.raw_value(earlier_text(old));
      // The copied candidate's lists and items lie where they lay in it.
      for (std::size_t k = 0; k < kCandidatePartCount; ++k) {
        const TextSpan at = previous_.layout->candidate_lists[it->second][k];
        lists[k] = {at.begin - old.begin + begin, at.end - old.begin + begin};
      }
      copy_items(earlier_items_of(it->second), old.begin, begin, item_count(c));
    } else {
      EarlierLists from{*this, before, before != nullptr ? it->second : 0, lists};
      serialize_candidate(w, c, from);
    }
    layout_.candidates.push_back({begin, w.sink().size()});
    layout_.candidate_lists.push_back(lists);
    layout_.candidate_items.push_back(layout_.items.size());
  }

  // A hypothesis equal to the previous frame's one of the same id in the same
  // list is copied from there.
  void hypothesis(JsonWriter<ByteBuffer>& w, HypothesisList list, std::size_t i, const PublicWaveHypothesis& h) {
    const std::size_t begin = w.sink().size() + (i > 0 ? 1 : 0);  // after the comma
    const auto k = static_cast<std::size_t>(list);
    std::optional<std::size_t> at;
    if (earlier_hypotheses_[k]) {
      const auto& was = hypotheses_of(*previous_.frame, list);
      // A step mostly keeps the order.
      if (i < was.size() && was[i].id == h.id) {
        at = i;
      } else if (const auto it = earlier_hypothesis_at_[k].find(h.id); it != earlier_hypothesis_at_[k].end()) {
        at = it->second;
      }
      // A list shared with the previous frame holds the very same items. At a
      // frame's bar limit every bar index moves: that member is looked at first.
      if (at && &was[*at] != &h &&
          (was[*at].endpoint_bar_index != h.endpoint_bar_index || !(was[*at] == h))) {
        at.reset();
      }
    }
    if (at) {
      w.raw_value(earlier_text(previous_.layout->hypotheses[k][*at]));
    } else {
      write_hypothesis(w, h);
    }
    layout_.hypotheses[k].push_back({begin, w.sink().size()});
  }

 private:
  // The evidence lists of a changed candidate, each copied from the earlier
  // text of the same candidate when it is equal there.
  struct EarlierLists {
    ReusedFrameText& text;
    const PublicCandidate* before;
    std::size_t index;
    std::array<TextSpan, kCandidatePartCount>& spans;

    void list(JsonWriter<ByteBuffer>& w, CandidatePart part, std::span<const WaveRuleEvidence> items) {
      const std::size_t begin = w.sink().size();  // right after the list's key
      const auto k = static_cast<std::size_t>(part);
      const std::span<const WaveRuleEvidence> was =
          before != nullptr ? list_of(*before, part) : std::span<const WaveRuleEvidence>();
      // The earlier spans of this list's items, when the earlier layout has them.
      std::span<const TextSpan> was_items;
      if (before != nullptr) was_items = text.earlier_items_of(index);
      if (before != nullptr && was_items.size() == item_count(*before)) {
        std::size_t skip = 0;
        for (std::size_t j = 0; j < k; ++j) skip += list_of(*before, static_cast<CandidatePart>(j)).size();
        was_items = was_items.subspan(skip, was.size());
      } else {
        was_items = {};
      }
      if (before != nullptr && same_items(items, was)) {
        const TextSpan at = text.previous_.layout->candidate_lists[index][k];
        w.raw_value(text.earlier_text(at));
        text.copy_items(was_items, at.begin, begin, items.size());
      } else {
        w.begin_array();
        for (std::size_t i = 0; i < items.size(); ++i) {
          const std::size_t item_begin = w.sink().size() + (i > 0 ? 1 : 0);  // after the comma
          if (i < was_items.size() && (&items[i] == &was[i] || items[i] == was[i])) {
            w.raw_value(text.earlier_text(was_items[i]));
          } else {
            write_rule_evidence(w, items[i]);
          }
          text.layout_.items.push_back({item_begin, w.sink().size()});
        }
        w.end_array();
      }
      spans[k] = {begin, w.sink().size()};
    }
  };

  // The earlier spans of the items of the previous frame's candidate `i`;
  // none when the previous layout does not hold them.
  std::span<const TextSpan> earlier_items_of(std::size_t i) const {
    if (!earlier_items_) return {};
    const auto& at = previous_.layout->candidate_items;
    return std::span<const TextSpan>(previous_.layout->items).subspan(at[i], at[i + 1] - at[i]);
  }

  // Appends the `count` earlier item spans of text copied from `from` to
  // `to`. Without them the layout keeps no items at all (finish), so that no
  // later text copies an item from a span it does not know.
  void copy_items(std::span<const TextSpan> earlier, std::size_t from, std::size_t to, std::size_t count) {
    if (earlier.size() != count) {
      items_lost_ = true;
      return;
    }
    for (const TextSpan at : earlier) layout_.items.push_back({at.begin - from + to, at.end - from + to});
  }

 public:
  void finish() {
    if (!items_lost_) return;
    layout_.items.clear();
    layout_.candidate_items.clear();
  }

 private:
  static std::size_t item_count(const PublicCandidate& c) {
    return c.hard_rule_evidence.size() + c.scores.evidence.size() + c.projection.evidence.size();
  }

  // A list taken from the earlier frame shares its items with it: equal
  // without reading them.
  static bool same_items(std::span<const WaveRuleEvidence> a, std::span<const WaveRuleEvidence> b) {
    return (a.data() == b.data() && a.size() == b.size()) || std::ranges::equal(a, b);
  }

  std::string_view earlier_text(TextSpan span) const { return previous_.text.substr(span.begin, span.end - span.begin); }

  static const EntryList<PublicWaveHypothesis>& hypotheses_of(const PublicWaveFrame& f, HypothesisList list) {
    return list == HypothesisList::Live ? f.current_wave.hypotheses : f.current_wave.retired_hypotheses;
  }

  static std::span<const WaveRuleEvidence> list_of(const PublicCandidate& c, CandidatePart part) {
    switch (part) {
      case CandidatePart::HardRuleEvidence:
        return c.hard_rule_evidence;
      case CandidatePart::ScoreEvidence:
        return c.scores.evidence;
      case CandidatePart::ProjectionEvidence:
        return c.projection.evidence;
    }
    return {};
  }

  const PublicWaveFrame& frame_;
  FrameTextLayout& layout_;
  WrittenFrameRef previous_;
  bool earlier_items_ = false;
  bool items_lost_ = false;
  std::unordered_map<std::string_view, std::size_t> earlier_;
  // Whether the previous layout holds the spans of each hypothesis list, and
  // where each id lies in it.
  std::array<bool, kHypothesisListCount> earlier_hypotheses_{};
  std::array<std::unordered_map<std::string_view, std::size_t>, kHypothesisListCount> earlier_hypothesis_at_;
};

}  // namespace

FrameTextWithLayout write_frame_text(const PublicWaveFrame& frame, const WrittenFrameRef& previous) {
  FrameTextWithLayout out;
  const std::size_t room = previous.text.empty() ? 4096 : previous.text.size() + previous.text.size() / 8;
  ByteBuffer buffer(take_text_storage(room));
  JsonWriter<ByteBuffer> w(buffer);
  ReusedFrameText parts(frame, previous, out.layout);
  serialize_frame_parts(w, frame, parts);
  parts.finish();
  out.text = buffer.take();
  return out;
}

std::uint64_t frame_text_size(const PublicWaveFrame& frame) {
  ByteCounter counter;
  JsonWriter<ByteCounter> w(counter);
  serialize_frame(w, frame);
  return counter.size();
}

ModelResult<std::string> manual_result_to_public(std::string_view validity,
                                                 std::span<const PublicManualAnchor> normalized_anchors,
                                                 std::span<const WaveRuleEvidence> findings,
                                                 std::span<const PublicCandidate> alternatives) {
  ByteBuffer text(1024);
  JsonWriter<ByteBuffer> w(text);
  w.begin_array();
  w.u64(1);
  w.string(validity);
  w.begin_array();
  for (const auto& a : normalized_anchors) write_manual_anchor(w, a);
  w.end_array();
  write_rule_evidence_list(w, findings);
  write_candidate_list(w, alternatives);
  w.begin_array();  // the warnings of a manual result: always none
  w.end_array();
  w.end_array();
  return PublicIdBuilder("manual-result").part(text.view()).finish();
}

}  // namespace vd::wave_types
