// The preview engine's JSON interface: normalised settings, the actions and
// their error texts, protections kept for entry orders, and the state staying
// whole across calls.
#include "preview_engine.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vd::broker::preview {
namespace {

using nlohmann::json;

// Drives the preview engine through plain JSON text: create turns settings into a state and an
// output, and step turns a state plus one action into the next pair. Session holds the latest
// pair, so a test is a chain of act calls, where "" means success and other text is the error. The
// quote and market helpers build the actions; market carries its own bid and ask, so a test can
// trade without sending a quote first. After a refused action Session still holds the last good
// pair, and later steps go on from there.
constexpr const char* kSettings = R"({"initialBalance":10000,"costModel":{}})";

struct Session {
  std::string engine;
  json out;

  explicit Session(const std::string& settings = kSettings) {
    auto r = create(settings);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    engine = r->engine;
    out = json::parse(r->output);
  }

  // Runs one action; on success keeps the new state and answers "".
  std::string act(const json& action) {
    auto r = step(engine, action.dump());
    // Returning before the assignments keeps both engine and out, so after an error out still
    // describes the last successful step.
    if (!r) return r.error();
    engine = r->engine;
    out = json::parse(r->output);
    // The output carries the new state under "engine". Both sides are compared as parsed values,
    // so spacing and key order do not matter.
    EXPECT_EQ(json::parse(r->engine), out["engine"]);
    return "";
  }

  // Refers into out, which the next successful act replaces. Fetch it again after each act instead
  // of holding on to it.
  const json& account() const { return out["account"]; }
  const json& orders() const { return out["account"]["orders"]; }
};

json quote(double t, double bid, double ask) { return {{"type", "applyQuote"}, {"timeMs", t}, {"bid", bid}, {"ask", ask}}; }

json market(const char* side, double volume, json protection = nullptr) {
  json a = {{"type", "placeMarket"}, {"side", side}, {"volume", volume}, {"timeMs", 1000}, {"bid", 1.1}, {"ask", 1.1002}};
  // The default nullptr becomes JSON null, and then the key is left out altogether rather than
  // sent as null.
  if (!protection.is_null()) a["protection"] = protection;
  return a;
}

TEST(PreviewEngine, CreateNormalisesTheCostModel) {
  // The values out of range are not treated alike: a leverage of 0.5 goes back to the default 100
  // and is not raised to 1, while a contractSize of 5e12 is cut to the 1e9 limit.
  Session s(R"({"initialBalance":2500,"costModel":{"leverage":0.5,"pointSize":-1,"contractSize":5e12,"tripleSwapWeekday":9}})");
  const json& cost = s.account()["costModel"];
  EXPECT_EQ(cost["leverage"], 100);
  EXPECT_EQ(cost["pointSize"], 0.00001);
  EXPECT_EQ(cost["contractSize"], 1e9);
  EXPECT_EQ(cost["tripleSwapWeekday"], 3);
  EXPECT_EQ(s.account()["positionMode"], "hedging");
  EXPECT_EQ(s.account()["balance"], 2500);
  EXPECT_EQ(s.account()["equity"], 2500);
  EXPECT_EQ(s.out["nextOrderId"], 1);
  EXPECT_EQ(s.out["pendingProtections"], json::object());
}

TEST(PreviewEngine, ReaderErrorsNameTheField) {
  EXPECT_EQ(create(R"({"costModel":{}})").error(), "missing field `initialBalance`");
  Session s;
  // The 22 characters cover exactly "unknown variant `jump`"; whatever the message says after that
  // is left open.
  EXPECT_EQ(s.act({{"type", "jump"}}).substr(0, 22), "unknown variant `jump`");
  EXPECT_EQ(s.act({{"type", "applyQuote"}, {"bid", 1.0}, {"ask", 1.1}}), "missing field `timeMs`");
  // The action here is valid, so the error can come only from the empty state.
  EXPECT_EQ(step("{}", quote(0, 1, 1).dump()).error(), "missing field `account`");
}

TEST(PreviewEngine, MarketVolumesFollowTheVolumeRule) {
  Session s;
  ASSERT_EQ(s.act(quote(500, 1.1, 1.1002)), "");
  // The volume is rounded to hundredths before it is checked, so 0.004 is refused as 0 and the
  // text shows the rounded value. By the same rule 0.015 is accepted as 0.02.
  EXPECT_EQ(s.act(market("buy", 0.004)), "invalid volume 0 (must be a positive finite number)");
  ASSERT_EQ(s.act(market("buy", 0.015)), "");
  EXPECT_EQ(s.orders()[0]["volume"], 0.02);
  // The refused order used up no id, so the first accepted one is still order 1.
  EXPECT_EQ(s.out["filledOrderIds"], json::array({1}));
}

TEST(PreviewEngine, ProtectedMarketEntryGetsItsStopAndTarget) {
  struct Case {
    const char* name;
    json protection;
    std::vector<std::string> protective_kinds;
  };
  // An sl of 0 means no stop, just like a missing one. Where both are given, the stop is expected
  // before the target in the order list.
  const Case cases[] = {
      {"both", {{"sl", 1.09}, {"tp", 1.12}}, {"stop", "limit"}},
      {"sl zero: only the target", {{"sl", 0}, {"tp", 1.12}}, {"limit"}},
      {"only the stop", {{"sl", 1.09}}, {"stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    ASSERT_EQ(s.act(market("buy", 0.3, c.protection)), "");
    EXPECT_EQ(s.out["pendingProtections"], json::object());
    const json& orders = s.orders();
    // Index 0 is the entry itself; its protective orders follow, on the opposite side, with the
    // full entry volume and linked to position 1.
    ASSERT_EQ(orders.size(), 1 + c.protective_kinds.size());
    for (std::size_t i = 0; i < c.protective_kinds.size(); ++i) {
      const json& o = orders[1 + i];
      EXPECT_EQ(o["kind"], c.protective_kinds[i]);
      EXPECT_EQ(o["side"], "sell");
      EXPECT_EQ(o["status"], "pending");
      EXPECT_EQ(o["volume"], 0.3);
      EXPECT_EQ(o["linkedPosition"], 1);
    }
  }
}

TEST(PreviewEngine, PendingEntryKeepsItsProtectionUntilItFills) {
  Session s;
  ASSERT_EQ(s.act(quote(0, 1.1, 1.1002)), "");
  ASSERT_EQ(s.act({{"type", "placePending"}, {"kind", "limit"}, {"side", "buy"}, {"volume", 0.2}, {"price", 1.095},
                   {"timeMs", 10}, {"protection", {{"sl", 1.09}, {"tp", 1.11}}}}),
            "");
  // The protection waits under the entry's order id, written as text because JSON object keys are
  // strings.
  EXPECT_EQ(s.out["pendingProtections"], json({{"1", {{"sl", 1.09}, {"tp", 1.11}}}}));
  // The ask of 1.0947 is at or below the limit of 1.095, so the entry fills. The same step turns
  // the kept protection into two orders and empties the map.
  ASSERT_EQ(s.act(quote(20, 1.0945, 1.0947)), "");
  EXPECT_EQ(s.out["filledOrderIds"], json::array({1}));
  EXPECT_EQ(s.out["pendingProtections"], json::object());
  ASSERT_EQ(s.orders().size(), 3u);
  EXPECT_EQ(s.orders()[1]["stopPrice"], 1.09);
  EXPECT_EQ(s.orders()[2]["limitPrice"], 1.11);
}

TEST(PreviewEngine, CrossedQuoteLeavesTheEntryAndItsProtectionPending) {
  Session s;
  // A bid of 1.2 above an ask of 1.1 is not used as a quote, yet the action succeeds: the order is
  // accepted and waits. The protection has to wait with it, or the later fill would be left
  // without a stop.
  json a = market("sell", 0.1, {{"sl", 1.2}});
  a["bid"] = 1.2;
  a["ask"] = 1.1;
  ASSERT_EQ(s.act(a), "");
  EXPECT_EQ(s.orders()[0]["status"], "pending");
  // A side that was not given is written as null, so the entry has both keys.
  EXPECT_EQ(s.out["pendingProtections"], json({{"1", {{"sl", 1.2}, {"tp", nullptr}}}}));
  ASSERT_EQ(s.act(quote(2000, 1.1, 1.1001)), "");
  EXPECT_EQ(s.orders()[0]["status"], "filled");
  EXPECT_EQ(s.orders()[1]["kind"], "stop");
}

TEST(PreviewEngine, CloseWithoutIdClosesTheFirstOpenPosition) {
  Session s;
  ASSERT_EQ(s.act(quote(0, 1.1, 1.1002)), "");
  ASSERT_EQ(s.act(market("buy", 0.1)), "");
  ASSERT_EQ(s.act(market("buy", 0.2)), "");
  ASSERT_EQ(s.act({{"type", "close"}, {"timeMs", 3000}, {"bid", 1.1005}, {"ask", 1.1007}}), "");
  EXPECT_EQ(s.out["closedPositionIds"], json::array({1}));
  // The volume of 0.2 is the whole of position 2, so this counts as a full close and the id is
  // reported.
  ASSERT_EQ(s.act({{"type", "close"}, {"timeMs", 4000}, {"bid", 1.1005}, {"ask", 1.1007}, {"volume", 0.2}}), "");
  EXPECT_EQ(s.out["closedPositionIds"], json::array({2}));
  EXPECT_EQ(s.act({{"type", "close"}, {"timeMs", 5000}, {"bid", 1.1}, {"ask", 1.1002}}), "当前没有持仓。");
}

TEST(PreviewEngine, ReplaceProtectionSwapsTheOldStop) {
  Session s;
  ASSERT_EQ(s.act(market("buy", 0.1, {{"sl", 1.09}})), "");
  // A bad price must be refused before the old stop is touched, or the position would be left
  // without protection. No positionId is sent, so the single open position is meant.
  ASSERT_EQ(s.act({{"type", "replaceProtection"}, {"kind", "stop"}, {"price", -1}, {"timeMs", 2000}}), "价格无效。");
  EXPECT_EQ(s.orders()[1]["status"], "pending");
  ASSERT_EQ(s.act({{"type", "replaceProtection"}, {"kind", "stop"}, {"price", 1.095}, {"timeMs", 2000}}), "");
  // The replaced stop stays in the list as cancelled and the new one is appended, so earlier
  // indexes keep their meaning.
  EXPECT_EQ(s.orders()[1]["status"], "cancelled");
  EXPECT_EQ(s.orders()[2]["stopPrice"], 1.095);
  EXPECT_EQ(s.act({{"type", "replaceProtection"}, {"kind", "market"}, {"price", 1.2}, {"timeMs", 2000}}),
            "保护单类型无效。");
}

TEST(PreviewEngine, OrderErrorsComeFromTheBroker) {
  Session s;
  ASSERT_EQ(s.act(market("buy", 0.1)), "");
  ASSERT_EQ(s.act({{"type", "placePending"}, {"kind", "stop"}, {"side", "buy"}, {"volume", 0.1}, {"price", 1.2}, {"timeMs", 1}}), "");
  // Order 1 is filled and order 2 is pending; no other order exists. Pairing order 2 with itself
  // is answered as "not found", and clearOco names the missing id of the two.
  const std::pair<json, std::string> cases[] = {
      {{{"type", "cancel"}, {"orderId", 1}}, "order 1 is not pending (status = Filled)"},
      {{{"type", "cancel"}, {"orderId", 9}}, "order 9 not found"},
      {{{"type", "setOco"}, {"a", 2}, {"b", 2}}, "order 2 not found"},
      {{{"type", "modify"}, {"orderId", 2}, {"price", 0}}, "invalid price 0 (must be a positive finite number)"},
      {{{"type", "placePending"}, {"kind", "market"}, {"side", "buy"}, {"volume", 0.1}, {"price", 1.2}, {"timeMs", 1}},
       "挂单类型无效。"},
      {{{"type", "clearOco"}, {"a", 2}, {"b", 7}}, "order 7 not found"},
  };
  const std::string before = s.engine;
  for (const auto& [action, error] : cases) {
    SCOPED_TRACE(action.dump());
    EXPECT_EQ(s.act(action), error);
    EXPECT_EQ(s.engine, before);
  }
}

TEST(PreviewEngine, StateRoundTripsExactly) {
  Session s;
  json entry = market("sell", 0.7, {{"tp", 1.05}});
  // The fraction of 0.125 ms is 125,000 ns and is exact in a double.
  entry["timeMs"] = 1'771'956'000'000.125;
  ASSERT_EQ(s.act(entry), "");
  // This first mark brings the state to the point where a second mark has nothing left to change,
  // so the two texts can be compared byte for byte.
  ASSERT_EQ(s.act({{"type", "mark"}}), "");
  // A mark with no new quote changes nothing but the change stamp.
  auto again = step(s.engine, R"({"type":"mark"})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->engine, s.engine);
  // Doubles of this size, about 1.77e18, lie 256 apart and cannot hold this value. The time must
  // stay an integer in the state to keep its last digits.
  EXPECT_EQ(json::parse(s.engine)["account"]["lastTickNs"], 1'771'956'000'000'125'000LL);
}

TEST(PreviewEngine, LegacyStateImportRebuildsCounters) {
  Session s;
  ASSERT_EQ(s.act(market("buy", 0.1)), "");
  // The given nextOrderId of 12 is kept although the list holds one order. nextPositionId is
  // missing and is worked out as 2, one past position 1.
  json legacy = {{"account", s.account()}, {"nextOrderId", 12}};
  auto r = import_legacy_state(legacy.dump());
  ASSERT_TRUE(r) << r.error();
  const json out = json::parse(r->output);
  EXPECT_EQ(out["nextOrderId"], 12);
  EXPECT_EQ(out["nextPositionId"], 2);
  EXPECT_EQ(out["account"]["positions"], s.account()["positions"]);
}

}  // namespace
}  // namespace vd::broker::preview
