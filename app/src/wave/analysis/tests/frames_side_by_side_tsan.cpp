// Two analyses at once, each running its three frames side by side with the
// real engine, then a bar later again, seeded by the runs before. Run under
// the thread sanitizer.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "wave/analysis/orchestration.hpp"
#include "wave/analysis/response.hpp"
#include "wave/tests/analysis_fixture.hpp"

namespace vd::wave_session {
namespace {

TEST(WaveAnalysisStress, TwoRequestsRunTheirFramesSideBySide) {
  testing::Session s(testing::minute_ticks(12));
  WaveSessionManager manager;
  for (const std::uint64_t cursor : {9'000u, 9'060u}) {
    s.at(cursor);
    auto run = [&](std::string scope) {
      return std::async(std::launch::async, [&, scope] {
        return analyze_request(manager, s.engine(), testing::hourly_request(s.id(), true, scope));
      });
    };
    auto a = run("a");
    auto b = run("b");
    for (auto* f : {&a, &b}) {
      auto r = f->get();
      ASSERT_TRUE(r) << r.error().to_json();
      const auto doc = nlohmann::json::parse(analysis_response_text(*r->response));
      EXPECT_FALSE(doc["higher"].is_null()) << cursor;
      EXPECT_FALSE(doc["lower"].is_null()) << cursor;
    }
  }
  EXPECT_EQ(manager.analysis_semaphore().available(), kAnalysisPermits);
}

}  // namespace
}  // namespace vd::wave_session
