// The answer of a constrained analysis: the ordinary analysis plus what the
// user's constraints did to it. The builder turns the engine's preference
// evidence and conflicts into their public form, holds the primary frame's
// selection to the pinned count (or clears it when no candidate matches),
// refreshes the synthesis and fingerprints that depend on the selection, and
// lists the constraints that were applied without conflict.
//
// The primary frame is copied before it is changed, so a frame result shared
// with the cache keeps the engine's own selection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/analysis/response.hpp"
#include "wave/guidance/constraints.hpp"
#include "wave/model/json_writer.hpp"
#include "wave/session/command_error.hpp"
#include "wave_core/frame_candidates.hpp"

namespace vd::wave_session {

inline constexpr std::string_view kPinnedMismatchCode = "PINNED_CANDIDATE_MISMATCH";
inline constexpr std::string_view kFingerprintSerializationText = "wave cache fingerprint serialization failed";

struct WavePreferenceEvidence {
  std::string candidate_id;
  std::string constraint_id;
  bool matched = false;
  std::uint16_t bonus_basis_points = 0;
  std::string policy;
  friend bool operator==(const WavePreferenceEvidence&, const WavePreferenceEvidence&) = default;
};

struct WaveConstraintConflict {
  std::string code;
  std::vector<std::string> constraint_ids;  // ascending bytes
  std::string message_key;
  friend bool operator==(const WaveConstraintConflict&, const WaveConstraintConflict&) = default;
};

struct WaveConstrainedResponse {
  std::uint32_t schema_version = 1;
  std::string result_fingerprint;
  WaveAnalysisResponse analysis;
  std::uint32_t constraints_version = 1;
  std::uint64_t constraints_revision = 0;
  std::vector<std::string> applied_constraint_ids;
  std::vector<WavePreferenceEvidence> preference_evidence;
  std::vector<WaveConstraintConflict> conflicts;
  bool empty_due_to_constraints = false;
};

// The frame-result ids of the three frames; the primary one is replaced when
// the builder changes the primary frame.
struct FrameResultIds {
  std::string primary;
  std::optional<std::string> higher;
  std::optional<std::string> lower;
};

// "wave.constraintConflict.*" for the known codes, ".generic" otherwise.
std::string_view conflict_message_key(std::string_view code);

// True when every label has a point anchor with that label.
bool anchors_cover_labels(std::span<const std::string_view> labels,
                          std::span<const wave_commands::WaveConstraintDto> anchors);

// Conflicts by code, then by their id lists (a prefix first); a conflict
// equal in both to the one before it is dropped.
void sort_and_dedupe_conflicts(std::vector<WaveConstraintConflict>& conflicts);

WaveCommandResult<WaveConstrainedResponse> build_constrained_result(
    WaveAnalysisResponse analysis, const wave_constraints::ValidatedWaveConstraints& constraints,
    const wave_core::frame::FrameConstraintOutcome& outcome, FrameResultIds& ids);

// ---- writers ------------------------------------------------------------------

template <class Sink>
void serialize_preference_evidence(wave_types::JsonWriter<Sink>& w, std::span<const WavePreferenceEvidence> items) {
  w.begin_array();
  for (const auto& e : items) {
    w.begin_object();
    w.key("candidateId");
    w.string(e.candidate_id);
    w.key("constraintId");
    w.string(e.constraint_id);
    w.key("matched");
    w.boolean(e.matched);
    w.key("bonusBasisPoints");
    w.u64(e.bonus_basis_points);
    w.key("policy");
    w.string(e.policy);
    w.end_object();
  }
  w.end_array();
}

template <class Sink>
void serialize_conflicts(wave_types::JsonWriter<Sink>& w, std::span<const WaveConstraintConflict> items) {
  w.begin_array();
  for (const auto& c : items) {
    w.begin_object();
    w.key("code");
    w.string(c.code);
    w.key("constraintIds");
    wave_types::write_string_array(w, std::span<const std::string>(c.constraint_ids));
    w.key("messageKey");
    w.string(c.message_key);
    w.end_object();
  }
  w.end_array();
}

// The nine members in their fixed order.
template <class Sink>
void serialize_constrained_response(wave_types::JsonWriter<Sink>& w, const WaveConstrainedResponse& r) {
  w.begin_object();
  w.key("schemaVersion");
  w.u64(r.schema_version);
  w.key("resultFingerprint");
  w.string(r.result_fingerprint);
  w.key("analysis");
  serialize_analysis_response(w, r.analysis);
  w.key("constraintsVersion");
  w.u64(r.constraints_version);
  w.key("constraintsRevision");
  w.u64(r.constraints_revision);
  w.key("appliedConstraintIds");
  wave_types::write_string_array(w, std::span<const std::string>(r.applied_constraint_ids));
  w.key("preferenceEvidence");
  serialize_preference_evidence(w, std::span<const WavePreferenceEvidence>(r.preference_evidence));
  w.key("conflicts");
  serialize_conflicts(w, std::span<const WaveConstraintConflict>(r.conflicts));
  w.key("emptyDueToConstraints");
  w.boolean(r.empty_due_to_constraints);
  w.end_object();
}

// The document in a fresh buffer (the cache-hit reply path).
std::string constrained_response_text(const WaveConstrainedResponse& response);
// The document through the payload gate.
WaveCommandResult<std::string> encode_constrained_response(const WaveConstrainedResponse& response);

}  // namespace vd::wave_session
