// Writes the scripted trading scenario that the page's broker module is
// checked against: each step as the page's action and the account snapshot
// the native broker shows after doing the same thing directly (one broker
// kept in memory, never passed through the engine's JSON state).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "broker_core/broker.hpp"
#include "common/float_text.hpp"

namespace {

using namespace vd::broker;

// Builds a script of steps, each pairing an action's JSON text with a function that does the same
// on a Broker, then plays them in order on one broker and writes settings, actions and snapshots
// to stdout as one JSON document. The helpers take a step index from which time and price follow,
// so the text and the native call get the same numbers. Nothing trades while the script is being
// built. Ids written as numbers therefore rely on the order of the steps, and adding or moving an
// order shifts them.
struct Step {
  std::string action;
  std::function<void(Broker&)> run;
  // Steps that name an order made earlier read its id from the broker first.
  std::function<std::string(const Broker&)> action_now = nullptr;
};

std::string num(double v) {
  std::string s;
  // std::to_string has traditionally printed six decimals, which would cut the computed prices and
  // give the page other numbers than the native broker.
  vd::append_json_number(s, v);
  return s;
}

}  // namespace

int main() {
  // Nanoseconds in a millisecond: the actions carry milliseconds, the broker takes nanoseconds.
  constexpr std::int64_t kMs = 1'000'000;
  constexpr std::int64_t kDay = 86'400'000 * kMs;
  const std::int64_t t0_ms = 1'771'956'000'000;  // 2026-02-24 18:00 UTC, a Tuesday
  // These values are written out a second time in the "settings" text below; change both together,
  // or the two brokers start from different accounts.
  AccountSettings settings;
  settings.initial_balance = 5000;
  settings.position_mode = PositionMode::Hedging;
  settings.cost_model.commission_per_lot_side = 3.5;
  settings.cost_model.slippage_points = 1.5;
  settings.cost_model.swap_long_per_lot = -6.1;
  settings.cost_model.swap_short_per_lot = 1.7;
  Broker broker(settings);

  std::vector<Step> steps;
  // A fixed zigzag with a slow rise, so each run gives the same prices. For i = 7 it is 1.08 + 0 -
  // 0.00042 + 0.00021 = 1.07979.
  auto quote_at = [](int i) { return 1.08 + (i % 7) * 0.00037 - (i % 5) * 0.00021 + i * 0.00003; };
  auto quote_step = [&](int i) {
    // Step 0 is at 18:00, step 1 at 23:00 and step 2 at 04:00 the next day, so days change within
    // the script and swaps come due. The cast comes before the multiplication because 32-bit
    // arithmetic would overflow from i = 120.
    const std::int64_t ms = t0_ms + static_cast<std::int64_t>(i) * 3'600'000 * 5;  // every five hours
    const double bid = quote_at(i);
    const double ask = bid + 0.00013;
    // The function runs long after this helper has returned, so it must copy ms, bid and ask;
    // references to them would dangle.
    steps.push_back({"{\"type\":\"applyQuote\",\"timeMs\":" + std::to_string(ms) + ",\"bid\":" + num(bid) +
                         ",\"ask\":" + num(ask) + "}",
                     [=](Broker& b) { b.on_tick(ms * kMs, bid, ask); }});
  };
  auto at = [&](int i) { return t0_ms + static_cast<std::int64_t>(i) * 3'600'000 * 5; };
  auto market = [&](int i, Side side, double volume) {
    const std::int64_t ms = at(i);
    const double bid = quote_at(i);
    const double ask = bid + 0.00013;
    steps.push_back({"{\"type\":\"placeMarket\",\"side\":\"" + std::string(side_json(side)) + "\",\"volume\":" +
                         num(volume) + ",\"timeMs\":" + std::to_string(ms) + ",\"bid\":" + num(bid) +
                         ",\"ask\":" + num(ask) + "}",
                     [=](Broker& b) {
                       (void)b.place_market(side, volume, ms * kMs);
                       // The quote comes after the order, so the waiting market order fills on it.
                       // The other way round it would stay pending until the next quote.
                       b.on_tick(ms * kMs, bid, ask);
                     }});
  };
  auto pending = [&](int i, OrderKind kind, Side side, double volume, double price) {
    const std::int64_t ms = at(i);
    steps.push_back({"{\"type\":\"placePending\",\"kind\":\"" + std::string(kind_json(kind)) + "\",\"side\":\"" +
                         std::string(side_json(side)) + "\",\"volume\":" + num(volume) + ",\"price\":" + num(price) +
                         ",\"timeMs\":" + std::to_string(ms) + "}",
                     [=](Broker& b) {
                       // Kinds other than Limit are placed as stops, so pass just Limit or Stop.
                       if (kind == OrderKind::Limit) (void)b.place_limit(side, volume, price, ms * kMs);
                       else (void)b.place_stop(side, volume, price, ms * kMs);
                     }});
  };
  auto close = [&](int i, std::uint64_t position, std::optional<double> volume) {
    const std::int64_t ms = at(i);
    const double bid = quote_at(i);
    const double ask = bid + 0.00013;
    std::string action = "{\"type\":\"close\",\"timeMs\":" + std::to_string(ms) + ",\"bid\":" + num(bid) +
                         ",\"ask\":" + num(ask) + ",\"positionId\":" + std::to_string(position);
    // A full close leaves the key out; the absence of a volume is what asks for the whole
    // position.
    if (volume) action += ",\"volume\":" + num(*volume);
    steps.push_back({action + "}", [=](Broker& b) {
                       // The quote has to be in place before the close, so that the order fills at
                       // this step's prices.
                       b.mark(ms * kMs, bid, ask);
                       auto id = volume ? b.close_partial(position, *volume, ms * kMs) : b.close_position(position, ms * kMs);
                       // The close calls only create a market order; this fills it. If the close
                       // was refused, the step shows just the effect of the mark.
                       if (id) b.execute_market_order(*id);
                     }});
  };
  auto protect = [&](int i, bool stop, std::uint64_t position, double price) {
    const std::int64_t ms = at(i);
    steps.push_back({"{\"type\":\"replaceProtection\",\"kind\":\"" + std::string(stop ? "stop" : "limit") +
                         "\",\"price\":" + num(price) + ",\"timeMs\":" + std::to_string(ms) +
                         ",\"positionId\":" + std::to_string(position) + "}",
                     [=](Broker& b) {
                       if (stop) (void)b.replace_sl(position, price, ms * kMs);
                       else (void)b.replace_tp(position, price, ms * kMs);
                     }});
  };
  auto simple = [&](std::string action, std::function<void(Broker&)> run) { steps.push_back({std::move(action), std::move(run)}); };

  quote_step(0);
  market(1, Side::Buy, 0.37);                                   // position 1, order 1
  quote_step(2);
  market(3, Side::Sell, 0.2);                                   // position 2, order 2
  pending(4, OrderKind::Limit, Side::Buy, 0.5, 1.0795);         // order 3
  pending(4, OrderKind::Stop, Side::Sell, 0.3, 1.0770);         // order 4
  simple("{\"type\":\"setOco\",\"a\":3,\"b\":4}", [](Broker& b) { (void)b.set_oco_pair(3, 4); });
  // The higher price is what lets the limit fill: the next quote, step 7, has an ask of 1.07992,
  // which is within 1.0801 but above the first price of 1.0795. That brings the OCO link to order
  // 4 into play.
  simple("{\"type\":\"modify\",\"orderId\":3,\"price\":1.0801}", [](Broker& b) { (void)b.modify_order(3, 1.0801); });
  protect(5, true, 1, 1.0750);                                  // order 5: stop-loss of position 1
  protect(5, false, 1, 1.0900);                                 // order 6: take-profit of position 1
  protect(6, true, 1, 1.0760);                                  // replaces order 5
  for (int i = 7; i < 40; ++i) quote_step(i);                   // days pass: swaps, fills, OCO
  close(40, 1, 0.12);                                           // partial close of position 1
  simple("{\"type\":\"clearOco\",\"a\":3,\"b\":4}", [](Broker& b) { (void)b.clear_oco_pair(3, 4); });
  // The quotes are near 1.083 here, so a sell limit at 1.0950 rests and the next step has a
  // pending order to cancel.
  pending(41, OrderKind::Limit, Side::Sell, 1.5, 1.0950);
  // How many orders exist by now depends on what was filled on the way, so the id is read from the
  // broker when the step is played.
  steps.push_back({"", [](Broker& b) { (void)b.cancel_order(b.orders().back().id); },
                   [](const Broker& b) { return "{\"type\":\"cancel\",\"orderId\":" + std::to_string(b.orders().back().id) + "}"; }});
  for (int i = 42; i < 60; ++i) quote_step(i);
  close(60, 2, std::nullopt);
  // Capturing by reference works here because at and kMs live in main until the steps have been
  // played.
  simple("{\"type\":\"mark\",\"timeMs\":" + std::to_string(at(61)) + ",\"bid\":1.0812,\"ask\":1.08133}",
         [&](Broker& b) { b.mark(at(61) * kMs, 1.0812, 1.08133); });
  market(62, Side::Buy, 2.5);
  for (int i = 63; i < 70; ++i) quote_step(i);
  (void)kDay;

  std::string out = "{\"settings\":{\"initialBalance\":5000,\"positionMode\":\"hedging\",\"costModel\":"
                    "{\"commissionPerLotSide\":3.5,\"slippagePoints\":1.5,\"swapLongPerLot\":-6.1,"
                    "\"swapShortPerLot\":1.7}},\n\"steps\":[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Asked before run, so the text names the order as the account stood when the action was
    // given.
    if (steps[i].action_now) steps[i].action = steps[i].action_now(broker);
    steps[i].run(broker);
    if (i > 0) out += ',';
    // The snapshot is taken after run, so each account shows the result of the action beside it.
    out += "\n{\"action\":" + steps[i].action + ",\"account\":" + broker.snapshot().serialize() + "}";
  }
  out += "\n]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
