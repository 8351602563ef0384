// Small helpers for the broker tests: times on known weekdays, settings, and
// a capture of the broker's warnings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "broker_core/broker.hpp"
#include "broker_core/warning_sink.hpp"

namespace vd::broker::testing {

inline constexpr std::int64_t kNsPerDay = 86'400'000'000'000;
inline constexpr std::int64_t kNsPerHour = 3'600'000'000'000;
// 2024-01-01 00:00 UTC, a Monday.
inline constexpr std::int64_t kMonday = 19723 * kNsPerDay;

inline std::int64_t at(int day_offset, int hour = 12) { return kMonday + day_offset * kNsPerDay + hour * kNsPerHour; }

inline AccountSettings settings(PositionMode mode, double balance = 10000, CostModel model = {}) {
  AccountSettings s;
  s.initial_balance = balance;
  s.position_mode = mode;
  s.cost_model = model;
  return s;
}

// Collects the broker's warnings for the lifetime of the object.
class WarningCapture {
 public:
  WarningCapture() {
    lines().clear();
    set_warning_sink([](std::string_view target, std::string_view message) {
      lines().push_back(std::string(target) + ": " + std::string(message));
    });
  }
  ~WarningCapture() { set_warning_sink(nullptr); }
  const std::vector<std::string>& warnings() const { return lines(); }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
};

}  // namespace vd::broker::testing

namespace vd::broker::testing {

// The value of a call that must succeed; a failure is reported with its text.
template <class T>
T ok(BrokerResult<T> r) {
  if (!r) {
    ADD_FAILURE() << "unexpected broker error: " << r.error().message();
    return T{};
  }
  return *r;
}

inline void ok(BrokerResult<void> r) {
  if (!r) ADD_FAILURE() << "unexpected broker error: " << r.error().message();
}

// The display text of a call that must fail.
template <class T>
std::string error_text(const BrokerResult<T>& r) {
  if (r) return "<no error>";
  return r.error().message();
}

}  // namespace vd::broker::testing
