/*
 * Builds the projection of a pattern's final wave from the pivots that precede it, and can later
 * shift that result to a lower bar numbering. The input is checked first, then the invalidation
 * levels are computed from the prefix, and the price, channel and time stages run on that same
 * prefix. Their zones, channel and windows are joined into intersections, the endpoint is observed
 * against them, and the evidence is gathered into one list. Shifting subtracts from the stored bar
 * indexes and runs the channel stage again when an apex was published.
 */
#include "wave_core/projection/registry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "shared.hpp"
#include "wave_core/projection/channel.hpp"
#include "wave_core/projection/intersections.hpp"
#include "wave_core/projection/observation.hpp"
#include "wave_core/projection/price.hpp"
#include "wave_core/projection/time.hpp"
#include "wave_core/rules/endpoint.hpp"

namespace vd::wave_core::projection::registry {

namespace {

using rules::endpoint::EndpointInvalidation;
using rules::endpoint::TradableTickRange;

// The patterns whose targets no rule set has independently verified: they
// publish an unavailable price and time item instead of zones and windows.
std::optional<std::string_view> unverified_key(WavePattern pattern) {
  // ratio_definitions has no table for these four patterns, so the time stage returns neither
  // windows nor items for them, and the item added under this key is their whole time evidence.
  switch (pattern) {
    case WavePattern::Diagonal: return "wave.classic.projection.diagonal.unverifiedTarget";
    case WavePattern::RunningFlat: return "wave.classic.projection.runningFlat.unverifiedTarget";
    case WavePattern::BarrierTriangle: return "wave.classic.projection.barrierTriangle.unverifiedTarget";
    case WavePattern::ExpandingTriangle: return "wave.classic.projection.expandingTriangle.unverifiedTarget";
    default: return std::nullopt;
  }
}

// The id joins the pattern code and a suffix, so a diagonal gets DIA-P-UNVERIFIED for price and
// DIA-T-UNVERIFIED for time. Any component other than PriceTarget takes the -T- suffix.
ProjectionEvidence unverified_item(WavePattern pattern, ProjectionComponent component, std::string_view key,
                                   const RuleSet& rule_set, std::span<const Pivot> prefix) {
  ProjectionEvidence e;
  e.component_id = std::string(detail::pattern_code(pattern)) +
                   (component == ProjectionComponent::PriceTarget ? "-P-UNVERIFIED" : "-T-UNVERIFIED");
  e.component = component;
  e.status = ProjectionStatus::Unavailable;
  e.actual.push_back(EvidenceValue::text("ruleSetId", std::string(rule_set.id_text())));
  e.expected.push_back(EvidenceValue::text("evidencePolicy", "independentlyVerifiedTargetRequired"));
  e.involved_pivots = detail::pivot_ids(prefix);
  e.reasons.push_back(ProjectionReason::UnverifiedRuleSetTarget);
  e.message_key = std::string(key);
  return e;
}

// A level whose boundary is not a finite price cannot be published; its item
// says so instead of carrying the value.
ProjectionEvidence invalidation_item(const rules::endpoint::EndpointInvalidationLevel& level) {
  ProjectionEvidence e;
  e.component_id = std::string(level.id);
  e.component = ProjectionComponent::HardInvalidation;
  e.actual.push_back(EvidenceValue::text("sourceRuleId", std::string(hard_rule_short_code(level.rule))));
  // The rule, relation and pivots are recorded whichever branch is taken, so a level left out of
  // the published definition can still be found in the evidence.
  if (std::isfinite(level.boundary_price)) {
    e.actual.push_back(EvidenceValue::number("boundaryPrice", level.boundary_price));
    e.status = ProjectionStatus::Applied;
  } else {
    e.status = ProjectionStatus::Unavailable;
    e.reasons.push_back(ProjectionReason::NumericRangeExceeded);
  }
  e.actual.push_back(
      EvidenceValue::text("invalidRelation", std::string(rules::endpoint::relation_text(level.invalid_relation))));
  e.involved_pivots = level.involved_pivot_ids;
  e.message_key = std::string(level.message_key);
  return e;
}

// The published range keeps only finite bounds.
rules::endpoint::PriceRange finite_bounds(rules::endpoint::PriceRange range) {
  // A bound that is reset reads as absent, so that side becomes open instead of carrying an
  // infinity or a NaN.
  if (range.lower && !std::isfinite(range.lower->price)) range.lower.reset();
  if (range.upper && !std::isfinite(range.upper->price)) range.upper.reset();
  return range;
}

// Moves the elements, so the items left in the source vector must not be read afterwards.
template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// The text starts the projection id, so changing one of these strings changes the ids built from
// it. A rule set without a number gives an empty view, and any number outside 0 to 3 shares the
// last text.
std::string_view projection_version(const RuleSet& rule_set) {
  const auto n = rule_set.number();
  if (!n) return {};
  switch (*n) {
    case 0: return "classic-v1-completion-v1";
    case 1: return "classic-v2-completion-v1";
    case 2: return "classic-v3-completion-v1";
    case 3: return "classic-v4-completion-v1";
    default: return "classic-v5-completion-v1";
  }
}

// Fails on the first broken precondition and returns no partial projection. The points are the
// pivots of the whole pattern, endpoint included. A channel that cannot be joined is not a
// failure: it is dropped and reported in the evidence.
WaveResult<CompletionProjection> project_completion(const RuleSet& profile, const CandidateEvaluation& evaluation,
                                                    std::span<const Pivot> points, double tick_size) {
  using E = WaveAnalysisError;
  if (!profile.known()) return unexpected(E::UnsupportedRuleSet{std::string(profile.id_text())});
  std::string projection_id = std::string(projection_version(profile)) + ":" + evaluation.candidate_key;
  // Captures projection_id by reference, so every use has to come before the id is moved into the
  // result.
  const auto invariant = [&](std::string_view reason) {
    return unexpected(E::ProjectionInvariant{projection_id, reason});
  };
  if (!evaluation.hard_valid) return invariant(kMustBeHardValid);
  if (!(evaluation.rule_set == profile)) return invariant(kProfileMismatch);

  const WavePattern pattern = evaluation.pattern;
  const auto shape = detail::shape_of(pattern);
  // Combinations are projected through their final child; reaching here is
  // a caller's mistake, reported rather than fatal.
  if (!shape) return invariant(kCombinationContract);
  // A shape has one more pivot than waves. An impulse has 5 waves and needs 6 points, with the
  // origin at index 4 and the endpoint at 5; a zigzag needs 4 points, with them at 2 and 3. The
  // indexing below relies on this check.
  if (points.size() != shape->waves + 1) return invariant(kPointCount);
  const std::size_t origin_index = shape->origin_index;
  // The loop stops at the origin, so the endpoint itself may still be developing; its state is
  // reported in endpoint_confirmed.
  for (std::size_t i = 0; i <= origin_index; ++i) {
    if (points[i].state != PivotState::Confirmed) return invariant(kDevelopingPivot);
  }
  // Equal bars are refused too. Strictly rising indexes give a reference leg a duration of at
  // least one bar, which the time stage needs.
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].bar_index <= points[i - 1].bar_index) return invariant(kBarOrder);
  }
  const std::size_t endpoint_index = points.size() - 1;
  if (origin_index >= endpoint_index) return invariant(kOriginMissing);
  if (!std::isfinite(tick_size) || !(tick_size > 0)) return unexpected(E::InvalidSetting{kTickSizeSetting});

  // The stages receive the pivots up to the origin and not the endpoint, so the targets cannot
  // depend on the price or bar they are later compared with.
  const std::span<const Pivot> prefix = points.first(origin_index + 1);
  const Pivot& origin = points[origin_index];
  const Pivot& endpoint = points[endpoint_index];
  const WaveDirection direction = evaluation.direction;
  const EndpointInvalidation invalidation =
      rules::endpoint::invalidation_levels(pattern, direction, prefix, tick_size, tick_epsilon(tick_size));
  // A NaN fails every ordered comparison, so the endpoint must be known to be finite before it is
  // held against a level.
  if (!std::isfinite(endpoint.price)) return invariant(kEndpointViolates);
  for (const auto& level : invalidation.hard_invalidation_levels) {
    if (!rules::endpoint::respects(level, endpoint.price)) return invariant(kEndpointViolates);
  }

  price::PriceTargets targets = price::price_targets(pattern, direction, prefix, tick_size, invalidation);
  channel::ChannelOutcome channel = channel::elliott_channel(pattern, prefix, tick_size);
  TimeWindows windows = time_windows(pattern, prefix);
  if (const auto key = unverified_key(pattern)) {
    targets.evidence.push_back(
        unverified_item(pattern, ProjectionComponent::PriceTarget, *key, evaluation.rule_set, prefix));
    windows.evidence.push_back(
        unverified_item(pattern, ProjectionComponent::TimeWindow, *key, evaluation.rule_set, prefix));
  }

  CompletionIntersections joined;
  // On failure joined stays empty and the channel and its summary are removed, while the price
  // zones and time windows are still published.
  if (auto r = completion_intersections(targets.zones, channel.channel, windows.windows, invalidation)) {
    joined = std::move(*r);
  } else {
    channel.channel.reset();
    channel.summary.reset();
    channel.evidence.status = ProjectionStatus::Unavailable;
    // Replaces whatever reasons the channel stage had recorded, since the channel they described
    // is gone.
    channel.evidence.reasons = {ProjectionReason::NumericRangeExceeded};
  }
  // An item that is already unavailable keeps its status. The search below keeps the reason from
  // being listed twice.
  if (joined.channel_domain_constrained && channel.evidence.status == ProjectionStatus::Applied) {
    channel.evidence.status = ProjectionStatus::Constrained;
    auto& reasons = channel.evidence.reasons;
    if (std::find(reasons.begin(), reasons.end(), ProjectionReason::ChannelDomainConstrained) == reasons.end()) {
      reasons.push_back(ProjectionReason::ChannelDomainConstrained);
    }
  }

  // The product is taken in 128 bits so that it cannot wrap, and the bound on it leaves room for
  // the doubling below. A pair of zone and window may account for two intersections at most: 3
  // zones and 2 windows allow 12.
  const u128 pairs = static_cast<u128>(targets.zones.size()) * windows.windows.size();
  if (pairs > static_cast<u128>(std::numeric_limits<std::int64_t>::max())) return invariant(kCapOverflow);
  if (joined.intersections.size() > 2 * pairs || joined.intersections.size() > kMaxCompletionIntersections) {
    return invariant(kIntersectionCap);
  }

  CompletionProjection p;
  const TradableTickRange& ticks = invalidation.tradable_tick_range;
  // Any other kind leaves the published tick range unset.
  if (ticks.kind == TradableTickRange::Kind::Range) {
    TradablePriceRange prices;
    // Ties each optional tick to the price field it fills, so both ends go through one body. A
    // missing tick is skipped; tick 4000 at a tick size of 0.25 becomes 1000.
    for (const auto& [tick, price] : {std::pair{&ticks.lowest, &prices.lower_price},
                                      std::pair{&ticks.highest, &prices.upper_price}}) {
      if (!*tick) continue;
      const double v = static_cast<double>(**tick) * tick_size;
      if (!std::isfinite(v)) return invariant(kTradableRange);
      *price = v;
    }
    p.tradable_tick_range = prices;
  }

  p.rule_set = evaluation.rule_set;
  p.projection_id = std::move(projection_id);
  p.completion_leg = shape->completion_leg;
  p.direction = direction;
  p.definition.origin = ProjectionOrigin{origin.id, origin.bar_index, origin.price};
  // In both shapes the origin comes directly before the endpoint, so these are the same pivots the
  // stages worked from.
  p.definition.prefix_pivot_ids = detail::pivot_ids(points.first(endpoint_index));
  for (const auto& level : invalidation.hard_invalidation_levels) {
    if (!std::isfinite(level.boundary_price)) continue;
    p.definition.hard_invalidation_levels.push_back(
        HardInvalidationLevel{std::string(level.id), {level.rule}, level.boundary_price, level.invalid_relation,
                              level.involved_pivot_ids, std::string(level.message_key)});
  }
  p.hard_valid_price_range = finite_bounds(invalidation.hard_valid_price_range);

  // The id is copied here because the channel's evidence is moved into the list below.
  const std::optional<std::string> channel_id =
      channel.channel ? std::optional<std::string>(channel.evidence.component_id) : std::nullopt;
  // Must run before the zones, windows and intersections are moved into the result, since it reads
  // all three.
  p.observation = observe_endpoint(direction, origin.bar_index, endpoint, targets.zones, channel_id, channel.channel,
                                   windows.windows, joined.intersections);

  std::vector<ProjectionEvidence> evidence;
  evidence.reserve(targets.evidence.size() + 1 + windows.evidence.size() +
                   invalidation.hard_invalidation_levels.size());
  // The published order is price, channel, time, then the invalidation levels.
  append(evidence, std::move(targets.evidence));
  evidence.push_back(std::move(channel.evidence));
  append(evidence, std::move(windows.evidence));
  for (const auto& level : invalidation.hard_invalidation_levels) evidence.push_back(invalidation_item(level));
  p.evidence = std::move(evidence);

  p.target_zones = std::move(targets.zones);
  p.time_windows = std::move(windows.windows);
  p.channel = std::move(channel.summary);
  p.completion_intersections = std::move(joined.intersections);
  p.endpoint_confirmed = endpoint.state == PivotState::Confirmed;
  // The counts are taken from the finished lists, so an item has to be added before this point to
  // be counted.
  p.evidence_count = p.evidence.size();
  p.unavailable_count = static_cast<std::uint64_t>(
      std::count_if(std::as_const(p.evidence).begin(), std::as_const(p.evidence).end(),
                    [](const ProjectionEvidence& e) { return e.status == ProjectionStatus::Unavailable; }));
  p.intersection_count = p.completion_intersections.size();
  return p;
}

// Lowers the stored bar indexes in place. The subtraction is unchecked, so bars must not exceed
// any of them. The points must already use the new numbering, because the apex is computed again
// from them. False means the apex could not be recomputed, and by then the other indexes have been
// moved.
bool move_bar_indexes(CompletionProjection& p, std::uint64_t bars, WavePattern pattern, std::span<const Pivot> points,
                      double tick_size) {
  if (bars == 0) return true;
  p.definition.origin.bar_index -= bars;
  // Durations count from the origin and stay as they are. With bars at 1000, an origin at 1200 and
  // a window from 1230 to 1240 become 200 and 230 to 240, still 30 to 40 bars after the origin.
  for (TimeWindow& w : p.time_windows) {
    w.first_bar_index -= bars;
    w.last_bar_index -= bars;
  }
  if (p.channel) {
    p.channel->reference_line.anchor_bar_index -= bars;
    p.channel->target_line.anchor_bar_index -= bars;
    p.channel->domain_first_bar_index -= bars;
  }
  for (CompletionIntersection& x : p.completion_intersections) {
    x.first_bar_index -= bars;
    x.last_bar_index -= bars;
    for (auto* side : {&x.lower_boundary, &x.upper_boundary}) {
      for (BoundarySegment& s : *side) {
        s.first_bar_index -= bars;
        s.last_bar_index -= bars;
      }
    }
  }
  p.observation.endpoint.bar_index -= bars;

  // The apex as a double, in the channel and its item: the only values that
  // read absolute bars. Everything the apex decides (the domain's end, the
  // relations) compares exact rationals and moves with the bars.
  const auto apex_value = [](const ProjectionEvidence& e) -> const EvidenceValue* {
    for (const EvidenceValue& v : e.actual) {
      if (v.key == "apexBarIndex") return &v;
    }
    return nullptr;
  };
  // The evidence is shared with the projection moved from: it is edited
  // (made this projection's own) only when it holds the apex.
  std::optional<std::size_t> item;
  const auto& evidence = std::as_const(p.evidence);
  for (std::size_t k = 0; k < evidence.size(); ++k) {
    const ProjectionEvidence& e = evidence[k];
    if (e.component == ProjectionComponent::ElliottChannel && apex_value(e) != nullptr) item = k;
  }
  // Without an apex the subtractions above are the whole job, and the channel stage is not run
  // again.
  const bool apex = item.has_value() || (p.channel && p.channel->domain_apex_bar_index);
  if (!apex) return true;
  const auto shape = detail::shape_of(pattern);
  if (!shape || points.size() <= shape->origin_index) return false;
  // Uses the same stage and the same length of prefix as project_completion, so the apex is
  // rounded the way a fresh projection would round it.
  const channel::ChannelOutcome again = channel::elliott_channel(pattern, points.first(shape->origin_index + 1), tick_size);
  const EvidenceValue* value = apex_value(again.evidence);
  if (item) {
    if (value == nullptr) return false;
    // item is an index and not a pointer, so it still finds the entry when edit() works on a
    // separate copy of the list.
    for (EvidenceValue& v : p.evidence.edit()[*item].actual) {
      if (v.key == "apexBarIndex") v = *value;
    }
  }
  if (p.channel && p.channel->domain_apex_bar_index) {
    if (!again.summary || !again.summary->domain_apex_bar_index) return false;
    p.channel->domain_apex_bar_index = again.summary->domain_apex_bar_index;
  }
  return true;
}

}  // namespace vd::wave_core::projection::registry
