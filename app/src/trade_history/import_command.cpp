/*
 * Registers the import command and answers each call with JSON or an error text. The handler
 * converts and checks the offset before touching the file, then passes the current time along with
 * it. Failures returned by the import and exceptions thrown during it both end as error replies.
 */
#include "trade_history/import_command.hpp"

#include <chrono>
#include <exception>
#include <limits>

#include "trade_history/import.hpp"

namespace vd::trade_history {

namespace {

constexpr std::string_view kOffsetTooLarge = "timezone offset is too large";
constexpr std::string_view kOffsetOutOfRange = "时区偏移必须在 ±24 小时内";

std::int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

Status attach_trade_history_command(dispatch::Dispatcher& d) {
  return d.attach("jvr_import_trade_history", [](const dispatch::Args& a, const dispatch::States&) -> dispatch::Reply {
    const std::int32_t minutes = a.opt_i32("timezoneOffsetMinutes").value_or(0);
    // Multiplied in 64 bits, so the range check sees the true product and the later cast loses
    // nothing.
    const std::int64_t seconds = static_cast<std::int64_t>(minutes) * 60;
    if (seconds > std::numeric_limits<std::int32_t>::max() || seconds < std::numeric_limits<std::int32_t>::min()) {
      return dispatch::Reply::error(std::string(kOffsetTooLarge));
    }
    // With whole minutes, 1439 (86,340 s) passes and 1440 (86,400 s) is refused.
    if (seconds < -86'399 || seconds > 86'399) return dispatch::Reply::error(std::string(kOffsetOutOfRange));
    try {
      auto result = import_trade_history_file(a.path("path"), static_cast<std::int32_t>(seconds), minutes, now_ms());
      if (!result) return dispatch::Reply::error(std::move(result).error());
      return dispatch::Reply::json(write_trade_history_import(*result));
    } catch (const std::exception& e) {
      return dispatch::Reply::error(std::string("交易历史导入线程异常: ") + e.what());
    }
  });
}

}  // namespace vd::trade_history
