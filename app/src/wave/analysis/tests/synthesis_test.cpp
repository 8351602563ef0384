/*
 * Checks how the selected candidates of up to three frames are summed up into relations, coverage,
 * alignment and evidence, and which warnings a job's loading state yields. The synthesis tests
 * build bare frames by hand and run no engine; the warning test fills only the job fields it
 * needs.
 */
#include <gtest/gtest.h>

#include "wave/analysis/worker.hpp"

namespace vd::wave_session {
namespace {

using wave_types::PublicCandidate;
using wave_types::PublicWaveFrame;

PublicWaveFrame frame_selecting(std::string id, std::string direction, std::vector<std::string> pivots,
                                bool forming = false) {
  // The frame's only candidate is also its selected one. The id is copied into the candidate first
  // and moved into the selection last, because the selection is found by comparing the two
  // strings.
  PublicWaveFrame f;
  PublicCandidate c;
  c.id = id;
  c.direction = std::move(direction);
  c.pivot_ids = std::move(pivots);
  f.candidates.push_back(std::move(c));
  f.selected_candidate_id = std::move(id);
  f.has_forming_bar = forming;
  return f;
}

TEST(WaveSynthesisSummary, RelationsByDirectionCoverageAndEvidence) {
  const auto primary = frame_selecting("candidate:p", "up", {"pivot:a", "pivot:b"});
  const auto higher = frame_selecting("candidate:h", "up", {"pivot:h"}, true);
  // No pivots, so this candidate's terminal pivot id is the empty string.
  const auto lower = frame_selecting("candidate:l", "down", {});
  const WaveSynthesis s = summarize_synthesis(primary, &higher, &lower, "classic-v1-mtf-synthesis-v1");
  EXPECT_EQ(s.primary_candidate_id, "candidate:p");
  EXPECT_EQ(s.higher_relation, WaveRelation::Supports);
  EXPECT_EQ(s.lower_relation, WaveRelation::Conflicts);
  // One conflict outweighs any support: higher up and lower down against an up primary is
  // Conflicting, not Mixed.
  EXPECT_EQ(s.alignment, WaveAlignment::Conflicting);
  EXPECT_EQ(s.coverage, WaveCoverage::Full);
  EXPECT_TRUE(s.provisional) << "the higher frame still forms its bar";
  // ASSERT stops the test here, since the lines below index both entries.
  ASSERT_EQ(s.evidence.size(), 2u);
  EXPECT_EQ(s.evidence[0].message_key, "wave.synthesis.higher.supports");
  EXPECT_EQ(s.evidence[0].registry_id, "classic-v1-mtf-synthesis-v1:higher");
  // Only the last pivot of each candidate is named, the primary's first, so "pivot:a" does not
  // appear.
  EXPECT_EQ(s.evidence[0].involved_pivot_ids, (std::vector<std::string>{"pivot:b", "pivot:h"}));
  EXPECT_EQ(s.evidence[1].message_key, "wave.synthesis.lower.conflicts");
  EXPECT_EQ(s.evidence[1].involved_pivot_ids, (std::vector<std::string>{"pivot:b"})) << "empty terminal ids left out";
  EXPECT_TRUE(s.evidence[0].id.starts_with("synthesis-evidence:"));
  EXPECT_NE(s.evidence[0].id, s.evidence[1].id);
  // Provisional is false here although the whole synthesis is provisional: each entry looks at the
  // primary candidate and its own auxiliary frame, and only the higher frame has a forming bar.
  const std::string actual = wave_types::write_json_text([&](auto& w) { wave_types::write_value(w, s.evidence[1].actual); });
  EXPECT_EQ(actual, R"({"auxiliaryCandidateId":"candidate:l","auxiliaryTerminalPivotId":"","primaryCandidateId":)"
                    R"("candidate:p","primaryTerminalPivotId":"pivot:b","provisional":false,"role":"lower"})");
}

TEST(WaveSynthesisSummary, WithoutSelectionsTheRelationsStayOpen) {
  const auto primary = frame_selecting("candidate:p", "up", {"pivot:a"});
  // A frame that is present but selects nothing is Neutral and still counts towards coverage; a
  // null frame is Unavailable and does not.
  PublicWaveFrame unselected;
  struct Row {
    const PublicWaveFrame* higher;
    const PublicWaveFrame* lower;
    WaveRelation higher_relation;
    WaveCoverage coverage;
    WaveAlignment alignment;
  } rows[] = {
      {nullptr, nullptr, WaveRelation::Unavailable, WaveCoverage::PrimaryOnly, WaveAlignment::Mixed},
      {&unselected, nullptr, WaveRelation::Neutral, WaveCoverage::Partial, WaveAlignment::Mixed},
  };
  for (const auto& r : rows) {
    const WaveSynthesis s = summarize_synthesis(primary, r.higher, r.lower, "p");
    EXPECT_EQ(s.higher_relation, r.higher_relation);
    EXPECT_EQ(s.coverage, r.coverage);
    EXPECT_EQ(s.alignment, r.alignment);
    EXPECT_TRUE(s.evidence.empty());
  }
  // Without a primary selection the summary returns before it compares anything, so coverage is
  // None even though the higher frame given has a selected candidate.
  const WaveSynthesis none = summarize_synthesis(unselected, &primary, nullptr, "p");
  EXPECT_EQ(none.primary_candidate_id, std::nullopt);
  EXPECT_EQ(none.coverage, WaveCoverage::None);
  EXPECT_EQ(none.alignment, WaveAlignment::Undetermined);
  EXPECT_EQ(none.higher_relation, WaveRelation::Undetermined);
  EXPECT_TRUE(none.evidence.empty());
}

}  // namespace
}  // namespace vd::wave_session

namespace vd::wave_session {
namespace {

TEST(WaveLoadingWarnings, AnAuxiliaryFrameWithBadBarsIsAFailedFrameNotAnUnavailableOne) {
  // Both auxiliary frames are mapped and neither is loaded; only the higher one carries a failure,
  // which keeps its unavailable warning from being added.
  AnalysisJob job;
  job.mapping.higher = project::FrameSpec{project::FrameRole::Higher, tickbin::Granularity::H4,
                                          project::FrameProfile::ClassicV1Standard};
  job.mapping.lower = project::FrameSpec{project::FrameRole::Lower, tickbin::Granularity::M15,
                                         project::FrameProfile::ClassicV1Standard};
  job.higher_failure = WaveCommandError::make(WaveErrorCode::InvalidBarData, WaveErrorHandling::Report, "bad bars");
  std::vector<WaveWarning> warnings;
  append_loading_warnings(job, warnings);
  ASSERT_EQ(warnings.size(), 1u) << "the failure is raised by the worker, not as unavailable";
  EXPECT_EQ(warnings[0].code, WaveWarningCode::LowerTimeframeUnavailable);
}

}  // namespace
}  // namespace vd::wave_session
