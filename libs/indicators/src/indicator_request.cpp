/*
 * Turns the optional fields of a request into a spec, filling in the parameters that the chosen
 * kind reads. The kind text is resolved first, so an unknown kind is reported before a missing
 * parameter; then the switch calls take for one parameter after another, and VD_TRY returns the
 * first error. Fields the kind does not use are ignored even when given, and stay 0 in the spec.
 */
#include "indicators/indicator_request.hpp"

namespace vd::indicators {
namespace {

// Takes a required parameter or names the missing key.
template <class T>
Status take(const std::optional<T>& given, std::string_view key, T& into) {
  if (!given) return unexpected("missing `" + std::string(key) + "`");
  into = *given;
  return {};
}

}  // namespace

Result<IndicatorSpec, std::string> indicator_spec_from_request(const IndicatorRequest& r) {
  const auto kind = kind_from_text(r.kind);
  if (!kind) return unexpected("unknown indicator kind: " + r.kind);
  IndicatorSpec s;
  s.kind = *kind;
  switch (*kind) {
    case IndicatorKind::Volume:
    case IndicatorKind::Obv:
    case IndicatorKind::Ao:
    case IndicatorKind::Ac: break;
    case IndicatorKind::Bb:
      VD_TRY(take(r.period, "period", s.period));
      VD_TRY(take(r.std_mult, "stdMult", s.std_mult));
      break;
    case IndicatorKind::Envelopes:
      VD_TRY(take(r.period, "period", s.period));
      // The same request field as for bb lands in percent here, so std_mult stays 0, and a missing
      // value is still reported as `stdMult`.
      VD_TRY(take(r.std_mult, "stdMult", s.percent));
      break;
    case IndicatorKind::Macd:
      VD_TRY(take(r.fast, "fast", s.fast));
      VD_TRY(take(r.slow, "slow", s.slow));
      VD_TRY(take(r.signal, "signal", s.signal));
      break;
    case IndicatorKind::Kdj:
      VD_TRY(take(r.k_period, "kPeriod", s.k_period));
      VD_TRY(take(r.d_period, "dPeriod", s.d_period));
      VD_TRY(take(r.j_period, "jPeriod", s.j_period));
      break;
    case IndicatorKind::Stoch:
      // The K window may come as `period` when `kPeriod` is not given.
      VD_TRY(take(r.k_period ? r.k_period : r.period, "kPeriod", s.k_period));
      VD_TRY(take(r.d_period, "dPeriod", s.d_period));
      break;
    default: VD_TRY(take(r.period, "period", s.period)); break;
  }
  return s;
}

}  // namespace vd::indicators
