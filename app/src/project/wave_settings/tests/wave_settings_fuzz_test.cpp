// Bounded fuzz of the wave settings loader: whatever a mutated value holds,
// loading never fails, loading it twice gives the same record, and the
// written form of that record loads back unchanged with nothing repaired.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/json_strict.hpp"
#include "common/testing/mutate.hpp"
#include "project/wave_settings/wave_settings.hpp"

namespace vd::project {
namespace {

TEST(WaveSettingsFuzz, NormalisingIsStableOnMutatedValues) {
  const std::string seed = R"J({"settingsVersion":3,"displayEnabled":true,"multiTimeframeEnabled":false,
    "ruleset":"classic-v4","timeframeOverrides":{"1h":{"higherGranularity":"1d","lowerProfile":"classic-v4-standard-v1"},"4h":{}},
    "display":{"structureMode":"global","showChannels":true,"showTimeWindows":false,"showHigherContext":true,"showLowerContext":false},
    "constraints":{"version":1,"revision":7,"items":[{"id":"a","strength":"soft","target":{"kind":"point","label":null,"timeMs":-5,"price":1.25}},
      {"id":"b","strength":"hard","target":{"kind":"pattern","patternType":"wxy"}}],
      "pinnedCandidate":{"id":"pin","ruleSet":"classic-v4","patternType":"zigzag","direction":"up","lineageId":"lin","anchors":[
        {"id":"p0","strength":"hard","target":{"kind":"point","label":"origin","timeMs":1,"price":1.5}},
        {"id":"p1","strength":"hard","target":{"kind":"point","label":"a","timeMs":2,"price":2.5}}]}},
    "teaching":{"version":1,"revision":3,"enabled":true,"hintLevel":"guided","attempts":[{"id":"t1","exercise":"impulse",
      "hintLevel":"off","startedAtMs":10,"completedAtMs":20,"cursorIndex":4,"granularity":"4h","result":"valid",
      "acceptedAlternative":true,"scores":{"ruleValidity":90,"structure":80,"fibonacci":70,"timing":60,"degree":50,"risk":40,"alternatives":30},
      "matchedCandidateIds":["c1"],"feedbackRuleIds":[],"checkpointId":"k1","evaluationFingerprint":null}]},
    "checkpoints":{"version":1,"revision":2,"items":[{"id":"k1","trigger":"bookmark","sourceId":null,"timeMs":100,"cursorIndex":3,
      "granularity":"1h","resultFingerprint":"fp","candidateId":"cand","lineageId":"lin","parentWaveLabel":"(3)",
      "currentWaveLabel":null,"fitScore":75,"stabilityScore":60,"target":{"label":null,"low":1.5,"high":2.5},
      "invalidation":null,"alignment":"mixed","coverage":"partial","pinned":true}]}})J";
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "-1", "3.0", "1e999", " ",
                                  "\"x\"", "\"id\":", "true", "18446744073709551615", "\"\\u00a0\""};
  std::mt19937_64 rng(7102);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    vd::testing::mutate_text(text, rng, inserts, 3, 10);
    auto value = json::parse_strict(text);
    if (!value) continue;
    ++loaded;
    const WaveProjectSettings first = normalize_wave_settings(*value);
    ASSERT_EQ(normalize_wave_settings(*value), first) << text;
    WaveProjectSettings members = first;
    members.preserved.reset();
    members.filled_members.clear();
    auto written = wave_settings_to_value(members);
    ASSERT_TRUE(written);
    const WaveProjectSettings again = normalize_wave_settings(*written);
    EXPECT_TRUE(again.filled_members.empty()) << text;
    EXPECT_FALSE(again.preserved) << text;
    EXPECT_EQ(again, members) << text;
  }
  EXPECT_GT(loaded, 100);
}

}  // namespace
}  // namespace vd::project
