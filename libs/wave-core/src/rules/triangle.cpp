#include "wave_core/rules/triangle.hpp"

#include <cmath>

#include "findings.hpp"
#include "wave_core/rules/endpoint.hpp"

namespace vd::wave_core::rules::triangle {

namespace {

using detail::beyond;

bool sequence_valid(std::span<const WavePivot> p, WaveDirection d, double eps) {
  if (p.size() < 5) return false;
  const PivotKind origin_kind = d == WaveDirection::Up ? PivotKind::Low : PivotKind::High;
  if (p[0].kind != origin_kind) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const WavePivot& a = p[i];
    const WavePivot& b = p[i + 1];
    if (!(a.bar_index < b.bar_index) || !(a.time_ms < b.time_ms) || a.kind == b.kind) return false;
    if (!beyond(i % 2 == 0 ? d : opposite(d), b.price, a.price, eps)) return false;
  }
  return true;
}

TriangleVariant resolve(std::span<const WavePivot> p, WaveDirection d, double eps) {
  using R = UnresolvedReason;
  for (std::size_t i = 0; i < p.size() && i < 5; ++i) {
    if (p[i].state == PivotState::Developing) return {std::nullopt, R::DevelopingBoundaryUnconfirmed};
  }
  if (!sequence_valid(p, d, eps)) return {std::nullopt, R::InvalidSequence};
  const double s = direction_sign(d);
  if ((p[1].price - p[3].price) * s > eps && std::fabs(p[2].price - p[4].price) <= eps) {
    return {WavePattern::BarrierTriangle, R::GeometryDoesNotMatchApprovedVariants};
  }
  if ((p[3].price - p[1].price) * s > eps && (p[2].price - p[4].price) * s > eps) {
    return {WavePattern::ExpandingTriangle, R::GeometryDoesNotMatchApprovedVariants};
  }
  return {std::nullopt, R::GeometryDoesNotMatchApprovedVariants};
}

}  // namespace

BoundaryContraction boundaries_contract(std::span<const Pivot> points, WaveDirection direction, double epsilon) {
  const std::size_t d = direction == WaveDirection::Up ? 0 : 1;
  BoundaryContraction out;
  for (std::size_t i = d + 1; i + 2 < points.size(); i += 2) {
    if (!(points[i].price > points[i + 2].price + epsilon)) out.highs_fall = false;
  }
  for (std::size_t i = 2 - d; i + 2 < points.size(); i += 2) {
    if (!(points[i + 2].price - epsilon > points[i].price)) out.lows_rise = false;
  }
  return out;
}

bool contracting_triangle_holds(std::span<const Pivot> points, WaveDirection direction, double tick_size,
                                double epsilon) {
  if (points.size() != 6) return false;
  const auto first_five = points.first(5);
  const auto c = boundaries_contract(first_five, direction, epsilon);
  if (!c.highs_fall || !c.lows_rise) return false;
  const auto levels =
      endpoint::invalidation_levels(WavePattern::ContractingTriangle, direction, first_five, tick_size, epsilon);
  return endpoint::meets_levels_of_rule(levels, 21, points.back().price);
}

std::string_view TriangleVariant::text() const {
  if (pattern) return pattern_name(*pattern);
  switch (reason) {
    case UnresolvedReason::DevelopingBoundaryUnconfirmed: return "developingBoundaryUnconfirmed";
    case UnresolvedReason::InvalidSequence: return "invalidSequence";
    case UnresolvedReason::GeometryDoesNotMatchApprovedVariants: return "geometryDoesNotMatchApprovedVariants";
  }
  return "geometryDoesNotMatchApprovedVariants";
}

WaveResult<TriangleVariant> resolve_triangle_variant(std::span<const WavePivot> points, WaveDirection direction,
                                                     double tick_size) {
  if (!(std::isfinite(tick_size) && tick_size > 0)) {
    return unexpected(WaveAnalysisError::InvalidSetting{"candidate tick_size must be positive"});
  }
  return resolve(points, direction, tick_epsilon(tick_size));
}

}  // namespace vd::wave_core::rules::triangle

namespace vd::wave_core::rules::detail {

namespace {

EvidenceValue unresolved(std::string_view key) { return text(key, "unresolved"); }

std::string_view d_state(const WaveCandidate& c) { return state_text(c.points[4].state); }

std::string variant_text(const WaveCandidate& c) {
  const auto v = triangle::resolve_triangle_variant(c.points, c.direction, c.tick_size);
  // The candidate's tick size was checked before any rule ran; a direct
  // call with a bad one reads as an invalid sequence.
  return std::string(v ? v->text() : "invalidSequence");
}

}  // namespace

// The triangles' rules after the shared order rule: the contracting
// triangle's boundaries, the barrier triangle's flat B-D side and advancing
// A-C-E side, the expanding triangle's widening sides.
RuleFinding triangle_rule(HardRuleId rule, const WaveCandidate& c, double tick_size, double eps) {
  using namespace code;
  const double s = direction_sign(c.direction);
  const auto p = [&](std::size_t i) { return price(c, i); };
  switch (rule) {
    case kTriContractingBoundaries: {
      const auto contraction = triangle::boundaries_contract(c.points, c.direction, eps);
      const bool passed = triangle::contracting_triangle_holds(c.points, c.direction, tick_size, eps);
      return finding(rule, passed,
                     {flag("highsContract", contraction.highs_fall), flag("lowsContract", contraction.lows_rise),
                      num("p0", p(0)), num("p1", p(1)), num("p2", p(2)), num("p3", p(3)), num("p4", p(4)),
                      num("p5", p(5))},
                     {flag("highsContract", true), flag("lowsContract", true),
                      text("relation", "successiveHighsFallAndSuccessiveLowsRise")},
                     all_ids(c));
    }
    case kBtrHorizontalBd: {
      const double delta = std::fabs(p(2) - p(4));
      const bool horizontal = delta <= eps;
      return finding(rule, horizontal,
                     {flag("bdHorizontal", horizontal), num("absoluteBdDelta", delta), num("epsilon", eps),
                      num("p2", p(2)), num("p4", p(4)), text("variantResolution", variant_text(c)),
                      text("dState", std::string(d_state(c)))},
                     {flag("bdHorizontal", true), num("maximumAbsoluteBdDeltaInclusive", eps),
                      text("variantResolution", "barrierTriangle")},
                     all_ids(c));
    }
    case kXtrExpandingBd: {
      const double expansion = (p(2) - p(4)) * s;
      const bool expands = expansion > eps;
      return finding(rule, expands,
                     {flag("bdExpands", expands), num("signedBdExpansion", expansion), num("epsilon", eps),
                      num("p2", p(2)), num("p4", p(4)), text("variantResolution", variant_text(c)),
                      text("dState", std::string(d_state(c)))},
                     {flag("bdExpands", true), num("minimumSignedBdExpansionExclusive", eps),
                      text("variantResolution", "expandingTriangle")},
                     all_ids(c));
    }
    default: {  // the A-C-E side: kBtrAceBoundary advances, kXtrExpandingAce widens
      const bool barrier = rule == kBtrAceBoundary;
      const double sign = barrier ? s : -s;
      const bool ac = (p(1) - p(3)) * sign > eps;
      const bool ce = (p(3) - p(5)) * sign > eps;
      const std::string_view ac_key = barrier ? "acAdvancesTowardBarrier" : "acExpands";
      const std::string_view ce_key = barrier ? "ceAdvancesTowardBarrier" : "ceExpands";
      return finding(rule, ac && ce,
                     {flag(ac_key, ac), flag(ce_key, ce), num("p1", p(1)), num("p3", p(3)), num("p5", p(5)),
                      unresolved("childWaveStructure"), unresolved("parentPosition"), unresolved("trendContext"),
                      unresolved("degree"), text("classificationScope", "topLevelBoundaryGeometryOnly")},
                     {flag(ac_key, true), flag(ce_key, true),
                      text("relation", barrier ? "aceSideStrictlyAdvancesTowardBdBarrier"
                                               : "aceSideStrictlyExpandsWithWaveA"),
                      text("expectedChildWaveStructure", "3-3-3-3-3")},
                     all_ids(c));
    }
  }
}

}  // namespace vd::wave_core::rules::detail
