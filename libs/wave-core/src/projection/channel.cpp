#include "wave_core/projection/channel.hpp"

#include <cmath>
#include <limits>

#include "shared.hpp"

namespace vd::wave_core::projection::channel {

namespace {

enum class Form : std::uint8_t { Parallel, Wedge, Triangle, Unverified };

// Parallel: a = reference start, b = reference end, c = target anchor.
// Boundaries: a to b is the target line, c to d the opposite (reference) line.
struct ChannelDefinition {
  Form form = Form::Unverified;
  std::string_view id;
  std::size_t a = 0, b = 0, c = 0, d = 0;
};

std::optional<ChannelDefinition> definition(WavePattern pattern) {
  using P = WavePattern;
  switch (pattern) {
    case P::Impulse: return ChannelDefinition{Form::Parallel, "IMP-CH-001", 2, 4, 3, 0};
    case P::Diagonal: return ChannelDefinition{Form::Wedge, "DIA-CH-001", 1, 3, 2, 4};
    case P::Zigzag: return ChannelDefinition{Form::Parallel, "ZZ-CH-001", 0, 2, 1, 0};
    case P::Flat: return ChannelDefinition{Form::Parallel, "FLT-CH-001", 0, 2, 1, 0};
    case P::ExpandedFlat: return ChannelDefinition{Form::Parallel, "EFL-CH-001", 0, 2, 1, 0};
    case P::RunningFlat: return ChannelDefinition{Form::Unverified, "RFL-CH-UNVERIFIED"};
    case P::ContractingTriangle: return ChannelDefinition{Form::Triangle, "TRI-CH-001", 1, 3, 2, 4};
    case P::BarrierTriangle: return ChannelDefinition{Form::Unverified, "BTR-CH-UNVERIFIED"};
    case P::ExpandingTriangle: return ChannelDefinition{Form::Unverified, "XTR-CH-UNVERIFIED"};
    default: return std::nullopt;
  }
}

using Fail = ProjectionReason;

// The line through pivots a and b, anchored at a.
std::optional<ExactLine> line_through(const Pivot& a, const Pivot& b, double tick) {
  if (b.bar_index <= a.bar_index) return std::nullopt;
  const auto ma = price_to_microticks(a.price, tick);
  const auto mb = price_to_microticks(b.price, tick);
  if (!ma || !mb) return std::nullopt;
  const auto dm = checked_sub(*mb, *ma);
  if (!dm) return std::nullopt;
  return ExactLine{static_cast<i128>(a.bar_index), *ma, static_cast<i128>(b.bar_index - a.bar_index), *dm};
}

std::optional<ChannelLineSummary> summarise(const ExactLine& line, double tick) {
  const auto dm = detail::fit_i64(line.delta_microticks);
  const auto db = detail::fit_i64(line.delta_bars);
  const double price = detail::fraction_price(ExactRational{line.anchor_microticks, 1}, tick);
  if (!dm || !db || *db < 0 || !std::isfinite(price) || line.anchor_bar_index < 0) return std::nullopt;
  return ChannelLineSummary{static_cast<std::uint64_t>(line.anchor_bar_index), price, *dm, *db};
}

// The exact channel of a defined form, or the one reason it is unavailable.
struct Built {
  std::optional<ElliottChannel> channel;
  ProjectionReason reason = Fail::NumericRangeExceeded;
};

Built build(const ChannelDefinition& def, std::span<const Pivot> prefix, double tick, std::uint64_t origin_bar) {
  ElliottChannel ch;
  ch.channel_id = std::string(def.id);
  ch.tick_size = tick;
  ch.domain_first_bar_index = origin_bar + 1;
  if (def.form == Form::Parallel) {
    const auto reference = line_through(prefix[def.a], prefix[def.b], tick);
    const auto anchor = price_to_microticks(prefix[def.c].price, tick);
    if (!reference || !anchor) return {};
    ch.reference_line = *reference;
    ch.target_line = ExactLine{static_cast<i128>(prefix[def.c].bar_index), *anchor, reference->delta_bars,
                               reference->delta_microticks};
    const auto at_anchor = reference->value_at(ch.target_line.anchor_bar_index);
    if (!at_anchor) return {};
    if (at_anchor->denominator == 1 && at_anchor->numerator == *anchor) return {std::nullopt, Fail::CoincidentChannelLines};
    return {ch, Fail::NumericRangeExceeded};
  }
  const auto target = line_through(prefix[def.a], prefix[def.b], tick);
  const auto reference = line_through(prefix[def.c], prefix[def.d], tick);
  if (!target || !reference) return {};
  ch.target_line = *target;
  ch.reference_line = *reference;
  const auto apex = ExactLine::intersection_bar_index(*target, *reference);
  if (!apex) return {};
  if (!*apex) return {std::nullopt, Fail::ParallelTriangleBoundaries};
  const ExactRational& x = **apex;
  // The apex bounds the domain only when it lies strictly after `after`.
  const auto strictly_after = [&](std::uint64_t after) -> std::optional<bool> {
    const auto bound = checked_mul(static_cast<i128>(after), x.denominator);
    if (!bound) return std::nullopt;
    return x.numerator > *bound;
  };
  if (def.form == Form::Wedge) {
    const auto ahead = strictly_after(origin_bar);
    if (!ahead) return {};
    if (*ahead) ch.apex_bar_index = x;
    return {ch, Fail::NumericRangeExceeded};
  }
  const auto ahead = strictly_after(origin_bar + 1);
  if (!ahead) return {};
  if (!*ahead) return {std::nullopt, Fail::TriangleApexNotFuture};
  ch.apex_bar_index = x;
  return {ch, Fail::NumericRangeExceeded};
}

}  // namespace

ChannelOutcome elliott_channel(WavePattern pattern, std::span<const Pivot> prefix, double tick_size) {
  ChannelOutcome out;
  ProjectionEvidence& e = out.evidence;
  const auto def = definition(pattern);
  if (!def) {
    e = detail::combination_item(pattern, ProjectionComponent::ElliottChannel, prefix);
    return out;
  }
  e.component_id = std::string(def->id);
  e.component = ProjectionComponent::ElliottChannel;
  e.message_key = "wave.classic.projection.elliottChannel";
  if (def->form == Form::Unverified) {
    e.status = ProjectionStatus::Unavailable;
    e.actual.push_back(EvidenceValue::text("channelStatus", "unavailableUntilIndependentlyVerified"));
    e.expected.push_back(EvidenceValue::text("evidencePolicy", "independentlyVerifiedChannelRequired"));
    e.involved_pivots = detail::pivot_ids(prefix);
    e.reasons.push_back(Fail::UnverifiedRuleSetTarget);
    return out;
  }
  const bool parallel = def->form == Form::Parallel;
  e.actual.reserve(9);  // definition, four deltas and the apex
  const auto index = [](std::string key, std::size_t i) {
    return EvidenceValue::integer(std::move(key), static_cast<std::int64_t>(i));
  };
  if (parallel) {
    e.actual = {index("referenceStartIndex", def->a), index("referenceEndIndex", def->b),
                index("targetAnchorIndex", def->c)};
    e.involved_pivots = detail::involved(prefix, {def->a, def->b, def->c});
  } else {
    e.actual = {index("targetStartIndex", def->a), index("targetEndIndex", def->b),
                index("oppositeStartIndex", def->c), index("oppositeEndIndex", def->d)};
    e.involved_pivots = detail::involved(prefix, {def->a, def->b, def->c, def->d});
  }
  e.expected = {EvidenceValue::integer("widthRatioMillionths", kChannelWidthRatioMillionths),
                EvidenceValue::integer("minimumHalfWidthTicks", 1)};
  const auto unavailable = [&](ProjectionReason r) {
    e.status = ProjectionStatus::Unavailable;
    e.reasons = {r};
    return out;
  };

  const std::size_t points = pattern == WavePattern::Impulse || !parallel ? 5 : 3;
  const std::size_t origin = points - 1;
  if (prefix.size() != points || !std::isfinite(tick_size) || !(tick_size > 0) ||
      prefix[origin].bar_index == std::numeric_limits<std::uint64_t>::max()) {
    return unavailable(Fail::NumericRangeExceeded);
  }
  const Built built = build(*def, prefix, tick_size, prefix[origin].bar_index);
  if (!built.channel) return unavailable(built.reason);
  const ElliottChannel& ch = *built.channel;

  ElliottChannelSummary s;
  s.channel_id = ch.channel_id;
  s.tick_size = tick_size;
  s.width_ratio_millionths = kChannelWidthRatioMillionths;
  s.minimum_half_width = tick_size;
  s.domain_first_bar_index = ch.domain_first_bar_index;
  const auto reference = summarise(ch.reference_line, tick_size);
  const auto target = summarise(ch.target_line, tick_size);
  if (!reference || !target) return unavailable(Fail::NumericRangeExceeded);
  s.reference_line = *reference;
  s.target_line = *target;
  if (ch.apex_bar_index) {
    const double apex = static_cast<double>(ch.apex_bar_index->numerator) /
                        static_cast<double>(ch.apex_bar_index->denominator);
    if (!std::isfinite(apex)) return unavailable(Fail::NumericRangeExceeded);
    s.domain_apex_bar_index = apex;
  }
  e.actual.push_back(EvidenceValue::integer("referenceDeltaMicroticks", s.reference_line.delta_microticks));
  e.actual.push_back(EvidenceValue::integer("referenceDeltaBars", s.reference_line.delta_bars));
  e.actual.push_back(EvidenceValue::integer("targetDeltaMicroticks", s.target_line.delta_microticks));
  e.actual.push_back(EvidenceValue::integer("targetDeltaBars", s.target_line.delta_bars));
  if (s.domain_apex_bar_index) e.actual.push_back(EvidenceValue::number("apexBarIndex", *s.domain_apex_bar_index));
  e.status = ProjectionStatus::Applied;
  out.channel = ch;
  out.summary = std::move(s);
  return out;
}

}  // namespace vd::wave_core::projection::channel
