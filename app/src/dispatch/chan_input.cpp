/*
 * Trims the timeframe, limits the bar count and converts bar times to integers, answering refused
 * input with a code and a message.
 */
#include "dispatch/chan_input.hpp"

#include <cmath>

#include "diagnostics/redact.hpp"
#include "dispatch/reply.hpp"

namespace vd::dispatch {

std::string ChanError::to_json() const {
  return "{\"code\":" + json_quote(code) + ",\"message\":" + json_quote(message) + "}";
}

Result<std::string, ChanError> chan_timeframe(std::string_view raw) {
  using diagnostics::white_space_length_at;
  std::size_t begin = 0;
  while (begin < raw.size() && white_space_length_at(raw, begin) > 0) begin += white_space_length_at(raw, begin);
  std::size_t end = begin;
  // `end` moves only past text that is not white space, so inner blanks stay and trailing ones
  // fall off: " 5 m " gives begin 1 and end 4, hence "5 m".
  for (std::size_t i = begin; i < raw.size();) {
    const std::size_t ws = white_space_length_at(raw, i);
    i += ws > 0 ? ws : 1;
    if (ws == 0) end = i;
  }
  if (end == begin) return unexpected(ChanError{"CHAN.INVALID_TIMEFRAME", "timeframe must not be empty"});
  return std::string(raw.substr(begin, end - begin));
}

std::optional<ChanError> check_chan_bar_count(std::size_t count) {
  if (count <= kMaxChanBars) return std::nullopt;
  return ChanError{"CHAN.INPUT_TOO_LARGE", "Chan input contains " + std::to_string(count) + " bars; maximum is " +
                                               std::to_string(kMaxChanBars)};
}

Result<std::int64_t, ChanError> chan_bar_time_ms(std::size_t index, double time_ms) {
  // 2^63 itself does not fit: the range is [-2^63, 2^63).
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isfinite(time_ms)) {
    const double rounded = std::round(time_ms);
    // Tested before the cast, because converting a double outside the integer's range is
    // undefined. 1500.5 gives 1501 and -0.5 gives -1.
    if (rounded >= -kLimit && rounded < kLimit) return static_cast<std::int64_t>(rounded);
  }
  return unexpected(ChanError{"CHAN.INVALID_TIME", "bar " + std::to_string(index) + " has an invalid timeMs"});
}

}  // namespace vd::dispatch
