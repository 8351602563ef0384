/*
 * Runs detect_divergences for both rule generations over one hand-built market in which the exit
 * leg goes further with less momentum, and checks the figures that leg_metrics derives from a leg.
 * Each table case gets a fresh fixture, applies its change, and compares the one-line summary from
 * run() for each generation. The untouched fixture must yield a divergence in both, so a case that
 * expects "none" shows that its change is enough to suppress it. An edit to the fixture's
 * constructor therefore affects the whole table.
 */
#include "chan_core/divergence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vd::chan_core {
namespace {

using State = ChanStructureState;

// An entry segment s0 (raw 0..10), three centre segments s1..s3, and an exit
// segment s4 (raw 40..50) in the same direction that reaches further with
// half the histogram; a confirmed centre between them and a confirmed
// uptrend ending at that centre.
struct DivergenceFixture {
  std::vector<ChanRawBar> raw;
  std::vector<MomentumPoint> momentum;
  std::vector<ChanSegment> segments;
  std::vector<Zhongshu> centres;
  std::vector<Trend> trends;

  DivergenceFixture() {
    for (std::size_t i = 0; i <= 60; ++i) {
      // A sawtooth of closes from 100 to 106 that then drops back by 6. It fixes the path length
      // behind range efficiency; the segment prices are set separately and do not follow it.
      const double close = 100 + static_cast<double>(i % 7);
      raw.push_back({static_cast<std::int64_t>(i) * 1000, close, close + 1, close - 1, close});
      // |histogram| 2 over the entry leg, 1 over the exit leg.
      momentum.push_back({i, raw.back().time_ms, 0, 0, i <= 10 ? -2.0 : (i >= 40 && i <= 50 ? 1.0 : 0.5)});
    }
    for (std::size_t k = 0; k < 5; ++k) {
      ChanSegment s;
      s.id = "s" + std::to_string(k);
      s.direction = k % 2 == 0 ? ChanDirection::Up : ChanDirection::Down;
      s.state = State::Confirmed;
      // Neighbouring segments share a bar: s0 covers 0..10 and s1 10..20, which makes 11 bars each
      // with both ends counted.
      s.start_raw_index = 10 * k;
      s.end_raw_index = 10 * k + 10;
      s.start_time_ms = static_cast<std::int64_t>(s.start_raw_index) * 1000;
      s.end_time_ms = static_cast<std::int64_t>(s.end_raw_index) * 1000;
      // The two moments lie one and two bars past the end, so a result shows which one a rule
      // used: for s4 completion is at 51 and confirmation at 52.
      s.structurally_completed_at = {s.end_raw_index + 1, s.end_time_ms + 1000};
      s.confirmed_at = {s.end_raw_index + 2, s.end_time_ms + 2000};
      s.low = 90;
      s.high = 100;
      segments.push_back(s);
    }
    set_move(segments[0], 80, 100);  // 20 over 11 bars
    set_move(segments[4], 95, 110);  // 15 over 11 bars: slower, and a higher high
    Zhongshu z;
    z.id = "zs";
    z.state = State::Confirmed;
    z.entry_segment_id = "s0";
    z.exit_segment_id = "s4";
    z.source_segment_ids = {"s1", "s2", "s3"};
    // Ids and positions are held side by side, and some cases below change one without the other.
    z.source_segment_indices = {1, 2, 3};
    z.confirmed_at = {55, 55000};
    centres.push_back(z);
    // Trends name centres by id. "zs-before" has no record in centres; it makes "zs" the last
    // centre of the trend without being the only one.
    trends.push_back(trend("up", TrendKind::Uptrend, {"zs-before", "zs"}, ChanMoment{58, 58000}));
  }

  // Takes the lower price first whatever the direction and swaps the two for the start and end of
  // a down leg, so the direction must be set before the call.
  static void set_move(ChanSegment& s, double from, double to) {
    s.start_price = s.direction == ChanDirection::Up ? from : to;
    s.end_price = s.direction == ChanDirection::Up ? to : from;
    s.low = from;
    s.high = to;
  }

  static Trend trend(std::string id, TrendKind kind, std::vector<std::string> centre_ids, ChanMoment confirmed_at) {
    Trend t;
    t.id = std::move(id);
    t.kind = kind;
    t.state = State::Confirmed;
    t.center_ids = std::move(centre_ids);
    t.confirmed_at = confirmed_at;
    return t;
  }

  // "kind classification@raw rules" or "none".
  std::string run(ChanGeneration g) const {
    // Trends go to the second generation only; the first gets nullopt, so a change to trends
    // cannot affect its result.
    const auto found = divergence::detect_divergences(
        raw, momentum, segments, centres,
        g == ChanGeneration::V2 ? std::optional(std::span<const Trend>(trends)) : std::nullopt, g);
    if (found.empty()) return "none";
    const Divergence& d = found.front();
    std::string rules;
    for (const auto& e : d.evidence) rules += (rules.empty() ? "" : ",") + std::string(e.rule_id);
    return std::string(divergence_kind_text(d.kind)) +
           (d.classification ? " " + std::string(divergence_classification_text(*d.classification)) : "") + "@" +
           std::to_string(d.confirmed_at_raw_index) + " " + rules;
  }
};

constexpr auto kV1 = ChanGeneration::V1;
constexpr auto kV2 = ChanGeneration::V2;
const std::string kV1Rules = "DIV-H-001,DIV-H-002,DIV-H-003,DIV-H-004";
// Trend divergences carry rule 002 and consolidation ones 006; the other five rules are common to
// both. The text is compared whole, so the order of the evidence counts too.
const std::string kTrendRules = "DIV-V2-H-001,DIV-V2-H-002,DIV-V2-H-003,DIV-V2-H-004,DIV-V2-H-005,DIV-V2-H-007";
const std::string kRangeRules = "DIV-V2-H-001,DIV-V2-H-003,DIV-V2-H-004,DIV-V2-H-005,DIV-V2-H-006,DIV-V2-H-007";

struct DivergenceCase {
  const char* name;
  std::function<void(DivergenceFixture&)> change;
  std::string v1;
  std::string v2;
};

TEST(Divergences, RulesOfBothGenerations) {
  // Legs that touch: the entry now ends at 40, where the exit starts, and there is no divergence
  // although the entry area has grown to 22 + 14.5 + 1 = 37.5. As fast as the entry: both legs
  // move 20 over 11 bars and both range efficiencies come to 1, so nothing has slowed. One point
  // short: the dropped point 60 lies outside both legs, but momentum must still match the bars one
  // for one.
  const DivergenceCase cases[] = {
      {"a higher high with half the momentum", [](DivergenceFixture&) {}, "bearish@51 " + kV1Rules,
       // The latest of exit (52), entry (12), centre (55) and trend (58).
       "bearish trend@58 " + kTrendRules},
      {"down legs reaching a lower low",
       [](DivergenceFixture& f) {
         // Directions come first because set_move reads them. The moves are again 20 and 15, and
         // the low of 40 undercuts the entry's 50.
         for (int k : {0, 4}) f.segments[k].direction = ChanDirection::Down;
         DivergenceFixture::set_move(f.segments[0], 50, 70);
         DivergenceFixture::set_move(f.segments[4], 40, 55);
         f.trends[0].kind = TrendKind::Downtrend;
       },
       "bullish@51 " + kV1Rules, "bullish trend@58 " + kTrendRules},
      {"no centres", [](DivergenceFixture& f) { f.centres.clear(); }, "none", "none"},
      {"no segments", [](DivergenceFixture& f) { f.segments.clear(); }, "none", "none"},
      {"an open centre", [](DivergenceFixture& f) { f.centres[0].exit_segment_id.reset(); }, "none", "none"},
      {"equal highs", [](DivergenceFixture& f) { f.segments[4].high = 100; }, "none", "none"},
      {"equal areas",
       [](DivergenceFixture& f) {
         // 11 points of 2 give the exit an area of 22, the same as the entry. The later area has
         // to be strictly smaller.
         for (std::size_t i = 40; i <= 50; ++i) f.momentum[i].histogram = 2;
       },
       "none", "none"},
      {"legs of opposite directions", [](DivergenceFixture& f) { f.segments[4].direction = ChanDirection::Down; }, "none",
       "none"},
      {"legs that touch", [](DivergenceFixture& f) { f.segments[0].end_raw_index = 40; }, "none", "none"},
      {"a structurally complete exit: enough for the first generation only",
       [](DivergenceFixture& f) {
         // Both moments stay set, so it is the state that stops the second generation, not a
         // missing time.
         f.segments[4].state = State::StructurallyComplete;
       },
       "bearish@51 " + kV1Rules, "none"},
      {"without a completion moment the first generation takes the confirmation",
       [](DivergenceFixture& f) { f.segments[4].structurally_completed_at = {}; }, "bearish@52 " + kV1Rules,
       "bearish trend@58 " + kTrendRules},
      {"an unconfirmed centre", [](DivergenceFixture& f) { f.centres[0].state = State::StructurallyComplete; },
       "bearish@51 " + kV1Rules, "none"},
      {"two centre segments",
       [](DivergenceFixture& f) {
         // The index list still has three entries, so the refusal comes from the ids.
         f.centres[0].source_segment_ids = {"s1", "s2"};
       },
       "bearish@51 " + kV1Rules, "none"},
      {"a gap after the entry segment",
       [](DivergenceFixture& f) {
         f.centres[0].entry_segment_id = "s0";
         // s4 moves from position 4 to 5, but the centre names its legs by id and the first
         // generation still finds them. std::vector allows inserting a copy of one of its own
         // elements.
         f.segments.insert(f.segments.begin() + 1, f.segments[1]);
         f.segments[1].id = "gap";
       },
       "bearish@51 " + kV1Rules, "none"},
      {"the centre inside a confirmed trend, not its last",
       [](DivergenceFixture& f) { f.trends[0].center_ids = {"zs", "zs-after"}; }, "bearish@51 " + kV1Rules,
       "bearish consolidation@58 " + kRangeRules},
      {"a context trend without its confirmation moment suppresses the divergence",
       [](DivergenceFixture& f) {
         // The first trend still ends in "zs". The second one also holds it and has a moment, yet
         // it is not used instead, so the result is none and not a consolidation at 60.
         f.trends[0].confirmed_at = {};
         f.trends.push_back(DivergenceFixture::trend("range", TrendKind::Consolidation, {"zs"}, {60, 60000}));
       },
       "bearish@51 " + kV1Rules, "none"},
      {"in no confirmed trend", [](DivergenceFixture& f) { f.trends[0].state = State::StructurallyComplete; },
       "bearish@51 " + kV1Rules, "none"},
      {"a later peak of exactly 95 %",
       [](DivergenceFixture& f) {
         // 1.9 against the entry's peak of 2 is exactly 95 %, and the limit is inclusive. The area
         // is 1.9 + 10 * 0.1 = 2.9, far below 22, so the peak alone is at issue.
         for (std::size_t i = 40; i <= 50; ++i) f.momentum[i].histogram = i == 45 ? 1.9 : 0.1;
       },
       "bearish@51 " + kV1Rules, "bearish trend@58 " + kTrendRules},
      {"a later peak just above 95 %",
       [](DivergenceFixture& f) {
         // 1.91 / 2 is 95.5 %. The first generation has no such limit and still reports.
         for (std::size_t i = 40; i <= 50; ++i) f.momentum[i].histogram = i == 45 ? 1.91 : 0.1;
       },
       "bearish@51 " + kV1Rules, "none"},
      {"an earlier peak of 0",
       [](DivergenceFixture& f) {
         // Both areas become 0, and 0 is not smaller than 0, so the first generation finds nothing
         // either.
         for (std::size_t i = 0; i <= 10; ++i) f.momentum[i].histogram = 0;
         for (std::size_t i = 40; i <= 50; ++i) f.momentum[i].histogram = 0;
       },
       "none", "none"},
      {"as fast as the entry and no more direct", [](DivergenceFixture& f) { DivergenceFixture::set_move(f.segments[4], 90, 110); },
       "bearish@51 " + kV1Rules, "none"},
      {"momentum one point short", [](DivergenceFixture& f) { f.momentum.pop_back(); }, "none", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DivergenceFixture f;
    c.change(f);
    EXPECT_EQ(f.run(kV1), c.v1);
    EXPECT_EQ(f.run(kV2), c.v2);
  }
}

TEST(Divergences, LegMetrics) {
  const DivergenceFixture f;
  const auto leg = divergence::leg_metrics(f.raw, f.momentum, f.segments[0]).value();
  EXPECT_EQ(leg.segment_id, "s0");
  EXPECT_EQ(leg.duration_bars, 11u);
  // Bars are counted with both ends, but time runs from the first bar to the last: 10 steps of
  // 1000 ms.
  EXPECT_EQ(leg.duration_ms, 10000);
  // Area and peak use absolute values: the entry histogram is -2 at each of its 11 points.
  EXPECT_DOUBLE_EQ(leg.histogram_area_abs, 22);
  EXPECT_DOUBLE_EQ(leg.histogram_peak_abs, 2);
  EXPECT_DOUBLE_EQ(leg.price_range, 20);
  // Velocity is per bar counted, hence 11 and not the 10 steps between them.
  EXPECT_DOUBLE_EQ(leg.price_velocity, 20.0 / 11);
  // Closes 100..106, 100..103: path 6 + 6 + 3 = 15 for a move of 20, capped.
  EXPECT_DOUBLE_EQ(leg.range_efficiency, 1.0);

  ChanSegment one = f.segments[1];
  // A single bar has no path to divide by, and efficiency is then 0 rather than NaN or infinity.
  one.start_raw_index = one.end_raw_index = 7;
  const auto single = divergence::leg_metrics(f.raw, f.momentum, one).value();
  EXPECT_EQ(single.duration_bars, 1u);
  EXPECT_EQ(single.range_efficiency, 0);

  ChanSegment nan_bar = f.segments[2];
  std::vector<MomentumPoint> m = f.momentum;
  // Point 25 lies inside s2 (20..30). The NaN is passed over and the peak comes from the 0.5
  // points around it.
  m[25].histogram = std::nan("");
  EXPECT_DOUBLE_EQ(divergence::leg_metrics(f.raw, m, nan_bar)->histogram_peak_abs, 0.5);

  ChanSegment past = f.segments[4];
  // The size is 61, one past the last valid index 60, so such a leg would read beyond the bars.
  past.end_raw_index = f.raw.size();
  EXPECT_FALSE(divergence::leg_metrics(f.raw, f.momentum, past));
  past = f.segments[4];
  past.direction = ChanDirection::Unknown;
  EXPECT_FALSE(divergence::leg_metrics(f.raw, f.momentum, past));
}

}  // namespace
}  // namespace vd::chan_core
