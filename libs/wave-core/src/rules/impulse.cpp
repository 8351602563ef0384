// The impulse's rules after its order rule: wave two stays above the origin,
// wave three passes wave one, wave three is not the shortest, wave four stays
// out of wave one's territory.
#include "findings.hpp"

namespace vd::wave_core::rules::detail {

RuleFinding impulse_rule(HardRuleId rule, const WaveCandidate& c, double tick_size, double eps) {
  using namespace code;
  const WaveDirection d = c.direction;
  switch (rule) {
    case kImpWaveTwoOrigin:
      return two_point_rule(rule, c, eps, !against(d, price(c, 2), price(c, 0), eps), {"waveTwoEnd", 2},
                            {"waveOneOrigin", 0}, "waveTwoDoesNotPassWaveOneOrigin");
    case kImpWaveThreeExtension:
      return two_point_rule(rule, c, eps, beyond(d, price(c, 3), price(c, 1), eps), {"waveThreeEnd", 3},
                            {"waveOneEnd", 1}, "waveThreePassesWaveOneEnd");
    case kImpWaveThreeNotShortest:
      return wave_three_not_shortest(rule, WavePattern::Impulse, c, tick_size, eps);
    default:  // kImpWaveFourOverlap
      return two_point_rule(rule, c, eps, !against(d, price(c, 4), price(c, 1), eps), {"waveFourEnd", 4},
                            {"waveOneEnd", 1}, "waveFourDoesNotEnterWaveOneTerritory");
  }
}

}  // namespace vd::wave_core::rules::detail
