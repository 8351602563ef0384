// Signals of dense random series pinned to a file written by the plain form
// that builds every class-3 candidate before deduplication, so the leaner
// form that builds only the best candidate per stroke must give the same list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixtures.hpp"
#include "structure_core/chanlun.hpp"

namespace vd::structure {
namespace {

std::string signal_digest() {
  std::ostringstream out;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const auto bars = testing::random_walk(1500 + seed * 100, seed);
    ChanlunSettings s{.max_signals = 100000};
    if (seed % 2 == 0) s.min_stroke_bars = 1;
    if (seed % 3 == 0) s.min_stroke_atr_multiple = 0;
    for (const auto& sig : chanlun::analyze(bars, seed % 4 == 0 ? "4h" : "1m", s).signals) {
      out << sig.id << ' ' << sig.score << ' ' << sig.center_ids.size() << ' ' << sig.trend_ids.size();
      for (const auto& c : sig.center_ids) out << ' ' << c;
      out << '\n';
    }
  }
  return out.str();
}

TEST(ChanlunSignals, MatchTheListOfThePlainForm) {
  const std::string path = std::string(VD_STRUCTURE_TEST_DIR) + "/golden/chanlun_signals.txt";
  const std::string actual = signal_digest();
  if (std::getenv("VD_UPDATE_GOLDENS") != nullptr) {
    std::ofstream(path) << actual;
    return;
  }
  std::ifstream in(path);
  std::stringstream expected;
  expected << in.rdbuf();
  ASSERT_FALSE(expected.str().empty());
  EXPECT_EQ(actual, expected.str());
}

}  // namespace
}  // namespace vd::structure
