#include "wave/model/frame_json.hpp"

#include "wave/model/manual_result.hpp"

namespace vd::wave_types {

std::string frame_text(const PublicWaveFrame& frame) {
  return write_json_text([&](JsonWriter<ByteBuffer>& w) { serialize_frame(w, frame); }, 4096);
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
