// Seeded random bar series through every analysis: nothing crashes (run
// under the sanitizers too) and the same input gives the same output.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "structure_core/batch.hpp"

namespace vd::structure {
namespace {

// Gives 40 to 739 bars, since the product is reduced modulo 700 before 40 is added: seed 1 yields
// 77 bars, seed 19 only 43.
std::vector<BarDto> wild_bars(std::uint64_t seed) {
  auto bars = testing::random_walk(40 + seed * 37 % 700, seed);
  // Flat stretches, equal highs and repeated times are where ties decide.
  for (std::size_t i = 0; i < bars.size(); i += 1 + seed % 7) {
    // The copy works in place, so with a step of 1 it carries forward: seed 21 gives every bar the
    // first bar's time.
    if (i > 0 && seed % 3 == 0) bars[i].time_ms = bars[i - 1].time_ms;
    // Likewise, seed 14 spreads the first high over the whole series, which can leave a high below
    // its own bar's body.
    if (i > 0 && seed % 2 == 0) bars[i].high = bars[i - 1].high;
  }
  return bars;
}

TEST(StructureFuzz, RandomSeriesAreDeterministic) {
  // The last label is unknown on purpose and takes the M1 fallback.
  const char* labels[] = {"1m", "4h", "1d", "1w", "bogus"};
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const auto bars = wild_bars(seed);
    StructureBatchRequest request{.supply_demand = true, .smc = true, .harmonic = true, .chanlun = true};
    // Settings vary with the seed too, so the runs cover fractal_left from 0 to 2 and harmonic
    // score limits from 1 to 40.
    request.smc_settings.show_broken = seed % 2 == 0;
    request.harmonic_settings.min_score = static_cast<double>(seed % 70);
    request.chanlun_settings.fractal_left = static_cast<double>(seed % 3);
    const char* label = labels[seed % 5];
    const auto a = analyze_structures_batch(bars, label, request);
    const auto b = analyze_structures_batch(bars, label, request);
    // Sizes are asserted, not just expected, because the loops index both results by the length of
    // the first.
    ASSERT_EQ(a.supply_demand_zones.size(), b.supply_demand_zones.size()) << seed;
    for (std::size_t i = 0; i < a.supply_demand_zones.size(); ++i) {
      EXPECT_EQ(a.supply_demand_zones[i].id, b.supply_demand_zones[i].id);
    }
    ASSERT_EQ(a.smc.zones.size(), b.smc.zones.size()) << seed;
    for (std::size_t i = 0; i < a.smc.zones.size(); ++i) EXPECT_EQ(a.smc.zones[i].id, b.smc.zones[i].id);
    ASSERT_EQ(a.harmonic.patterns.size(), b.harmonic.patterns.size()) << seed;
    for (std::size_t i = 0; i < a.harmonic.patterns.size(); ++i) EXPECT_EQ(a.harmonic.patterns[i].id, b.harmonic.patterns[i].id);
    ASSERT_EQ(a.chanlun.signals.size(), b.chanlun.signals.size()) << seed;
    for (std::size_t i = 0; i < a.chanlun.signals.size(); ++i) EXPECT_EQ(a.chanlun.signals[i].id, b.chanlun.signals[i].id);
    EXPECT_EQ(chanlun::last_direction(a.chanlun), chanlun::last_direction(b.chanlun));
  }
}

}  // namespace
}  // namespace vd::structure
