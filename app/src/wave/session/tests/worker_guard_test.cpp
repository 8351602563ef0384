/*
 * Checks that run_guarded turns whatever a job throws into the WORKER_FAILED answer and hands
 * returned values and errors through as they are.
 */
#include "wave/session/worker_guard.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "wave_core/error.hpp"

namespace vd::wave_session {
namespace {

TEST(WaveWorkerGuard, ABrokenInvariantEndsTheJobAsWorkerFailed) {
  const auto thrown = run_guarded([]() -> WaveCommandResult<int> {
    throw wave_core::WaveInvariantError("path pivot missing from its graph");
  });
  ASSERT_FALSE(thrown);
  // The exception's own text is absent from the answer; it goes only to the log.
  EXPECT_EQ(thrown.error().to_json(),
            R"({"code":"WORKER_FAILED","correlationId":null,"details":null,"handling":"report",)"
            R"("message":"wave analysis worker failed"})");
  // An int is no std::exception, so this takes the catch-all branch.
  EXPECT_EQ(run_guarded([]() -> WaveCommandStatus { throw 7; }).error().code, WaveErrorCode::WorkerFailed);
  // Results and ordinary errors pass through unchanged.
  EXPECT_EQ(*run_guarded([]() -> WaveCommandResult<int> { return 5; }), 5);
  EXPECT_EQ(run_guarded([]() -> WaveCommandStatus { return vd::unexpected(WaveCommandError::cancelled()); }).error(),
            WaveCommandError::cancelled());
}

}  // namespace
}  // namespace vd::wave_session
