// Playback on real threads: a pause during a long wait, a second play, a
// close while playing, and trading commands racing a fast playback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "replay/rebuild.hpp"
#include "common/testing/wait.hpp"
#include "support.hpp"

namespace vd::replay {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using vd::testing::wait_until;

// Real threads, counted, each marking when its body has returned.
struct CountingRunner {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};

  PlaybackRunner runner() {
    PlaybackRunner r;
    r.start_thread = [this](std::function<void()> body) -> Result<std::thread, std::string> {
      started.fetch_add(1);
      return std::thread([this, body = std::move(body)] {
        body();
        ended.fetch_add(1);
      });
    };
    return r;
  }
};

struct ThreadDesk {
  TempDir data;
  CountingRunner threads;
  testing::EventLog log;
  testing::ReplayDesk desk{threads.runner(), log.emitter()};
  std::uint64_t id = 0;

  explicit ThreadDesk(const std::vector<tickbin::Tick>& ticks) {
    testing::write_tick_file(data / "t.tickbin", ticks);
    id = desk.open(data / "t.tickbin");
  }
  testing::Answer call(std::string_view command, json args = json::object()) {
    args["projectId"] = id;
    return desk.call(command, args);
  }
};

TEST(PlaybackThread, PauseDuringAnHourGapReturnsPromptlyWithoutFinished) {
  // The wait is cut into 50 ms slices, so a pause answers long before the
  // 10 s wait would end; the best of three runs and the wide bound keep a busy
  // machine's scheduling out of the verdict.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int run = 0; run < 3; ++run) {
    ThreadDesk t(testing::make_ticks(2, 0, 3'600'000'000'000));
    ASSERT_TRUE(t.call("jvr_set_speed", {{"speed", 0.1}}).ok);
    ASSERT_TRUE(t.call("jvr_play").ok);
    ASSERT_TRUE(wait_until([&] { return t.log.size() >= 2; }));  // tick 0 and its account event
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // well inside the 10 s wait

    const auto before = Clock::now();
    ASSERT_TRUE(t.call("jvr_pause").ok);
    fastest = std::min(fastest, Clock::now() - before);
    EXPECT_EQ(t.threads.ended.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto events = t.log.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "jvr://tick_batch");
    EXPECT_EQ(events[1].name, "jvr://account_tick");
    const json state = t.call("jvr_get_play_state").value;
    EXPECT_EQ(state.at("playing"), false);
    EXPECT_EQ(state.at("cursor"), 1);
  }
  EXPECT_LT(fastest, std::chrono::seconds(5));
}

TEST(PlaybackThread, PlayingTwiceStartsOneThreadAndCloseJoinsIt) {
  ThreadDesk t(testing::make_ticks(2, 0, 3'600'000'000'000));
  ASSERT_TRUE(t.call("jvr_play").ok);
  ASSERT_TRUE(t.call("jvr_play").ok);
  EXPECT_EQ(t.threads.started.load(), 1);
  EXPECT_EQ(t.call("jvr_get_play_state").value.at("playing"), true);

  ASSERT_TRUE(t.call("jvr_close_tickbin").ok);
  EXPECT_EQ(t.threads.ended.load(), 1);  // joined before the reply
  for (const auto& e : t.log.events()) EXPECT_NE(e.name, "jvr://finished");
}

TEST(PlaybackThread, TradingDuringFastPlaybackKeepsTheAccountItsLogRebuilds) {
  // Pending orders placed while the thread plays; the recorded cursors must
  // put each action exactly where the live broker took it.
  // 10 us waits: the thread sleeps between ticks, so commands land mid-run.
  ThreadDesk t(testing::make_ticks(20'000, 0, 500'000));
  ASSERT_TRUE(t.call("jvr_set_speed", {{"speed", 50}}).ok);
  ASSERT_TRUE(t.call("jvr_play").ok);
  for (int i = 0; i < 200; ++i) {
    const double price = 1.1 + 0.0001 * (i % 50);
    t.call("jvr_place_limit_order", {{"side", i % 2 ? "buy" : "sell"}, {"volume", 0.1}, {"limitPrice", price}});
    if (i % 7 == 0) t.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 0.01}});
    if (i % 11 == 0) t.call("jvr_close_position", json::object());
  }
  ASSERT_TRUE(t.call("jvr_pause").ok);
  const std::string live = t.call("jvr_get_account").text;
  const std::uint64_t cursor = t.call("jvr_get_play_state").value.at("cursor").get<std::uint64_t>();
  ASSERT_TRUE(t.call("jvr_set_cursor", {{"cursor", cursor}}).ok);
  EXPECT_EQ(t.call("jvr_get_account").text, live);
}

}  // namespace
}  // namespace vd::replay
