// Tick files, hand-made bar files and a log capture for the bar query and
// warm-up tests.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/market_data_source.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::tickbin::bartest {

namespace stdfs = std::filesystem;

// 2024-01-01 00:00 UTC, a Monday.
inline constexpr std::int64_t kT0 = 1'704'067'200'000'000'000;
inline constexpr std::int64_t kMinute = 60'000'000'000;
inline constexpr std::int64_t kHour = 60 * kMinute;

// ASSERT leaves only this helper, which must therefore return void; a calling test goes on unless
// it checks for the failure itself.
inline void write_tick_file(const stdfs::path& path, const std::vector<Tick>& ticks) {
  auto w = TickbinWriter::create(path, "EURUSD", 5);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->append_ticks(ticks).has_value());
  auto done = std::move(*w).finish();
  ASSERT_TRUE(done.has_value()) << done.error().display();
}

// Uses EXPECT because a function that returns a value cannot use ASSERT; the error text is
// recorded before value() is called.
inline MarketDataSource open_source(const stdfs::path& path) {
  auto s = MarketDataSource::open(path);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
  return std::move(s).value();
}

// A bar file with exactly these bars.
inline void write_bar_file(const stdfs::path& path, Granularity g, const std::vector<Bar>& bars) {
  stdfs::create_directories(path.parent_path());
  auto w = BarFileWriter::create(path, g);
  ASSERT_TRUE(w.has_value());
  // The writer refuses a start that does not increase, so the bars must come in order and without
  // duplicates.
  for (const Bar& b : bars) ASSERT_TRUE(w->append_bar(b).has_value());
  ASSERT_TRUE(std::move(*w).finish().has_value());
}

// With open 1.0 this gives high 1.5, low 0.5 and close 1.25, so open and close lie between low and
// high.
inline Bar bar(std::int64_t start, double open, std::uint32_t ticks = 1) {
  return Bar{start, open, open + 0.5, open - 0.5, open + 0.25, ticks, 0};
}

// Collects log records while alive.
class LogCapture {
 public:
  // The record list is shared by all captures, so it is emptied here and a second capture must not
  // overlap the first. The callbacks hold no pointer to this object and the recording one takes
  // the mutex, because warm-up threads log too.
  LogCapture() {
    std::lock_guard lock(mutex());
    lines().clear();
    log::set_backend({[](log::Level, std::string_view) { return true; },
                      [](log::Level level, std::string_view target, std::string_view message) {
                        std::lock_guard guard(mutex());
                        lines().push_back(std::string(log::level_name(level)) + " " + std::string(target) + ": " +
                                          std::string(message));
                      }});
  }
  ~LogCapture() { log::set_backend({}); }
  // Empties the list as it returns it, so the next call gives only later records.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex());
    return std::exchange(lines(), {});
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

}  // namespace vd::tickbin::bartest
