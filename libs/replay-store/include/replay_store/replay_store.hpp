// The page's replay store: synthetic ticks made from bars, one tick list kept
// for the page's life, tick slices, time seeks and bars of the nine
// timeframes aggregated from the ticks. Times are Unix milliseconds (doubles,
// a tick may carry a fraction); bars are built from the bid. Only the
// browser preview uses it, built to WebAssembly; natively it is built for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd::replay_store {

struct OhlcRow {
  double time_ms = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
};

struct Tick {
  std::uint32_t idx = 0;
  double time_ms = 0;
  double bid = 0;
  double ask = 0;
};

struct Bar {
  double time_ms = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::uint32_t tick_count = 0;
};

inline constexpr int kTicksPerBar = 240;
inline constexpr double kSpread = 0.00012;

// 240 ticks per row, in the given order, indices running on from 0.
std::vector<Tick> expand_ohlc(std::span<const OhlcRow> rows);

// The bucket start of a time for a timeframe label ("1m" ... "1mn"); an
// unknown label buckets by the minute.
double bucket_start_ms(double time_ms, std::string_view granularity);

// Bars of the ticks in list order whose time lies in [start, end); only the
// last bar is extended, so ticks out of time order open further bars.
std::vector<Bar> aggregate(std::span<const Tick> ticks, std::string_view granularity, std::optional<double> start_ms,
                           std::optional<double> end_ms);

// The index of a tick at exactly time_ms if one exists, else the insertion point.
std::size_t seek(std::span<const Tick> ticks, double time_ms);

// JSON forms. Readers answer the reader's message on failure.
Result<std::vector<OhlcRow>, std::string> read_rows(std::string_view json);
Result<std::vector<Tick>, std::string> read_ticks(std::string_view json);
struct AggregateRequest {
  std::vector<Tick> ticks;  // only when the request carries its own
  std::string granularity;
  std::optional<double> start_ms;
  std::optional<double> end_ms;
};
Result<AggregateRequest, std::string> read_aggregate_request(std::string_view json, bool with_ticks);
std::string write_tick(const Tick& t);
std::string write_ticks(std::span<const Tick> ticks);
std::string write_bars(std::span<const Bar> bars);
std::string write_error(std::string_view message);  // {"error":"..."}

}  // namespace vd::replay_store
