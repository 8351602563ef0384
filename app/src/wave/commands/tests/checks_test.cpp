// The command-side checks of the wave commands, in their order: each row is a
// request that passed the reader and the first failure the command reports
// before anything is registered with the session manager.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dispatch/reply.hpp"
#include "wave/commands/checks.hpp"
#include "wave/commands/register.hpp"

namespace vd::wave_commands {
namespace {

using wave_session::WaveErrorCode;

// The expected texts come from the constants the checks themselves use, copied into strings so
// that a Row can hold them. A reworded constant therefore changes both sides of a comparison in
// the tables; the rule set and pattern texts are spelled out in their rows instead.
const std::string kScope(kInvalidScopeText);
const std::string kOverride(kOverrideLimitText);
const std::string kTeachingOverride(kTeachingOverrideText);
const std::string kAnswer(kTeachingAnswerText);
const std::string kDirection(kManualDirectionText);

// Every argument has a default, so a row names only what it puts to the test.
WaveAnalyzeRequest analyze(std::string scope = "main", std::optional<WaveAnalyzeOverrides> o = std::nullopt) {
  // The values are assigned by position: project id, granularity, rule set, scope, overrides. Rule
  // set and scope are both strings, so swapping those two fields in the struct would still compile
  // and quietly test the wrong one.
  return {3, Granularity::H1, "classic-v1", std::move(scope), std::move(o)};
}
// A limit left at nullopt counts as not given, which differs from 0: the tables expect 0 to be
// refused and an absent limit to pass.
WaveAnalyzeOverrides limits(std::optional<std::uint64_t> bars, std::optional<std::uint64_t> candidates = std::nullopt,
                            std::optional<std::uint64_t> depth = std::nullopt) {
  WaveAnalyzeOverrides o;
  o.max_primary_bars = bars;
  o.max_candidates_per_frame = candidates;
  o.recursive_validation_depth = depth;
  return o;
}
// Starts from a request that passes and applies the edit last, so a row's edit overrides anything
// set here. Rule set and scope keep the struct's defaults, "classic-v1" and "manual".
WaveManualValidationRequest manual(std::function<void(WaveManualValidationRequest&)> edit = {}) {
  WaveManualValidationRequest r;
  r.project_id = 3;
  r.primary_granularity = Granularity::H1;
  r.pattern_type = "zigzag";
  r.direction = "up";
  // An empty std::function throws when called, and the "defaults pass" row hands in exactly that.
  if (edit) edit(r);
  return r;
}
// Works as manual() does, with the teaching scope as the default. Anchors, candidate ids and
// constraints stay empty, so the row of defaults also shows that these checks accept a request
// without them.
WaveTeachingAttemptRequest teaching(std::function<void(WaveTeachingAttemptRequest&)> edit = {}) {
  WaveTeachingAttemptRequest r;
  r.project_id = 3;
  r.primary_granularity = Granularity::H1;
  r.exercise = TeachingExercise::Abc;
  r.pattern_type = "zigzag";
  r.direction = "down";
  if (edit) edit(r);
  return r;
}
WaveTeachingOverrides teaching_limits(std::optional<std::uint64_t> bars, std::optional<std::uint64_t> candidates) {
  // By position again: bars first, then candidates. Both have the same type, so a swap would not
  // be caught by the compiler.
  return {bars, candidates};
}
// All n ids are equal, so the passing row of 64 ids also shows that duplicates are not refused.
std::vector<std::string> ids(std::size_t n, std::string id = "c") { return std::vector<std::string>(n, std::move(id)); }

// The manual and teaching checks return a value on success, while a Row expects a bare status.
// This drops the value and passes the error on unchanged; the values are tested separately after
// each table.
template <class T>
WaveCommandStatus status_of(const WaveCommandResult<T>& r) {
  if (r) return {};
  return unexpected(r.error());
}

// The request is built along with the table, but the check runs only when the loop calls it, under
// the trace that carries the row's name.
struct Row {
  std::string name;
  std::function<WaveCommandStatus()> check;
  // Written as {} in a table for a row that passes; its message is then never looked at.
  std::optional<WaveErrorCode> code;  // none: passes
  std::string message;
};

// Analysis and constrained commands: scope, then the three limits in order.
TEST(WaveCommandChecks, AnalysisScopeAndOverrideLimits) {
  const auto a = [](std::string scope, std::optional<WaveAnalyzeOverrides> o = std::nullopt) {
    // The request is captured by value, since the closure outlives the arguments it was made from.
    return [r = analyze(std::move(scope), std::move(o))] { return check_analyze_request(r); };
  };
  const auto constrained = [](std::string scope, std::optional<WaveAnalyzeOverrides> o) {
    // Project id, constraints version and constraints keep their zero or empty defaults; the last
    // row of the table passes with them, so this check does not refuse them.
    WaveConstrainedAnalyzeRequest r;
    r.analysis_scope = std::move(scope);
    r.overrides = std::move(o);
    return [r] { return check_constrained_request(r); };
  };
  const auto scope = WaveErrorCode::InvalidAnalysisScope;
  const auto config = WaveErrorCode::InvalidWaveConfig;
  // The rows stand on both sides of each bound: 1 to 20,000 bars, 1 to 128 candidates, depth 1 to
  // 3. The three limits share one code and one text, so a row must keep the others valid or absent
  // to show which one failed: limits(1, 129) has a valid bar count, and only the candidates can be
  // at fault.
  const std::vector<Row> rows = {
      {"scope main-1.v_2", a("main-1.v_2"), {}, ""},
      {"scope of 64 bytes", a(std::string(64, 'x')), {}, ""},
      {"empty scope", a(""), scope, kScope},
      {"scope of 65 bytes", a(std::string(65, 'x')), scope, kScope},
      {"scope with a blank", a("a b"), scope, kScope},
      {"scope with a non-ASCII letter", a("é"), scope, kScope},
      {"scope with a slash", a("a/b"), scope, kScope},
      {"overrides {} checks nothing", a("main", WaveAnalyzeOverrides{}), {}, ""},
      {"20,000 bars", a("main", limits(20'000)), {}, ""},
      {"20,001 bars", a("main", limits(20'001)), config, kOverride},
      {"0 bars", a("main", limits(0)), config, kOverride},
      {"2^64-1 bars", a("main", limits(std::numeric_limits<std::uint64_t>::max())), config, kOverride},
      {"128 candidates", a("main", limits(std::nullopt, 128)), {}, ""},
      {"129 candidates", a("main", limits(std::nullopt, 129)), config, kOverride},
      {"0 candidates", a("main", limits(std::nullopt, 0)), config, kOverride},
      {"depth 3", a("main", limits(std::nullopt, std::nullopt, 3)), {}, ""},
      {"depth 4", a("main", limits(std::nullopt, std::nullopt, 4)), config, kOverride},
      {"depth 0", a("main", limits(std::nullopt, std::nullopt, 0)), config, kOverride},
      {"a bad scope wins over a bad override", a("", limits(0, 0, 0)), scope, kScope},
      {"constrained: scope first", constrained("a b", limits(0)), scope, kScope},
      {"constrained: then limits", constrained("main", limits(1, 129)), config, kOverride},
      {"constrained: both at their limit", constrained("m", limits(20'000, 128, 3)), {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = row.check();
    if (!row.code) {
      // The error is read only when the expectation fails, which is also the only time there is
      // one.
      EXPECT_TRUE(got) << got.error().message;
      continue;
    }
    // An assertion rather than an expectation, because the next line reads the error, which exists
    // only after a failure. It ends the whole test, so later rows do not run.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), WaveCommandError::user_action(*row.code, row.message));
  }
}

// Manual count: scope (default "manual"), limits, rule set, pattern, direction.
TEST(WaveCommandChecks, ManualCountOrder) {
  const auto m = [](std::function<void(WaveManualValidationRequest&)> edit) {
    return [r = manual(std::move(edit))] { return status_of(check_manual_request(r)); };
  };
  // The rows about order carry two faults and expect the error of the earlier check. The code
  // alone may not settle it: with rule set "x" and 20,001 bars both faults give InvalidWaveConfig,
  // and only the text shows that the limits came first. Pattern and direction share a code in the
  // same way.
  const std::vector<Row> rows = {
      {"defaults pass", m({}), {}, ""},
      {"empty scope", m([](auto& r) { r.analysis_scope = ""; }), WaveErrorCode::InvalidAnalysisScope, kScope},
      {"depth 4", m([](auto& r) { r.overrides = limits(std::nullopt, std::nullopt, 4); }), WaveErrorCode::InvalidWaveConfig, kOverride},
      {"scope before limits", m([](auto& r) { r.analysis_scope = "é"; r.overrides = limits(0); }), WaveErrorCode::InvalidAnalysisScope, kScope},
      {"rule set classic-v6", m([](auto& r) { r.rule_set = "classic-v6"; }), WaveErrorCode::InvalidWaveConfig, "wave rule set is not supported"},
      {"limits before rule set", m([](auto& r) { r.rule_set = "x"; r.overrides = limits(20'001); }), WaveErrorCode::InvalidWaveConfig, kOverride},
      {"pattern Zigzag", m([](auto& r) { r.pattern_type = "Zigzag"; }), WaveErrorCode::InvalidManualAnchor, "manual pattern type is unsupported"},
      {"rule set before pattern", m([](auto& r) { r.rule_set = ""; r.pattern_type = ""; }), WaveErrorCode::InvalidWaveConfig, "wave rule set is not supported"},
      {"direction Up", m([](auto& r) { r.direction = "Up"; }), WaveErrorCode::InvalidManualAnchor, kDirection},
      {"direction with a blank", m([](auto& r) { r.direction = "up "; }), WaveErrorCode::InvalidManualAnchor, kDirection},
      {"pattern before direction", m([](auto& r) { r.pattern_type = "zz"; r.direction = ""; }), WaveErrorCode::InvalidManualAnchor, "manual pattern type is unsupported"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = row.check();
    if (!row.code) {
      EXPECT_TRUE(got) << got.error().message;
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), WaveCommandError::user_action(*row.code, row.message));
  }
  // A scope other than the default, so that the key compared below has to come from the request's
  // own scope.
  const auto checked = check_manual_request(manual([](auto& r) { r.direction = "down"; r.analysis_scope = "s"; }));
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->down);
  EXPECT_EQ(checked->key, wave_session::validation_key("s", 3, static_cast<std::uint8_t>(Granularity::H1)));
}

// Teaching attempt: scope (default "teaching"), its own two limits, the
// answer and candidate references, then rule set, pattern and direction.
TEST(WaveCommandChecks, TeachingAttemptOrder) {
  const auto t = [](std::function<void(WaveTeachingAttemptRequest&)> edit) {
    return [r = teaching(std::move(edit))] { return status_of(check_teaching_request(r)); };
  };
  const auto config = WaveErrorCode::InvalidWaveConfig;
  const auto answer = WaveErrorCode::InvalidRequest;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The candidate limit is 64 here, not the 128 of an analysis. An id's length counts its blanks:
  // 250 letters and 7 spaces make 257 bytes, one too many. The degree must lie within -16 to 16,
  // narrower than its 8-bit field. A missing target answer passes even for the target exercise.
  const std::vector<Row> rows = {
      {"defaults pass", t({}), {}, ""},
      {"scope of 64 bytes", t([](auto& r) { r.analysis_scope = std::string(64, 'a'); }), {}, ""},
      {"scope of 65 bytes", t([](auto& r) { r.analysis_scope = std::string(65, 'a'); }), WaveErrorCode::InvalidAnalysisScope, kScope},
      {"empty scope", t([](auto& r) { r.analysis_scope = ""; }), WaveErrorCode::InvalidAnalysisScope, kScope},
      {"20,000 bars and 64 candidates", t([](auto& r) { r.overrides = teaching_limits(20'000, 64); }), {}, ""},
      {"20,001 bars", t([](auto& r) { r.overrides = teaching_limits(20'001, std::nullopt); }), config, kTeachingOverride},
      {"0 bars", t([](auto& r) { r.overrides = teaching_limits(0, std::nullopt); }), config, kTeachingOverride},
      {"65 candidates", t([](auto& r) { r.overrides = teaching_limits(std::nullopt, 65); }), config, kTeachingOverride},
      {"0 candidates", t([](auto& r) { r.overrides = teaching_limits(std::nullopt, 0); }), config, kTeachingOverride},
      {"64 considered ids", t([](auto& r) { r.considered_candidate_ids = ids(64); }), {}, ""},
      {"65 considered ids", t([](auto& r) { r.considered_candidate_ids = ids(65); }), answer, kAnswer},
      {"an id of one space", t([](auto& r) { r.considered_candidate_ids = {" "}; }), answer, kAnswer},
      {"an id of a tab and a no-break space", t([](auto& r) { r.considered_candidate_ids = {"\t\u00A0"}; }), answer, kAnswer},
      {"an id of 256 bytes", t([](auto& r) { r.considered_candidate_ids = {std::string(256, 'c')}; }), {}, ""},
      {"an id of 257 bytes", t([](auto& r) { r.considered_candidate_ids = {std::string(257, 'c')}; }), answer, kAnswer},
      {"257 bytes of which the last are blanks", t([](auto& r) { r.considered_candidate_ids = {std::string(250, 'c') + std::string(7, ' ')}; }), answer, kAnswer},
      {"degree -16", t([](auto& r) { r.relative_degree_answer = -16; }), {}, ""},
      {"degree 16", t([](auto& r) { r.relative_degree_answer = 16; }), {}, ""},
      {"degree 17", t([](auto& r) { r.relative_degree_answer = 17; }), answer, kAnswer},
      {"degree -17", t([](auto& r) { r.relative_degree_answer = -17; }), answer, kAnswer},
      {"invalidation NaN", t([&](auto& r) { r.invalidation_price_answer = nan; }), answer, kAnswer},
      {"target infinite", t([&](auto& r) { r.target_price_answer = -inf; }), answer, kAnswer},
      {"target exercise without a target passes", t([](auto& r) { r.exercise = TeachingExercise::Target; }), {}, ""},
      {"limits before the answer", t([](auto& r) { r.overrides = teaching_limits(0, std::nullopt); r.relative_degree_answer = 17; }), config, kTeachingOverride},
      {"answer before rule set", t([](auto& r) { r.rule_set = "classic-v9"; r.relative_degree_answer = 17; }), answer, kAnswer},
      {"rule set", t([](auto& r) { r.rule_set = "classic-v9"; }), config, "wave rule set is not supported"},
      {"direction sideways", t([](auto& r) { r.direction = "sideways"; }), WaveErrorCode::InvalidManualAnchor, kDirection},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = row.check();
    if (!row.code) {
      EXPECT_TRUE(got) << got.error().message;
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), WaveCommandError::user_action(*row.code, row.message));
  }
  const auto checked = check_teaching_request(teaching({}));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->key, wave_session::teaching_key("teaching", 3, static_cast<std::uint8_t>(Granularity::H1)));
  // The line above would follow any change inside teaching_key; this one pins the resulting scope
  // as literal text.
  EXPECT_EQ(checked->key.scope, "teaching.teaching");
  // Without overrides the bar limit falls back to 20,000, the largest value allowed, but the
  // candidate limit to 32, half of its maximum.
  EXPECT_EQ(teaching_max_primary_bars(teaching({})), 20'000u);
  EXPECT_EQ(teaching_max_candidates(teaching({})), 32u);
  // Overrides that set only the candidates are enough for the 5 to replace the 32.
  EXPECT_EQ(teaching_max_candidates(teaching([](auto& r) { r.overrides = teaching_limits(std::nullopt, 5); })), 5u);
}

// The reply of a failed check, byte for byte: the five members in byte order
// of their keys, absent ones as null.
TEST(WaveCommandChecks, ErrorReplyBytes) {
  // Scope and bar count are both wrong; the scope is checked first, so its error is the one in the
  // reply.
  const auto failed = check_analyze_request(analyze("a b", limits(0)));
  ASSERT_FALSE(failed);
  const dispatch::Reply reply = wave_error_reply(failed.error());
  EXPECT_EQ(reply.kind, dispatch::Reply::Kind::ErrorRecord);
  // The text is written out here instead of using kScope, so a changed wording fails this test
  // even though the tables would follow it.
  EXPECT_EQ(reply.data,
            R"({"code":"INVALID_ANALYSIS_SCOPE","correlationId":null,"details":null,"handling":"userAction",)"
            R"("message":"analysis scope must be 1-64 ASCII letters, digits, dot, underscore, or hyphen"})");
}

}  // namespace
}  // namespace vd::wave_commands
