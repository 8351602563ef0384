// The conversion over real engine output: generated series analysed by the
// wave engine under several profiles, then converted and written.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "wave/model/frame.hpp"
#include "wave/model/frame_json.hpp"
// The engine's own generated series and session settings.
#include "frame_fixtures.hpp"

namespace vd::wave_types {
namespace {

namespace wc = wave_core;

// Runs the whole path from bars to text once per profile. The ASSERT lines stop the test where
// later steps would have nothing to read; the EXPECT lines let the remaining checks go on.
TEST(EngineFrame, AnalysedSeriesConvertToConsistentDeterministicText) {
  for (int profile : {1, 7, 13}) {
    // The seed moves with the profile (18, 24 and 30), so each profile analyses its own series,
    // and repeatably so.
    const auto bars = wc::testing::generated_series(700, 17u + static_cast<std::uint32_t>(profile));
    const auto config = wc::testing::session_config(wc::testing::profile_at(profile), 8, 2);
    const auto rule_set = wc::profile_rule_set(config.frame_profile);
    const auto analysis = wc::analysis::analyze(rule_set, bars, bars.back().time_ms, config, nullptr);
    ASSERT_TRUE(analysis.has_value()) << profile;

    WaveFrameMeta meta;
    meta.profile = config.frame_profile;
    meta.source_fingerprint = "fingerprint";
    meta.source_start_ms = bars.front().time_ms;
    // The end is exclusive, so it lies one minute past the last bar's time; the provisional range
    // starts at that last bar.
    meta.source_end_exclusive_ms = bars.back().time_ms + 60'000;
    meta.provisional_from_ms = bars.back().time_ms;
    const auto frame = to_public_result(meta, *analysis);
    ASSERT_TRUE(frame.has_value()) << profile;
    const std::string text = frame_text(*frame);
    EXPECT_EQ(frame_text_size(*frame), text.size());
    // Converting again with an explicit third argument of 3 must give the same bytes as the call
    // that leaves it out.
    EXPECT_EQ(frame_text(*to_public_result(meta, *analysis, 3)), text) << profile;

    const auto json = nlohmann::json::parse(text);
    // Pins the number of top-level members, so adding or dropping one in the frame text means
    // changing this count too.
    ASSERT_EQ(json.size(), 22u);
    EXPECT_FALSE(frame->pivots.empty()) << profile;
    EXPECT_FALSE(frame->candidates.empty()) << profile;
    std::set<std::string> pivot_ids;
    for (const auto& p : frame->pivots) pivot_ids.insert(p.id);
    for (const auto& l : frame->legs) {
      EXPECT_TRUE(pivot_ids.contains(l.start_pivot_id));
      EXPECT_TRUE(pivot_ids.contains(l.end_pivot_id));
    }
    std::set<std::string> leg_ids;
    for (const auto& l : frame->legs) leg_ids.insert(l.id);
    for (std::size_t i = 0; i < frame->candidates.size(); ++i) {
      const auto& c = frame->candidates[i];
      // Ranks count from 1 in list order without gaps: index 0 holds rank 1.
      EXPECT_EQ(c.rank, i + 1);
      for (const auto& id : c.pivot_ids) EXPECT_TRUE(pivot_ids.contains(id)) << c.id;
      // Classic candidates walk the frame's own legs.
      if (c.kind == "simple") {
        for (const auto& id : c.edge_ids) EXPECT_TRUE(leg_ids.contains(id)) << c.id;
      }
    }
    EXPECT_EQ(frame->selected_candidate_id, frame->candidates.front().id);
  }
}

}  // namespace
}  // namespace vd::wave_types
