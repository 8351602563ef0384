// Cursor moves and the exact advance: the practice rules, their records and
// stop reasons, the argument reader, and a seeded script that checks after
// every step that the live account is the one its trade log rebuilds.
#include <gtest/gtest.h>

#include <random>

#include "support.hpp"

namespace vd::replay {
namespace {

using nlohmann::json;

// Times in nanoseconds; the exact time checks below build their expected values from kT0 and kSec
// as integers, so no rounding enters before a conversion to milliseconds.
constexpr std::int64_t kT0 = 1'700'000'000'000'000'000;
constexpr std::int64_t kSec = 1'000'000'000;

// One tick in short form; the ask is always bid + spread, so a spread of 0 makes both prices
// equal.
struct Quote {
  std::int64_t at_s;  // seconds after kT0
  double bid;
  double spread = 0.0002;
};

// Keeps the order given and does not sort, so callers list their quotes by rising time.
std::vector<tickbin::Tick> quotes(const std::vector<Quote>& qs) {
  std::vector<tickbin::Tick> out;
  for (const Quote& q : qs) out.push_back({kT0 + q.at_s * kSec, q.bid, q.bid + q.spread});
  return out;
}

// One desk with one open session over a tick file of its own. The desk is declared after the
// directory and is therefore destroyed before it, so the directory object outlives the session
// that reads from it.
struct Session {
  TempDir data;
  testing::ReplayDesk desk;
  std::uint64_t id = 0;

  // The file has to be written before the open; the id that the open returns is what call() puts
  // into every later request.
  explicit Session(const std::vector<tickbin::Tick>& ticks) {
    testing::write_tick_file(data / "a.tickbin", ticks);
    id = desk.open(data / "a.tickbin");
  }
  // Takes the arguments by value because it adds the project id to them; a projectId passed in
  // would be overwritten.
  testing::Answer call(std::string_view command, json args = json::object()) {
    args["projectId"] = id;
    return desk.call(command, args);
  }
  // The risk key is sent even when no rule is set, as {}, because the command refuses a request
  // without it.
  testing::Answer advance(std::uint64_t cursor, json risk = json::object()) {
    return call("jvr_advance_cursor_exact", {{"cursor", cursor}, {"risk", std::move(risk)}});
  }
  json trade_log() { return call("jvr_get_project_state").value.at("tradeLog"); }
  // The tags and cursors of the recorded actions, "replaceSl@2".
  std::vector<std::string> actions() {
    // The cursor of an action is the number of ticks revealed when it was made, so an action made
    // on the tick with index 1 reads "@2".
    std::vector<std::string> out;
    for (const json& a : trade_log()) out.push_back(a.at("type").get<std::string>() + "@" + a.at("cursor").dump());
    return out;
  }
  // The account before and after a rebuild at the current cursor.
  void expect_live_equals_rebuilt(const std::string& where) {
    // Setting the cursor to where it already stands makes the engine rebuild the account from the
    // trade log, so any rule or command that changed the live account without a matching record
    // shows up as a difference in the text. A failed ASSERT leaves only this helper, not the
    // calling test.
    const std::string live = call("jvr_get_account").text;
    const auto cursor = call("jvr_get_play_state").value.at("cursor").get<std::uint64_t>();
    ASSERT_TRUE(call("jvr_set_cursor", {{"cursor", cursor}}).ok);
    ASSERT_EQ(call("jvr_get_account").text, live) << where;
  }
};

TEST(ExactAdvance, TrailingStopFollowsTheBidAndRecordsEachMove) {
  Session s(quotes({{0, 1.0995}, {1, 1.1}, {2, 1.1005}, {3, 1.1}, {4, 1.100505}, {5, 1.1006}}));
  ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 1}}).ok);
  ASSERT_TRUE(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}).ok);
  ASSERT_TRUE(s.call("jvr_replace_tp", {{"positionId", 1}, {"price", 1.2}}).ok);  // order 2

  // Ticks 1 to 4 are stepped. Bid 1.1 sets the stop at 1.099, 1.1005 moves it to 1.0995, and the
  // fall back to 1.1 moves nothing. Bid 1.100505 raises the extreme by 0.000005, which shows in
  // trailingHighWater but records no new stop. With the two trading calls that makes six log
  // entries.
  const auto r = s.advance(5, {{"trailingStopDistance", 0.001}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value.at("cursor"), 5);
  EXPECT_EQ(r.value.at("trailingHighWater"), 1.100505);
  EXPECT_EQ(r.value.at("stopReason"), nullptr);
  const json log = s.trade_log();
  ASSERT_EQ(log.size(), 6u);
  // The stop is set on tick 1, hence cursor 2 and a creation time of 1 s. Expected prices repeat
  // the same subtraction instead of a literal such as 1.099, so that the doubles match exactly.
  EXPECT_EQ(log[2], json::parse(R"({"type":"replaceSl","cursor":2,"positionId":1,"price":)" +
                                json(1.1 - 0.001).dump() + R"(,"createdAtNs":)" + std::to_string(kT0 + kSec) + "}"));
  // A new stop is a new order, here 3, and has to be paired with the take-profit order 2 again;
  // the next move creates order 4 and pairs that one.
  EXPECT_EQ(log[3], json::parse(R"({"type":"setOcoPair","cursor":2,"a":3,"b":2})"));
  EXPECT_EQ(log[4].at("price"), 1.1005 - 0.001);
  EXPECT_EQ(log[4].at("cursor"), 3);
  EXPECT_EQ(log[5], json::parse(R"({"type":"setOcoPair","cursor":3,"a":4,"b":2})"));
  s.expect_live_equals_rebuilt("after trailing");

  // The extreme carries over to the next call; once the position is gone the
  // first tick without one resets it.
  ASSERT_TRUE(s.call("jvr_close_position").ok);
  const auto after = s.advance(6, {{"trailingStopDistance", 0.001}, {"trailingHighWater", 1.100505}});
  EXPECT_EQ(after.value.at("trailingHighWater"), 0.0);
}

TEST(ExactAdvance, SellTrailingStartsFromTheFirstAsk) {
  Session s(quotes({{0, 1.1}, {1, 1.099}, {2, 1.0995}}));
  ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 1}}).ok);
  ASSERT_TRUE(s.call("jvr_place_market_order", {{"side", "sell"}, {"volume", 1}}).ok);
  // No extreme is passed in, and the missing value must not count as a price: a lowest ask of 0
  // could never be undercut and the stop would never be set. Tick 1 has ask 1.0992, giving a stop
  // at 1.1012; tick 2 has the higher ask 1.0997 and moves nothing.
  const auto r = s.advance(3, {{"trailingStopDistance", 0.002}});
  EXPECT_EQ(r.value.at("trailingHighWater"), 1.099 + 0.0002);
  EXPECT_EQ(s.actions(), (std::vector<std::string>{"placeMarket@1", "replaceSl@2"}));
  EXPECT_EQ(s.trade_log()[1].at("price"), (1.099 + 0.0002) + 0.002);
}

TEST(ExactAdvance, HoldingTimeClosesAndPausesOnTheClose) {
  // Ticks 20 s apart, so a one-minute limit falls exactly on a tick and the test covers the equal
  // case.
  std::vector<Quote> qs;
  for (int i = 0; i < 10; ++i) qs.push_back({i * 20, 1.1});
  for (bool pause : {false, true}) {
    Session s(quotes(qs));
    ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 1}}).ok);  // opened at 0 s
    ASSERT_TRUE(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}).ok);
    const auto r = s.advance(10, {{"maxHoldMinutes", 1}, {"pauseOnTradeClose", pause}});
    // Tick 3 (60 s) is the first held a minute.
    EXPECT_EQ(s.actions(), (std::vector<std::string>{"placeMarket@1", "closeAll@4"}));
    EXPECT_EQ(s.trade_log()[1].at("positionId"), 1);
    // Without the pause the close is recorded at the same place, but the advance runs on to its
    // target.
    EXPECT_EQ(r.value.at("cursor"), pause ? 4 : 10);
    EXPECT_EQ(r.value.at("stopReason"), pause ? json("tradeClose") : json(nullptr));
    EXPECT_FALSE(s.call("jvr_get_account").value.at("positions")[0].at("closedAtMs").is_null());
    s.expect_live_equals_rebuilt("after holding close");
  }
  // A limit that rounds to 0 ns leaves the rule off.
  Session s(quotes(qs));
  ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 1}}).ok);
  ASSERT_TRUE(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}).ok);
  // 1e-12 minutes is 0.06 ns. Were the rounded 0 taken as a real limit, the position would close
  // on the next tick.
  ASSERT_TRUE(s.advance(10, {{"maxHoldMinutes", 1e-12}}).ok);
  EXPECT_EQ(s.actions(), (std::vector<std::string>{"placeMarket@1"}));
}

TEST(ExactAdvance, DailyLossBoundAtAndInsideTheLimitAndReasonPrecedence) {
  // Buy 1 lot at ask 2.0; a bid of 2 - 2^-10 leaves exactly -97.65625 floating.
  const double low = 2.0 - 0.0009765625;
  const auto ticks = quotes({{0, 2.0, 0}, {1, 2.0, 0}, {2, low, 0}, {3, low, 0}});
  // A null reason means that the advance reached its target, cursor 4. A loss equal to the limit
  // already stops it, on tick 2 and so at cursor 3, while a limit larger by 0.00001 does not.
  struct Case {
    double limit;
    std::uint64_t cursor;
    json reason;
  } cases[] = {{97.65625, 3, "dailyLoss"}, {97.65626, 4, nullptr}, {50, 3, "dailyLoss"}};
  for (const Case& c : cases) {
    Session s(ticks);
    ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 1}}).ok);
    ASSERT_TRUE(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}).ok);
    const auto r = s.advance(4, {{"dailyMaxLoss", c.limit}, {"pauseOnTradeClose", true}});
    EXPECT_EQ(r.value.at("cursor"), c.cursor) << c.limit;
    EXPECT_EQ(r.value.at("stopReason"), c.reason) << c.limit;
  }
  // A stop-loss hit on the same tick as the loss bound: the loss wins.
  Session s(ticks);
  ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 1}}).ok);
  ASSERT_TRUE(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}).ok);
  ASSERT_TRUE(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}).ok);
  // The stop at 1.9995 lies between the entry at 2.0 and the low bid of about 1.99902, so it is
  // hit on tick 2. One lot is down 97.65625 at that bid, beyond the limit of 90, so both stop
  // reasons are due on the same tick.
  ASSERT_TRUE(s.call("jvr_replace_sl", {{"positionId", 1}, {"price", 1.9995}}).ok);
  const auto r = s.advance(4, {{"dailyMaxLoss", 90}, {"pauseOnTradeClose", true}});
  EXPECT_EQ(r.value.at("stopReason"), "dailyLoss");
  EXPECT_EQ(r.value.at("cursor"), 3);
  // With no open position the bound never fires.
  Session flat(ticks);
  EXPECT_EQ(flat.advance(4, {{"dailyMaxLoss", 0.01}}).value.at("stopReason"), nullptr);
}

TEST(ExactAdvance, EqualBackwardAndPlainMoves) {
  Session s(testing::make_ticks(100));
  // Tick 9 is the last one revealed at cursor 10, and its time is the one the advance reports.
  const double t9 = broker::ns_to_ms(testing::make_ticks(100)[9].time_ns);
  // An advance to the current cursor steps no tick, so the extreme comes back as it was given, and
  // at cursor 0 there is no revealed tick to take a time from.
  EXPECT_EQ(s.advance(0, {{"trailingHighWater", 5}}).value,
            json::parse(R"({"cursor":0,"timeMs":null,"trailingHighWater":5.0,"stopReason":null})"));
  // A negative extreme is brought up to 0 even when no tick is stepped.
  EXPECT_EQ(s.advance(0, {{"trailingHighWater", -5}}).value.at("trailingHighWater"), 0.0);

  // risk {}: the broker steps exactly as playback would and nothing is recorded.
  ASSERT_TRUE(s.call("jvr_place_limit_order", {{"side", "buy"}, {"volume", 0.1}, {"limitPrice", 1.1004}}).ok);
  const auto plain = s.advance(10);
  EXPECT_EQ(plain.value, json::parse(R"({"cursor":10,"timeMs":)" + json(t9).dump() +
                                     R"(,"trailingHighWater":0.0,"stopReason":null})"));
  EXPECT_EQ(s.actions(), (std::vector<std::string>{"placeLimit@0"}));
  s.expect_live_equals_rebuilt("after a plain advance");

  // Moving back from 10 to 5 drops the extreme that was passed in, unlike the move to an equal
  // cursor above, and runs no rule.
  const auto back = s.advance(5, {{"trailingStopDistance", 1}, {"trailingHighWater", 3}});
  EXPECT_EQ(back.value.at("cursor"), 5);
  EXPECT_EQ(back.value.at("trailingHighWater"), 0.0);

  // Both commands accept 0 to tick_count inclusive; cursor 100 means that all 100 ticks are
  // revealed. The cursor goes back to 5 after each round so that both commands start from the same
  // place.
  for (const char* command : {"jvr_set_cursor", "jvr_advance_cursor_exact"}) {
    json args = {{"cursor", 101}, {"risk", json::object()}};
    EXPECT_EQ(s.call(command, args).value, "invalid cursor: 101 (tick_count=100)");
    args["cursor"] = 100;
    EXPECT_TRUE(s.call(command, args).ok);
    ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 5}}).ok);
  }
}

// A jump to a time lands before the first tick at or after it: the ticks before are revealed, the
// last of them is the account's quote, the one a market order fills at, at its time. The page shows
// that tick after a jump, read as the tick before the cursor.
TEST(CursorMoves, AJumpTradesAtTheLastRevealedTick) {
  Session s(quotes({{0, 1.1000}, {10, 1.1010}, {20, 1.1020}, {30, 1.1030}}));
  const double target = broker::ns_to_ms(kT0 + 15 * kSec);
  const auto index = s.call("jvr_seek_ms", {{"timeMs", target}}).value.get<std::uint64_t>();
  EXPECT_EQ(index, 2u);  // the tick at 20 s, the first at or after 15 s
  ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", index}}).ok);
  // At cursor 2 the revealed ticks are 0 and 1, so the tick before the cursor is the one at 10 s,
  // although the jump aimed at 15 s.
  const json shown = s.call("jvr_get_ticks", {{"start", index - 1}, {"count", 1}}).value.at(0);
  const double shown_ms = broker::ns_to_ms(kT0 + 10 * kSec);
  EXPECT_EQ(shown.at("timeMs"), shown_ms);
  ASSERT_TRUE(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}).ok);
  const json account = s.call("jvr_get_account").value;
  EXPECT_EQ(account.at("lastTickMs"), shown_ms);
  EXPECT_EQ(account.at("lastAsk"), shown.at("ask"));
  const json& order = account.at("orders").at(0);
  EXPECT_EQ(order.at("fillPrice"), shown.at("ask"));
  EXPECT_EQ(order.at("fillAtMs"), shown_ms);
}

TEST(ExactAdvance, RecordedActionsBeyondTheCursorApplyWhenReachedUntilARuleRecords) {
  Session s(testing::make_ticks(50));
  ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 20}}).ok);
  ASSERT_TRUE(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}).ok);
  ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 30}}).ok);
  ASSERT_TRUE(s.call("jvr_close_position").ok);
  ASSERT_TRUE(s.call("jvr_set_cursor", {{"cursor", 10}}).ok);  // both actions lie ahead now

  // Reaches the buy recorded at 20 but not the close recorded at 30, so exactly one position is
  // open. No rule is set, so nothing is recorded and both actions stay in the log.
  ASSERT_TRUE(s.advance(25).ok);
  const json positions = s.call("jvr_get_account").value.at("positions");
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_TRUE(positions[0].at("closedAtMs").is_null());
  s.expect_live_equals_rebuilt("past the first kept action");
  EXPECT_EQ(s.actions(), (std::vector<std::string>{"placeMarket@20", "closeAll@30"}));

  // The first rule action drops what lies beyond it, as a trading command does.
  ASSERT_TRUE(s.advance(27, {{"trailingStopDistance", 0.01}}).ok);
  EXPECT_EQ(s.actions(), (std::vector<std::string>{"placeMarket@20", "replaceSl@26", "replaceSl@27"}));
  // Goes past 30, where the dropped close used to stand.
  ASSERT_TRUE(s.advance(40).ok);
  s.expect_live_equals_rebuilt("after the rule dropped the future");
}

TEST(ExactAdvance, RiskArgumentReader) {
  Session s(testing::make_ticks(10));
  const std::string prefix = "invalid args `risk` for command `jvr_advance_cursor_exact`: ";
  // One form of the risk argument and the answer to it. An object may carry unknown keys; an array
  // gives the five settings by position and may be shorter, but not longer.
  struct Case {
    std::string risk;  // JSON; empty = absent
    std::string error;  // empty = accepted
  } cases[] = {
      {"{}", ""},
      {R"({"trailingStopDistance":1,"unknown":"x"})", ""},
      {R"([0.5, 0, 2, 10, true])", ""},
      {R"([])", ""},
      {R"([0,0,0,0,false,1])", "invalid length 6, expected struct ExactAdvanceRiskSettings with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct ExactAdvanceRiskSettings"},
      {"null", "invalid type: null, expected struct ExactAdvanceRiskSettings"},
      {R"({"maxHoldMinutes":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"pauseOnTradeClose":1})", "invalid type: integer `1`, expected a boolean"},
      {"", "command jvr_advance_cursor_exact missing required key risk"},
  };
  for (const Case& c : cases) {
    // The request is built by hand because Session::advance cannot leave out the risk key. Cursor
    // 0 keeps the accepted forms from moving the session.
    json args = {{"projectId", s.id}, {"cursor", 0}};
    if (!c.risk.empty()) args["risk"] = json::parse(c.risk);
    const auto a = s.desk.call("jvr_advance_cursor_exact", args);
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << c.risk << ": " << a.text;
    } else {
      EXPECT_FALSE(a.ok) << c.risk;
      EXPECT_EQ(a.value, prefix + c.error) << c.risk;
    }
  }
}

// Orders, management, exact advances with rules, backward jumps, forward
// moves and short playbacks in a seeded mix: after every step the account is
// byte-identical before and after a rebuild at the current cursor.
TEST(CursorMoves, SeededScriptKeepsLiveEqualToRebuilt) {
  TempDir data;
  std::vector<tickbin::Tick> ticks;
  // The generator's output is fixed by the C++ standard, while the library's distributions are
  // not; taking remainders gives the same walk everywhere. Each tick moves the bid by at most
  // 0.0002.
  std::mt19937_64 walk(7);
  double bid = 1.1;
  for (int i = 0; i < 3000; ++i) {
    bid += (static_cast<double>(walk() % 21) - 10) * 0.00002;
    ticks.push_back({kT0 + i * 5 * kSec, bid, bid + 0.00015});
  }
  testing::write_tick_file(data / "s.tickbin", ticks);
  auto clock = std::make_shared<testing::FakeClock>();
  testing::EventLog events;
  // With the inline runner jvr_play returns only when the playback has ended, so the account can
  // be read right after the call.
  testing::ReplayDesk desk(testing::inline_runner(clock), events.emitter());
  const std::uint64_t id = desk.open(data / "s.tickbin");
  auto call = [&](std::string_view command, json args = json::object()) {
    args["projectId"] = id;
    return desk.call(command, args);
  };
  // Short playbacks: the fake clock pauses after a few waits.
  int waits = 0;
  // Pauses from inside the playback on the wait that brings the count to 0. Long waits are cut
  // into 50 ms slices and each slice counts: at speed 50 the 5 s between ticks become 100 ms, two
  // waits per tick.
  clock->on_sleep = [&] {
    if (--waits == 0) call("jvr_pause");
  };

  std::mt19937_64 rng(20260224);
  // Gives 0 to n - 1; n must not be 0.
  auto pick = [&](std::uint64_t n) { return rng() % n; };
  for (int step = 0; step < 400; ++step) {
    const auto cursor = call("jvr_get_play_state").value.at("cursor").get<std::uint64_t>();
    const auto account = call("jvr_get_account").value;
    // At cursor 0 no tick has been revealed and there is no last bid, so the walk's starting price
    // is used.
    const double mid = account.contains("lastBid") && account.at("lastBid").is_number()
                           ? account.at("lastBid").get<double>()
                           : 1.1;
    // Serves as a volume in tenths of a lot, a position id or an order id. Many ids will not
    // exist, and the answers are not checked: a refused call must also leave the account equal to
    // its rebuild.
    const std::uint64_t some = 1 + pick(12);
    const char* side = pick(2) ? "buy" : "sell";
    std::string what;
    switch (pick(11)) {
      case 0: what = "market"; call("jvr_place_market_order", {{"side", side}, {"volume", 0.1 * some}}); break;
      case 1:
        what = "limit";
        call("jvr_place_limit_order", {{"side", side}, {"volume", 0.2}, {"limitPrice", mid + (pick(2) ? 1 : -1) * 0.0005}});
        break;
      case 2:
        what = "protected";
        call("jvr_place_protected_order", {{"side", "buy"}, {"kind", "market"}, {"volume", 0.3}, {"sl", mid - 0.001}, {"tp", mid + 0.002}});
        break;
      case 3: what = "sl"; call("jvr_replace_sl", {{"positionId", some}, {"price", mid - 0.0008}}); break;
      case 4: what = "close"; call("jvr_close_position"); break;
      case 5: what = "cancel"; call("jvr_cancel_order", {{"orderId", some}}); break;
      case 6: {
        what = "advance";
        // Draws inside a braced list are evaluated from left to right, so the seeded sequence
        // stays the same on every compiler.
        json risk = {{"trailingStopDistance", pick(2) ? 0.0007 : 0.0}, {"maxHoldMinutes", pick(2) ? 3.0 : 0.0},
                     {"dailyMaxLoss", pick(2) ? 40.0 : 0.0}, {"pauseOnTradeClose", pick(2) == 1}};
        // Clipped to the tick count, since a larger cursor would be refused and the step would do
        // nothing.
        call("jvr_advance_cursor_exact", {{"cursor", std::min<std::uint64_t>(3000, cursor + pick(200))}, {"risk", risk}});
        break;
      }
      case 7: what = "back"; call("jvr_set_cursor", {{"cursor", pick(cursor + 1)}}); break;
      case 8: what = "forward"; call("jvr_set_cursor", {{"cursor", std::min<std::uint64_t>(3000, cursor + pick(300))}}); break;
      case 9:
        what = "play";
        // At least 1: starting from 0, the count would go straight to -1, never meet 0, and the
        // playback would run to the end of the data.
        waits = 1 + static_cast<int>(pick(40));
        call("jvr_set_speed", {{"speed", 1 + static_cast<double>(pick(50))}});
        call("jvr_play");
        break;
      default: what = "partial"; call("jvr_close_partial_position", {{"volume", 0.1}}); break;
    }
    const std::string live = call("jvr_get_account").text;
    // Read after the step, because a rule or a pause can stop short of the requested cursor. The
    // rebuild that follows also means that the next step starts from a rebuilt account.
    const auto now = call("jvr_get_play_state").value.at("cursor").get<std::uint64_t>();
    ASSERT_TRUE(call("jvr_set_cursor", {{"cursor", now}}).ok);
    ASSERT_EQ(call("jvr_get_account").text, live) << "step " << step << " (" << what << ") at cursor " << now;
  }
}

}  // namespace
}  // namespace vd::replay
