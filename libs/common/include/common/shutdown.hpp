// The process-wide notice that the program is shutting down (a stop signal
// arrived or the main window closed). Long scans of the disk look at it
// between steps and give up, so that a list or start-up task over a very
// large repository never keeps the process alive after it was told to stop.
// Raised once, never lowered, except by tests.
#pragma once

#include <atomic>
#include <string_view>

namespace vd {

// The error text of work abandoned because of the shutdown.
inline constexpr std::string_view kShuttingDownText = "程序正在退出，已停止本次扫描";

inline std::atomic<bool>& shutdown_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}
inline void request_shutdown() { shutdown_flag().store(true, std::memory_order_relaxed); }
inline bool shutdown_requested() { return shutdown_flag().load(std::memory_order_relaxed); }

}  // namespace vd
