/*
 * Checks that the frame analysis gives the same result when it is repeated, raced against a cancel
 * flag or run beside another analysis. A reference run is dumped to text and later results are
 * compared with that text. The ClassicV5Standard runs share one cached bar series, while the
 * parallel test adds a second profile on a different series.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../frame_fixtures.hpp"
#include "wave_core/analysis.hpp"

namespace vd::wave_core {
namespace {

using testing::dump;
using testing::generated_series;
using testing::session_config;

constexpr FrameProfile kV5 = FrameProfile::ClassicV5Standard;

const std::vector<WaveBar>& bars_300() {
  // Built on the first call; C++ makes this initialisation thread-safe, so parallel analyses may
  // share the series.
  static const std::vector<WaveBar> bars = generated_series(300, 31);
  return bars;
}

WaveResult<FrameAnalysis> analyze_v5(const CancelFlag* flag) {
  const auto& bars = bars_300();
  return analysis::analyze(profile_rule_set(kV5), bars, bars.back().time_ms, session_config(kV5), flag);
}

// Another thread raises the flag at random instants of the analysis: every
// call ends either cancelled or with the whole, unchanged analysis.
TEST(FrameAnalysisConcurrency, CancelAtAnyInstantGivesCancelledOrTheWholeResult) {
  const auto reference = analyze_v5(nullptr);
  ASSERT_TRUE(reference);
  const std::string expected = dump(*reference);
  // The timed run comes second, so building the shared series is not part of the measured
  // duration.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(analyze_v5(nullptr));
  const auto typical = std::chrono::steady_clock::now() - t0;

  std::mt19937 rng(5);
  int cancelled = 0;
  int completed = 0;
  for (int i = 0; i < 50; ++i) {
    CancelFlag flag{0};
    // Delays reach 1.2 times the measured duration, so a flag may also come after the analysis has
    // ended. The fixed seed repeats the fractions, not the real instants.
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        typical * std::uniform_real_distribution<double>(0.0, 1.2)(rng));
    const std::uint8_t value = static_cast<std::uint8_t>(1 + i % 2);  // superseded or cancelled
    std::thread canceller([&flag, delay, value] {
      const auto until = std::chrono::steady_clock::now() + delay;
      while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
      flag.store(value, std::memory_order_relaxed);
    });
    auto r = analyze_v5(&flag);
    // The thread holds a reference to flag, so it must end before flag leaves scope, even when the
    // analysis finished first.
    canceller.join();
    if (r) {
      ++completed;
      EXPECT_EQ(dump(*r), expected);
    } else {
      ++cancelled;
      EXPECT_EQ(r.error().message(), "wave analysis was cancelled");
    }
  }
  // Timing decides the split, so no minimum is set for either outcome.
  EXPECT_EQ(cancelled + completed, 50);
}

// The same bars give the same analysis on every run and on parallel threads.
TEST(FrameAnalysisConcurrency, AnalysisIsDeterministicAcrossRunsAndThreads) {
  const auto first = analyze_v5(nullptr);
  ASSERT_TRUE(first);
  const std::string expected = dump(*first);
  for (int run = 0; run < 20; ++run) {
    auto again = analyze_v5(nullptr);
    ASSERT_TRUE(again);
    ASSERT_EQ(dump(*again), expected) << "run " << run;
  }
  const auto other_bars = generated_series(500, 77);
  const FrameProfile v4 = FrameProfile::ClassicV4Fast;
  auto other_alone = analysis::analyze(profile_rule_set(v4), other_bars, other_bars.back().time_ms, session_config(v4), nullptr);
  ASSERT_TRUE(other_alone);
  std::string in_thread_a, in_thread_b;
  std::thread a([&] {
    auto r = analyze_v5(nullptr);
    // A failed analysis leaves the string empty, which then fails the comparison after the joins.
    if (r) in_thread_a = dump(*r);
  });
  std::thread b([&] {
    auto r = analysis::analyze(profile_rule_set(v4), other_bars, other_bars.back().time_ms, session_config(v4), nullptr);
    if (r) in_thread_b = dump(*r);
  });
  a.join();
  b.join();
  EXPECT_EQ(in_thread_a, expected);
  EXPECT_EQ(in_thread_b, dump(*other_alone));
}

}  // namespace
}  // namespace vd::wave_core
