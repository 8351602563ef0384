#include "bars/bar_commands.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "bars/tests/desk.hpp"
#include "broker_core/snapshot.hpp"
#include "common/float_text.hpp"
#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "replay/engine.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/session_bars.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::bars {
namespace {

namespace stdfs = std::filesystem;
using tickbin::Granularity;

constexpr std::int64_t kT0 = 1'704'067'200'000'000'000;  // 2024-01-01 00:00 UTC
constexpr std::int64_t kMinute = 60'000'000'000;

std::vector<tickbin::Tick> ticks_over_hours(int hours) {
  std::vector<tickbin::Tick> ticks;
  for (int k = 0; k < hours * 6; ++k) {
    const double bid = 1.1 + 0.0001 * (k % 13);
    // 0.25 ms past each ten minutes, so the sub-millisecond part shows.
    ticks.push_back({kT0 + k * 10 * kMinute + 250'000, bid, bid + 0.0002});
  }
  return ticks;
}

void write_ticks(const stdfs::path& path, const std::vector<tickbin::Tick>& ticks) {
  auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->append_ticks(ticks));
  ASSERT_TRUE(std::move(*w).finish());
}

std::string expected_json(const std::vector<tickbin::Tick>& ticks, std::size_t from, std::size_t to, Granularity g) {
  std::vector<wave_global::SessionBar> bars;
  for (const auto& b : tickbin::aggregate_ticks_to_bars(std::span(ticks).subspan(from, to - from), g)) {
    bars.push_back({static_cast<double>(b.start_ns / 1'000'000), b.open, b.high, b.low, b.close, b.tick_count});
  }
  return bars_json(bars);
}

TEST(GetBars, AnswersFromTicksAndThenFromTheWarmedUpCaches) {
  testing::TempDir dir;
  const auto path = dir / "EURUSD.tickbin";
  const auto ticks = ticks_over_hours(5);
  write_ticks(path, ticks);
  Desk desk;
  const auto id = desk.open(path);
  // Opening started the warm-up; once it is done every sidecar is there.
  tickbin::wait_for_bar_cache_warmups();
  for (Granularity g : tickbin::kAllGranularities) EXPECT_TRUE(stdfs::exists(tickbin::bar_cache_sidecar_path(path, g)));

  const double start_ms = static_cast<double>(kT0 / 1'000'000) + 25 * 60'000.0;  // inside hour 0, tick 3 onwards
  const double end_ms = static_cast<double>(kT0 / 1'000'000) + 265 * 60'000.0;   // inside hour 4, up to tick 26
  struct Case {
    const char* name;
    nlohmann::json args;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"bounds inside buckets", {{"granularity", "1h"}, {"startMs", start_ms}, {"endMs", end_ms}},
       expected_json(ticks, 3, 27, Granularity::H1)},
      {"null bounds are no bounds", {{"granularity", "15m"}, {"startMs", nullptr}, {"endMs", nullptr}},
       expected_json(ticks, 0, ticks.size(), Granularity::M15)},
      {"absent bounds", {{"granularity", "1mn"}}, expected_json(ticks, 0, ticks.size(), Granularity::MN1)},
      {"end before start", {{"granularity", "1m"}, {"startMs", end_ms}, {"endMs", start_ms}}, "[]"},
      {"start after the data", {{"granularity", "1d"}, {"startMs", start_ms * 2}}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json args = c.args;
    args["projectId"] = id;
    const auto r = desk.call("jvr_get_bars", args);
    ASSERT_TRUE(r.ok()) << r.data;
    EXPECT_EQ(r.data, c.reply);
  }
  // The key order and number forms of one bar.
  const auto one = desk.call("jvr_get_bars", {{"projectId", id}, {"granularity", "1h"}, {"endMs", start_ms - 20 * 60'000.0}});
  EXPECT_EQ(one.data, "[{\"timeMs\":1704067200000.0,\"open\":1.1,\"high\":1.1,\"low\":1.1,\"close\":1.1,\"tickCount\":1}]");
}

// Tick times that the app reports, used as bounds, select exactly the ticks
// from the start (included) to the end (excluded) in 2024, where ms x 1e6 in
// floating point would move a bound past the tick that it names.
TEST(GetBars, ReportedTickTimesAreExactBounds) {
  testing::TempDir dir;
  const auto path = dir / "EURUSD.tickbin";
  std::vector<tickbin::Tick> ticks;
  for (int i = 0; i < 200; ++i) {
    // Odd and even whole milliseconds, with pairs of equal times.
    const std::int64_t ms = 1 + 7 * i - (i % 4 == 3 ? 7 : 0);
    ticks.push_back({kT0 + ms * 1'000'000, 1.1, 1.1002});
  }
  write_ticks(path, ticks);
  Desk desk;
  const auto opened = desk.call("jvr_open_tickbin", {{"path", path.string()}});
  ASSERT_TRUE(opened.ok()) << opened.data;
  const auto id = nlohmann::json::parse(opened.data).at("id").get<std::uint64_t>();
  const auto reported =
      nlohmann::json::parse(desk.call("jvr_get_ticks", {{"projectId", id}, {"start", 0}, {"count", ticks.size()}}).data);
  auto first_at = [&](std::size_t i) {
    while (i > 0 && ticks[i - 1].time_ns == ticks[i].time_ns) --i;
    return i;
  };
  for (std::size_t k = 0; k + 5 < ticks.size(); ++k) {
    const std::size_t m = k + 5;
    const auto r = desk.call("jvr_get_bars", {{"projectId", id}, {"granularity", "1m"},
                                              {"startMs", reported[k]["timeMs"]}, {"endMs", reported[m]["timeMs"]}});
    ASSERT_TRUE(r.ok()) << r.data;
    const auto bars = nlohmann::json::parse(r.data);
    ASSERT_EQ(bars.size(), 1u) << k;
    EXPECT_EQ(bars[0]["tickCount"], first_at(m) - first_at(k)) << "ticks " << k << " to " << m;
  }
  tickbin::wait_for_bar_cache_warmups();
}

// The warm-up an open starts waits for the file's first bar reply, so that
// it does not share the disk and the cores with it: it is let go once that
// reply is handed over, not while it is still being made.
TEST(GetBars, TheWarmUpBeginsOnceTheFirstReplyIsOut) {
  testing::TempDir dir;
  const auto path = dir / "EURUSD.tickbin";
  write_ticks(path, ticks_over_hours(5));
  Desk desk;
  const auto opened_at = std::chrono::steady_clock::now();
  const auto id = desk.open(path);
  bool waiting_at_reply = false;
  std::chrono::steady_clock::duration reply_after{};
  const auto r = desk.call("jvr_get_bars", {{"projectId", id}, {"granularity", "1m"}}, [&] {
    waiting_at_reply = tickbin::bar_cache_warmup_waiting(path);
    reply_after = std::chrono::steady_clock::now() - opened_at;
  });
  ASSERT_TRUE(r.ok()) << r.data;
  // Still waiting at the reply, unless the warm-up's grace ran out first.
  EXPECT_TRUE(waiting_at_reply || reply_after >= tickbin::kWarmupGrace);
  EXPECT_FALSE(tickbin::bar_cache_warmup_waiting(path));
  tickbin::wait_for_bar_cache_warmups();
}

// A long pass over ticks hands its bars over as it goes, and their text is
// written meanwhile: the reply is the one written after the pass, whether
// the file is in memory or read from the disk, for bars of every length.
TEST(GetBars, BarsWrittenDuringThePassGiveTheSameReply) {
  testing::TempDir dir;
  struct File {
    const char* name;
    std::size_t ticks;  // in memory the pass reports only below 4 MB of ticks; from the disk at any length
    bool cold;
  };
  for (const File f : {File{"in memory", 160'000, false}, File{"from the disk", 600'000, true}}) {
    SCOPED_TRACE(f.name);
    const auto path = dir / (std::string(f.cold ? "cold" : "warm") + ".tickbin");
    std::vector<tickbin::Tick> ticks;
    for (std::size_t k = 0; k < f.ticks; ++k) {
      const double bid = 1.1 + 0.00001 * static_cast<double>((k * 7919) % 997);
      ticks.push_back({kT0 + static_cast<std::int64_t>(k) * 1'300'000'000, bid, bid + 0.0002});
    }
    write_ticks(path, ticks);
    Desk desk;
    const auto id = desk.open(path);
    for (const Granularity g : {Granularity::M1, Granularity::H1, Granularity::D1}) {
      SCOPED_TRACE(std::string(tickbin::granularity_label(g)));
      // Bars from the ticks, not from caches the warm-up wrote.
      tickbin::stop_bar_cache_warmups();
      tickbin::wait_for_bar_cache_warmups();
      for (Granularity c : tickbin::kAllGranularities) stdfs::remove(tickbin::bar_cache_sidecar_path(path, c));
      if (f.cold) {
        auto file = fs::File::open_read(path);
        ASSERT_TRUE(file);
        ASSERT_EQ(::fdatasync(file->fd()), 0);
        ASSERT_EQ(::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_DONTNEED), 0);
      }
      const double start_ms = static_cast<double>(ticks[7].time_ns / 1'000'000);  // a whole millisecond
      const auto r = desk.call("jvr_get_bars", {{"projectId", id},
                                                {"granularity", std::string(tickbin::granularity_label(g))},
                                                {"startMs", start_ms}});
      ASSERT_TRUE(r.ok()) << r.data;
      const std::string want = expected_json(ticks, 7, ticks.size(), g);
      const auto diverge = std::mismatch(r.data.begin(), r.data.end(), want.begin(), want.end());
      EXPECT_TRUE(r.data == want) << r.data.size() << " bytes, " << want.size() << " expected; they part at byte "
                                  << (diverge.first - r.data.begin()) << ": "
                                  << std::string(diverge.first, std::min(diverge.first + 80, r.data.end()));
    }
  }
}

TEST(GetBars, RefusesOtherSpellingsAndUnknownSessions) {
  Desk desk;
  for (const char* label : {"H4", "1H", " 1h", "1h ", "", "60"}) {
    const auto r = desk.call("jvr_get_bars", {{"projectId", 1}, {"granularity", label}});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(nlohmann::json::parse(r.data).get<std::string>(),
              std::string("invalid granularity: ") + label + " (expected 1m / 5m / 15m / 30m / 1h / 4h / 1d / 1w / 1mn)");
  }
  const auto missing = desk.call("jvr_get_bars", {{"projectId", 99}, {"granularity", "1h"}});
  EXPECT_EQ(nlohmann::json::parse(missing.data).get<std::string>(), "project 99 not found");
}

TEST(GetBars, MillisecondBoundsBecomeNanoseconds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {1.5, 1'500'000},   {-1.5, -1'500'000}, {0.000001, 1},    {-0.000001, -1}, {0.0000014, 1},
      {1e300, kMax},      {-1e300, kMin},     {9.2e12, 9'200'000'000'000'000'000},
      {9'223'372'036'854.9, kMax}, {-9'223'372'036'854.9, kMin},
      {std::nan(""), 0},  {std::numeric_limits<double>::infinity(), 0},
      // 2024: whole milliseconds come back exactly (1e6 x ms would round these up by 64 or 128 ns).
      {1'704'067'200'001.0, 1'704'067'200'001'000'000}, {1'704'067'200'003.0, 1'704'067'200'003'000'000},
  };
  for (const auto& [ms, ns] : cases) EXPECT_EQ(broker::ms_to_ns(ms), ns) << ms;
}

}  // namespace
}  // namespace vd::bars

namespace vd::bars {
namespace {

// The reply as it was built before it was written in place.
std::string bars_json_appending(std::span<const wave_global::SessionBar> bars) {
  std::string out = "[";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& b = bars[i];
    if (i > 0) out += ',';
    out += "{\"timeMs\":";
    append_json_number(out, b.time_ms);
    out += ",\"open\":";
    append_json_number(out, b.open);
    out += ",\"high\":";
    append_json_number(out, b.high);
    out += ",\"low\":";
    append_json_number(out, b.low);
    out += ",\"close\":";
    append_json_number(out, b.close);
    out += ",\"tickCount\":";
    out += std::to_string(b.tick_count);
    out += '}';
  }
  return out + "]";
}

TEST(BarsJson, SameBytesAsAppendingEachPiece) {
  std::mt19937_64 rng(5);
  std::vector<wave_global::SessionBar> bars;
  EXPECT_EQ(bars_json(bars), bars_json_appending(bars));
  for (int i = 0; i < 20'000; ++i) {
    const double price = static_cast<double>(rng() % 20'000'000) / std::pow(10.0, static_cast<double>(rng() % 7));
    const double time_ms = 1.1e12 + static_cast<double>(rng() % 1'000'000'000) + (i % 3 == 0 ? 0.000125 : 0);
    const double extreme = i % 101 == 0 ? 1e17 : i % 103 == 0 ? -2.5e-9 : price;
    bars.push_back({time_ms, price, price * 1.01, extreme, price * 0.999,
                    i % 50 == 0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(rng() % 5000)});
  }
  EXPECT_EQ(bars_json(bars), bars_json_appending(bars));
}

// A price equal to an earlier one of the same bar is copied from that text:
// every pattern of equal prices among open, high, low and close, drawn from
// values whose texts differ in length, sign or form (0.0 and -0.0 are equal
// doubles with different texts; NaN equals nothing but has one text).
TEST(BarsJson, RepeatedPricesOfABarGiveTheSameBytes) {
  const double values[] = {1.23456,
                           1.2345600000000001,
                           0.0,
                           -0.0,
                           -0.000012345678901234567,
                           -1.2345678901234567e+300,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           7.0};
  constexpr int kValues = sizeof values / sizeof values[0];
  std::mt19937_64 rng(11);
  std::vector<wave_global::SessionBar> bars;
  for (int pattern = 0; pattern < 4 * 4 * 4 * 4; ++pattern) {
    // Each price takes one of four slots; slots take values at random.
    for (int i = 0; i < 20; ++i) {
      double slot[4];
      for (double& v : slot) v = values[rng() % kValues];
      auto at = [&](int k) { return slot[(pattern >> (2 * k)) & 3]; };
      bars.push_back({1.1e12 + static_cast<double>(i), at(0), at(1), at(2), at(3), static_cast<std::uint32_t>(i)});
    }
  }
  EXPECT_EQ(bars_json(bars), bars_json_appending(bars));
}

// The command writes the stored bars directly: the same bytes as turning them
// into session bars first (times through ns_to_ms, with sub-millisecond parts
// and before 1970), at every timeframe's bar shape.
TEST(BarsJson, StoredBarsGiveTheSameBytesAsSessionBars) {
  std::mt19937_64 rng(23);
  std::vector<tickbin::Bar> stored;
  for (int i = 0; i < 20'000; ++i) {
    const double open = static_cast<double>(rng() % 20'000'000) / std::pow(10.0, static_cast<double>(rng() % 7));
    const double noise = i % 2 ? std::ldexp(static_cast<double>(rng() % 1000), -60) : 0.0;
    const double high = rng() % 3 == 0 ? open : open * 1.01 + noise;
    const double low = rng() % 3 == 0 ? open : open * 0.98 - noise;
    const double close = rng() % 4 == 0 ? high : rng() % 3 == 0 ? low : open * 0.999 + noise;
    const auto start = static_cast<std::int64_t>(rng() % 4'000'000'000'000'000'000) - 1'000'000'000'000'000'000;
    const std::int64_t start_ns = i % 3 == 0 ? start : start / 1'000'000 * 1'000'000;
    stored.push_back({start_ns, open, high, low, close, static_cast<std::uint32_t>(rng() >> 32), 0});
  }
  std::vector<wave_global::SessionBar> session;
  for (const tickbin::Bar& b : stored) {
    session.push_back({broker::ns_to_ms(b.start_ns), b.open, b.high, b.low, b.close, b.tick_count});
  }
  EXPECT_EQ(bars_json(std::span<const tickbin::Bar>(stored)), bars_json_appending(session));
  EXPECT_EQ(bars_json(std::span<const tickbin::Bar>()), "[]");
}

// Room for each bar is set aside before its numbers are written: the longest
// numbers and counts there are (the positional form at its smallest exponent,
// the exponent form, 2^32 - 1 ticks), alone and between short ones, fit in it
// and give the same text.
TEST(BarsJson, LongestNumbersFitTheirRoom) {
  constexpr auto kMaxCount = std::numeric_limits<std::uint32_t>::max();
  const wave_global::SessionBar longest = {-1.2345678901234567e-300, -0.000012345678901234567, -1.2345678901234567e+300,
                                           -9007199254740991.0, -0.12345678901234567, kMaxCount};
  const wave_global::SessionBar shortest = {0.0, 1.0, 2.0, -0.0, 3.0, 0};
  // 16,387 bars are written in four runs at once, each run's room ending
  // where the next one's begins.
  for (const std::size_t count : {1, 2, 7, 100, 16387}) {
    for (const bool longest_first : {true, false}) {
      std::vector<wave_global::SessionBar> bars;
      for (std::size_t i = 0; i < count; ++i) bars.push_back((i < count / 2) == longest_first ? longest : shortest);
      EXPECT_EQ(bars_json(bars), bars_json_appending(bars)) << count << (longest_first ? " longest first" : "");
    }
  }
}

}  // namespace
}  // namespace vd::bars
