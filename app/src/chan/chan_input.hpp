// What every Chan command checks before the engine runs, and the turning of
// the page's bars into the engine's raw bars, with the error answer
// {code, message} of the Chan commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chan_core/types.hpp"
#include "common/result.hpp"

namespace vd::chan {

inline constexpr std::size_t kMaxChanBars = 200'000;

// The error answer of every Chan command.
struct ChanCommandError {
  std::string code;  // "CHAN.INVALID_TIMEFRAME", "CHAN.INPUT_TOO_LARGE", "CHAN.INVALID_TIME", ...
  std::string message;
  std::string to_json() const;  // {"code":...,"message":...}
};

// One bar as the page sends it; every value is held as a 64-bit float.
struct ChanInputBar {
  double time_ms = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double tick_count = 0;  // accepted, not used by the analysis
};

// The timeframe trimmed of white space; empty fails with CHAN.INVALID_TIMEFRAME.
Result<std::string, ChanCommandError> chan_timeframe(std::string_view raw);

// More than kMaxChanBars fails with CHAN.INPUT_TOO_LARGE (checked before any time).
std::optional<ChanCommandError> check_chan_bar_count(std::size_t count);

// A bar time in milliseconds rounded half away from zero, saturating at the
// signed 64-bit limits. Not finite, or of magnitude above 2^63: CHAN.INVALID_TIME
// naming the bar's index.
Result<std::int64_t, ChanCommandError> chan_bar_time_ms(std::size_t index, double time_ms);

// The count check, then the times in index order; the prices are the engine's to check.
Result<std::vector<chan_core::ChanRawBar>, ChanCommandError> to_raw_bars(std::span<const ChanInputBar> bars);

}  // namespace vd::chan
