/*
 * Runs small pieces of work through `run_permitted_work` and checks two things: which answer the
 * caller gets, and that the analysis permit is taken and given back. A request is begun on a
 * `WaveSessionManager`, and its ticket goes in with the work. The work may then be superseded,
 * fail or throw before it ends. Outcomes are compared as text through `shown`.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "replay/engine.hpp"
#include "wave/session/permitted_work.hpp"

namespace vd::wave_session {
namespace {

using Outcome = WaveCommandResult<std::string>;

// The "answer " prefix keeps a success from reading the same as an error's JSON, so one string
// comparison covers both kinds of outcome.
std::string shown(const Outcome& o) { return o ? "answer " + *o : o.error().to_json(); }

TEST(PermittedWork, TheRequestsStateWinsOverWhatTheWorkAnswered) {
  const replay::ReplayEngine replay;
  // A global chunk's key: it reads no replay snapshot, so it passes none.
  const WaveRequestKey key = global_structure_key(3);
  const WaveCommandError failed = WaveCommandError::make(WaveErrorCode::CoreAnalysisFailed, WaveErrorHandling::Report,
                                                         "wave core analysis failed");
  struct Case {
    const char* name;
    bool superseded_meanwhile;
    bool fails;
    Outcome expected;
  };
  const Case cases[] = {
      {"an answer goes out", false, false, Outcome("done")},
      {"a failure goes out", false, true, unexpected(failed)},
      {"superseded while working: stale, not the answer", true, false, unexpected(WaveCommandError::superseded())},
      {"superseded while failing: stale, not the failure", true, true, unexpected(WaveCommandError::superseded())},
  };
  for (const auto& c : cases) {
    // A fresh manager per case, so a request superseded in one row can't affect the permits or
    // tickets of the next.
    WaveSessionManager manager;
    const auto ticket = manager.begin_unconstrained_request(key).value();
    const Outcome got = run_permitted_work(manager, replay, key, ticket, nullptr, [&]() -> Outcome {
      EXPECT_EQ(manager.analysis_semaphore().available(), kAnalysisPermits - 1) << c.name;
      // Beginning a second request under the same key makes `ticket` stale while the work is still
      // running. The work then ends normally, so the stale answer must come from a check made
      // after it.
      if (c.superseded_meanwhile) (void)manager.begin_unconstrained_request(key);
      if (c.fails) return unexpected(failed);
      return std::string("done");
    });
    EXPECT_EQ(shown(got), shown(c.expected)) << c.name;
    EXPECT_EQ(manager.analysis_semaphore().available(), kAnalysisPermits) << c.name << ": the permit went back";
  }
}

TEST(PermittedWork, AThrowEndsOnlyThisRequest) {
  const replay::ReplayEngine replay;
  WaveSessionManager manager;
  const auto key = analysis_key("main", 3, 0);
  const auto ticket = manager.begin_unconstrained_request(key).value();
  const Outcome got = run_permitted_work(manager, replay, key, ticket, nullptr,
                                         []() -> Outcome { throw std::logic_error("broken invariant"); });
  // The exception's own text is not passed on: the caller gets the fixed worker failure, and the
  // permit returns although the work never did.
  EXPECT_EQ(shown(got), WaveCommandError::worker_failed().to_json());
  EXPECT_EQ(manager.analysis_semaphore().available(), kAnalysisPermits);
}

}  // namespace
}  // namespace vd::wave_session
