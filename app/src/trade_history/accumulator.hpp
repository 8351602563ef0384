// One normalised trade-report row and the state of one import filled row by
// row. push_row counts, widens the time ranges, feeds both statistics
// blocks, pairs MT5 deals into closed positions and keeps the first 10,000
// rows. Used by one import on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trade_history/stats.hpp"

namespace vd::trade_history {

inline constexpr std::size_t kKeptRows = 10'000;
inline constexpr std::size_t kKeptIssues = 200;

struct TradeHistoryRow {
  std::uint64_t row = 0;
  std::string ticket;
  std::string deal_id;
  std::string order_id;
  std::string position_id;
  std::string platform;  // "MT4", "MT5" or "MT"
  std::string row_kind;  // "balance", "deal" or "order"
  std::string symbol;
  std::string side;       // "buy", "sell" or "balance"
  std::string direction;  // "in", "out", "inOut", "outBy" or empty
  double volume = 0;
  std::optional<double> open_time_ms;
  std::optional<double> close_time_ms;
  std::optional<double> open_price;
  std::optional<double> close_price;
  std::optional<double> stop_loss;
  std::optional<double> take_profit;
  double commission = 0;
  double swap = 0;
  double profit = 0;
  std::string comment;
};

struct TradeHistoryIssue {
  std::uint64_t line = 0;  // 0 for a note about the whole import
  std::string message;
  friend bool operator==(const TradeHistoryIssue&, const TradeHistoryIssue&) = default;
};

struct TradeHistoryAccumulator {
  TradeHistoryStats stats_all;        // every buy or sell row
  TradeHistoryStats stats_positions;  // MT5 deals aggregated by position
  std::vector<OpenLot> open_lots;
  std::uint64_t rows_seen = 0;
  std::uint64_t deal_trade_rows = 0;
  std::uint64_t deals_without_direction = 0;
  std::uint64_t mt5_deals_without_position_id = 0;
  std::uint64_t in_out_deals = 0;
  bool saw_mt4 = false;
  bool saw_mt5 = false;
  bool saw_deal = false;
  std::vector<TradeHistoryRow> rows;
  std::uint64_t rows_omitted = 0;
  std::vector<TradeHistoryIssue> issues;
  std::uint64_t issue_count = 0;

  void push_row(TradeHistoryRow row);
  // Counts the note; keeps it while fewer than 200 are kept.
  void add_issue(std::uint64_t line, std::string message);

 private:
  void pair_deal(const TradeHistoryRow& row);
};

// Adds one without wrapping.
inline void bump(std::uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

}  // namespace vd::trade_history
