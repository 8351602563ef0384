// The exact snapshot JSON: number forms, key order, nulls and times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "reference_scenario.hpp"
#include "support.hpp"

namespace vd::broker {
namespace {

using namespace testing;

// Page times come back to the nanosecond they were made from wherever a
// binary64 can hold them apart (every whole millisecond of 2024, and times
// before 1970), and elsewhere to within half the spacing of binary64 there.
TEST(PageTimes, MillisecondsBackToNanoseconds) {
  constexpr std::int64_t kMs = 1'000'000;
  constexpr std::int64_t k2024 = 1'704'067'200'000 * kMs;
  for (std::int64_t ms = 0; ms < 200'000; ms += 7) {
    for (std::int64_t ns : {k2024 + ms * kMs, -k2024 - ms * kMs, ms * kMs + 123'456}) {
      ASSERT_EQ(ms_to_ns(ns_to_ms(ns)), ns) << ns;
    }
    // Any nanosecond of 2024: within 122 ns (a binary64 step there is 244 ns).
    const std::int64_t any = k2024 + ms * 1'000'003 + 17;
    ASSERT_LE(std::llabs(ms_to_ns(ns_to_ms(any)) - any), 122) << any;
  }
}

// A search by page time finds the first nanosecond that reports at that time
// or later, whatever the sub-millisecond part of the tick.
TEST(PageTimes, FirstNanosecondReportedAtOrAfter) {
  constexpr std::int64_t k2026 = 1'771'956'000'000'000'000;
  for (std::int64_t step = 0; step < 100'000; ++step) {
    const std::int64_t t = k2026 + step * 60'251'046'025 + step % 977;
    const double ms = ns_to_ms(t);
    const std::int64_t first = first_ns_reported_at_or_after(ms);
    ASSERT_LE(first, t) << t;
    ASSERT_EQ(ns_to_ms(first), ms) << t;
    ASSERT_LT(ns_to_ms(first - 1), ms) << t;
  }
  EXPECT_EQ(first_ns_reported_at_or_after(1.5), 1'500'000);
  EXPECT_EQ(first_ns_reported_at_or_after(-1.5), -1'500'000);
  EXPECT_EQ(first_ns_reported_at_or_after(std::nan("")), 0);
  EXPECT_EQ(first_ns_reported_at_or_after(1e300), std::numeric_limits<std::int64_t>::max());
}

TEST(SnapshotJson, FreshNettingBroker) {
  EXPECT_EQ(Broker(settings(PositionMode::Netting)).snapshot().serialize(),
            R"({"balance":10000.0,"equity":10000.0,"usedMargin":0.0,"freeMargin":10000.0,"marginLevel":0.0,)"
            R"("commissionPaid":0.0,"swapPaid":0.0,"marginStopOut":false,"costModel":{"contractSize":100000.0,)"
            R"("leverage":100.0,"commissionPerLotSide":0.0,"slippagePoints":0.0,"swapLongPerLot":0.0,)"
            R"("swapShortPerLot":0.0,"tripleSwapWeekday":3,"pointSize":0.00001,"stopOutLevel":50.0},)"
            R"("positionMode":"netting","orders":[],"positions":[],"lastTickMs":null,"lastBid":0.0,)"
            R"("lastAsk":0.0,"lastSwapDay":null})");
}

TEST(SnapshotJson, NanosecondQuoteTimeAndOrdersAndPositions) {
  Broker b(settings(PositionMode::Hedging));
  b.on_tick(1'700'000'000'123'456'789, 1.1, 1.1002);
  ok(b.place_limit(Side::Buy, 0.5, 1.09, 1'700'000'000'123'456'789));
  ok(b.place_protected_stop(Side::Sell, 1, 1.08, {1.095, std::nullopt}, 1'700'000'000'123'456'789));
  ok(b.place_market_and_fill(Side::Buy, 1, 1'700'000'000'123'456'789));
  b.on_tick(1'700'000'000'123'456'789, 1.1, 1.1002);
  EXPECT_EQ(
      b.snapshot().serialize(),
      R"({"balance":10000.0,"equity":9980.000000000002,"usedMargin":1100.1000000000001,"freeMargin":8879.900000000001,)"
      R"("marginLevel":907.1902554313245,"commissionPaid":0.0,"swapPaid":0.0,"marginStopOut":false,)"
      R"("costModel":{"contractSize":100000.0,"leverage":100.0,"commissionPerLotSide":0.0,"slippagePoints":0.0,)"
      R"("swapLongPerLot":0.0,"swapShortPerLot":0.0,"tripleSwapWeekday":3,"pointSize":0.00001,"stopOutLevel":50.0},)"
      R"("positionMode":"hedging","orders":[)"
      R"({"id":1,"side":"buy","kind":"limit","volume":0.5,"status":"pending","createdAtMs":1700000000123.4568,)"
      R"("fillPrice":null,"fillAtMs":null,"linkedPosition":null,"ocoPeer":null,"limitPrice":1.09,"stopPrice":null,)"
      R"("commission":0.0,"entryProtection":null},)"
      R"({"id":2,"side":"sell","kind":"stop","volume":1.0,"status":"pending","createdAtMs":1700000000123.4568,)"
      R"("fillPrice":null,"fillAtMs":null,"linkedPosition":null,"ocoPeer":null,"limitPrice":null,"stopPrice":1.08,)"
      R"("commission":0.0,"entryProtection":{"sl":1.095,"tp":null}},)"
      R"({"id":3,"side":"buy","kind":"market","volume":1.0,"status":"filled","createdAtMs":1700000000123.4568,)"
      R"("fillPrice":1.1002,"fillAtMs":1700000000123.4568,"linkedPosition":null,"ocoPeer":null,"limitPrice":null,)"
      R"("stopPrice":null,"commission":0.0,"entryProtection":null}],)"
      R"("positions":[{"id":1,"side":"buy","volume":1.0,"avgEntryPrice":1.1002,"openedAtMs":1700000000123.4568,)"
      R"("closedAtMs":null,"closePrice":null,"realizedPnl":-0.0,"floatingPnl":-19.999999999997797,)"
      R"("commission":0.0,"swap":0.0}],)"
      R"("lastTickMs":1700000000123.4568,"lastBid":1.1,"lastAsk":1.1002,"lastSwapDay":19675})");
}

TEST(SnapshotJson, ClosedPositionShowsCloseTimeAndPrice) {
  Broker b(settings(PositionMode::Hedging));
  b.on_tick(-1'500'000, 1.1, 1.1);  // before 1970: truncated toward zero, the fraction keeps the sign
  ok(b.place_market_and_fill(Side::Sell, 1, -1'500'000));
  EXPECT_TRUE(b.execute_market_order(ok(b.close_position(1, -1'500'000))));
  const std::string json = b.snapshot().serialize();
  EXPECT_NE(json.find(R"("volume":0.0,"avgEntryPrice":1.1,"openedAtMs":-1.5,"closedAtMs":-1.5,"closePrice":1.1,)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("lastSwapDay":-1})"), std::string::npos) << json;
}

TEST(SnapshotJson, NumberForms) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {10000, "10000.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345e300, "1.2345e+300"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {5e-324, "5e-324"},
      {1e23, "1e+23"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_number(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

// The text of repeated order lists and cost models is reused between
// snapshots; every snapshot must still read as if written from scratch: the
// same list again, another list, the first one again, a list made after the
// previous one was freed (possibly at its address), no list, and cost models
// equal as numbers but not as text (0.0 and -0.0).
TEST(SnapshotJson, ReusedPiecesMatchAFreshWriting) {
  auto fresh = [](const AccountSnapshot& s) {
    std::string cost;
    serialize_cost_model(cost, s.cost_model);
    std::string orders;
    serialize_orders(orders, s.orders ? *s.orders : std::vector<OrderView>{});
    return std::pair{cost, orders};
  };
  Broker b(settings(PositionMode::Hedging));
  b.on_tick(1'700'000'000'000'000'000, 1.1, 1.1002);
  ok(b.place_limit(Side::Buy, 0.5, 1.09, 1'700'000'000'000'000'000));
  const AccountSnapshot first = b.snapshot();
  ok(b.place_limit(Side::Sell, 0.25, 1.2, 1'700'000'000'000'000'000));
  const AccountSnapshot second = b.snapshot();
  ASSERT_NE(first.orders, second.orders);

  std::vector<AccountSnapshot> sequence = {first, first, second, first};
  AccountSnapshot none = first;
  none.orders = nullptr;
  sequence.push_back(none);
  AccountSnapshot negative_zero = first;
  negative_zero.cost_model.slippage_points = -0.0;
  sequence.push_back(negative_zero);
  sequence.push_back(first);
  for (const AccountSnapshot& s : sequence) {
    const std::string json = s.serialize();
    const auto [cost, orders] = fresh(s);
    EXPECT_NE(json.find("\"costModel\":" + cost.substr(cost.find('{')) + ","), std::string::npos) << json;
    EXPECT_NE(json.find("\"orders\":" + orders + ","), std::string::npos) << json;
  }
  for (int i = 0; i < 50; ++i) {  // lists freed and made again, each with other contents
    auto list = std::make_shared<std::vector<OrderView>>(*second.orders);
    (*list)[0].volume = 0.01 * (i + 1);
    AccountSnapshot s = second;
    s.orders = list;
    const auto [cost, orders] = fresh(s);
    EXPECT_NE(s.serialize().find("\"orders\":" + orders + ","), std::string::npos) << i;
  }
}

TEST(SnapshotJson, ReferenceScenarioIsStable) {
  const std::string text = run_reference_scenario();
  EXPECT_EQ(text, run_reference_scenario());
  EXPECT_NE(text.find("\"positionMode\":\"hedging\""), std::string::npos);
  EXPECT_NE(text.find("\"positionMode\":\"netting\""), std::string::npos);
}

}  // namespace
}  // namespace vd::broker
