#include "project/wave_settings/wave_settings.hpp"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "project_json/json_writer.hpp"
#include "project/wave_settings/wave_settings_check.hpp"
#include "project/wave_settings/wave_settings_names.hpp"

namespace vd::project {
namespace {

using Json = nlohmann::json;

using namespace wave_names;

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, E e) {
  return names[static_cast<std::size_t>(e)];
}

// ---- writing ----

void write_strings(JsonWriter& w, std::string_view key, const std::vector<std::string>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

void write_constraint(JsonWriter& w, const WaveConstraintDto& c) {
  w.begin_object();
  w.key("id");
  w.string(c.id);
  w.key("strength");
  w.string(name_of(kStrengths, c.strength));
  w.key("target");
  w.begin_object();
  if (const auto* p = std::get_if<PointTarget>(&c.target)) {
    w.key("kind");
    w.string("point");
    w.key("label");
    w.opt_string(p->label);
    w.key("timeMs");
    w.i64(p->time_ms);
    w.key("price");
    w.f64(p->price);
  } else if (const auto* t = std::get_if<PatternTarget>(&c.target)) {
    w.key("kind");
    w.string("pattern");
    w.key("patternType");
    w.string(t->pattern_type);
  } else {
    w.key("kind");
    w.string("direction");
    w.key("direction");
    w.string(std::get<DirectionTarget>(c.target).direction);
  }
  w.end_object();
  w.end_object();
}

void write_constraints(JsonWriter& w, const WaveConstraints& c) {
  w.key("constraints");
  w.begin_object();
  w.key("version");
  w.u64(c.version);
  w.key("revision");
  w.u64(c.revision);
  serialize_constraint_list(w, "items", c.items);
  w.key("pinnedCandidate");
  if (c.pinned_candidate) {
    const auto& p = *c.pinned_candidate;
    w.begin_object();
    w.key("id");
    w.string(p.id);
    w.key("ruleSet");
    w.string(p.rule_set);
    w.key("patternType");
    w.string(p.pattern_type);
    w.key("direction");
    w.string(p.direction);
    w.key("lineageId");
    w.string(p.lineage_id);
    serialize_constraint_list(w, "anchors", p.anchors);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

void write_attempt(JsonWriter& w, const TeachingAttempt& a) {
  w.begin_object();
  w.key("id");
  w.string(a.id);
  w.key("exercise");
  w.string(name_of(kExercises, a.exercise));
  serialize_hint_level(w, a.hint_level);
  w.key("startedAtMs");
  w.u64(a.started_at_ms);
  w.key("completedAtMs");
  w.u64(a.completed_at_ms);
  w.key("cursorIndex");
  w.u64(a.cursor_index);
  w.key("granularity");
  w.string(granularity_label(a.granularity));
  w.key("result");
  w.string(name_of(kResults, a.result));
  w.key("acceptedAlternative");
  w.boolean(a.accepted_alternative);
  w.key("scores");
  w.begin_object();
  const std::pair<std::string_view, std::uint8_t> scores[] = {
      {"ruleValidity", a.scores.rule_validity}, {"structure", a.scores.structure}, {"fibonacci", a.scores.fibonacci},
      {"timing", a.scores.timing},              {"degree", a.scores.degree},       {"risk", a.scores.risk},
      {"alternatives", a.scores.alternatives}};
  for (const auto& [k, v] : scores) {
    w.key(k);
    w.u64(v);
  }
  w.end_object();
  write_strings(w, "matchedCandidateIds", a.matched_candidate_ids);
  write_strings(w, "feedbackRuleIds", a.feedback_rule_ids);
  w.key("checkpointId");
  w.opt_string(a.checkpoint_id);
  w.key("evaluationFingerprint");
  w.opt_string(a.evaluation_fingerprint);
  w.end_object();
}

void write_teaching(JsonWriter& w, const WaveTeaching& t) {
  w.key("teaching");
  w.begin_object();
  w.key("version");
  w.u64(t.version);
  w.key("revision");
  w.u64(t.revision);
  w.key("enabled");
  w.boolean(t.enabled);
  serialize_hint_level(w, t.hint_level);
  w.key("attempts");
  w.begin_array();
  for (const auto& a : t.attempts) write_attempt(w, a);
  w.end_array();
  w.end_object();
}

void write_context(JsonWriter& w, const CandidateContext& c) {
  w.key("candidateContext");
  w.begin_object();
  w.key("ruleSet");
  w.string(c.rule_set);
  w.key("kind");
  w.string(c.kind);
  w.key("patternType");
  w.string(c.pattern_type);
  w.key("direction");
  w.string(c.direction);
  w.key("anchors");
  w.begin_array();
  for (const auto& a : c.anchors) {
    w.begin_object();
    w.key("label");
    w.string(a.label);
    w.key("pivotId");
    w.string(a.pivot_id);
    w.end_object();
  }
  w.end_array();
  w.key("components");
  w.begin_array();
  for (const auto& p : c.components) {
    w.begin_object();
    w.key("sourceCandidateId");
    w.string(p.source_candidate_id);
    w.key("role");
    w.string(p.role);
    w.key("patternType");
    w.string(p.pattern_type);
    w.key("direction");
    w.string(p.direction);
    w.end_object();
  }
  w.end_array();
  w.key("projectionScope");
  w.string(c.projection_scope);
  if (c.v5_variant) {
    const auto& v = *c.v5_variant;
    w.key("v5Variant");
    w.begin_object();
    w.key("variant");
    w.string(v.variant);
    write_strings(w, "parentPivotIds", v.parent_pivot_ids);
    write_strings(w, "childPivotIds", v.child_pivot_ids);
    write_strings(w, "hardRuleIds", v.hard_rule_ids);
    w.key("classificationScope");
    w.string(v.classification_scope);
    write_strings(w, "unresolvedContext", v.unresolved_context);
    w.end_object();
  }
  w.end_object();
}

void write_checkpoint(JsonWriter& w, const WaveCheckpoint& c) {
  w.begin_object();
  w.key("id");
  w.string(c.id);
  w.key("trigger");
  w.string(name_of(kTriggers, c.trigger));
  w.key("sourceId");
  w.opt_string(c.source_id);
  w.key("timeMs");
  w.u64(c.time_ms);
  w.key("cursorIndex");
  w.u64(c.cursor_index);
  w.key("granularity");
  w.string(granularity_label(c.granularity));
  w.key("resultFingerprint");
  w.string(c.result_fingerprint);
  w.key("candidateId");
  w.string(c.candidate_id);
  w.key("lineageId");
  w.string(c.lineage_id);
  w.key("parentWaveLabel");
  w.opt_string(c.parent_wave_label);
  w.key("currentWaveLabel");
  w.opt_string(c.current_wave_label);
  w.key("fitScore");
  w.u64(c.fit_score);
  w.key("stabilityScore");
  w.u64(c.stability_score);
  w.key("target");
  if (c.target) {
    w.begin_object();
    w.key("label");
    w.opt_string(c.target->label);
    w.key("low");
    w.f64(c.target->low);
    w.key("high");
    w.f64(c.target->high);
    w.end_object();
  } else {
    w.null();
  }
  w.key("invalidation");
  if (c.invalidation) {
    w.begin_object();
    w.key("label");
    w.opt_string(c.invalidation->label);
    w.key("price");
    w.f64(c.invalidation->price);
    w.key("direction");
    w.string(name_of(kInvalidationDirections, c.invalidation->direction));
    w.end_object();
  } else {
    w.null();
  }
  w.key("alignment");
  w.string(name_of(kAlignments, c.alignment));
  w.key("coverage");
  w.string(name_of(kCoverages, c.coverage));
  w.key("pinned");
  w.boolean(c.pinned);
  if (c.candidate_context) write_context(w, *c.candidate_context);
  w.end_object();
}

void write_typed(JsonWriter& w, const WaveProjectSettings& s) {
  w.begin_object();
  w.key("settingsVersion");
  w.u64(s.settings_version);
  w.key("displayEnabled");
  w.boolean(s.display_enabled);
  w.key("multiTimeframeEnabled");
  w.boolean(s.multi_timeframe_enabled);
  w.key("ruleset");
  w.string(s.ruleset);
  w.key("timeframeOverrides");
  w.begin_object();
  for (const auto& [g, o] : s.timeframe_overrides) {
    w.key(granularity_label(g));
    w.begin_object();
    // An unset member is left out rather than written as null: the loader
    // reads a missing member as unset without a repair, while null counts as
    // one, so what the program writes loads back as canonical.
    if (o.higher_granularity) {
      w.key("higherGranularity");
      serialize_granularity_field(w, o.higher_granularity);
    }
    if (o.higher_profile) {
      w.key("higherProfile");
      serialize_profile_field(w, o.higher_profile);
    }
    if (o.lower_granularity) {
      w.key("lowerGranularity");
      serialize_granularity_field(w, o.lower_granularity);
    }
    if (o.lower_profile) {
      w.key("lowerProfile");
      serialize_profile_field(w, o.lower_profile);
    }
    w.end_object();
  }
  w.end_object();
  w.key("display");
  w.begin_object();
  w.key("structureMode");
  w.string(name_of(kStructureModes, s.display.structure_mode));
  w.key("showChannels");
  w.boolean(s.display.show_channels);
  w.key("showTimeWindows");
  w.boolean(s.display.show_time_windows);
  w.key("showHigherContext");
  w.boolean(s.display.show_higher_context);
  w.key("showLowerContext");
  w.boolean(s.display.show_lower_context);
  w.end_object();
  write_constraints(w, s.constraints);
  write_teaching(w, s.teaching);
  w.key("checkpoints");
  w.begin_object();
  w.key("version");
  w.u64(s.checkpoints.version);
  w.key("revision");
  w.u64(s.checkpoints.revision);
  w.key("items");
  w.begin_array();
  for (const auto& c : s.checkpoints.items) write_checkpoint(w, c);
  w.end_array();
  w.end_object();
  w.end_object();
}

}  // namespace

bool WaveProjectSettings::is_default() const { return *this == WaveProjectSettings{}; }

void serialize_hint_level(JsonWriter& w, HintLevel level) {
  w.key("hintLevel");
  w.string(name_of(kHintLevels, level));
}

void serialize_constraint_list(JsonWriter& w, std::string_view key, const std::vector<WaveConstraintDto>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& c : items) write_constraint(w, c);
  w.end_array();
}

void serialize_granularity_field(JsonWriter& w, const std::optional<Granularity>& g) {
  if (g) {
    w.string(granularity_label(*g));
  } else {
    w.null();
  }
}

void serialize_profile_field(JsonWriter& w, const std::optional<FrameProfile>& p) {
  if (p) {
    w.string(profile_id(*p));
  } else {
    w.null();
  }
}

void serialize_wave_settings(JsonWriter& w, const WaveProjectSettings& s) {
  if (s.preserved) {
    w.opaque(s.preserved->value());
  } else {
    write_typed(w, s);
  }
}

Result<nlohmann::json, std::string> wave_settings_to_value(const WaveProjectSettings& settings) {
  JsonWriter w(JsonLayout::Compact);
  write_typed(w, settings);
  auto text = std::move(w).finish();
  if (!text) return unexpected(std::move(text).error());
  try {
    return Json::parse(*text);
  } catch (const Json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

Result<nlohmann::json, std::string> candidate_context_to_value(const CandidateContext& context) {
  JsonWriter w(JsonLayout::Compact);
  w.begin_object();
  write_context(w, context);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return unexpected(std::move(text).error());
  try {
    return Json::parse(*text)["candidateContext"];
  } catch (const Json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

}  // namespace vd::project
