// Waiting on a condition in tests. Tests run beside other work on busy
// machines, so a wait is bounded by a generous deadline and ends as soon as
// the condition holds: it never encodes how fast the machine is.
#pragma once

#include <chrono>
#include <thread>

namespace vd::testing {

inline constexpr std::chrono::seconds kPatience{30};

// Polls `done` until it returns true (true) or the deadline passes (false).
template <class Pred>
bool wait_until(Pred&& done, std::chrono::milliseconds limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vd::testing
