// The built-in sample: the generated tick file and the command that opens it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>
#include <fstream>

#include "replay/sample.hpp"
#include "support.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/tick_file.hpp"

namespace vd::replay {
namespace {

using nlohmann::json;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// The tick checks and the CSV cases below are written as offsets from this bar's opening time.
constexpr std::int64_t kFirstBarNs = 1'771'956'000LL * kNsPerSecond;  // 2026-02-24T18:00:00Z

// The sample is 300 bars of 240 ticks, which gives the 72000; tick i belongs to bar i / 240. The
// first call has to generate the file, the second finds it in place, and the tick checks then read
// it directly instead of through a session.
TEST(BuiltInSample, FirstCallWritesTheTickFileAndLaterCallsReuseIt) {
  TempDir app;
  testing::ReplayDesk desk(app / "nested" / "app");
  const auto first = desk.call("jvr_open_sample");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.value.at("symbol"), "EURUSD");
  EXPECT_EQ(first.value.at("digits"), 5);
  EXPECT_EQ(first.value.at("tickCount"), 72000);

  const auto path = app / "nested" / "app" / kSampleFileName;
  // 72000 x 24 + 128 = 1'728'128, so a changed record size or tick count shows up here.
  EXPECT_EQ(std::filesystem::file_size(path), 1'728'128u);
  const auto written = std::filesystem::last_write_time(path);
  const auto second = desk.call("jvr_open_sample");
  ASSERT_TRUE(second.ok);
  EXPECT_NE(second.value.at("id"), first.value.at("id"));
  // An unchanged modification time shows that the second call did not write the file again,
  // although it got a session id of its own.
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
  // No leftovers: opening also starts the bar-cache warm-up beside the
  // sample, so wait for it and look only for temporary files.
  tickbin::wait_for_bar_cache_warmups();
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }

  auto file = tickbin::TickFile::open(path);
  ASSERT_TRUE(file);
  const auto ticks = file->ticks();
  EXPECT_EQ(ticks[0].time_ns, kFirstBarNs);
  EXPECT_EQ(ticks[0].bid, 1.17856);
  // The comparison is exact, so the expected ask is spelled as the sum; a rounded literal could
  // differ in the last bit.
  EXPECT_EQ(ticks[0].ask, 1.17856 + 0.00012);
  // A bar's ticks lie 239 steps apart from its opening to its last nanosecond: (14'400'000'000'000
  // - 1) / 239 rounds down to 60'251'046'025.
  EXPECT_EQ(ticks[1].time_ns, kFirstBarNs + 60'251'046'025);
  // The expected bid is rounded to seven decimals, hence a tolerance of half a unit in the last
  // one.
  EXPECT_NEAR(ticks[1].bid, 1.1785873, 5e-8);
  // The closing tick stands one nanosecond before the next bar opens, so it never shares a time
  // with tick 240.
  EXPECT_EQ(ticks[239].time_ns, kFirstBarNs + 4 * 3600 * kNsPerSecond - 1);
  EXPECT_EQ(ticks[239].bid, 1.17738);
  EXPECT_EQ(ticks[240].time_ns, kFirstBarNs + 4 * 3600 * kNsPerSecond);
  EXPECT_EQ(ticks[240].bid, 1.17734);
  EXPECT_EQ(ticks[71999].time_ns, 1'778'000'400LL * kNsPerSecond - 1);  // 2026-05-05T16:59:59.999999999Z
  EXPECT_EQ(ticks[71999].bid, 1.16964);
  // The last bar before the first weekend reaches up to Sunday 21:59:59.999999999.
  EXPECT_EQ(ticks[18 * 240 + 239].time_ns, 1'772'402'400LL * kNsPerSecond - 1);

  // Every bid within its bar, times never decreasing.
  auto bars = parse_sample_csv(kSampleCsv);
  ASSERT_TRUE(bars);
  // The loop depends on this count: tick 71999 looks up bar 299.
  ASSERT_EQ(bars->size(), 300u);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const SampleBar& bar = (*bars)[i / 240];
    ASSERT_GE(ticks[i].bid, bar.low) << i;
    ASSERT_LE(ticks[i].bid, bar.high) << i;
    if (i > 0) {
      ASSERT_LE(ticks[i - 1].time_ns, ticks[i].time_ns) << i;
    }
  }
}

// Two processes on one data folder create the sample at the same moment:
// neither removes the other's temporary file, both open the result.
TEST(BuiltInSample, TwoProcessesCreatingItTogetherBothOpenIt) {
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    TempDir app;
    // Both children block reading this pipe until the parent writes, so neither gets a head start
    // from being forked first.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < 2; ++k) {
      // The child leaves only through _exit, so it runs none of the destructors or exit handlers
      // copied from the parent. Its code tells the failing step: 3 for the gate, 1 for
      // ensure_sample, 2 for opening the result.
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(gate[1]);
        char go = 0;
        // With its own copy of the write end closed, a child can see end of file and exit with 3
        // instead of waiting for itself.
        if (::read(gate[0], &go, 1) != 1) ::_exit(3);
        auto path = ensure_sample(app.path());
        if (!path) ::_exit(1);
        ::_exit(tickbin::TickFile::open(*path) ? 0 : 2);
      }
      ASSERT_GT(child, 0);
      children.push_back(child);
    }
    ::close(gate[0]);
    // Two bytes, because each child consumes exactly one.
    ASSERT_EQ(::write(gate[1], "go", 2), 2);  // both start now
    ::close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(tickbin::TickFile::open(app / std::string(kSampleFileName)));
  }
}

TEST(BuiltInSample, EmbeddedBarsHaveTheDocumentedShape) {
  EXPECT_EQ(kSampleCsv.size(), 15'707u);
  auto bars = parse_sample_csv(kSampleCsv);
  ASSERT_TRUE(bars);
  int rising = 0;
  // Both start outside the price range, so the first bar replaces them.
  double low = 10, high = 0;
  for (std::size_t i = 0; i < bars->size(); ++i) {
    const SampleBar& b = (*bars)[i];
    // A bar that closes where it opened counts as rising.
    rising += b.close >= b.open;
    low = std::min(low, b.low);
    high = std::max(high, b.high);
    if (i) {
      const std::int64_t gap = b.time_ns - (*bars)[i - 1].time_ns;
      // Bars are four hours apart except over weekends: Friday 18:00 to Sunday 22:00 is 52 hours,
      // and 51 is the same break an hour shorter.
      EXPECT_TRUE(gap == 4 * 3600 * kNsPerSecond || gap == 51 * 3600 * kNsPerSecond || gap == 52 * 3600 * kNsPerSecond) << i;
    }
  }
  EXPECT_EQ(rising, 150);
  EXPECT_EQ(low, 1.1411);
  EXPECT_EQ(high, 1.18492);
}

TEST(BuiltInSample, WhatStandsAtThePathIsOpenedAsItIs) {
  TempDir app;
  std::filesystem::create_directories(app.path());
  { std::ofstream(app.path() / kSampleFileName) << "not a tick file"; }
  // A temporary file left by a killed generation does not count and is cleared.
  testing::ReplayDesk desk(app.path());
  const auto a = desk.call("jvr_open_sample");
  EXPECT_FALSE(a.ok);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(a.value.get<std::string>().rfind("tickbin: ", 0), 0u) << a.text;

  // With the bad file gone, the next call has to generate the sample, and that is when leftovers
  // are cleared.
  std::filesystem::remove(app.path() / kSampleFileName);
  // Its writer's pid must name no running process (pids are reused on a busy machine).
  pid_t gone = 4242;
  while (::kill(gone, 0) == 0 || errno != ESRCH) ++gone;
  // The name carries the writer's pid after the sample's file name. Signal 0 above only probes,
  // and ESRCH alone proves that no such process exists.
  const auto stale = app / (std::string(kSampleFileName) + "." + std::to_string(gone) + ".1700000000000.tmp");
  { std::ofstream(stale) << "half"; }
  EXPECT_TRUE(desk.call("jvr_open_sample").ok);
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(BuiltInSample, CsvErrors) {
  const std::string header = "time,open,high,low,close\n";
  struct Case {
    std::string body;
    // Only the start of the message is compared; entries ending in a colon and a space leave the
    // detail after it open.
    std::string error;
  } cases[] = {
      {"2026-02-24T18:00:00Z,1,2,0.5\n", "sample csv line 2 has 4 columns"},
      {"2026-02-24 18:00,1,2,0.5,1\n", "sample csv line 2 invalid time: "},
      {"2026-02-30T18:00:00Z,1,2,0.5,1\n", "sample csv line 2 invalid time: "},
      {"2026-02-24T18:00:00Z,1,x,0.5,1\n", "sample csv line 2 invalid price: "},
      {"2026-02-24T18:00:00Z,1,1e999,0.5,1\n", "sample csv line 2 non-finite price"},
      {"\n  \n2026-02-24T18:00:00Z,1,2,1.5,1\n", "sample csv line 4 has invalid OHLC range"},
      {"\r\n", "sample csv has no rows"},
  };
  for (const Case& c : cases) {
    auto r = parse_sample_csv(header + c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  // Offsets and fractions are honoured; equal times keep their text order.
  auto r = parse_sample_csv(header + " 2026-02-24T20:00:00.5+02:00 , 1 ,2,0.5,1.5\r\n2026-02-24T18:00:00.5Z,1,2,0.5,1");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // 20:00:00.5 at +02:00 is 18:00:00.5 UTC, the same instant as the second row.
  EXPECT_EQ((*r)[0].time_ns, kFirstBarNs + kNsPerSecond / 2);
  EXPECT_EQ((*r)[1].time_ns, kFirstBarNs + kNsPerSecond / 2);
  // The times are equal, so the close tells the rows apart: 1.5 belongs to the one written first.
  EXPECT_EQ((*r)[0].close, 1.5);
}

}  // namespace
}  // namespace vd::replay
