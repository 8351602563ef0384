/*
 * Builds the replay errors whose text joins several values or needs longer wording, each paired
 * with its kind.
 */
#include "replay/replay_error.hpp"

#include "common/float_text.hpp"

namespace vd::replay {

ReplayError ReplayError::invalid_range(std::uint64_t start, std::uint64_t count, std::uint64_t len) {
  return {Kind::InvalidRange, "invalid range: start=" + std::to_string(start) + ", count=" + std::to_string(count) +
                                  ", len=" + std::to_string(len)};
}

ReplayError ReplayError::invalid_speed(double speed) {
  // The shortest form keeps 0.1 as "0.1", where std::to_string would print "0.100000".
  return {Kind::InvalidSpeed, "invalid speed: " + format_shortest(speed) + " (must be a positive finite number)"};
}

ReplayError ReplayError::invalid_cursor(std::uint64_t cursor, std::uint64_t tick_count) {
  return {Kind::InvalidCursor,
          "invalid cursor: " + std::to_string(cursor) + " (tick_count=" + std::to_string(tick_count) + ")"};
}

ReplayError ReplayError::invalid_granularity(std::string_view label) {
  return {Kind::InvalidGranularity,
          "invalid granularity: " + std::string(label) + " (expected 1m / 5m / 15m / 30m / 1h / 4h / 1d / 1w / 1mn)"};
}

// The text says that the current replay project has locked the trading mode, and that hedging and
// netting cannot be switched once trades are recorded.
ReplayError ReplayError::position_mode_locked() {
  return {Kind::PositionModeLocked,
          "交易模式已由当前复盘项目锁定；已有交易记录后不能在对冲/净持仓之间切换"};
}

}  // namespace vd::replay
