// Playback with a fake clock: jvr_play runs the whole playback inside the
// call, so the events, waits, cursor and playing flag can be checked exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support.hpp"

namespace vd::replay {
namespace {

using nlohmann::json;
using testing::Event;

// Ticks that all carry the same time, bids rising by a point per tick.
std::vector<tickbin::Tick> same_time_ticks(std::size_t n) {
  std::vector<tickbin::Tick> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double bid = 1.1 + 0.0001 * static_cast<double>(i);
    out.push_back({1'700'000'000'000'000'000, bid, bid + 0.0002});
  }
  return out;
}

// "B13-20" for a batch, "A20" for an account event, "F" for finished.
std::vector<std::string> sequence(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (e.name == kTickBatchEvent) {
      const json& ticks = e.payload.at("ticks");
      out.push_back("B" + std::to_string(ticks.front().at("idx").get<std::uint64_t>()) + "-" +
                    std::to_string(ticks.back().at("idx").get<std::uint64_t>()));
    } else if (e.name == kAccountTickEvent) {
      out.push_back("A" + std::to_string(e.payload.at("idx").get<std::uint64_t>()));
    } else if (e.name == kFinishedEvent) {
      out.push_back("F");
    } else {
      out.push_back("?" + e.name);
    }
  }
  return out;
}

struct Played {
  TempDir data;
  testing::EventLog log;
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  testing::ReplayDesk desk{testing::inline_runner(clock), log.emitter()};
  std::uint64_t id = 0;

  explicit Played(const std::vector<tickbin::Tick>& ticks) {
    testing::write_tick_file(data / "p.tickbin", ticks);
    id = desk.open(data / "p.tickbin");
  }
  testing::Answer call(std::string_view command, json args = json::object()) {
    args["projectId"] = id;
    return desk.call(command, args);
  }
};

TEST(PlaybackEvents, HighSpeedGroupsEqualTimeTicksAndReportsFillsAndTheEnd) {
  Played p(same_time_ticks(45));
  ASSERT_TRUE(p.call("jvr_set_cursor", {{"cursor", 13}}).ok);
  ASSERT_TRUE(p.call("jvr_set_speed", {{"speed", 20}}).ok);
  // An open position moves equity on every tick without an event of its own;
  // the sell limit fills on tick 25.
  ASSERT_TRUE(p.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}).ok);
  ASSERT_TRUE(p.call("jvr_place_limit_order", {{"side", "sell"}, {"volume", 0.1}, {"limitPrice", 1.10245}}).ok);

  ASSERT_EQ(p.call("jvr_play").text, "null");
  const auto events = p.log.events();
  EXPECT_EQ(sequence(events), (std::vector<std::string>{"B13-20", "A20", "B21-25", "A25", "B26-30", "A30", "B31-40",
                                                        "A40", "B41-44", "A44", "F"}));
  EXPECT_TRUE(p.clock->sleeps.empty());

  // Payloads: every tick repeats the project id; the account is the full
  // snapshot; finished carries the bare id.
  const json& batch = events[0].payload;
  EXPECT_EQ(batch.at("projectId"), p.id);
  EXPECT_EQ(batch.at("ticks").size(), 8u);
  const json first = {{"projectId", p.id}, {"idx", 13}, {"timeMs", 1.7e12}, {"bid", 1.1 + 0.0001 * 13},
                      {"ask", 1.1 + 0.0001 * 13 + 0.0002}};
  EXPECT_EQ(batch.at("ticks")[0], first);
  const json& fill = events[3].payload;
  EXPECT_EQ(fill.at("account").at("orders")[1].at("status"), "filled");
  EXPECT_EQ(events.back().payload, json(p.id));

  const json state = p.call("jvr_get_play_state").value;
  EXPECT_EQ(state, json::parse(R"({"projectId":)" + std::to_string(p.id) +
                               R"(,"cursor":45,"tickCount":45,"speed":20.0,"playing":false})"));
}

// What each account event would have been in full, beside what goes out.
class BothFormsSink final : public ReplayEventSink {
 public:
  void on_tick(const TickEvent&) override {}
  void on_tick_batch(std::uint64_t, std::span<const TickEvent>) override {}
  void on_finished(std::uint64_t) override {}
  void on_account_tick(AccountTickEvent event) override {
    AccountTickEvent full = event;
    full.orders_unchanged = false;
    full_.push_back(json::parse(account_tick_json(full)));
    sent_.push_back(json::parse(account_tick_json(event)));
  }
  std::vector<json> full_, sent_;
};

// The page keeps the orders of the last account event that carried them; what
// it holds after each event must be the full snapshot, across order changes
// in the middle of playback and across later playbacks: one over the same
// orders starts without the list, one after an order was placed while paused
// starts with it.
TEST(PlaybackEvents, AccountEventsLeaveOutOnlyTheOrdersThePageAlreadyHolds) {
  TempDir dir;
  // Bids rise a point per tick from 1.1000 for 60 ticks, then fall.
  std::vector<tickbin::Tick> ticks;
  for (int i = 0; i < 120; ++i) {
    const double bid = 1.1 + 0.0001 * (i < 60 ? i : 120 - i);
    ticks.push_back({1'700'000'000'000'000'000 + i * 1'000'000'000LL, bid, bid + 0.0002});
  }
  testing::write_tick_file(dir / "p.tickbin", ticks);
  auto source = std::make_shared<const tickbin::MarketDataSource>(
      std::move(tickbin::MarketDataSource::open(dir / "p.tickbin")).value());

  broker::Broker b{broker::AccountSettings{}};
  b.on_tick(ticks[0].time_ns, ticks[0].bid, ticks[0].ask);
  for (int i = 0; i < 30; ++i) {
    if (auto id = b.place_limit(broker::Side::Buy, 0.1, 0.5, ticks[0].time_ns)) (void)b.cancel_order(*id);
  }
  (void)b.place_market_and_fill(broker::Side::Buy, 1, ticks[0].time_ns);
  // Two pending orders that fill on the way up, at ticks 25 and 43.
  ASSERT_TRUE(b.place_limit(broker::Side::Sell, 0.1, 1.1025, ticks[0].time_ns));
  ASSERT_TRUE(b.place_stop(broker::Side::Buy, 0.1, 1.1045, ticks[0].time_ns));

  auto sink = std::make_shared<BothFormsSink>();
  PlaybackContext ctx;
  ctx.source = source;
  ctx.sink = sink;
  ctx.playback = std::make_shared<Guarded<PlaybackState>>();
  ctx.broker = std::make_shared<Guarded<SessionBroker>>(b, 0);
  ctx.trade_log = std::make_shared<Guarded<TradeLog>>();
  ctx.clock = std::make_shared<testing::FakeClock>();
  ctx.stop = ctx.playback->value.stop;
  ctx.project_id = 1;
  ctx.playback->value.speed = std::numeric_limits<double>::infinity();
  // Three playbacks over the same broker: the whole data, then again from
  // tick 40, then from tick 80 after an order was placed while paused.
  std::vector<std::size_t> starts;  // the first event of each playback
  for (std::uint64_t start : {0, 40, 80}) {
    if (start == 80) {
      std::lock_guard lock(ctx.broker->mutex);
      ASSERT_TRUE(ctx.broker->value.broker.place_limit(broker::Side::Buy, 0.1, 0.5, ticks[79].time_ns));
    }
    starts.push_back(sink->sent_.size());
    ctx.playback->value.cursor = start;
    ctx.playback->value.playing = true;
    replay::playback_loop(ctx);
  }
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_TRUE(sink->sent_.at(starts[0]).at("account").contains("orders"));
  EXPECT_FALSE(sink->sent_.at(starts[1]).at("account").contains("orders"))
      << "a playback over the orders the page holds leaves them out";
  EXPECT_TRUE(sink->sent_.at(starts[2]).at("account").contains("orders"))
      << "an order placed while paused changes the list";

  ASSERT_EQ(sink->sent_.size(), sink->full_.size());
  json held_orders;
  std::size_t left_out = 0;
  for (std::size_t i = 0; i < sink->sent_.size(); ++i) {
    json shown = sink->sent_[i];
    json& account = shown.at("account");
    if (account.contains("orders")) {
      held_orders = account.at("orders");
    } else {
      ++left_out;
      ASSERT_NE(i, 0u);
      account["orders"] = held_orders;
    }
    EXPECT_EQ(shown, sink->full_[i]) << "event " << i;
    // Nothing else is left out, and the keys keep their order.
    if (!sink->sent_[i].at("account").contains("orders")) {
      EXPECT_EQ(sink->sent_[i].at("account").size() + 1, sink->full_[i].at("account").size());
    }
  }
  EXPECT_GT(left_out, sink->sent_.size() / 2);
  // Both fills reached the page in the event of their tick; the order placed
  // while paused comes last.
  const json& last_orders = sink->full_.back().at("account").at("orders");
  EXPECT_EQ(last_orders[last_orders.size() - 3].at("status"), "filled");
  EXPECT_EQ(last_orders[last_orders.size() - 2].at("status"), "filled");
  EXPECT_EQ(last_orders[last_orders.size() - 1].at("status"), "pending");
}

TEST(PlaybackEvents, AtSpeedOneEveryTickIsItsOwnBatchFollowedByItsWait) {
  Played p(testing::make_ticks(12, 1'700'000'000'000'000'000, 5'000'000));  // 5 ms apart
  ASSERT_TRUE(p.call("jvr_play").ok);
  const auto seq = sequence(p.log.events());
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    expected.push_back("B" + std::to_string(i) + "-" + std::to_string(i));
    if (i == 0 || i == 10 || i == 11) expected.push_back("A" + std::to_string(i));
  }
  expected.push_back("F");
  EXPECT_EQ(seq, expected);
  // No wait after the last tick.
  EXPECT_EQ(p.clock->sleeps, std::vector<std::uint64_t>(11, 16'000'000));
}

TEST(PlaybackEvents, LongWaitsAreSlicedAndAStopEndsWithoutFinished) {
  // One hour between ticks at speed 0.1: a 10 s wait in 50 ms slices.
  Played p(testing::make_ticks(3, 0, 3'600'000'000'000));
  ASSERT_TRUE(p.call("jvr_set_speed", {{"speed", 0.1}}).ok);
  p.clock->on_sleep = [&] {
    if (p.clock->sleeps.size() == 5) {
      ASSERT_TRUE(p.call("jvr_pause").ok);
    }
  };
  ASSERT_TRUE(p.call("jvr_play").ok);
  EXPECT_EQ(sequence(p.log.events()), (std::vector<std::string>{"B0-0", "A0"}));
  EXPECT_EQ(p.clock->sleeps, std::vector<std::uint64_t>(5, kWaitSliceNs));
  const json state = p.call("jvr_get_play_state").value;
  EXPECT_EQ(state.at("cursor"), 1);
  EXPECT_EQ(state.at("playing"), false);

  // Playing again goes on from the cursor; at the end of data with nothing
  // left, only the finished event comes.
  p.clock->on_sleep = nullptr;
  ASSERT_TRUE(p.call("jvr_play").ok);
  ASSERT_TRUE(p.call("jvr_play").ok);
  EXPECT_EQ(sequence(p.log.events()), (std::vector<std::string>{"B0-0", "A0", "B1-1", "B2-2", "A2", "F", "F"}));
}

TEST(PlaybackEvents, WaitFunction) {
  constexpr std::int64_t kMs = 1'000'000;
  constexpr std::int64_t kS = 1'000'000'000;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double speed;
    std::int64_t gap;
    std::uint64_t wait;
  } cases[] = {
      {1, 5 * kMs, 16 * kMs},          // floor at speed 1
      {1, 500 * kMs, 500 * kMs},       // the real gap
      {1, 3 * kS, 1 * kS},             // cap at speed 1
      {0.5, 3 * kS, 2 * kS},           // cap 2 s
      {0.05, 1 * kMs, 160 * kMs},      // floor below 0.1
      {0.05, 3600 * kS, 10 * kS},      // cap below 0.1
      {0.1, 3600 * kS, 10 * kS},       // the same at 0.1
      {10, 1, 1'600'000},              // floor 1.6 ms at 10
      {10.5, 1, 0},                    // no floor above 10: 1 / 10.5 rounds to 0
      {20, 10, 1},                     // 0.5 rounds away from zero
      {20, 9, 0},
      {20, 3 * kS, 150 * kMs},
      {20, 30 * kS, 1 * kS},
      {20, 0, 0},
      {20, -5 * kS, 0},                // earlier next tick: the floor
      {1, -5 * kS, 16 * kMs},
      {1, 0, 16 * kMs},
      {inf, 5 * kS, 0},
      {0, 5 * kS, 0},
      {-0.0, 5 * kS, 0},
      {-1, 5 * kS, 0},
      {std::nan(""), 5 * kS, 0},
      {5e-324, 1, 160 * kMs},          // q is infinite: the floor
      {1e300, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(playback_wait_ns(c.speed, c.gap), c.wait) << "speed " << c.speed << " gap " << c.gap;
  }
}

TEST(PlaybackControls, SpeedIsCheckedBeforeTheSessionAndPauseNeedsNoPlayback) {
  Played p(testing::make_ticks(5));
  for (const auto& [speed, text] : std::vector<std::pair<json, std::string>>{
           {0, "invalid speed: 0 (must be a positive finite number)"},
           {-0.0, "invalid speed: -0 (must be a positive finite number)"},
           {-2, "invalid speed: -2 (must be a positive finite number)"}}) {
    const auto a = p.call("jvr_set_speed", {{"speed", speed}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, text);
  }
  EXPECT_EQ(p.call("jvr_get_play_state").value.at("speed"), 1.0);
  EXPECT_EQ(p.desk.call("jvr_set_speed", {{"projectId", 99}, {"speed", 0}}).value,
            "invalid speed: 0 (must be a positive finite number)");
  EXPECT_EQ(p.desk.call("jvr_set_speed", {{"projectId", 99}, {"speed", 2}}).value, "project 99 not found");
  EXPECT_EQ(p.desk.call("jvr_play", {{"projectId", 99}}).value, "project 99 not found");
  EXPECT_EQ(p.call("jvr_pause").text, "null");
  EXPECT_EQ(p.call("jvr_get_play_state").value.at("playing"), false);
}

TEST(PlaybackControls, AThreadThatCannotStartLeavesTheSessionPlayable) {
  TempDir data;
  testing::write_tick_file(data / "p.tickbin", testing::make_ticks(3, 0, 1));
  testing::EventLog log;
  bool refuse = true;
  PlaybackRunner runner = testing::inline_runner(std::make_shared<testing::FakeClock>());
  auto run_inline = runner.start_thread;
  runner.start_thread = [&](std::function<void()> body) -> Result<std::thread, std::string> {
    if (refuse) return unexpected(std::string("Resource temporarily unavailable"));
    return run_inline(std::move(body));
  };
  testing::ReplayDesk desk(runner, log.emitter());
  const std::uint64_t id = desk.open(data / "p.tickbin");

  const auto failed = desk.call("jvr_play", {{"projectId", id}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "failed to spawn thread: Resource temporarily unavailable");
  EXPECT_EQ(desk.call("jvr_get_play_state", {{"projectId", id}}).value.at("playing"), false);

  refuse = false;
  EXPECT_TRUE(desk.call("jvr_play", {{"projectId", id}}).ok);
  EXPECT_EQ(sequence(log.events()), (std::vector<std::string>{"B0-0", "A0", "B1-1", "B2-2", "A2", "F"}));
}

TEST(ReplayEventPayloads, TimesKeepTheirFractionAndNothingGoesOutForAnEmptyBatch) {
  EXPECT_EQ(tick_json({3, 5, broker::ns_to_ms(1'500'000), 1.1, 1.2}),
            R"({"projectId":3,"idx":5,"timeMs":1.5,"bid":1.1,"ask":1.2})");
  EXPECT_EQ(broker::ns_to_ms(2'000'001), 2.000001);
  EXPECT_EQ(broker::ns_to_ms(-1'500'000), -1.5);
  EXPECT_EQ(tick_json({3, 5, 0, std::nan(""), 1}), R"({"projectId":3,"idx":5,"timeMs":0.0,"bid":null,"ask":1.0})");

  testing::EventLog log;
  auto sink = make_emitting_sink(log.emitter());
  sink->on_tick_batch(3, {});
  sink->on_finished(3);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.events()[0].name, "jvr://finished");
  EXPECT_EQ(log.events()[0].payload, json(3));

  // A failed emission is dropped; the next one goes out as usual.
  int calls = 0;
  auto flaky = make_emitting_sink([&](std::string_view, std::string_view) -> Status {
    return ++calls == 1 ? Status(unexpected(std::string("window gone"))) : Status();
  });
  flaky->on_finished(1);
  flaky->on_finished(1);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vd::replay
