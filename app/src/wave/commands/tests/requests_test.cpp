// Reading the five wave requests through the dispatcher: what reads, with
// which defaults, and the invalid-arguments text of everything else. A body
// that counts its calls stands in for the commands, so a reading failure
// that reached it would show.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "dispatch/dispatcher.hpp"
#include "wave/commands/register.hpp"
#include "wave/commands/requests.hpp"
#include "wave/global/command.hpp"

namespace vd::wave_commands {
namespace {

using nlohmann::json;
using wave_global::WaveGlobalStructureRequest;

// These names serve to attach the bodies, to make the calls and to build the expected refusals,
// which quote the command.
constexpr const char* kAnalyze = "jvr_wave_analyze";
constexpr const char* kConstrained = "jvr_wave_analyze_constrained";
constexpr const char* kManual = "jvr_wave_validate_manual_count";
constexpr const char* kTeaching = "jvr_wave_evaluate_teaching_attempt";
constexpr const char* kGlobal = "jvr_wave_global_structure";

// The five commands on inline executors, each body keeping the request it got.
class WaveDesk {
 public:
  // The bodies ignore the states they are handed, so a plain int under each name is enough. Four
  // request types are defined by one call, while the global request has its reader in wave_global
  // and is defined on its own, under the name its refusals use.
  WaveDesk() {
    EXPECT_TRUE(states_.add("engine", std::make_shared<int>(0)));
    EXPECT_TRUE(states_.add("sessions", std::make_shared<int>(0)));
    EXPECT_TRUE(define_wave_request_types(dispatcher_));
    EXPECT_TRUE(dispatcher_.define_type("WaveGlobalStructureRequest", &wave_global::read_request_value));
    attach<WaveAnalyzeRequest>(kAnalyze);
    attach<WaveConstrainedAnalyzeRequest>(kConstrained);
    attach<WaveManualValidationRequest>(kManual);
    attach<WaveTeachingAttemptRequest>(kTeaching);
    attach<WaveGlobalStructureRequest>(kGlobal);
  }

  // The reply to {"request": <request text>}.
  dispatch::Reply call(std::string_view command, const std::string& request) {
    // The request is pasted in as text and not built as a json value, so repeated keys and broken
    // nesting arrive unchanged. The 11 bytes of `{"request":` in front of it count in any column
    // that a refusal reports.
    return call_raw(command, R"({"request":)" + request + "}");
  }
  // Sends a whole payload and returns its single reply. The callback writes to locals of this
  // function, so it has to run before `call` returns. That is why the desk uses inline executors,
  // and the count catches a reply that is absent, late or doubled.
  dispatch::Reply call_raw(std::string_view command, std::string payload) {
    dispatch::Reply out;
    int replies = 0;
    dispatcher_.call(command, std::move(payload), [&](dispatch::Reply r) {
      ++replies;
      out = std::move(r);
    });
    EXPECT_EQ(replies, 1);
    return out;
  }

  // Runs since the desk was made, over all commands. It is not reset between calls, so a test that
  // shares a desk compares it with an earlier reading or expects zero throughout.
  int bodies_run = 0;

  // T must be exactly the type the last body stored, otherwise any_cast throws std::bad_any_cast.
  // The reference points into last_value_ and lasts only until another body runs.
  template <class T>
  const T& last_request() const {
    return std::any_cast<const T&>(last_value_);
  }

 private:
  // Attaches a body that counts itself, keeps the request and replies null. The lambda holds
  // `this`, so the desk must stay where it is while the dispatcher can still call it. A refused
  // request leaves last_value_ as the previous body set it.
  template <class T>
  void attach(const char* command) {
    EXPECT_TRUE(dispatcher_.attach(command, [this](const dispatch::Args& a, const dispatch::States&) {
      ++bodies_run;
      last_value_ = a.get<T>("request");
      return dispatch::Reply::null();
    }));
  }

  // The dispatcher is built from the registry and both executors, and members are constructed in
  // the order they are declared, so these three have to stay above it.
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  dispatch::Dispatcher dispatcher_{states_, serial_, pool_};
  std::any last_value_;
};

// The expected reply data for a refusal. It is a JSON string, so dump() adds the outer quotes and
// escapes inner ones: a reason with `string "main"` in it appears as `string \"main\"`.
std::string invalid_args(const char* command, const std::string& reason) {
  return json(std::string("invalid args `request` for command `") + command + "`: " + reason).dump();
}

// Key lists and label lists are part of the refusal text, in this order. A new key or label
// therefore changes these strings too.
const std::string kAnalyzeKeys =
    "expected one of `projectId`, `primaryGranularity`, `ruleSet`, `analysisScope`, `overrides`";
const std::string kLabels = "expected one of `1m`, `5m`, `15m`, `30m`, `1h`, `4h`, `1d`, `1w`, `1mn`";

// The price is written as the integer 2, which the case about integer prices relies on.
const char* kAnchor = R"({"anchorId":"p0","label":"origin","timeMs":5,"price":2})";

// Leaves out `ruleSet`, `analysisScope` and `overrides`, so cases built on it see the reader's
// defaults unless they set those keys themselves.
json manual_request() {
  return json::parse(std::string(R"({"projectId":3,"primaryGranularity":"1h","patternType":"zigzag",
                                     "direction":"up","anchors":[)") + kAnchor + "]}");
}
// A teaching request is the manual one plus `exercise`, so a change to manual_request() reaches
// the teaching cases as well.
json teaching_request() {
  json r = manual_request();
  r["exercise"] = "abc";
  return r;
}
// Lacks `ruleSet`, `priorSourceStartMs` and the pivot's `confirmedAtMs`, whose defaults are
// checked below. The pivot carries one key, `fromANewerPage`, that the reader does not know.
json global_request() {
  return json::parse(R"({"projectId":3,"symbol":"XAU","dataRevision":"r1","cursorIndex":10,"cursorTimeMs":100,
    "visibleEndExclusiveMs":101,"granularity":"1h","tickSize":0.01,"chunkStartMs":0,"chunkEndExclusiveMs":101,
    "priorScannedBarCount":0,"priorChunkCount":0,"overlapBarCount":0,"includeDeveloping":false,
    "reachedHistoryStart":true,"truncated":false,
    "priorPivots":[{"id":"global:fast:5:h","scale":"fast","timeMs":5,"price":2,"kind":"high","state":"confirmed",
                    "strengthAtr":1.5,"fromANewerPage":true}],
    "bars":[{"timeMs":0,"open":1,"high":2,"low":0.5,"close":1.5,"tickCount":7}]})");
}
// Works on its own copy, and sets the key whether or not it was there. A nullptr value stores a
// JSON null and does not remove the key, so cases that need a missing key use erase(). A json
// object cannot hold a key twice, so repeated keys have to be written as raw text.
json with(json base, const char* key, json value) {
  base[key] = std::move(value);
  return base;
}

// Requests that read, and what they read as.
TEST(WaveRequests, ReadableRequestsAndTheirDefaults) {
  WaveDesk desk;
  struct Case {
    const char* name;
    const char* command;
    std::string request;
    std::function<void(WaveDesk&)> check;
  };
  // Each case has a request and a check on what the body received. The checks take the desk as an
  // argument because they read the stored request after the call.
  const std::vector<Case> cases = {
      {"object form with defaults", kAnalyze, R"({"projectId":3,"primaryGranularity":"1h"})",
       [](WaveDesk& d) {
         const auto& r = d.last_request<WaveAnalyzeRequest>();
         // Comparing the whole record pins every default at once: rule set `classic-v1`, scope
         // `main` and no overrides.
         EXPECT_EQ(r, (WaveAnalyzeRequest{3, Granularity::H1, "classic-v1", "main", std::nullopt}));
       }},
      {"array form of all five", kAnalyze, R"([3,"1h","classic-v2","main",null])",
       [](WaveDesk& d) { EXPECT_EQ(d.last_request<WaveAnalyzeRequest>().rule_set, "classic-v2"); }},
      {"label as a one-key object", kAnalyze, R"({"projectId":3,"primaryGranularity":{"1mn":null}})",
       [](WaveDesk& d) { EXPECT_EQ(d.last_request<WaveAnalyzeRequest>().primary_granularity, Granularity::MN1); }},
      {"overrides {} present but empty; 0 is left to the body", kAnalyze,
       R"({"projectId":3,"primaryGranularity":"1h","overrides":{"maxPrimaryBars":0,"higherProfile":null,
           "lowerProfile":{"classic-v3-fast-v1":null}}})",
       [](WaveDesk& d) {
         // An explicit 0 must stay distinct from an absent value, so it is expected as 0 and not
         // as nullopt. A null profile, by contrast, reads as none, and the one-key object form
         // works for profiles just as it does for granularities.
         const auto& o = d.last_request<WaveAnalyzeRequest>().overrides;
         ASSERT_TRUE(o);
         EXPECT_EQ(o->max_primary_bars, 0u);
         EXPECT_EQ(o->higher_profile, std::nullopt);
         EXPECT_EQ(o->lower_profile, FrameProfile::ClassicV3Fast);
       }},
      {"overrides null is none", kAnalyze, R"({"projectId":3,"primaryGranularity":"1h","overrides":null})",
       [](WaveDesk& d) { EXPECT_FALSE(d.last_request<WaveAnalyzeRequest>().overrides); }},
      {"overrides as an array of eight", kAnalyze,
       R"({"projectId":3,"primaryGranularity":"1h","overrides":[false,"1d",null,null,null,5,6,1]})",
       [](WaveDesk& d) {
         // In array form the position alone decides the field: `"1d"` in second place is the
         // higher granularity, and the closing 5, 6, 1 are the bar limit, the candidate limit and
         // the validation depth.
         const auto& o = *d.last_request<WaveAnalyzeRequest>().overrides;
         EXPECT_EQ(o.multi_timeframe_enabled, false);
         EXPECT_EQ(o.higher_granularity, Granularity::D1);
         EXPECT_EQ(o.recursive_validation_depth, 1u);
       }},
      {"integer price reads as a float", kManual, manual_request().dump(),
       [](WaveDesk& d) {
         const auto& r = d.last_request<WaveManualValidationRequest>();
         EXPECT_EQ(r.analysis_scope, "manual");
         ASSERT_EQ(r.anchors.size(), 1u);
         // The integer 2 in the anchor's JSON has to arrive as the double 2.0.
         EXPECT_EQ(r.anchors[0], (WaveManualAnchorRequest{"p0", "origin", 5, 2.0}));
       }},
      {"teaching defaults; nulls are absent", kTeaching,
       with(with(teaching_request(), "relativeDegreeAnswer", nullptr), "constraintsRevision", 4).dump(),
       [](WaveDesk& d) {
         // Two optional numbers are treated differently in one request: the null answer reads as
         // none, while the revision 4 is kept.
         const auto& r = d.last_request<WaveTeachingAttemptRequest>();
         EXPECT_EQ(r.analysis_scope, "teaching");
         EXPECT_EQ(r.exercise, TeachingExercise::Abc);
         EXPECT_EQ(r.relative_degree_answer, std::nullopt);
         EXPECT_EQ(r.constraints_revision, 4u);
         EXPECT_TRUE(r.considered_candidate_ids.empty());
       }},
      {"teaching degree -128 reads (the body bounds it)", kTeaching,
       with(teaching_request(), "relativeDegreeAnswer", -128).dump(),
       [](WaveDesk& d) { EXPECT_EQ(d.last_request<WaveTeachingAttemptRequest>().relative_degree_answer, -128); }},
      {"constrained with a pinned candidate", kConstrained,
       R"({"projectId":3,"primaryGranularity":"4h","constraintsVersion":1,"constraintsRevision":2,
           "constraints":[{"id":"c","strength":"soft","target":{"kind":"point","timeMs":1,"price":3}}],
           "pinnedCandidate":{"id":"p","ruleSet":"classic-v1","patternType":"zigzag","direction":"up",
                              "lineageId":"l","anchors":[]}})",
       [](WaveDesk& d) {
         // The constraint's point target has no `label`, and the request still reads.
         const auto& r = d.last_request<WaveConstrainedAnalyzeRequest>();
         EXPECT_EQ(r.constraints.size(), 1u);
         ASSERT_TRUE(r.pinned_candidate);
         EXPECT_EQ(r.pinned_candidate->lineage_id, "l");
       }},
      {"global: pivot keys it does not know are ignored", kGlobal, global_request().dump(),
       [](WaveDesk& d) {
         // Only pivots tolerate unknown keys here. A bar with an extra key `x` is refused in the
         // next test.
         const auto& r = d.last_request<WaveGlobalStructureRequest>();
         EXPECT_EQ(r.rule_set, "classic-v1");
         EXPECT_EQ(r.prior_source_start_ms, std::nullopt);
         ASSERT_EQ(r.prior_pivots.size(), 1u);
         EXPECT_EQ(r.prior_pivots[0].confirmed_at_ms, std::nullopt);
         EXPECT_EQ(r.bars.at(0).tick_count, 7u);
       }},
  };
  // All cases share one desk, so each one is judged by the change in bodies_run and not by its
  // total.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = desk.bodies_run;
    const auto reply = desk.call(c.command, c.request);
    // A refused request ends the whole test at this point, with the reply's text in the message.
    ASSERT_TRUE(reply.ok()) << reply.data;
    // If no body had run, last_request would still hold an earlier case's record, and the check
    // would inspect the wrong request or throw.
    ASSERT_EQ(desk.bodies_run, before + 1);
    // An ASSERT inside a check returns from that lambda only, so the loop goes on to the next
    // case.
    c.check(desk);
  }
}

// Requests that fail in the reader: the page gets the invalid-arguments text
// and no body runs.
TEST(WaveRequests, UnreadableRequestsNeverReachABody) {
  WaveDesk desk;
  struct Case {
    const char* command;
    std::string request;
    std::string reason;
  };
  // Left without its closing brace on purpose: each case appends further keys and the brace, as in
  // `,"foo":1}`.
  const std::string analyze = R"({"projectId":3,"primaryGranularity":"1h")";
  // Several cases sit one step outside a range: 4294967296 is 2^32 for a u32, 9223372036854775808
  // is 2^63 for an i64, and 128 is too large for an i8. Arrays fail differently by direction: too
  // short names the struct and its element count, too long says fewer elements were expected.
  // Where `symbol` and `bars` are both missing, only `symbol` is reported.
  const std::vector<Case> cases = {
      {kAnalyze, R"([3,"1h"])", "invalid length 2, expected struct WaveAnalyzeRequest with 5 elements"},
      {kAnalyze, R"([3,"1h","classic-v1","main",null,1])", "invalid length 6, expected fewer elements in array"},
      {kAnalyze, R"({"projectId":3,"primaryGranularity":"2h"})", "unknown variant `2h`, " + kLabels},
      {kAnalyze, R"({"projectId":3,"primaryGranularity":"1H"})", "unknown variant `1H`, " + kLabels},
      {kAnalyze, R"({"projectId":3,"primaryGranularity":{"1h":null,"4h":null}})",
       "invalid value: map, expected string or map"},
      {kAnalyze, analyze + R"(,"foo":1})", "unknown field `foo`, " + kAnalyzeKeys},
      {kAnalyze, analyze + R"(,"ruleSet":null})", "invalid type: null, expected a string"},
      {kAnalyze, R"({"primaryGranularity":"1h"})", "missing field `projectId`"},
      {kAnalyze, R"({"projectId":-1,"primaryGranularity":"1h"})", "invalid value: integer `-1`, expected u64"},
      {kAnalyze, R"({"projectId":1.5,"primaryGranularity":"1h"})",
       "invalid type: floating point `1.5`, expected u64"},
      {kAnalyze, R"("main")", "invalid type: string \"main\", expected struct WaveAnalyzeRequest"},
      {kAnalyze, analyze + R"(,"overrides":{"maxPrimaryBars":-1}})", "invalid value: integer `-1`, expected usize"},
      {kAnalyze, analyze + R"(,"overrides":{"maxPrimaryBars":2.5}})",
       "invalid type: floating point `2.5`, expected usize"},
      {kAnalyze, analyze + R"(,"overrides":{"foo":true}})",
       "unknown field `foo`, expected one of `multiTimeframeEnabled`, `higherGranularity`, `higherProfile`, "
       "`lowerGranularity`, `lowerProfile`, `maxPrimaryBars`, `maxCandidatesPerFrame`, `recursiveValidationDepth`"},
      {kAnalyze, analyze + R"(,"overrides":[]})",
       "invalid length 0, expected struct WaveAnalyzeOverrides with 8 elements"},
      {kAnalyze, analyze + R"(,"overrides":{"higherProfile":"classic-v6-standard-v1"}})",
       "unknown variant `classic-v6-standard-v1`, expected one of `classic-v1-fast-v1`, `classic-v1-standard-v1`, "
       "`classic-v1-slow-v1`, `classic-v2-fast-v1`, `classic-v2-standard-v1`, `classic-v2-slow-v1`, "
       "`classic-v3-fast-v1`, `classic-v3-standard-v1`, `classic-v3-slow-v1`, `classic-v4-fast-v1`, "
       "`classic-v4-standard-v1`, `classic-v4-slow-v1`, `classic-v5-fast-v1`, `classic-v5-standard-v1`, "
       "`classic-v5-slow-v1`"},
      {kConstrained, R"([3,"1h"])", "invalid length 2, expected struct WaveConstrainedAnalyzeRequest with 9 elements"},
      {kConstrained, R"({"projectId":3,"primaryGranularity":"1h","constraintsRevision":1,"constraints":[]})",
       "missing field `constraintsVersion`"},
      {kConstrained,
       R"({"projectId":3,"primaryGranularity":"1h","constraintsVersion":4294967296,"constraintsRevision":1,"constraints":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {kManual, with(manual_request(), "anchors", json::parse(R"([{"anchorId":"a","label":"a","timeMs":1.5,"price":1}])")).dump(),
       "invalid type: floating point `1.5`, expected i64"},
      {kManual, with(manual_request(), "anchors", json::parse(R"([{"anchorId":"a","label":"a","timeMs":9223372036854775808,"price":1}])")).dump(),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {kManual, with(manual_request(), "anchors", json::parse(R"([["a","a",1]])")).dump(),
       "invalid length 3, expected struct WaveManualAnchorRequest with 4 elements"},
      {kManual, R"([3,"1h","classic-v1","manual","zigzag","up",[]])",
       "invalid length 7, expected struct WaveManualValidationRequest with 8 elements"},
      {kManual, [] { json r = manual_request(); r.erase("direction"); return r.dump(); }(), "missing field `direction`"},
      {kTeaching, with(teaching_request(), "relativeDegreeAnswer", 128).dump(), "invalid value: integer `128`, expected i8"},
      {kTeaching, with(teaching_request(), "exercise", "Impulse").dump(),
       "unknown variant `Impulse`, expected one of `free`, `impulse`, `diagonal`, `abc`, `flat`, `triangle`, "
       "`degree`, `invalidation`, `target`"},
      {kTeaching, with(teaching_request(), "exercise", "zigzag").dump(),
       "unknown variant `zigzag`, expected one of `free`, `impulse`, `diagonal`, `abc`, `flat`, `triangle`, "
       "`degree`, `invalidation`, `target`"},
      {kTeaching, with(teaching_request(), "consideredCandidateIds", nullptr).dump(), "invalid type: null, expected a sequence"},
      {kTeaching, with(teaching_request(), "constraints", nullptr).dump(), "invalid type: null, expected a sequence"},
      {kTeaching, with(teaching_request(), "overrides", json{{"maxCandidatesPerFrame", 3}}).dump(),
       "unknown field `maxCandidatesPerFrame`, expected `maxPrimaryBars` or `maxCandidates`"},
      {kTeaching, with(teaching_request(), "overrides", json{{"maxCandidates", -1}}).dump(),
       "invalid value: integer `-1`, expected u64"},
      {kGlobal, with(global_request(), "ruleSet", nullptr).dump(), "invalid type: null, expected a string"},
      {kGlobal, with(global_request(), "bars", json::parse(R"([{"timeMs":0,"open":1,"high":2,"low":0.5,"close":1.5,"tickCount":7,"x":1}])")).dump(),
       "unknown field `x`, expected one of `timeMs`, `open`, `high`, `low`, `close`, `tickCount`"},
      {kGlobal, [] { json r = global_request(); r.erase("symbol"); r.erase("bars"); return r.dump(); }(), "missing field `symbol`"},
      {kGlobal, "[]", "invalid length 0, expected struct WaveGlobalStructureRequest with 20 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto reply = desk.call(c.command, c.request);
    EXPECT_EQ(reply.kind, dispatch::Reply::Kind::Error);
    // The full text is compared, so a change in wording, key order or quoting fails here even if
    // the request is still refused.
    EXPECT_EQ(reply.data, invalid_args(c.command, c.reason));
  }
  // Checked once after the loop: the count never resets, so a single body run by any case would
  // show.
  EXPECT_EQ(desk.bodies_run, 0);
}

// A repeated key inside the request and nesting far past the reader's bound
// fail before any request is read, as the request's own refusal; the missing
// argument is the shell's text.
TEST(WaveRequests, RepeatedKeysDeepNestingAndAMissingArgument) {
  WaveDesk desk;
  // Both values of `ruleSet` are valid on their own, so only the repetition can cause the refusal.
  const auto repeated =
      desk.call(kAnalyze, R"({"projectId":3,"primaryGranularity":"1h","ruleSet":"classic-v1","ruleSet":"classic-v2"})");
  EXPECT_EQ(repeated.kind, dispatch::Reply::Kind::Error);
  // Looks for the message anywhere in the reply, since the text goes on to give the position of
  // the repeated key.
  EXPECT_NE(repeated.data.find("duplicate field `ruleSet`"), std::string::npos) << repeated.data;
  // Every command names its argument, whatever record or depth repeats.
  const std::vector<std::pair<const char*, std::string>> repeats = {
      {kAnalyze, R"({"projectId":3,"primaryGranularity":"1h","projectId":3})"},
      {kConstrained, R"({"projectId":3,"overrides":{"maxPrimaryBars":1,"maxPrimaryBars":2}})"},
      {kManual, R"({"anchors":[{"anchorId":"a","anchorId":"b"}]})"},
      {kTeaching, R"({"anchors":[],"anchors":[]})"},
      {kGlobal, R"({"bars":[{"timeMs":0,"timeMs":1}]})"},
  };
  // Repeats appear at the top level, inside `overrides`, and inside an element of `anchors` or
  // `bars`. Most of these requests also lack required fields, yet the duplicate is what gets
  // reported, which shows that it is found before the record is read.
  for (const auto& [command, request] : repeats) {
    SCOPED_TRACE(command);
    const auto reply = desk.call(command, request);
    EXPECT_EQ(reply.kind, dispatch::Reply::Kind::Error);
    // The prefix starts with a quote because the reply data is a JSON string. It stops after the
    // opening backtick, so it fits whichever key is repeated.
    const std::string prefix = std::string("\"invalid args `request` for command `") + command + "`: duplicate field `";
    // rfind with position 0 can match only at the very start, which makes this a starts-with test.
    EXPECT_EQ(reply.data.rfind(prefix, 0), 0u) << reply.data;
  }
  // The column counts from the start of the payload: 11 bytes of `{"request":`, then 52 bytes of
  // the request up to the closing quote of the second `projectId`, which gives 63.
  EXPECT_EQ(desk.call(kAnalyze, R"({"projectId":3,"primaryGranularity":"1h","projectId":3})").data,
            invalid_args(kAnalyze, "duplicate field `projectId` at line 1 column 63"));

  // The brackets balance, so the text is well-formed JSON and its depth of 100,000 is what stands
  // out. A parser that recursed for each bracket without a bound could run out of stack here.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const char* command : {kAnalyze, kConstrained, kManual, kTeaching, kGlobal}) {
    SCOPED_TRACE(command);
    // The deep array is tried first as the request itself, then as `overrides` inside an otherwise
    // plausible object. Only the kind of reply is checked, not its wording.
    const auto refused = desk.call(command, deep);
    EXPECT_EQ(refused.kind, dispatch::Reply::Kind::Error);
    const auto nested = desk.call(command, R"({"projectId":3,"primaryGranularity":"1h","overrides":)" + deep + "}");
    EXPECT_EQ(nested.kind, dispatch::Reply::Kind::Error);
  }
  // call() always writes a `request` key, so the empty payload has to go through call_raw. The
  // expected text names the command twice, once in the common prefix and once in the reason.
  const auto missing = desk.call_raw(kManual, "{}");
  EXPECT_EQ(missing.data, json("invalid args `request` for command `jvr_wave_validate_manual_count`: command "
                               "jvr_wave_validate_manual_count missing required key request")
                              .dump());
  // Covers every call above, including the last one with no argument at all.
  EXPECT_EQ(desk.bodies_run, 0);
}

// A huge value comes back as an excerpt and its length, never whole.
TEST(WaveRequests, AHugeValueIsQuotedAsAnExcerptInItsRefusal) {
  WaveDesk desk;
  // 10 * 1024 * 1024 is 10485760, so the note built below reads ` (10485760 bytes)`.
  const std::string huge(10 * 1024 * 1024, 'x');
  // The limit counts bytes of the quoted value, and the ellipsis comes on top of it. With one-byte
  // characters the cut cannot fall inside a character.
  const std::string excerpt = std::string(vd::json::kMaxQuotedBytes, 'x') + "\u2026";
  // The length is that of the whole value, not of the excerpt, and it stands after the closing
  // quote or backtick.
  const std::string note = " (" + std::to_string(huge.size()) + " bytes)";
  struct Case {
    const char* command;
    std::string request;
    std::string reason;
  };
  // The huge text appears in three roles: as an enum label, as an unknown key and as a string
  // where a number belongs. Each has its own message, and each has to shorten what it quotes.
  const Case cases[] = {
      {kAnalyze, R"({"projectId":3,"primaryGranularity":")" + huge + "\"}",
       "unknown variant `" + excerpt + "`" + note + ", " + kLabels},
      {kAnalyze, R"({"projectId":3,"primaryGranularity":"1h",")" + huge + "\":1}",
       "unknown field `" + excerpt + "`" + note + ", " + kAnalyzeKeys},
      {kManual, with(manual_request(), "projectId", huge).dump(),
       "invalid type: string \"" + excerpt + "\"" + note + ", expected u64"},
  };
  // The request is not added to the trace as in the loops above, since that would put ten
  // mebibytes into a failure message.
  for (const Case& c : cases) {
    const auto reply = desk.call(c.command, c.request);
    EXPECT_EQ(reply.kind, dispatch::Reply::Kind::Error);
    // A fixed ceiling beside the exact comparison: if kMaxQuotedBytes were raised, the expected
    // text would grow along with the reply and still match, while this line would fail once the
    // reply reached 1000 bytes.
    EXPECT_LT(reply.data.size(), 1'000u);
    EXPECT_EQ(reply.data, invalid_args(c.command, c.reason));
  }
  EXPECT_EQ(desk.bodies_run, 0);
}

}  // namespace
}  // namespace vd::wave_commands
