#include "common/time.hpp"

#include <ctime>

namespace vd {

std::uint64_t now_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t now_ms() { return now_ns() / 1'000'000ULL; }

}  // namespace vd
