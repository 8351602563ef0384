/*
 * Tests how wave counts on neighbouring timeframes are related, and what follows from that. The
 * leg tests match a child candidate with one leg of a parent, by time, price and pattern, and
 * check the lineage that ties their endpoints. On top of these, the annotation tests turn
 * relations into confirmation marks, the alignment test picks selections from the higher frame
 * downwards, and the last tests pin the chosen span for another engine run. ThreeFrames supplies
 * nested higher, primary and lower frames for the later tests. Digests are compared with fixed
 * texts, so changing what goes into an id makes them fail.
 */
#include <gtest/gtest.h>

#include <functional>

#include "wave/analysis/alignment.hpp"
#include "wave/analysis/relations.hpp"
#include "wave/analysis/tests/mtf_fixture.hpp"
#include "wave/analysis/worker.hpp"
#include "wave/model/json_value.hpp"

namespace vd::wave_session {
namespace {

using namespace testing;
using tickbin::Granularity;
using wave_types::PublicCandidate;
using wave_types::PublicPivot;
using wave_types::PublicWaveFrame;

// An hourly impulse up, current in its frame, labelled origin, one .. five.
PublicWaveFrame higher_impulse() {
  // Its six pivots give five legs, and the expected label "two" in the tests below is the leg from
  // h1 to h2.
  auto c = candidate_of("candidate:H", "impulse", "up", ids("h", {0, 1, 2, 3, 4, 5}));
  for (std::string_view label : {"origin", "one", "two", "three", "four", "five"}) {
    // The number of anchors already added is the index of the next pivot, so "origin" goes with h0
    // and "five" with h5.
    c.anchors.push_back({std::string(label), c.pivot_ids[c.anchors.size()]});
  }
  // The level 1.0 is the price of h0; it comes back as the inherited invalidation in the evidence
  // tests.
  c.projection.hard_invalidation_levels = wave_types::JsonValue::array().push(1.0);
  return frame_of(WaveFrameRole::Higher, Granularity::H1, hourly_impulse_pivots("h"), {c});
}

TEST(WaveLegRelations, ChildAgainstTheLegsOfAnHourlyImpulse) {
  const auto higher = higher_impulse();
  const std::int64_t h = kHourMs;
  // An empty relation means that no leg matches; the remaining expectations of such a row are then
  // not looked at.
  struct Row {
    const char* what;
    std::string pattern;
    PublicPivot start, end;
    std::optional<std::string_view> relation;
    std::string_view containment;
    bool compatible;
  } rows[] = {
      {"wave two on the leg's pivots", "zigzag", pivot_at("s", kT0 + h, 1.5, "high"), pivot_at("e", kT0 + 2 * h, 1.2, "low"),
       kChildOf, "matchesParentLegBoundary", true},
      {"an impulse cannot be wave two", "impulse", pivot_at("s", kT0 + h, 1.5, "high"),
       pivot_at("e", kT0 + 2 * h, 1.2, "low"), kViolatesParent, "matchesParentLegBoundary", false},
      {"ends later inside the same parent bar", "zigzag", pivot_at("s", kT0 + h, 1.5, "high"),
       pivot_at("e", kT0 + 2 * h + 30 * kMinuteMs, 1.2, "low"), kChildOf, "matchesParentLegBoundary", true},
      {"end price off by more than 1e-10", "zigzag", pivot_at("s", kT0 + h, 1.5, "high"),
       pivot_at("e", kT0 + 2 * h, 1.2 + 1e-6, "low"), kChildOf, "nestedWithinParentLeg", false},
      {"corrective against the leg", "zigzag", pivot_at("s", kT0 + h + 15 * kMinuteMs, 1.3, "low"),
       pivot_at("e", kT0 + 2 * h + 15 * kMinuteMs, 1.4, "high"), kNormalCountertrend, "nestedWithinParentLeg", false},
      {"motive against the leg", "impulse", pivot_at("s", kT0 + h + 15 * kMinuteMs, 1.3, "low"),
       pivot_at("e", kT0 + 2 * h + 15 * kMinuteMs, 1.4, "high"), kViolatesParent, "nestedWithinParentLeg", false},
      {"no direction: equal prices", "zigzag", pivot_at("s", kT0 + h, 1.5, "high"), pivot_at("e", kT0 + 2 * h, 1.5, "low"),
       std::nullopt, "", false},
      {"no single leg covers it", "zigzag", pivot_at("s", kT0 + h / 2, 1.2, "low"),
       pivot_at("e", kT0 + 2 * h + h / 2, 1.3, "low"), std::nullopt, "", false},
  };
  const FrameLookup parent(higher);
  for (const auto& r : rows) {
    // The candidate says "down" in every row, even where its prices rise from 1.3 to 1.4. Those
    // rows still expect a move against the leg, so the direction is taken from the endpoint
    // prices.
    const auto child_frame = frame_of(WaveFrameRole::Primary, Granularity::M15, {r.start, r.end},
                                      {candidate_of("candidate:c", r.pattern, "down", {"s", "e"})});
    const FrameLookup child(child_frame);
    const auto got = classify_parent_leg_relation(child, child_frame.candidates[0], parent, std::nullopt);
    // Asserted rather than expected, because the lines below dereference both sides.
    ASSERT_EQ(got.has_value(), r.relation.has_value()) << r.what;
    if (!got) continue;
    EXPECT_EQ(got->relation, *r.relation) << r.what;
    EXPECT_EQ(got->containment, r.containment) << r.what;
    EXPECT_EQ(got->pattern_compatible, r.compatible) << r.what;
    // Alignment is judged by parent bars: an end at 2:30 still falls in the bar that starts at
    // hour 2 and counts as on the boundary, while a price off by 1e-6 does not.
    EXPECT_EQ(got->boundary_aligned, r.containment == "matchesParentLegBoundary") << r.what;
    // Also holds for the rows from 1:15 to 2:15, whose end lies in the hourly bar where leg two
    // ends. The span from 0:30 to 2:30 touches more than that leg and has no relation.
    EXPECT_EQ(got->leg_label, "two") << r.what;
    EXPECT_EQ(got->auxiliary_candidate_id, "candidate:H") << r.what;
    EXPECT_TRUE(got->canonical_auxiliary) << r.what;
    EXPECT_EQ(got->kind, RelationKind::Parent) << r.what;
    // The lineage is optional, as an end that does not match the parent's pivot has none.
    if (got->end_lineage) {
      EXPECT_TRUE(got->end_lineage->lineage_id.starts_with("mtf-endpoint-lineage:")) << r.what;
    }
  }
}

TEST(WaveLegRelations, TheChildScanNamesTheChildAndSkipsOnesOutsideTheParent) {
  const auto higher = higher_impulse();
  // The first candidate has the better rank but reaches hour 7, past the parent's last pivot at
  // hour 5. The scan must pass over it and take the one with rank 3.
  const auto lower = frame_of(
      WaveFrameRole::Primary, Granularity::M15,
      {pivot_at("s", kT0 + kHourMs, 1.5, "high"), pivot_at("e", kT0 + 2 * kHourMs, 1.2, "low"),
       pivot_at("x", kT0 + 7 * kHourMs, 3.0, "high")},
      {candidate_of("candidate:outside", "zigzag", "up", {"e", "x"}, 0),
       candidate_of("candidate:two", "flat", "down", {"s", "e"}, 3)},
      "candidate:two");
  const auto got =
      classify_child_leg_relation(FrameLookup(higher), higher.candidates[0], FrameLookup(lower), std::nullopt);
  // Here the auxiliary candidate is the child, so id and rank describe the lower frame's
  // candidate, whereas the parent classification names the parent.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->auxiliary_candidate_id, "candidate:two");
  EXPECT_EQ(got->auxiliary_rank, 3u);
  EXPECT_EQ(got->relation, kChildOf);
  // The containment text says from which side the pair was seen: "matchesChildLegBoundary" here,
  // "matchesParentLegBoundary" in the parent test.
  EXPECT_EQ(got->containment, "matchesChildLegBoundary");
  EXPECT_EQ(got->kind, RelationKind::Child);
  EXPECT_TRUE(got->canonical_auxiliary);
  // Naming a candidate limits the scan to it; there is no falling back to "candidate:two" when the
  // named one does not fit.
  EXPECT_FALSE(classify_child_leg_relation(FrameLookup(higher), higher.candidates[0], FrameLookup(lower),
                                           std::string_view("candidate:outside")));
}

TEST(WaveLegRelations, LineagePriceToleranceIsOnePartInTenBillion) {
  // With prices near 1e10 the 1e-10 relative tolerance is about 1.0, and
  // both the prices and their differences are exact doubles.
  struct Row {
    // Each row departs from the parent's pivot (1e10, high, kT0) in a single respect, so a wrong
    // result points to one condition.
    double child_price;
    std::string kind;
    std::int64_t child_time;
    bool matches;
  } rows[] = {
      {1e10 + 1, "high", kT0, true},                    // 1e-10 relative
      {1e10 + 2, "high", kT0, false},                   // 2e-10 relative
      {1e10, "low", kT0, false},                        // other kind
      {1e10, "high", kT0 + 59 * kMinuteMs, true},       // same parent bar
      {1e10, "high", kT0 + kHourMs, false},             // next parent bar
  };
  for (const auto& r : rows) {
    // Frames without candidates are enough, because a lineage compares pivots only.
    const auto parent = frame_of(WaveFrameRole::Higher, Granularity::H1, {pivot_at("p", kT0, 1e10, "high")}, {});
    const auto child = frame_of(WaveFrameRole::Primary, Granularity::M1, {pivot_at("c", r.child_time, r.child_price, r.kind)}, {});
    // The parent is asked by its bar's time and the child by its own pivot's time; 59 minutes
    // later is still the same hourly bar, 60 minutes is the next.
    const auto l = endpoint_lineage(parent, kT0, child, r.child_time);
    EXPECT_EQ(l.has_value(), r.matches) << r.child_price << " " << r.kind << " " << r.child_time;
    if (!l) continue;
    // The lineage records the child's price, not the parent's: in the first row 1e10 + 1.
    EXPECT_EQ(l->price, r.child_price);
    EXPECT_EQ(l->parent_pivot_id, "p");
    EXPECT_EQ(l->source_pivot_id, "c");
  }
  auto parent = frame_of(WaveFrameRole::Higher, Granularity::H1, {pivot_at("p", kT0, 1.0, "high")}, {});
  const auto child = frame_of(WaveFrameRole::Primary, Granularity::M1, {pivot_at("c", kT0, 1.0, "high")}, {});
  // Shows that the pair matches before the source is cleared, so the refusal below can have no
  // other cause.
  EXPECT_TRUE(endpoint_lineage(parent, kT0, child, kT0));
  parent.source_fingerprint.clear();
  EXPECT_FALSE(endpoint_lineage(parent, kT0, child, kT0)) << "a lineage needs both sources";
}

TEST(WaveLegRelations, LineageIdAndObject) {
  const auto higher = higher_impulse();
  const auto child = frame_of(WaveFrameRole::Primary, Granularity::M15, {pivot_at("s", kT0 + kHourMs, 1.5, "high")}, {});
  const auto l = endpoint_lineage(higher, kT0 + kHourMs, child, kT0 + kHourMs);
  ASSERT_TRUE(l);
  // The id digests "source-higher|source-primary|1h|15m|h1|s|<ms>|<ms>|3ff8000000000000"
  // (the price's bit pattern), worked out apart from this code.
  EXPECT_EQ(l->lineage_id, "mtf-endpoint-lineage:6f51c798e3624015de04024974a1ab897d103c9073d0e9aec029664f256f2752");
  // Compares the whole object, with its keys in alphabetical order. Both times are kT0 plus one
  // hour: 1704067200000 + 3600000 = 1704070800000.
  EXPECT_EQ(wave_types::json_text(endpoint_lineage_value(*l)),
            R"({"kind":"high","lineageId":"mtf-endpoint-lineage:6f51c798e3624015de04024974a1ab897d103c9073d0e9aec029664f256f2752",)"
            R"("parentGranularity":"1h","parentPivotId":"h1","parentPivotTimeMs":1704070800000,)"
            R"("parentSourceFingerprint":"source-higher","price":1.5,"sourceFingerprint":"source-primary",)"
            R"("sourceGranularity":"15m","sourcePivotId":"s","sourcePivotTimeMs":1704070800000})");
}

TEST(WaveLegRelations, ACurrentParentBeatsABetterRankedOneThenRankDecides) {
  auto higher = higher_impulse();
  // Copied before either is renamed, so both parents have the same legs and only being current and
  // the rank can decide between them.
  auto other = higher.candidates[0];
  higher.candidates.edit(0).id = "candidate:best-ranked";
  higher.candidates.edit(0).rank = 0;
  other.id = "candidate:current";
  other.rank = 1;
  higher.candidates.push_back(other);
  const auto child_frame = frame_of(WaveFrameRole::Primary, Granularity::M15,
                                    {pivot_at("s", kT0 + kHourMs, 1.5, "high"), pivot_at("e", kT0 + 2 * kHourMs, 1.2, "low")},
                                    {candidate_of("candidate:c", "zigzag", "down", {"s", "e"})});
  struct Row {
    std::optional<std::string> current;
    std::string_view winner;
  } rows[] = {{"candidate:current", "candidate:current"}, {std::nullopt, "candidate:best-ranked"}};
  for (const auto& r : rows) {
    // Both candidates carry is_current, so what counts as current here is the frame's
    // current_candidate_id. Without one, rank 0 wins over rank 1.
    higher.current_candidate_id = r.current;
    const auto got =
        classify_parent_leg_relation(FrameLookup(child_frame), child_frame.candidates[0], FrameLookup(higher), std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->auxiliary_candidate_id, r.winner);
  }
}

TEST(WaveLegRelations, LegsSkipPairsWithAMissingPivotAndKeepTheirIndex) {
  // Pairs 0 (h0, h1) and 3 (h3, h4) are whole; pairs 1 and 2 both touch the id that has no pivot.
  auto c = candidate_of("candidate:x", "impulse", "up", {"h0", "h1", "gone", "h3", "h4"});
  // The anchors' pivot ids are left empty, which shows that a leg takes its label by position: leg
  // i uses anchor i + 1.
  for (std::string_view label : {"origin", "one", "two", "three"}) c.anchors.push_back({std::string(label), ""});
  const auto f = frame_of(WaveFrameRole::Primary, Granularity::H1, hourly_impulse_pivots("h"), {c});
  const auto legs = candidate_legs(f, c);
  ASSERT_EQ(legs.size(), 2u);
  EXPECT_EQ(legs[0].index, 0u);
  EXPECT_EQ(legs[0].label, "one");
  // The index counts the skipped pairs too, so it stays the position in the candidate's pivot
  // list. Leg 3 would need a fifth anchor, there are four, and its label becomes its number, 4.
  EXPECT_EQ(legs[1].index, 3u);
  EXPECT_EQ(legs[1].label, "4") << "past the anchors the leg's number stands as its label";
  EXPECT_EQ(legs[1].start_ms, kT0 + 3 * kHourMs);
  // The lookup must yield the same legs for the candidate at index 0 as the direct call.
  EXPECT_EQ(FrameLookup(f).legs(0).size(), 2u);
}

TEST(WaveLegRelations, RecordOrder) {
  WaveLegRelation a;
  a.auxiliary_candidate_id = "candidate:a";
  a.relation = kChildOf;
  auto b = a;
  // Takes the record by value, so each change is made on a copy and the base stays as it was.
  const auto with = [](WaveLegRelation r, auto change) {
    change(r);
    return r;
  };
  // Each row: a record that must sort before the base one.
  const WaveLegRelation earlier[] = {
      with(a, [](auto& r) { r.canonical_auxiliary = true; r.relation = kViolatesParent; r.auxiliary_rank = 9; }),
      with(a, [](auto& r) { r.boundary_aligned = true; r.relation = kViolatesParent; r.auxiliary_rank = 9; }),
      with(a, [](auto& r) { r.pattern_compatible = true; r.relation = kViolatesParent; r.auxiliary_rank = 9; }),
      with(a, [](auto& r) { r.auxiliary_rank = 0; r.auxiliary_candidate_id = "candidate:z"; }),
      with(a, [](auto& r) { r.auxiliary_rank = 1; r.auxiliary_candidate_id = "candidate:"; }),
  };
  // The base gets rank 1 after the copies above were made. The first three rows have a worse
  // relation and rank than it, so each flag alone must outweigh both; the fourth shows rank before
  // id, and the fifth, with equal rank, lets the id decide.
  b.auxiliary_rank = 1;
  b.leg_label = "one";
  for (const auto& e : earlier) {
    EXPECT_TRUE(leg_relation_order(e, b));
    // Checked both ways round, since a comparison that held in both directions would not be a
    // valid order for sorting.
    EXPECT_FALSE(leg_relation_order(b, e));
  }
  // With everything else equal, childOf goes before normalCountertrend.
  auto counter = b;
  counter.relation = kNormalCountertrend;
  EXPECT_TRUE(leg_relation_order(b, counter));
  // A record without a leg label goes before one that has it, all else being equal.
  auto unlabelled = b;
  unlabelled.leg_label.reset();
  EXPECT_TRUE(leg_relation_order(unlabelled, b));
  EXPECT_EQ(relation_rank("ambiguous"), 2);
  EXPECT_EQ(relation_rank("other"), 4);
}

// A primary zigzag (wave two of the hourly impulse) with a five-minute
// impulse as its wave a.
struct ThreeFrames {
  PublicWaveFrame higher = higher_impulse();
  PublicWaveFrame primary;
  PublicWaveFrame lower;

  // Builds the spans so that they nest: the zigzag fills the hour from h1 to h2, and the lower
  // impulse fills the first quarter of it, from p0 to p1. Shared endpoints have equal times and
  // prices, which the boundary checks depend on.
  ThreeFrames() {
    const std::int64_t h = kHourMs, m = kMinuteMs;
    auto zigzag = candidate_of("candidate:z", "zigzag", "down", {"p0", "p1", "p2", "p3"}, 0);
    for (std::string_view label : {"origin", "a", "b", "c"}) {
      zigzag.anchors.push_back({std::string(label), zigzag.pivot_ids[zigzag.anchors.size()]});
    }
    // Set before the copies are made, so the provisional candidate has it too, and only the plain
    // one takes it back.
    zigzag.confirmation.complete_five_three_five = true;
    auto provisional = zigzag;
    provisional.id = "candidate:provisional";
    provisional.provisional = true;
    provisional.is_current = false;
    auto plain = zigzag;
    plain.id = "candidate:plain";
    plain.rank = 1;
    plain.confirmation.complete_five_three_five = false;
    // No current id is passed, so the first candidate, the zigzag, becomes current and selected.
    primary = frame_of(WaveFrameRole::Primary, Granularity::M15,
                       {pivot_at("p0", kT0 + h, 1.5, "high"), pivot_at("p1", kT0 + h + 15 * m, 1.3, "low"),
                        pivot_at("p2", kT0 + h + 30 * m, 1.45, "high"), pivot_at("p3", kT0 + 2 * h, 1.2, "low")},
                       {zigzag, provisional, plain});
    lower = frame_of(WaveFrameRole::Lower, Granularity::M5,
                     {pivot_at("l0", kT0 + h, 1.5, "high"), pivot_at("l1", kT0 + h + 15 * m, 1.3, "low")},
                     {candidate_of("candidate:l", "impulse", "down", {"l0", "l1"})});
  }
};

TEST(WaveMtfAnnotation, ConfirmationAndStatusTextsFollowTheRelations) {
  ThreeFrames f;
  // Writes the marks into f.primary itself and returns the relations of the selected candidate
  // only.
  const auto records = annotate_mtf_confirmation(f.primary, &f.higher, &f.lower);
  // The rows differ by one property each. Without the five-three-five mark the plain candidate is
  // fully confirmed but has no confirmed wave c; the provisional one gets neither, although its
  // parent position and degree are validated.
  struct Row {
    std::string_view id;
    std::string_view parent_position, wave_degree;
    bool fully, wave_c;
    std::string_view semantic, scope;
  } rows[] = {
      {"candidate:z", "validated", "validated", true, true, "waveCConfirmedFiveThreeFive", "waveCConfirmedFiveThreeFive"},
      {"candidate:provisional", "validated", "validated", false, false, "recursiveChildGrammarValidated",
       "recursiveChildGrammar"},
      {"candidate:plain", "validated", "validated", true, false, "fullyConfirmedElliott", "fullRecursiveElliott"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& c = f.primary.candidates[i];
    const auto& r = rows[i];
    // The rows are matched by index, so the annotation has to leave the candidates in their order.
    ASSERT_EQ(c.id, r.id);
    EXPECT_EQ(c.confirmation.parent_position, r.parent_position) << r.id;
    EXPECT_EQ(c.confirmation.parent_leg_label, "two") << r.id;
    EXPECT_EQ(c.confirmation.trend_context, "validated") << r.id;
    EXPECT_EQ(c.confirmation.wave_degree, r.wave_degree) << r.id;
    EXPECT_EQ(c.confirmation.fully_confirmed, r.fully) << r.id;
    EXPECT_EQ(c.confirmation.wave_c_confirmed, r.wave_c) << r.id;
    EXPECT_EQ(c.semantic_status, r.semantic) << r.id;
    EXPECT_EQ(c.classification_scope, r.scope) << r.id;
  }
  ASSERT_EQ(records.size(), 2u) << "the selected candidate's parent and child records";
  EXPECT_EQ(records[0].kind, RelationKind::Parent);
  EXPECT_EQ(records[0].auxiliary_candidate_id, "candidate:H");
  EXPECT_EQ(records[1].kind, RelationKind::Child);
  EXPECT_EQ(records[1].auxiliary_candidate_id, "candidate:l");
  EXPECT_EQ(records[1].leg_label, "a");

  // A second set is built because the first one already carries the marks of a clean parent.
  ThreeFrames forming;
  forming.higher.has_forming_bar = true;
  annotate_mtf_confirmation(forming.primary, &forming.higher, &forming.lower);
  EXPECT_EQ(forming.primary.candidates[0].confirmation.parent_position, "unresolved")
      << "a parent whose bar still forms confirms nothing";
  EXPECT_FALSE(forming.primary.candidates[0].confirmation.fully_confirmed);
}

// Worked out first, the annotation says whether it changes the frame: a
// frame it would leave as it is is then kept (and shared with its run)
// instead of copied and written again.
TEST(WaveMtfAnnotation, AnAnnotationSaysWhetherItChangesTheFrame) {
  ThreeFrames f;
  const auto planned = plan_mtf_confirmation(f.primary, &f.higher, &f.lower);
  EXPECT_TRUE(planned.changes(f.primary));
  // The copy is taken after planning: making the plan leaves the frame alone, and only apply()
  // writes.
  auto written = f.primary;
  planned.apply(written);
  ThreeFrames annotated;
  EXPECT_EQ(annotate_mtf_confirmation(annotated.primary, &annotated.higher, &annotated.lower).size(),
            planned.relations.size());
  // Planning and then applying must give the same frame as annotating in place.
  EXPECT_EQ(written, annotated.primary);
  // Annotating a second time finds nothing to do, which is what allows an already annotated frame
  // to be kept.
  EXPECT_FALSE(plan_mtf_confirmation(written, &f.higher, &f.lower).changes(written));
  // Each mark alone is a change (every candidate here takes its status texts
  // from the annotation).
  for (std::size_t i = 0; i < written.candidates.size(); ++i) {
    for (int field = 0; field < 3; ++field) {
      // Starts again from the annotated frame each time, so one mark of one candidate is the only
      // difference. A comparison that left out a field or a candidate would fail here.
      auto other = written;
      auto& c = other.candidates.edit(i);
      if (field == 0) c.confirmation.wave_degree = "changed";
      if (field == 1) c.semantic_status = "changed";
      if (field == 2) c.classification_scope = "changed";
      EXPECT_TRUE(plan_mtf_confirmation(other, &f.higher, &f.lower).changes(other)) << i << " " << field;
    }
  }
}

// Lookups made ahead, as each frame's run thread makes them, plan as those
// the plan makes itself; a frame copied to be changed gets lookups of its own.
TEST(WaveMtfAnnotation, LookupsMadeAheadPlanAsTheFramesThemselves) {
  ThreeFrames f;
  const auto primary = std::make_shared<const PublicWaveFrame>(f.primary);
  const auto higher = std::make_shared<const PublicWaveFrame>(f.higher);
  const auto lower = std::make_shared<const PublicWaveFrame>(f.lower);
  FrameLookupSet lookups;
  // Each lookup is made from a shared frame and then found again through that same frame.
  for (const auto& frame : {primary, higher, lower}) lookups.add(IndexedFrame::of(frame));
  const FrameLookup* own = lookups.of(primary);
  EXPECT_EQ(&own->frame(), primary.get());
  // Asking twice gives the same lookup, so it is kept and not built again.
  EXPECT_EQ(lookups.of(primary), own);
  const auto copy = std::make_shared<const PublicWaveFrame>(*primary);
  // The copy is equal in contents, yet its lookup must refer to the copy: a frame is recognised by
  // its object, since a changed copy would not fit the old lookup.
  EXPECT_EQ(&lookups.of(copy)->frame(), copy.get());
  // A null frame gives a null lookup, so an absent neighbour can be passed on without a special
  // case.
  EXPECT_EQ(lookups.of(nullptr), nullptr);

  const auto ahead = plan_mtf_confirmation(*own, lookups.of(higher), lookups.of(lower));
  const auto itself = plan_mtf_confirmation(f.primary, &f.higher, &f.lower);
  // Without this, two empty plans would also pass the comparison below.
  EXPECT_FALSE(itself.relations.empty());
  EXPECT_EQ(ahead.relations, itself.relations);
  auto by_ahead = f.primary;
  auto by_itself = f.primary;
  ahead.apply(by_ahead);
  itself.apply(by_itself);
  EXPECT_EQ(by_ahead, by_itself);
}

// The annotated primary is a copy of its run's frame: the annotation writes
// only the candidates whose marks change, the others stay the objects the
// two frames share.
TEST(WaveMtfAnnotation, OnlyACandidateWhoseMarksChangeIsCopied) {
  ThreeFrames f;
  // The frame annotated here is the reference; every copy below is spoiled in one place and must
  // come back equal to it.
  annotate_mtf_confirmation(f.primary, &f.higher, &f.lower);
  for (std::size_t changed = 0; changed < f.primary.candidates.size(); ++changed) {
    // Copying a frame leaves its candidates shared; edit() then detaches just the one it is asked
    // for.
    auto copy = f.primary;
    copy.candidates.edit(changed).semantic_status = "changed";
    const auto annotation = plan_mtf_confirmation(copy, &f.higher, &f.lower);
    ASSERT_TRUE(annotation.changes(copy));
    annotation.apply(copy);
    EXPECT_EQ(copy, f.primary) << changed;
    for (std::size_t i = 0; i < copy.candidates.size(); ++i) {
      // Compares addresses, not contents: the untouched candidates must still be the very objects
      // of f.primary, and the changed one must not be.
      EXPECT_EQ(&copy.candidates[i] == &f.primary.candidates[i], i != changed) << changed << " " << i;
    }
  }
}

TEST(WaveMtfAnnotation, WithoutNeighbourFramesEverythingIsUnresolved) {
  ThreeFrames f;
  // Old marks are planted first, because the annotation has to clear what it cannot confirm and
  // not merely leave the defaults.
  f.primary.candidates.edit(0).confirmation.parent_position = "validated";
  f.primary.candidates.edit(0).confirmation.parent_leg_label = "two";
  EXPECT_TRUE(annotate_mtf_confirmation(f.primary, nullptr, nullptr).empty());
  for (const auto& c : f.primary.candidates) {
    EXPECT_EQ(c.confirmation.parent_position, "unresolved");
    EXPECT_EQ(c.confirmation.parent_leg_label, std::nullopt);
    EXPECT_EQ(c.confirmation.trend_context, "unresolved");
    EXPECT_EQ(c.confirmation.wave_degree, "unresolved");
    EXPECT_FALSE(c.confirmation.fully_confirmed);
    // Also applies to the candidate with the five-three-five mark: without a parent it gets no
    // further than its own child grammar.
    EXPECT_EQ(c.semantic_status, "recursiveChildGrammarValidated");
  }
}

TEST(WaveMtfAnnotation, ParentChildEvidenceCarriesTheRecords) {
  ThreeFrames f;
  const auto records = annotate_mtf_confirmation(f.primary, &f.higher, &f.lower);
  WaveSynthesis s;
  // Runs on the annotated frame with the records from that same call, and adds one evidence entry
  // for each record, in their order.
  append_parent_child_evidence(s, f.primary, records, &f.higher, &f.lower, "classic-v1-mtf-synthesis-v1");
  ASSERT_EQ(s.evidence.size(), 2u);
  const auto& parent = s.evidence[0];
  // The digest of [primary id, auxiliary id, role, relation], worked out
  // apart from the code.
  EXPECT_EQ(parent.id, "mtf-parent-child:65e99d172b02849abf97e44b6017ddba2505aee4b129968b53a8e63be9bfc8b1");
  EXPECT_NE(parent.id, s.evidence[1].id);
  EXPECT_EQ(parent.registry_id, "classic-v1-mtf-synthesis-v1:parent-child-v1");
  EXPECT_EQ(parent.status, "childOf");
  EXPECT_EQ(parent.message_key, "wave.synthesis.parentChild.childOf");
  // The entry names the last pivot of the primary candidate, where its span ends.
  EXPECT_EQ(parent.involved_pivot_ids, std::vector<std::string>{"p3"});
  const std::string actual = wave_types::json_text(parent.actual);
  // Only the beginning is compared, up to the lineage prefix, because the digest that follows is
  // checked in a test of its own.
  EXPECT_TRUE(actual.starts_with(R"({"auxiliaryCandidateId":"candidate:H","auxiliaryRank":0,"boundaryAligned":true,)"
                                 R"("canonicalAuxiliary":true,"containment":"matchesParentLegBoundary",)"
                                 R"("endEndpointLineage":{"kind":"low","lineageId":"mtf-endpoint-lineage:)"))
      << actual;
  // The inherited level [1.0] is the one set in higher_impulse(), carried from the parent into the
  // child's evidence.
  EXPECT_NE(actual.find(R"("inheritedParentInvalidation":[1.0],"parentLegLabel":"two","patternCompatible":true,)"
                        R"("provisional":false,"relation":"childOf","role":"higher","startEndpointLineage":{)"),
            std::string::npos)
      << actual;
  EXPECT_NE(wave_types::json_text(s.evidence[1].actual).find(R"("role":"lower")"), std::string::npos);
  EXPECT_EQ(wave_types::json_text(parent.expected),
            R"({"contextRelations":["childOf","normalCountertrend"],"directChildRelation":"childOf",)"
            R"("directConfirmationRequires":["canonicalAuxiliary","confirmedBoundary","exactLegBoundaryTime",)"
            R"("matchingBoundaryPrice","matchingPivotType","verifiedSourceLineage","waveCorePatternCompatibility"],)"
            R"("policy":"strictCanonicalBoundaryAlignedParentChildV2"})");

  // Evidence describes the selected candidate, so without a selection nothing is added even though
  // the records are passed in.
  f.primary.selected_candidate_id.reset();
  WaveSynthesis none;
  append_parent_child_evidence(none, f.primary, records, &f.higher, &f.lower, "p");
  EXPECT_TRUE(none.evidence.empty());
}

TEST(WaveMtfAlignment, SelectionsFollowTheHigherCurrentCandidateAndSharedFramesStayUnchanged) {
  ThreeFrames f;
  // The engine picked the worse-ranked count; the lower frame selected nothing.
  f.primary.selected_candidate_id = f.primary.current_candidate_id = "candidate:plain";
  f.lower.selected_candidate_id.reset();
  SharedFrame primary = std::make_shared<PublicWaveFrame>(f.primary);
  SharedFrame lower = std::make_shared<PublicWaveFrame>(f.lower);
  const SharedFrame cached = primary;  // another holder: the result cache
  // Both frame pointers may be replaced by the call: a changed selection goes into a new frame,
  // and primary and lower then point to it. Other holders keep the old one.
  const auto selection = align_frame_selections(primary, &f.higher, lower);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->higher_candidate_id, "candidate:H");
  EXPECT_EQ(selection->primary_candidate_id, "candidate:z") << "rank 0 before rank 1; the provisional is not current";
  EXPECT_EQ(selection->primary_relation.leg_label, "two");
  EXPECT_EQ(selection->lower_candidate_id, "candidate:l");
  EXPECT_EQ(primary->selected_candidate_id, "candidate:z");
  EXPECT_EQ(primary->current_candidate_id, "candidate:z");
  EXPECT_EQ(lower->selected_candidate_id, "candidate:l");
  EXPECT_EQ(cached->selected_candidate_id, "candidate:plain") << "the shared frame was copied, not changed";

  // Must come after the alignment, with the frames it left in primary and lower, because the ids
  // in the selection refer to their new choices.
  const auto evidence = parent_to_child_evidence(*selection, *primary, &f.higher, lower.get(), "classic-v1-mtf-synthesis-v1");
  // The digest of [higher, primary, lower id, profile], worked out apart.
  EXPECT_EQ(evidence.id,
            "mtf-parent-to-child-constraint:78df5c7d07ded9b63f145b5df5c6cf5b3a82b39e1f1a4cf1e259829cd9ba8dd1");
  EXPECT_EQ(evidence.registry_id, "classic-v1-mtf-synthesis-v1:parent-to-child-constraint-search-v1");
  EXPECT_EQ(evidence.status, "constrained");
  EXPECT_EQ(evidence.involved_pivot_ids, std::vector<std::string>{"p3"});
  // Only the higher list has a level, since the fixture sets invalidation levels on no other
  // candidate. The search order runs from the parent down, as the selection did.
  EXPECT_EQ(wave_types::json_text(evidence.actual),
            R"({"higherCandidateId":"candidate:H","higherParentLegLabel":"two","higherRelation":"childOf",)"
            R"("inheritedInvalidation":{"higher":[1.0],"lower":[],"primary":[]},"lowerCandidateId":"candidate:l",)"
            R"("lowerParentLegLabel":"a","lowerRelation":"childOf","primaryCandidateId":"candidate:z",)"
            R"("searchOrder":["higherParent","primaryChild","lowerChild"]})");

  struct Row {
    const char* what;
    std::function<void(ThreeFrames&)> change;
  } rows[] = {
      {"no current higher candidate", [](ThreeFrames& t) { t.higher.current_candidate_id.reset(); }},
      {"the higher bar still forms", [](ThreeFrames& t) { t.higher.has_forming_bar = true; }},
      {"no current primary candidate", [](ThreeFrames& t) {
         // The frame's current_candidate_id still names the zigzag, so clearing the candidates'
         // flags alone is enough to leave nothing to choose from.
         for (std::size_t i = 0; i < t.primary.candidates.size(); ++i) t.primary.candidates.edit(i).is_current = false;
       }},
  };
  for (const auto& r : rows) {
    ThreeFrames t;
    r.change(t);
    SharedFrame p = std::make_shared<PublicWaveFrame>(t.primary);
    // No lower frame is given, since each of these rows must fail before one would matter.
    SharedFrame l;
    EXPECT_FALSE(align_frame_selections(p, &t.higher, l)) << r.what;
    // A failed alignment must leave the primary with the selection it came with.
    EXPECT_EQ(*p, t.primary) << r.what;
  }
}

TEST(WaveSpanPinnedRerun, PinsPatternDirectionOriginAndTerminalOrRunsNothing) {
  namespace cs = wave_core::constraints;
  std::vector<cs::ConstraintSet> seen;
  // Replaces the engine by a recorder that notes the constraints and fails with a recognisable
  // error, so no analysis runs and the number of calls can be checked.
  const IncrementalEngine engine = [&](wave_core::incremental::IncrementalRequest, const cs::ConstraintSet* set,
                                       const wave_core::CancelFlag*) -> wave_core::WaveResult<wave_core::incremental::IncrementalAnalysis> {
    // The set is copied, because the pointer need not stay valid once the call returns.
    if (set != nullptr) seen.push_back(*set);
    return unexpected(wave_core::WaveAnalysisError(wave_core::WaveAnalysisError::Cancelled{}));
  };
  LoadedWaveFrame frame;
  frame.wave_bars.resize(20);
  const auto pivots = hourly_impulse_pivots("h");
  const auto token = new_request_token();
  const auto rerun = [&](std::string pattern, std::vector<std::string> pivot_ids) {
    // The candidate says "down" although the hourly pivots rise, which makes it visible below that
    // the pinned direction is the candidate's text and not worked out from prices.
    const auto c = candidate_of("candidate:x", std::move(pattern), "down", std::move(pivot_ids));
    // A real price tick: a constrained run refuses a zero one before the engine.
    return span_pinned_rerun(engine, frame, FrameRunSettings{1e-5}, nullptr, c, pivots, token);
  };

  // Nothing to pin: no engine call, no run.
  for (const auto& [pattern, pivot_ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"zigzag", ids("h", {0, 1, 2, 3, 4})},                // no fifth point in a zigzag
           {"notAPattern", ids("h", {0, 1})},
           {"impulse", {}},
           {"impulse", {"h0", "missing"}},
       }) {
    const auto r = rerun(pattern, pivot_ids);
    // Having nothing to pin is a success with an empty result, to be told apart from a failed run.
    // A zigzag has four points (origin, a, b, c), so five ids leave the last one without a label.
    ASSERT_TRUE(r) << pattern;
    EXPECT_FALSE(r->has_value()) << pattern;
  }
  EXPECT_TRUE(seen.empty());

  // A triangle with six points ends at e; the engine's error comes back unchanged.
  const auto r = rerun("contractingTriangle", ids("h", {0, 1, 2, 3, 4, 5}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, WaveErrorCode::RequestCancelled);
  // The four refused candidates left no trace, so this single set belongs to the triangle.
  ASSERT_EQ(seen.size(), 1u);
  const auto& items = seen[0].items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(seen[0].revision, 0u);
  // Only the shape and span are fixed; the engine stays free to choose which candidate fills them.
  EXPECT_FALSE(seen[0].pinned_candidate);
  // The order of the constraints matters to the checks below, which pick each target by index:
  // pattern, direction, origin, terminal.
  const std::string_view names[] = {"mtf-span-pattern", "mtf-span-direction", "mtf-span-origin", "mtf-span-terminal"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].id, names[i]);
    EXPECT_EQ(items[i].strength, cs::ConstraintStrength::Hard);
  }
  EXPECT_EQ(std::get<cs::PatternTarget>(items[0].target).pattern, wave_core::WavePattern::ContractingTriangle);
  EXPECT_EQ(std::get<cs::DirectionTarget>(items[1].target).direction, wave_core::WaveDirection::Down);
  // The origin is h0, at kT0 with price 1.0; the terminal is h5, five hours later at 2.5.
  EXPECT_EQ(std::get<cs::PointTarget>(items[2].target), (cs::PointTarget{cs::WavePointLabel::Origin, kT0, 1.0}));
  // The cast carries the anchor label's number over to the other enum, so both must number point e
  // alike.
  EXPECT_EQ(std::get<cs::PointTarget>(items[3].target),
            (cs::PointTarget{static_cast<cs::WavePointLabel>(WaveAnchorLabel::E), kT0 + 5 * kHourMs, 2.5}));
}

}  // namespace
}  // namespace vd::wave_session

namespace vd::wave_session {
namespace {

using namespace testing;

// The worker's step after the frame runs, on hand-made frames: the engine
// only sees the span-pinned re-runs.
TEST(WaveWorkerSynthesis, ASelectionPinsThePrimarySpanBeforeTheLowerOne) {
  namespace cs = wave_core::constraints;
  // Collects the constraint sets over both calls of the step; it is emptied in between so that the
  // second part can be checked alone.
  std::vector<cs::ConstraintSet> seen;
  AnalysisJob job;
  // Must not be zero, or the re-run would be refused before the recording engine is reached.
  job.run_settings.price_tick = 1e-5;
  job.primary.wave_bars.resize(20);
  // The job has a lower frame as well, so a single engine call shows that the step stopped at the
  // primary and not that there was no more to do.
  job.lower = job.primary;
  job.engine = [&](wave_core::incremental::IncrementalRequest, const cs::ConstraintSet* set,
                   const wave_core::CancelFlag*) -> wave_core::WaveResult<wave_core::incremental::IncrementalAnalysis> {
    if (set != nullptr) seen.push_back(*set);
    return unexpected(wave_core::WaveAnalysisError(wave_core::WaveAnalysisError::Cancelled{}));
  };
  // Makes new shared frames for each call, because the step replaces the pointers it is given when
  // it changes a selection.
  const auto frames_of = [](const ThreeFrames& t) {
    AnalysedFrames f;
    f.primary = std::make_shared<wave_types::PublicWaveFrame>(t.primary);
    f.higher = std::make_shared<wave_types::PublicWaveFrame>(t.higher);
    f.lower = std::make_shared<wave_types::PublicWaveFrame>(t.lower);
    f.primary_id = "frame-result:primary";
    f.lower_id = "frame-result:lower";
    return f;
  };
  ThreeFrames t;
  // Begins with the worse-ranked candidate selected, so that a successful alignment shows as a
  // move to "candidate:z".
  t.primary.selected_candidate_id = t.primary.current_candidate_id = "candidate:plain";
  const auto token = new_request_token();
  std::vector<WaveFrameRun> runs;

  // The engine's failure ends the step after the primary re-run, whose
  // constraints pin the aligned candidate (a zigzag of four points ends at c).
  auto f = frames_of(t);
  auto r = align_and_pin_spans(job, token, runs, f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, WaveErrorCode::RequestCancelled);
  // One set only: the lower span is pinned after the primary one and is not reached once that
  // fails.
  ASSERT_EQ(seen.size(), 1u);
  // The origin is p0 at hour 1, the start of the aligned zigzag.
  EXPECT_EQ(std::get<cs::PointTarget>(seen[0].items[2].target).time_ms, kT0 + kHourMs);
  EXPECT_EQ(std::get<cs::PointTarget>(seen[0].items[3].target).label,
            static_cast<cs::WavePointLabel>(WaveAnchorLabel::C));
  // The aligned selection is already in the frames when the re-run fails; the error does not take
  // it back.
  EXPECT_EQ(f.primary->selected_candidate_id, "candidate:z");

  // Without a clean parent nothing is aligned and the engine is not called.
  seen.clear();
  t.higher.has_forming_bar = true;
  // Built again from t, since the first call changed f, and now with the forming higher bar.
  f = frames_of(t);
  r = align_and_pin_spans(job, token, runs, f);
  ASSERT_TRUE(r);
  // The outer result says that the step did not fail, the inner value that it aligned nothing.
  EXPECT_FALSE(*r);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(f.primary->selected_candidate_id, "candidate:plain");
  // The same list went through both calls: neither the failed re-run nor the skipped one added a
  // run.
  EXPECT_TRUE(runs.empty());
}

}  // namespace
}  // namespace vd::wave_session
