// A replay session over generated minute ticks, and engines for the tests:
// one that counts its calls and records whether it was seeded, one that
// fails chosen frames, one that holds its first call at a gate.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/testing/temp_dir.hpp"
#include "replay/engine.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "wave/analysis/frame_run.hpp"
#include "wave/commands/requests.hpp"

namespace vd::wave_session::testing {

inline constexpr std::int64_t kSecond = 1'000'000'000;
inline constexpr std::int64_t kMinute = 60 * kSecond;
inline constexpr std::int64_t kDay = 1440 * kMinute;
inline constexpr std::int64_t kMonday = 1'704'067'200 * kSecond;  // 2024-01-01 00:00 UTC

// `days` of one tick per minute, weekends left out, a slow wave in the price
// so the engine finds swings.
// The page's request of a one-hour primary frame, with or without its higher
// and lower frames.
inline wave_commands::WaveAnalyzeRequest hourly_request(std::uint64_t project, bool multi_timeframe = true,
                                                        std::string scope = "main") {
  wave_commands::WaveAnalyzeRequest r;
  r.project_id = project;
  r.primary_granularity = tickbin::Granularity::H1;
  r.analysis_scope = std::move(scope);
  r.overrides = wave_commands::WaveAnalyzeOverrides{};
  r.overrides->multi_timeframe_enabled = multi_timeframe;
  return r;
}

inline std::vector<tickbin::Tick> minute_ticks(int days) {
  std::vector<tickbin::Tick> out;
  for (int day = 0; day < days; ++day) {
    if (day % 7 == 5 || day % 7 == 6) continue;
    for (int m = 0; m < 1440; ++m) {
      const int i = day * 1440 + m;
      const double bid = 1.1 + 0.004 * std::sin(i / 700.0) + 0.0015 * std::sin(i / 97.0) + 0.0001 * (i % 7);
      out.push_back({kMonday + day * kDay + m * kMinute + 30 * kSecond, bid, bid + 0.0002});
    }
  }
  return out;
}

class Session {
 public:
  explicit Session(const std::vector<tickbin::Tick>& ticks, int digits = 5, replay::PlaybackRunner runner = {})
      : engine_(std::move(runner)), count_(ticks.size()) {
    const auto path = dir_ / "EURUSD.tickbin";
    auto w = tickbin::TickbinWriter::create(path, "EURUSD", digits);
    EXPECT_TRUE(w && w->append_ticks(ticks) && std::move(*w).finish());
    auto opened = engine_.open_session(path, std::nullopt);
    EXPECT_TRUE(opened);
    id_ = opened ? opened->id : 0;
    tickbin::wait_for_bar_cache_warmups();
  }
  ~Session() { tickbin::wait_for_bar_cache_warmups(); }

  void at(std::uint64_t cursor) { EXPECT_TRUE(engine_.set_cursor(id_, cursor)); }
  replay::ReplayEngine& engine() { return engine_; }
  std::uint64_t id() const { return id_; }
  std::uint64_t tick_count() const { return count_; }

 private:
  vd::testing::TempDir dir_;
  replay::ReplayEngine engine_;
  std::uint64_t id_ = 0;
  std::uint64_t count_ = 0;
};

// The real engine, counted.
struct CountingEngine {
  std::atomic<int> calls{0};
  std::atomic<int> seeded{0};
  std::function<bool(const wave_core::incremental::IncrementalRequest&)> fail_when;

  IncrementalEngine engine() {
    return [this](wave_core::incremental::IncrementalRequest r, const wave_core::constraints::ConstraintSet* c,
                  const wave_core::CancelFlag* cancel) -> wave_core::WaveResult<wave_core::incremental::IncrementalAnalysis> {
      ++calls;
      if (r.seed) ++seeded;
      if (fail_when && fail_when(r)) {
        return unexpected(wave_core::WaveAnalysisError(wave_core::WaveAnalysisError::InvalidOhlc{3}));
      }
      return default_incremental_engine()(std::move(r), c, cancel);
    };
  }
};

// Holds every call until opened; counts the calls that arrived.
struct GatedEngine {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int arrived = 0;

  IncrementalEngine engine() {
    return [this](wave_core::incremental::IncrementalRequest r, const wave_core::constraints::ConstraintSet* c,
                  const wave_core::CancelFlag* cancel) {
      {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
      }
      return default_incremental_engine()(std::move(r), c, cancel);
    };
  }
  void wait_arrived(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return arrived >= n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

}  // namespace vd::wave_session::testing
