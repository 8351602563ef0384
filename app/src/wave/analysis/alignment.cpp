#include "wave/analysis/alignment.hpp"

#include <algorithm>

#include "wave/session/public_id.hpp"

namespace vd::wave_session {

namespace {

namespace cs = wave_core::constraints;

// By the candidate's rank, then the parent's id, then the candidate's id.
std::optional<AcceptedChild> first_accepted(std::vector<AcceptedChild> pairs) {
  if (pairs.empty()) return std::nullopt;
  std::stable_sort(pairs.begin(), pairs.end(), [](const AcceptedChild& a, const AcceptedChild& b) {
    if (a.first->rank != b.first->rank) return a.first->rank < b.first->rank;
    if (a.second.auxiliary_candidate_id != b.second.auxiliary_candidate_id) {
      return a.second.auxiliary_candidate_id < b.second.auxiliary_candidate_id;
    }
    return a.first->id < b.first->id;
  });
  return std::move(pairs.front());
}

void select(SharedFrame& frame, const std::string& id) {
  if (frame->selected_candidate_id == id && frame->current_candidate_id == id) return;
  auto& f = frame_result_mut(frame);
  f.selected_candidate_id = id;
  f.current_candidate_id = id;
}

const wave_types::PublicCandidate* find_candidate(const wave_types::PublicWaveFrame* frame, std::string_view id) {
  if (frame == nullptr) return nullptr;
  for (const auto& c : frame->candidates) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

wave_types::JsonValue invalidation_of(const wave_types::PublicWaveFrame* frame, const std::optional<std::string>& id) {
  const auto* c = id ? find_candidate(frame, *id) : nullptr;
  return c ? c->projection.hard_invalidation_levels : wave_types::JsonValue();
}

wave_types::JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? wave_types::JsonValue(*text) : wave_types::JsonValue();
}

}  // namespace

std::optional<MtfSelection> align_frame_selections(SharedFrame& primary, const wave_types::PublicWaveFrame* higher,
                                                   SharedFrame& lower) {
  if (higher == nullptr || !higher->current_candidate_id) return std::nullopt;
  std::optional<AcceptedChild> chosen_lower;
  MtfSelection selection;
  {
    const FrameLookup own(*primary);
    auto chosen = first_accepted(scan_primary_under_parent(own, FrameLookup(*higher), *higher->current_candidate_id));
    if (!chosen) return std::nullopt;
    selection.higher_candidate_id = *higher->current_candidate_id;
    selection.primary_candidate_id = chosen->first->id;
    selection.primary_relation = std::move(chosen->second);
    if (lower) {
      chosen_lower = first_accepted(scan_lower_under_primary(own, selection.primary_candidate_id, FrameLookup(*lower)));
    }
    if (chosen_lower) {
      selection.lower_candidate_id = chosen_lower->first->id;
      selection.lower_relation = std::move(chosen_lower->second);
    }
  }
  // The scans above read the frames as they were; only now are they changed.
  select(primary, selection.primary_candidate_id);
  if (selection.lower_candidate_id) select(lower, *selection.lower_candidate_id);
  return selection;
}

WaveCommandResult<std::optional<WaveFrameRun>> span_pinned_rerun(
    const IncrementalEngine& engine, const LoadedWaveFrame& frame, const FrameRunSettings& settings,
    const WaveFrameRun* cached, const wave_types::PublicCandidate& candidate,
    const wave_types::EntryList<wave_types::PublicPivot>& pivots, const WaveRequestToken& token) {
  const auto pattern = parse_manual_pattern_type(candidate.pattern_type);
  if (!pattern || (candidate.direction != "up" && candidate.direction != "down") || candidate.pivot_ids.empty()) {
    return std::optional<WaveFrameRun>();
  }
  const auto pivot = [&](std::string_view id) -> const wave_types::PublicPivot* {
    for (const auto& p : pivots) {
      if (p.id == id) return &p;
    }
    return nullptr;
  };
  const auto* origin = pivot(candidate.pivot_ids.front());
  const auto* terminal = pivot(candidate.pivot_ids.back());
  const auto label = terminal_label(candidate.pattern_type, candidate.pivot_ids.size());
  if (origin == nullptr || terminal == nullptr || !label) return std::optional<WaveFrameRun>();

  cs::ConstraintSet set;
  const auto hard = [](std::string id, cs::ConstraintTarget target) {
    return cs::ConstraintItem{std::move(id), cs::ConstraintStrength::Hard, std::move(target)};
  };
  set.items.push_back(hard("mtf-span-pattern", cs::PatternTarget{*pattern}));
  set.items.push_back(hard("mtf-span-direction", cs::DirectionTarget{candidate.direction == "up"
                                                                          ? wave_core::WaveDirection::Up
                                                                          : wave_core::WaveDirection::Down}));
  set.items.push_back(
      hard("mtf-span-origin", cs::PointTarget{cs::WavePointLabel::Origin, origin->time_ms, origin->price}));
  set.items.push_back(hard("mtf-span-terminal", cs::PointTarget{static_cast<cs::WavePointLabel>(*label),
                                                                terminal->time_ms, terminal->price}));
  auto run = run_incremental_constrained(engine, frame, settings, cached, set, token);
  if (!run) return unexpected(std::move(run.error()));
  if (find_candidate(run->result.get(), candidate.id) == nullptr) return std::optional<WaveFrameRun>();
  return std::optional<WaveFrameRun>(std::move(*run));
}

wave_types::WaveRuleEvidence parent_to_child_evidence(const MtfSelection& selection,
                                                      const wave_types::PublicWaveFrame& primary,
                                                      const wave_types::PublicWaveFrame* higher,
                                                      const wave_types::PublicWaveFrame* lower,
                                                      std::string_view synthesis_profile) {
  wave_types::WaveRuleEvidence e;
  e.id = wave_types::public_id("mtf-parent-to-child-constraint",
                               {selection.higher_candidate_id, selection.primary_candidate_id,
                                selection.lower_candidate_id ? std::string_view(*selection.lower_candidate_id) : "",
                                synthesis_profile});
  e.registry_id = std::string(synthesis_profile) + ":parent-to-child-constraint-search-v1";
  e.status = "constrained";
  e.message_key = "wave.synthesis.parentChild.constrainedSearch";
  if (const auto* c = find_candidate(&primary, selection.primary_candidate_id); c && !c->pivot_ids.empty()) {
    e.involved_pivot_ids.push_back(c->pivot_ids.back());
  }
  const auto& lower_relation = selection.lower_relation;
  auto inherited = wave_types::JsonValue::object();
  inherited.set("higher", invalidation_of(higher, selection.higher_candidate_id))
      .set("primary", invalidation_of(&primary, selection.primary_candidate_id))
      .set("lower", invalidation_of(lower, selection.lower_candidate_id));
  e.actual = wave_types::JsonValue::object();
  e.actual.set("searchOrder", text_array({"higherParent", "primaryChild", "lowerChild"}))
      .set("higherCandidateId", selection.higher_candidate_id)
      .set("primaryCandidateId", selection.primary_candidate_id)
      .set("lowerCandidateId", optional_text(selection.lower_candidate_id))
      .set("higherRelation", selection.primary_relation.relation)
      .set("lowerRelation", lower_relation ? wave_types::JsonValue(lower_relation->relation) : wave_types::JsonValue())
      .set("higherParentLegLabel", optional_text(selection.primary_relation.leg_label))
      .set("lowerParentLegLabel", optional_text(lower_relation ? lower_relation->leg_label : std::nullopt))
      .set("inheritedInvalidation", std::move(inherited));
  e.expected = wave_types::JsonValue::object();
  e.expected.set("policy", "higher-parent-then-primary-child-then-lower-child")
      .set("requires", text_array({"canonicalAuxiliary", "boundaryAligned", "patternCompatible", "confirmedAuxiliary"}))
      .set("parentInvalidationIsInherited", true);
  return e;
}

}  // namespace vd::wave_session
