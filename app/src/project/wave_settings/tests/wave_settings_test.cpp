// Loading the project's wave settings: what is repaired and listed, what is
// dropped silently, what is kept as read, and what the writers give back.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/record.hpp"
#include "project/wave_settings/wave_settings.hpp"
#include "project/wave_settings/wave_settings_check.hpp"

namespace vd::project {
namespace {

using json = nlohmann::json;
using Paths = std::vector<std::string>;

// A complete version-3 value in the form the writers produce.
json canonical_wave() {
  // The value must pass the rules together, because tests edit one member of it and compare the
  // full list of repaired paths. The override profiles, the wxy item and the pinned candidate
  // belong to classic-v4 like the ruleset, and ids are already sorted (a before b, p0 before p1).
  // A change here that itself needs a repair would add its path to the expectations of many cases.
  return json::parse(R"J({
    "settingsVersion": 3, "displayEnabled": true, "multiTimeframeEnabled": false, "ruleset": "classic-v4",
    "timeframeOverrides": {"1h": {"higherGranularity": "1d", "higherProfile": "classic-v4-standard-v1",
                                   "lowerGranularity": "5m", "lowerProfile": "classic-v4-standard-v1"}},
    "display": {"structureMode": "global", "showChannels": true, "showTimeWindows": false,
                "showHigherContext": true, "showLowerContext": false},
    "constraints": {"version": 1, "revision": 7, "items": [
        {"id": "a", "strength": "soft", "target": {"kind": "point", "label": null, "timeMs": -5, "price": 1.25}},
        {"id": "b", "strength": "hard", "target": {"kind": "pattern", "patternType": "wxy"}}],
      "pinnedCandidate": {"id": "pin", "ruleSet": "classic-v4", "patternType": "zigzag", "direction": "up",
        "lineageId": "lin", "anchors": [
          {"id": "p0", "strength": "hard", "target": {"kind": "point", "label": "origin", "timeMs": 1, "price": 1.5}},
          {"id": "p1", "strength": "hard", "target": {"kind": "point", "label": "a", "timeMs": 2, "price": 2.5}}]}},
    "teaching": {"version": 1, "revision": 3, "enabled": true, "hintLevel": "guided", "attempts": [
        {"id": "t1", "exercise": "impulse", "hintLevel": "off", "startedAtMs": 10, "completedAtMs": 20,
         "cursorIndex": 4, "granularity": "4h", "result": "valid", "acceptedAlternative": true,
         "scores": {"ruleValidity": 90, "structure": 80, "fibonacci": 70, "timing": 60, "degree": 50, "risk": 40,
                    "alternatives": 30},
         "matchedCandidateIds": ["c1"], "feedbackRuleIds": [], "checkpointId": "k1", "evaluationFingerprint": null}]},
    "checkpoints": {"version": 1, "revision": 2, "items": [
        {"id": "k1", "trigger": "bookmark", "sourceId": null, "timeMs": 100, "cursorIndex": 3, "granularity": "1h",
         "resultFingerprint": "fp", "candidateId": "cand", "lineageId": "lin", "parentWaveLabel": "(3)",
         "currentWaveLabel": null, "fitScore": 75, "stabilityScore": 60,
         "target": {"label": null, "low": 1.5, "high": 2.5}, "invalidation": null,
         "alignment": "mixed", "coverage": "partial", "pinned": true,
         "candidateContext": {"ruleSet": "classic-v4", "kind": "combination", "patternType": "wxy", "direction": "up",
           "anchors": [{"label": "origin", "pivotId": "v0"}, {"label": "w", "pivotId": "v1"},
                       {"label": "x", "pivotId": "v2"}, {"label": "y", "pivotId": "v3"}],
           "components": [
             {"sourceCandidateId": "s1", "role": "w", "patternType": "zigzag", "direction": "up"},
             {"sourceCandidateId": "s2", "role": "x", "patternType": "flat", "direction": "down"},
             {"sourceCandidateId": "s3", "role": "y", "patternType": "zigzag", "direction": "up"}],
           "projectionScope": "delegatedFinalChild"}}]}
  })J");
}

// First the loader alone, then the whole record: no repaired path and no kept raw value means that
// the loaded members already say everything the input said.
TEST(WaveSettingsLoad, CanonicalValueIsTakenAndWrittenBackByteForByte) {
  const json wave = canonical_wave();
  const WaveProjectSettings s = normalize_wave_settings(wave);
  EXPECT_TRUE(s.filled_members.empty());
  EXPECT_FALSE(s.preserved);
  EXPECT_TRUE(s.loaded);
  EXPECT_EQ(s.ruleset, "classic-v4");
  ASSERT_TRUE(s.checkpoints.items.size() == 1 && s.checkpoints.items[0].candidate_context);
  // Through the record: the text written, read and written again is the same.
  auto record = ProjectDiskState::deserialize(R"({"tickbinPath":"x","ui":{"wave":)" + wave.dump() + "}}");
  ASSERT_TRUE(record);
  // With no raw value kept, the text written below has to come from the record's members, so the
  // comparison tests the writers and not a stored copy.
  ASSERT_FALSE(record->ui.wave.preserved);
  const std::string text = record->serialize(JsonLayout::Pretty).value();
  auto again = ProjectDiskState::deserialize(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->serialize(JsonLayout::Pretty).value(), text);
  // Equal text could still hide a member that is never written, so the two records are compared as
  // well.
  EXPECT_EQ(again->ui.wave, record->ui.wave);
  // The check returns an optional error text; empty means the record may be saved.
  EXPECT_FALSE(validate_wave_project_settings(s));
}

// Each case changes the canonical value; it loads with these paths, and the
// value is kept as read unless noted.
TEST(WaveSettingsLoad, RepairedMembersAndTheirPaths) {
  // The paths are compared in order, not as a set. The flag defaults to true because nearly every
  // edit makes the value differ from what the writers would produce, and such a value is kept next
  // to the members read from it.
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    Paths paths;
    bool preserved = true;
  };
  // Being listed and being kept are separate results. Price 2 loads without a path, but the
  // writers would give 2.0, so the raw value is kept. In the same way settingsVersion 2 is
  // accepted and still kept, while 4, 3.0 and the text "3" are also listed. A structureMode of 1
  // adds no path although the unknown text "Global" does. A null pinned candidate is the written
  // form, so that case leaves nothing to keep.
  const std::vector<Case> cases = {
      {"member order only", [](json&) {}, {}, false},
      {"an unknown member", [](json& v) { v["extra"] = 1; }, {}},
      {"a float written as an integer", [](json& v) { v["constraints"]["items"][0]["target"]["price"] = 2; }, {}},
      {"settingsVersion 2", [](json& v) { v["settingsVersion"] = 2; }, {}},
      {"settingsVersion 4", [](json& v) { v["settingsVersion"] = 4; }, {"settingsVersion"}},
      {"settingsVersion 3.0", [](json& v) { v["settingsVersion"] = 3.0; }, {"settingsVersion"}},
      {"settingsVersion \"3\"", [](json& v) { v["settingsVersion"] = "3"; }, {"settingsVersion"}},
      {"displayEnabled as text", [](json& v) { v["displayEnabled"] = "yes"; }, {"displayEnabled"}},
      {"ruleset in capitals", [](json& v) { v["ruleset"] = "Classic-v4"; },
       // classic-v1 refuses the overrides' v4 profiles, the wxy item and the pinned v4 count
       {"ruleset", "timeframeOverrides.1h.higherProfile", "timeframeOverrides.1h.lowerProfile", "constraints.items",
        "constraints.pinnedCandidate"}},
      {"overrides not an object", [](json& v) { v["timeframeOverrides"] = json::array(); }, {"timeframeOverrides"}},
      {"override for 2h and a number for 4h",
       [](json& v) { v["timeframeOverrides"]["2h"] = json::object(); v["timeframeOverrides"]["4h"] = 5; },
       {"timeframeOverrides.2h", "timeframeOverrides.4h"}},
      {"override member null", [](json& v) { v["timeframeOverrides"]["1h"]["lowerProfile"] = nullptr; },
       {"timeframeOverrides.1h.lowerProfile"}},
      {"display missing", [](json& v) { v.erase("display"); }, {"display"}},
      {"display.structureMode Global", [](json& v) { v["display"]["structureMode"] = "Global"; },
       {"display.structureMode"}},
      {"display.structureMode a number", [](json& v) { v["display"]["structureMode"] = 1; }, {}},
      {"display.structureMode focused", [](json& v) { v["display"]["structureMode"] = "focused"; }, {}},
      {"display flag missing", [](json& v) { v["display"].erase("showChannels"); }, {"display.showChannels"}},
      {"constraints empty", [](json& v) { v["constraints"] = json::object(); },
       {"constraints.version", "constraints.revision", "constraints.items", "constraints.pinnedCandidate"}},
      {"constraints version 1.0", [](json& v) { v["constraints"]["version"] = 1.0; }, {"constraints.version"}},
      {"constraints revision -1", [](json& v) { v["constraints"]["revision"] = -1; }, {"constraints.revision"}},
      {"item with an unknown key", [](json& v) { v["constraints"]["items"][1]["note"] = "x"; }, {"constraints.items"}},
      {"item ids the same", [](json& v) { v["constraints"]["items"][1]["id"] = "a"; }, {"constraints.items"}},
      {"soft pattern item", [](json& v) { v["constraints"]["items"][1]["strength"] = "soft"; }, {"constraints.items"}},
      {"33 items",
       [](json& v) {
         // The ids run from i100 to i132: all different, of equal length and already in order.
         // Each item is valid by itself, so only the count, one past the limit of 32, can make the
         // loader refuse the list.
         json items = json::array();
         for (int i = 0; i < 33; ++i) {
           items.push_back({{"id", "i" + std::to_string(100 + i)}, {"strength", "hard"},
                            {"target", {{"kind", "direction"}, {"direction", "up"}}}});
         }
         v["constraints"]["items"] = items;
       },
       {"constraints.items"}},
      {"pinned candidate missing", [](json& v) { v["constraints"].erase("pinnedCandidate"); },
       {"constraints.pinnedCandidate"}},
      {"pinned candidate null", [](json& v) { v["constraints"]["pinnedCandidate"] = nullptr; }, {}, false},
      {"pinned under another rule set", [](json& v) { v["constraints"]["pinnedCandidate"]["ruleSet"] = "classic-v3"; },
       {"constraints.pinnedCandidate"}},
      {"teaching and checkpoints of any shape add no path",
       [](json& v) { v["teaching"] = 5; v["checkpoints"] = json::array(); }, {}},
  };
  // Each case starts from a fresh canonical value, so edits never add up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json wave = canonical_wave();
    c.edit(wave);
    const WaveProjectSettings s = normalize_wave_settings(wave);
    // Also proves that one bad member costs only itself: the members around it add no path of
    // their own.
    EXPECT_EQ(s.filled_members, c.paths);
    EXPECT_EQ(s.preserved.has_value(), c.preserved);
    if (s.preserved) {
      // The kept value is the complete edited input, including unknown members and the wrong
      // values that were repaired in the record.
      EXPECT_EQ(s.preserved->value(), wave);
    }
    // The record carries version 3 whatever came in, so inputs of 2, 4 or "3" end up the same
    // here.
    EXPECT_EQ(s.settings_version, 3u);
    EXPECT_TRUE(s.loaded);
  }
}

TEST(WaveSettingsLoad, ValuesThatAreNotObjectsAndEmptyObjects) {
  // The elements are spelled as json so that the braces form one list of a single type; a bare
  // nullptr, array and number would not.
  for (const json& v : {json(nullptr), json::array(), json(5)}) {
    const WaveProjectSettings s = normalize_wave_settings(v);
    EXPECT_EQ(s.filled_members, Paths{"wave"});
    ASSERT_TRUE(s.preserved);
    EXPECT_EQ(s.preserved->value(), v);
    // Comparing with a default record plus three set members proves that nothing else was touched:
    // a value that is not an object gives plain defaults, the single path "wave" and the raw
    // value.
    WaveProjectSettings expected;
    expected.loaded = true;
    expected.filled_members = {"wave"};
    expected.preserved = OpaqueJson(v);
    EXPECT_EQ(s, expected);
  }
  // An empty object is a different case from a non-object: each missing member is listed by its
  // own name. Teaching and checkpoints are absent from the list because they are defaulted without
  // a path.
  EXPECT_EQ(normalize_wave_settings(json::object()).filled_members,
            (Paths{"settingsVersion", "displayEnabled", "multiTimeframeEnabled", "ruleset", "timeframeOverrides",
                   "display", "constraints"}));
  // Version 1 does not report a missing display or constraints object...
  EXPECT_EQ(normalize_wave_settings(json{{"settingsVersion", 1}}).filled_members,
            (Paths{"displayEnabled", "multiTimeframeEnabled", "ruleset", "timeframeOverrides"}));
  // ...but still a malformed one.
  EXPECT_EQ(normalize_wave_settings(json{{"settingsVersion", 1}, {"display", 1}, {"constraints", "x"}}).filled_members,
            (Paths{"displayEnabled", "multiTimeframeEnabled", "ruleset", "timeframeOverrides", "display", "constraints"}));
}

// One override entry under a rule set: the members kept and the paths.
TEST(WaveSettingsLoad, TimeframeOverridePairsAreRepaired) {
  // The four members of a kept override are, in order, higher granularity, higher profile, lower
  // granularity and lower profile. An entry whose members were all dropped stays in the map with
  // nothing set, which is why several rows expect an empty override and not an empty map.
  struct Case {
    const char* ruleset;
    json entries;
    std::map<Granularity, TimeframeOverride> kept;
    Paths paths;
  };
  using G = Granularity;
  using P = FrameProfile;
  // The repair removes as little as it can. For 1h with 4h and a classic-v2 profile under
  // classic-v1, dropping the profile is enough, so 4h stays and only the profile is listed. For a
  // lower frame of 4h with a slow profile, 4h is not finer than 1h and the slow profile is not
  // valid either, so both go. Over 1mn the frame 1mn itself is allowed, but not with the standard
  // profile. Members that cannot be read, such as "2h" or 3, are dropped one by one.
  const std::vector<Case> cases = {
      {"classic-v1", {{"1h", {{"higherGranularity", "30m"}}}}, {{G::H1, {}}}, {"timeframeOverrides.1h.higherGranularity"}},
      {"classic-v1", {{"1h", {{"higherGranularity", "4h"}, {"higherProfile", "classic-v2-standard-v1"}}}},
       {{G::H1, {G::H4, std::nullopt, std::nullopt, std::nullopt}}}, {"timeframeOverrides.1h.higherProfile"}},
      {"classic-v1", {{"1mn", {{"higherGranularity", "1mn"}, {"higherProfile", "classic-v1-standard-v1"}}}},
       {{G::MN1, {G::MN1, std::nullopt, std::nullopt, std::nullopt}}}, {"timeframeOverrides.1mn.higherProfile"}},
      {"classic-v1", {{"1m", {{"lowerGranularity", "1m"}, {"lowerProfile", "classic-v1-fast-v1"}}}},
       {{G::M1, {std::nullopt, std::nullopt, G::M1, P::ClassicV1Fast}}}, {}},
      {"classic-v2", {{"1m", {{"lowerGranularity", "1m"}, {"lowerProfile", "classic-v1-fast-v1"}}}},
       {{G::M1, {std::nullopt, std::nullopt, G::M1, std::nullopt}}}, {"timeframeOverrides.1m.lowerProfile"}},
      // Neither member alone repairs it: both go.
      {"classic-v1", {{"1h", {{"lowerGranularity", "4h"}, {"lowerProfile", "classic-v1-slow-v1"}}}},
       {{G::H1, {}}}, {"timeframeOverrides.1h.lowerGranularity", "timeframeOverrides.1h.lowerProfile"}},
      {"classic-v1", {{"4h", json::object()}}, {{G::H4, {}}}, {}},
      {"classic-v1", {{"1h", {{"higherGranularity", "2h"}, {"lowerProfile", 3}}}}, {{G::H1, {}}},
       {"timeframeOverrides.1h.higherGranularity", "timeframeOverrides.1h.lowerProfile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.dump());
    json wave = canonical_wave();
    wave["ruleset"] = c.ruleset;
    // The canonical items and pinned candidate are made for classic-v4 and would add their own
    // paths under classic-v1 or classic-v2. Empty constraints leave only the paths of the override
    // under test.
    wave["constraints"] = {{"version", 1}, {"revision", 0}, {"items", json::array()}, {"pinnedCandidate", nullptr}};
    wave["checkpoints"] = {{"version", 1}, {"revision", 0}, {"items", json::array()}};
    wave["timeframeOverrides"] = c.entries;
    const WaveProjectSettings s = normalize_wave_settings(wave);
    // The kept members and the paths are checked separately, since a member could be dropped
    // without being listed, or listed and still kept.
    EXPECT_EQ(s.timeframe_overrides, c.kept);
    EXPECT_EQ(s.filled_members, c.paths);
  }
}

// Ties the default table to the two validity checks: a default that fails its own check would make
// an analysis without overrides impossible for that granularity. The single expectations after the
// loop pin the two ends of the scale and the refusals.
TEST(WaveTimeframes, EveryDefaultRowPassesBothChecksAndTheEndsAreSpecial) {
  // The loops cover every granularity under each of the five rule sets, so a new granularity is
  // tested as soon as it joins the list.
  for (const char* rs : {"classic-v1", "classic-v2", "classic-v3", "classic-v4", "classic-v5"}) {
    for (Granularity g : tickbin::kAllGranularities) {
      const FrameDefaults d = default_timeframe_mapping(g, rs);
      EXPECT_TRUE(is_valid_higher_frame(g, rs, d.higher_granularity, d.higher_profile)) << rs;
      EXPECT_TRUE(is_valid_lower_frame(g, rs, d.lower_granularity, d.lower_profile)) << rs;
    }
  }
  using G = Granularity;
  using P = FrameProfile;
  // Nothing is finer than 1m, so its lower frame is 1m again, told apart from the primary by the
  // fast profile.
  const FrameDefaults m1 = default_timeframe_mapping(G::M1, "classic-v3");
  EXPECT_EQ(m1.higher_granularity, G::M5);
  EXPECT_EQ(m1.higher_profile, P::ClassicV3Standard);
  EXPECT_EQ(m1.lower_granularity, G::M1);
  EXPECT_EQ(m1.lower_profile, P::ClassicV3Fast);
  // The other end mirrors this: the higher frame of 1mn takes the slow profile, while its lower
  // frame is an ordinary step down to 1w.
  const FrameDefaults mn = default_timeframe_mapping(G::MN1, "classic-v5");
  EXPECT_EQ(mn.higher_profile, P::ClassicV5Slow);
  EXPECT_EQ(mn.lower_granularity, G::W1);
  // A rule set outside the five gets the classic-v1 defaults here. The validity check is stricter
  // and refuses a classic-v1 profile under such a name, as the last expectation of this test
  // shows.
  EXPECT_EQ(default_timeframe_mapping(G::H1, "other").higher_profile, P::ClassicV1Standard);
  // Away from the ends, a higher frame must be strictly coarser than the primary and must not use
  // the slow profile.
  EXPECT_FALSE(is_valid_higher_frame(G::H1, "classic-v1", G::H1, P::ClassicV1Standard));
  EXPECT_FALSE(is_valid_higher_frame(G::H1, "classic-v1", G::H4, P::ClassicV1Slow));
  EXPECT_FALSE(is_valid_lower_frame(G::H1, "classic-v1", G::H4, P::ClassicV1Standard));
  // At the ends both parts have to match: the slow profile of another rule set fails, and so does
  // the right rule set's standard profile.
  EXPECT_FALSE(is_valid_higher_frame(G::MN1, "classic-v1", G::MN1, P::ClassicV2Slow));
  EXPECT_FALSE(is_valid_higher_frame(G::MN1, "classic-v1", G::MN1, P::ClassicV1Standard));
  EXPECT_FALSE(is_valid_lower_frame(G::M1, "classic-v1", G::M1, P::ClassicV1Standard));
  EXPECT_FALSE(is_valid_higher_frame(G::H1, "classic-v4", G::D1, P::ClassicV2Standard));
  EXPECT_FALSE(is_valid_higher_frame(G::MN1, "other", G::MN1, P::ClassicV1Slow));
}

// The frames of an analysis from the settings and the request's overrides.
TEST(WaveTimeframes, MappingRuleTable) {
  using G = Granularity;
  using P = FrameProfile;
  // Only the higher granularity is stored. The profile for 1d and the whole lower frame must
  // therefore be filled in from the defaults.
  const std::map<G, TimeframeOverride> stored = {{G::H1, {G::D1, std::nullopt, std::nullopt, std::nullopt}}};
  // The settings hold, in order, the rule set, the multi-timeframe switch, the stored overrides
  // and the list of repaired paths. Request frames use the same order of members as a stored
  // override.
  struct Case {
    const char* name;
    G primary;
    EffectiveWaveSettings settings;
    std::optional<RequestFrames> request;
    std::optional<FrameSpec> higher;  // both none: no higher and no lower frame
    std::optional<FrameSpec> lower;
    bool refused = false;
  };
  // The presence of a request object decides, not its content. For 1h with a stored higher frame
  // of 1d, no request gives 1d, but an empty request gives the default 4h. With the switch off, a
  // request of 1h over 1h passes because no frame is looked at, and both frames stay empty. The
  // rule set is still checked then, so classic-v9 is refused even with the switch off.
  const std::vector<Case> cases = {
      {"1m under classic-v3", G::M1, {"classic-v3", true, {}, {}}, std::nullopt,
       FrameSpec{FrameRole::Higher, G::M5, P::ClassicV3Standard}, FrameSpec{FrameRole::Lower, G::M1, P::ClassicV3Fast}},
      {"1mn under classic-v5", G::MN1, {"classic-v5", true, {}, {}}, std::nullopt,
       FrameSpec{FrameRole::Higher, G::MN1, P::ClassicV5Slow}, FrameSpec{FrameRole::Lower, G::W1, P::ClassicV5Standard}},
      {"the stored override without a request object", G::H1, {"classic-v1", true, stored, {}}, std::nullopt,
       FrameSpec{FrameRole::Higher, G::D1, P::ClassicV1Standard}, FrameSpec{FrameRole::Lower, G::M15, P::ClassicV1Standard}},
      {"an empty request object ignores the stored override", G::H1, {"classic-v1", true, stored, {}}, RequestFrames{},
       FrameSpec{FrameRole::Higher, G::H4, P::ClassicV1Standard}, FrameSpec{FrameRole::Lower, G::M15, P::ClassicV1Standard}},
      {"higher equal to the primary", G::H1, {"classic-v1", true, {}, {}}, RequestFrames{G::H1, {}, {}, {}}, {}, {}, true},
      {"a slow higher profile", G::H1, {"classic-v1", true, {}, {}}, RequestFrames{G::H4, P::ClassicV1Slow, {}, {}}, {}, {},
       true},
      {"a lower frame that is not finer", G::H1, {"classic-v1", true, {}, {}}, RequestFrames{{}, {}, G::H4, {}}, {}, {}, true},
      {"another rule set's slow profile over 1mn", G::MN1, {"classic-v1", true, {}, {}},
       RequestFrames{{}, P::ClassicV2Slow, {}, {}}, {}, {}, true},
      {"multi-timeframe off checks no frame", G::H1, {"classic-v2", false, {}, {}}, RequestFrames{G::H1, {}, {}, {}}, {}, {}},
      {"a rule set outside the five", G::H1, {"classic-v9", false, {}, {}}, std::nullopt, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = validate_timeframe_mapping(c.primary, c.settings, c.request);
    if (c.refused) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error(), "wave timeframe mapping is invalid");
      // A refusal carries no mapping, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->requested_primary, c.primary);
    EXPECT_EQ(m->primary.role, FrameRole::Primary);
    EXPECT_EQ(m->primary.granularity, c.primary);
    // The primary frame has no override: its profile is the rule set's standard one, for example
    // classic-v3-standard-v1 for the first case.
    EXPECT_EQ(profile_id(m->primary.profile), c.settings.ruleset + "-standard-v1");
    EXPECT_EQ(m->higher, c.higher);
    EXPECT_EQ(m->lower, c.lower);
    // Holds for each case because their lists of repaired paths are empty.
    EXPECT_FALSE(m->fallback_applied);
  }
  // One repaired path sets the flag, even one such as "display" that has no influence on the
  // frames.
  EffectiveWaveSettings defaulted{"classic-v1", true, {}, {"display"}};
  EXPECT_TRUE(validate_timeframe_mapping(G::D1, defaulted, std::nullopt)->fallback_applied);
}

// One element changed by `edit`, loaded beside a good one: kept or dropped.
struct KeepCase {
  const char* name;
  std::function<void(json&)> edit;
  bool kept;
};

// The count tells a dropped element from a refused list. With the good neighbour in front, 2 means
// both loaded and 1 means only the changed one went. The two elements need different ids, because
// equal ids are merged and would also give 1.
void expect_kept(const std::vector<KeepCase>& cases, const json& good, const json& other,
                 const std::function<std::size_t(const json&)>& loaded_count) {
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    json element = good;
    c.edit(element);
    EXPECT_EQ(loaded_count(json::array({other, element})), c.kept ? 2u : 1u);
  }
}

// Holds only what an attempt cannot do without. Scores, id lists, checkpoint id and fingerprint
// are left out, so the well formed case also shows that these are optional. The default completion
// time of 20 lies after the start at 1, which avoids the correction of reversed times.
json attempt(std::string id, std::uint64_t completed = 20, std::uint64_t cursor = 4) {
  return {{"id", std::move(id)}, {"exercise", "abc"}, {"hintLevel", "rules"}, {"startedAtMs", 1},
          {"completedAtMs", completed}, {"cursorIndex", cursor}, {"granularity", "1h"}, {"result", "valid"}};
}

// The wrapper has no other members, so the loader lists repairs for them; that does not matter
// here, as only the attempts are returned.
std::vector<TeachingAttempt> load_attempts(const json& attempts) {
  return normalize_wave_settings(json{{"teaching", {{"attempts", attempts}}}}).teaching.attempts;
}

TEST(WaveTeachingLoad, AttemptsAreDroppedOrCorrected) {
  // A bad required member drops the attempt, while a bad optional one, such as acceptedAlternative
  // as text, is corrected and the attempt stays. Texts are matched with their case, so "Valid" is
  // unknown. Times must be whole, not negative and below 2^53, the point from which a double no
  // longer holds every integer.
  const std::vector<KeepCase> cases = {
      {"well formed", [](json&) {}, true},
      {"id of 128 letters", [](json& a) { a["id"] = std::string(128, 'i'); }, true},
      {"id of 129 letters", [](json& a) { a["id"] = std::string(129, 'i'); }, false},
      {"id of spaces", [](json& a) { a["id"] = "   "; }, false},
      {"no hintLevel", [](json& a) { a.erase("hintLevel"); }, false},
      {"startedAtMs 1.5", [](json& a) { a["startedAtMs"] = 1.5; }, false},
      {"startedAtMs -1", [](json& a) { a["startedAtMs"] = -1; }, false},
      {"startedAtMs 2^53", [](json& a) { a["startedAtMs"] = 9'007'199'254'740'992ULL; }, false},
      {"exercise zigzag", [](json& a) { a["exercise"] = "zigzag"; }, false},
      {"result Valid", [](json& a) { a["result"] = "Valid"; }, false},
      {"granularity 2h", [](json& a) { a["granularity"] = "2h"; }, false},
      {"not an object", [](json& a) { a = json::array(); }, false},
      {"acceptedAlternative as text", [](json& a) { a["acceptedAlternative"] = "true"; }, true},
  };
  expect_kept(cases, attempt("t"), attempt("other"), [](const json& a) { return load_attempts(a).size(); });
  // The list is built by a lambda that is called on the spot, so all corrections can be tested on
  // one attempt that survives them.
  const auto one = load_attempts(json::array({[] {
    json a = attempt("  spaced  ");
    // The end lies before the start. The loader raises the end to 200 and does not swap the two or
    // drop the attempt.
    a["startedAtMs"] = 200;
    a["completedAtMs"] = 100;
    // Scores are rounded and held within 0 to 100: 99.5 gives 100, 150 gives 100, -3 gives 0, 2.5
    // gives 3 and 0.49 gives 0. The text "9" is not converted and counts as 0, like the missing
    // "alternatives".
    a["scores"] = {{"ruleValidity", 99.5}, {"structure", 150}, {"fibonacci", -3}, {"timing", "9"}, {"degree", 2.5},
                   {"risk", 0.49}};
    // Read from the left: "a" is taken, its repeat skipped, " b " trimmed, 7 and the empty text
    // skipped, then c, d and e fill the five places, so "f" is lost. Skipped entries use up no
    // place.
    a["matchedCandidateIds"] = json::array({"a", "a", " b ", 7, "", "c", "d", "e", "f"});
    a["feedbackRuleIds"] = "r";
    // An id of 129 letters that would drop the attempt as its own id only clears this optional
    // member.
    a["checkpointId"] = std::string(129, 'k');
    a["evaluationFingerprint"] = " fp ";
    return a;
  }()}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, "spaced");
  EXPECT_EQ(one[0].started_at_ms, 200u);
  EXPECT_EQ(one[0].completed_at_ms, 200u);
  EXPECT_EQ(one[0].scores, (TeachingScores{100, 100, 0, 0, 3, 0, 0}));
  EXPECT_EQ(one[0].matched_candidate_ids, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(one[0].feedback_rule_ids.empty());
  EXPECT_FALSE(one[0].checkpoint_id);
  EXPECT_EQ(one[0].evaluation_fingerprint, "fp");
}

TEST(WaveTeachingLoad, DuplicatesOrderAndTheCapOfSixtyFour) {
  json first = attempt("same");
  json second = attempt("same");
  // The differing result shows which of the two attempts survives: the later one in the list.
  second["result"] = "invalid";
  auto merged = load_attempts(json::array({first, second}));
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].result, TeachingResult::Invalid);

  // The order is by completion time, then cursor, then id. y completed at 3 and comes first; z, w
  // and x all completed at 5, where z has the lower cursor 1, and w and x tie at 2 and fall back
  // to their ids.
  auto ordered = load_attempts(json::array({attempt("x", 5, 2), attempt("y", 3, 9), attempt("z", 5, 1),
                                            attempt("w", 5, 2)}));
  std::vector<std::string> ids;
  for (const auto& a : ordered) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"y", "z", "w", "x"}));

  json many = json::array();
  // Completion times run from 100 to 164, so t0 is the oldest and the one that has to go for 64 to
  // remain.
  for (int i = 0; i < 65; ++i) many.push_back(attempt("t" + std::to_string(i), 100 + static_cast<std::uint64_t>(i)));
  const auto capped = load_attempts(many);
  ASSERT_EQ(capped.size(), 64u);
  EXPECT_EQ(capped.front().id, "t1");  // the earliest went
  // The size check reads the raw value: 65 attempts fail under version 3 only.
  EXPECT_EQ(check_wave_value_size(json{{"settingsVersion", 3}, {"teaching", {{"attempts", many}}}}), kWaveTeachingText);
  EXPECT_FALSE(check_wave_value_size(json{{"settingsVersion", 2}, {"teaching", {{"attempts", many}}}}));
}

TEST(WaveTeachingLoad, TeachingMembersTakeTheirDefaults) {
  struct Case {
    json teaching;
    WaveTeaching expected;
  };
  // Starts from a default record, so members that are not given here are also expected at their
  // defaults.
  auto with = [](std::uint64_t revision, bool enabled, HintLevel level) {
    WaveTeaching t;
    t.revision = revision;
    t.enabled = enabled;
    t.hint_level = level;
    return t;
  };
  // A wrong type or a text in the wrong case falls back to the default without conversion:
  // "Guided", "true" and 12.0 are all ignored. The revision is accepted up to 2^53 - 1 and is back
  // at its default one step later. The version is not checked, so 7 does not harm the members
  // beside it.
  const std::vector<Case> cases = {
      {nullptr, {}},
      {5, {}},
      {json::array(), {}},
      {{{"hintLevel", "Guided"}, {"enabled", "true"}, {"revision", 12.0}}, {}},
      {{{"hintLevel", "explanation"}, {"enabled", true}, {"revision", 9'007'199'254'740'991ULL}, {"version", 7}},
       with(9'007'199'254'740'991ULL, true, HintLevel::Explanation)},
      {{{"revision", 9'007'199'254'740'992ULL}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.teaching.dump());
    json wave = canonical_wave();
    wave["teaching"] = c.teaching;
    // The whole record is compared, which includes an empty attempts list: none of the canonical
    // attempts may survive.
    EXPECT_EQ(normalize_wave_settings(wave).teaching, c.expected);
  }
}

// Like the attempt above, this has the required members only. Alignment and coverage belong to
// them, unlike scores, labels, target and context.
json checkpoint(std::string id, std::uint64_t time = 100, std::uint64_t cursor = 3) {
  return {{"id", std::move(id)}, {"trigger", "manualSave"}, {"timeMs", time}, {"cursorIndex", cursor},
          {"granularity", "1h"}, {"resultFingerprint", "fp"}, {"candidateId", "c"}, {"lineageId", "l"},
          {"alignment", "aligned"}, {"coverage", "full"}};
}

// A simple context that carries a variant: no anchors, no components, and six pivot ids each for
// parent and child. The entry "odd" is unknown on purpose; the loader leaves it out and keeps the
// context.
json variant_context() {
  return {{"ruleSet", "classic-v5"}, {"kind", "simple"}, {"patternType", "impulse"}, {"direction", "up"},
          {"anchors", json::array()}, {"components", json::array()}, {"projectionScope", "candidate"},
          {"v5Variant",
           {{"variant", "extension3"}, {"parentPivotIds", {"p1", "p2", "p3", "p4", "p5", "p6"}},
            {"childPivotIds", {"c1", "c2", "c3", "c4", "c5", "c6"}}, {"hardRuleIds", {"TRN-H-1"}},
            {"classificationScope", "topLevelImpulseGeometryOnly"}, {"unresolvedContext", {"parentTrend", "odd"}}}}};
}

std::vector<WaveCheckpoint> load_checkpoints(const json& items) {
  return normalize_wave_settings(json{{"checkpoints", {{"items", items}}}}).checkpoints.items;
}

TEST(WaveCheckpointLoad, CheckpointsAreDroppedOrCorrected) {
  // Null and blank differ for sourceId: null means there is none and is fine, but a blank text
  // drops the checkpoint. A whole number written as a float, 5.0, is not accepted as a time. The
  // fingerprint may be 256 bytes long, while the lineage id already fails at 129.
  const std::vector<KeepCase> cases = {
      {"well formed", [](json&) {}, true},
      {"id of blanks", [](json& c) { c["id"] = "  "; }, false},
      {"timeMs 2^53", [](json& c) { c["timeMs"] = 9'007'199'254'740'992ULL; }, false},
      {"timeMs 2^53 - 1", [](json& c) { c["timeMs"] = 9'007'199'254'740'991ULL; }, true},
      {"timeMs 5.0", [](json& c) { c["timeMs"] = 5.0; }, false},
      {"trigger Bookmark", [](json& c) { c["trigger"] = "Bookmark"; }, false},
      {"no alignment", [](json& c) { c.erase("alignment"); }, false},
      {"no coverage", [](json& c) { c.erase("coverage"); }, false},
      {"sourceId of blanks", [](json& c) { c["sourceId"] = " "; }, false},
      {"sourceId null", [](json& c) { c["sourceId"] = nullptr; }, true},
      {"lineageId of 129 bytes", [](json& c) { c["lineageId"] = std::string(129, 'l'); }, false},
      {"fingerprint of 256 bytes", [](json& c) { c["resultFingerprint"] = std::string(256, 'f'); }, true},
  };
  expect_kept(cases, checkpoint("k"), checkpoint("other"), [](const json& c) { return load_checkpoints(c).size(); });
}

TEST(WaveCheckpointLoad, ScoresTargetsLabelsAndContexts) {
  struct ScoreCase {
    json given;
    std::uint8_t loaded;
  };
  // The same rounding and limits as for teaching scores: 49.5 gives 50, 100.5 gives 100 and the
  // text "80" gives 0. A bad score never drops the checkpoint, so reading element 0 is possible in
  // each round.
  for (const ScoreCase& c : std::vector<ScoreCase>{{100.5, 100}, {-3, 0}, {49.5, 50}, {"80", 0}, {80, 80}}) {
    json item = checkpoint("k");
    item["fitScore"] = c.given;
    EXPECT_EQ(load_checkpoints(json::array({item}))[0].fit_score, c.loaded) << c.given;
  }
  json item = checkpoint("k");
  // The bounds are reversed and come back as 5 and 10. The label of 100 letters is cut to 96.
  item["target"] = {{"low", 10}, {"high", 5}, {"label", std::string(100, 'a')}};
  // "up" is not a direction an invalidation accepts, so it is dropped alone; the variant case
  // further down uses "below", which loads.
  item["invalidation"] = {{"price", 3}, {"direction", "up"}};
  // The text is 2 blanks and 40 characters of 3 bytes. Trimmed first, 120 bytes are cut to 96,
  // which is 32 characters. Cut before trimming, at most 31 characters would fit behind the blanks
  // (2 + 93 = 95 bytes), so the expected size also fixes the order of the two steps.
  item["parentWaveLabel"] = "  " + [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "浪";
    return s;
  }();
  auto loaded = load_checkpoints(json::array({item}));
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_TRUE(loaded[0].target);
  EXPECT_EQ(loaded[0].target->low, 5);
  EXPECT_EQ(loaded[0].target->high, 10);
  EXPECT_EQ(loaded[0].target->label, std::string(96, 'a'));
  EXPECT_FALSE(loaded[0].invalidation);
  EXPECT_EQ(loaded[0].parent_wave_label->size(), 96u);  // 32 characters of 3 bytes

  // A target with one bound missing is dropped; the other bound is not used to fill the gap.
  item["target"] = {{"low", 1}};
  EXPECT_FALSE(load_checkpoints(json::array({item}))[0].target);

  // A variant record zeroes the scores, drops the target and fixes the
  // invalidation's label.
  item = checkpoint("k");
  // These values would all load without the context, as the checks above show for scores and
  // targets. What is missing afterwards was therefore removed because of the variant.
  item["fitScore"] = 80;
  item["target"] = {{"low", 1}, {"high", 2}};
  item["invalidation"] = {{"price", 3}, {"direction", "below"}, {"label", "mine"}};
  item["candidateContext"] = variant_context();
  loaded = load_checkpoints(json::array({item}));
  ASSERT_TRUE(loaded[0].candidate_context && loaded[0].candidate_context->v5_variant);
  EXPECT_EQ(loaded[0].candidate_context->v5_variant->unresolved_context, std::vector<std::string>{"parentTrend"});
  EXPECT_EQ(loaded[0].fit_score, 0);
  EXPECT_FALSE(loaded[0].target);
  ASSERT_TRUE(loaded[0].invalidation);
  EXPECT_EQ(loaded[0].invalidation->price, 3);
  EXPECT_EQ(loaded[0].invalidation->label, "父推动浪硬失效参考");

  struct ContextCase {
    const char* name;
    std::function<void(json&)> edit;
    bool kept;
  };
  // The canonical context leaves v5Variant out and is kept, yet an explicit null refuses the
  // context: absent and null are not the same here. For the hard rule ids, one with the prefix in
  // fifth place is not enough.
  const std::vector<ContextCase> contexts = {
      {"variant context", [](json&) {}, true},
      {"v5Variant null", [](json& c) { c["v5Variant"] = nullptr; }, false},
      {"only the fifth hard rule id has its prefix",
       [](json& c) { c["v5Variant"]["hardRuleIds"] = {"R1", "R2", "R3", "R4", "TRN-H-5"}; }, false},
      {"simple with a component",
       [](json& c) {
         // The variant is removed first, so that the component on a simple context is what gets
         // judged.
         c.erase("v5Variant");
         c["components"] = json::array({{{"sourceCandidateId", "s"}, {"role", "w"}, {"patternType", "zigzag"},
                                         {"direction", "up"}}});
       },
       false},
      {"combination on classic-v3",
       [](json& c) {
         c = {{"ruleSet", "classic-v3"}, {"kind", "combination"}, {"patternType", "zigzag"}, {"direction", "up"},
              {"anchors", json::array()}, {"components", json::array()}, {"projectionScope", "delegatedFinalChild"}};
       },
       false},
  };
  for (const ContextCase& c : contexts) {
    SCOPED_TRACE(c.name);
    json ctx = variant_context();
    c.edit(ctx);
    // The item still has its scores and targets from above; only the context changes between
    // rounds.
    item["candidateContext"] = ctx;
    auto got = load_checkpoints(json::array({item}));
    ASSERT_EQ(got.size(), 1u);  // the checkpoint stays either way
    EXPECT_EQ(got[0].candidate_context.has_value(), c.kept);
  }
  // The canonical value's wxy combination context is kept.
  EXPECT_TRUE(normalize_wave_settings(canonical_wave()).checkpoints.items[0].candidate_context);
}

TEST(WaveCheckpointLoad, DuplicatesOrderAndTheCapOfSixtyFour) {
  json b1 = checkpoint("b");
  json a = checkpoint("a");
  json b2 = checkpoint("b");
  // Marks the later copy, so the pinned flag tells which of the two was kept.
  b2["pinned"] = true;
  auto loaded = load_checkpoints(json::array({b1, a, b2}));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].id, "a");
  EXPECT_EQ(loaded[1].id, "b");
  EXPECT_TRUE(loaded[1].pinned);

  json many = json::array();
  // Times fall from 1000 for k0 to 931 for k69, so the newest come first in the input. The cap
  // must therefore go by time and not by position: k64 to k69 are dropped, and 937 to 1000 remain
  // in rising order.
  for (int i = 0; i < 70; ++i) many.push_back(checkpoint("k" + std::to_string(i), 1000 - static_cast<std::uint64_t>(i)));
  loaded = load_checkpoints(many);
  ASSERT_EQ(loaded.size(), 64u);
  EXPECT_EQ(loaded.front().time_ms, 937u);  // k63; k64..k69 (the oldest) went
  EXPECT_EQ(loaded.back().time_ms, 1000u);
}

TEST(WaveConstraintRecords, ReadingRules) {
  struct Case {
    const char* name;
    json value;
    std::string error;  // empty: read
  };
  // A record may be an object or an array of its members in order. When several members are
  // missing, the first in that order is reported: strength before target, timeMs before price. An
  // integer is accepted for the price, but a float such as 1.0 is not accepted for timeMs, which
  // may be negative. A missing label reads like null.
  const std::vector<Case> cases = {
      {"object", json::parse(R"({"id":"a","strength":"hard","target":{"kind":"direction","direction":"up"}})"), ""},
      {"array", json::parse(R"(["a","soft",["point",null,5,1.5]])"), ""},
      {"strength as a unit variant object", json::parse(R"({"id":"a","strength":{"hard":null},"target":{"kind":"pattern","patternType":"flat"}})"), ""},
      {"point without label", json::parse(R"({"id":"a","strength":"soft","target":{"kind":"point","timeMs":-5,"price":1}})"), ""},
      {"unknown key", json::parse(R"({"id":"a","strength":"hard","target":{"kind":"direction","direction":"up"},"x":1})"),
       "unknown field `x`, expected one of `id`, `strength`, `target`"},
      {"missing strength and target", json::parse(R"({"id":"a"})"), "missing field `strength`"},
      {"missing timeMs and price", json::parse(R"({"id":"a","strength":"hard","target":{"kind":"point"}})"), "missing field `timeMs`"},
      {"unknown strength", json::parse(R"({"id":"a","strength":"firm","target":{"kind":"direction","direction":"up"}})"),
       "unknown variant `firm`, expected `hard` or `soft`"},
      {"unknown kind", json::parse(R"({"id":"a","strength":"hard","target":{"kind":"line"}})"),
       "unknown variant `line`, expected one of `point`, `pattern`, `direction`"},
      {"target a text", json::parse(R"({"id":"a","strength":"hard","target":"up"})"), "invalid type"},
      {"timeMs a float", json::parse(R"({"id":"a","strength":"hard","target":{"kind":"point","timeMs":1.0,"price":1}})"), "invalid type"},
      {"array of two", json::parse(R"(["a","hard"])"), "invalid length 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_wave_constraint(c.value);
    if (c.error.empty()) {
      // The error is streamed only if the expectation fails, so it is not asked for after a
      // successful read.
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      // Only the start is compared, so an expectation such as "invalid type" leaves the rest of
      // the message open.
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    }
  }
  // A pinned candidate as a six-element array reads, but the raw cap refuses it.
  const json pinned = json::parse(
      R"(["pin","classic-v1","zigzag","up","lin",[["p0","hard",["point","origin",1,1.5]],["p1","hard",["point","a",2,2.5]]]])");
  ASSERT_TRUE(read_wave_pinned_candidate(pinned));
  json wave = canonical_wave();
  // The rule set has to match the pinned candidate's classic-v1, or the loader would drop the
  // candidate before the size check could be compared with it. The override's classic-v4 profiles
  // are repaired as a result, which this test does not look at.
  wave["ruleset"] = "classic-v1";
  wave["constraints"] = {{"version", 1}, {"revision", 0}, {"items", json::array()}, {"pinnedCandidate", pinned}};
  const WaveProjectSettings s = normalize_wave_settings(wave);
  EXPECT_TRUE(s.constraints.pinned_candidate);
  ASSERT_TRUE(s.preserved);
  EXPECT_EQ(check_wave_value_size(wave), kWaveConstraintsText);
}

TEST(WaveConstraintRecords, ItemsAndAnchorsAreSortedById) {
  json wave = canonical_wave();
  json items = json::array();
  // "ab" has to land between "a" and "b", which shows a plain text order and not one by length.
  for (const char* id : {"b", "a", "c", "ab"}) {
    items.push_back({{"id", id}, {"strength", "hard"}, {"target", {{"kind", "direction"}, {"direction", "up"}}}});
  }
  wave["constraints"]["items"] = items;
  // The anchors are put in the wrong order too. Sorting them is not a repair, so no path may be
  // listed.
  std::swap(wave["constraints"]["pinnedCandidate"]["anchors"][0], wave["constraints"]["pinnedCandidate"]["anchors"][1]);
  const WaveProjectSettings s = normalize_wave_settings(wave);
  std::vector<std::string> ids;
  for (const auto& i : s.constraints.items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "ab", "b", "c"}));
  EXPECT_EQ(s.constraints.pinned_candidate->anchors[0].id, "p0");
  EXPECT_TRUE(s.filled_members.empty());
  EXPECT_TRUE(s.preserved);  // the stored order differs from the written one
}

// The strict check before a save, on records the loader would never make.
TEST(WaveSettingsValidate, CandidateContextMustReadBackUnchanged) {
  WaveProjectSettings s = normalize_wave_settings(canonical_wave());
  // The starting record must pass, or the refusals below would prove nothing about the edits.
  ASSERT_FALSE(validate_wave_project_settings(s));
  // A reference into the record, so each edit acts on what the check reads. It stays valid because
  // the checkpoint list is not resized.
  auto& context = *s.checkpoints.items[0].candidate_context;
  struct Case {
    const char* name;
    std::function<void(CandidateContext&)> edit;
  };
  // Each edit leaves something that would not survive writing and loading. A trailing blank is an
  // example: loading trims ids, so the pivot id would come back shorter. Swapping anchors 1 and 2
  // gives origin, x, w, y where the wave needs w before x.
  const std::vector<Case> cases = {
      {"pivot id with a trailing blank", [](CandidateContext& c) { c.anchors[0].pivot_id += " "; }},
      {"role in capitals", [](CandidateContext& c) { c.components[0].role = "W"; }},
      {"labels out of sequence", [](CandidateContext& c) { std::swap(c.anchors[1], c.anchors[2]); }},
      {"a variant on a combination", [](CandidateContext& c) { c.v5_variant = V5Variant{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CandidateContext before = context;
    c.edit(context);
    EXPECT_EQ(validate_wave_project_settings(s), kWaveTeachingText);
    // Undone after each case; otherwise the first fault would make all later ones fail as well.
    context = before;
  }
  // The constraint revision is not checked; a rule set other than the pinned one is.
  s.constraints.revision = 9'007'199'254'740'992ULL;
  EXPECT_FALSE(validate_wave_project_settings(s));
  // The pinned candidate still says classic-v4, so the answer changes to the constraints text.
  s.ruleset = "classic-v5";
  EXPECT_EQ(validate_wave_project_settings(s), kWaveConstraintsText);
}

}  // namespace
}  // namespace vd::project

// ---- writer and loader agree ----

namespace vd::project {
namespace {

// The record's members only: what is written and compared.
WaveProjectSettings members_of(WaveProjectSettings s) {
  // Removes how the record was read and keeps what it says. The loaded flag is set because the
  // loader sets it and the comparison includes it. The argument is a copy, so the caller's record
  // keeps its paths and raw value.
  s.preserved.reset();
  s.filled_members.clear();
  s.loaded = true;
  return s;
}

// A random "wave" value built from the record's own vocabulary with a few
// foreign pieces, so that the loader keeps some members and repairs others.
class RandomWave {
 public:
  // The seed fixes the generator's numbers, so a failure can be repeated from the seed shown in
  // the trace.
  explicit RandomWave(std::uint64_t seed) : rng_(seed) {}

  json value() {
    json v = json::object();
    // Repeated entries act as weights: 3 stands twice among six, so one value in three has the
    // current version.
    v["settingsVersion"] = pick<json>({3, 3, 1, 2, "3", 4});
    v["displayEnabled"] = coin();
    v["multiTimeframeEnabled"] = coin();
    v["ruleset"] = pick<json>({"classic-v1", "classic-v2", "classic-v3", "classic-v4", "classic-v5", "Classic-v1"});
    json overrides = json::object();
    // The count is drawn once, in the loop's start, and then counted down. A key drawn twice
    // replaces the earlier entry, so fewer overrides than drawn may remain. "2h" is a key the
    // loader cannot read.
    for (int i = pick({0, 1, 3}); i > 0; --i) {
      json o = json::object();
      for (const char* k : {"higherGranularity", "lowerGranularity"}) {
        if (coin()) o[k] = pick<json>({"1m", "5m", "15m", "30m", "1h", "4h", "1d", "1w", "1mn", nullptr});
      }
      for (const char* k : {"higherProfile", "lowerProfile"}) {
        // The number is drawn without regard to the ruleset above, so many profiles belong to
        // another rule set and exercise the repair of single members.
        if (coin()) o[k] = std::string("classic-v") + std::to_string(pick({1, 2, 3, 4, 5})) + pick<std::string>({"-standard-v1", "-fast-v1", "-slow-v1"});
      }
      overrides[pick<std::string>({"1m", "5m", "15m", "1h", "4h", "1mn", "2h"})] = o;
    }
    v["timeframeOverrides"] = overrides;
    v["display"] = {{"structureMode", pick<json>({"hybrid", "global", "focused", 1})},
                    {"showChannels", coin()}, {"showTimeWindows", coin()},
                    {"showHigherContext", coin()}, {"showLowerContext", coin()}};
    json items = json::array();
    for (int i = pick({0, 1, 3}); i > 0; --i) {
      // Three items share four possible ids, so a repeat is likely: only 24 of 64 draws (4 x 3 x
      // 2) have three different ones. A repeat makes the loader refuse the whole list, and the
      // others test the sorting.
      items.push_back({{"id", "c" + std::to_string(pick({1, 2, 3, 4}))},
                       {"strength", pick<json>({"hard", "soft"})},
                       {"target", pick<json>({json{{"kind", "point"}, {"label", pick<json>({nullptr, "a", "origin"})},
                                                    {"timeMs", pick({-5, 0, 9})}, {"price", pick({1.5, 2.0, -3.25})}},
                                              json{{"kind", "direction"}, {"direction", pick<json>({"up", "down"})}},
                                              json{{"kind", "pattern"}, {"patternType", pick<json>({"zigzag", "wxy"})}}})}});
    }
    v["constraints"] = {{"version", 1}, {"revision", pick<json>({0, 7, -1})}, {"items", items},
                        {"pinnedCandidate", nullptr}};
    json attempts = json::array();
    for (int i = pick({0, 1, 3}); i > 0; --i) {
      // Mixes the corrections with the drops: " t2 " is trimmed, an empty id or the exercise "zz"
      // drops the attempt, and a start at 30 with an end at 5 loads with both at 30.
      attempts.push_back({{"id", pick<json>({"t1", " t2 ", "t3", ""})}, {"exercise", pick<json>({"impulse", "abc", "zz"})},
                          {"hintLevel", "off"}, {"startedAtMs", pick({10, 30})}, {"completedAtMs", pick({20, 5})},
                          {"cursorIndex", pick({1, 2})}, {"granularity", "4h"}, {"result", "valid"},
                          {"acceptedAlternative", coin()}, {"scores", {{"ruleValidity", pick({90.4, 120.0, -3.0})}}},
                          {"matchedCandidateIds", json::array({"c1", "c1", " c2"})}, {"feedbackRuleIds", json::array()},
                          {"checkpointId", pick<json>({nullptr, "k1"})}, {"evaluationFingerprint", nullptr}});
    }
    v["teaching"] = {{"version", 1}, {"revision", 3}, {"enabled", coin()}, {"hintLevel", pick<json>({"guided", "x"})},
                     {"attempts", attempts}};
    json checkpoints = json::array();
    for (int i = pick({0, 1, 3}); i > 0; --i) {
      // Few ids and two times make merged and tied checkpoints common, and a score of 101 has to
      // be cut to 100.
      checkpoints.push_back({{"id", pick<json>({"k1", "k2", " k3"})}, {"trigger", "bookmark"}, {"sourceId", nullptr},
                             {"timeMs", pick({100, 50})}, {"cursorIndex", 3}, {"granularity", "1h"},
                             {"resultFingerprint", "fp"}, {"candidateId", "cand"}, {"lineageId", "lin"},
                             {"parentWaveLabel", pick<json>({nullptr, "(3)"})}, {"currentWaveLabel", nullptr},
                             {"fitScore", pick({75, 101})}, {"stabilityScore", 60},
                             {"target", pick<json>({nullptr, json{{"label", nullptr}, {"low", 1.5}, {"high", 2.5}}})},
                             {"invalidation", nullptr}, {"alignment", "mixed"}, {"coverage", "partial"},
                             {"pinned", coin()}});
    }
    v["checkpoints"] = {{"version", 1}, {"revision", 2}, {"items", checkpoints}};
    // One value in four loses a whole member. This comes last because the members must exist
    // before one can be erased.
    if (pick({0, 0, 0, 1}) == 1) v.erase(pick<std::string>({"display", "constraints", "teaching", "ruleset"}));
    return v;
  }

 private:
  bool coin() { return (rng_() & 1) != 0; }
  template <class T>
  T pick(std::initializer_list<T> choices) {
    // The remainder is used in place of a standard distribution, whose results may differ between
    // libraries. The list must not be empty, or the remainder would divide by zero.
    return *(choices.begin() + static_cast<std::ptrdiff_t>(rng_() % choices.size()));
  }
  std::mt19937_64 rng_;
};

// Whatever the loader made of a value is a valid record; writing it and
// normalising the text gives the same record, with no paths and nothing kept
// verbatim. Normalising the same value twice gives the same result.
TEST(WaveSettingsCanonical, WrittenFormOfAnyLoadedRecordLoadsBackUnchanged) {
  // Fixed seeds make each run test the same 400 values, so a failure does not come and go.
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    const json value = RandomWave(seed).value();
    const WaveProjectSettings first = normalize_wave_settings(value);
    EXPECT_EQ(normalize_wave_settings(value), first);
    // Paths and raw value are removed before writing, so the output can only come from the
    // members.
    const WaveProjectSettings record = members_of(first);
    auto written = wave_settings_to_value(record);
    ASSERT_TRUE(written);
    const WaveProjectSettings again = normalize_wave_settings(*written);
    EXPECT_EQ(again.filled_members, std::vector<std::string>{});
    EXPECT_FALSE(again.preserved) << written->dump();
    // The reloaded record is compared as it is, without stripping: its paths and raw value have to
    // be empty by themselves.
    EXPECT_EQ(again, record);
  }
}

// Unset override members are left out of the written form, so an entry with
// some or none of its members set loads back with no repair and no warning
// path; written as null they would each count as a repair.
TEST(WaveSettingsCanonical, UnsetOverrideMembersAreLeftOut) {
  WaveProjectSettings s;
  // The loader sets this flag, so the record needs it to equal the loaded one at the end.
  s.loaded = true;
  // An entry with nothing set must be written as an empty object and not left out, or the reloaded
  // map would have lost its 1h key.
  s.timeframe_overrides[Granularity::H1] = {};
  s.timeframe_overrides[Granularity::H4].higher_granularity = Granularity::W1;
  const json written = wave_settings_to_value(s).value();
  EXPECT_EQ(written["timeframeOverrides"], json::parse(R"({"1h":{},"4h":{"higherGranularity":"1w"}})"));
  const WaveProjectSettings loaded = normalize_wave_settings(written);
  EXPECT_TRUE(loaded.filled_members.empty());
  EXPECT_FALSE(loaded.preserved);
  EXPECT_EQ(loaded, s);

  // The same text with one null added: the single path now reported shows what leaving the member
  // out avoids.
  json with_null = written;
  with_null["timeframeOverrides"]["1h"]["lowerProfile"] = nullptr;
  EXPECT_EQ(normalize_wave_settings(with_null).filled_members, Paths{"timeframeOverrides.1h.lowerProfile"});
}

// The caps on a value kept verbatim, at and one past each limit.
TEST(WaveSettingsCaps, RawLimitsAtAndOnePast) {
  // The texts are written out here and not taken from the constants, so a change in their wording
  // fails this test.
  const std::string constraints = "wave project constraints exceed supported limits";
  const std::string teaching = "wave project teaching/checkpoints exceed supported limits";
  // The elements have nothing but an id and would not load as records. The caps must therefore be
  // judged on the raw value. Version 3 is needed because the limit on the number of attempts does
  // not apply under version 2.
  auto list = [](const char* group, const char* key, int n, std::size_t id_bytes = 2) {
    json v = {{"settingsVersion", 3}, {group, {{key, json::array()}}}};
    for (int i = 0; i < n; ++i) {
      std::string id = std::to_string(i);
      // Pads the number with letters up to the wanted length: 7 becomes "7i", 10 stays "10".
      // Taking the larger size keeps resize from cutting digits off, which could make two ids
      // equal.
      id.resize(std::max(id_bytes, id.size()), 'i');
      v[group][key].push_back({{"id", id}});
    }
    return v;
  };
  struct Case {
    const char* name;
    json value;
    std::string error;
  };
  // Each limit is tested in a pair, at the limit and one past it: 32 constraints with ids of 64
  // bytes, and 64 attempts or checkpoints with attempt ids of 128 bytes. Checkpoints share the
  // error text of teaching.
  const std::vector<Case> cases = {
      {"32 constraints", list("constraints", "items", 32), ""},
      {"33 constraints", list("constraints", "items", 33), constraints},
      {"constraint id of 64 bytes", list("constraints", "items", 1, 64), ""},
      {"constraint id of 65 bytes", list("constraints", "items", 1, 65), constraints},
      {"64 attempts", list("teaching", "attempts", 64), ""},
      {"65 attempts", list("teaching", "attempts", 65), teaching},
      {"attempt id of 128 bytes", list("teaching", "attempts", 1, 128), ""},
      {"attempt id of 129 bytes", list("teaching", "attempts", 1, 129), teaching},
      {"64 checkpoints", list("checkpoints", "items", 64), ""},
      {"65 checkpoints", list("checkpoints", "items", 65), teaching},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = check_wave_value_size(c.value);
    // No verdict becomes an empty text, so accepted and refused cases are compared in the same
    // way.
    EXPECT_EQ(verdict ? std::string(*verdict) : std::string(), c.error);
  }
  // An id nested far below "constraints" is still found, without recursion.
  json deep = json::object();
  json* at = &deep;
  // Asking for "n" creates a null, which emplace_back turns into an array holding one object, and
  // the pointer moves on to that object. Each round adds two levels, 400 in all. The pointer stays
  // valid because nothing is added to a level once it has been left.
  for (int i = 0; i < 200; ++i) at = &(*at)["n"].emplace_back(json::object());
  (*at)["id"] = std::string(65, 'x');
  // Version 2 is used here, so the limit on id length applies to older values too, with 65 bytes
  // one past the 64 allowed.
  EXPECT_EQ(check_wave_value_size(json{{"settingsVersion", 2}, {"constraints", deep}}), std::optional<std::string_view>(constraints));
}

// A stored record with a "wave" value nested past the reader's bound is a
// reading error of the record, never a crash.
TEST(WaveSettingsCaps, DeepStoredValueIsAReadingError) {
  // The brackets are balanced, so the text is well formed and only its depth can be the reason for
  // the error.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  auto record = ProjectDiskState::deserialize(R"({"tickbinPath":"x","ui":{"wave":)" + deep + "}}");
  EXPECT_FALSE(record);
}

}  // namespace
}  // namespace vd::project
