/*
 * Builds trends from hand-made centres and checks them for both generations. The centres helper
 * turns price bands into a list of centres, segments_for makes the segment stream that those
 * centres name, and build_trends takes both, with the stream passed for V2 only. The two helpers
 * have to agree on ids and raw positions, so a change to one usually needs the same change in the
 * other. The first test compares runs as short texts, the second checks the fields of whole
 * records, and the third breaks valid input and expects an error.
 */
#include "chan_core/trend.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vd::chan_core {
namespace {

using State = ChanStructureState;

// Centre k covers segments 2k..2k+2 (neighbours share one segment, as the
// second generation's centres can), spans raw 20k..20k+30, and has the band
// [zd, zg]; "Z" in the id shows the lower-casing of trend ids.
std::vector<Zhongshu> centres(const std::vector<std::pair<double, double>>& bands, bool last_developing) {
  std::vector<Zhongshu> out;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    Zhongshu z;
    z.id = "chan-zs-Z" + std::to_string(k);
    z.zd = bands[k].first;
    z.zg = bands[k].second;
    // The outer range lies one beyond the band on each side, so a trend's high and low show which
    // pair they came from: bands from 10 to 40 give 9 and 41.
    z.dd = z.zd - 1;
    z.gg = z.zg + 1;
    for (std::size_t i = 2 * k; i <= 2 * k + 2; ++i) {
      z.source_segment_indices.push_back(i);
      z.source_segment_ids.push_back("seg" + std::to_string(i));
    }
    // Matches segments_for: segment 2k starts at raw 20k and segment 2k+2 ends at 20k+30.
    z.start_raw_index = 20 * k;
    z.end_raw_index = 20 * k + 30;
    z.start_time_ms = static_cast<std::int64_t>(z.start_raw_index) * 1000;
    z.end_time_ms = static_cast<std::int64_t>(z.end_raw_index) * 1000;
    const bool developing = last_developing && k + 1 == bands.size();
    z.state = developing ? State::Developing : State::StructurallyComplete;
    // A developing centre keeps the default moment. Centre 3 ends at raw 90 and completes at 91,
    // which is the moment expected later as the confirmation of the trend before it.
    if (!developing) z.structurally_completed_at = {z.end_raw_index + 1, z.end_time_ms + 1000};
    out.push_back(z);
  }
  return out;
}

// Directions, states and end prices keep their defaults; only ids, positions and ranges are filled
// in.
std::vector<ChanSegment> segments_for(std::size_t count) {
  std::vector<ChanSegment> out;
  for (std::size_t i = 0; i < count; ++i) {
    ChanSegment s;
    s.id = "seg" + std::to_string(i);
    s.start_raw_index = 10 * i;
    s.end_raw_index = 10 * i + 10;
    s.start_time_ms = static_cast<std::int64_t>(s.start_raw_index) * 1000;
    s.end_time_ms = static_cast<std::int64_t>(s.end_raw_index) * 1000;
    // Each segment reaches one further both ways than the one before, so the extremes tell the
    // last segment covered: 0 to 6 give 106 and 44.
    s.high = 100 + static_cast<double>(i);
    s.low = 50 - static_cast<double>(i);
    out.push_back(s);
  }
  return out;
}

// "kind first-last state rev:N"
std::vector<std::string> trends_text(const std::vector<Trend>& trends) {
  std::vector<std::string> out;
  for (const Trend& t : trends) {
    // Dropping eight characters removes "chan-zs-" and leaves "Z0". The centre ids keep their
    // upper case here, unlike the trend ids.
    out.push_back(std::string(trend_kind_text(t.kind)) + " " + t.center_ids.front().substr(8) + "-" +
                  t.center_ids.back().substr(8) + " " + std::string(state_text(t.state)) +
                  " rev:" + std::to_string(t.revision));
  }
  return out;
}

struct TrendCase {
  const char* name;
  std::vector<std::pair<double, double>> bands;
  bool last_developing;
  std::vector<std::string> v1;
  std::vector<std::string> v2;
};

TEST(Trends, RunsOfSteppingCentres) {
  // A run goes on only while the bands are strictly apart: 21 after 20 continues it, 30 after 30
  // ends it. In the expected revisions, each centre after the first adds one, completion one and
  // confirmation one, so a confirmed run of three has 2 + 1 + 1 = 4. After a break V1 starts at
  // the next centre, V2 again at the last centre of the ended run.
  const TrendCase cases[] = {
      {"no centres", {}, false, {}, {}},
      {"one developing centre", {{10, 20}}, true, {"consolidation Z0-Z0 developing rev:0"},
       {"consolidation Z0-Z0 developing rev:0"}},
      {"one complete centre", {{10, 20}}, false, {"consolidation Z0-Z0 structurallyComplete rev:1"},
       {"consolidation Z0-Z0 structurallyComplete rev:1"}},
      {"three bands stepping up", {{10, 20}, {21, 30}, {31, 40}}, true, {"uptrend Z0-Z2 developing rev:2"},
       {"uptrend Z0-Z2 developing rev:2"}},
      {"the third band touches the second",
       {{10, 20}, {21, 30}, {30, 40}},
       true,
       {"uptrend Z0-Z1 structurallyComplete rev:2", "consolidation Z2-Z2 developing rev:0"},
       // The shared centre does not confirm the trend it ends.
       {"uptrend Z0-Z1 structurallyComplete rev:2", "consolidation Z1-Z1 structurallyComplete rev:1",
        "consolidation Z2-Z2 developing rev:0"}},
      {"up, up, then down",
       {{10, 20}, {21, 30}, {31, 40}, {0, 5}},
       false,
       {"uptrend Z0-Z2 confirmed rev:4", "consolidation Z3-Z3 structurallyComplete rev:1"},
       {"uptrend Z0-Z2 confirmed rev:4", "downtrend Z2-Z3 structurallyComplete rev:2"}},
      {"up, up, then down to a developing centre",
       {{10, 20}, {21, 30}, {31, 40}, {0, 5}},
       true,
       {"uptrend Z0-Z2 structurallyComplete rev:3", "consolidation Z3-Z3 developing rev:0"},
       {"uptrend Z0-Z2 structurallyComplete rev:3", "downtrend Z2-Z3 developing rev:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto zs = centres(c.bands, c.last_developing);
    // Centres 0 to n-1 reach up to segment 2n, hence 2n + 1 segments.
    const auto segs = segments_for(2 * zs.size() + 1);
    EXPECT_EQ(trends_text(zhongshu::build_trends(zs, std::nullopt, ChanGeneration::V1).value()), c.v1);
    EXPECT_EQ(trends_text(zhongshu::build_trends(zs, std::span<const ChanSegment>(segs), ChanGeneration::V2).value()),
              c.v2);
  }
}

TEST(Trends, RecordFieldsInBothGenerations) {
  const auto zs = centres({{10, 20}, {21, 30}, {31, 40}, {0, 5}}, false);
  const auto segs = segments_for(9);

  const auto v1 = zhongshu::build_trends(zs, std::nullopt, ChanGeneration::V1).value();
  const Trend& up = v1[0];
  EXPECT_EQ(up.id, "chan-trend-v1-uptrend-chan-zs-z0-chan-zs-z2");
  EXPECT_EQ(up.direction, ChanDirection::Up);
  // Shared segments appear once.
  EXPECT_EQ(up.segment_ids, (std::vector<std::string>{"seg0", "seg1", "seg2", "seg3", "seg4", "seg5", "seg6"}));
  EXPECT_EQ(up.start_raw_index, 0u);
  EXPECT_EQ(up.end_raw_index, 70u);
  EXPECT_EQ(up.high, 41);  // the centres' gg and dd
  EXPECT_EQ(up.low, 9);
  EXPECT_EQ(up.structurally_completed_at, (ChanMoment{71, 71000}));
  EXPECT_EQ(up.confirmed_at, (ChanMoment{91, 91000}));  // the following centre's completion
  std::vector<std::string_view> rules;
  for (const auto& e : up.evidence) rules.push_back(e.rule_id);
  EXPECT_EQ(rules, (std::vector<std::string_view>{"TR-H-002", "TR-H-004"}));
  // A lone centre makes a consolidation, which has no direction.
  EXPECT_EQ(v1[1].direction, ChanDirection::Unknown);

  const auto v2 = zhongshu::build_trends(zs, std::span<const ChanSegment>(segs), ChanGeneration::V2).value();
  const Trend& up2 = v2[0];
  EXPECT_EQ(up2.id, "chan-trend-v2-uptrend-chan-zs-z0-chan-zs-z2");
  EXPECT_EQ(up2.segment_ids.size(), 7u);
  EXPECT_EQ(up2.high, 106);  // the segments' highs and lows
  EXPECT_EQ(up2.low, 44);
  EXPECT_EQ(up2.end_raw_index, 70u);
  // Confirmed by the next trend's second centre: the first is the shared one.
  EXPECT_EQ(up2.confirmed_at, (ChanMoment{91, 91000}));
  rules.clear();
  for (const auto& e : up2.evidence) rules.push_back(e.rule_id);
  EXPECT_EQ(rules,
            (std::vector<std::string_view>{"TR-H-002", "TR-V2-H-001", "TR-V2-H-002", "TR-H-004", "TR-V2-H-003"}));
  EXPECT_EQ(v2[1].id, "chan-trend-v2-downtrend-chan-zs-z2-chan-zs-z3");
  // Centre 2 begins at segment 4, so segments 4 to 6 belong to both trends.
  EXPECT_EQ(v2[1].segment_ids.front(), "seg4");
}

TEST(Trends, SecondGenerationRefusesCentresThatNameOtherSegments) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*breakit)(std::vector<Zhongshu>&, std::vector<ChanSegment>&);
    const char* text;
  };
  // Each case spoils one thing. Clearing the indices leaves three ids behind, yet the missing
  // segments are what is reported. Three remaining segments end at index 2, while centre 1 needs 2
  // to 4. Segment 3 is named by centre 1 alone.
  const Case cases[] = {
      {"no segments", [](auto& z, auto&) { z[0].source_segment_indices.clear(); }, "v2 trend center has source segments"},
      {"past the list", [](auto&, auto& s) { s.resize(3); }, "v2 trend source range must exist in the Segment stream"},
      {"ids out of step", [](auto& z, auto&) { z[1].source_segment_ids.pop_back(); },
       "v2 center source indices and IDs must stay aligned"},
      {"another segment's id", [](auto&, auto& s) { s[3].id = "other"; },
       "v2 center lineage must refer to the supplied Segment stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, since breakit changes both lists in place.
    auto zs = centres({{10, 20}, {21, 30}}, false);
    auto segs = segments_for(5);
    c.breakit(zs, segs);
    const auto r = zhongshu::build_trends(zs, std::span<const ChanSegment>(segs), ChanGeneration::V2);
    // Stops the test here on success, as there would be no error to read below.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ChanError::Kind::BrokenInvariant);
    EXPECT_EQ(r.error().text, std::string("internal analysis invariant broken: ") + c.text);
  }
}

}  // namespace
}  // namespace vd::chan_core
