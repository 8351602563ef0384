/*
 * Turns the constraints of a request into a sorted, fingerprinted engine constraint set, or into
 * one refusal. Items are converted one by one into engine targets, a pinned count goes through the
 * same parsers, and rule set support is checked before the engine fingerprints the finished set.
 * Analyze and teaching requests both reduce to ConstraintFields, so one validator decides for
 * both. Nothing is kept between calls.
 */
#include "wave/guidance/constraints.hpp"

#include <algorithm>

#include "wave/session/frame.hpp"
#include "wave_core/pattern.hpp"

namespace vd::wave_constraints {

namespace wc = wave_core;
namespace cs = wave_core::constraints;
using wave_session::WaveCommandError;
using wave_session::WaveErrorCode;

namespace {

// Returns the unexpected half of a result, so it converts to whichever WaveCommandResult the
// caller returns.
auto refuse(std::string_view message) {
  return vd::unexpected(WaveCommandError::user_action(WaveErrorCode::InvalidWaveConstraint, message));
}

constexpr std::string_view kVersionText = "wave constraints version or count is invalid";
constexpr std::string_view kLabelText = "wave constraint point label is unsupported";
constexpr std::string_view kPatternText = "wave constraint pattern is unsupported";
constexpr std::string_view kDirectionText = "wave constraint direction is unsupported";
constexpr std::string_view kRuleSetPatternText = "wave constraint pattern is not supported by the selected rule set";
constexpr std::string_view kPinnedText = "wave pinned candidate is not supported by the selected rule set";
constexpr std::string_view kStructureText = "wave constraint structure is invalid";

// The match is exact: "Up" or an empty text is refused.
WaveCommandResult<wc::WaveDirection> parse_direction(std::string_view text) {
  if (text == "up") return wc::WaveDirection::Up;
  if (text == "down") return wc::WaveDirection::Down;
  return refuse(kDirectionText);
}

// Compares the text with the ids of classic rule sets 0 to 4. A false answer is no error;
// validate_constraints then leaves out the support checks.
bool classic_rule_set(std::string_view id) {
  for (std::uint8_t n = 0; n < 5; ++n) {
    if (wc::RuleSet::classic(n).id_text() == id) return true;
  }
  return false;
}

}  // namespace

WaveCommandResult<wc::WavePattern> parse_constraint_pattern(std::string_view text) {
  auto pattern = wave_session::parse_manual_pattern_type(text);
  if (!pattern) return refuse(kPatternText);
  return *pattern;
}

WaveCommandResult<cs::ConstraintItem> convert_constraint_item(const wave_commands::WaveConstraintDto& item) {
  cs::ConstraintItem out;
  out.id = item.id;
  // Any strength other than Soft becomes Hard.
  out.strength = item.strength == project::ConstraintStrength::Soft ? cs::ConstraintStrength::Soft
                                                                     : cs::ConstraintStrength::Hard;
  if (const auto* point = std::get_if<project::PointTarget>(&item.target)) {
    cs::PointTarget t{std::nullopt, point->time_ms, point->price};
    // A point without a label stays valid and constrains time and price alone.
    if (point->label) {
      const auto label = wave_session::parse_anchor_label(*point->label);
      if (!label) return refuse(kLabelText);
      // The cast carries the number over unchanged, so the parsed anchor labels and
      // cs::WavePointLabel must keep the same numbering.
      t.label = static_cast<cs::WavePointLabel>(*label);
    }
    out.target = t;
  } else if (const auto* pattern = std::get_if<project::PatternTarget>(&item.target)) {
    auto p = parse_constraint_pattern(pattern->pattern_type);
    if (!p) return vd::unexpected(std::move(p.error()));
    out.target = cs::PatternTarget{*p};
  } else {
    // std::get throws if the variant holds another type, so a new target kind needs its own branch
    // before this one.
    auto d = parse_direction(std::get<project::DirectionTarget>(item.target).direction);
    if (!d) return vd::unexpected(std::move(d.error()));
    out.target = cs::DirectionTarget{*d};
  }
  return out;
}

WaveCommandResult<std::vector<cs::ConstraintItem>> convert_constraint_items(
    std::span<const wave_commands::WaveConstraintDto> items) {
  std::vector<cs::ConstraintItem> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto converted = convert_constraint_item(item);
    if (!converted) return vd::unexpected(std::move(converted.error()));
    out.push_back(std::move(*converted));
  }
  return out;
}

WaveCommandResult<ValidatedWaveConstraints> validate_constraints(const ConstraintFields& f) {
  // The limit is inclusive: 32 items pass and 33 are refused, before any item is converted.
  if (f.version != 1 || f.items.size() > kMaxConstraintItems) return refuse(kVersionText);
  auto items = convert_constraint_items(f.items);
  if (!items) return vd::unexpected(std::move(items.error()));
  cs::ConstraintSet set;
  set.revision = f.revision;
  if (f.pinned != nullptr) {
    auto pattern = parse_constraint_pattern(f.pinned->pattern_type);
    if (!pattern) return vd::unexpected(std::move(pattern.error()));
    auto direction = parse_direction(f.pinned->direction);
    if (!direction) return vd::unexpected(std::move(direction.error()));
    auto anchors = convert_constraint_items(f.pinned->anchors);
    if (!anchors) return vd::unexpected(std::move(anchors.error()));
    set.pinned_candidate = cs::PinnedCandidate{f.pinned->id,         f.pinned->rule_set, *pattern, *direction,
                                               f.pinned->lineage_id, std::move(*anchors)};
  }
  // Sorting by id makes the set independent of request order: items sent as b, a are stored as a,
  // b. Items with equal ids keep their request order, and the anchors of a pinned count are not
  // sorted.
  std::stable_sort(items->begin(), items->end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // from_id runs only for an id already known to be classic. With any other id, patterns and the
  // pinned count go on to the fingerprint step without a support check.
  if (classic_rule_set(f.rule_set)) {
    const auto rule_set = wc::RuleSet::from_id(f.rule_set);
    for (const auto& item : *items) {
      const auto* pattern = std::get_if<cs::PatternTarget>(&item.target);
      if (pattern && !cs::rule_set_supports_pattern(rule_set, pattern->pattern)) return refuse(kRuleSetPatternText);
    }
    // The pinned count must name the same rule set as the request, even if its pattern would be
    // supported.
    if (set.pinned_candidate && (set.pinned_candidate->rule_set != f.rule_set ||
                                 !cs::rule_set_supports_pattern(rule_set, set.pinned_candidate->pattern))) {
      return refuse(kPinnedText);
    }
  }
  set.items = std::move(*items);
  // The fingerprint call doubles as the structural check, so it has to see the set complete, with
  // the items and the pinned count in place.
  auto fingerprint = cs::constraint_set_fingerprint(set);
  if (!fingerprint) return refuse(kStructureText);

  ValidatedWaveConstraints out;
  for (const auto& item : set.items) out.applied_ids.push_back(item.id);
  if (f.pinned != nullptr) {
    out.applied_ids.push_back(f.pinned->id);
    out.pinned_lineage_id = f.pinned->lineage_id;
    out.pinned_candidate = *f.pinned;
  }
  // The pinned id was appended last, so a second sort puts it in place: items a, c with pinned b
  // go from a, c, b to a, b, c.
  std::sort(out.applied_ids.begin(), out.applied_ids.end());
  out.set = std::move(set);
  out.fingerprint = std::move(*fingerprint);
  return out;
}

WaveCommandResult<ValidatedWaveConstraints> validate_constraints(
    const wave_commands::WaveConstrainedAnalyzeRequest& r) {
  // The fields borrow the items, pinned count and rule set text from the request, which must
  // outlive the call.
  return validate_constraints(ConstraintFields{r.constraints_version, r.constraints_revision, r.constraints,
                                               r.pinned_candidate ? &*r.pinned_candidate : nullptr, r.rule_set});
}

WaveCommandResult<std::optional<ValidatedWaveConstraints>> validate_teaching_constraints(
    const wave_commands::WaveTeachingAttemptRequest& r) {
  // Presence decides, not value: an explicit revision of 0 counts as given and leads to full
  // validation.
  if (!r.constraints_version && !r.constraints_revision && r.constraints.empty() && !r.pinned_candidate) {
    return std::optional<ValidatedWaveConstraints>{};
  }
  auto validated =
      validate_constraints(ConstraintFields{r.constraints_version.value_or(1), r.constraints_revision.value_or(0),
                                            r.constraints, r.pinned_candidate ? &*r.pinned_candidate : nullptr,
                                            r.rule_set});
  if (!validated) return vd::unexpected(std::move(validated.error()));
  return std::optional<ValidatedWaveConstraints>(std::move(*validated));
}

}  // namespace vd::wave_constraints
