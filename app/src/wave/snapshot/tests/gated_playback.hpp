// Playback whose waits between ticks are gates a test opens, so that a wave
// request can be made to see the replay cursor advance, stop or jump at an
// exact point while it runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "replay/engine.hpp"
#include "replay/events.hpp"
#include "replay/playback.hpp"

namespace vd::wave_session::testing {

// At a speed where a tick is followed by exactly one wait (the wait shorter
// than one slice), after run_to(k) the playback stands k ticks past where it
// started, held in its k-th wait.
class GatedClock final : public replay::PlaybackClock {
 public:
  void sleep_ns(std::uint64_t) override {
    std::unique_lock lock(mutex_);
    ++reached_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || allowed_ > reached_; });
  }
  void run_to(std::uint64_t waits) {
    std::unique_lock lock(mutex_);
    allowed_ = waits;
    changed_.notify_all();
    changed_.wait(lock, [&] { return reached_ >= waits; });
  }
  // Lets every wait pass (for a pause, which joins the thread); closing it
  // again starts the count afresh for the next playback.
  void open(bool on) {
    std::lock_guard lock(mutex_);
    open_ = on;
    if (!on) allowed_ = reached_ = 0;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t reached_ = 0;
  std::uint64_t allowed_ = 0;
  bool open_ = false;
};

class NoEvents final : public replay::ReplayEventSink {
 public:
  void on_tick(const replay::TickEvent&) override {}
  void on_tick_batch(std::uint64_t, std::span<const replay::TickEvent>) override {}
  void on_finished(std::uint64_t) override {}
  void on_account_tick(replay::AccountTickEvent) override {}
};

inline replay::PlaybackRunner gated_playback(std::shared_ptr<GatedClock> clock) {
  replay::PlaybackRunner r;
  r.clock = std::move(clock);
  r.start_thread = [](std::function<void()> body) -> Result<std::thread, std::string> { return std::thread(std::move(body)); };
  return r;
}

// Pauses where the playback stands: the stop flag is set before the gate
// opens, so it does not run on to the end.
inline void pause_gated(replay::ReplayEngine& engine, std::uint64_t id, GatedClock& clock) {
  std::thread pausing([&] { EXPECT_TRUE(engine.pause(id)); });
  while (engine.play_state(id)->playing) std::this_thread::yield();
  clock.open(true);
  pausing.join();
  clock.open(false);
}

}  // namespace vd::wave_session::testing
