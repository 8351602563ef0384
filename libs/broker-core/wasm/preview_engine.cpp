// The preview engine: reads the engine state and an action, runs the action on
// a broker rebuilt from the state, and writes the new state. JSON is read with
// nlohmann without exceptions (the WebAssembly build has none), so every
// access checks the value's type first; it is written by hand, numbers in the
// same form as the account snapshot.
#include "preview_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "broker_core/broker.hpp"
#include "broker_core/order_rules.hpp"
#include "broker_core/json_members.hpp"
#include "common/float_text.hpp"

namespace vd::broker::preview {
namespace {

using nlohmann::json;
using Protections = std::map<std::uint64_t, EntryProtection>;

// These texts reach the page as they stand, through the error side of the result. The two kind
// texts exist because `market` is a valid order kind for kind_of, yet neither a pending order nor
// a protective order may have it.
constexpr char kPendingKindMarket[] = "挂单类型无效。";
constexpr char kProtectionKindMarket[] = "保护单类型无效。";
constexpr char kProtectionPriceInvalid[] = "价格无效。";
constexpr char kNoPosition[] = "当前没有持仓。";

// Either the value or a text saying why it could not be read. The error has the same string type
// as the one in EngineResult, so a failure in the innermost reader travels unchanged up to create,
// step or import_legacy_state.
template <class T>
using Read = Result<T, std::string>;

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string invalid_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected);
}

// The last argument turns exceptions off, so bad text comes back as a discarded value that must be
// tested before anything else. The root has to be an object because the callers go straight on to
// look up members by key.
Read<json> parse(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return unexpected(std::string("invalid JSON"));
  if (!value.is_object()) return unexpected(std::string("invalid type: expected a JSON object"));
  return value;
}

// Null means the key is absent; a key holding JSON null gives a pointer to a null value, and the
// readers below treat the two cases differently. The pointer refers into `object`, so it must not
// outlive it.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Integers are accepted too, so 1 reads as 1.0. A null is a type error here, unlike in
// optional_number.
Read<double> number(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr) return unexpected(missing(key));
  if (!v->is_number()) return unexpected(invalid_type(key, "a number"));
  return v->get<double>();
}

// A number that may be absent or null.
Read<std::optional<double>> optional_number(const json& object, std::string_view key) {
  // Absent and null both give an empty optional. Any other type is still an error, so a price sent
  // as the string "1.1" is refused and not mistaken for no price.
  const json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::optional<double>{};
  if (!v->is_number()) return unexpected(invalid_type(key, "a number or null"));
  return std::optional<double>(v->get<double>());
}

// The parser marks only non-negative integer literals as unsigned, so -1, 3.0 and "3" are all
// refused. Ids therefore keep all 64 bits and never pass through a double.
Read<std::uint64_t> unsigned_id(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr) return unexpected(missing(key));
  if (!v->is_number_unsigned()) return unexpected(invalid_type(key, "an unsigned integer"));
  return v->get<std::uint64_t>();
}

Read<std::optional<std::uint64_t>> optional_id(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  if (!v->is_number_unsigned()) return unexpected(invalid_type(key, "an unsigned integer or null"));
  return std::optional<std::uint64_t>(v->get<std::uint64_t>());
}

// Nanosecond times must be integer literals, because a double cannot hold every nanosecond of
// present-day times.
Read<std::int64_t> signed_time(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr) return unexpected(missing(key));
  if (!v->is_number_integer()) return unexpected(invalid_type(key, "an integer"));
  // The parser stores non-negative integers as unsigned, and is_number_integer accepts those as
  // well. Without this test 9223372036854775808, one above the signed maximum, would turn into a
  // negative time.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return unexpected(invalid_type(key, "a signed 64-bit integer"));
  }
  return v->get<std::int64_t>();
}

// Null has to be handled before signed_time, which would refuse it. The same reader serves
// lastSwapDay, which is a day number and not a time but has the same signed, nullable form.
Read<std::optional<std::int64_t>> optional_time(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  VD_ASSIGN_OR_RETURN(auto t, signed_time(object, key));
  return std::optional<std::int64_t>(t);
}

Read<bool> boolean(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr) return unexpected(missing(key));
  if (!v->is_boolean()) return unexpected(invalid_type(key, "a boolean"));
  return v->get<bool>();
}

Read<std::string> text(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr) return unexpected(missing(key));
  if (!v->is_string()) return unexpected(invalid_type(key, "a string"));
  return v->get<std::string>();
}

std::string unknown_variant(std::string_view value, std::string_view expected) {
  return "unknown variant `" + std::string(value) + "`, expected one of " + std::string(expected);
}

Read<Side> side_of(const json& object, std::string_view key) {
  VD_ASSIGN_OR_RETURN(auto t, text(object, key));
  if (t == "buy") return Side::Buy;
  if (t == "sell") return Side::Sell;
  return unexpected(unknown_variant(t, "`buy`, `sell`"));
}

// `market` passes here for every caller. The actions that cannot use it refuse it themselves, with
// their own texts.
Read<OrderKind> kind_of(const json& object, std::string_view key) {
  VD_ASSIGN_OR_RETURN(auto t, text(object, key));
  if (t == "market") return OrderKind::Market;
  if (t == "limit") return OrderKind::Limit;
  if (t == "stop") return OrderKind::Stop;
  return unexpected(unknown_variant(t, "`market`, `limit`, `stop`"));
}

Read<OrderStatus> status_of(const json& object, std::string_view key) {
  VD_ASSIGN_OR_RETURN(auto t, text(object, key));
  if (t == "pending") return OrderStatus::Pending;
  if (t == "filled") return OrderStatus::Filled;
  if (t == "cancelled") return OrderStatus::Cancelled;
  return unexpected(unknown_variant(t, "`pending`, `filled`, `cancelled`"));
}

// An absent or null mode means hedging, both for a new account and for a stored one. Any other
// type, or an unlisted name, is an error and does not fall back.
Read<PositionMode> mode_of(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr || v->is_null()) return PositionMode::Hedging;
  VD_ASSIGN_OR_RETURN(auto t, text(object, key));
  if (t == "hedging") return PositionMode::Hedging;
  if (t == "netting") return PositionMode::Netting;
  return unexpected(unknown_variant(t, "`hedging`, `netting`"));
}

// ---- the cost model: every key optional, out-of-range values replaced ----

double finite_or(const json& object, std::string_view key, double fallback, bool& present) {
  // A missing key, a null and a string all count as not present and give the fallback. `present`
  // lets the caller tell a default from a given value that happens to equal it.
  const json* v = member(object, key);
  present = v != nullptr && v->is_number() && std::isfinite(v->get<double>());
  return present ? v->get<double>() : fallback;
}

// Used for settings and imported accounts, where odd values are replaced and never reported. There
// are two kinds of replacement: a senseless value gives way to the default, while one that is
// merely too small or too large is moved to the nearest limit.
CostModel normalised_cost_model(const json* given) {
  // Stands in for a null pointer or a non-object, so that a missing model takes the same path as
  // an empty one and every field gets its default.
  static const json kEmpty = json::object();
  const json& m = given != nullptr && given->is_object() ? *given : kEmpty;
  CostModel c;
  bool present = false;
  double v = finite_or(m, "contractSize", 100000, present);
  // -5 or 0 gives the default 100000, while 0.5 is positive and is only raised to 1, and 2e9 is
  // lowered to 1e9.
  c.contract_size = std::clamp(present && v > 0 ? v : 100000.0, 1.0, 1e9);
  v = finite_or(m, "leverage", 100, present);
  // The test is against 1 and not 0, so a leverage of 0.5 becomes the default 100 and not the
  // lower limit 1.
  c.leverage = std::clamp(present && v >= 1 ? v : 100.0, 1.0, 10000.0);
  v = finite_or(m, "commissionPerLotSide", 0, present);
  c.commission_per_lot_side = std::min(v >= 0 ? v : 0.0, 1e6);
  v = finite_or(m, "slippagePoints", 0, present);
  c.slippage_points = std::min(v >= 0 ? v : 0.0, 1e5);
  // Swaps may have either sign, so they are limited on both sides, whereas a negative commission
  // or slippage becomes 0.
  c.swap_long_per_lot = std::clamp(finite_or(m, "swapLongPerLot", 0, present), -1e6, 1e6);
  c.swap_short_per_lot = std::clamp(finite_or(m, "swapShortPerLot", 0, present), -1e6, 1e6);
  v = finite_or(m, "tripleSwapWeekday", 3, present);
  // The range is tested before the cast, so a negative or huge double is never converted to an
  // unsigned integer. A fraction is cut off: 3.7 gives 3, but 7.5 is above 7 and gives the default
  // 3.
  c.triple_swap_weekday = v >= 1 && v <= 7 ? static_cast<std::uint32_t>(v) : 3;
  v = finite_or(m, "pointSize", 0.00001, present);
  c.point_size = std::clamp(v > 0 ? v : 0.00001, 1e-12, 1000.0);
  v = finite_or(m, "stopOutLevel", 50, present);
  // Zero is kept as a given value; only a negative level falls back to 50. A level of 20000 is
  // lowered to 10000.
  c.stop_out_level = std::min(v >= 0 ? v : 50.0, 10000.0);
  return c;
}

// A cost model written by this engine: read back exactly as written.
Read<CostModel> stored_cost_model(const json& account) {
  // Unlike normalised_cost_model this demands all nine keys and applies no defaults. Adjusting
  // values here could change the account's figures from one step to the next.
  const json* m = member(account, "costModel");
  if (m == nullptr) return unexpected(missing("costModel"));
  if (!m->is_object()) return unexpected(invalid_type("costModel", "an object"));
  CostModel c;
  VD_ASSIGN_OR_RETURN(auto contract, number(*m, "contractSize"));
  VD_ASSIGN_OR_RETURN(auto leverage, number(*m, "leverage"));
  VD_ASSIGN_OR_RETURN(auto commission, number(*m, "commissionPerLotSide"));
  VD_ASSIGN_OR_RETURN(auto slippage, number(*m, "slippagePoints"));
  VD_ASSIGN_OR_RETURN(auto swap_long, number(*m, "swapLongPerLot"));
  VD_ASSIGN_OR_RETURN(auto swap_short, number(*m, "swapShortPerLot"));
  VD_ASSIGN_OR_RETURN(auto weekday, unsigned_id(*m, "tripleSwapWeekday"));
  VD_ASSIGN_OR_RETURN(auto point, number(*m, "pointSize"));
  VD_ASSIGN_OR_RETURN(auto stop_out, number(*m, "stopOutLevel"));
  c.contract_size = contract;
  c.leverage = leverage;
  c.commission_per_lot_side = commission;
  c.slippage_points = slippage;
  c.swap_long_per_lot = swap_long;
  c.swap_short_per_lot = swap_short;
  // Limiting before the cast keeps a large number from wrapping into a plausible weekday:
  // 4294967299 would become 3 in 32 bits, and becomes 7 here.
  c.triple_swap_weekday = static_cast<std::uint32_t>(std::min<std::uint64_t>(weekday, 7));
  c.point_size = point;
  c.stop_out_level = stop_out;
  return c;
}

// Absent or null means no protection, while an empty object gives a protection with neither price.
// has_price treats those two alike when an action asks for protection.
Read<std::optional<EntryProtection>> protection_of(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::optional<EntryProtection>{};
  if (!v->is_object()) return unexpected(invalid_type(key, "an object or null"));
  VD_ASSIGN_OR_RETURN(auto sl, optional_number(*v, "sl"));
  VD_ASSIGN_OR_RETURN(auto tp, optional_number(*v, "tp"));
  return std::optional<EntryProtection>(EntryProtection{.sl = sl, .tp = tp});
}

// ---- the engine state ----

struct Engine {
  // The part a Broker is rebuilt from. It holds the whole account, closed positions and finished
  // orders included.
  BrokerState state;
  // Stop-loss and take-profit prices waiting for their entry order to fill, by order id. The
  // broker is not given this map, so each action that fills or cancels orders has to keep it in
  // step.
  Protections pending;
};

// Each field is read into a local first because any read may return early with an error. The keys
// are those write_order writes, with times in nanoseconds; a field added to one function must be
// added to the other or it is lost between steps.
Read<Order> order_of(const json& o) {
  if (!o.is_object()) return unexpected(invalid_type("orders", "a list of objects"));
  Order r;
  VD_ASSIGN_OR_RETURN(auto id, unsigned_id(o, "id"));
  VD_ASSIGN_OR_RETURN(auto side, side_of(o, "side"));
  VD_ASSIGN_OR_RETURN(auto kind, kind_of(o, "kind"));
  VD_ASSIGN_OR_RETURN(auto volume, number(o, "volume"));
  VD_ASSIGN_OR_RETURN(auto status, status_of(o, "status"));
  VD_ASSIGN_OR_RETURN(auto created, signed_time(o, "createdAtNs"));
  VD_ASSIGN_OR_RETURN(auto fill_price, optional_number(o, "fillPrice"));
  VD_ASSIGN_OR_RETURN(auto fill_at, optional_time(o, "fillAtNs"));
  VD_ASSIGN_OR_RETURN(auto linked, optional_id(o, "linkedPosition"));
  VD_ASSIGN_OR_RETURN(auto peer, optional_id(o, "ocoPeer"));
  VD_ASSIGN_OR_RETURN(auto limit, optional_number(o, "limitPrice"));
  VD_ASSIGN_OR_RETURN(auto stop, optional_number(o, "stopPrice"));
  VD_ASSIGN_OR_RETURN(auto commission, number(o, "commission"));
  VD_ASSIGN_OR_RETURN(auto protection, protection_of(o, "entryProtection"));
  r.id = id;
  r.side = side;
  r.kind = kind;
  r.volume = volume;
  r.status = status;
  r.created_at_ns = created;
  r.fill_price = fill_price;
  r.fill_at_ns = fill_at;
  r.linked_position = linked;
  r.oco_peer = peer;
  r.limit_price = limit;
  r.stop_price = stop;
  r.commission = commission;
  r.entry_protection = protection;
  return r;
}

// The counterpart of write_position. The profit figures are read back as stored and not worked out
// again, so they have to survive the trip through text.
Read<Position> position_of(const json& p) {
  if (!p.is_object()) return unexpected(invalid_type("positions", "a list of objects"));
  Position r;
  VD_ASSIGN_OR_RETURN(auto id, unsigned_id(p, "id"));
  VD_ASSIGN_OR_RETURN(auto side, side_of(p, "side"));
  VD_ASSIGN_OR_RETURN(auto volume, number(p, "volume"));
  VD_ASSIGN_OR_RETURN(auto entry, number(p, "avgEntryPrice"));
  VD_ASSIGN_OR_RETURN(auto opened, signed_time(p, "openedAtNs"));
  VD_ASSIGN_OR_RETURN(auto closed, optional_time(p, "closedAtNs"));
  VD_ASSIGN_OR_RETURN(auto close_price, optional_number(p, "closePrice"));
  VD_ASSIGN_OR_RETURN(auto realized, number(p, "realizedPnl"));
  VD_ASSIGN_OR_RETURN(auto floating, number(p, "floatingPnl"));
  VD_ASSIGN_OR_RETURN(auto commission, number(p, "commission"));
  VD_ASSIGN_OR_RETURN(auto swap, number(p, "swap"));
  r.id = id;
  r.side = side;
  r.volume = volume;
  r.avg_entry_price = entry;
  r.opened_at_ns = opened;
  r.closed_at_ns = closed;
  r.close_price = close_price;
  r.realized_pnl = realized;
  r.floating_pnl = floating;
  r.commission = commission;
  r.swap = swap;
  return r;
}

// Returns a pointer to avoid copying the list. It points into the parsed text, which engine_of
// keeps alive until all items are converted.
Read<const json*> list_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr) return unexpected(missing(key));
  if (!v->is_array()) return unexpected(invalid_type(key, "a list"));
  return v;
}

// Reads the map that write_protections writes, where order ids are JSON keys and therefore
// strings. An absent or null map means nothing is waiting.
Read<Protections> protections_of(const json& object) {
  Protections out;
  const json* v = member(object, "pendingProtections");
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_object()) return unexpected(invalid_type("pendingProtections", "an object"));
  for (auto it = v->begin(); it != v->end(); ++it) {
    const std::string& key = it.key();
    std::uint64_t id = 0;
    // Twenty digits is the length of the largest 64-bit id. Requiring digits alone also shuts out
    // signs, spaces and the empty key, so the loop below can subtract '0' without further checks.
    const bool digits = !key.empty() && key.size() <= 20 &&
                        std::all_of(key.begin(), key.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!digits) return unexpected("invalid order id in pendingProtections: " + key);
    for (char ch : key) {
      const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
      // Tests for overflow before multiplying. With 1844674407370955161 read so far, a last digit
      // of 5 gives exactly the largest id and passes, while a 6 lowers the limit to
      // 1844674407370955160 and is refused.
      if (id > (UINT64_MAX - digit) / 10) return unexpected("invalid order id in pendingProtections: " + key);
      id = id * 10 + digit;
    }
    // protection_of looks its value up by key, so the bare value is wrapped in a one-member
    // object. A null value then yields no protection and is stored as an empty one, which keeps
    // the id in the map.
    json holder = json::object();
    holder["p"] = *it;
    VD_ASSIGN_OR_RETURN(auto p, protection_of(holder, "p"));
    out[id] = p.value_or(EntryProtection{});
  }
  return out;
}

// Rebuilds what write_engine wrote, stopping at the first field that is missing or of the wrong
// type. Only the form is checked here, not whether the fields agree with one another;
// Broker::from_state runs afterwards and can still return an error.
Read<Engine> engine_of(std::string_view text) {
  VD_ASSIGN_OR_RETURN(auto root, parse(text));
  const json* a = member(root, "account");
  if (a == nullptr) return unexpected(missing("account"));
  if (!a->is_object()) return unexpected(invalid_type("account", "an object"));
  Engine e;
  BrokerState& s = e.state;
  VD_ASSIGN_OR_RETURN(auto balance, number(*a, "balance"));
  VD_ASSIGN_OR_RETURN(auto equity, number(*a, "equity"));
  VD_ASSIGN_OR_RETURN(auto used, number(*a, "usedMargin"));
  VD_ASSIGN_OR_RETURN(auto free, number(*a, "freeMargin"));
  VD_ASSIGN_OR_RETURN(auto level, number(*a, "marginLevel"));
  VD_ASSIGN_OR_RETURN(auto commission, number(*a, "commissionPaid"));
  VD_ASSIGN_OR_RETURN(auto swap, number(*a, "swapPaid"));
  VD_ASSIGN_OR_RETURN(auto stop_out, boolean(*a, "marginStopOut"));
  VD_ASSIGN_OR_RETURN(auto cost, stored_cost_model(*a));
  VD_ASSIGN_OR_RETURN(auto mode, mode_of(*a, "positionMode"));
  VD_ASSIGN_OR_RETURN(auto orders, list_member(*a, "orders"));
  VD_ASSIGN_OR_RETURN(auto positions, list_member(*a, "positions"));
  VD_ASSIGN_OR_RETURN(auto open, list_member(*a, "openPositionIndices"));
  VD_ASSIGN_OR_RETURN(auto last_order, unsigned_id(*a, "lastOrderId"));
  VD_ASSIGN_OR_RETURN(auto last_position, unsigned_id(*a, "lastPositionId"));
  VD_ASSIGN_OR_RETURN(auto last_tick, optional_time(*a, "lastTickNs"));
  VD_ASSIGN_OR_RETURN(auto last_bid, number(*a, "lastBid"));
  VD_ASSIGN_OR_RETURN(auto last_ask, number(*a, "lastAsk"));
  VD_ASSIGN_OR_RETURN(auto swap_day, optional_time(*a, "lastSwapDay"));
  s.balance = balance;
  s.equity = equity;
  s.used_margin = used;
  s.free_margin = free;
  s.margin_level = level;
  s.commission_paid = commission;
  s.swap_paid = swap;
  s.margin_stop_out = stop_out;
  s.cost_model = cost;
  s.position_mode = mode;
  for (const json& o : *orders) {
    VD_ASSIGN_OR_RETURN(auto order, order_of(o));
    s.orders.push_back(std::move(order));
  }
  for (const json& p : *positions) {
    VD_ASSIGN_OR_RETURN(auto position, position_of(p));
    s.positions.push_back(std::move(position));
  }
  // These are places in the `positions` list, not position ids, so the order of that list must be
  // kept when it is written and read.
  for (const json& i : *open) {
    if (!i.is_number_unsigned()) return unexpected(invalid_type("openPositionIndices", "a list of indices"));
    s.open_position_indices.push_back(static_cast<std::size_t>(i.get<std::uint64_t>()));
  }
  s.last_order_id = last_order;
  s.last_position_id = last_position;
  s.last_tick_ns = last_tick;
  s.last_bid = last_bid;
  s.last_ask = last_ask;
  s.last_swap_day = swap_day;
  // The map sits beside `account` at the root, because it belongs to this engine and not to the
  // broker's state.
  VD_ASSIGN_OR_RETURN(auto pending, protections_of(root));
  e.pending = std::move(pending);
  return e;
}

// ---- writing ----

namespace jm = json_members;

void write_protection(std::string& out, const EntryProtection& p) {
  out += '{';
  jm::optional(out, "sl", p.sl);
  jm::optional(out, "tp", p.tp);
  jm::close(out, '}');
}

// The map is ordered by id, so the same protections always give the same text. Ids are written in
// decimal as keys, which protections_of turns back into numbers.
void write_protections(std::string& out, const Protections& pending) {
  out += '{';
  for (const auto& [id, p] : pending) {
    jm::key(out, std::to_string(id));
    write_protection(out, p);
    out += ',';
  }
  jm::close(out, '}');
}

// Times are written as whole nanoseconds under keys ending in Ns, unlike the account snapshot,
// whose Ms keys carry milliseconds. order_of needs these exact names.
void write_order(std::string& out, const Order& o) {
  out += '{';
  jm::integer(out, "id", o.id);
  jm::text(out, "side", side_json(o.side));
  jm::text(out, "kind", kind_json(o.kind));
  jm::number(out, "volume", o.volume);
  jm::text(out, "status", status_json(o.status));
  jm::integer(out, "createdAtNs", o.created_at_ns);
  jm::optional(out, "fillPrice", o.fill_price);
  jm::optional(out, "fillAtNs", o.fill_at_ns);
  jm::optional(out, "linkedPosition", o.linked_position);
  jm::optional(out, "ocoPeer", o.oco_peer);
  jm::optional(out, "limitPrice", o.limit_price);
  jm::optional(out, "stopPrice", o.stop_price);
  jm::number(out, "commission", o.commission);
  jm::key(out, "entryProtection");
  if (o.entry_protection) {
    write_protection(out, *o.entry_protection);
  } else {
    out += "null";
  }
  jm::close(out, '}');
}

void write_position(std::string& out, const Position& p) {
  out += '{';
  jm::integer(out, "id", p.id);
  jm::text(out, "side", side_json(p.side));
  jm::number(out, "volume", p.volume);
  jm::number(out, "avgEntryPrice", p.avg_entry_price);
  jm::integer(out, "openedAtNs", p.opened_at_ns);
  jm::optional(out, "closedAtNs", p.closed_at_ns);
  jm::optional(out, "closePrice", p.close_price);
  jm::number(out, "realizedPnl", p.realized_pnl);
  jm::number(out, "floatingPnl", p.floating_pnl);
  jm::number(out, "commission", p.commission);
  jm::number(out, "swap", p.swap);
  jm::close(out, '}');
}

// Each item is followed by a comma and the last one is then dropped. For an empty list the last
// character is '[', so nothing is removed. The comma left after ']' is meant for the next member,
// so a list cannot simply be written last in an object.
template <class T, class F>
void write_list(std::string& out, std::string_view key, const std::vector<T>& list, F write_one) {
  jm::key(out, key);
  out += '[';
  for (const T& item : list) {
    write_one(out, item);
    out += ',';
  }
  if (out.back() == ',') out.pop_back();
  out += "],";
}

// Writes the complete state that the next step starts from; whatever is left out here is
// forgotten. engine_of must be able to read every key, and it refuses the state if a required one
// is missing.
std::string write_engine(const BrokerState& s, const Protections& pending) {
  std::string out = "{\"account\":{";
  jm::number(out, "balance", s.balance);
  jm::number(out, "equity", s.equity);
  jm::number(out, "usedMargin", s.used_margin);
  jm::number(out, "freeMargin", s.free_margin);
  jm::number(out, "marginLevel", s.margin_level);
  jm::number(out, "commissionPaid", s.commission_paid);
  jm::number(out, "swapPaid", s.swap_paid);
  jm::key(out, "marginStopOut");
  out += s.margin_stop_out ? "true," : "false,";
  // This call writes the `costModel` key together with the object but no comma after it, so the
  // key is not written here and the comma is.
  serialize_cost_model(out, s.cost_model);
  out += ',';
  jm::text(out, "positionMode", position_mode_json(s.position_mode));
  write_list(out, "orders", s.orders, write_order);
  write_list(out, "positions", s.positions, write_position);
  write_list(out, "openPositionIndices", s.open_position_indices,
             [](std::string& o, std::size_t i) { o += std::to_string(i); });
  jm::integer(out, "lastOrderId", s.last_order_id);
  jm::integer(out, "lastPositionId", s.last_position_id);
  jm::optional(out, "lastTickNs", s.last_tick_ns);
  jm::number(out, "lastBid", s.last_bid);
  jm::number(out, "lastAsk", s.last_ask);
  jm::optional(out, "lastSwapDay", s.last_swap_day);
  jm::close(out, '}');
  out += ",\"pendingProtections\":";
  write_protections(out, pending);
  out += '}';
  return out;
}

// Adding 1 to the largest id would wrap to 0, so that id is repeated instead. A last id of 5 gives
// "6".
std::string saturating_next(std::uint64_t id) { return id == UINT64_MAX ? std::to_string(id) : std::to_string(id + 1); }

// Builds the answer for the page from two views of one broker: the snapshot with millisecond times
// for display, and the engine state with nanosecond times for the next step. The state is both
// embedded in the output and returned separately, so the page can keep the exact text without
// parsing it.
EngineReply reply(const Broker& broker, const Protections& pending, const std::vector<std::uint64_t>& filled,
                  const std::vector<std::uint64_t>& closed) {
  EngineReply r;
  const BrokerState s = broker.state();
  r.engine = write_engine(s, pending);
  std::string& out = r.output;
  out = "{\"account\":";
  broker.snapshot().serialize(out);
  out += ",\"pendingProtections\":";
  write_protections(out, pending);
  out += ",\"nextOrderId\":" + saturating_next(s.last_order_id);
  out += ",\"nextPositionId\":" + saturating_next(s.last_position_id);
  // Each list starts with its own comma, so it can only follow another member.
  auto ids = [&out](std::string_view key, const std::vector<std::uint64_t>& list) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(list[i]);
    }
    out += ']';
  };
  ids("filledOrderIds", filled);
  ids("closedPositionIds", closed);
  out += ",\"engine\":";
  out += r.engine;
  out += '}';
  return r;
}

// ---- actions ----

bool valid_quote(double bid, double ask) {
  // Equal bid and ask are a valid quote. The mark and close actions use this test to decide
  // whether the given time may be used along with the prices.
  return std::isfinite(bid) && std::isfinite(ask) && bid > 0 && ask > 0 && bid <= ask;
}

// Times from the page: a non-number reads as 0.
std::int64_t time_of(const json& action, std::string_view key) {
  // Absence also reads as 0, which is why the actions that need a time check for the key first. A
  // fraction of a millisecond is kept: 1.5 becomes 1500000 ns.
  const json* v = member(action, key);
  return v != nullptr && v->is_number() ? ms_to_ns(v->get<double>()) : 0;
}

// The open position an entry order opened or added to.
const Position* position_of_filled(const Broker& broker, const Order& order) {
  // A position opened at the very moment of the fill wins over the others, and among equals the
  // largest id wins. For a buy filled at time 200, position 1 opened at 200 beats position 2
  // opened at 100. When an order only added to an older position, no time matches and the largest
  // id on that side is taken.
  const Position* best = nullptr;
  bool best_preferred = false;
  for (const Position& p : broker.positions()) {
    if (!is_open(p) || p.side != order.side) continue;
    const bool preferred = order.fill_at_ns && p.opened_at_ns == *order.fill_at_ns;
    if (best == nullptr || (preferred && !best_preferred) || (preferred == best_preferred && p.id > best->id)) {
      best = &p;
      best_preferred = preferred;
    }
  }
  return best;
}

// Places the stop-loss and take-profit asked for an entry order that has now
// filled; a protective order the broker refuses is skipped.
void attach_protection(Broker& broker, const Order& order, const EntryProtection& p, std::int64_t at) {
  const Position* position = position_of_filled(broker, order);
  if (position == nullptr) return;
  // The values are copied before the first order is placed, since placing changes the broker that
  // `position` points into. The volume is that of the whole position, so the protection also
  // covers lots held before this order.
  const std::uint64_t id = position->id;
  const double volume = position->volume;
  const Side side = opposite(position->side);
  // Both orders are on the opposite side because filling them closes the position. A price of 0 or
  // below means this half was not asked for.
  if (p.sl && *p.sl > 0) (void)broker.place_linked_stop(side, volume, *p.sl, id, at);
  if (p.tp && *p.tp > 0) (void)broker.place_linked_limit(side, volume, *p.tp, id, at);
}

// The tick runs first because it may fill entry orders, and only then can their positions be found
// and protected. Entries whose order is unknown, not filled or linked to a position stay in the
// map.
void apply_quote(Broker& broker, Protections& pending, std::int64_t at, double bid, double ask) {
  broker.on_tick(at, bid, ask);
  for (auto it = pending.begin(); it != pending.end();) {
    const Order* order = broker.find_order(it->first);
    if (order == nullptr || order->status != OrderStatus::Filled || order->linked_position) {
      ++it;
      continue;
    }
    // Both are copied before anything changes: erasing the entry ends the life of `it->second`,
    // and attach_protection adds orders to the broker that `order` points into. Erasing also means
    // that a protection is attached once and not again on the next quote.
    const Order filled = *order;
    const EntryProtection p = it->second;
    it = pending.erase(it);
    attach_protection(broker, filled, p, at);
  }
}

// Tells whether either price was given, not whether it is usable: a stop-loss of 0 counts here and
// is passed over later by attach_protection.
bool has_price(const std::optional<EntryProtection>& p) { return p && (p->sl || p->tp); }

// The position a close or a protection change aims at.
Read<const Position*> target_position(const Broker& broker, std::optional<std::uint64_t> id) {
  // A given id must be open; there is no fallback to another position. Without an id the first
  // open position in list order is taken. The pointer refers to the broker's own data, so callers
  // must finish with it or copy from it before they change the broker.
  if (id) {
    const Position* p = broker.find_open_position(*id);
    if (p == nullptr) return unexpected(std::string(kNoPosition));
    return p;
  }
  for (const Position& p : broker.positions()) {
    if (is_open(p)) return &p;
  }
  return unexpected(std::string(kNoPosition));
}

// Turns the broker's error into its display text, so broker calls can be used like the readers
// above. The void case needs its own branch because there is no value to move out.
template <class T>
Read<T> broker_error(BrokerResult<T>&& r) {
  if (!r) return unexpected(r.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Runs one action on the broker that step rebuilt for it. An error may be returned after some
// changes were made: step then returns without writing the state, so the page still holds the old
// one and the half-done work disappears with this broker.
Read<void> run(Broker& broker, Protections& pending, const json& action) {
  VD_ASSIGN_OR_RETURN(auto type, text(action, "type"));
  if (type == "applyQuote") {
    VD_ASSIGN_OR_RETURN(auto bid, number(action, "bid"));
    VD_ASSIGN_OR_RETURN(auto ask, number(action, "ask"));
    if (member(action, "timeMs") == nullptr) return unexpected(missing("timeMs"));
    apply_quote(broker, pending, time_of(action, "timeMs"), bid, ask);
    return {};
  }
  if (type == "mark") {
    VD_ASSIGN_OR_RETURN(auto bid, optional_number(action, "bid"));
    VD_ASSIGN_OR_RETURN(auto ask, optional_number(action, "ask"));
    // A missing side of the quote is filled in from the last one. The given time is used only with
    // a valid quote, otherwise the account keeps its last tick time. Unlike applyQuote, this does
    // not look at the waiting protections.
    const double b = bid.value_or(broker.last_bid());
    const double a = ask.value_or(broker.last_ask());
    std::int64_t at = broker.last_tick_ns().value_or(0);
    if (valid_quote(b, a) && member(action, "timeMs") != nullptr) at = time_of(action, "timeMs");
    broker.mark(at, b, a);
    return {};
  }
  if (type == "placeMarket") {
    VD_ASSIGN_OR_RETURN(auto side, side_of(action, "side"));
    VD_ASSIGN_OR_RETURN(auto volume, number(action, "volume"));
    VD_ASSIGN_OR_RETURN(auto bid, number(action, "bid"));
    VD_ASSIGN_OR_RETURN(auto ask, number(action, "ask"));
    if (member(action, "timeMs") == nullptr) return unexpected(missing("timeMs"));
    VD_ASSIGN_OR_RETURN(auto protection, protection_of(action, "protection"));
    const std::int64_t at = time_of(action, "timeMs");
    // The order is placed before the tick so that the same quote can fill it. The id is kept and
    // the order looked up afresh afterwards, because the tick may have changed its status.
    VD_ASSIGN_OR_RETURN(auto id, broker_error(broker.place_market(side, volume, at)));
    broker.on_tick(at, bid, ask);
    if (has_price(protection)) {
      const Order* order = broker.find_order(id);
      if (order != nullptr && order->status == OrderStatus::Filled) {
        attach_protection(broker, *order, *protection, at);
      } else if (order != nullptr && order->status == OrderStatus::Pending) {
        // The quote did not fill the order, so its protection waits for apply_quote to find it
        // filled.
        pending[id] = *protection;
      }
    }
    return {};
  }
  if (type == "placePending") {
    VD_ASSIGN_OR_RETURN(auto kind, kind_of(action, "kind"));
    VD_ASSIGN_OR_RETURN(auto side, side_of(action, "side"));
    VD_ASSIGN_OR_RETURN(auto volume, number(action, "volume"));
    VD_ASSIGN_OR_RETURN(auto price, number(action, "price"));
    if (member(action, "timeMs") == nullptr) return unexpected(missing("timeMs"));
    VD_ASSIGN_OR_RETURN(auto protection, protection_of(action, "protection"));
    VD_ASSIGN_OR_RETURN(auto linked, optional_id(action, "linkedPosition"));
    if (kind == OrderKind::Market) return unexpected(std::string(kPendingKindMarket));
    const std::int64_t at = time_of(action, "timeMs");
    // A linked order acts on a position that already exists, so no `protection` is stored for it.
    if (linked) {
      auto placed = kind == OrderKind::Limit ? broker.place_linked_limit(side, volume, price, *linked, at)
                                             : broker.place_linked_stop(side, volume, price, *linked, at);
      VD_ASSIGN_OR_RETURN(auto id, broker_error(std::move(placed)));
      (void)id;
      return {};
    }
    // Written as a negated condition so that NaN, infinity, 0 and negative prices are all refused
    // by the one test.
    if (!(std::isfinite(price) && price > 0)) return unexpected(BrokerError::invalid_price(price).message());
    auto placed = kind == OrderKind::Limit ? broker.place_limit(side, volume, price, at)
                                           : broker.place_stop(side, volume, price, at);
    VD_ASSIGN_OR_RETURN(auto id, broker_error(std::move(placed)));
    if (has_price(protection)) pending[id] = *protection;
    return {};
  }
  if (type == "close") {
    VD_ASSIGN_OR_RETURN(auto bid, number(action, "bid"));
    VD_ASSIGN_OR_RETURN(auto ask, number(action, "ask"));
    if (member(action, "timeMs") == nullptr) return unexpected(missing("timeMs"));
    VD_ASSIGN_OR_RETURN(auto volume, optional_number(action, "volume"));
    VD_ASSIGN_OR_RETURN(auto position_id, optional_id(action, "positionId"));
    const std::int64_t at = time_of(action, "timeMs");
    // The quote is applied before the target is picked, so the pointer taken on the next line is
    // not left behind by this change. With an invalid quote the given time is not used for the
    // mark.
    broker.mark(valid_quote(bid, ask) ? at : broker.last_tick_ns().value_or(0), bid, ask);
    VD_ASSIGN_OR_RETURN(auto target, target_position(broker, position_id));
    std::uint64_t closing = 0;
    // Only a volume clearly below the position's makes a partial close. For a position of 1 lot,
    // 0.4 closes part of it, while 1, 2 or no volume at all closes the whole.
    if (volume && *volume + kVolumeTolerance < target->volume) {
      if (position_id) {
        VD_ASSIGN_OR_RETURN(auto id, broker_error(broker.close_partial(*position_id, *volume, at)));
        closing = id;
      } else {
        // Without a position id the volume is checked first, so a bad volume is reported before
        // the position is looked up again.
        VD_ASSIGN_OR_RETURN(auto rounded, broker_error(checked_volume(*volume)));
        const auto first = broker.first_open_position_id();
        if (!first) return unexpected(BrokerError::no_open_position().message());
        VD_ASSIGN_OR_RETURN(auto id, broker_error(broker.close_partial(*first, rounded, at)));
        closing = id;
      }
    } else {
      const auto id_to_close = position_id ? position_id : broker.first_open_position_id();
      if (!id_to_close) return unexpected(BrokerError::no_open_position().message());
      VD_ASSIGN_OR_RETURN(auto id, broker_error(broker.close_position(*id_to_close, at)));
      closing = id;
    }
    // Closing so far only created a market order; this executes it. The result is not examined, so
    // closedPositionIds in the reply is what tells the page that the position is closed.
    broker.execute_market_order(closing);
    return {};
  }
  if (type == "replaceProtection") {
    VD_ASSIGN_OR_RETURN(auto kind, kind_of(action, "kind"));
    VD_ASSIGN_OR_RETURN(auto price, number(action, "price"));
    if (member(action, "timeMs") == nullptr) return unexpected(missing("timeMs"));
    VD_ASSIGN_OR_RETURN(auto bid, optional_number(action, "bid"));
    VD_ASSIGN_OR_RETURN(auto ask, optional_number(action, "ask"));
    VD_ASSIGN_OR_RETURN(auto position_id, optional_id(action, "positionId"));
    // Checked before any order is cancelled.
    if (!(std::isfinite(price) && price > 0)) return unexpected(std::string(kProtectionPriceInvalid));
    VD_ASSIGN_OR_RETURN(auto target, target_position(broker, position_id));
    // Copied because the cancels and the placement below change the broker that `target` points
    // into.
    const std::uint64_t id = target->id;
    const double volume = target->volume;
    const Side side = opposite(target->side);
    const std::int64_t at = time_of(action, "timeMs");
    // The ids are collected first, since cancelling inside the loop would change the orders while
    // they are being walked. Only pending orders of the same kind on this position are taken, so a
    // new stop-loss leaves the take-profit in place.
    std::vector<std::uint64_t> to_cancel;
    for (const Order& o : broker.orders()) {
      if (o.status == OrderStatus::Pending && o.linked_position == id && o.kind == kind) to_cancel.push_back(o.id);
    }
    for (std::uint64_t o : to_cancel) (void)broker.cancel_order(o);
    if (kind == OrderKind::Market) return unexpected(std::string(kProtectionKindMarket));
    auto placed = kind == OrderKind::Stop ? broker.place_linked_stop(side, volume, price, id, at)
                                          : broker.place_linked_limit(side, volume, price, id, at);
    VD_ASSIGN_OR_RETURN(auto placed_id, broker_error(std::move(placed)));
    (void)placed_id;
    // Only a complete quote is applied. It comes after the placement, so the new protective order
    // already meets this quote, and waiting protections are handled as with applyQuote.
    if (bid && ask) apply_quote(broker, pending, at, *bid, *ask);
    return {};
  }
  if (type == "cancel") {
    VD_ASSIGN_OR_RETURN(auto id, unsigned_id(action, "orderId"));
    VD_TRY(broker_error(broker.cancel_order(id)));
    // Reached only when the broker accepted the cancel; otherwise the waiting protection stays
    // with its order.
    pending.erase(id);
    return {};
  }
  if (type == "modify") {
    VD_ASSIGN_OR_RETURN(auto id, unsigned_id(action, "orderId"));
    VD_ASSIGN_OR_RETURN(auto price, number(action, "price"));
    VD_TRY(broker_error(broker.modify_order(id, price)));
    return {};
  }
  if (type == "setOco") {
    VD_ASSIGN_OR_RETURN(auto a, unsigned_id(action, "a"));
    VD_ASSIGN_OR_RETURN(auto b, unsigned_id(action, "b"));
    VD_TRY(broker_error(broker.set_oco_pair(a, b)));
    return {};
  }
  if (type == "clearOco") {
    VD_ASSIGN_OR_RETURN(auto a, unsigned_id(action, "a"));
    VD_ASSIGN_OR_RETURN(auto b, unsigned_id(action, "b"));
    // The broker reports for each order whether it exists. If both are unknown, the page is told
    // about `a`.
    const auto [has_a, has_b] = broker.clear_oco_pair(a, b);
    if (!has_a) return unexpected(BrokerError::order_not_found(a).message());
    if (!has_b) return unexpected(BrokerError::order_not_found(b).message());
    return {};
  }
  // This list is shown to the page and is not derived from the branches above, so a new action has
  // to be added in both places.
  return unexpected(unknown_variant(type,
                                    "`applyQuote`, `mark`, `placeMarket`, `placePending`, `close`, "
                                    "`replaceProtection`, `cancel`, `modify`, `setOco`, `clearOco`"));
}

}  // namespace

// The cost model itself must be given as an object, though each key in it may be missing and takes
// its default. The position mode may be left out and is then hedging.
EngineResult create(std::string_view settings_json) {
  VD_ASSIGN_OR_RETURN(auto root, parse(settings_json));
  VD_ASSIGN_OR_RETURN(auto balance, number(root, "initialBalance"));
  VD_ASSIGN_OR_RETURN(auto mode, mode_of(root, "positionMode"));
  const json* cost = member(root, "costModel");
  if (cost == nullptr) return unexpected(missing("costModel"));
  if (!cost->is_object()) return unexpected(invalid_type("costModel", "an object"));
  Broker broker(AccountSettings{.initial_balance = balance, .position_mode = mode,
                                .cost_model = normalised_cost_model(cost)});
  broker.mark(0, 0, 0);  // equity and margin figures of the empty account
  return reply(broker, {}, {}, {});
}

// Keeps nothing between calls: the broker is built from the given state, the action runs on it,
// and the reply carries the new state. What was filled or closed is found by comparing the broker
// before and after the action.
EngineResult step(std::string_view engine_json, std::string_view action_json) {
  VD_ASSIGN_OR_RETURN(auto engine, engine_of(engine_json));
  VD_ASSIGN_OR_RETURN(auto action, parse(action_json));
  Protections pending = std::move(engine.pending);
  VD_ASSIGN_OR_RETURN(auto broker, Broker::from_state(std::move(engine.state)));

  // Statuses are remembered by place in the list, which relies on orders keeping their places and
  // new ones being added at the end.
  std::vector<OrderStatus> before;
  before.reserve(broker.orders().size());
  for (const Order& o : broker.orders()) before.push_back(o.status);
  std::set<std::uint64_t> open_before;
  for (const Position& p : broker.positions()) {
    if (is_open(p)) open_before.insert(p.id);
  }

  VD_TRY(run(broker, pending, action));

  std::vector<std::uint64_t> filled;
  for (std::size_t i = 0; i < broker.orders().size(); ++i) {
    const Order& o = broker.orders()[i];
    // Reports orders that became filled in this step, including those that did not exist before.
    // Going from pending, filled to filled, filled, filled reports the first and the third.
    if (o.status == OrderStatus::Filled && (i >= before.size() || before[i] != OrderStatus::Filled)) {
      filled.push_back(o.id);
    }
  }
  std::vector<std::uint64_t> closed;
  for (const Position& p : broker.positions()) {
    // Only positions that were open when the step began can be listed, so one both opened and
    // closed within the step is not reported here.
    if (p.closed_at_ns && open_before.contains(p.id)) closed.push_back(p.id);
  }
  return reply(broker, pending, filled, closed);
}

// Turns the millisecond form into an engine state, fills in what that form lacks, and then reads
// it with the same checks as any stored state. Fields that are not rebuilt here, such as the
// balance, must be present in the text.
EngineResult import_legacy_state(std::string_view legacy_json) {
  VD_ASSIGN_OR_RETURN(auto root, parse(legacy_json));
  const json* a = member(root, "account");
  if (a == nullptr) return unexpected(missing("account"));
  if (!a->is_object()) return unexpected(invalid_type("account", "an object"));
  // The snapshot form carries times in milliseconds: rename them to the
  // engine's nanosecond keys and read the result as an engine state.
  json account = *a;
  auto to_ns = [](json& object, const char* ms_key, const char* ns_key) {
    // A missing or null time becomes a null nanosecond time, which the optional fields accept and
    // the required ones, such as createdAtNs, refuse. A value of another type gets no new key, so
    // a required field is then reported as missing. -1.5 ms becomes -1500000 ns.
    auto it = object.find(ms_key);
    if (it == object.end() || it->is_null()) {
      object[ns_key] = nullptr;
    } else if (it->is_number()) {
      object[ns_key] = ms_to_ns(it->get<double>());
    }
    object.erase(ms_key);
  };
  // The largest ids in use are a lower bound for the counters set below, so that a new order or
  // position does not repeat an existing id.
  std::uint64_t max_order = 0;
  std::uint64_t max_position = 0;
  if (auto it = account.find("orders"); it != account.end() && it->is_array()) {
    for (json& o : *it) {
      if (!o.is_object()) continue;
      to_ns(o, "createdAtMs", "createdAtNs");
      to_ns(o, "fillAtMs", "fillAtNs");
      if (auto id = o.find("id"); id != o.end() && id->is_number_unsigned()) {
        max_order = std::max(max_order, id->get<std::uint64_t>());
      }
    }
  }
  // The list of open positions is worked out afresh, as places in `positions`. Items that are not
  // objects still count as places, and engine_of refuses them later.
  std::vector<std::size_t> open;
  if (auto it = account.find("positions"); it != account.end() && it->is_array()) {
    for (std::size_t i = 0; i < it->size(); ++i) {
      json& p = (*it)[i];
      if (!p.is_object()) continue;
      to_ns(p, "openedAtMs", "openedAtNs");
      to_ns(p, "closedAtMs", "closedAtNs");
      if (auto id = p.find("id"); id != p.end() && id->is_number_unsigned()) {
        max_position = std::max(max_position, id->get<std::uint64_t>());
      }
      const auto volume = p.find("volume");
      const bool closed = p.contains("closedAtNs") && !p["closedAtNs"].is_null();
      // Open means no close time and more volume than the tolerance, so a leftover from rounding
      // does not count as an open position.
      if (!closed && volume != p.end() && volume->is_number() && volume->get<double>() > kVolumeTolerance) {
        open.push_back(i);
      }
    }
  }
  to_ns(account, "lastTickMs", "lastTickNs");
  account["openPositionIndices"] = open;
  // The saved counters name the next id while the engine stores the last one, hence the 1 taken
  // off. A next id of 8 with 5 as the largest in use gives 7; a next id of 3 gives 5, because ids
  // in use win over a counter that lags behind.
  auto counter = [&root](const char* key, std::uint64_t largest) {
    auto it = root.find(key);
    if (it != root.end() && it->is_number() && it->get<double>() > 0) {
      const double next = it->get<double>();
      // The number is 2 to the power 64, the first double too large for a 64-bit id. Casting it or
      // anything above would be undefined, so the counter stops at the maximum.
      if (next >= 18446744073709551616.0) return UINT64_MAX;
      largest = std::max(largest, static_cast<std::uint64_t>(next) - 1);
    }
    return largest;
  };
  account["lastOrderId"] = counter("nextOrderId", max_order);
  account["lastPositionId"] = counter("nextPositionId", max_position);
  account["costModel"] = nullptr;  // normalised below
  json engine = json::object();
  engine["account"] = account;
  if (auto it = root.find("pendingProtections"); it != root.end()) engine["pendingProtections"] = *it;
  const json* given_cost = member(*a, "costModel");
  // A missing or malformed cost model is accepted here and becomes the defaults. All nine keys are
  // then written out, because stored_cost_model insists on each of them.
  const CostModel cost = normalised_cost_model(given_cost);
  engine["account"]["costModel"] = {{"contractSize", cost.contract_size},
                                    {"leverage", cost.leverage},
                                    {"commissionPerLotSide", cost.commission_per_lot_side},
                                    {"slippagePoints", cost.slippage_points},
                                    {"swapLongPerLot", cost.swap_long_per_lot},
                                    {"swapShortPerLot", cost.swap_short_per_lot},
                                    {"tripleSwapWeekday", cost.triple_swap_weekday},
                                    {"pointSize", cost.point_size},
                                    {"stopOutLevel", cost.stop_out_level}};
  // Going through text once more means that an imported account passes exactly the same reader as
  // a stored one, with no second set of checks to maintain.
  VD_ASSIGN_OR_RETURN(auto parsed, engine_of(engine.dump()));
  Protections pending = std::move(parsed.pending);
  VD_ASSIGN_OR_RETURN(auto broker, Broker::from_state(std::move(parsed.state)));
  // Marks the account at its own last quote and time, so the equity and margin figures follow the
  // cost model as normalised above and not the imported numbers.
  broker.mark(broker.last_tick_ns().value_or(0), broker.last_bid(), broker.last_ask());
  // An import fills and closes nothing, so both id lists are empty.
  return reply(broker, pending, {}, {});
}

}  // namespace vd::broker::preview
