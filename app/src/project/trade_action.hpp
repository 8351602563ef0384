// One trading action of a replay session that the broker accepted, as kept in
// the session's trade log and in the project record's "tradeLog".
//
// A plain fixed-size value: one of 16 variants, each carrying the tick cursor
// at which it was taken. Twelve variants also carry createdAtNs, the time of
// the last quote the broker had processed (0 before the first). Volumes are
// kept as the user gave them, before the broker's rounding.
//
// In JSON an action is an object tagged by "type" followed by the variant's
// members in the order of its field table below; an absent optional value is
// null. Reading is in project/record.hpp (it is part of the record reader).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>

#include "project/account_types.hpp"

namespace vd::project {

// One member of a variant: its JSON key and where it lives.
template <class S, class T>
struct ActionField {
  std::string_view key;
  T S::*member;
};

struct TradeAction {
  struct PlaceMarket {
    static constexpr std::string_view kTag = "placeMarket";
    static constexpr std::string_view kName = "PlaceMarket";
    std::uint64_t cursor = 0;
    Side side = Side::Buy;
    double volume = 0;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      return std::tuple{ActionField{"cursor", &PlaceMarket::cursor}, ActionField{"side", &PlaceMarket::side},
                        ActionField{"volume", &PlaceMarket::volume},
                        ActionField{"createdAtNs", &PlaceMarket::created_at_ns}};
    }
    friend bool operator==(const PlaceMarket&, const PlaceMarket&) = default;
  };
  struct PlaceProtectedMarket {
    static constexpr std::string_view kTag = "placeProtectedMarket";
    static constexpr std::string_view kName = "PlaceProtectedMarket";
    std::uint64_t cursor = 0;
    Side side = Side::Buy;
    double volume = 0;
    std::optional<double> sl;
    std::optional<double> tp;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = PlaceProtectedMarket;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"side", &S::side},
                        ActionField{"volume", &S::volume},  ActionField{"sl", &S::sl},
                        ActionField{"tp", &S::tp},          ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const PlaceProtectedMarket&, const PlaceProtectedMarket&) = default;
  };
  struct PlaceProtectedLimit {
    static constexpr std::string_view kTag = "placeProtectedLimit";
    static constexpr std::string_view kName = "PlaceProtectedLimit";
    std::uint64_t cursor = 0;
    Side side = Side::Buy;
    double volume = 0;
    double limit_price = 0;
    std::optional<double> sl;
    std::optional<double> tp;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = PlaceProtectedLimit;
      return std::tuple{ActionField{"cursor", &S::cursor},       ActionField{"side", &S::side},
                        ActionField{"volume", &S::volume},       ActionField{"limitPrice", &S::limit_price},
                        ActionField{"sl", &S::sl},               ActionField{"tp", &S::tp},
                        ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const PlaceProtectedLimit&, const PlaceProtectedLimit&) = default;
  };
  struct PlaceProtectedStop {
    static constexpr std::string_view kTag = "placeProtectedStop";
    static constexpr std::string_view kName = "PlaceProtectedStop";
    std::uint64_t cursor = 0;
    Side side = Side::Buy;
    double volume = 0;
    double stop_price = 0;
    std::optional<double> sl;
    std::optional<double> tp;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = PlaceProtectedStop;
      return std::tuple{ActionField{"cursor", &S::cursor},       ActionField{"side", &S::side},
                        ActionField{"volume", &S::volume},       ActionField{"stopPrice", &S::stop_price},
                        ActionField{"sl", &S::sl},               ActionField{"tp", &S::tp},
                        ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const PlaceProtectedStop&, const PlaceProtectedStop&) = default;
  };
  struct PlaceLimit {
    static constexpr std::string_view kTag = "placeLimit";
    static constexpr std::string_view kName = "PlaceLimit";
    std::uint64_t cursor = 0;
    Side side = Side::Buy;
    double volume = 0;
    double limit_price = 0;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = PlaceLimit;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"side", &S::side},
                        ActionField{"volume", &S::volume}, ActionField{"limitPrice", &S::limit_price},
                        ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const PlaceLimit&, const PlaceLimit&) = default;
  };
  struct PlaceLinkedLimit {
    static constexpr std::string_view kTag = "placeLinkedLimit";
    static constexpr std::string_view kName = "PlaceLinkedLimit";
    std::uint64_t cursor = 0;
    Side side = Side::Buy;
    double volume = 0;
    double limit_price = 0;
    std::uint64_t linked_position = 0;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = PlaceLinkedLimit;
      return std::tuple{ActionField{"cursor", &S::cursor},
                        ActionField{"side", &S::side},
                        ActionField{"volume", &S::volume},
                        ActionField{"limitPrice", &S::limit_price},
                        ActionField{"linkedPosition", &S::linked_position},
                        ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const PlaceLinkedLimit&, const PlaceLinkedLimit&) = default;
  };
  struct PlaceStop {
    static constexpr std::string_view kTag = "placeStop";
    static constexpr std::string_view kName = "PlaceStop";
    std::uint64_t cursor = 0;
    Side side = Side::Buy;
    double volume = 0;
    double stop_price = 0;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = PlaceStop;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"side", &S::side},
                        ActionField{"volume", &S::volume}, ActionField{"stopPrice", &S::stop_price},
                        ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const PlaceStop&, const PlaceStop&) = default;
  };
  struct PlaceLinkedStop {
    static constexpr std::string_view kTag = "placeLinkedStop";
    static constexpr std::string_view kName = "PlaceLinkedStop";
    std::uint64_t cursor = 0;
    Side side = Side::Buy;
    double volume = 0;
    double stop_price = 0;
    std::uint64_t linked_position = 0;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = PlaceLinkedStop;
      return std::tuple{ActionField{"cursor", &S::cursor},
                        ActionField{"side", &S::side},
                        ActionField{"volume", &S::volume},
                        ActionField{"stopPrice", &S::stop_price},
                        ActionField{"linkedPosition", &S::linked_position},
                        ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const PlaceLinkedStop&, const PlaceLinkedStop&) = default;
  };
  struct Cancel {
    static constexpr std::string_view kTag = "cancel";
    static constexpr std::string_view kName = "Cancel";
    std::uint64_t cursor = 0;
    std::uint64_t order_id = 0;
    static constexpr auto fields() {
      return std::tuple{ActionField{"cursor", &Cancel::cursor}, ActionField{"orderId", &Cancel::order_id}};
    }
    friend bool operator==(const Cancel&, const Cancel&) = default;
  };
  struct SetOcoPair {
    static constexpr std::string_view kTag = "setOcoPair";
    static constexpr std::string_view kName = "SetOcoPair";
    std::uint64_t cursor = 0;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    static constexpr auto fields() {
      using S = SetOcoPair;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"a", &S::a}, ActionField{"b", &S::b}};
    }
    friend bool operator==(const SetOcoPair&, const SetOcoPair&) = default;
  };
  struct ClearOcoPair {
    static constexpr std::string_view kTag = "clearOcoPair";
    static constexpr std::string_view kName = "ClearOcoPair";
    std::uint64_t cursor = 0;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    static constexpr auto fields() {
      using S = ClearOcoPair;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"a", &S::a}, ActionField{"b", &S::b}};
    }
    friend bool operator==(const ClearOcoPair&, const ClearOcoPair&) = default;
  };
  struct ModifyOrder {
    static constexpr std::string_view kTag = "modifyOrder";
    static constexpr std::string_view kName = "ModifyOrder";
    std::uint64_t cursor = 0;
    std::uint64_t order_id = 0;
    double price = 0;
    static constexpr auto fields() {
      using S = ModifyOrder;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"orderId", &S::order_id},
                        ActionField{"price", &S::price}};
    }
    friend bool operator==(const ModifyOrder&, const ModifyOrder&) = default;
  };
  struct ReplaceSl {
    static constexpr std::string_view kTag = "replaceSl";
    static constexpr std::string_view kName = "ReplaceSl";
    std::uint64_t cursor = 0;
    std::uint64_t position_id = 0;
    double price = 0;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = ReplaceSl;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"positionId", &S::position_id},
                        ActionField{"price", &S::price}, ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const ReplaceSl&, const ReplaceSl&) = default;
  };
  struct ReplaceTp {
    static constexpr std::string_view kTag = "replaceTp";
    static constexpr std::string_view kName = "ReplaceTp";
    std::uint64_t cursor = 0;
    std::uint64_t position_id = 0;
    double price = 0;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = ReplaceTp;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"positionId", &S::position_id},
                        ActionField{"price", &S::price}, ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const ReplaceTp&, const ReplaceTp&) = default;
  };
  struct CloseAll {
    static constexpr std::string_view kTag = "closeAll";
    static constexpr std::string_view kName = "CloseAll";
    std::uint64_t cursor = 0;
    std::optional<std::uint64_t> position_id;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = CloseAll;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"positionId", &S::position_id},
                        ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const CloseAll&, const CloseAll&) = default;
  };
  struct ClosePartial {
    static constexpr std::string_view kTag = "closePartial";
    static constexpr std::string_view kName = "ClosePartial";
    std::uint64_t cursor = 0;
    std::optional<std::uint64_t> position_id;
    double volume = 0;
    std::int64_t created_at_ns = 0;
    static constexpr auto fields() {
      using S = ClosePartial;
      return std::tuple{ActionField{"cursor", &S::cursor}, ActionField{"positionId", &S::position_id},
                        ActionField{"volume", &S::volume}, ActionField{"createdAtNs", &S::created_at_ns}};
    }
    friend bool operator==(const ClosePartial&, const ClosePartial&) = default;
  };

  // In the order of the reader's unknown-variant message.
  using Variant = std::variant<PlaceMarket, PlaceProtectedMarket, PlaceProtectedLimit, PlaceProtectedStop, PlaceLimit,
                               PlaceLinkedLimit, PlaceStop, PlaceLinkedStop, Cancel, SetOcoPair, ClearOcoPair,
                               ModifyOrder, ReplaceSl, ReplaceTp, CloseAll, ClosePartial>;

  Variant value;

  std::uint64_t cursor() const {
    return std::visit([](const auto& a) { return a.cursor; }, value);
  }
  std::string_view tag() const {
    return std::visit([](const auto& a) { return a.kTag; }, value);
  }
  friend bool operator==(const TradeAction&, const TradeAction&) = default;
};

}  // namespace vd::project
