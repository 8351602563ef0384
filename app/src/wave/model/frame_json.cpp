#include "wave/model/frame_json.hpp"

#include <algorithm>
#include <array>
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
    if (previous.frame == nullptr || previous.layout == nullptr ||
        previous.layout->candidates.size() != previous.frame->candidates.size() ||
        previous.layout->candidate_lists.size() != previous.frame->candidates.size()) {
      return;
    }
    previous_ = previous;
    for (std::size_t i = 0; i < previous.frame->candidates.size(); ++i) {
      earlier_.emplace(previous.frame->candidates[i].id, i);
    }
  }

  template <class F>
  void part(JsonWriter<ByteBuffer>& w, FramePart part, F&& write) {
    const std::size_t begin = w.sink().size();  // right after the member's key
    const auto index = static_cast<std::size_t>(part);
    if (previous_.frame != nullptr && same_part(part, frame_, *previous_.frame)) {
      w.raw_value(earlier_text(previous_.layout->parts[index]));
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
      // The copied candidate's lists lie where they lay in it.
      for (std::size_t k = 0; k < kCandidatePartCount; ++k) {
        const TextSpan at = previous_.layout->candidate_lists[it->second][k];
        lists[k] = {at.begin - old.begin + begin, at.end - old.begin + begin};
      }
    } else {
      EarlierLists from{*this, before, before != nullptr ? it->second : 0, lists};
      serialize_candidate(w, c, from);
    }
    layout_.candidates.push_back({begin, w.sink().size()});
    layout_.candidate_lists.push_back(lists);
  }

 private:
  // The evidence lists of a changed candidate, each copied from the earlier
  // text of the same candidate when it is equal there.
  struct EarlierLists {
    const ReusedFrameText& text;
    const PublicCandidate* before;
    std::size_t index;
    std::array<TextSpan, kCandidatePartCount>& spans;

    void list(JsonWriter<ByteBuffer>& w, CandidatePart part, std::span<const WaveRuleEvidence> items) {
      const std::size_t begin = w.sink().size();  // right after the list's key
      const auto k = static_cast<std::size_t>(part);
      if (before != nullptr && same_items(items, list_of(*before, part))) {
        w.raw_value(text.earlier_text(text.previous_.layout->candidate_lists[index][k]));
      } else {
        write_rule_evidence_list(w, items);
      }
      spans[k] = {begin, w.sink().size()};
    }
  };

  // A list taken from the earlier frame shares its items with it: equal
  // without reading them.
  static bool same_items(std::span<const WaveRuleEvidence> a, std::span<const WaveRuleEvidence> b) {
    return (a.data() == b.data() && a.size() == b.size()) || std::ranges::equal(a, b);
  }

  std::string_view earlier_text(TextSpan span) const { return previous_.text.substr(span.begin, span.end - span.begin); }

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
  std::unordered_map<std::string_view, std::size_t> earlier_;
};

}  // namespace

FrameTextWithLayout write_frame_text(const PublicWaveFrame& frame, const WrittenFrameRef& previous) {
  FrameTextWithLayout out;
  const std::size_t room = previous.text.empty() ? 4096 : previous.text.size() + previous.text.size() / 8;
  ByteBuffer buffer(take_text_storage(room));
  JsonWriter<ByteBuffer> w(buffer);
  ReusedFrameText parts(frame, previous, out.layout);
  serialize_frame_parts(w, frame, parts);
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
