// The analysis response: the three analysed frames wrapped with the request
// context, the rule set and its profiles, the resolved timeframe mapping, the
// multi-timeframe synthesis and the warnings, and the writers of its one
// compact JSON document.
//
// The same writers produce the bytes hashed into the result fingerprint and
// the cache-key digests, and the counting and budgeted sinks measure the
// document without keeping it, so member order and layout here are fixed:
// changing either changes every fingerprint.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/wave_settings/wave_settings.hpp"
#include "wave/model/candidate_json.hpp"
#include "wave/model/evidence.hpp"
#include "wave/model/frame_json.hpp"
#include "wave/model/frame_records.hpp"
#include "wave/model/json_writer.hpp"
#include "wave/session/frame.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_session {

using WaveTimeframeMapping = project::TimeframeMapping;
using SharedFrame = std::shared_ptr<const wave_types::PublicWaveFrame>;

struct WaveResponseContext {
  std::uint64_t project_id = 0;
  std::string symbol;
  std::uint64_t generation = 0;
  std::string data_revision;
  std::uint64_t cursor_index = 0;
  std::int64_t cursor_time_ms = 0;
  std::int64_t visible_end_ms = 0;  // exclusive
  std::string result_fingerprint;
  friend bool operator==(const WaveResponseContext&, const WaveResponseContext&) = default;
};

struct WaveRulesetInfo {
  std::string rule_set;
  std::string scoring_profile;
  std::string projection_profile;
  std::string synthesis_profile;
  friend bool operator==(const WaveRulesetInfo&, const WaveRulesetInfo&) = default;
};
// "classic-vN" with its "-geometry-v1", "-completion-v1" and
// "-mtf-synthesis-v1" profiles.
WaveRulesetInfo ruleset_info(wave_core::RuleSet rule_set);

enum class WaveRelation : std::uint8_t { Supports, Conflicts, Neutral, Unavailable, Undetermined };
enum class WaveAlignment : std::uint8_t { Aligned, Mixed, Conflicting, Undetermined };
enum class WaveCoverage : std::uint8_t { Full, Partial, PrimaryOnly, None };
std::string_view relation_text(WaveRelation r);
std::string_view alignment_text(WaveAlignment a);
std::string_view coverage_text(WaveCoverage c);

struct WaveSynthesis {
  std::optional<std::string> primary_candidate_id;
  bool provisional = false;
  WaveAlignment alignment = WaveAlignment::Undetermined;
  WaveCoverage coverage = WaveCoverage::None;
  WaveRelation higher_relation = WaveRelation::Unavailable;
  WaveRelation lower_relation = WaveRelation::Unavailable;
  std::vector<wave_types::WaveRuleEvidence> evidence;
  friend bool operator==(const WaveSynthesis&, const WaveSynthesis&) = default;
};

enum class WaveWarningCode : std::uint8_t {
  HigherTimeframeUnavailable,
  HigherTimeframeAnalysisFailed,
  LowerTimeframeUnavailable,
  LowerTimeframeAnalysisFailed,
  LowerTimeframeTruncated,
  FormingHigherTimeframeBar,
  ProjectWaveSettingsDefaulted,
  ValidMarketGap,
};
std::string_view warning_code_text(WaveWarningCode code);
std::string_view warning_message_key(WaveWarningCode code);

struct WaveWarning {
  WaveWarningCode code = WaveWarningCode::HigherTimeframeUnavailable;
  std::optional<WaveFrameRole> role;
  std::string message_key;
  std::optional<std::string> details_json;  // compact JSON value
  friend bool operator==(const WaveWarning&, const WaveWarning&) = default;
};
WaveWarning make_warning(WaveWarningCode code, std::optional<WaveFrameRole> role,
                         std::optional<std::string> details_json = std::nullopt);

// Stable: by role (primary, higher, lower, none last), then code, then
// message key byte by byte.
void sort_warnings(std::vector<WaveWarning>& warnings);

struct WaveAnalysisResponse {
  std::uint32_t schema_version = 1;
  WaveResponseContext context;
  WaveRulesetInfo ruleset;
  WaveTimeframeMapping mapping;
  SharedFrame primary;  // never null
  SharedFrame higher;
  SharedFrame lower;
  WaveSynthesis synthesis;
  std::vector<WaveWarning> warnings;
};

// ---- writers ------------------------------------------------------------------

std::string_view mapping_role_text(project::FrameRole role);

template <class Sink>
void serialize_ruleset(wave_types::JsonWriter<Sink>& w, const WaveRulesetInfo& r) {
  w.begin_object();
  w.key("ruleSet");
  w.string(r.rule_set);
  w.key("scoringProfile");
  w.string(r.scoring_profile);
  w.key("projectionProfile");
  w.string(r.projection_profile);
  w.key("synthesisProfile");
  w.string(r.synthesis_profile);
  w.end_object();
}

template <class Sink>
void serialize_frame_spec(wave_types::JsonWriter<Sink>& w, const project::FrameSpec& s) {
  w.begin_object();
  w.key("role");
  w.string(mapping_role_text(s.role));
  w.key("granularity");
  w.string(tickbin::granularity_label(s.granularity));
  w.key("profile");
  w.string(project::profile_id(s.profile));
  w.end_object();
}

template <class Sink>
void serialize_optional_frame_spec(wave_types::JsonWriter<Sink>& w, std::string_view key,
                                   const std::optional<project::FrameSpec>& s) {
  w.key(key);
  if (s) {
    serialize_frame_spec(w, *s);
  } else {
    w.null();
  }
}

template <class Sink>
void serialize_mapping(wave_types::JsonWriter<Sink>& w, const WaveTimeframeMapping& m) {
  w.begin_object();
  w.key("requestedPrimary");
  w.string(tickbin::granularity_label(m.requested_primary));
  w.key("primary");
  serialize_frame_spec(w, m.primary);
  serialize_optional_frame_spec(w, "higher", m.higher);
  serialize_optional_frame_spec(w, "lower", m.lower);
  w.key("fallbackApplied");
  w.boolean(m.fallback_applied);
  w.end_object();
}

template <class Sink>
void serialize_synthesis(wave_types::JsonWriter<Sink>& w, const WaveSynthesis& s) {
  w.begin_object();
  w.key("primaryCandidateId");
  wave_types::write_optional_string(w, s.primary_candidate_id);
  w.key("higherRelation");
  w.string(relation_text(s.higher_relation));
  w.key("lowerRelation");
  w.string(relation_text(s.lower_relation));
  w.key("alignment");
  w.string(alignment_text(s.alignment));
  w.key("coverage");
  w.string(coverage_text(s.coverage));
  w.key("provisional");
  w.boolean(s.provisional);
  w.key("evidence");
  wave_types::write_rule_evidence_list(w, std::span<const wave_types::WaveRuleEvidence>(s.evidence));
  w.end_object();
}

template <class Sink>
void serialize_warning(wave_types::JsonWriter<Sink>& w, const WaveWarning& warning) {
  w.begin_object();
  w.key("code");
  w.string(warning_code_text(warning.code));
  w.key("role");
  if (warning.role) {
    w.string(frame_role_text(*warning.role));
  } else {
    w.null();
  }
  w.key("messageKey");
  w.string(warning.message_key);
  w.key("details");
  if (warning.details_json) {
    w.raw_value(*warning.details_json);
  } else {
    w.null();
  }
  w.end_object();
}

template <class Sink>
void serialize_warning_array(wave_types::JsonWriter<Sink>& w, std::span<const WaveWarning> warnings) {
  w.begin_array();
  for (const auto& warning : warnings) serialize_warning(w, warning);
  w.end_array();
}

template <class Sink>
void serialize_context(wave_types::JsonWriter<Sink>& w, const WaveResponseContext& c) {
  w.key("context");
  w.begin_object();
  w.key("projectId");
  w.u64(c.project_id);
  w.key("symbol");
  w.string(c.symbol);
  w.key("generation");
  w.u64(c.generation);
  w.key("dataRevision");
  w.string(c.data_revision);
  w.key("cursorIndex");
  w.u64(c.cursor_index);
  w.key("cursorTimeMs");
  w.i64(c.cursor_time_ms);
  w.key("visibleEndExclusiveMs");
  w.i64(c.visible_end_ms);
  w.key("resultFingerprint");
  w.string(c.result_fingerprint);
  w.end_object();
}

// A frame's compact text already written (by its run), so that the document
// embeds those bytes instead of writing the frame again. It stands for the
// frame object at that address only.
struct WrittenFrameText {
  const wave_types::PublicWaveFrame* frame = nullptr;
  std::string_view text;
};

// `frame_bounds`, when given, gets where the frame's text starts and ends in
// the sink's bytes.
template <class Sink>
void serialize_optional_frame_field(wave_types::JsonWriter<Sink>& w, std::string_view key, const SharedFrame& frame,
                                    std::span<const WrittenFrameText> written = {},
                                    std::vector<std::size_t>* frame_bounds = nullptr) {
  w.key(key);
  if (!frame) {
    w.null();
    return;
  }
  const auto start = static_cast<std::size_t>(w.sink().size());
  const auto text = std::find_if(written.begin(), written.end(), [&](const auto& t) { return t.frame == frame.get(); });
  if (text != written.end()) {
    w.raw_value(text->text);
  } else {
    wave_types::serialize_frame(w, *frame);
  }
  if (frame_bounds != nullptr) {
    frame_bounds->push_back(start);
    frame_bounds->push_back(static_cast<std::size_t>(w.sink().size()));
  }
}

// The whole document: nine members in their fixed order. `frame_bounds`,
// when given, gets where each frame's text starts and ends.
template <class Sink>
void serialize_analysis_response(wave_types::JsonWriter<Sink>& w, const WaveAnalysisResponse& r,
                                 std::span<const WrittenFrameText> written = {},
                                 std::vector<std::size_t>* frame_bounds = nullptr) {
  w.begin_object();
  w.key("schemaVersion");
  w.u64(r.schema_version);
  serialize_context(w, r.context);
  w.key("ruleset");
  serialize_ruleset(w, r.ruleset);
  w.key("mapping");
  serialize_mapping(w, r.mapping);
  serialize_optional_frame_field(w, "primary", r.primary, written, frame_bounds);
  serialize_optional_frame_field(w, "higher", r.higher, written, frame_bounds);
  serialize_optional_frame_field(w, "lower", r.lower, written, frame_bounds);
  w.key("synthesis");
  serialize_synthesis(w, r.synthesis);
  w.key("warnings");
  serialize_warning_array(w, std::span<const WaveWarning>(r.warnings));
  w.end_object();
}

// The document in a fresh buffer (the cache-hit reply path).
std::string analysis_response_text(const WaveAnalysisResponse& response);

}  // namespace vd::wave_session
