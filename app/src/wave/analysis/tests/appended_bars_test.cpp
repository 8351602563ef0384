#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "wave/analysis/orchestration.hpp"
#include "wave/analysis/response.hpp"
#include "wave/snapshot/replay_snapshot.hpp"
#include "wave/tests/analysis_fixture.hpp"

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
// whose engine searches every step again (the seed's search stages and anchor
// runs withheld), and steps that moved no pivot of a frame do take the reused
// stages. The walks: an hourly primary, and the page's default of a 5-minute
// primary whose 1-minute lower frame is at its bar limit, so that its window
// slides with each step and its search takes anchor runs at moved bars.
TEST(WaveAnalysisOrchestration, AppendedBarsAnswerWithTheBytesOfAWholeSearch) {
  using wave_core::incremental::IncrementalAnalysis;
  struct Walk {
    tickbin::Granularity primary;
    std::uint64_t cursor, step, long_step;  // in ticks, one a minute
    int steps;
    bool slides;  // a frame at its bar limit takes moved runs
  };
  const Walk walks[] = {{tickbin::Granularity::H1, 18'000, 60, 600, 100, false},
                        {tickbin::Granularity::M5, 27'600, 1, 10, 30, true}};
  auto& s = month();
  for (const Walk& walk : walks) {
    SCOPED_TRACE(static_cast<int>(walk.primary));
    WaveSessionManager reusing, searching;
    std::atomic<int> reused{0}, moved{0};
    const IncrementalEngine counted = [&](wave_core::incremental::IncrementalRequest r,
                                          const wave_core::constraints::ConstraintSet* c,
                                          const wave_core::CancelFlag* cancel) {
      const auto stages = r.seed ? r.seed->seed_state.c_windows : nullptr;
      auto out = default_incremental_engine()(std::move(r), c, cancel);
      if (out && stages && out->seed_state.c_windows == stages) ++reused;
      if (out && out->seed_state.anchor_runs) {
        const auto& book = *out->seed_state.anchor_runs;
        const bool any = std::any_of(book.runs.begin(), book.runs.end(),
                                     [&](const auto& entry) { return entry.second->origin != book.origin; });
        if (any) ++moved;
      }
      return out;
    };
    const IncrementalEngine whole = [](wave_core::incremental::IncrementalRequest r,
                                       const wave_core::constraints::ConstraintSet* c,
                                       const wave_core::CancelFlag* cancel) {
      if (r.seed) {
        auto copy = std::make_shared<IncrementalAnalysis>(*r.seed);
        copy->seed_state.c_windows = nullptr;
        copy->seed_state.anchor_runs = nullptr;
        r.seed = std::move(copy);
      }
      return default_incremental_engine()(std::move(r), c, cancel);
    };
    auto request = testing::hourly_request(s.id());
    request.primary_granularity = walk.primary;
    std::uint64_t cursor = walk.cursor;
    for (int step = 0; step < walk.steps; ++step) {
      cursor += step % 10 == 9 ? walk.long_step : walk.step;
      s.at(cursor);
      auto a = analyze_request(reusing, s.engine(), request, counted);
      auto b = analyze_request(searching, s.engine(), request, whole);
      ASSERT_TRUE(a && b) << step;
      ASSERT_TRUE(a->bytes && b->bytes) << step;
      ASSERT_EQ(*a->bytes, *b->bytes) << "step " << step << " cursor " << cursor;
    }
    EXPECT_GT(reused.load(), 0);
    if (walk.slides) {
      EXPECT_GT(moved.load(), 0);
    }
  }
}

// A window that grew by bars (a frame below its bar limit, the cursor moving on)
// keeps the settings its seed was made under: the engine takes a seed only under
// the same settings, so a ceiling that followed the window's length would send
// every such step to a whole search.
TEST(WaveAnalysisOrchestration, AWindowThatGrewKeepsTheSettingsOfItsSeed) {
  const FrameRunSettings settings{0.00001};
  const auto settings_of = [&](std::size_t bars) {
    LoadedWaveFrame frame;
    frame.wave_bars.resize(bars);
    return wave_core::incremental::settings_fingerprint(incremental_request(frame, settings, nullptr).config);
  };
  const std::string first = settings_of(500);
  for (const std::size_t bars : {501u, 510u, 19'999u, static_cast<unsigned>(kMaxFrameBars)}) {
    EXPECT_EQ(settings_of(bars), first) << bars;
  }
}

// A manager following the cursor takes unchanged candidates and parts of
// their texts from the runs before: every reply is the document written
// afresh from its own result, and every frame run is the run of the same
// engine output converted and written from nothing. The frames: the hourly
// primary with its higher and lower frames, and three frames of their own,
// two of them at a bar limit that their windows slide against.
TEST(WaveAnalysisOrchestration, RunsFollowingTheCursorWriteWhatAFreshConversionWrites) {
  auto& s = month();
  WaveSessionManager manager;
  const FrameRunSettings settings{1e-5, wave_core::RuleSet::classic(0), 32, 3};
  struct Followed {
    FrameRequest request;
    std::optional<WaveFrameRun> last;
  };
  std::vector<Followed> frames;
  for (const auto& [g, limit] : {std::pair{tickbin::Granularity::H1, 400}, {tickbin::Granularity::M15, 20'000},
                                 {tickbin::Granularity::M5, 300}}) {
    FrameRequest r;
    r.granularity = g;
    r.bar_limit = static_cast<std::uint64_t>(limit);
    frames.push_back({r, std::nullopt});
  }
  int shared_candidates = 0;
  std::uint64_t cursor = 18'000;
  for (int step = 0; step < 100; ++step) {
    cursor += step % 10 == 9 ? 150 : 15;
    s.at(cursor);
    auto reply = analyze_request(manager, s.engine(), testing::hourly_request(s.id()));
    ASSERT_TRUE(reply && reply->bytes && reply->response) << step;
    ASSERT_EQ(*reply->bytes, analysis_response_text(*reply->response)) << "step " << step;

    const auto view = capture_replay_cursor(s.engine(), s.id()).value().cursor_view();
    for (auto& f : frames) {
      auto loaded = prepare_frame(view, f.request);
      ASSERT_TRUE(loaded && *loaded) << step;
      const WaveFrameRun* last = f.last ? &*f.last : nullptr;
      // The same seed without the public frame and text: nothing to take.
      std::optional<WaveFrameRun> bare;
      if (last != nullptr) bare = WaveFrameRun{last->frame_key, last->frame_result_id, last->engine_state, nullptr, nullptr};
      auto run = run_incremental_automatic(default_incremental_engine(), **loaded, settings, last, new_request_token());
      auto fresh = run_incremental_automatic(default_incremental_engine(), **loaded, settings, bare ? &*bare : nullptr,
                                             new_request_token());
      ASSERT_TRUE(run && fresh) << step;
      ASSERT_EQ(*run->result, *fresh->result) << "step " << step << " " << run->frame_key;
      ASSERT_EQ(*run->result_text, *fresh->result_text) << "step " << step << " " << run->frame_key;
      ASSERT_EQ(run->frame_result_id, fresh->frame_result_id);
      if (last != nullptr) {
        for (const auto& c : run->result->candidates) {
          shared_candidates += std::count(last->result->candidates.begin(), last->result->candidates.end(), c) > 0;
        }
      }
      f.last = std::move(*run);
    }
  }
  // The walk did reach the case the reuse is for.
  EXPECT_GT(shared_candidates, 0);
}

}  // namespace
}  // namespace vd::wave_session
