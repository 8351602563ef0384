// The three-leg corrections' rules after their order rules: the zigzag's
// wave B, the flat's retracement, and what sets expanded and running flats
// apart.
#include <cmath>

#include "findings.hpp"

namespace vd::wave_core::rules::detail {

namespace {

constexpr double kMinimumFlatRetracement = 0.9;

RuleFinding flat_retracement(const WaveCandidate& c, double eps) {
  const double length_a = std::fabs(price(c, 1) - price(c, 0));
  const double length_b = std::fabs(price(c, 2) - price(c, 1));
  const bool defined = length_a > eps;
  // Lengths, not the ratio, are compared, so a shortfall of up to epsilon in
  // price still reaches the minimum.
  const bool passed = defined && length_b >= kMinimumFlatRetracement * length_a - eps;
  return finding(code::kFltWaveBRetracement, passed,
                 {flag("ratioDefined", defined), num("waveALength", length_a), num("waveBLength", length_b),
                  num("retracementRatio", defined ? length_b / length_a : 0.0)},
                 {flag("ratioDefined", true), num("minimumRetracementRatio", kMinimumFlatRetracement),
                  num("epsilon", eps)},
                 ids(c, {0, 1, 2}));
}

// Judged on the top-level points only; the evidence names what a full
// judgement would still need.
RuleFinding running_flat_wave_c(const WaveCandidate& c, double eps) {
  const bool passed = against(c.direction, price(c, 3), price(c, 1), eps);
  return finding(code::kRflWaveCStopsBeforeWaveAEnd, passed,
                 {num("waveAEnd", price(c, 1)), num("waveCEnd", price(c, 3)), text("childWaveStructure", "unresolved"),
                  text("trendContext", "unresolved"), text("classificationScope", "topLevelGeometryOnly")},
                 {text("relation", "waveCStrictlyStopsBeforeWaveAEnd"), num("epsilon", eps),
                  text("expectedChildWaveStructure", "3-3-5"),
                  text("evidenceStatus", "notEvaluatedUntilTypedChildGrammar")},
                 ids(c, {1, 3}));
}

}  // namespace

RuleFinding correction_rule(HardRuleId rule, const WaveCandidate& c, double eps) {
  using namespace code;
  const WaveDirection d = c.direction;
  // Wave B beyond the origin of wave A, against the pattern's direction.
  const bool b_passes_origin = against(d, price(c, 2), price(c, 0), eps);
  switch (rule) {
    case kZzWaveBOrigin:
      return two_point_rule(rule, c, eps, !b_passes_origin, {"waveBEnd", 2}, {"waveAOrigin", 0},
                            "waveBDoesNotPassWaveAOrigin");
    case kFltWaveBRetracement:
      return flat_retracement(c, eps);
    case kEflWaveBExpansion:
      return two_point_rule(rule, c, eps, b_passes_origin, {"waveBEnd", 2}, {"waveAOrigin", 0},
                            "waveBPassesWaveAOrigin");
    case kEflWaveCBeyondWaveAEnd:
      return two_point_rule(rule, c, eps, beyond(d, price(c, 3), price(c, 1), eps), {"waveAEnd", 1},
                            {"waveCEnd", 3}, "waveCStrictlyPassesWaveAEnd");
    case kRflWaveBPassesOrigin:
      return two_point_rule(rule, c, eps, b_passes_origin, {"waveBEnd", 2}, {"waveAOrigin", 0},
                            "waveBStrictlyPassesWaveAOrigin");
    default:  // kRflWaveCStopsBeforeWaveAEnd
      return running_flat_wave_c(c, eps);
  }
}

}  // namespace vd::wave_core::rules::detail
