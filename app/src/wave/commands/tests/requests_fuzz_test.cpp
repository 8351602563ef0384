// Bounded fuzz of the five request readers: mutated request texts either
// fail to parse, fail to read with a message, or read into a record that
// reading the same value again reproduces. Nothing crashes; under the
// sanitizer build nothing reads out of bounds either.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/json_strict.hpp"
#include "common/testing/mutate.hpp"
#include "wave/commands/requests.hpp"
#include "wave/global/command.hpp"

namespace vd::wave_commands {
namespace {

// Wraps one typed reader so that five functions with different result types fit the same Seed
// field. True means the value read, false means it was refused and `error` holds the reader's
// message. T needs an operator==, because the wrapper compares two reads of the same value.
template <class T>
std::function<bool(const nlohmann::json&, std::string&)> reader(ReadResult<T> (*read)(const nlohmann::json&)) {
  return [read](const nlohmann::json& v, std::string& error) {
    auto first = read(v);
    if (!first) {
      error = first.error();
      return false;
    }
    auto second = read(v);
    // The check on `second` comes first, so a second read that fails is reported as a failed
    // expectation instead of being dereferenced.
    EXPECT_TRUE(second && *second == *first);
    return true;
  };
}

TEST(WaveRequestsFuzz, MutatedRequestsFailWithAMessageOrReadTheSameTwice) {
  // One anchor is an object and the other an array, so mutations start from both accepted
  // spellings of the record.
  const char* anchors = R"([{"anchorId":"a","label":"origin","timeMs":1,"price":1.5},["b","a",2,2]])";
  // The two constraints differ in form as well: `strength` is once a one-key object and once a
  // plain string, `target` once an object with a `kind` and once an array.
  const char* constraints =
      R"([{"id":"c","strength":{"hard":null},"target":{"kind":"point","label":"a","timeMs":-1,"price":2}},)"
      R"({"id":"d","strength":"hard","target":["pattern","zigzag"]}])";
  const char* pinned =
      R"({"id":"p","ruleSet":"classic-v4","patternType":"wxy","direction":"up","lineageId":"l","anchors":[]})";
  struct Seed {
    std::string text;
    std::function<bool(const nlohmann::json&, std::string&)> read;
  };
  // Each seed is paired with the reader of its own command. The constrained request is in array
  // form and the others are objects, some with array-form `overrides` or `bars` inside.
  const std::vector<Seed> seeds = {
      {R"({"projectId":3,"primaryGranularity":"1h","ruleSet":"classic-v2","analysisScope":"main",
          "overrides":{"multiTimeframeEnabled":true,"higherGranularity":{"1d":null},"higherProfile":"classic-v2-standard-v1",
                       "lowerGranularity":"15m","lowerProfile":null,"maxPrimaryBars":100,"maxCandidatesPerFrame":8,
                       "recursiveValidationDepth":2}})",
       reader(read_wave_analyze_request)},
      {std::string(R"([3,"4h","classic-v4","s",1,7,)") + constraints + "," + pinned + ",null]",
       reader(read_wave_constrained_analyze_request)},
      {std::string(R"({"projectId":1,"primaryGranularity":"5m","patternType":"zigzag","direction":"up","anchors":)") +
           anchors + R"(,"overrides":[null,null,null,null,null,null,null,3]})",
       reader(read_wave_manual_validation_request)},
      {std::string(R"({"projectId":1,"primaryGranularity":"5m","exercise":"abc","patternType":"flat","direction":"down",
          "anchors":)") + anchors + R"(,"relativeDegreeAnswer":-3,"invalidationPriceAnswer":1,"targetPriceAnswer":2.5,
          "consideredCandidateIds":["x"],"constraintsVersion":1,"constraintsRevision":2,"constraints":)" + constraints +
           R"(,"pinnedCandidate":)" + pinned + R"(,"overrides":{"maxPrimaryBars":5,"maxCandidates":6}})",
       reader(read_wave_teaching_attempt_request)},
      {R"({"projectId":3,"symbol":"X","dataRevision":"r","cursorIndex":10,"cursorTimeMs":100,"visibleEndExclusiveMs":101,
          "granularity":"1h","ruleSet":"classic-v1","tickSize":0.01,"chunkStartMs":0,"chunkEndExclusiveMs":101,
          "priorSourceStartMs":null,"priorScannedBarCount":0,"priorChunkCount":0,"overlapBarCount":0,
          "includeDeveloping":false,"reachedHistoryStart":true,"truncated":false,
          "priorPivots":[{"id":"g","scale":"fast","timeMs":5,"price":2,"kind":"high","state":"confirmed",
                          "confirmedAtMs":6,"strengthAtr":1.5}],
          "bars":[[0,1,2,0.5,1.5,7]]})",
       reader(wave_global::read_request_value)},
  };
  // Fragments that aim at the edges of the readers: 18446744073709551616 is 2^64, one past the
  // largest u64, 9223372036854775808 is 2^63, one past the largest i64, 1e999 is beyond a double,
  // and \xff is never valid UTF-8.
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "-1", "2.5", "1e999", "-0",
                                  "18446744073709551616", "9223372036854775808", "\"1h\"", "{\"1h\":null}",
                                  "\"projectId\":", "\"overrides\":", "true", "\"\\u0000\"", "\xff", "[[[[", "]]]]"};
  // The fixed seed repeats the same run each time. One generator serves all the seeds in turn, so
  // adding or reordering seeds also changes the mutations of those that follow.
  std::mt19937_64 rng(7101);
  int read = 0;
  int refused = 0;
  for (const Seed& seed : seeds) {
    for (int round = 0; round < 2000; ++round) {
      // Every round starts again from the unmutated seed, so damage does not pile up over the 2000
      // rounds.
      std::string text = seed.text;
      vd::testing::mutate_text(text, rng, inserts, 3, 6);
      auto value = json::parse_strict(text);
      // Text that is no longer JSON never gets to a reader and counts in neither tally.
      if (!value) continue;
      std::string error;
      if (seed.read(*value, error)) {
        ++read;
      } else {
        ++refused;
        EXPECT_FALSE(error.empty()) << text;
      }
    }
  }
  // Without these two checks the test would also pass if every mutation broke the JSON, or if no
  // reader ever refused. The tallies are sums over all five seeds, so they do not show that each
  // reader saw both outcomes.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace vd::wave_commands
