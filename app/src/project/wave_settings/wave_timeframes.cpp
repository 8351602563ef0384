// The frames of an analysis: the default higher and lower timeframe of each
// primary one, the checks of a frame, and the rule that combines them with
// the project's and the request's overrides.
#include <array>

#include "project/wave_settings/wave_settings.hpp"
#include "project/wave_settings/wave_settings_check.hpp"

namespace vd::project {
namespace {

// Picks the higher and lower frame that accompany a primary timeframe and refuses combinations
// outside the rules. A profile is a rule set joined with a speed, and its number doubles as the
// index into the id table that both id conversions share. validate_timeframe_mapping drives the
// rest: it checks the rule set, takes the defaults of the primary, lays one source of overrides
// over them field by field, and has both frames checked before it fills them in. Nothing here
// keeps state between calls.
constexpr std::array<std::string_view, 15> kProfileIds = {
    "classic-v1-fast-v1", "classic-v1-standard-v1", "classic-v1-slow-v1", "classic-v2-fast-v1",
    "classic-v2-standard-v1", "classic-v2-slow-v1", "classic-v3-fast-v1", "classic-v3-standard-v1",
    "classic-v3-slow-v1", "classic-v4-fast-v1", "classic-v4-standard-v1", "classic-v4-slow-v1",
    "classic-v5-fast-v1", "classic-v5-standard-v1", "classic-v5-slow-v1"};


// An unknown rule set is numbered like classic-v1, so a caller that must refuse one has to test
// is_rule_set itself.
FrameProfile profile_of(std::string_view rule_set, int speed) {  // speed 0 fast, 1 standard, 2 slow
  int version = 1;
  static constexpr std::array<std::string_view, 5> kRuleSetIds = {"classic-v1", "classic-v2", "classic-v3",
                                                                  "classic-v4", "classic-v5"};
  for (int i = 0; i < 5; ++i) {
    if (kRuleSetIds[static_cast<std::size_t>(i)] == rule_set) version = i + 1;
  }
  // Three speeds per rule set, in the order of kProfileIds: classic-v3 at speed 2 gives 3 * 2 + 2
  // = 8, which is classic-v3-slow-v1. The table and the FrameProfile values must keep the same
  // order.
  return static_cast<FrameProfile>(3 * (version - 1) + speed);
}

}  // namespace

std::string_view profile_id(FrameProfile p) { return kProfileIds[static_cast<std::size_t>(p)]; }

std::optional<FrameProfile> parse_profile_id(std::string_view id) {
  for (std::size_t i = 0; i < kProfileIds.size(); ++i) {
    if (kProfileIds[i] == id) return static_cast<FrameProfile>(i);
  }
  return std::nullopt;
}


FrameDefaults default_timeframe_mapping(Granularity primary, std::string_view rule_set) {
  using G = Granularity;
  const FrameProfile standard = profile_of(rule_set, 1);
  switch (primary) {
    // With no frame below M1, the lower frame stays on M1 and differs from the primary only by its
    // fast profile.
    case G::M1: return {G::M5, standard, G::M1, profile_of(rule_set, 0)};
    case G::M5: return {G::M30, standard, G::M1, standard};
    case G::M15: return {G::H1, standard, G::M5, standard};
    case G::M30: return {G::H4, standard, G::M5, standard};
    case G::H1: return {G::H4, standard, G::M15, standard};
    case G::H4: return {G::D1, standard, G::H1, standard};
    case G::D1: return {G::W1, standard, G::H4, standard};
    case G::W1: return {G::MN1, standard, G::D1, standard};
    case G::MN1: break;
  }
  // MN1 is the mirror case: the higher frame stays on MN1 and differs by its slow profile.
  return {G::MN1, profile_of(rule_set, 2), G::W1, standard};
}

bool is_valid_higher_frame(Granularity primary, std::string_view rule_set, Granularity g, FrameProfile p) {
  // A frame that is truly higher must use the standard profile; the same frame passes only for MN1
  // with the slow one.
  if (tickbin::granularity_code(g) > tickbin::granularity_code(primary)) return p == profile_of(rule_set, 1);
  return primary == Granularity::MN1 && g == Granularity::MN1 && is_rule_set(rule_set) && p == profile_of(rule_set, 2);
}

bool is_valid_lower_frame(Granularity primary, std::string_view rule_set, Granularity g, FrameProfile p) {
  if (tickbin::granularity_code(g) < tickbin::granularity_code(primary)) return p == profile_of(rule_set, 1);
  return primary == Granularity::M1 && g == Granularity::M1 && is_rule_set(rule_set) && p == profile_of(rule_set, 0);
}

Result<TimeframeMapping, std::string_view> validate_timeframe_mapping(Granularity primary,
                                                                    const EffectiveWaveSettings& settings,
                                                                    const std::optional<RequestFrames>& request) {
  // Tested first because profile_of would quietly treat an unknown rule set as classic-v1.
  if (!is_rule_set(settings.ruleset)) return unexpected(kInvalidTimeframeMappingText);
  TimeframeMapping m;
  m.requested_primary = primary;
  m.primary = {FrameRole::Primary, primary, profile_of(settings.ruleset, 1)};
  m.fallback_applied = !settings.defaulted_fields.empty();
  // Higher and lower stay unset here, and overrides are not even checked.
  if (!settings.multi_timeframe_enabled) return m;

  const FrameDefaults d = default_timeframe_mapping(primary, settings.ruleset);
  // The request's overrides object, when there is one, stands alone: the
  // project's stored entry is then not consulted at all.
  RequestFrames source;
  if (request) {
    source = *request;
  } else if (auto it = settings.timeframe_overrides.find(primary); it != settings.timeframe_overrides.end()) {
    source = {it->second.higher_granularity, it->second.higher_profile, it->second.lower_granularity,
              it->second.lower_profile};
  }
  // Each field falls back on its own, so a partial override can clash with a default: for H1, a
  // higher profile of slow alone meets the default H4, which needs standard, and is refused.
  const Granularity hg = source.higher_granularity.value_or(d.higher_granularity);
  const FrameProfile hp = source.higher_profile.value_or(d.higher_profile);
  const Granularity lg = source.lower_granularity.value_or(d.lower_granularity);
  const FrameProfile lp = source.lower_profile.value_or(d.lower_profile);
  if (!is_valid_higher_frame(primary, settings.ruleset, hg, hp) || !is_valid_lower_frame(primary, settings.ruleset, lg, lp)) {
    return unexpected(kInvalidTimeframeMappingText);
  }
  m.higher = FrameSpec{FrameRole::Higher, hg, hp};
  m.lower = FrameSpec{FrameRole::Lower, lg, lp};
  return m;
}

}  // namespace vd::project
