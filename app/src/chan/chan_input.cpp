/*
 * Checks what the Chan commands receive and turns page bars into engine bars, returning each
 * failure as a code and a message. to_raw_bars applies the count limit before it allocates, then
 * converts times bar by bar and stops at the first bad one, copying prices unchecked.
 * chan_timeframe works apart from the bars and only trims its text.
 */
#include "chan/chan_input.hpp"

#include <cmath>
#include <limits>

#include "diagnostics/redact.hpp"
#include "dispatch/reply.hpp"

namespace vd::chan {

std::string ChanCommandError::to_json() const {
  return "{\"code\":" + dispatch::json_quote(code) + ",\"message\":" + dispatch::json_quote(message) + "}";
}

Result<std::string, ChanCommandError> chan_timeframe(std::string_view raw) {
  using diagnostics::white_space_length_at;
  std::size_t begin = 0;
  while (begin < raw.size() && white_space_length_at(raw, begin) > 0) begin += white_space_length_at(raw, begin);
  std::size_t end = begin;
  // end moves only past bytes that are not white space, so inner spaces stay and trailing ones
  // drop: " 5 m " gives begin 1, end 4 and "5 m".
  for (std::size_t i = begin; i < raw.size();) {
    const std::size_t ws = white_space_length_at(raw, i);
    i += ws > 0 ? ws : 1;
    if (ws == 0) end = i;
  }
  if (end == begin) return unexpected(ChanCommandError{"CHAN.INVALID_TIMEFRAME", "timeframe must not be empty"});
  return std::string(raw.substr(begin, end - begin));
}

std::optional<ChanCommandError> check_chan_bar_count(std::size_t count) {
  if (count <= kMaxChanBars) return std::nullopt;
  return ChanCommandError{"CHAN.INPUT_TOO_LARGE", "Chan input contains " + std::to_string(count) +
                                                      " bars; maximum is " + std::to_string(kMaxChanBars)};
}

Result<std::int64_t, ChanCommandError> chan_bar_time_ms(std::size_t index, double time_ms) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // Exactly 2^63 passes this test and is saturated below. NaN needs the isfinite test, since it
  // compares false with any limit.
  if (!std::isfinite(time_ms) || std::fabs(time_ms) > kTwo63) {
    return unexpected(ChanCommandError{"CHAN.INVALID_TIME", "bar " + std::to_string(index) + " has an invalid timeMs"});
  }
  const double rounded = std::round(time_ms);  // halves away from zero
  // Casting 2^63 to a signed 64-bit integer would be undefined, so it is caught before the cast.
  if (rounded >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(rounded);  // -2^63 itself fits
}

Result<std::vector<chan_core::ChanRawBar>, ChanCommandError> to_raw_bars(std::span<const ChanInputBar> bars) {
  if (auto e = check_chan_bar_count(bars.size())) return unexpected(std::move(*e));
  std::vector<chan_core::ChanRawBar> raw;
  raw.reserve(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const ChanInputBar& b = bars[i];
    auto time = chan_bar_time_ms(i, b.time_ms);
    if (!time) return unexpected(std::move(time).error());
    raw.push_back({*time, b.open, b.high, b.low, b.close});
  }
  return raw;
}

}  // namespace vd::chan
