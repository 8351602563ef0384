// The small pieces both trade-report readers and the result share: header
// keys, the statistics block of an import, and the open MT5 entry lots that
// exit deals close first in, first out.
//
// Every tolerance here is 1e-9: a value is positive above 1e-9 and negative
// below -1e-9.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::trade_history {

inline constexpr double kEpsilon = 1e-9;

// ASCII letters and digits only, lower-cased: "Open Time" -> "opentime",
// "S / L" -> "sl"; every other character (non-ASCII included) is dropped.
std::string normalize_header_cell(std::string_view cell);
// Ascending positions of the keys equal to `key`.
std::vector<std::size_t> header_positions(const std::vector<std::string>& keys, std::string_view key);

struct SymbolStats {
  std::uint64_t trades = 0;
  double volume = 0;
  double net_profit = 0;
  friend bool operator==(const SymbolStats&, const SymbolStats&) = default;
};

struct TradeHistoryStats {
  std::optional<double> first_ms;  // kept by the row sink, not by add_trade
  std::optional<double> last_ms;
  std::map<std::string, SymbolStats> symbols;  // byte-wise order
  std::uint64_t trade_count = 0;
  std::uint64_t win_count = 0;
  std::uint64_t loss_count = 0;
  std::uint64_t break_even_count = 0;
  double net_profit = 0;
  double gross_profit = 0;
  double gross_loss = 0;  // non-negative
  double commission = 0;
  double swap = 0;
  double total_volume = 0;

  // One closed trade; `net` already includes commission and swap. A NaN
  // net counts as break-even; an empty symbol is filed as "UNKNOWN".
  void add_trade(std::string_view symbol, double volume, double net, double commission, double swap);
  // Widens first_ms/last_ms to cover `time_ms`.
  void widen(double time_ms);
};

struct OpenLot {
  std::string position_id;  // empty when the report had none
  std::string symbol;
  std::string side;  // "buy" or "sell"
  double volume = 0;  // still open
  double commission = 0;  // not yet handed to a closed trade
  double swap = 0;
  double profit = 0;
  friend bool operator==(const OpenLot&, const OpenLot&) = default;
};

struct LotFilter {
  enum class Kind { SamePosition, WithoutPosition, Any };
  Kind kind = Kind::Any;
  std::string_view position_id;  // compared for SamePosition
  bool admits(const OpenLot& lot) const;
};

// Takes up to `remaining` from the qualifying lots of `symbol` and `side`
// (the side being closed) in list order. Each lot hands over the share of
// its commission, swap and profit that the volume taken is of its volume;
// those shares are added to `net`, `commission` and `swap`. Lowers
// `remaining` and returns the volume taken. Exhausted lots stay in the
// list for the caller to drop.
double consume_open_lots(std::vector<OpenLot>& lots, std::string_view symbol, std::string_view side,
                         const LotFilter& filter, double& remaining, double& net, double& commission, double& swap);

}  // namespace vd::trade_history
