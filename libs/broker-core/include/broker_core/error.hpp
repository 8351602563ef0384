// BrokerError: the one error of every broker operation. Its message() is the
// text the user sees, so the wording and number formatting are fixed.
#pragma once

#include <cstdint>
#include <string>

#include "broker_core/types.hpp"

namespace vd::broker {

class BrokerError {
 public:
  enum class Kind : std::uint8_t {
    InvalidVolume,             // volume
    InvalidPrice,              // price
    IdOverflow,                // always "order"
    OrderNotFound,             // order id
    OrderNotPending,           // order id, status
    MarketOrderNotModifiable,  // order id
    MarketOrderNotOcoPairable, // order id
    NoOpenPosition,
    CloseVolumeTooLarge,       // requested, available
    SideCannotProtect,         // order side, position id, position side
    InvalidProtectivePrice,    // price, "sl"/"tp", position side
    MissingEntryProtection,
    ProtectedEntryNoPosition,  // order id, order side
    ProtectedEntryNotAtomic,   // order id
    InsufficientMargin,        // required, free
    // A plain market order whose immediate fill the booking declined (open
    // position limit reached, position ids exhausted).
    MarketOrderDeclined,       // order id
  };

  static BrokerError invalid_volume(double v) { return make(Kind::InvalidVolume).with_a(v); }
  static BrokerError invalid_price(double p) { return make(Kind::InvalidPrice).with_a(p); }
  static BrokerError order_id_overflow() { return make(Kind::IdOverflow); }
  static BrokerError order_not_found(std::uint64_t id) { return make(Kind::OrderNotFound).with_id(id); }
  static BrokerError order_not_pending(std::uint64_t id, OrderStatus s) {
    BrokerError e = make(Kind::OrderNotPending).with_id(id);
    e.status_ = s;
    return e;
  }
  static BrokerError market_order_not_modifiable(std::uint64_t id) {
    return make(Kind::MarketOrderNotModifiable).with_id(id);
  }
  static BrokerError market_order_not_oco_pairable(std::uint64_t id) {
    return make(Kind::MarketOrderNotOcoPairable).with_id(id);
  }
  static BrokerError no_open_position() { return make(Kind::NoOpenPosition); }
  static BrokerError close_volume_too_large(double requested, double available) {
    BrokerError e = make(Kind::CloseVolumeTooLarge).with_a(requested);
    e.b_ = available;
    return e;
  }
  static BrokerError side_cannot_protect(Side order_side, std::uint64_t position_id, Side position_side) {
    BrokerError e = make(Kind::SideCannotProtect).with_id(position_id);
    e.side_ = order_side;
    e.side2_ = position_side;
    return e;
  }
  // which: true for a stop-loss, false for a take-profit.
  static BrokerError invalid_protective_price(double price, bool is_sl, Side position_side) {
    BrokerError e = make(Kind::InvalidProtectivePrice).with_a(price);
    e.is_sl_ = is_sl;
    e.side_ = position_side;
    return e;
  }
  static BrokerError missing_entry_protection() { return make(Kind::MissingEntryProtection); }
  static BrokerError protected_entry_no_position(std::uint64_t order_id, Side side) {
    BrokerError e = make(Kind::ProtectedEntryNoPosition).with_id(order_id);
    e.side_ = side;
    return e;
  }
  static BrokerError protected_entry_not_atomic(std::uint64_t order_id) {
    return make(Kind::ProtectedEntryNotAtomic).with_id(order_id);
  }
  static BrokerError insufficient_margin(double required, double free) {
    BrokerError e = make(Kind::InsufficientMargin).with_a(required);
    e.b_ = free;
    return e;
  }
  static BrokerError market_order_declined(std::uint64_t order_id) {
    return make(Kind::MarketOrderDeclined).with_id(order_id);
  }

  Kind kind() const { return kind_; }
  // The display text, e.g. "invalid volume 0 (must be a positive finite number)".
  std::string message() const;

  friend bool operator==(const BrokerError& x, const BrokerError& y) { return x.message() == y.message(); }

 private:
  static BrokerError make(Kind k) {
    BrokerError e;
    e.kind_ = k;
    return e;
  }
  BrokerError with_a(double v) {
    a_ = v;
    return *this;
  }
  BrokerError with_id(std::uint64_t id) {
    id_ = id;
    return *this;
  }

  Kind kind_ = Kind::NoOpenPosition;
  double a_ = 0;
  double b_ = 0;
  std::uint64_t id_ = 0;
  Side side_ = Side::Buy;
  Side side2_ = Side::Buy;
  OrderStatus status_ = OrderStatus::Pending;
  bool is_sl_ = true;
};

}  // namespace vd::broker
