// Shared by the dispatcher tests: a dispatcher on inline executors and a way
// to take one reply.
#pragma once

#include <optional>
#include <string>

#include "dispatch/dispatcher.hpp"

namespace vd::dispatch::testing {

struct InlineDispatch {
  StateRegistry states;
  InlineExecutor serial;
  InlineExecutor pool;
  Dispatcher dispatcher{states, serial, pool};

  // The reply of one request, or none when the name is not served.
  std::optional<Reply> call(std::string_view command, std::string payload,
                            PayloadKind kind = PayloadKind::Json) {
    std::optional<Reply> out;
    int replies = 0;
    const bool handled = dispatcher.dispatch(command, std::move(payload), [&](Reply r) {
      ++replies;
      out = std::move(r);
    }, kind);
    if (handled && replies != 1) throw std::runtime_error("expected exactly one reply");
    return handled ? out : std::nullopt;
  }
};

}  // namespace vd::dispatch::testing
