#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "analysis_fixture.hpp"
#include "wave/analysis/orchestration.hpp"
#include "wave/analysis/response.hpp"

// A long differential of plain engine logic (two hundred analyses of three
// frames): a program of its own, run in the release build, where the
// sanitizers would add no check to it and multiply its time.
namespace vd::wave_session {
namespace {

using testing::Session;

// 30 days of minutes.
Session& month() {
  static Session s(testing::minute_ticks(30));
  return s;
}

// The cursor walking on by one bar, and every tenth step by ten, with the
// higher and lower frames: each reply is, byte for byte, the reply of a run
// whose engine searches every step again (the seed's search stages withheld),
// and steps that moved no pivot of a frame do take the reused stages.
TEST(WaveAnalysisOrchestration, AppendedBarsAnswerWithTheBytesOfAWholeSearch) {
  using wave_core::incremental::IncrementalAnalysis;
  auto& s = month();
  WaveSessionManager reusing, searching;
  std::atomic<int> reused{0};
  const IncrementalEngine counted = [&](wave_core::incremental::IncrementalRequest r,
                                        const wave_core::constraints::ConstraintSet* c,
                                        const wave_core::CancelFlag* cancel) {
    const auto stages = r.seed ? r.seed->seed_state.c_windows : nullptr;
    auto out = default_incremental_engine()(std::move(r), c, cancel);
    if (out && stages && out->seed_state.c_windows == stages) ++reused;
    return out;
  };
  const IncrementalEngine whole = [](wave_core::incremental::IncrementalRequest r,
                                     const wave_core::constraints::ConstraintSet* c, const wave_core::CancelFlag* cancel) {
    if (r.seed) {
      auto copy = std::make_shared<IncrementalAnalysis>(*r.seed);
      copy->seed_state.c_windows = nullptr;
      r.seed = std::move(copy);
    }
    return default_incremental_engine()(std::move(r), c, cancel);
  };
  std::uint64_t cursor = 18'000;
  for (int step = 0; step < 100; ++step) {
    cursor += step % 10 == 9 ? 600 : 60;  // one tick a minute: 60 ticks are one primary bar
    s.at(cursor);
    auto a = analyze_request(reusing, s.engine(), testing::hourly_request(s.id()), counted);
    auto b = analyze_request(searching, s.engine(), testing::hourly_request(s.id()), whole);
    ASSERT_TRUE(a && b) << step;
    ASSERT_TRUE(a->bytes && b->bytes) << step;
    ASSERT_EQ(*a->bytes, *b->bytes) << "step " << step << " cursor " << cursor;
  }
  EXPECT_GT(reused.load(), 0);
}

}  // namespace
}  // namespace vd::wave_session
