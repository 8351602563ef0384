#include <atomic>
#include <string>

#include "broker_core/error.hpp"
#include "broker_core/types.hpp"
#include "broker_core/warning_sink.hpp"
#include "common/float_text.hpp"

namespace vd::broker {

std::string_view side_word(Side s) { return s == Side::Buy ? "Buy" : "Sell"; }
std::string_view side_json(Side s) { return s == Side::Buy ? "buy" : "sell"; }

std::string_view status_word(OrderStatus s) {
  switch (s) {
    case OrderStatus::Pending: return "Pending";
    case OrderStatus::Filled: return "Filled";
    case OrderStatus::Cancelled: return "Cancelled";
  }
  return "";
}

std::string_view status_json(OrderStatus s) {
  switch (s) {
    case OrderStatus::Pending: return "pending";
    case OrderStatus::Filled: return "filled";
    case OrderStatus::Cancelled: return "cancelled";
  }
  return "";
}

std::string_view kind_json(OrderKind k) {
  switch (k) {
    case OrderKind::Market: return "market";
    case OrderKind::Limit: return "limit";
    case OrderKind::Stop: return "stop";
  }
  return "";
}

std::string_view position_mode_json(PositionMode m) { return m == PositionMode::Hedging ? "hedging" : "netting"; }

std::string BrokerError::message() const {
  const std::string id = std::to_string(id_);
  const std::string a = format_shortest(a_);
  const std::string b = format_shortest(b_);
  const std::string side{side_word(side_)};
  switch (kind_) {
    case Kind::InvalidVolume: return "invalid volume " + a + " (must be a positive finite number)";
    case Kind::InvalidPrice: return "invalid price " + a + " (must be a positive finite number)";
    case Kind::IdOverflow: return "order id overflow";
    case Kind::OrderNotFound: return "order " + id + " not found";
    case Kind::OrderNotPending:
      return "order " + id + " is not pending (status = " + std::string(status_word(status_)) + ")";
    case Kind::MarketOrderNotModifiable: return "order " + id + " cannot be modified because it is a market order";
    case Kind::MarketOrderNotOcoPairable:
      return "order " + id + " cannot be paired as OCO because it is a market order";
    case Kind::NoOpenPosition: return "no open position to close";
    case Kind::CloseVolumeTooLarge:
      return "requested close volume " + a + " exceeds open position volume " + b;
    case Kind::SideCannotProtect:
      return "order side " + side + " cannot protect position " + id + " side " + std::string(side_word(side2_));
    case Kind::InvalidProtectivePrice:
      return "invalid protective price " + a + " for " + (is_sl_ ? "sl" : "tp") + " on " + side + " position";
    case Kind::MissingEntryProtection: return "entry protection must include at least one valid SL or TP price";
    case Kind::ProtectedEntryNoPosition:
      return "protected entry order " + id + " did not produce an open " + side + " position";
    case Kind::ProtectedEntryNotAtomic: return "protected entry order " + id + " could not be filled atomically";
    case Kind::InsufficientMargin: return "insufficient margin: required " + a + ", free " + b;
    case Kind::MarketOrderDeclined:
      return "market order " + id + " could not be filled (open position limit or position ids exhausted)";
  }
  return {};
}

namespace {
void drop_warning(std::string_view, std::string_view) {}
std::atomic<WarningSink> g_sink{&drop_warning};
}  // namespace

void set_warning_sink(WarningSink sink) { g_sink.store(sink ? sink : &drop_warning); }

void emit_warning(std::string_view message) { g_sink.load()(kLogTarget, message); }

}  // namespace vd::broker
