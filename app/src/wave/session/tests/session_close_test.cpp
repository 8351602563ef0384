// Closing a replay session through its command cancels the project's wave
// requests (a waiting one answers at once) and forgets its cached state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "common/testing/temp_dir.hpp"
#include "dispatch/dispatcher.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "wave/session/session_manager.hpp"

namespace vd::wave_session {
namespace {

// The wave manager is registered as dispatcher state and also captured by the release hook, so a
// close command sent through the dispatcher and the direct calls below act on one shared object.
TEST(WaveSessionRelease, ClosingTheReplaySessionCancelsItsWaveRequests) {
  vd::testing::TempDir dir;
  const auto path = dir / "EURUSD.tickbin";
  {
    // The inner block ends the writer's life before the file is opened for replay.
    auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
    ASSERT_TRUE(w);
    // 50 ticks one minute apart: the last one, i = 49, lies 49 * 60,000,000,000 ns = 49 minutes
    // after the first.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(w->append({1'700'000'000'000'000'000 + i * 60'000'000'000LL, 1.1, 1.1002}));
    ASSERT_TRUE(std::move(*w).finish());
  }
  auto wave = std::make_shared<WaveSessionManager>();
  dispatch::StateRegistry states;
  ASSERT_TRUE(states.add(dispatch::kEngineState, std::make_shared<replay::ReplayEngine>()));
  ASSERT_TRUE(states.add(dispatch::kSessionsState, wave));
  dispatch::InlineExecutor serial;
  dispatch::InlineExecutor pool;
  dispatch::Dispatcher d(states, serial, pool);
  replay::ReplayCommandContext ctx;
  ctx.app_data_dir = [p = dir.path()]() -> Result<std::filesystem::path, std::string> { return p; };
  ctx.fresh_record_settings = [] { return project::FreshRecordSettings{}; };
  // Closing a replay project reaches the wave manager through this hook; the captured shared_ptr
  // keeps the manager alive as long as the hook exists.
  ctx.release_wave_project = [wave](std::uint64_t id) { wave->release_project(id); };
  ASSERT_TRUE(replay::attach_replay_commands(d, std::move(ctx)));
  // The reply is read right after d.call returns, so the command has to answer within the call,
  // hence the inline executors. Without a reply, value() throws.
  const auto call = [&](std::string_view cmd, const nlohmann::json& args) {
    std::optional<dispatch::Reply> reply;
    d.call(cmd, args.dump(), [&](dispatch::Reply r) { reply = std::move(r); });
    return std::move(reply).value();
  };

  const auto opened = call("jvr_open_tickbin", {{"path", path.string()}});
  ASSERT_TRUE(opened.ok()) << opened.data;
  const auto id = nlohmann::json::parse(opened.data).at("id").get<std::uint64_t>();
  const auto key = analysis_key("main", id, 0);
  const auto ticket = wave->begin_unconstrained_request(key).value();
  // This request belongs to a project id that was not opened here; it is the control showing that
  // the close leaves other projects alone.
  const auto other = wave->begin_unconstrained_request(analysis_key("main", id + 1, 0)).value();
  // A request of the project waits for a permit behind two running jobs.
  auto& permits = wave->analysis_semaphore();
  // Taking both permits leaves none, so the next acquire has to wait.
  auto running_a = permits.acquire_blocking();
  auto running_b = permits.acquire_blocking();
  // The wait runs on its own thread. The loop below holds the close back until that thread is
  // really queued, otherwise the close could come before the wait it has to end.
  auto waiter = std::async(std::launch::async, [&] { return permits.acquire_blocking(ticket.token); });
  while (permits.waiting() == 0) std::this_thread::yield();

  EXPECT_TRUE(call("jvr_close_tickbin", {{"projectId", id}}).ok());
  // It answers at once, while both jobs still hold their permits.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(waiter.get().error(), WaveCommandError::cancelled());
  // Still 0: the cancelled waiter took no permit, and neither held permit was given back.
  EXPECT_EQ(permits.available(), 0u);
  // Warmups are waited out while the temp directory still exists.
  tickbin::wait_for_bar_cache_warmups();
  EXPECT_EQ(wave->ensure_request_current(key, ticket).error(), WaveCommandError::cancelled());
  EXPECT_TRUE(wave->ensure_request_current(analysis_key("main", id + 1, 0), other));
}

}  // namespace
}  // namespace vd::wave_session
