/*
 * Turns the JSON of wave requests into typed records, or into an error text that says what did not
 * fit. Small readers for numbers, lists and labels sit at the bottom; the record readers hand
 * them, field by field, to a FieldReader, and nested records and lists are read the same way. A
 * record reader first has record_fields take the object apart by its key table, then reads fields
 * by their position in that table, and finish gives either the record or the error. Nothing is
 * shared between calls but constant tables. Checks stop at shape, number range and known labels;
 * how fields relate to each other is left to the caller.
 */
#include "wave/commands/requests.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string_view>

#include "common/json_members.hpp"
#include "common/json_strict.hpp"
#include "project/wave_settings/wave_settings_names.hpp"

namespace vd::wave_commands {
namespace {

using Json = nlohmann::json;
using json::invalid_type;
using json::invalid_value;
using json::FieldReader;
using json::Keys;
using json::quoted_list;
using json::record_fields;

// The machine word: unsigned 64-bit here, named as the page's tools name it.
ReadResult<std::uint64_t> read_usize(const Json& v) {
  // The JSON library keeps a parsed non-negative integer as unsigned, so 7 is taken here. A
  // negative such as -1 is still an integer and fails on the next line as a bad value, while 1.5
  // or "7" fails as a bad type. The order matters, because is_number_integer is also true for
  // unsigned numbers.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return unexpected(invalid_value(v, "usize"));
  return unexpected(invalid_type(v, "usize"));
}

// Reads through the 64-bit reader first, so that the range can be tested before narrowing.
ReadResult<std::int8_t> read_i8(const Json& v) {
  auto wide = json::read_i64(v);
  // An integer that even the 64-bit reader refuses is reported as a bad value; only something that
  // is no integer at all is a bad type.
  if (!wide) return unexpected(v.is_number_integer() ? invalid_value(v, "i8") : invalid_type(v, "i8"));
  // Without this test the cast below would wrap: 200 would come out as -56. Both ends, -128 and
  // 127, are accepted.
  if (*wide < std::numeric_limits<std::int8_t>::min() || *wide > std::numeric_limits<std::int8_t>::max()) {
    return unexpected(invalid_value(v, "i8"));
  }
  return static_cast<std::int8_t>(*wide);
}

// Reads an array all or nothing: the first element that fails ends the reading, and its error is
// returned as it is, without the element's position. An empty array gives an empty vector.
template <class T, class Read>
ReadResult<std::vector<T>> read_list(const Json& v, Read read) {
  if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    auto item = read(e);
    if (!item) return unexpected(std::move(item).error());
    out.push_back(std::move(item).value());
  }
  return out;
}

// A label as its text or as {"label": null}.
template <std::size_t N>
ReadResult<std::size_t> read_label(const Json& v, std::string_view enum_name,
                                   const std::array<std::string_view, N>& labels) {
  // Points into `v` rather than copying, both for a plain string and for an object's key, so it
  // holds only as long as `v` does.
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // The size is tested before begin() is dereferenced, since an empty object has no first
    // member. {"1h": null} passes and reads as "1h"; {"1h": 3} fails on the 3, and two members
    // fail whatever they hold.
    if (v.size() != 1) return unexpected(invalid_value(v, "string or map"));
    if (!v.begin()->is_null()) return unexpected(invalid_type(*v.begin(), "unit variant"));
    text = &v.begin().key();
  } else {
    return unexpected(invalid_type(v, "enum " + std::string(enum_name)));
  }
  // The match is exact, case included, and the result is the position in the table, which callers
  // cast to their enum.
  for (std::size_t i = 0; i < N; ++i) {
    if (labels[i] == *text) return i;
  }
  return unexpected("unknown variant " + json::quote_excerpt(*text) + ", expected one of " + quoted_list(labels));
}

// The order is part of the meaning: a label's position becomes the Granularity value, so "4h"
// gives 5. Reordering or inserting a label must go together with the enum.
constexpr std::array<std::string_view, 9> kGranularityLabels = {"1m", "5m", "15m", "30m", "1h",
                                                                "4h", "1d", "1w", "1mn"};
// Positions become FrameProfile values, in groups of three per version: "classic-v4-standard-v1"
// is 3 * 3 + 1 = 10.
constexpr std::array<std::string_view, 15> kProfileIds = {
    "classic-v1-fast-v1", "classic-v1-standard-v1", "classic-v1-slow-v1",
    "classic-v2-fast-v1", "classic-v2-standard-v1", "classic-v2-slow-v1",
    "classic-v3-fast-v1", "classic-v3-standard-v1", "classic-v3-slow-v1",
    "classic-v4-fast-v1", "classic-v4-standard-v1", "classic-v4-slow-v1",
    "classic-v5-fast-v1", "classic-v5-standard-v1", "classic-v5-slow-v1"};

// The numbers passed to the FieldReader are positions in kKeys, so the two must change together.
// The calls' outcomes are not looked at one by one; a failure comes out through finish.
ReadResult<WaveManualAnchorRequest> read_anchor(const Json& v) {
  static constexpr std::array<std::string_view, 4> kKeys = {"anchorId", "label", "timeMs", "price"};
  auto f = record_fields(v, "struct WaveManualAnchorRequest", kKeys);
  if (!f) return unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveManualAnchorRequest out;
  r.required(0, out.anchor_id, json::read_string);
  r.required(1, out.label, json::read_string);
  r.required(2, out.time_ms, json::read_i64);
  r.required(3, out.price, json::read_f64);
  return r.finish(std::move(out));
}

ReadResult<std::vector<WaveManualAnchorRequest>> read_anchors(const Json& v) {
  return read_list<WaveManualAnchorRequest>(v, read_anchor);
}

// The form of a single constraint is decided by the project settings' reader, so a change there
// also changes what these requests accept.
ReadResult<std::vector<WaveConstraintDto>> read_constraints(const Json& v) {
  return read_list<WaveConstraintDto>(v, project::read_wave_constraint);
}

ReadResult<std::vector<std::string>> read_strings(const Json& v) {
  return read_list<std::string>(v, json::read_string);
}

// A record of its own, not a subset of WaveAnalyzeOverrides: the key here is maxCandidates, there
// maxCandidatesPerFrame.
ReadResult<WaveTeachingOverrides> read_teaching_overrides(const Json& v) {
  static constexpr std::array<std::string_view, 2> kKeys = {"maxPrimaryBars", "maxCandidates"};
  auto f = record_fields(v, "struct WaveTeachingOverrides", kKeys);
  if (!f) return unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveTeachingOverrides out;
  r.optional(0, out.max_primary_bars, json::read_u64);
  r.optional(1, out.max_candidates, json::read_u64);
  return r.finish(std::move(out));
}

}  // namespace

ReadResult<Granularity> read_granularity_label(const nlohmann::json& value) {
  auto i = read_label(value, "Granularity", kGranularityLabels);
  if (!i) return unexpected(std::move(i).error());
  return static_cast<Granularity>(*i);
}

ReadResult<FrameProfile> read_frame_profile(const nlohmann::json& value) {
  auto i = read_label(value, "FrameProfile", kProfileIds);
  if (!i) return unexpected(std::move(i).error());
  return static_cast<FrameProfile>(*i);
}

// The label table lives with the project settings' names; its order has to follow
// TeachingExercise, as the position is cast directly.
ReadResult<TeachingExercise> read_teaching_exercise(const nlohmann::json& value) {
  auto i = read_label(value, "WaveTeachingExercise", project::wave_names::kExercises);
  if (!i) return unexpected(std::move(i).error());
  return static_cast<TeachingExercise>(*i);
}

// Used by the analyze, constrained and manual validation requests alike, so a new key here reaches
// all three. Counts are not bounded: a maxPrimaryBars of 0 is read and passed on.
ReadResult<WaveAnalyzeOverrides> read_wave_analyze_overrides(const nlohmann::json& value) {
  static constexpr std::array<std::string_view, 8> kKeys = {
      "multiTimeframeEnabled", "higherGranularity",     "higherProfile",           "lowerGranularity",
      "lowerProfile",          "maxPrimaryBars",        "maxCandidatesPerFrame",   "recursiveValidationDepth"};
  auto f = record_fields(value, "struct WaveAnalyzeOverrides", kKeys);
  if (!f) return unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveAnalyzeOverrides out;
  r.optional(0, out.multi_timeframe_enabled, json::read_bool);
  r.optional(1, out.higher_granularity, read_granularity_label);
  r.optional(2, out.higher_profile, read_frame_profile);
  r.optional(3, out.lower_granularity, read_granularity_label);
  r.optional(4, out.lower_profile, read_frame_profile);
  r.optional(5, out.max_primary_bars, read_usize);
  r.optional(6, out.max_candidates_per_frame, read_usize);
  r.optional(7, out.recursive_validation_depth, read_usize);
  return r.finish(std::move(out));
}

ReadResult<WaveAnalyzeRequest> read_wave_analyze_request(const nlohmann::json& value) {
  static constexpr std::array<std::string_view, 5> kKeys = {"projectId", "primaryGranularity", "ruleSet",
                                                            "analysisScope", "overrides"};
  auto f = record_fields(value, "struct WaveAnalyzeRequest", kKeys);
  if (!f) return unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveAnalyzeRequest out;
  r.required(0, out.project_id, json::read_u64);
  r.required(1, out.primary_granularity, read_granularity_label);
  // Rule set and scope are taken as free text, unlike the granularity, which must be one of the
  // known labels. An unknown name therefore gets through this reader.
  r.with_default(2, out.rule_set, json::read_string);
  r.with_default(3, out.analysis_scope, json::read_string);
  r.optional(4, out.overrides, read_wave_analyze_overrides);
  return r.finish(std::move(out));
}

ReadResult<WaveConstrainedAnalyzeRequest> read_wave_constrained_analyze_request(const nlohmann::json& value) {
  static constexpr std::array<std::string_view, 9> kKeys = {
      "projectId",          "primaryGranularity", "ruleSet",         "analysisScope", "constraintsVersion",
      "constraintsRevision", "constraints",       "pinnedCandidate", "overrides"};
  auto f = record_fields(value, "struct WaveConstrainedAnalyzeRequest", kKeys);
  if (!f) return unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveConstrainedAnalyzeRequest out;
  r.required(0, out.project_id, json::read_u64);
  r.required(1, out.primary_granularity, read_granularity_label);
  r.with_default(2, out.rule_set, json::read_string);
  r.with_default(3, out.analysis_scope, json::read_string);
  // Version, revision and the list itself are all required in this request, though the list may be
  // empty. The teaching attempt below is looser about the same three.
  r.required(4, out.constraints_version, json::read_u32);
  r.required(5, out.constraints_revision, json::read_u64);
  r.required(6, out.constraints, read_constraints);
  r.optional(7, out.pinned_candidate, project::read_wave_pinned_candidate);
  r.optional(8, out.overrides, read_wave_analyze_overrides);
  return r.finish(std::move(out));
}

ReadResult<WaveManualValidationRequest> read_wave_manual_validation_request(const nlohmann::json& value) {
  static constexpr std::array<std::string_view, 8> kKeys = {"projectId",   "primaryGranularity", "ruleSet",
                                                            "analysisScope", "patternType",      "direction",
                                                            "anchors",     "overrides"};
  auto f = record_fields(value, "struct WaveManualValidationRequest", kKeys);
  if (!f) return unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveManualValidationRequest out;
  r.required(0, out.project_id, json::read_u64);
  r.required(1, out.primary_granularity, read_granularity_label);
  r.with_default(2, out.rule_set, json::read_string);
  r.with_default(3, out.analysis_scope, json::read_string);
  r.required(4, out.pattern_type, json::read_string);
  r.required(5, out.direction, json::read_string);
  // Neither the number of anchors nor their order in time is checked, and pattern and direction
  // are plain strings, so the code that uses the record has to judge whether they fit together.
  r.required(6, out.anchors, read_anchors);
  r.optional(7, out.overrides, read_wave_analyze_overrides);
  return r.finish(std::move(out));
}

ReadResult<WaveTeachingAttemptRequest> read_wave_teaching_attempt_request(const nlohmann::json& value) {
  // With this many keys the positions are easy to shift: a key inserted in the middle moves the
  // number of every later read below, while one added at the end moves none.
  static constexpr std::array<std::string_view, 17> kKeys = {
      "projectId",           "primaryGranularity",     "ruleSet",           "analysisScope",
      "exercise",            "patternType",            "direction",         "anchors",
      "relativeDegreeAnswer", "invalidationPriceAnswer", "targetPriceAnswer", "consideredCandidateIds",
      "constraintsVersion",  "constraintsRevision",    "constraints",       "pinnedCandidate",
      "overrides"};
  auto f = record_fields(value, "struct WaveTeachingAttemptRequest", kKeys);
  if (!f) return unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveTeachingAttemptRequest out;
  r.required(0, out.project_id, json::read_u64);
  r.required(1, out.primary_granularity, read_granularity_label);
  r.with_default(2, out.rule_set, json::read_string);
  r.with_default(3, out.analysis_scope, json::read_string);
  r.required(4, out.exercise, read_teaching_exercise);
  r.required(5, out.pattern_type, json::read_string);
  r.required(6, out.direction, json::read_string);
  r.required(7, out.anchors, read_anchors);
  // A signed answer, so -1 is as valid as 1.
  r.optional(8, out.relative_degree_answer, read_i8);
  r.optional(9, out.invalidation_price_answer, json::read_f64);
  r.optional(10, out.target_price_answer, json::read_f64);
  r.with_default(11, out.considered_candidate_ids, read_strings);
  // These three are read independently, so constraints may arrive without a version or revision
  // and still be read here.
  r.optional(12, out.constraints_version, json::read_u32);
  r.optional(13, out.constraints_revision, json::read_u64);
  r.with_default(14, out.constraints, read_constraints);
  r.optional(15, out.pinned_candidate, project::read_wave_pinned_candidate);
  // Takes the teaching overrides, not the analyze overrides that the other requests read under the
  // same key.
  r.optional(16, out.overrides, read_teaching_overrides);
  return r.finish(std::move(out));
}

}  // namespace vd::wave_commands
