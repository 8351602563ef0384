// Where an analysis request's work runs: the engine on the wave blocking
// pool, never on the command's thread, and a broken invariant inside it ends
// the request as WORKER_FAILED with its permit returned.
#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "wave/analysis/orchestration.hpp"
#include "wave/tests/analysis_fixture.hpp"

namespace vd::wave_session {
namespace {

using testing::Session;

// One session shared by the whole program: it is built on the first call and its cursor is moved
// by the test, so a test must set the cursor it needs before asking for an analysis.
Session& ten_days() {
  static Session s(testing::minute_ticks(10));
  return s;
}

TEST(WaveAnalysisBlockingWork, TheEngineRunsOnThePoolAndAThrowIsAnsweredWorkerFailed) {
  auto& s = ten_days();
  s.at(11'000);
  const auto caller = std::this_thread::get_id();
  // The engine runs off the calling thread, so what it records is written under this mutex. The
  // checks further down read the set and the flag without it, after analyze_request has returned.
  std::mutex m;
  std::set<std::string> names;
  bool on_caller = false;
  const IncrementalEngine recording = [&](wave_core::incremental::IncrementalRequest r,
                                          const wave_core::constraints::ConstraintSet* c,
                                          const wave_core::CancelFlag* cancel) {
    // Linux limits a thread name to 16 bytes with its terminating zero, so this buffer holds any
    // name the call can give.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::lock_guard lock(m);
      names.insert(name);
      on_caller |= std::this_thread::get_id() == caller;
    }
    return default_incremental_engine()(std::move(r), c, cancel);
  };
  WaveSessionManager manager;
  auto ok = analyze_request(manager, s.engine(), testing::hourly_request(s.id()), recording);
  ASSERT_TRUE(ok) << ok.error().to_json();
  EXPECT_FALSE(on_caller);
  // Without this the loop below would pass over an empty set and prove nothing.
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) EXPECT_TRUE(n.starts_with(kWaveBlockingThreadPrefix)) << n;

  // The explicit return type is needed: a body that only throws would deduce void, which does not
  // convert to the engine's signature.
  const IncrementalEngine throwing = [](wave_core::incremental::IncrementalRequest, const wave_core::constraints::ConstraintSet*,
                                        const wave_core::CancelFlag*) -> wave_core::WaveResult<wave_core::incremental::IncrementalAnalysis> {
    throw std::logic_error("broken invariant");
  };
  // A manager of its own, so that nothing the successful request left in the first one can stand
  // in for calling the throwing engine.
  WaveSessionManager fresh;
  auto failed = analyze_request(fresh, s.engine(), testing::hourly_request(s.id()), throwing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, WaveErrorCode::WorkerFailed);
  // A permit kept on the failing path would leave the count one short here.
  EXPECT_EQ(fresh.analysis_semaphore().available(), kAnalysisPermits);
}

}  // namespace
}  // namespace vd::wave_session
