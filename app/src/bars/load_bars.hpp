// The bars of an open replay session at one timeframe, with times in Unix
// milliseconds: the service behind the chart's bar command, also used by the
// whole-history wave structure for its lower-timeframe window.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "replay/session_handle.hpp"
#include "tick_bin/session_bars.hpp"
#include "tick_bin/types.hpp"

namespace vd::wave_global {

struct SessionBar {
  double time_ms = 0;  // bucket start; the sub-millisecond part as a fraction
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::uint32_t tick_count = 0;
  friend bool operator==(const SessionBar&, const SessionBar&) = default;
};

// The session's bars as stored (times in ns), for the same arguments and
// errors as load_bars; `options` reaches the bar service unchanged.
replay::ReplayResult<std::vector<tickbin::Bar>> load_session_bars(const replay::ReplayEngine& engine,
                                                                  std::uint64_t project_id,
                                                                  std::string_view granularity,
                                                                  std::optional<double> start_ms,
                                                                  std::optional<double> end_ms,
                                                                  const tickbin::BarQueryOptions& options = {});

// Errors: InvalidGranularity (any text other than the nine exact labels),
// NotFound. The engine lock is held only to take the session's handles.
// A bound that is not finite counts as 0.
replay::ReplayResult<std::vector<SessionBar>> load_bars(const replay::ReplayEngine& engine, std::uint64_t project_id,
                                                         std::string_view granularity, std::optional<double> start_ms,
                                                         std::optional<double> end_ms);

}  // namespace vd::wave_global
