// The trading layer: recording, undoing failed placements, rebuilding, the
// account settings and their normalisation.
#include <gtest/gtest.h>

#include <cmath>

#include "replay/account_settings.hpp"
#include "replay/rebuild.hpp"
#include "support.hpp"

namespace vd::replay {
namespace {

using nlohmann::json;
using project::TradeAction;
using testing::ReplayDesk;

// A desk with one session on 1000 generated ticks, in hedging mode unless told otherwise. A cursor
// of 10 means that ticks 0 to 9 were delivered, so ticks[9] gives the current prices.
struct Opened {
  ReplayDesk desk;
  TempDir data;
  std::vector<tickbin::Tick> ticks = testing::make_ticks(1000);
  std::uint64_t id = 0;

  // Opens the fixture at `cursor` with `log`.
  explicit Opened(std::uint64_t cursor = 10, std::vector<TradeAction> log = {},
                  broker::PositionMode mode = broker::PositionMode::Hedging) {
    testing::write_tick_file(data / "t.tickbin", ticks);
    project::ProjectDiskState record;
    record.tickbin_path = (data / "t.tickbin").string();
    record.cursor = cursor;
    record.trade_log = std::move(log);
    record.account_settings.position_mode = mode;
    // The log goes in with the record, so opening the session already replays the actions up to
    // the cursor.
    auto info = desk.engine().open_session(data / "t.tickbin", record);
    if (!info) throw std::runtime_error(info.error().display());
    id = info->id;
  }
  // Adds the session id and folds both outcomes into one JSON value: the plain result, or an
  // object with "error". Commands without a result give null, which is why tests compare them with
  // nullptr.
  json call(std::string_view command, json args) {
    args["projectId"] = id;
    auto a = desk.call(command, args);
    return a.ok ? a.value : json{{"error", a.value}};
  }
  // Gives the raw reply text, so two accounts can be compared exactly without parsing.
  std::string account() { return desk.call("jvr_get_account", {{"projectId", id}}).text; }
  json log() { return desk.call("jvr_get_project_state", {{"projectId", id}}).value["tradeLog"]; }
};

// Cancels of orders that never existed serve as log filler: they have a cursor but change nothing
// in the account.
TradeAction cancel_at(std::uint64_t cursor, std::uint64_t order) { return {TradeAction::Cancel{cursor, order}}; }

TEST(TradeLog, RecordingDropsLaterActionsAndKeepsEqualOnes) {
  Opened s(500, {cancel_at(100, 90), cancel_at(500, 91), cancel_at(800, 92)});
  ASSERT_EQ(s.log().size(), 3u);  // actions beyond the cursor stay until the next recording
  // Recording at cursor 500 removes the action at 800, keeps those at 100 and 500 and appends the
  // new one. The size is 3 before and after, so the entries themselves must be checked.
  EXPECT_EQ(s.call("jvr_place_limit_order", {{"side", "buy"}, {"volume", 1}, {"limitPrice", 1.0}}), 1);
  const json log = s.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["cursor"], 100);
  EXPECT_EQ(log[1]["cursor"], 500);
  EXPECT_EQ(log[2]["type"], "placeLimit");
  EXPECT_EQ(log[2]["cursor"], 500);
  // With 500 ticks delivered the last one is ticks[499], and its time stamps the action.
  EXPECT_EQ(log[2]["createdAtNs"], s.ticks[499].time_ns);
}

TEST(TradeLog, FailedPlacementsLeaveNoTrace) {
  // The action at 800 lies beyond the cursor. A successful recording would drop it, so its
  // survival shows that a failed placement never reaches the log.
  Opened s(10, {cancel_at(800, 5)});
  const std::string before = s.account();
  const json log_before = s.log();
  // Far more margin than the account has: no order remains and the id is free again.
  const json margin = s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 100000}});
  EXPECT_TRUE(margin["error"].get<std::string>().starts_with("insufficient margin: required")) << margin;
  EXPECT_EQ(s.account(), before);
  EXPECT_EQ(s.log(), log_before);
  // Reply 1 proves that the refused order did not use up an id. Logged actions refer to orders by
  // id, so a lost number would make a replay disagree with the live account.
  EXPECT_EQ(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 0.125}}), 1);
  const json account = json::parse(s.account());
  // The broker rounds to hundredths: 0.125 becomes 0.13. The log keeps 0.125, and a replay rounds
  // it again to the same volume.
  EXPECT_EQ(account["orders"][0]["volume"], 0.13);
  EXPECT_EQ(s.log().back()["volume"], 0.125);  // recorded as given

  // Checked before the session is looked up.
  EXPECT_EQ(s.desk.call("jvr_place_market_order", {{"projectId", 99}, {"side", "Buy"}, {"volume", 1}}).value,
            "invalid side Buy (expected \"buy\" or \"sell\")");
  // A null price counts as a missing one.
  EXPECT_EQ(s.desk.call("jvr_place_protected_order",
                        {{"projectId", 99}, {"side", "buy"}, {"kind", "limit"}, {"volume", 1}, {"price", nullptr}})
                .value,
            "limit protected order requires price");
  // Order kinds are case-sensitive, like sides.
  EXPECT_EQ(s.call("jvr_place_protected_order", {{"side", "buy"}, {"kind", "Market"}, {"volume", 1}})["error"],
            "invalid order kind Market");
}

TEST(TradeLog, ProtectedMarketOrderIsAllOrNothing) {
  Opened s(10);
  // Tick 9 has bid 1.1009 and ask 1.1011, so the refused stop-loss below lies at 1.1111.
  const double ask = s.ticks[9].ask;
  // A stop-loss above the ask of a buy cannot be attached: the fill is refused.
  std::string before = s.account();
  json refused = s.call("jvr_place_protected_order",
                        {{"side", "buy"}, {"kind", "market"}, {"volume", 0.1}, {"sl", ask + 0.01}});
  EXPECT_TRUE(refused.contains("error")) << refused;
  EXPECT_EQ(s.account(), before);
  EXPECT_TRUE(s.log().empty());

  // At the open-position limit the entry cannot fill: nothing happens, not even the id.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 0.01}}), i + 1);
  // The loop filled ids 1 to 200, one position each, so the next entry would be 201.
  before = s.account();
  const json log_before = s.log();
  json declined = s.call("jvr_place_protected_order",
                         {{"side", "buy"}, {"kind", "market"}, {"volume", 0.01}, {"sl", ask - 0.01}});
  // The message names 201 although no such order remains: the id was given out during the attempt
  // and taken back with it.
  EXPECT_EQ(declined["error"], "protected entry order 201 could not be filled atomically");
  EXPECT_EQ(s.account(), before);
  EXPECT_EQ(s.log(), log_before);
}

TEST(TradeLog, ReopeningReplaysActionsUpToTheCursor) {
  // Cursor 20 lies between the two actions, so one is applied on opening and the other only kept
  // in the log.
  Opened s(20, {TradeAction{TradeAction::PlaceMarket{10, broker::Side::Buy, 1.0, 0}},
                TradeAction{TradeAction::PlaceLimit{30, broker::Side::Buy, 1.0, 1.0, 0}}});
  const json account = json::parse(s.account());
  ASSERT_EQ(account["positions"].size(), 1u);
  EXPECT_EQ(account["positions"][0]["avgEntryPrice"], s.ticks[9].ask);  // filled after tick 9, before tick 10
  EXPECT_EQ(account["orders"].size(), 1u);                                // the limit at 30 is not yet applied
  EXPECT_EQ(account["lastBid"], s.ticks[19].bid);
  // Opening a session does not trim the log; the later limit order is still there.
  EXPECT_EQ(s.log().size(), 2u);
}

TEST(TradeLog, ActionsAreStampedWithTheTicksTheBrokerProcessed) {
  Opened s(10);
  // Playback has moved the cursor on, but the broker has processed 10 ticks.
  auto handles = s.desk.engine().session_broker(s.id);
  ASSERT_TRUE(handles);
  {
    // The lock has a scope of its own so that it is released before the next command runs.
    std::lock_guard lock(handles->playback->mutex);
    // Playback now says 12 while the broker has still processed 10 ticks. Stamping with 12 would
    // make a replay fill the sell two ticks later, at another price.
    handles->playback->value.cursor = 12;
  }
  ASSERT_EQ(s.call("jvr_place_market_order", {{"side", "sell"}, {"volume", 1}}), 1);
  // Closing orders take ids from the same sequence as entries: the sell is 1, its partial close 2
  // and the stop-loss 3.
  ASSERT_EQ(s.call("jvr_close_partial_position", {{"volume", 0.4}}), 2);
  ASSERT_EQ(s.call("jvr_replace_sl", {{"positionId", 1}, {"price", 1.2}}), 3);
  EXPECT_EQ(s.log()[0]["cursor"], 10);
  // The live account is exactly the one the log rebuilds.
  auto source = tickbin::MarketDataSource::open(s.data / "t.tickbin");
  ASSERT_TRUE(source);
  auto record = s.desk.engine().project_state_snapshot(s.id);
  auto settings = s.desk.engine().account_settings(s.id);
  // Rebuilt to 10, the count the broker processed, not to the playback cursor of 12.
  const broker::Broker rebuilt = rebuild_to_cursor(*settings, *source, 10, record->trade_log);
  EXPECT_EQ(rebuilt.snapshot().serialize(), s.account());
}

TEST(TradeLog, ManagementCommandsRecordAsGiven) {
  Opened s(10);
  ASSERT_EQ(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}), 1);
  ASSERT_EQ(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}), 2);
  ASSERT_EQ(s.call("jvr_place_limit_order", {{"side", "buy"}, {"volume", 1}, {"limitPrice", 1.0}}), 3);
  ASSERT_EQ(s.call("jvr_place_stop_order", {{"side", "buy"}, {"volume", 1}, {"stopPrice", 2.0}}), 4);
  // Pairing an order with itself is answered with the not-found error.
  EXPECT_EQ(s.call("jvr_set_oco_pair", {{"a", 3}, {"b", 3}})["error"], "order 3 not found");
  EXPECT_EQ(s.call("jvr_set_oco_pair", {{"a", 3}, {"b", 4}}), nullptr);
  EXPECT_EQ(s.call("jvr_clear_oco_pair", {{"a", 3}, {"b", 4}}), nullptr);
  // The pair was cleared just before, so this puts the link back in the live account while the
  // last log entry on it is still the clear.
  EXPECT_EQ(s.call("jvr_sync_oco_pair", {{"a", 3}, {"b", 4}}), nullptr);  // not recorded
  // Order 1 was filled when it was placed, and only a pending order can be modified.
  EXPECT_EQ(s.call("jvr_modify_order", {{"orderId", 1}, {"price", 1.5}})["error"],
            "order 1 is not pending (status = Filled)");
  // The reply is the id of the closing order, the fifth one made, not the id of the position.
  EXPECT_EQ(s.call("jvr_close_position", {{"positionId", nullptr}}), 5);  // the position opened first
  // Position 2 is still open, but an explicit id never falls back to another position.
  EXPECT_EQ(s.call("jvr_close_position", {{"positionId", 1}})["error"], "no open position to close");
  // 0.004 rounds to 0.00 lots, and the message shows the rounded volume.
  EXPECT_EQ(s.call("jvr_close_partial_position", {{"volume", 0.004}})["error"],
            "invalid volume 0 (must be a positive finite number)");
  // A negative id fails while the arguments are read, before any trading code runs. Only the first
  // 26 characters are compared.
  EXPECT_EQ(s.call("jvr_cancel_order", {{"orderId", -1}})["error"].get<std::string>().substr(0, 26),
            "invalid args `orderId` for");
  const json log = s.log();
  std::vector<std::string> types;
  for (const json& a : log) types.push_back(a["type"]);
  // Neither the refused commands nor the sync appear, which leaves seven actions.
  EXPECT_EQ(types, (std::vector<std::string>{"placeMarket", "placeMarket", "placeLimit", "placeStop", "setOcoPair",
                                             "clearOcoPair", "closeAll"}));
  // The log keeps the null as given, not the position 1 it resolved to. A replay makes the same
  // choice because it reaches the same state.
  EXPECT_TRUE(log.back()["positionId"].is_null());
  const json account = json::parse(s.account());
  EXPECT_EQ(account["orders"][2]["ocoPeer"], 4);  // the sync link is live only
}

// One table row: set changes a default settings object, and get reads back the one field under
// test as a double. Both are plain function pointers, so their lambdas cannot capture anything.
struct NormalizeCase {
  const char* what;
  std::string symbol;
  std::uint32_t digits;
  void (*set)(broker::AccountSettings&);
  double (*get)(const broker::AccountSettings&);
  double expected;
};

TEST(AccountSettings, NormalizationTable) {
  using S = broker::AccountSettings;
  auto balance = [](const S& s) { return s.initial_balance; };
  auto contract = [](const S& s) { return s.cost_model.contract_size; };
  auto leverage = [](const S& s) { return s.cost_model.leverage; };
  auto point = [](const S& s) { return s.cost_model.point_size; };
  auto stop_out = [](const S& s) { return s.cost_model.stop_out_level; };
  // The weekday is cast to double so that one getter type serves every row.
  auto weekday = [](const S& s) { return static_cast<double>(s.cost_model.triple_swap_weekday); };
  auto swap = [](const S& s) { return s.cost_model.swap_long_per_lot; };
  // Some bad values go back to a default, others to the nearest limit: leverage 0.5 gives 100, but
  // 50000 gives 10000. A contract size of 100000, the default, is replaced for metals (100 for
  // gold, 5000 for silver), while a chosen 1000 is kept. The default point follows the digits, so
  // 3 digits give 0.001, and 20 digits stop at 1e-12.
  const std::vector<NormalizeCase> cases = {
      {"balance 0", "EURUSD", 5, [](S& s) { s.initial_balance = 0; }, balance, 10000},
      {"balance -5", "EURUSD", 5, [](S& s) { s.initial_balance = -5; }, balance, 10000},
      {"balance NaN", "EURUSD", 5, [](S& s) { s.initial_balance = NAN; }, balance, 10000},
      {"balance 5e12 kept", "EURUSD", 5, [](S& s) { s.initial_balance = 5e12; }, balance, 5e12},
      {"contract 0 on gold", "XAUUSD", 2, [](S& s) { s.cost_model.contract_size = 0; }, contract, 100},
      {"contract 0.5", "EURUSD", 5, [](S& s) { s.cost_model.contract_size = 0.5; }, contract, 1},
      {"contract 2e9", "EURUSD", 5, [](S& s) { s.cost_model.contract_size = 2e9; }, contract, 1e9},
      {"silver lower case", "xagusd", 3, [](S&) {}, contract, 5000},
      {"gold with suffix", "xauusd.m", 2, [](S&) {}, contract, 100},
      {"GOLD-spot", "GOLD-spot", 2, [](S&) {}, contract, 100},
      {"SILVER_x", "SILVER_x", 3, [](S&) {}, contract, 5000},
      {"GOLDUSD is no metal", "GOLDUSD", 2, [](S&) {}, contract, 100000},
      {"XAU/USD is gold", " XAU/USD ", 2, [](S&) {}, contract, 100},
      {"EURUSD keeps", "EURUSD", 5, [](S&) {}, contract, 100000},
      {"gold with 1000 kept", "XAUUSD", 2, [](S& s) { s.cost_model.contract_size = 1000; }, contract, 1000},
      {"leverage 0.5", "EURUSD", 5, [](S& s) { s.cost_model.leverage = 0.5; }, leverage, 100},
      {"leverage 50000", "EURUSD", 5, [](S& s) { s.cost_model.leverage = 50000; }, leverage, 10000},
      {"leverage 1 kept", "EURUSD", 5, [](S& s) { s.cost_model.leverage = 1; }, leverage, 1},
      {"default point follows 3 digits", "USDJPY", 3, [](S&) {}, point, 0.001},
      {"chosen point kept", "USDJPY", 3, [](S& s) { s.cost_model.point_size = 0.0001; }, point, 0.0001},
      {"point 0 with 20 digits", "X", 20, [](S& s) { s.cost_model.point_size = 0; }, point, 1e-12},
      {"point 5000", "X", 2, [](S& s) { s.cost_model.point_size = 5000; }, point, 1000},
      {"stop-out 0 kept", "EURUSD", 5, [](S& s) { s.cost_model.stop_out_level = 0; }, stop_out, 0},
      {"stop-out -10", "EURUSD", 5, [](S& s) { s.cost_model.stop_out_level = -10; }, stop_out, 50},
      {"stop-out 20000", "EURUSD", 5, [](S& s) { s.cost_model.stop_out_level = 20000; }, stop_out, 10000},
      {"weekday 0", "EURUSD", 5, [](S& s) { s.cost_model.triple_swap_weekday = 0; }, weekday, 3},
      {"weekday 8", "EURUSD", 5, [](S& s) { s.cost_model.triple_swap_weekday = 8; }, weekday, 3},
      {"weekday 7 kept", "EURUSD", 5, [](S& s) { s.cost_model.triple_swap_weekday = 7; }, weekday, 7},
      {"swap infinite", "EURUSD", 5, [](S& s) { s.cost_model.swap_long_per_lot = INFINITY; }, swap, 0},
      {"swap clamped", "EURUSD", 5, [](S& s) { s.cost_model.swap_long_per_lot = -5e6; }, swap, -1e6},
  };
  for (const NormalizeCase& c : cases) {
    // Each row starts from fresh defaults, so no row depends on the one before.
    S settings;
    c.set(settings);
    EXPECT_DOUBLE_EQ(c.get(normalize_account_settings(settings, c.symbol, c.digits)), c.expected) << c.what;
  }
}

TEST(AccountSettings, PositionModeLocksOnceTraded) {
  // The expected refusal, compared by its exact text: the project has locked the mode, and with
  // trades recorded it cannot switch between hedging and netting.
  const std::string locked = "交易模式已由当前复盘项目锁定；已有交易记录后不能在对冲/净持仓之间切换";
  Opened fresh(10);
  // Nothing traded: a mode change is accepted.
  EXPECT_EQ(fresh.call("jvr_set_account_settings", {{"settings", {{"initialBalance", 5000}}}})["positionMode"],
            "netting");

  Opened s(10);
  ASSERT_EQ(s.call("jvr_place_market_order", {{"side", "buy"}, {"volume", 1}}), 1);
  const std::string before = s.account();
  // Without "positionMode" the object means netting: refused on this hedging session.
  EXPECT_EQ(s.call("jvr_set_account_settings", {{"settings", {{"initialBalance", 5000}}}})["error"], locked);
  EXPECT_EQ(s.account(), before);
  const json accepted =
      s.call("jvr_set_account_settings", {{"settings", {{"initialBalance", 5000}, {"positionMode", "hedging"},
                                                        {"costModel", json::object()}}}});
  EXPECT_EQ(accepted["balance"], 5000.0);
  EXPECT_EQ(accepted["positions"].size(), 1u);  // rebuilt from the log under the new balance
  EXPECT_EQ(s.log().size(), 1u);
  // Mode names are case-sensitive too; "Hedging" is refused as a bad argument, before the lock on
  // the mode matters.
  EXPECT_TRUE(s.call("jvr_set_account_settings", {{"settings", {{"initialBalance", 1}, {"positionMode", "Hedging"}}}})
                  ["error"].get<std::string>().starts_with("invalid args `settings`"));

  // Only the balance is replaced here and the session keeps its hedging mode, so the lock does not
  // refuse it.
  EXPECT_EQ(s.call("jvr_set_initial_balance", {{"initialBalance", 20000}})["balance"], 20000.0);
  // Zero or less is normalised to the default balance, and the account is
  // rebuilt from it like any other change.
  for (double low : {0.0, -5.0}) {
    EXPECT_EQ(s.call("jvr_set_initial_balance", {{"initialBalance", low}})["balance"], 10000.0) << low;
    EXPECT_EQ(json::parse(s.account())["balance"], 10000.0);
    // Going back to 20000 between the rounds keeps the second one from passing on a 10000 left
    // over from the first.
    EXPECT_EQ(s.call("jvr_set_initial_balance", {{"initialBalance", 20000}})["balance"], 20000.0);
  }
}

TEST(Rebuild, AppliesActionsBetweenTicks) {
  TempDir data;
  const auto ticks = testing::make_ticks(100);
  testing::write_tick_file(data / "r.tickbin", ticks);
  auto source = tickbin::MarketDataSource::open(data / "r.tickbin");
  ASSERT_TRUE(source);
  const broker::AccountSettings settings;
  // A cursor is a count of ticks, not an index: at 0 no tick has been seen, and at 100 the last
  // one is ticks[99].
  EXPECT_FALSE(rebuild_to_cursor(settings, *source, 0, {}).last_tick_ns());
  EXPECT_EQ(rebuild_to_cursor(settings, *source, 100, {}).last_tick_ns(), ticks[99].time_ns);

  // Out of cursor order in the log; equal cursors keep their order; beyond
  // the data (cursor 150 > 100 ticks) the action at 100 applies after the
  // last tick and the one at 120 never.
  std::vector<TradeAction> log = {
      {TradeAction::PlaceLimit{120, broker::Side::Buy, 1, 1.0, 0}},
      {TradeAction::PlaceMarket{50, broker::Side::Buy, 1, 0}},
      {TradeAction::Cancel{50, 77}},  // an order the replay never made: no effect
      {TradeAction::PlaceMarket{100, broker::Side::Sell, 1, 0}},
  };
  // Applied in this order: the buy at 50, the cancel at 50, then the sell at 100. The failed
  // cancel does not stop the actions after it.
  const broker::Broker b = rebuild_to_cursor(settings, *source, 150, log);
  ASSERT_EQ(b.orders().size(), 2u);
  // An action at cursor 50 runs after ticks[49] and before ticks[50]. The buy fills at the ask,
  // 1.1051, and the sell after ticks[99] at the bid, 1.1049.
  EXPECT_EQ(b.orders()[0].fill_price, ticks[49].ask);
  EXPECT_EQ(b.orders()[1].fill_price, ticks[99].bid);
}

}  // namespace
}  // namespace vd::replay
