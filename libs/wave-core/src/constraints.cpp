/*
 * Checks a user's wave constraints, gives them a stable fingerprint and matches them against a
 * list of pivots. Validation comes first: fingerprinting, the rule-set check and the matching step
 * each run it before they read the set. The fingerprint hashes a canonical JSON text, so field
 * order, sorting and spelling there are part of the digest. Matching turns points into anchors on
 * pivots, reduces pattern and direction items to one required value each, and reports
 * contradictions as conflicts inside a successful result. Errors are kept for malformed input. No
 * state is kept between calls.
 */
#include "wave_core/constraints.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "common/float_text.hpp"
#include "common/json_string.hpp"
#include "wave_core/pattern.hpp"
#include "common/sha256.hpp"

namespace vd::wave_core::constraints {

namespace {

using E = WaveAnalysisError;
using P = WavePattern;

// Indexed by the numeric value of WavePointLabel, so the order must follow that enum, with the
// origin at 0. The texts also go into the fingerprint JSON, so changing one changes the
// fingerprint of sets that use the label.
constexpr std::array<std::string_view, 15> kPointLabelTexts = {
    "origin", "one", "two", "three", "four", "five", "a", "b", "c", "d", "e", "w", "x", "y", "z"};

constexpr std::array<std::string_view, 5> kRuleSetIds = {"classic-v1", "classic-v2", "classic-v3", "classic-v4",
                                                         "classic-v5"};

// Digested before the JSON; the same whatever rule set the set is used with.
constexpr std::string_view kFingerprintTag{"classic-v1-constraints-v1\0", 26};

// The engine's double spacing at 1.0, added to half a tick so that a point
// typed at exactly half a tick off still matches.
constexpr double kPriceSlack = 2.220446049250313e-16;

WaveStatus invalid(std::string_view text) { return unexpected(E::InvalidConstraintSet{text}); }

// The limit counts bytes, which equals characters because only ASCII passes. The cast matters
// where char is signed: a byte such as 0xC3 would otherwise be negative and slip under 0x80.
bool valid_id(std::string_view id, std::size_t max_bytes) {
  return !id.empty() && id.size() <= max_bytes &&
         std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The id of list[i] was used by an earlier entry of the same list.
bool id_repeats(const std::vector<ConstraintItem>& list, std::size_t i) {
  // Looks only at entries before i, so the first use of an id passes and the second is the one
  // reported. Calling it for each index is quadratic, which the size limits tested beforehand keep
  // bounded.
  return std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i),
                     [&](const ConstraintItem& earlier) { return earlier.id == list[i].id; });
}

bool known_rule_set_id(std::string_view text) {
  return std::find(kRuleSetIds.begin(), kRuleSetIds.end(), text) != kRuleSetIds.end();
}

bool is_one_of(P pattern, std::initializer_list<P> patterns) {
  return std::find(patterns.begin(), patterns.end(), pattern) != patterns.end();
}

// Decides whether a label can occur in a pattern, for example D in a triangle but not in a zigzag.
// A label with no wave counterpart is refused, as is a pattern absent from the label's list.
bool label_allowed(WavePointLabel label, P pattern) {
  const auto code = static_cast<std::uint8_t>(label);
  if (code == 0) return true;  // the origin belongs to every pattern
  const auto wave = wave_label_of(label);
  if (!wave) return false;
  using L = WaveLabel;
  switch (*wave) {
    case L::One: case L::Two: case L::Three: case L::Four: case L::Five:
      return is_one_of(pattern, {P::Impulse, P::Diagonal});
    case L::A: case L::B: case L::C:
      return is_one_of(pattern, {P::Zigzag, P::Flat, P::ExpandedFlat, P::RunningFlat, P::ContractingTriangle,
                                 P::BarrierTriangle, P::ExpandingTriangle});
    case L::D: case L::E:
      return is_one_of(pattern, {P::ContractingTriangle, P::BarrierTriangle, P::ExpandingTriangle});
    case L::W: case L::X: case L::Y:
      return is_one_of(pattern, {P::DoubleZigzag, P::TripleZigzag, P::Wxy, P::Wxyxz});
    case L::Z:
      return is_one_of(pattern, {P::TripleZigzag, P::Wxyxz});
  }
  // Reached when the wave value matches no case, so a label added to the enum is refused until it
  // gets a case here.
  return false;
}

// Bit pattern of a price for equality, with -0.0 folded into 0.0.
std::uint64_t price_key(double price) { return price == 0.0 ? 0 : std::bit_cast<std::uint64_t>(price); }

bool by_id(const ConstraintItem& a, const ConstraintItem& b) { return a.id < b.id; }

// --- canonical JSON ----------------------------------------------------------

void write_string(std::string& out, std::string_view text) { json_text::append_quoted(out, text); }

// Writes one of three shapes, keyed by the kind of target. A point without a label still writes
// "label":null, so the field is present either way and the text stays uniform for hashing.
void write_target(std::string& out, const ConstraintTarget& target) {
  out += '{';
  if (const auto* point = std::get_if<PointTarget>(&target)) {
    out += "\"point\":{\"label\":";
    if (point->label) {
      write_string(out, point_label_text(*point->label));
    } else {
      out += "null";
    }
    out += ",\"time_ms\":";
    out += std::to_string(point->time_ms);
    out += ",\"price\":";
    append_json_number(out, point->price);
    out += '}';
  } else if (const auto* pattern = std::get_if<PatternTarget>(&target)) {
    out += "\"pattern\":";
    write_string(out, pattern_name(pattern->pattern));
  } else {
    out += "\"direction\":";
    write_string(out, direction_text(std::get<DirectionTarget>(target).direction));
  }
  out += '}';
}

// Keeps the order it is given; canonical_constraint_json sorts by id before calling it.
void write_items(std::string& out, const std::vector<ConstraintItem>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"id\":";
    write_string(out, items[i].id);
    out += ",\"strength\":";
    write_string(out, strength_text(items[i].strength));
    out += ",\"target\":";
    write_target(out, items[i].target);
    out += '}';
  }
  out += ']';
}

// Puts a pair of ids in byte order, so a conflict reads the same whichever side was found first.
std::vector<std::string> ascending(std::string a, std::string b) {
  if (b < a) std::swap(a, b);
  return {std::move(a), std::move(b)};
}

}  // namespace

// A code beyond the table yields an empty text instead of reading out of bounds.
std::string_view point_label_text(WavePointLabel label) {
  const auto i = static_cast<std::size_t>(label);
  return i < kPointLabelTexts.size() ? kPointLabelTexts[i] : std::string_view{};
}

std::string_view strength_text(ConstraintStrength s) { return s == ConstraintStrength::Hard ? "hard" : "soft"; }

// Tests that the anchors form a possible labelling of the pinned pattern: each is a labelled
// point, the label belongs to the pattern, and no label or position is used twice. The one
// exception is X, which may appear twice in the two patterns that have two X waves. So origin, w,
// x, y, x, z fits TripleZigzag, while a second x fails for DoubleZigzag.
bool pinned_anchors_fit_pattern(const PinnedCandidate& pinned) {
  const bool two_x = pinned.pattern == P::TripleZigzag || pinned.pattern == P::Wxyxz;
  std::array<int, kPointLabelTexts.size()> seen{};
  for (std::size_t i = 0; i < pinned.anchors.size(); ++i) {
    const auto* point = std::get_if<PointTarget>(&pinned.anchors[i].target);
    if (point == nullptr || !point->label || !label_allowed(*point->label, pinned.pattern)) return false;
    const auto code = static_cast<std::size_t>(*point->label);
    const int limit = two_x && *point->label == point_label(WaveLabel::X) ? 2 : 1;
    if (++seen[code] > limit) return false;
    for (std::size_t j = 0; j < i; ++j) {
      // std::get cannot throw here, since earlier anchors passed the point test in their own round
      // of the outer loop.
      const auto& earlier = std::get<PointTarget>(pinned.anchors[j].target);
      // Equal time alone is allowed; only the same time with the same price counts as a duplicate.
      // Prices are compared exactly, not within a tick.
      if (earlier.time_ms == point->time_ms && price_key(earlier.price) == price_key(point->price)) return false;
    }
  }
  return true;
}

// Checks the set on its own, without pivots or a chosen rule set, and returns the first failure
// found. An empty item list without a pinned candidate is valid.
WaveStatus validate_constraint_set(const ConstraintSet& set) {
  if (set.version != 1) return invalid("unsupported version");
  if (set.items.size() > kMaxItems) return invalid("too many constraints");
  for (std::size_t i = 0; i < set.items.size(); ++i) {
    const ConstraintItem& item = set.items[i];
    if (!valid_id(item.id, kMaxIdBytes) || id_repeats(set.items, i)) return invalid("invalid constraint id");
    const auto* point = std::get_if<PointTarget>(&item.target);
    if (point == nullptr && item.strength == ConstraintStrength::Soft) {
      return invalid("soft constraints may target points only");
    }
    if (point != nullptr && !std::isfinite(point->price)) return invalid("non-finite point price");
  }
  if (!set.pinned_candidate) return {};

  const PinnedCandidate& pinned = *set.pinned_candidate;
  // The order of these tests matters: the rule set id is looked up in the known list before
  // RuleSet::from_id receives it, and the anchor count is bounded before the pairwise loops below.
  if (!valid_id(pinned.id, kMaxIdBytes) || !known_rule_set_id(pinned.rule_set) ||
      !rule_set_supports_pattern(RuleSet::from_id(pinned.rule_set), pinned.pattern) ||
      !valid_id(pinned.lineage_id, kMaxLineageIdBytes) || pinned.anchors.empty() ||
      pinned.anchors.size() > kMaxAnchors) {
    return invalid("invalid pinned candidate");
  }
  for (std::size_t i = 0; i < pinned.anchors.size(); ++i) {
    const ConstraintItem& anchor = pinned.anchors[i];
    const auto* point = std::get_if<PointTarget>(&anchor.target);
    // Anchor ids must be unique among the anchors only; one may equal the id of an ordinary item.
    if (!valid_id(anchor.id, kMaxIdBytes) || id_repeats(pinned.anchors, i) || anchor.strength != ConstraintStrength::Hard ||
        point == nullptr || !point->label || !std::isfinite(point->price)) {
      return invalid("invalid pinned candidate anchor");
    }
  }
  if (!pinned_anchors_fit_pattern(pinned)) return invalid("invalid pinned candidate anchor schema");
  return {};
}

// Sets that differ only in item order, anchor order or revision give the same text: both lists are
// sorted by id, and revision is written as 0 whatever its value. Items b, a come out as a, b. It
// does not validate; with repeated ids the stable sort keeps their input order.
std::string canonical_constraint_json(const ConstraintSet& set) {
  std::vector<ConstraintItem> items = set.items;
  std::stable_sort(items.begin(), items.end(), by_id);
  std::string out = "{\"version\":" + std::to_string(set.version) + ",\"revision\":0,\"items\":";
  write_items(out, items);
  out += ",\"pinnedCandidate\":";
  if (!set.pinned_candidate) {
    out += "null";
  } else {
    const PinnedCandidate& pinned = *set.pinned_candidate;
    std::vector<ConstraintItem> anchors = pinned.anchors;
    std::stable_sort(anchors.begin(), anchors.end(), by_id);
    out += "{\"id\":";
    write_string(out, pinned.id);
    out += ",\"ruleSet\":";
    write_string(out, pinned.rule_set);
    out += ",\"pattern\":";
    write_string(out, pattern_name(pinned.pattern));
    out += ",\"direction\":";
    write_string(out, direction_text(pinned.direction));
    out += ",\"lineageId\":";
    write_string(out, pinned.lineage_id);
    out += ",\"anchors\":";
    write_items(out, anchors);
    out += '}';
  }
  out += '}';
  return out;
}

WaveResult<std::string> constraint_set_fingerprint(const ConstraintSet& set) {
  VD_TRY(validate_constraint_set(set));
  Sha256 sha;
  // The tag's 26 bytes include its closing NUL, which marks where the tag ends and the JSON
  // begins.
  sha.update(kFingerprintTag);
  sha.update(canonical_constraint_json(set));
  return sha.finish_hex();
}

// Validation only compares a pinned candidate with the rule set it names itself. This adds the
// comparison with the rule set in use, for the pattern items as well. apply_constraints does not
// do this, so a caller that needs it must call it separately.
WaveStatus check_rule_set_constraints(const ConstraintSet& set, const RuleSet& rule_set) {
  VD_TRY(validate_constraint_set(set));
  for (const ConstraintItem& item : set.items) {
    const auto* pattern = std::get_if<PatternTarget>(&item.target);
    if (pattern != nullptr && !rule_set_supports_pattern(rule_set, pattern->pattern)) {
      return invalid("pattern constraint is unsupported by the rule set");
    }
  }
  if (set.pinned_candidate) {
    const PinnedCandidate& pinned = *set.pinned_candidate;
    if (pinned.rule_set != rule_set.id_text() || !rule_set_supports_pattern(rule_set, pinned.pattern)) {
      return invalid("pinned candidate rule set is inconsistent");
    }
  }
  return {};
}

WaveResult<AppliedConstraints> apply_constraints(std::span<const WavePivot> pivots, double tick_size,
                                                 const ConstraintSet& set) {
  // A tick of NaN, zero or infinity would match no pivot and report every
  // point as not visible: a caller's fault, not a user's conflict. (Its sign
  // does not matter: the tolerance takes its size.)
  if (!(std::isfinite(tick_size) && tick_size != 0)) {
    return unexpected(WaveAnalysisError::InvalidSetting{"candidate tick_size must be positive"});
  }
  VD_TRY(validate_constraint_set(set));
  // Pointers into set.items allow sorting without copying the items or changing the caller's set.
  // They are used only within this call.
  std::vector<const ConstraintItem*> items;
  items.reserve(set.items.size());
  for (const ConstraintItem& item : set.items) items.push_back(&item);
  // Ids are unique, so the lowest id decides the required pattern and direction.
  std::sort(items.begin(), items.end(), [](const ConstraintItem* a, const ConstraintItem* b) { return a->id < b->id; });

  // With a tick of 0.5 the tolerance is 0.25 plus the slack, so a point at 100.25 matches a pivot
  // at 100.0 and one at 100.5 does not.
  const double tolerance = std::fabs(tick_size) / 2 + kPriceSlack;
  AppliedConstraints out;
  const ConstraintItem* pattern_item = nullptr;
  const ConstraintItem* direction_item = nullptr;
  for (const ConstraintItem* item : items) {
    if (const auto* point = std::get_if<PointTarget>(&item->target)) {
      // The time must be equal to the millisecond; only the price has a tolerance. If several
      // pivots qualify, the first in the span wins, not the nearest.
      const auto match = std::find_if(pivots.begin(), pivots.end(), [&](const WavePivot& p) {
        return p.time_ms == point->time_ms && std::fabs(p.price - point->price) <= tolerance;
      });
      if (match != pivots.end()) {
        out.anchors.push_back({item->id, match->id, item->strength, point->label});
      } else {
        // A soft point without a pivot is reported just like a hard one; the conflict entry does
        // not carry the strength.
        out.conflicts.push_back({std::string(kPivotNotVisible), {item->id}});
      }
    } else if (const auto* pattern = std::get_if<PatternTarget>(&item->target)) {
      // The first pattern in id order becomes the requirement, and later ones are compared with it
      // alone. Flat in p1 with Zigzag in p2 and p3 gives the conflicts p1/p2 and p1/p3, but none
      // between p2 and p3. A repeat of the same pattern is no conflict.
      if (pattern_item == nullptr) {
        pattern_item = item;
        out.pattern = pattern->pattern;
      } else if (pattern->pattern != *out.pattern) {
        out.conflicts.push_back({std::string(kHardPatternConflict), ascending(pattern_item->id, item->id)});
      }
    } else {
      const WaveDirection direction = std::get<DirectionTarget>(item->target).direction;
      if (direction_item == nullptr) {
        direction_item = item;
        out.direction = direction;
      } else if (direction != *out.direction) {
        out.conflicts.push_back({std::string(kHardDirectionConflict), ascending(direction_item->id, item->id)});
      }
    }
  }
  // The pinned candidate is compared with the requirements but never sets them: without a pattern
  // or direction item, those results stay as they were. Its own anchors are not matched to pivots
  // here.
  if (set.pinned_candidate) {
    const PinnedCandidate& pinned = *set.pinned_candidate;
    if (out.pattern && pinned.pattern != *out.pattern) {
      // pattern_item is set together with out.pattern above, so it is not null here. The pinned id
      // may sort before the item's id, which is why the pair is ordered.
      out.conflicts.push_back({std::string(kHardPatternConflict), ascending(pattern_item->id, pinned.id)});
    }
    if (out.direction && pinned.direction != *out.direction) {
      out.conflicts.push_back({std::string(kHardDirectionConflict), ascending(direction_item->id, pinned.id)});
    }
  }
  // Orders conflicts by code and then by ids, so the report does not depend on the order in which
  // the checks ran.
  std::stable_sort(out.conflicts.begin(), out.conflicts.end(), [](const ConstraintConflict& a, const ConstraintConflict& b) {
    if (a.code != b.code) return a.code < b.code;
    return a.constraint_ids < b.constraint_ids;
  });
  auto fingerprint = constraint_set_fingerprint(set);
  if (!fingerprint) return unexpected(std::move(fingerprint).error());
  out.fingerprint = std::move(*fingerprint);
  out.pinned_candidate = set.pinned_candidate;
  if (pattern_item != nullptr) out.pattern_constraint_id = pattern_item->id;
  if (direction_item != nullptr) out.direction_constraint_id = direction_item->id;
  // The revision is handed back separately because the fingerprint leaves it out.
  out.revision = set.revision;
  return out;
}

}  // namespace vd::wave_core::constraints
