// What a caller needs to name a replay session without the engine's insides:
// the engine's declaration (callers hold it by reference), the result of its
// calls, and the description of one open session that replies carry.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "replay/replay_error.hpp"

namespace vd::replay {

class ReplayEngine;

template <class T>
using ReplayResult = Result<T, ReplayError>;

// Describes one open session to the page.
struct ReplayHandleInfo {
  std::uint64_t id = 0;
  std::string path;  // UTF-8, invalid sequences as U+FFFD
  std::string symbol;
  std::uint32_t digits = 0;
  std::uint64_t tick_count = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;

  // {"id":..,"path":..,"symbol":..,"digits":..,"tickCount":..,"firstMs":..,"lastMs":..}
  std::string to_json() const;
  friend bool operator==(const ReplayHandleInfo&, const ReplayHandleInfo&) = default;
};

}  // namespace vd::replay
