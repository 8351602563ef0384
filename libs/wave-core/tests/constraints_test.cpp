/*
 * Pins down the behaviour of constraint sets in three stages: validation with its fixed error
 * texts, the canonical JSON and the fingerprint taken from it, and the application of a set to a
 * list of pivots. Small builders make the items, and most tests change one aspect of a valid set
 * and compare the exact text or result. Invalid sets are errors at every stage, whereas a valid
 * set that contradicts itself or matches no pivot still succeeds and reports conflicts.
 */
#include "wave_core/constraints.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "pivot_fixtures.hpp"

namespace vd::wave_core::constraints {
namespace {

using P = WavePattern;
using L = WaveLabel;
using S = ConstraintStrength;

// Strength defaults to hard in these three builders, so a soft item always stands out at its call
// site. A point may have no label, which is different from carrying the origin label.
ConstraintItem point(std::string id, std::optional<WavePointLabel> label, std::int64_t t, double price,
                     S strength = S::Hard) {
  return ConstraintItem{std::move(id), strength, PointTarget{label, t, price}};
}
ConstraintItem pattern(std::string id, P p, S strength = S::Hard) {
  return ConstraintItem{std::move(id), strength, PatternTarget{p}};
}
ConstraintItem direction(std::string id, WaveDirection d, S strength = S::Hard) {
  return ConstraintItem{std::move(id), strength, DirectionTarget{d}};
}
WavePointLabel lbl(L l) { return point_label(l); }
constexpr WavePointLabel kOrigin = PointLabel::Origin;

// A valid candidate that the tests copy and then spoil in one place. Its anchors are listed in
// wave order, o a b c, which is not their id order, so the JSON test can also see them being
// sorted.
PinnedCandidate pinned_zigzag() {
  return PinnedCandidate{"pin", "classic-v3", P::Zigzag, WaveDirection::Up, "lineage-1",
                         {point("o", kOrigin, 1000, 1.0), point("a", lbl(L::A), 2000, 2.0),
                          point("b", lbl(L::B), 3000, 1.5), point("c", lbl(L::C), 4000, 3.0)}};
}

// Turns both outcomes into text so that one string comparison covers success and the exact error.
std::string validation_text(const ConstraintSet& set) {
  const auto status = validate_constraint_set(set);
  return status ? std::string("valid") : status.error().message();
}

struct ValidationCase {
  const char* name;
  // Receives a freshly constructed set, so cases cannot affect one another.
  std::function<void(ConstraintSet&)> mutate;
  std::string_view text;  // "valid" or the fixed text
};

TEST(ConstraintValidation, FirstFailureWithItsText) {
  const double inf = std::numeric_limits<double>::infinity();
  // Length and count limits are tested on both sides: 32 and 33 items, 64 and 65 id bytes, 128 and
  // 129 lineage bytes. The case with version 2 also has too many items, empty ids and soft
  // patterns, so its text shows that the version is checked first. In "first failure wins" the bad
  // price of the first item is reported ahead of the empty id of the second, so items are checked
  // one after another.
  const ValidationCase cases[] = {
      {"empty set", [](auto&) {}, "valid"},
      {"32 items", [](auto& s) { for (int i = 0; i < 32; ++i) s.items.push_back(point("p" + std::to_string(i), std::nullopt, i, 1)); }, "valid"},
      {"33 items", [](auto& s) { for (int i = 0; i < 33; ++i) s.items.push_back(point("p" + std::to_string(i), std::nullopt, i, 1)); }, "too many constraints"},
      {"version 2 with 40 items", [](auto& s) { s.version = 2; s.items.assign(40, pattern("", P::Impulse, S::Soft)); }, "unsupported version"},
      {"64-byte id", [](auto& s) { s.items = {pattern(std::string(64, 'k'), P::Impulse)}; }, "valid"},
      {"65-byte id", [](auto& s) { s.items = {pattern(std::string(65, 'k'), P::Impulse)}; }, "invalid constraint id"},
      {"empty id", [](auto& s) { s.items = {pattern("", P::Impulse)}; }, "invalid constraint id"},
      {"byte 0x80 in id", [](auto& s) { s.items = {pattern("ok\x80", P::Impulse)}; }, "invalid constraint id"},
      {"repeated id", [](auto& s) { s.items = {pattern("a", P::Impulse), direction("b", WaveDirection::Up), direction("a", WaveDirection::Up)}; }, "invalid constraint id"},
      {"soft pattern", [](auto& s) { s.items = {pattern("a", P::Impulse, S::Soft)}; }, "soft constraints may target points only"},
      {"soft direction", [](auto& s) { s.items = {direction("a", WaveDirection::Down, S::Soft)}; }, "soft constraints may target points only"},
      {"soft point without label", [](auto& s) { s.items = {point("a", std::nullopt, 5, 1.25, S::Soft)}; }, "valid"},
      {"infinite price", [inf](auto& s) { s.items = {point("a", lbl(L::One), 5, inf)}; }, "non-finite point price"},
      {"first failure wins", [inf](auto& s) { s.items = {point("a", lbl(L::One), 5, inf), pattern("", P::Flat)}; }, "non-finite point price"},
      {"pinned zigzag", [](auto& s) { s.pinned_candidate = pinned_zigzag(); }, "valid"},
      {"pinned id too long", [](auto& s) { s.pinned_candidate = pinned_zigzag(); s.pinned_candidate->id = std::string(65, 'p'); }, "invalid pinned candidate"},
      {"pinned rule set v6", [](auto& s) { s.pinned_candidate = pinned_zigzag(); s.pinned_candidate->rule_set = "classic-v6"; }, "invalid pinned candidate"},
      {"pinned rule set case", [](auto& s) { s.pinned_candidate = pinned_zigzag(); s.pinned_candidate->rule_set = "Classic-v3"; }, "invalid pinned candidate"},
      {"diagonal under classic-v1",
       [](auto& s) {
         // The zigzag anchors stay in place, yet the expected text is the one for the candidate
         // and not for the anchor schema: the rule set and pattern are judged before the anchors.
         s.pinned_candidate = pinned_zigzag();
         s.pinned_candidate->rule_set = "classic-v1";
         s.pinned_candidate->pattern = P::Diagonal;
       },
       "invalid pinned candidate"},
      {"lineage 128 bytes", [](auto& s) { s.pinned_candidate = pinned_zigzag(); s.pinned_candidate->lineage_id = std::string(128, 'l'); }, "valid"},
      {"lineage 129 bytes", [](auto& s) { s.pinned_candidate = pinned_zigzag(); s.pinned_candidate->lineage_id = std::string(129, 'l'); }, "invalid pinned candidate"},
      {"no anchors", [](auto& s) { s.pinned_candidate = pinned_zigzag(); s.pinned_candidate->anchors.clear(); }, "invalid pinned candidate"},
      {"seven anchors",
       [](auto& s) {
         // Four anchors plus three make seven. Six are still accepted, as the w x y x z cases in
         // the next test show.
         s.pinned_candidate = pinned_zigzag();
         for (int i = 0; i < 3; ++i) s.pinned_candidate->anchors.push_back(point("z" + std::to_string(i), kOrigin, 9000 + i, 1));
       },
       "invalid pinned candidate"},
      {"soft anchor", [](auto& s) { s.pinned_candidate = pinned_zigzag(); s.pinned_candidate->anchors[1].strength = S::Soft; }, "invalid pinned candidate anchor"},
      {"pattern anchor", [](auto& s) { s.pinned_candidate = pinned_zigzag(); s.pinned_candidate->anchors[1] = pattern("a", P::Zigzag); }, "invalid pinned candidate anchor"},
      {"anchor without label", [](auto& s) { s.pinned_candidate = pinned_zigzag(); std::get<PointTarget>(s.pinned_candidate->anchors[2].target).label.reset(); }, "invalid pinned candidate anchor"},
      {"anchor ids repeat", [](auto& s) { s.pinned_candidate = pinned_zigzag(); s.pinned_candidate->anchors[3].id = "a"; }, "invalid pinned candidate anchor"},
      {"anchor id equal to an item id", [](auto& s) { s.items = {point("a", std::nullopt, 1, 1)}; s.pinned_candidate = pinned_zigzag(); }, "valid"},
      {"NaN anchor price", [](auto& s) { s.pinned_candidate = pinned_zigzag(); std::get<PointTarget>(s.pinned_candidate->anchors[0].target).price = std::nan(""); }, "invalid pinned candidate anchor"},
      {"motive label on a zigzag", [](auto& s) { s.pinned_candidate = pinned_zigzag(); std::get<PointTarget>(s.pinned_candidate->anchors[1].target).label = lbl(L::One); }, "invalid pinned candidate anchor schema"},
  };
  for (const auto& c : cases) {
    ConstraintSet set;
    c.mutate(set);
    // The table holds only the varying part of the message; the common prefix is added here.
    const std::string expected =
        c.text == "valid" ? std::string("valid") : "invalid wave constraint set: " + std::string(c.text);
    EXPECT_EQ(validation_text(set), expected) << c.name;
  }
}

TEST(ConstraintValidation, PinnedAnchorsFitTheirPattern) {
  struct Case {
    const char* name;
    P pattern;
    std::vector<ConstraintItem> anchors;
    bool fits;
  };
  // Six anchors in which x occurs twice. That repeat is accepted for the two patterns that run w x
  // y x z, while a repeated label on an impulse is refused.
  const std::vector<ConstraintItem> wxyxz_labels = {
      point("0", kOrigin, 1, 1), point("1", lbl(L::W), 2, 2), point("2", lbl(L::X), 3, 3),
      point("3", lbl(L::Y), 4, 4), point("4", lbl(L::X), 5, 5), point("5", lbl(L::Z), 6, 6)};
  // Anchors must have labels that the pattern knows, and no two may share both time and price.
  // Prices are compared as numbers, so 0.0 and -0.0 at one time count as the same point, although
  // their fingerprints differ. Equal times with prices 1.5 and 1.75 are fine, and so are anchors
  // that are incomplete or out of wave order.
  const Case cases[] = {
      {"origin w x y x z, triple zigzag", P::TripleZigzag, wxyxz_labels, true},
      {"origin w x y x z, wxyxz", P::Wxyxz, wxyxz_labels, true},
      {"x twice and z under wxy", P::Wxy, wxyxz_labels, false},
      {"z under wxy alone", P::Wxy, {point("0", kOrigin, 1, 1), point("1", lbl(L::Z), 2, 2)}, false},
      {"origin one two on a zigzag", P::Zigzag, {point("0", kOrigin, 1, 1), point("1", lbl(L::One), 2, 2), point("2", lbl(L::Two), 3, 3)}, false},
      {"d and e on a barrier triangle", P::BarrierTriangle, {point("0", lbl(L::D), 1, 1), point("1", lbl(L::E), 2, 2)}, true},
      {"d on a flat", P::Flat, {point("0", lbl(L::D), 1, 1)}, false},
      {"a label twice", P::Impulse, {point("0", lbl(L::Three), 1, 1), point("1", lbl(L::Three), 2, 2)}, false},
      {"same time and price", P::Impulse, {point("0", kOrigin, 7, 1.5), point("1", lbl(L::One), 7, 1.5)}, false},
      {"0.0 and -0.0 at one time", P::Impulse, {point("0", kOrigin, 7, 0.0), point("1", lbl(L::One), 7, -0.0)}, false},
      {"same time, other price", P::Impulse, {point("0", kOrigin, 7, 1.5), point("1", lbl(L::One), 7, 1.75)}, true},
      {"no count or order check", P::Impulse, {point("0", lbl(L::Five), 1, 1), point("1", kOrigin, 9, 2)}, true},
  };
  for (const auto& c : cases) {
    PinnedCandidate pinned{"pin", "classic-v5", c.pattern, WaveDirection::Down, "l", c.anchors};
    // Each case is checked directly and again through full validation, so the schema function and
    // the validator cannot drift apart. The rest of the candidate must therefore be valid, or
    // another error text would come first.
    EXPECT_EQ(pinned_anchors_fit_pattern(pinned), c.fits) << c.name;
    ConstraintSet set;
    set.pinned_candidate = pinned;
    EXPECT_EQ(validation_text(set),
              c.fits ? "valid" : "invalid wave constraint set: invalid pinned candidate anchor schema") << c.name;
  }
}

// The items are out of id order and the revision is not zero on purpose: both must vanish from the
// canonical form.
ConstraintSet example_set() {
  ConstraintSet set;
  set.revision = 7;
  set.items = {pattern("p1", P::Impulse), point("a1", lbl(L::Three), 1'700'000'000'000, 1.2345, S::Soft)};
  return set;
}

TEST(ConstraintFingerprint, CanonicalJsonOfTheExample) {
  // Items are sorted by id, so a1 comes before p1, and the revision is written as 0 although the
  // set holds 7. Field names, their order and the absence of spaces are part of the hashed bytes,
  // so changing any of them changes every fingerprint.
  EXPECT_EQ(canonical_constraint_json(example_set()),
            R"({"version":1,"revision":0,"items":[{"id":"a1","strength":"soft","target":{"point":{"label":"three",)"
            R"("time_ms":1700000000000,"price":1.2345}}},{"id":"p1","strength":"hard","target":{"pattern":"impulse"}}],)"
            R"("pinnedCandidate":null})");
  EXPECT_EQ(canonical_constraint_json(ConstraintSet{}), R"({"version":1,"revision":0,"items":[],"pinnedCandidate":null})");
  // SHA-256 of "classic-v1-constraints-v1", a zero byte and the JSON above, computed independently.
  EXPECT_EQ(constraint_set_fingerprint(example_set()).value(),
            "4b6d0726e654724c8e6a2005bd3260998fef0e9744654b1f992205b1bdaeac64");

  ConstraintSet pinned;
  pinned.items = {direction("d\"\\/\x7f\b\t\n\f\r\x01\x1f", WaveDirection::Down), point("n", std::nullopt, -5, 2)};
  pinned.pinned_candidate = pinned_zigzag();
  // The literal is broken around \x7f because a raw string does not process escapes. The anchors
  // come out as a, b, c, o, sorted by id like the items.
  EXPECT_EQ(canonical_constraint_json(pinned),
            R"({"version":1,"revision":0,"items":[{"id":"d\"\\/)" "\x7f" R"(\b\t\n\f\r\u0001\u001f","strength":"hard",)"
            R"("target":{"direction":"down"}},{"id":"n","strength":"hard","target":{"point":{"label":null,"time_ms":-5,"price":2.0}}}],)"
            R"("pinnedCandidate":{"id":"pin","ruleSet":"classic-v3","pattern":"zigzag","direction":"up","lineageId":"lineage-1",)"
            R"("anchors":[{"id":"a","strength":"hard","target":{"point":{"label":"a","time_ms":2000,"price":2.0}}},)"
            R"({"id":"b","strength":"hard","target":{"point":{"label":"b","time_ms":3000,"price":1.5}}},)"
            R"({"id":"c","strength":"hard","target":{"point":{"label":"c","time_ms":4000,"price":3.0}}},)"
            R"({"id":"o","strength":"hard","target":{"point":{"label":"origin","time_ms":1000,"price":1.0}}}]}})");
}

TEST(ConstraintFingerprint, PriceForms) {
  // Whole numbers keep a ".0", and the sign of zero survives. The switch to exponents lies between
  // 1e15 and 1e16 for large values and between 1.234e-5 and 1e-6 for small ones; positive
  // exponents carry a plus sign.
  const std::pair<double, std::string> cases[] = {
      {0.1, "0.1"},       {100.0, "100.0"},         {1e16, "1e+16"},      {1e15, "1000000000000000.0"},
      {-0.0, "-0.0"},     {0.0, "0.0"},             {1.5e-7, "1.5e-7"},   {1.234e-5, "0.00001234"},
      {-2.5, "-2.5"},     {1e-6, "1e-6"},           {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& [price, text] : cases) {
    ConstraintSet set;
    set.items = {point("x", std::nullopt, 0, price)};
    const std::string json = canonical_constraint_json(set);
    // The closing brace is part of the search text, so "0.1" cannot match the start of a longer
    // number.
    EXPECT_NE(json.find("\"price\":" + text + "}"), std::string::npos) << json;
  }
}

TEST(ConstraintFingerprint, StableUnderOrderAndRevision) {
  const auto base = constraint_set_fingerprint(example_set());
  ASSERT_TRUE(base);
  EXPECT_EQ(base->size(), 64u);
  EXPECT_TRUE(std::all_of(base->begin(), base->end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));

  // Item order and revision are changed together; neither may affect the fingerprint.
  ConstraintSet reordered = example_set();
  std::reverse(reordered.items.begin(), reordered.items.end());
  reordered.revision = 99;
  EXPECT_EQ(constraint_set_fingerprint(reordered).value(), *base);

  // Anchor order must not matter either, but the presence of a pinned candidate must.
  ConstraintSet with_pin = example_set();
  with_pin.pinned_candidate = pinned_zigzag();
  ConstraintSet pin_reordered = with_pin;
  std::reverse(pin_reordered.pinned_candidate->anchors.begin(), pin_reordered.pinned_candidate->anchors.end());
  EXPECT_EQ(constraint_set_fingerprint(pin_reordered).value(), constraint_set_fingerprint(with_pin).value());
  EXPECT_NE(constraint_set_fingerprint(with_pin).value(), *base);

  // The two zeros compare equal as doubles but print as 0.0 and -0.0, so the hashed text differs.
  ConstraintSet zero;
  zero.items = {point("z", kOrigin, 1, 0.0)};
  ConstraintSet negative_zero;
  negative_zero.items = {point("z", kOrigin, 1, -0.0)};
  EXPECT_NE(constraint_set_fingerprint(zero).value(), constraint_set_fingerprint(negative_zero).value());

  // The fingerprint validates first, so an invalid set yields the validation error and no hash.
  ConstraintSet invalid = example_set();
  invalid.version = 3;
  ASSERT_FALSE(constraint_set_fingerprint(invalid));
  EXPECT_EQ(constraint_set_fingerprint(invalid).error(), WaveAnalysisError{WaveAnalysisError::InvalidConstraintSet{"unsupported version"}});
}

TEST(RuleSetConstraintCheck, PatternsAndPinnedRuleSet) {
  ConstraintSet set;
  set.items = {pattern("p", P::Diagonal)};
  // RuleSet::classic counts from zero: classic(2) accepts a candidate pinned under classic-v3, and
  // classic(3) does not. A diagonal is refused by classic(0), which agrees with the classic-v1
  // case above.
  EXPECT_TRUE(check_rule_set_constraints(set, RuleSet::classic(1)));
  EXPECT_EQ(check_rule_set_constraints(set, RuleSet::classic(0)).error().message(),
            "invalid wave constraint set: pattern constraint is unsupported by the rule set");
  // The diagonal item has to go, so that only the pinned candidate can cause the next failure.
  set.items.clear();
  set.pinned_candidate = pinned_zigzag();  // classic-v3
  EXPECT_TRUE(check_rule_set_constraints(set, RuleSet::classic(2)));
  EXPECT_EQ(check_rule_set_constraints(set, RuleSet::classic(3)).error().message(),
            "invalid wave constraint set: pinned candidate rule set is inconsistent");
  set.version = 0;  // validation first, its error unchanged
  EXPECT_EQ(check_rule_set_constraints(set, RuleSet::classic(3)).error().message(),
            "invalid wave constraint set: unsupported version");
}

WavePivot pivot_at(std::int64_t t, double price, PivotKind kind = PivotKind::High) {
  return testing::standard_pivot(t, price, kind);
}

// Keeps the order of the conflicts, so comparing the codes also checks how they are sorted.
std::vector<std::string> codes(const AppliedConstraints& applied) {
  std::vector<std::string> out;
  for (const auto& c : applied.conflicts) out.push_back(c.code);
  return out;
}

TEST(ApplyConstraints, EmptySetKeepsFingerprintAndRevision) {
  ConstraintSet set;
  set.revision = 12;
  const auto applied = apply_constraints({}, 0.25, set);
  ASSERT_TRUE(applied);
  // The other fields keep their defaults, so comparing whole objects also proves that nothing else
  // was set.
  AppliedConstraints expected;
  expected.fingerprint = constraint_set_fingerprint(set).value();
  expected.revision = 12;
  EXPECT_EQ(*applied, expected);
}

TEST(ApplyConstraints, PointsResolveWithinHalfATick) {
  // Two pivots share the time 2000, so there the price alone has to pick between them.
  const std::vector<WavePivot> pivots = {pivot_at(1000, 10.0), pivot_at(2000, 9.0, PivotKind::Low),
                                         pivot_at(2000, 9.1, PivotKind::High)};
  const double tick = -0.25;  // used by its absolute value
  struct Case {
    const char* name;
    std::vector<WavePivot> pivots;
    double tick;
    ConstraintItem item;
    std::optional<PivotId> match;
  };
  // Just past the limit: the tolerance is 0.25 / 2 = 0.125 around 10.0. Doubles near 10 are about
  // 1.8e-15 apart, so the first addition is rounded away and the second leaves the price about
  // 1.07e-14 beyond 10.125. Any slack for rounding must be smaller than that.
  const double beyond = 10.125 + 2.5 * 2.220446049250313e-16 + 1e-14;
  // The time must match exactly; only the price has a tolerance. With tick 0.5, price 9.05 is
  // within 0.25 of both 9.0 and 9.1, and the first in the list wins. With a tick of 0.25 in size,
  // 9.2 is 0.2 from 9.0, which is too far, but 0.1 from 9.1, which fits.
  const Case cases[] = {
      {"exactly half a tick off", pivots, tick, point("a", lbl(L::A), 1000, 10.125), pivots[0].id},
      {"more than half a tick and the slack", pivots, tick, point("a", lbl(L::A), 1000, beyond), std::nullopt},
      {"time matches nothing", pivots, tick, point("a", std::nullopt, 1500, 10.0, S::Soft), std::nullopt},
      {"first of two within tolerance", pivots, 0.5, point("a", std::nullopt, 2000, 9.05), pivots[1].id},
      {"second when only it is near", pivots, tick, point("a", std::nullopt, 2000, 9.2), pivots[2].id},
      {"no pivots", {}, tick, point("a", std::nullopt, 1000, 10.0), std::nullopt},
  };
  for (const auto& c : cases) {
    ConstraintSet set;
    set.items = {c.item};
    const auto applied = apply_constraints(c.pivots, c.tick, set);
    ASSERT_TRUE(applied) << c.name;
    // A point ends either as one anchor or as one conflict, never both. The anchor takes over the
    // item's strength and label, and an unmatched soft point is reported just like a hard one.
    if (c.match) {
      ASSERT_EQ(applied->anchors.size(), 1u) << c.name;
      const auto& target = std::get<PointTarget>(c.item.target);
      EXPECT_EQ(applied->anchors[0], (ResolvedConstraintAnchor{"a", *c.match, c.item.strength, target.label})) << c.name;
      EXPECT_TRUE(applied->conflicts.empty()) << c.name;
    } else {
      EXPECT_TRUE(applied->anchors.empty()) << c.name;
      EXPECT_EQ(applied->conflicts, (std::vector<ConstraintConflict>{{"CONSTRAINT_PIVOT_NOT_VISIBLE", {"a"}}})) << c.name;
    }
  }
}

TEST(ApplyConstraints, ATickThatIsNotPositiveIsRefusedBeforeAnyPointIsResolved) {
  ConstraintSet set;
  set.items = {point("a", std::nullopt, 1000, 10.0)};
  // The size of the tick counts and not its sign, since -0.25 works above; what is refused here is
  // zero of either sign, NaN and infinity. With no pivots the point would otherwise give a
  // not-visible conflict, so the error shows that the tick is checked first.
  for (double tick : {std::nan(""), 0.0, -0.0, -std::numeric_limits<double>::infinity()}) {
    const auto applied = apply_constraints({}, tick, set);
    ASSERT_FALSE(applied) << tick;
    EXPECT_EQ(applied.error(), WaveAnalysisError(WaveAnalysisError::InvalidSetting{"candidate tick_size must be positive"}))
        << tick;
  }
}

TEST(ApplyConstraints, LowestIdFixesPatternAndDirection) {
  ConstraintSet set;
  // Ids decide, not list order: p1 fixes the impulse even though p3 stands first. p2 and p3
  // disagree and each gives one conflict paired with p1, while p4 agrees and adds none.
  set.items = {pattern("p3", P::Zigzag), pattern("p1", P::Impulse), pattern("p2", P::Zigzag), pattern("p4", P::Impulse)};
  auto applied = apply_constraints({}, 1, set);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->pattern, P::Impulse);
  EXPECT_EQ(applied->pattern_constraint_id, "p1");
  EXPECT_EQ(applied->conflicts, (std::vector<ConstraintConflict>{{"HARD_PATTERN_CONFLICT", {"p1", "p2"}},
                                                                 {"HARD_PATTERN_CONFLICT", {"p1", "p3"}}}));

  // The same rule for directions: "a" wins over the earlier "b". Replacing the items also clears
  // the pattern, as each call starts afresh.
  set.items = {direction("b", WaveDirection::Up), direction("a", WaveDirection::Down)};
  applied = apply_constraints({}, 1, set);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->direction, WaveDirection::Down);
  EXPECT_EQ(applied->direction_constraint_id, "a");
  EXPECT_FALSE(applied->pattern.has_value());
  EXPECT_EQ(applied->conflicts, (std::vector<ConstraintConflict>{{"HARD_DIRECTION_CONFLICT", {"a", "b"}}}));
}

TEST(ApplyConstraints, PinnedCandidateAgainstTheRequiredPatternAndDirection) {
  ConstraintSet set;
  set.pinned_candidate = pinned_zigzag();  // id "pin", zigzag, up
  auto applied = apply_constraints({}, 1, set);
  ASSERT_TRUE(applied);
  EXPECT_TRUE(applied->conflicts.empty());  // nothing to contradict
  EXPECT_EQ(applied->pinned_candidate, set.pinned_candidate);
  EXPECT_TRUE(applied->anchors.empty());  // the pinned anchors are not resolved here

  // Three independent faults at once. Conflicts come back sorted by code and not in the order of
  // the items, and the ids within each are sorted too, so "pin" stands second after "dir" but
  // first before "z-pattern".
  set.items = {pattern("z-pattern", P::Impulse), direction("dir", WaveDirection::Down),
               point("missing", std::nullopt, 42, 1.0)};
  applied = apply_constraints({}, 1, set);
  ASSERT_TRUE(applied);
  EXPECT_EQ(codes(*applied), (std::vector<std::string>{"CONSTRAINT_PIVOT_NOT_VISIBLE", "HARD_DIRECTION_CONFLICT",
                                                       "HARD_PATTERN_CONFLICT"}));
  EXPECT_EQ(applied->conflicts[1].constraint_ids, (std::vector<std::string>{"dir", "pin"}));
  EXPECT_EQ(applied->conflicts[2].constraint_ids, (std::vector<std::string>{"pin", "z-pattern"}));

  // Requirements that agree with the pinned zigzag and its upward direction leave no conflict.
  set.items = {pattern("a", P::Zigzag), direction("d", WaveDirection::Up)};
  applied = apply_constraints({}, 1, set);
  ASSERT_TRUE(applied);
  EXPECT_TRUE(applied->conflicts.empty());
}

TEST(ApplyConstraints, InvalidSetIsAnError) {
  ConstraintSet set;
  // A broken rule of the set itself fails the whole call with the validator's text; it is not
  // listed as a conflict.
  set.items = {pattern("a", P::Impulse, S::Soft)};
  const auto applied = apply_constraints({}, 1, set);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "invalid wave constraint set: soft constraints may target points only");
}

}  // namespace
}  // namespace vd::wave_core::constraints
