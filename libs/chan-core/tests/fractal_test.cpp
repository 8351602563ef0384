/*
 * Checks detect_fractals, which finds tops and bottoms among combined bars. Two tests start from
 * raw bars and go through build_combined_bars, so that merging, ids and confirmation times are
 * seen together; the others set combined bars by hand to get exact shapes. Together they follow a
 * fractal through its states: a candidate while the bar to its right is the last one, confirmed
 * once a further bar arrives, and replaced when it loses to another of its kind with no opposite
 * one between them.
 */
#include "chan_core/fractal.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vd::chan_core {
namespace {

std::vector<ChanRawBar> bars_of(std::initializer_list<std::pair<double, double>> ranges) {
  std::vector<ChanRawBar> out;
  std::int64_t t = 1000;
  for (const auto& [low, high] : ranges) {
    out.push_back({t, low, high, low, high});
    t += 10;
  }
  return out;
}

std::vector<Fractal> fractals_of(const std::vector<ChanRawBar>& raw) {
  // The raw bars must be valid, since value() has nothing to return for refused input.
  return fractal::detect_fractals(combined::build_combined_bars(raw).value());
}

// Combined bars given directly (each standing for one raw bar), for shapes
// that merging would not produce.
std::vector<CombinedBar> combined_of(std::initializer_list<std::pair<double, double>> ranges) {
  std::vector<CombinedBar> out;
  for (const auto& [low, high] : ranges) {
    CombinedBar b;
    const std::size_t i = out.size();
    b.id = "chan-cb-v1-" + std::to_string(i);
    // One raw bar is one group here, so every index equals the position, and the times are that
    // same number.
    b.logical_index = b.start_raw_index = b.end_raw_index = b.high_source_index = b.low_source_index = i;
    b.start_time_ms = b.end_time_ms = b.high_source_time_ms = b.low_source_time_ms = static_cast<std::int64_t>(i);
    b.low = low;
    b.high = high;
    b.confirmed = true;
    out.push_back(b);
  }
  // The last combined bar stays open, as build_combined_bars leaves it. The list needs at least
  // one range, because back() on an empty vector is undefined.
  out.back().confirmed = false;
  return out;
}

TEST(Fractals, TopAtTheRightEdgeIsACandidateUntilAnotherBarArrives) {
  // The top is bar 2, whose high 4 and low 3 are above those of both neighbours. Its right
  // neighbour is the last bar and may still change.
  auto raw = bars_of({{1, 2}, {2, 3}, {3, 4}, {2, 3}});
  auto f = fractals_of(raw);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].id, "chan-fx-v1-top-2");
  EXPECT_EQ(f[0].kind, FractalKind::Top);
  EXPECT_EQ(f[0].state, ChanStructureState::Candidate);
  // A default ChanMoment means the fractal has not been confirmed yet.
  EXPECT_EQ(f[0].confirmed_at, ChanMoment{});
  EXPECT_EQ(f[0].revision, 0u);
  EXPECT_EQ(f[0].price, 4);
  EXPECT_EQ(f[0].evidence, (ChanEvidence{{"FX-H-001"}, {"FX-H-002"}}));

  raw.push_back({raw.back().time_ms + 10, 1, 2, 1, 2});
  f = fractals_of(raw);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].state, ChanStructureState::Confirmed);
  // The moment is that of the right neighbour, raw bar 3, not of bar 4 whose arrival settled it.
  EXPECT_EQ(f[0].confirmed_at, (ChanMoment{3, raw[3].time_ms}));
  EXPECT_EQ(f[0].revision, 1u);
}

TEST(Fractals, FindsStrictTopsAndBottoms) {
  struct Case {
    const char* name;
    std::vector<CombinedBar> bars;
    std::vector<std::pair<FractalKind, std::size_t>> found;  // kind, combined index
  };
  // Candidates are listed as well: the bottom at 3 has the last bar on its right and is still
  // expected.
  const std::vector<Case> cases = {
      {"too few bars", combined_of({{1, 2}, {3, 4}}), {}},
      {"strictly up", combined_of({{1, 2}, {2, 3}, {3, 4}, {4, 5}}), {}},
      {"top then bottom", combined_of({{1, 2}, {3, 5}, {2, 4}, {1, 3}, {2, 4}}),
       {{FractalKind::Top, 1}, {FractalKind::Bottom, 3}}},
      // An equal high on a neighbour is no top.
      {"equal high", combined_of({{1, 5}, {3, 5}, {2, 4}}), {}},
      // A higher high with an equal low is no top either: all four comparisons are strict.
      {"equal low", combined_of({{3, 4}, {3, 5}, {2, 4}}), {}},
  };
  for (const Case& c : cases) {
    const auto f = fractal::detect_fractals(c.bars);
    ASSERT_EQ(f.size(), c.found.size()) << c.name;
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(f[i].kind, c.found[i].first) << c.name;
      EXPECT_EQ(f[i].combined_index, c.found[i].second) << c.name;
    }
  }
}

TEST(Fractals, IdNamesTheMiddleBarsFirstRawBarAndEventTheExtreme) {
  // Raw bars 1 and 2 merge (2 contains 1, moving up); the high 6 comes from bar 2.
  const auto raw = bars_of({{1, 2}, {3, 5}, {3, 6}, {2, 4}, {1, 2}});
  const auto f = fractals_of(raw);
  ASSERT_GE(f.size(), 1u);
  // The id uses raw bar 1, where the merged group starts. That start stays put as bars are merged
  // in, while the bar holding the extreme can change.
  EXPECT_EQ(f[0].id, "chan-fx-v1-top-1");
  EXPECT_EQ(f[0].event_raw_index, 2u);
  EXPECT_EQ(f[0].event_time_ms, raw[2].time_ms);
  EXPECT_EQ(f[0].price, 6);
  EXPECT_EQ(f[0].state, ChanStructureState::Confirmed);
  EXPECT_EQ(f[0].confirmed_at, (ChanMoment{3, raw[3].time_ms}));
}

TEST(Fractals, SameKindInARowKeepsTheMoreExtreme) {
  // Tops at combined 1 and 4 with no bottom between them (equal lows at 2 and 3).
  struct Case {
    const char* name;
    double second_top;
    std::size_t replaced;  // position in the fractal list
    std::size_t kept;
  };
  const Case cases[] = {
      {"equal price keeps the earlier", 6, 1, 0},
      {"lower second top is replaced", 5.5, 1, 0},
      {"higher second top replaces", 7, 0, 1},
  };
  for (const Case& c : cases) {
    // The seventh bar is needed twice: it confirms the second top's right neighbour, and its lower
    // low of 0.5 keeps bar 5 from becoming a bottom and a third fractal.
    const auto bars = combined_of({{1, 2}, {3, 6}, {2, 4}, {2, 5}, {3, c.second_top}, {1, 2}, {0.5, 1}});
    const auto f = fractal::detect_fractals(bars);
    // The loser stays in the list, marked and linked to the winner, so both tops are counted.
    ASSERT_EQ(f.size(), 2u) << c.name;
    EXPECT_EQ(f[c.kept].state, ChanStructureState::Confirmed) << c.name;
    EXPECT_FALSE(f[c.kept].replaced_by) << c.name;
    EXPECT_EQ(f[c.kept].revision, 1u) << c.name;
    EXPECT_EQ(f[c.replaced].state, ChanStructureState::Replaced) << c.name;
    EXPECT_EQ(f[c.replaced].replaced_by, f[c.kept].id) << c.name;
    // Revisions run 0 for a candidate, 1 for confirmed and 2 for replaced, even when it is the
    // later top that loses.
    EXPECT_EQ(f[c.replaced].revision, 2u) << c.name;
  }
}

TEST(Fractals, BottomsReplaceByLowerPrice) {
  // Bottoms at combined 1 (low 2) and 4 (low 1) with no top between: the lower one stays.
  const auto bars = combined_of({{3, 5}, {2, 4}, {3, 5}, {3, 4.5}, {1, 4}, {2, 5}, {3, 6}});
  // Bars 2 and 3 share a low of 3, so bar 2 with its high of 5 is no top and nothing separates the
  // two bottoms.
  const auto f = fractal::detect_fractals(bars);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].state, ChanStructureState::Replaced);
  EXPECT_EQ(f[0].replaced_by, f[1].id);
  EXPECT_EQ(f[1].state, ChanStructureState::Confirmed);
}

}  // namespace
}  // namespace vd::chan_core
