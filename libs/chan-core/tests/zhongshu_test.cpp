#include "chan_core/zhongshu.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vd::chan_core {
namespace {

using State = ChanStructureState;

// One segment of a fixture: direction ('u', 'd' or '?'), high, low,
// whether it is the developing one, and its end price. Centres read mostly
// the first four, so most fixtures need not chain their prices; the v2 exit
// reads the end price as well.
struct Seg {
  char dir;
  double high;
  double low;
  bool developing = false;
  double end = std::numeric_limits<double>::quiet_NaN();
};

// Segment k spans raw bars 10k..10k+10 (time = raw × 1000); it is
// structurally complete one bar after its end and confirmed two bars after.
std::vector<ChanSegment> segments(const std::vector<Seg>& spec) {
  std::vector<ChanSegment> out;
  for (std::size_t k = 0; k < spec.size(); ++k) {
    ChanSegment s;
    s.id = "seg" + std::to_string(k);
    s.direction = spec[k].dir == 'u' ? ChanDirection::Up : spec[k].dir == 'd' ? ChanDirection::Down
                                                                              : ChanDirection::Unknown;
    s.high = spec[k].high;
    s.low = spec[k].low;
    s.end_price = spec[k].end;
    s.start_raw_index = k * 10;
    s.end_raw_index = k * 10 + 10;
    s.start_time_ms = static_cast<std::int64_t>(s.start_raw_index) * 1000;
    s.end_time_ms = static_cast<std::int64_t>(s.end_raw_index) * 1000;
    s.state = spec[k].developing ? State::Developing : State::Confirmed;
    s.structurally_completed_at = {s.end_raw_index + 1, s.end_time_ms + 1000};
    if (!spec[k].developing) s.confirmed_at = {s.end_raw_index + 2, s.end_time_ms + 2000};
    out.push_back(s);
  }
  return out;
}

std::string num(double v) {
  std::string t = std::to_string(v);
  t.erase(t.find_last_not_of('0') + 1);
  if (t.back() == '.') t.pop_back();
  return t;
}

// "covered indices|exit|state|lifecycle|[zd,zg]|revision"
std::string zhongshu_text(const Zhongshu& z) {
  std::string covered;
  for (std::size_t i : z.source_segment_indices) covered += (covered.empty() ? "" : ",") + std::to_string(i);
  return covered + "|" + z.exit_segment_id.value_or("-") + "|" + std::string(state_text(z.state)) + "|" +
         std::string(zhongshu_lifecycle_text(z.lifecycle)) + "|[" + num(z.zd) + "," + num(z.zg) + "]|" +
         std::to_string(z.revision);
}

struct CentreCase {
  const char* name;
  std::vector<Seg> segs;
  std::vector<std::string> v2;
  std::vector<std::string> v1;
};

// Band [4,8] on segments 0..2; shared by several cases.
const Seg kUp0{'u', 10, 0}, kDown1{'d', 10, 4}, kUp2{'u', 8, 4};

const std::vector<CentreCase> kCases = {
    {"two usable segments give nothing", {kUp0, kDown1, {'u', 8, 4, true}}, {}, {}},
    {"no segments", {}, {}, {}},
    // zg = 5 = zd on 0..2; the window moves on by one and finds 1..3, open
    // without extension up to the end of the data.
    {"equal edges skip one segment",
     {{'u', 5, 0}, {'d', 8, 5}, {'u', 9, 2}, {'d', 7, 3}},
     {"1,2,3|-|developing|forming|[5,7]|0"},
     {"1,2,3|-|developing|forming|[5,7]|0"}},
    {"unknown direction and repeated direction are skipped",
     {{'?', 10, 0}, kDown1, {'d', 8, 4}, {'u', 8, 4}, {'d', 9, 5}},
     {"2,3,4|-|developing|forming|[5,8]|0"},
     {"2,3,4|-|developing|forming|[5,8]|0"}},
    // Segment 4 is developing: segments 3 stays in the band and nothing
    // after the open centre is searched.
    {"open centre stops at the developing segment",
     {kUp0, kDown1, kUp2, {'d', 8, 5}, {'u', 30, 20, true}, {'d', 28, 22}, {'u', 27, 21}},
     {"0,1,2,3|-|developing|extending|[4,8]|1"},
     {"0,1,2,3|-|developing|extending|[4,8]|1"}},
    // Exit 4; v2 searches again from 4 (band [22,27], 7 extends it), v1 from
    // 5 (band [23,26]). The follower is open, so the first stays unconfirmed.
    {"completed centre and where the search resumes",
     {kUp0, kDown1, kUp2, {'d', 8, 5}, {'u', 30, 20}, {'d', 28, 22}, {'u', 27, 21}, {'d', 26, 23}},
     {"0,1,2,3|seg4|structurallyComplete|completed|[4,8]|2", "4,5,6,7|-|developing|extending|[22,27]|1"},
     {"0,1,2,3|seg4|structurallyComplete|completed|[4,8]|2", "5,6,7|-|developing|forming|[23,26]|0"}},
    // As above with an exit for the second centre: the first is confirmed.
    {"completed follower confirms",
     {kUp0, kDown1, kUp2, {'d', 8, 5}, {'u', 30, 20}, {'d', 28, 22}, {'u', 27, 21}, {'d', 26, 23},
      {'u', 100, 90}},
     {"0,1,2,3|seg4|confirmed|completed|[4,8]|3", "4,5,6,7|seg8|structurallyComplete|completed|[22,27]|2"},
     {"0,1,2,3|seg4|confirmed|completed|[4,8]|3", "5,6,7|seg8|structurallyComplete|completed|[23,26]|1"}},
    {"touching the band from below exits", {kUp0, kDown1, kUp2, {'d', 4, 1}},
     {"0,1,2|seg3|structurallyComplete|completed|[4,8]|1"}, {"0,1,2|seg3|structurallyComplete|completed|[4,8]|1"}},
    {"touching the band from above exits", {kUp0, kDown1, kUp2, {'d', 12, 8}},
     {"0,1,2|seg3|structurallyComplete|completed|[4,8]|1"}, {"0,1,2|seg3|structurallyComplete|completed|[4,8]|1"}},
    // Chained as v2 segments are (each starts where the one before ended):
    // 4 leaves the band upwards and 5, the pullback, stays wholly above it.
    // v2 takes 4, the move that left, as the exit and searches again from it;
    // v1 takes 5, the first segment wholly outside.
    {"the exit is the move that left the band",
     {{'u', 10, 0, false, 10}, {'d', 10, 4, false, 4}, {'u', 8, 4, false, 8}, {'d', 8, 5, false, 5},
      {'u', 12, 5, false, 12}, {'d', 12, 9, false, 9}, {'u', 15, 9, false, 15}},
     {"0,1,2,3|seg4|structurallyComplete|completed|[4,8]|2", "4,5,6|-|developing|forming|[9,12]|0"},
     {"0,1,2,3,4|seg5|structurallyComplete|completed|[4,8]|3"}},
    {"the same downwards",
     {{'d', 10, 0, false, 0}, {'u', 6, 0, false, 6}, {'d', 6, 2, false, 2}, {'u', 5, 2, false, 5},
      {'d', 5, -3, false, -3}, {'u', 1, -3, false, 1}, {'d', 1, -6, false, -6}},
     {"0,1,2,3|seg4|structurallyComplete|completed|[2,6]|2", "4,5,6|-|developing|forming|[-3,1]|0"},
     {"0,1,2,3,4|seg5|structurallyComplete|completed|[2,6]|3"}},
    // Exit 3 lies far above; both generations find band [5,7] on 4..6, which
    // overlaps [4,8]: v2 widens and covers 3, v1 narrows and leaves 3 out.
    {"overlapping centres merge",
     {kUp0, kDown1, kUp2, {'d', 50, 40}, {'d', 9, 3}, {'u', 7, 2}, {'d', 7.5, 5}, {'u', 100, 90}},
     {"0,1,2,3,4,5,6|seg7|structurallyComplete|expanded|[4,8]|3"},
     {"0,1,2,4,5,6|seg7|structurallyComplete|expanded|[5,7]|3"}},
};

TEST(ChanZhongshu, TableOfCentres) {
  for (const CentreCase& c : kCases) {
    const auto segs = segments(c.segs);
    for (bool v2 : {true, false}) {
      std::vector<std::string> got;
      for (const Zhongshu& z : zhongshu::build_zhongshus(segs, v2)) got.push_back(zhongshu_text(z));
      EXPECT_EQ(got, v2 ? c.v2 : c.v1) << c.name << (v2 ? " (v2)" : " (v1)");
    }
  }
}

TEST(ChanZhongshu, CompletedCentreRecord) {
  auto segs = segments({kUp0, kDown1, kUp2, {'d', 8, 5}, {'u', 30, 20}});
  // The exit has no completion index of its own: its confirmation index
  // stands in, while the time stays its own completion time.
  segs[4].structurally_completed_at.raw_index.reset();
  const auto centres = zhongshu::build_zhongshus(segs, true);
  ASSERT_EQ(centres.size(), 1u);
  const Zhongshu& z = centres[0];
  EXPECT_EQ(z.id, "chan-zs-v2-segment-seg0-seg2");
  EXPECT_EQ(z.level, StructureLevel::Segment);
  EXPECT_EQ(z.component_center_ids, std::vector<std::string>{z.id});
  EXPECT_EQ(z.core_segment_ids, (std::vector<std::string>{"seg0", "seg1", "seg2"}));
  EXPECT_EQ(z.extension_segment_ids, std::vector<std::string>{"seg3"});
  EXPECT_FALSE(z.entry_segment_id.has_value());
  EXPECT_EQ(z.exit_segment_id, "seg4");
  EXPECT_EQ(z.start_raw_index, 0u);
  EXPECT_EQ(z.end_raw_index, 40u);
  EXPECT_EQ(z.end_time_ms, 40000);
  EXPECT_EQ(z.gg, 10);
  EXPECT_EQ(z.dd, 0);
  EXPECT_EQ(z.zz, 6);
  EXPECT_EQ(z.structurally_completed_at, (ChanMoment{52, 51000}));
  EXPECT_EQ(z.confirmed_at, ChanMoment{});
  ASSERT_EQ(z.evidence.size(), 6u);
  EXPECT_EQ(z.evidence.front().rule_id, "ZS-H-001");
  EXPECT_EQ(z.evidence.back().rule_id, "ZS-V2-H-001");

  const auto v1 = zhongshu::build_zhongshus(segs, false);
  EXPECT_EQ(v1.at(0).id, "chan-zs-v1-segment-seg0-seg2");
  EXPECT_EQ(v1.at(0).evidence.size(), 5u);
}

TEST(ChanZhongshu, MergedRecordByGeneration) {
  const auto segs = segments(
      {{'u', 1, 0}, kUp0, kDown1, kUp2, {'d', 50, 40}, {'d', 9, 3}, {'u', 7, 2}, {'d', 7.5, 5}, {'u', 100, 90}});
  const auto v2 = zhongshu::build_zhongshus(segs, true);
  ASSERT_EQ(v2.size(), 1u);
  const Zhongshu& w = v2[0];
  EXPECT_EQ(w.id, "chan-zs-v2-segment-seg1-seg3");
  EXPECT_EQ(w.entry_segment_id, "seg0");
  EXPECT_EQ(w.component_center_ids,
            (std::vector<std::string>{"chan-zs-v2-segment-seg1-seg3", "chan-zs-v2-segment-seg5-seg7"}));
  EXPECT_EQ(w.core_segment_ids, (std::vector<std::string>{"seg1", "seg2", "seg3", "seg5", "seg6", "seg7"}));
  EXPECT_TRUE(w.extension_segment_ids.empty());
  EXPECT_EQ(w.gg, 50);  // the first exit, lying between the two centres, is covered
  EXPECT_EQ(w.zz, 6);
  EXPECT_EQ(w.start_raw_index, 10u);
  EXPECT_EQ(w.end_raw_index, 80u);
  ASSERT_GE(w.evidence.size(), 2u);
  EXPECT_EQ(w.evidence[w.evidence.size() - 2].rule_id, "ZS-V2-H-002");
  EXPECT_EQ(w.evidence.back().rule_id, "ZS-V2-H-003");

  const auto v1 = zhongshu::build_zhongshus(segs, false);
  ASSERT_EQ(v1.size(), 1u);
  const Zhongshu& n = v1[0];
  EXPECT_EQ(n.source_segment_ids, (std::vector<std::string>{"seg1", "seg2", "seg3", "seg5", "seg6", "seg7"}));
  EXPECT_EQ(n.gg, 10);
  EXPECT_EQ(n.dd, 0);
  EXPECT_EQ(n.zz, 6);
  EXPECT_EQ(n.evidence.size(), 5u);
  EXPECT_EQ(n.exit_segment_id, "seg8");
}

}  // namespace
}  // namespace vd::chan_core
