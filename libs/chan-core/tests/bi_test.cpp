/*
 * Checks how confirmed fractals become stroke endpoints and how endpoints become strokes, on
 * charts built by hand. Chart supplies combined bars and fractals; select_endpoints() returns
 * indices into the fractal list, and build_bis() and developing_bi() take those indices together
 * with the same list. The list must therefore not be reordered between the calls. The tables run
 * the same shapes under both generations to show where the rules part: the first looks at kind and
 * span, the second also at the prices of the bars in between.
 */
#include "chan_core/bi.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vd::chan_core {
namespace {

constexpr auto kTop = FractalKind::Top;
constexpr auto kBottom = FractalKind::Bottom;

// Combined bars all in [12.5, 14] unless a fractal or a test sets them, and the
// fractals placed on them by combined index.
struct Chart {
  std::vector<CombinedBar> bars;
  std::vector<Fractal> fractals;

  // Raw and combined indices are the same number here, so an expected raw index can be read
  // straight off the chart. The last bar is left unconfirmed.
  explicit Chart(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      CombinedBar b;
      b.logical_index = b.start_raw_index = b.end_raw_index = i;
      b.low = 12.5;
      b.high = 14;
      b.confirmed = i + 1 < n;
      bars.push_back(b);
    }
  }

  // The price is also written into the bar's high or low, since the second generation reads the
  // bars as well as the fractals. ci must be below the chart's size. Fractals are kept in call
  // order and not sorted, so the tests add them from left to right.
  Chart& add(FractalKind kind, std::size_t ci, double price,
             ChanStructureState state = ChanStructureState::Confirmed) {
    Fractal f;
    f.kind = kind;
    f.id = std::string("chan-fx-v1-") + (kind == kTop ? "top-" : "bottom-") + std::to_string(ci);
    f.state = state;
    f.combined_index = ci;
    f.event_raw_index = ci;
    f.event_time_ms = static_cast<std::int64_t>(ci) * 100;
    f.price = price;
    // Confirmation comes one bar after the fractal's own: a fractal at 11 is confirmed at raw 12,
    // time 1200. Other states keep an empty moment.
    if (state == ChanStructureState::Confirmed) {
      f.confirmed_at = {ci + 1, static_cast<std::int64_t>(ci + 1) * 100};
      f.revision = 1;
    }
    (kind == kTop ? bars[ci].high : bars[ci].low) = price;
    fractals.push_back(f);
    return *this;
  }

  // Makes a spike that has no fractal of its own, to place an extreme inside a stroke. It returns
  // a reference like add(), so a chain started on a temporary must be copied before the statement
  // ends, as the case tables do.
  Chart& bar_high(std::size_t ci, double high) {
    bars[ci].high = high;
    return *this;
  }

  // The endpoints as "kind@combined index".
  std::vector<std::string> endpoints(ChanGeneration g, std::uint64_t min_span = 5) const {
    std::vector<std::string> out;
    // The returned values index the fractal list, not the bars. They are turned into combined
    // indices so that a failure can be read against the chart.
    for (std::size_t i : bi::select_endpoints(fractals, bars, min_span, g)) {
      out.push_back((fractals[i].kind == kTop ? "top@" : "bottom@") + std::to_string(fractals[i].combined_index));
    }
    return out;
  }
};

using Names = std::vector<std::string>;
constexpr auto V1 = ChanGeneration::V1;
constexpr auto V2 = ChanGeneration::V2;

TEST(StrokeEndpoints, FollowEachGenerationsRule) {
  struct Case {
    const char* name;
    Chart chart;
    ChanGeneration generation;
    Names expected;
  };
  // The span counts both end bars: bottom 2 to top 5 is 4 bars and too short, 2 to 6 is 5 and
  // enough. A lone endpoint in the expected list means that no stroke was formed. Bars left at
  // 12.5 to 14 do not pass the extremes in the second generation's valid strokes, so there a
  // refusal comes from the span, the end prices or the bar raised on purpose.
  const std::vector<Case> cases = {
      {"span 4 is too short", Chart(10).add(kBottom, 2, 10).add(kTop, 5, 15), V1, {"bottom@2"}},
      {"span 5 is enough", Chart(10).add(kBottom, 2, 10).add(kTop, 6, 15), V1, {"bottom@2", "top@6"}},
      {"span 5 is enough in v2", Chart(10).add(kBottom, 2, 10).add(kTop, 6, 15), V2, {"bottom@2", "top@6"}},
      // The top is too close; the lower bottom then takes the first one's place.
      {"lower bottom moves the endpoint", Chart(12).add(kBottom, 1, 10).add(kTop, 3, 15).add(kBottom, 5, 9), V1,
       {"bottom@5"}},
      {"higher bottom is skipped", Chart(12).add(kBottom, 1, 10).add(kTop, 3, 15).add(kBottom, 5, 10), V1,
       {"bottom@1"}},
      {"v1 ignores a higher bar inside the stroke", Chart(12).add(kBottom, 1, 10).add(kTop, 8, 15).bar_high(4, 16), V1,
       {"bottom@1", "top@8"}},
      {"v2 wants the top to be the stroke's extreme",
       Chart(12).add(kBottom, 1, 10).add(kTop, 8, 15).bar_high(4, 16), V2, {"bottom@1"}},
      {"v2 refuses a top at the bottom's price", Chart(12).add(kBottom, 1, 10).add(kTop, 8, 10), V2, {"bottom@1"}},
      {"v1 accepts a top at the bottom's price", Chart(12).add(kBottom, 1, 10).add(kTop, 8, 10), V1,
       {"bottom@1", "top@8"}},
      // Endpoints bottom 10, top 15, bottom 12; a top at 16 too close to the
      // bottom at 12 drops it and extends the stroke from the bottom at 10.
      {"v2 extends the stroke before",
       Chart(20).add(kBottom, 1, 10).add(kTop, 7, 15).add(kBottom, 13, 12).add(kTop, 15, 16), V2,
       {"bottom@1", "top@15"}},
      {"v1 skips the close top", Chart(20).add(kBottom, 1, 10).add(kTop, 7, 15).add(kBottom, 13, 12).add(kTop, 15, 16),
       V1, {"bottom@1", "top@7", "bottom@13"}},
      // As above, but a bar between reaches 17: the stroke to 16 fails, the
      // bottom at 12 stays dropped and the top at 15 stays.
      {"v2 drops the last endpoint even when the extension fails",
       Chart(20).add(kBottom, 1, 10).add(kTop, 7, 15).add(kBottom, 13, 12).add(kTop, 15, 16).bar_high(10, 17), V2,
       {"bottom@1", "top@7"}},
      // Same kind, more extreme, but a bar inside the longer stroke goes past it.
      {"v2 same-kind move needs a valid stroke",
       Chart(20).add(kBottom, 1, 10).add(kTop, 7, 15).add(kTop, 12, 16).bar_high(9, 16.5), V2, {"bottom@1", "top@7"}},
      {"v2 same-kind move", Chart(20).add(kBottom, 1, 10).add(kTop, 7, 15).add(kTop, 12, 16), V2,
       {"bottom@1", "top@12"}},
      {"candidates and replaced fractals take no part",
       Chart(20)
           .add(kBottom, 1, 10)
           .add(kBottom, 3, 5, ChanStructureState::Replaced)
           .add(kTop, 9, 15, ChanStructureState::Candidate),
       V1, {"bottom@1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.chart.endpoints(c.generation), c.expected) << c.name;
  }
}

TEST(Strokes, LastIsStructurallyCompleteEarlierOnesConfirmed) {
  Chart chart(30);
  // Two strokes share the top at 11: up over bars 3 to 11, then down over 11 to 18.
  chart.add(kBottom, 3, 10).add(kTop, 11, 20).add(kBottom, 18, 12);
  const auto endpoints = bi::select_endpoints(chart.fractals, chart.bars, 5, V1);
  const auto bis = bi::build_bis(chart.fractals, endpoints, V1);
  ASSERT_EQ(bis.size(), 2u);
  const Stroke& first = bis[0];
  EXPECT_EQ(first.id, "chan-bi-v1-up-chan-fx-v1-bottom-3-chan-fx-v1-top-11");
  EXPECT_EQ(first.direction, ChanDirection::Up);
  EXPECT_EQ(first.state, ChanStructureState::Confirmed);
  // 11 - 3 + 1, both end bars included.
  EXPECT_EQ(first.combined_span, 9u);
  EXPECT_EQ(first.start_price, 10);
  EXPECT_EQ(first.end_price, 20);
  EXPECT_EQ(first.high, 20);
  EXPECT_EQ(first.low, 10);
  EXPECT_EQ(first.start_time_ms, 300);
  // A stroke is complete when its end fractal is confirmed, here the top at 11 confirmed on bar
  // 12, not when the price was reached.
  EXPECT_EQ(first.structurally_completed_at, (ChanMoment{12, 1200}));
  EXPECT_EQ(first.confirmed_at, (ChanMoment{19, 1900}));  // the next endpoint's confirmation
  EXPECT_EQ(first.revision, 2u);
  EXPECT_EQ(first.evidence, (ChanEvidence{{"BI-H-001"}, {"BI-H-002"}, {"BI-H-003"}}));

  const Stroke& last = bis[1];
  EXPECT_EQ(last.id, "chan-bi-v1-down-chan-fx-v1-top-11-chan-fx-v1-bottom-18");
  EXPECT_EQ(last.state, ChanStructureState::StructurallyComplete);
  EXPECT_EQ(last.structurally_completed_at, (ChanMoment{19, 1900}));
  // No endpoint follows the bottom at 18, so nothing confirms this stroke yet and the moment stays
  // empty. The revision counts the steps taken: 1 when complete, 2 when confirmed.
  EXPECT_EQ(last.confirmed_at, ChanMoment{});
  EXPECT_EQ(last.revision, 1u);

  // The endpoints chosen above are passed in again, so only the building differs. The stroke
  // prefix changes to v2 while the fractal ids inside it stay v1, and two rules join the evidence.
  const auto v2 = bi::build_bis(chart.fractals, endpoints, V2);
  EXPECT_EQ(v2[0].id, "chan-bi-v2-up-chan-fx-v1-bottom-3-chan-fx-v1-top-11");
  EXPECT_EQ(v2[0].evidence,
            (ChanEvidence{{"BI-H-001"}, {"BI-H-002"}, {"BI-H-003"}, {"BI-V2-H-001"}, {"BI-V2-H-002"}}));
}

TEST(Strokes, DevelopingStrokeTowardsTheCandidate) {
  struct Case {
    const char* name;
    Chart chart;
    ChanGeneration generation;
    bool developing;
  };
  // A candidate is not accepted as an endpoint. It can only be the open end of a developing stroke
  // that starts at the last endpoint.
  const auto candidate = ChanStructureState::Candidate;
  const std::vector<Case> cases = {
      {"far enough", Chart(12).add(kBottom, 1, 10).add(kTop, 9, 15, candidate), V1, true},
      {"too close", Chart(12).add(kBottom, 1, 10).add(kTop, 4, 15, candidate), V1, false},
      {"same kind, even if lower", Chart(12).add(kBottom, 1, 10).add(kBottom, 9, 5, candidate), V1, false},
      {"v2 full rule", Chart(12).add(kBottom, 1, 10).add(kTop, 9, 15, candidate).bar_high(5, 15.5), V2, false},
      {"v1 span only", Chart(12).add(kBottom, 1, 10).add(kTop, 9, 15, candidate).bar_high(5, 15.5), V1, true},
      {"no endpoint", Chart(12).add(kTop, 9, 15, candidate), V1, false},
  };
  for (const Case& c : cases) {
    const auto endpoints = bi::select_endpoints(c.chart.fractals, c.chart.bars, 5, c.generation);
    // With at most one confirmed fractal in a chart there is no finished stroke, so what
    // developing_bi() returns comes from the candidate alone.
    EXPECT_TRUE(bi::build_bis(c.chart.fractals, endpoints, c.generation).empty()) << c.name;
    const auto s = bi::developing_bi(c.chart.fractals, c.chart.bars, endpoints, 5, c.generation);
    ASSERT_EQ(s.has_value(), c.developing) << c.name;
    // Where no stroke is expected there are no fields to check. The assertion above has already
    // compared presence with the table.
    if (!s) continue;
    EXPECT_EQ(s->state, ChanStructureState::Developing) << c.name;
    EXPECT_EQ(s->structurally_completed_at, ChanMoment{}) << c.name;
    EXPECT_EQ(s->confirmed_at, ChanMoment{}) << c.name;
    // Revision 0 goes with the two empty moments: nothing about the stroke has been settled yet.
    EXPECT_EQ(s->revision, 0u) << c.name;
  }
}

}  // namespace
}  // namespace vd::chan_core
