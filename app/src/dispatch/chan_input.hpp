// The checks that the Chan-theory commands apply to their input before the
// engine runs, with their error records {code, message}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::dispatch {

inline constexpr std::size_t kMaxChanBars = 200'000;

struct ChanError {
  std::string code;     // "CHAN.INVALID_TIMEFRAME", "CHAN.INPUT_TOO_LARGE", "CHAN.INVALID_TIME", ...
  std::string message;
  std::string to_json() const;  // {"code": ..., "message": ...}
};

// The timeframe trimmed of white space; empty fails with CHAN.INVALID_TIMEFRAME.
Result<std::string, ChanError> chan_timeframe(std::string_view raw);

// More than kMaxChanBars fails with CHAN.INPUT_TOO_LARGE (checked before any time).
std::optional<ChanError> check_chan_bar_count(std::size_t count);

// A bar time in milliseconds rounded half away from zero. It must be finite
// and its rounded value must fit a signed 64-bit integer; otherwise
// CHAN.INVALID_TIME naming the bar's index.
Result<std::int64_t, ChanError> chan_bar_time_ms(std::size_t index, double time_ms);

}  // namespace vd::dispatch
