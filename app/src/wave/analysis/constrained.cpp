/*
 * Applies a user's constraints to a finished analysis and builds the public answer. The engine's
 * evidence and conflicts are converted first, then a pinned candidate, if there is one, is looked
 * up in the primary frame by rule set, pattern, direction, lineage and anchor points. The outcome
 * of that lookup settles the frame's selection, and the relations, synthesis, frame id and
 * fingerprints are derived again from it in that order. Conflicts are sorted before they are
 * hashed, so the fingerprint does not depend on the order in which they were found.
 */
#include "wave/analysis/constrained.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <utility>

#include "wave/analysis/frame_run.hpp"
#include "wave/analysis/orchestration.hpp"
#include "wave/analysis/payload.hpp"
#include "wave/analysis/relations.hpp"
#include "wave/analysis/worker.hpp"
#include "wave/session/public_id.hpp"
#include "wave/session/sha256_stream.hpp"

namespace vd::wave_session {

namespace {

constexpr std::array<std::string_view, 6> kImpulseLabels{"origin", "one", "two", "three", "four", "five"};

// Null when the target holds another alternative than a point. The pointer looks into `anchor` and
// lives no longer than it.
const project::PointTarget* point_of(const wave_commands::WaveConstraintDto& anchor) {
  return std::get_if<project::PointTarget>(&anchor.target);
}

// The result points into `frame.pivots`, so it is valid only while that frame is alive and
// unchanged.
const wave_types::PublicPivot* find_pivot(const wave_types::PublicWaveFrame& frame, std::string_view id) {
  for (const auto& p : frame.pivots) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Every anchor, in order, takes a point of the candidate that no earlier
// anchor took, with its label, and whose pivot sits at exactly its time and
// (bit for bit) its price.
bool points_fit(const wave_types::PublicCandidate& candidate, const wave_types::PublicWaveFrame& frame,
                std::span<const wave_commands::WaveConstraintDto> anchors) {
  // This test comes before the one for pivots: a pin without anchors fits even a frame that has no
  // pivots.
  if (anchors.empty()) return true;
  if (frame.pivots.empty()) return false;
  // One flag per candidate point, so two identical anchors need two separate points; with only one
  // such point the second anchor fails.
  std::vector<bool> used(candidate.anchors.size(), false);
  for (const auto& anchor : anchors) {
    const auto* target = point_of(anchor);
    // One anchor that is no point, or has no label, makes the whole pin unmatchable.
    if (target == nullptr || !target->label) return false;
    bool found = false;
    for (std::size_t i = 0; i < candidate.anchors.size() && !found; ++i) {
      const auto& point = candidate.anchors[i];
      if (used[i] || point.label != *target->label) continue;
      const auto* pivot = find_pivot(frame, point.pivot_id);
      // Comparing the bits means no tolerance at all: 0.0 and -0.0 differ here, though == would
      // call them equal.
      if (pivot == nullptr || pivot->time_ms != target->time_ms ||
          std::bit_cast<std::uint64_t>(pivot->price) != std::bit_cast<std::uint64_t>(target->price)) {
        continue;
      }
      // Taking the first fitting point cannot block a later anchor. A point that fits two anchors
      // proves they share label, time and price, so any point that fits one fits the other.
      used[i] = true;
      found = true;
    }
    if (!found) return false;
  }
  return true;
}

// A fifth-wave variant re-labels its parent's lineage, so a pinned
// "classic-v5" impulse with all six points stands for any lineage whose
// points fit.
bool lineage_waived(const wave_commands::WavePinnedCandidateDto& pin) {
  // Six anchors that cover six labels means each label occurs exactly once. With "origin" given
  // twice and "five" absent the count is right but the cover fails, and the lineage must then
  // match.
  return pin.rule_set == "classic-v5" && pin.pattern_type == "impulse" && pin.lineage_id.starts_with("v5-lineage:") &&
         pin.anchors.size() == kImpulseLabels.size() &&
         anchors_cover_labels(std::span<const std::string_view>(kImpulseLabels), pin.anchors);
}

const wave_types::PublicCandidate* pinned_match(const wave_types::PublicWaveFrame& primary,
                                                const wave_commands::WavePinnedCandidateDto& pin,
                                                std::string_view analysis_rule_set) {
  if (pin.rule_set != analysis_rule_set) return nullptr;
  const bool waived = lineage_waived(pin);
  for (const auto& c : primary.candidates) {
    // The first fitting candidate in frame order wins. The pointer returned looks into
    // `primary.candidates`, so the caller has to copy what it needs before it replaces the frame.
    if (c.pattern_type == pin.pattern_type && c.direction == pin.direction && (waived || c.lineage_id == pin.lineage_id) &&
        points_fit(c, primary, pin.anchors)) {
      return &c;
    }
  }
  return nullptr;
}

bool names(const WaveConstraintConflict& c, std::string_view id) {
  return std::find(c.constraint_ids.begin(), c.constraint_ids.end(), id) != c.constraint_ids.end();
}

// Reads the analysis fingerprint, version, revision, evidence and conflicts from `r`, so these
// must be final before the call. The values go into an array without keys, so changing their order
// changes every fingerprint.
std::string constrained_fingerprint(const WaveConstrainedResponse& r, std::string_view constraint_fingerprint) {
  const std::string text = wave_types::write_json_text([&](auto& w) {
    w.begin_array();
    w.string(r.analysis.context.result_fingerprint);
    w.u64(r.constraints_version);
    w.u64(r.constraints_revision);
    w.string(constraint_fingerprint);
    serialize_preference_evidence(w, std::span<const WavePreferenceEvidence>(r.preference_evidence));
    serialize_conflicts(w, std::span<const WaveConstraintConflict>(r.conflicts));
    w.end_array();
  });
  return tagged_digest_hex(kCacheTag, "constrained-result", text);
}

}  // namespace

std::string_view conflict_message_key(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"HARD_PATTERN_CONFLICT", "wave.constraintConflict.hardPattern"},
      {"HARD_DIRECTION_CONFLICT", "wave.constraintConflict.hardDirection"},
      {"PINNED_CANDIDATE_MISMATCH", "wave.constraintConflict.pinnedCandidateMismatch"},
      {"CONSTRAINT_PIVOT_NOT_VISIBLE", "wave.constraintConflict.pivotNotVisible"},
      {"HARD_CONSTRAINTS_UNSATISFIED", "wave.constraintConflict.hardUnsatisfied"},
  };
  for (const auto& [known, key] : kKeys) {
    if (code == known) return key;
  }
  return "wave.constraintConflict.generic";
}

// Anchors beyond the labels do no harm, and those without a label count for nothing. An empty
// label list is covered by any anchors.
bool anchors_cover_labels(std::span<const std::string_view> labels,
                          std::span<const wave_commands::WaveConstraintDto> anchors) {
  return std::all_of(labels.begin(), labels.end(), [&](std::string_view label) {
    return std::any_of(anchors.begin(), anchors.end(), [&](const wave_commands::WaveConstraintDto& a) {
      const auto* point = point_of(a);
      return point != nullptr && point->label && *point->label == label;
    });
  });
}

// Sorting brings equal conflicts together, which std::unique needs to drop them all. Each id list
// must already be sorted: {b, a} and {a, b} would count as two different conflicts.
void sort_and_dedupe_conflicts(std::vector<WaveConstraintConflict>& conflicts) {
  // std::string and std::vector compare bytes as unsigned and put a prefix
  // first, which is the order the document promises.
  std::stable_sort(conflicts.begin(), conflicts.end(), [](const auto& a, const auto& b) {
    if (a.code != b.code) return a.code < b.code;
    return a.constraint_ids < b.constraint_ids;
  });
  conflicts.erase(std::unique(conflicts.begin(), conflicts.end(),
                              [](const auto& a, const auto& b) {
                                return a.code == b.code && a.constraint_ids == b.constraint_ids;
                              }),
                  conflicts.end());
}

// Takes the analysis by value and changes it in place, and writes the new primary id back through
// `ids`. A pin that matches nothing is no error: it is answered as a conflict with an empty
// selection.
WaveCommandResult<WaveConstrainedResponse> build_constrained_result(
    WaveAnalysisResponse analysis, const wave_constraints::ValidatedWaveConstraints& constraints,
    const wave_core::frame::FrameConstraintOutcome& outcome, FrameResultIds& ids) {
  WaveConstrainedResponse out;
  out.constraints_version = constraints.set.version;
  out.constraints_revision = constraints.set.revision;

  for (const auto& group : outcome.preferences) {
    for (const auto& m : group.matches) {
      out.preference_evidence.push_back({wave_types::candidate_public_id(m.candidate_id), m.constraint_id, m.matched,
                                         m.bonus_basis_points, m.policy});
    }
  }
  for (const auto& c : outcome.conflicts) {
    WaveConstraintConflict conflict{c.code, c.constraint_ids, std::string(conflict_message_key(c.code))};
    // Ascending ids let the dedupe below recognise the same set listed in another order.
    std::stable_sort(conflict.constraint_ids.begin(), conflict.constraint_ids.end());
    out.conflicts.push_back(std::move(conflict));
  }
  out.empty_due_to_constraints = outcome.empty_due_to_constraints;

  // The primary frame is shared with the cached run: every change goes to a
  // copy (frame_result_mut), so the cache keeps the engine's selection.
  if (const auto& pin = constraints.pinned_candidate) {
    const auto* match = pinned_match(*analysis.primary, *pin, analysis.ruleset.rule_set);
    if (match != nullptr) {
      if (analysis.primary->selected_candidate_id != match->id) {
        // The id is copied first because `match` points into the frame that frame_result_mut may
        // replace, and the pointer might not outlive that.
        std::string id = match->id;
        frame_result_mut(analysis.primary).selected_candidate_id = std::move(id);
      }
    } else {
      // Both the selected and the current candidate are cleared, so the engine's own choice cannot
      // stand in for the pin.
      auto& primary = frame_result_mut(analysis.primary);
      primary.selected_candidate_id.reset();
      primary.current_candidate_id.reset();
      // The engine may have reported this pin already, perhaps together with other ids. The dedupe
      // would keep both records then, since {pin} and {pin, x} are different lists.
      const bool reported = std::any_of(out.conflicts.begin(), out.conflicts.end(), [&](const auto& c) {
        return c.code == kPinnedMismatchCode && names(c, pin->id);
      });
      if (!reported) {
        out.conflicts.push_back({std::string(kPinnedMismatchCode), {pin->id},
                                 std::string(conflict_message_key(kPinnedMismatchCode))});
      }
      out.empty_due_to_constraints = true;
    }
  }
  // The relations and the synthesis follow the primary selection as it now
  // stands; whatever the worker derived before (its parent-to-child evidence
  // included) is dropped with the old synthesis.
  const std::string_view profile = analysis.ruleset.synthesis_profile;
  // Runs with or without a pin, so a primary frame that is still shared gets copied here at the
  // latest.
  const auto relations =
      annotate_mtf_confirmation(frame_result_mut(analysis.primary), analysis.higher.get(), analysis.lower.get());
  analysis.synthesis = summarize_synthesis(*analysis.primary, analysis.higher.get(), analysis.lower.get(), profile);
  append_parent_child_evidence(analysis.synthesis, *analysis.primary, relations, analysis.higher.get(),
                               analysis.lower.get(), profile);
  // The id is a hash of the frame's text, so it has to wait until the selection and the annotation
  // are done.
  ids.primary = frame_result_id(*analysis.primary);

  sort_and_dedupe_conflicts(out.conflicts);
  // Needs the new primary id and the new synthesis; the higher and lower ids are used as they came
  // in.
  analysis.context.result_fingerprint = result_fingerprint(analysis.ruleset, analysis.mapping, ids.primary, ids.higher,
                                                           ids.lower, analysis.synthesis, analysis.warnings);
  // Keeps the order of `applied_ids` and leaves out each id that a conflict names: with a, b, c
  // applied and a conflict on b, the list is a, c.
  for (const auto& id : constraints.applied_ids) {
    const bool conflicted =
        std::any_of(out.conflicts.begin(), out.conflicts.end(), [&](const auto& c) { return names(c, id); });
    if (!conflicted) out.applied_constraint_ids.push_back(id);
  }
  // The move comes first because constrained_fingerprint reads the analysis fingerprint through
  // `out`.
  out.analysis = std::move(analysis);
  out.result_fingerprint = constrained_fingerprint(out, constraints.fingerprint);
  return out;
}

std::string constrained_response_text(const WaveConstrainedResponse& response) {
  return wave_types::write_json_text([&](auto& w) { serialize_constrained_response(w, response); }, 128);
}

WaveCommandResult<std::string> encode_constrained_response(const WaveConstrainedResponse& response) {
  return enforce_payload_limit([&](auto& w) { serialize_constrained_response(w, response); });
}

}  // namespace vd::wave_session
