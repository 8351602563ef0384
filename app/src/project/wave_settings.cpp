#include "project/wave_settings.hpp"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "project/json_writer.hpp"
#include "project/wave_settings_check.hpp"

namespace vd::project {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 15> kProfileIds = {
    "classic-v1-fast-v1", "classic-v1-standard-v1", "classic-v1-slow-v1", "classic-v2-fast-v1",
    "classic-v2-standard-v1", "classic-v2-slow-v1", "classic-v3-fast-v1", "classic-v3-standard-v1",
    "classic-v3-slow-v1", "classic-v4-fast-v1", "classic-v4-standard-v1", "classic-v4-slow-v1",
    "classic-v5-fast-v1", "classic-v5-standard-v1", "classic-v5-slow-v1"};
constexpr std::array<std::string_view, 3> kStructureModes = {"focused", "global", "hybrid"};
constexpr std::array<std::string_view, 2> kStrengths = {"hard", "soft"};
constexpr std::array<std::string_view, 5> kHintLevels = {"off", "rules", "guided", "candidates", "explanation"};
constexpr std::array<std::string_view, 9> kExercises = {"free", "impulse", "diagonal", "abc", "flat",
                                                        "triangle", "degree", "invalidation", "target"};
constexpr std::array<std::string_view, 4> kResults = {"valid", "invalid", "inconclusive", "incomplete"};
constexpr std::array<std::string_view, 6> kTriggers = {"bookmark", "positionOpen", "positionClose",
                                                       "sessionEnd", "manualSave", "candidatePromotion"};
constexpr std::array<std::string_view, 2> kInvalidationDirections = {"above", "below"};
constexpr std::array<std::string_view, 4> kAlignments = {"aligned", "mixed", "conflicting", "undetermined"};
constexpr std::array<std::string_view, 4> kCoverages = {"full", "partial", "primaryOnly", "none"};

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
    w.key("higherGranularity");
    serialize_granularity_field(w, o.higher_granularity);
    w.key("higherProfile");
    serialize_profile_field(w, o.higher_profile);
    w.key("lowerGranularity");
    serialize_granularity_field(w, o.lower_granularity);
    w.key("lowerProfile");
    serialize_profile_field(w, o.lower_profile);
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

// ---- reading ----
// Each reader gives nothing when the value does not have the written layout.

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return i;
  }
  return std::nullopt;
}

template <class E, std::size_t N>
bool read_enum(const std::array<std::string_view, N>& names, const Json& v, E& out) {
  auto i = index_of(names, v);
  if (!i) return false;
  out = static_cast<E>(*i);
  return true;
}

// The object's members must be exactly these keys (in any order).
bool has_exactly(const Json& v, std::initializer_list<std::string_view> keys) {
  if (!v.is_object() || v.size() != keys.size()) return false;
  for (auto k : keys) {
    if (!v.contains(k)) return false;
  }
  return true;
}

bool read_uint(const Json& v, std::uint64_t max, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return out <= max;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return out <= max;
  }
  return false;
}

template <class T>
bool read_u(const Json& v, T& out) {
  std::uint64_t x = 0;
  if (!read_uint(v, std::numeric_limits<T>::max(), x)) return false;
  out = static_cast<T>(x);
  return true;
}

bool read_i64(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

bool read_f64(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool read_str(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_opt_str(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::string s;
  if (!read_str(v, s)) return false;
  out = std::move(s);
  return true;
}

bool read_strs(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& e : v) {
    std::string s;
    if (!read_str(e, s)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

bool read_granularity(const Json& v, Granularity& out) {
  if (!v.is_string()) return false;
  auto g = tickbin::parse_granularity(v.get_ref<const std::string&>());
  if (!g) return false;
  out = *g;
  return true;
}

bool read_opt_granularity(const Json& v, std::optional<Granularity>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  Granularity g{};
  if (!read_granularity(v, g)) return false;
  out = g;
  return true;
}

template <class E, std::size_t N>
bool read_opt_enum(const std::array<std::string_view, N>& names, const Json& v, std::optional<E>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  E e{};
  if (!read_enum(names, v, e)) return false;
  out = e;
  return true;
}

template <class T, class F>
bool read_list(const Json& v, std::vector<T>& out, F&& read_one) {
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& e : v) {
    T t;
    if (!read_one(e, t)) return false;
    out.push_back(std::move(t));
  }
  return true;
}

bool read_constraint(const Json& v, WaveConstraintDto& out) {
  if (!has_exactly(v, {"id", "strength", "target"})) return false;
  if (!read_str(v["id"], out.id) || !read_enum(kStrengths, v["strength"], out.strength)) return false;
  const Json& t = v["target"];
  if (!t.is_object() || !t.contains("kind")) return false;
  const Json& kind = t["kind"];
  if (kind == "point") {
    PointTarget p;
    if (!has_exactly(t, {"kind", "label", "timeMs", "price"}) || !read_opt_str(t["label"], p.label) ||
        !read_i64(t["timeMs"], p.time_ms) || !read_f64(t["price"], p.price)) {
      return false;
    }
    out.target = std::move(p);
    return true;
  }
  if (kind == "pattern") {
    PatternTarget p;
    if (!has_exactly(t, {"kind", "patternType"}) || !read_str(t["patternType"], p.pattern_type)) return false;
    out.target = std::move(p);
    return true;
  }
  if (kind == "direction") {
    DirectionTarget d;
    if (!has_exactly(t, {"kind", "direction"}) || !read_str(t["direction"], d.direction)) return false;
    out.target = std::move(d);
    return true;
  }
  return false;
}

bool read_constraints(const Json& v, WaveConstraints& out) {
  if (!has_exactly(v, {"version", "revision", "items", "pinnedCandidate"})) return false;
  if (!read_u(v["version"], out.version) || !read_u(v["revision"], out.revision) ||
      !read_list(v["items"], out.items, read_constraint)) {
    return false;
  }
  const Json& p = v["pinnedCandidate"];
  if (p.is_null()) {
    out.pinned_candidate.reset();
    return true;
  }
  WavePinnedCandidateDto c;
  if (!has_exactly(p, {"id", "ruleSet", "patternType", "direction", "lineageId", "anchors"}) ||
      !read_str(p["id"], c.id) || !read_str(p["ruleSet"], c.rule_set) || !read_str(p["patternType"], c.pattern_type) ||
      !read_str(p["direction"], c.direction) || !read_str(p["lineageId"], c.lineage_id) ||
      !read_list(p["anchors"], c.anchors, read_constraint)) {
    return false;
  }
  out.pinned_candidate = std::move(c);
  return true;
}

bool read_attempt(const Json& v, TeachingAttempt& a) {
  if (!has_exactly(v, {"id", "exercise", "hintLevel", "startedAtMs", "completedAtMs", "cursorIndex", "granularity",
                       "result", "acceptedAlternative", "scores", "matchedCandidateIds", "feedbackRuleIds",
                       "checkpointId", "evaluationFingerprint"})) {
    return false;
  }
  const Json& s = v["scores"];
  return read_str(v["id"], a.id) && read_enum(kExercises, v["exercise"], a.exercise) &&
         read_enum(kHintLevels, v["hintLevel"], a.hint_level) && read_u(v["startedAtMs"], a.started_at_ms) &&
         read_u(v["completedAtMs"], a.completed_at_ms) && read_u(v["cursorIndex"], a.cursor_index) &&
         read_granularity(v["granularity"], a.granularity) && read_enum(kResults, v["result"], a.result) &&
         read_bool(v["acceptedAlternative"], a.accepted_alternative) &&
         has_exactly(s, {"ruleValidity", "structure", "fibonacci", "timing", "degree", "risk", "alternatives"}) &&
         read_u(s["ruleValidity"], a.scores.rule_validity) && read_u(s["structure"], a.scores.structure) &&
         read_u(s["fibonacci"], a.scores.fibonacci) && read_u(s["timing"], a.scores.timing) &&
         read_u(s["degree"], a.scores.degree) && read_u(s["risk"], a.scores.risk) &&
         read_u(s["alternatives"], a.scores.alternatives) &&
         read_strs(v["matchedCandidateIds"], a.matched_candidate_ids) &&
         read_strs(v["feedbackRuleIds"], a.feedback_rule_ids) && read_opt_str(v["checkpointId"], a.checkpoint_id) &&
         read_opt_str(v["evaluationFingerprint"], a.evaluation_fingerprint);
}

bool read_teaching(const Json& v, WaveTeaching& t) {
  return has_exactly(v, {"version", "revision", "enabled", "hintLevel", "attempts"}) &&
         read_u(v["version"], t.version) && read_u(v["revision"], t.revision) && read_bool(v["enabled"], t.enabled) &&
         read_enum(kHintLevels, v["hintLevel"], t.hint_level) && read_list(v["attempts"], t.attempts, read_attempt);
}

bool read_context(const Json& v, CandidateContext& c) {
  const bool with_variant = v.is_object() && v.contains("v5Variant");
  if (with_variant ? !has_exactly(v, {"ruleSet", "kind", "patternType", "direction", "anchors", "components",
                                      "projectionScope", "v5Variant"})
                   : !has_exactly(v, {"ruleSet", "kind", "patternType", "direction", "anchors", "components",
                                      "projectionScope"})) {
    return false;
  }
  auto anchor = [](const Json& e, LabelAnchor& a) {
    return has_exactly(e, {"label", "pivotId"}) && read_str(e["label"], a.label) && read_str(e["pivotId"], a.pivot_id);
  };
  auto component = [](const Json& e, CandidateComponent& p) {
    return has_exactly(e, {"sourceCandidateId", "role", "patternType", "direction"}) &&
           read_str(e["sourceCandidateId"], p.source_candidate_id) && read_str(e["role"], p.role) &&
           read_str(e["patternType"], p.pattern_type) && read_str(e["direction"], p.direction);
  };
  if (!read_str(v["ruleSet"], c.rule_set) || !read_str(v["kind"], c.kind) ||
      !read_str(v["patternType"], c.pattern_type) || !read_str(v["direction"], c.direction) ||
      !read_list(v["anchors"], c.anchors, anchor) || !read_list(v["components"], c.components, component) ||
      !read_str(v["projectionScope"], c.projection_scope)) {
    return false;
  }
  if (!with_variant) return true;
  const Json& x = v["v5Variant"];
  V5Variant var;
  if (!has_exactly(x, {"variant", "parentPivotIds", "childPivotIds", "hardRuleIds", "classificationScope",
                       "unresolvedContext"}) ||
      !read_str(x["variant"], var.variant) || !read_strs(x["parentPivotIds"], var.parent_pivot_ids) ||
      !read_strs(x["childPivotIds"], var.child_pivot_ids) || !read_strs(x["hardRuleIds"], var.hard_rule_ids) ||
      !read_str(x["classificationScope"], var.classification_scope) ||
      !read_strs(x["unresolvedContext"], var.unresolved_context)) {
    return false;
  }
  c.v5_variant = std::move(var);
  return true;
}

bool read_checkpoint(const Json& v, WaveCheckpoint& c) {
  const bool with_context = v.is_object() && v.contains("candidateContext");
  if (with_context ? !has_exactly(v, {"id", "trigger", "sourceId", "timeMs", "cursorIndex", "granularity",
                                      "resultFingerprint", "candidateId", "lineageId", "parentWaveLabel",
                                      "currentWaveLabel", "fitScore", "stabilityScore", "target", "invalidation",
                                      "alignment", "coverage", "pinned", "candidateContext"})
                   : !has_exactly(v, {"id", "trigger", "sourceId", "timeMs", "cursorIndex", "granularity",
                                      "resultFingerprint", "candidateId", "lineageId", "parentWaveLabel",
                                      "currentWaveLabel", "fitScore", "stabilityScore", "target", "invalidation",
                                      "alignment", "coverage", "pinned"})) {
    return false;
  }
  if (!read_str(v["id"], c.id) || !read_enum(kTriggers, v["trigger"], c.trigger) ||
      !read_opt_str(v["sourceId"], c.source_id) || !read_u(v["timeMs"], c.time_ms) ||
      !read_u(v["cursorIndex"], c.cursor_index) || !read_granularity(v["granularity"], c.granularity) ||
      !read_str(v["resultFingerprint"], c.result_fingerprint) || !read_str(v["candidateId"], c.candidate_id) ||
      !read_str(v["lineageId"], c.lineage_id) || !read_opt_str(v["parentWaveLabel"], c.parent_wave_label) ||
      !read_opt_str(v["currentWaveLabel"], c.current_wave_label) || !read_u(v["fitScore"], c.fit_score) ||
      !read_u(v["stabilityScore"], c.stability_score) || !read_enum(kAlignments, v["alignment"], c.alignment) ||
      !read_enum(kCoverages, v["coverage"], c.coverage) || !read_bool(v["pinned"], c.pinned)) {
    return false;
  }
  const Json& t = v["target"];
  if (!t.is_null()) {
    CheckpointTarget x;
    if (!has_exactly(t, {"label", "low", "high"}) || !read_opt_str(t["label"], x.label) || !read_f64(t["low"], x.low) ||
        !read_f64(t["high"], x.high)) {
      return false;
    }
    c.target = std::move(x);
  }
  const Json& inv = v["invalidation"];
  if (!inv.is_null()) {
    CheckpointInvalidation x;
    if (!has_exactly(inv, {"label", "price", "direction"}) || !read_opt_str(inv["label"], x.label) ||
        !read_f64(inv["price"], x.price) || !read_enum(kInvalidationDirections, inv["direction"], x.direction)) {
      return false;
    }
    c.invalidation = std::move(x);
  }
  if (with_context) {
    CandidateContext ctx;
    if (!read_context(v["candidateContext"], ctx)) return false;
    c.candidate_context = std::move(ctx);
  }
  return true;
}

bool read_checkpoints(const Json& v, WaveCheckpoints& c) {
  return has_exactly(v, {"version", "revision", "items"}) && read_u(v["version"], c.version) &&
         read_u(v["revision"], c.revision) && read_list(v["items"], c.items, read_checkpoint);
}

bool read_override(const Json& v, TimeframeOverride& o) {
  return has_exactly(v, {"higherGranularity", "higherProfile", "lowerGranularity", "lowerProfile"}) &&
         read_opt_granularity(v["higherGranularity"], o.higher_granularity) &&
         read_opt_enum(kProfileIds, v["higherProfile"], o.higher_profile) &&
         read_opt_granularity(v["lowerGranularity"], o.lower_granularity) &&
         read_opt_enum(kProfileIds, v["lowerProfile"], o.lower_profile);
}

bool read_overrides(const Json& v, std::map<Granularity, TimeframeOverride>& out) {
  if (!v.is_object()) return false;
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto g = tickbin::parse_granularity(it.key());
    TimeframeOverride o;
    if (!g || !read_override(it.value(), o)) return false;
    out[*g] = o;
  }
  return true;
}

bool read_display(const Json& v, WaveDisplay& d) {
  return has_exactly(v, {"structureMode", "showChannels", "showTimeWindows", "showHigherContext", "showLowerContext"}) &&
         read_enum(kStructureModes, v["structureMode"], d.structure_mode) &&
         read_bool(v["showChannels"], d.show_channels) && read_bool(v["showTimeWindows"], d.show_time_windows) &&
         read_bool(v["showHigherContext"], d.show_higher_context) &&
         read_bool(v["showLowerContext"], d.show_lower_context);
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
    w.string(name_of(kProfileIds, *p));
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

Result<WaveProjectSettings, std::string> normalize_wave_settings(const Json& value) {
  WaveProjectSettings s;
  s.loaded = true;
  if (!value.is_object()) {
    s.filled_members.emplace_back("wave");
    s.preserved = OpaqueJson(value);
    return s;
  }
  auto member = [&](std::string_view key, auto&& read) {
    auto it = value.find(key);
    if (it == value.end() || !read(*it)) s.filled_members.emplace_back(key);
  };
  std::uint32_t version = 0;
  member("settingsVersion", [&](const Json& v) { return read_u(v, version) && version >= 1 && version <= 3; });
  member("displayEnabled", [&](const Json& v) { return read_bool(v, s.display_enabled); });
  member("multiTimeframeEnabled", [&](const Json& v) { return read_bool(v, s.multi_timeframe_enabled); });
  member("ruleset", [&](const Json& v) { return read_str(v, s.ruleset); });
  auto typed_or_default = [&](std::string_view key, auto& field, auto&& read) {
    member(key, [&](const Json& v) {
      auto copy = field;
      if (read(v, copy)) {
        field = std::move(copy);
        return true;
      }
      return false;
    });
  };
  typed_or_default("timeframeOverrides", s.timeframe_overrides, read_overrides);
  typed_or_default("display", s.display, read_display);
  typed_or_default("constraints", s.constraints, read_constraints);
  typed_or_default("teaching", s.teaching, read_teaching);
  typed_or_default("checkpoints", s.checkpoints, read_checkpoints);
  // A member the reader could not take may have been partly read: take the
  // default for it again.
  const WaveProjectSettings fresh;
  for (const auto& name : s.filled_members) {
    if (name == "displayEnabled") s.display_enabled = fresh.display_enabled;
    if (name == "multiTimeframeEnabled") s.multi_timeframe_enabled = fresh.multi_timeframe_enabled;
    if (name == "ruleset") s.ruleset = fresh.ruleset;
  }
  s.settings_version = 3;

  bool reproduces = version == 3 && s.filled_members.empty();
  if (reproduces) {
    JsonWriter w(JsonLayout::Compact);
    write_typed(w, s);
    auto text = std::move(w).finish();
    // A value over the size or the limits of its members stays as it came,
    // so that the save refuses it with the limit's text.
    reproduces = text && !check_wave_value_size(value) && same_json(Json::parse(*text), value);
  }
  if (!reproduces) s.preserved = OpaqueJson(value);
  return s;
}

}  // namespace vd::project
