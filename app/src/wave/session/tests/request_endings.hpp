// The three ways a running request ends before its work is handed over, with
// the error its waiters are answered with: the cases every waiting place of
// the wave layer (a permit, a blocking-pool slot) must answer at once.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "wave/session/session_manager.hpp"

namespace vd::wave_session::testing {

struct RequestEnding {
  const char* name;
  std::function<void(WaveSessionManager&, const WaveRequestKey&)> end_request;
  WaveErrorCode expected;
};

inline std::vector<RequestEnding> request_endings() {
  return {
      {"a newer request under the same key",
       [](WaveSessionManager& m, const WaveRequestKey& k) { ASSERT_TRUE(m.begin_unconstrained_request(k)); },
       WaveErrorCode::StaleRequest},
      {"the project is released", [](WaveSessionManager& m, const WaveRequestKey& k) { m.release_project(k.project_id); },
       WaveErrorCode::RequestCancelled},
      {"the application shuts down", [](WaveSessionManager& m, const WaveRequestKey&) { m.cancel_all(); },
       WaveErrorCode::RequestCancelled},
  };
}

}  // namespace vd::wave_session::testing
