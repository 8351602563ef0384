// The exact cursor advance: moves a session forward to a target tick by
// handing every tick in between to its broker (as playback does, with no
// waiting and no events), applying up to four practice rules on the way:
//   trailing stop-loss on the first open position, maximum holding time,
//   a loss bound on the open positions' floating result (ends the advance),
//   and a pause after a tick on which a position closed (ends the advance).
// Rules act through the broker's ordinary operations and record what they
// did in the trade log, so a later rebuild gives the same account. A rule
// operation the broker refuses leaves the account as it was (a position
// keeps its stop-loss) and is logged. A target behind the cursor is a
// cursor jump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "replay/engine.hpp"

namespace vd::replay {

struct ExactAdvanceRiskSettings {
  double trailing_stop_distance = 0;  // price units; on when finite and > 0
  double trailing_high_water = 0;     // extreme carried from the previous advance; 0 = none yet
  double max_hold_minutes = 0;        // on when finite and > 0 (and not rounding to 0 ns)
  double daily_max_loss = 0;          // account currency; on when finite and > 0
  bool pause_on_trade_close = false;
};

enum class AdvanceStop : std::uint8_t { None, DailyLoss, TradeClose };

struct ExactAdvanceResult {
  std::uint64_t cursor = 0;
  std::optional<double> time_ms;  // of the last tick revealed
  double trailing_high_water = 0;
  AdvanceStop stop_reason = AdvanceStop::None;
  // {"cursor":..,"timeMs":..|null,"trailingHighWater":..,"stopReason":"dailyLoss"|"tradeClose"|null}
  std::string to_json() const;
};

// `playing`: the advance is the next bar of the page's bar-by-bar playback;
// consecutive such advances keep one stepped run (PlaybackState::stepped_run).
ReplayResult<ExactAdvanceResult> advance_cursor_exact(ReplayEngine& engine, std::uint64_t id, std::uint64_t target,
                                                      const ExactAdvanceRiskSettings& risk, bool playing = false);

}  // namespace vd::replay
