/*
 * Table-driven checks of the two lookups that decide which pattern may sit in a parent's leg and
 * which label ends a pattern with a given number of pivots. Both take pattern names as text, and
 * the tables also hold names and positions that no pattern has.
 */
#include "wave/analysis/relations.hpp"

#include <gtest/gtest.h>

namespace vd::wave_session {
namespace {

// Legs count from zero, so {"impulse", 1} asks about wave 2 and {"impulse", 5} about a sixth leg.
// An unknown name on either side gives false.
TEST(WaveChildPatternTable, LegsAcceptOnlyTheirKindOfChild) {
  struct Row {
    std::string_view parent;
    std::size_t leg;
    std::string_view child;
    bool fits;
  } rows[] = {
      {"impulse", 1, "impulse", false},  // wave 2 is corrective
      {"impulse", 1, "flat", true},
      {"impulse", 2, "diagonal", false},  // wave 3 only an impulse
      {"impulse", 3, "contractingTriangle", true},
      {"impulse", 5, "impulse", false},  // no sixth leg
      {"diagonal", 0, "zigzag", true},    // the three-wave-legs reading
      {"diagonal", 0, "impulse", true},
      {"diagonal", 0, "flat", false},
      {"zigzag", 1, "wxy", true},
      {"zigzag", 1, "diagonal", false},
      {"doubleZigzag", 1, "barrierTriangle", true},
      {"wxy", 0, "contractingTriangle", false},
      {"expandedFlat", 2, "diagonal", true},
      {"expandingTriangle", 4, "runningFlat", true},
      {"expandingTriangle", 4, "doubleZigzag", false},
      {"impulse", 0, "somethingElse", false},
      {"somethingElse", 0, "impulse", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(child_fits_parent_leg(r.parent, r.leg, r.child), r.fits) << r.parent << " leg " << r.leg << " " << r.child;
  }
}

TEST(WaveSpanPinning, TerminalLabelByPatternAndPivotCount) {
  using L = WaveAnchorLabel;
  // n counts the origin as a pivot: a zigzag's four are origin, A, B and C, so 4 gives C and 5
  // gives nothing. Zero pivots and unknown patterns give nothing too.
  struct Row {
    std::string_view pattern;
    std::size_t n;
    std::optional<L> label;
  } rows[] = {
      {"zigzag", 5, std::nullopt},  // a zigzag has no fifth point: no re-run
      {"zigzag", 4, L::C},
      {"contractingTriangle", 6, L::E},
      {"impulse", 6, L::Five},
      {"diagonal", 1, L::Origin},
      {"wxy", 5, std::nullopt},
      {"wxyxz", 5, L::X},
      {"tripleZigzag", 6, L::Z},
      {"runningFlat", 3, L::B},
      {"impulse", 0, std::nullopt},
      {"impulse", 7, std::nullopt},
      {"unknown", 2, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(terminal_label(r.pattern, r.n), r.label) << r.pattern << " " << r.n;
}

}  // namespace
}  // namespace vd::wave_session
