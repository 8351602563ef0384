// The replay boundary of a wave request: what a capture sees of the open
// session, and which changes between capture and check discard the result.
#include "wave/snapshot/replay_snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "replay/advance.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "wave/session/command_error.hpp"
#include "wave/snapshot/tests/gated_playback.hpp"

namespace vd::wave_session {
namespace {

using nlohmann::json;
using replay::ReplayError;
using tickbin::Granularity;
using vd::testing::TempDir;

constexpr std::int64_t kT0 = 1'700'000'000'000'000'000;

// An engine with one session over `n` ticks one second apart.
struct Desk {
  explicit Desk(std::size_t n = 10, std::int64_t last_time = 0, replay::PlaybackRunner runner = idle_playback())
      : engine(std::move(runner)) {
    std::vector<tickbin::Tick> ticks;
    for (std::size_t i = 0; i < n; ++i) ticks.push_back({kT0 + static_cast<std::int64_t>(i) * 1'000'000'000, 1.5, 1.6});
    if (last_time != 0 && !ticks.empty()) ticks.back().time_ns = last_time;
    const auto file = dir.path() / "s.tickbin";
    auto w = tickbin::TickbinWriter::create(file, "XAUUSD", 2);
    EXPECT_TRUE(w);
    if (!ticks.empty()) {
      EXPECT_TRUE(w->append_ticks(ticks));
    }
    EXPECT_TRUE(std::move(*w).finish());
    auto opened = engine.open_session(file, std::nullopt);
    EXPECT_TRUE(opened) << opened.error().display();
    id = opened->id;
  }
  void ui(const std::function<void(project::ProjectUiState&)>& edit) {
    project::ProjectUiState state = engine.project_state_snapshot(id)->ui;
    edit(state);
    ASSERT_TRUE(engine.set_project_ui_state(id, std::move(state)));
  }
  void hide_future(json value) {
    ui([&](project::ProjectUiState& u) { u.session = project::OpaqueJson(json{{"hideFuture", std::move(value)}}); });
  }

  // Playback starts (the session says it is playing) but its thread does
  // nothing, so the cursor stays where the test put it.
  static replay::PlaybackRunner idle_playback() {
    replay::PlaybackRunner r;
    r.start_thread = [](std::function<void()>) -> Result<std::thread, std::string> { return std::thread([] {}); };
    return r;
  }

  TempDir dir;
  replay::ReplayEngine engine;
  std::uint64_t id = 0;
};

struct Expect {
  bool full_history;
  std::uint64_t visible;
  std::optional<std::int64_t> last_visible;
};

// What a capture sees, by cursor, playing flag and the hide-future switch.
TEST(ReplaySnapshot, CaptureTable) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> setup;
    Expect expect;
  };
  const std::int64_t last = kT0 + 9'000'000'000;
  const std::vector<Case> cases = {
      {"cursor 0, not playing: the whole history", [](Desk&) {}, {true, 10, last}},
      {"hideFuture true hides it", [](Desk& d) { d.hide_future(true); }, {false, 0, std::nullopt}},
      {"hideFuture \"true\" does not", [](Desk& d) { d.hide_future("true"); }, {true, 10, last}},
      {"hideFuture 1 does not", [](Desk& d) { d.hide_future(1); }, {true, 10, last}},
      {"hideFuture false does not", [](Desk& d) { d.hide_future(false); }, {true, 10, last}},
      {"cursor 0 while playing", [](Desk& d) { ASSERT_TRUE(d.engine.play(d.id, nullptr)); }, {false, 0, std::nullopt}},
      {"cursor 4", [](Desk& d) { ASSERT_TRUE(d.engine.set_cursor(d.id, 4)); }, {false, 4, kT0 + 3'000'000'000}},
      {"cursor at the end", [](Desk& d) { ASSERT_TRUE(d.engine.set_cursor(d.id, 10)); }, {false, 10, last}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    c.setup(desk);
    auto snap = capture_replay_cursor(desk.engine, desk.id);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->full_history, c.expect.full_history);
    EXPECT_EQ(snap->visible_tick_count, c.expect.visible);
    EXPECT_EQ(snap->last_visible_time_ns, c.expect.last_visible);
    EXPECT_EQ(snap->visible_end_exclusive_ns,
              c.expect.last_visible ? std::optional<std::int64_t>(*c.expect.last_visible + 1) : std::nullopt);
    EXPECT_EQ(snap->symbol, "XAUUSD");
    EXPECT_EQ(snap->digits, 2u);
    EXPECT_EQ(snap->first_tick_time_ns, kT0);
    EXPECT_EQ(snap->cursor_view().cursor_index, c.expect.visible);
    EXPECT_EQ(snap->cursor_view().visible_end_ns, snap->visible_end_exclusive_ns);
  }
}

TEST(ReplaySnapshot, VisibleEndSaturatesAtTheLargestTime) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  Desk desk(3, max);
  auto snap = capture_replay_cursor(desk.engine, desk.id);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->last_visible_time_ns, max);
  EXPECT_EQ(snap->visible_end_exclusive_ns, max);
}

// Changes between capture and check: those an analysis depends on discard
// its result (PROJECT_CHANGED, discard), the others do not.
TEST(ReplaySnapshot, VerifyTable) {
  using Edit = std::function<void(Desk&)>;
  auto wave = [](std::function<void(project::WaveProjectSettings&)> edit) -> Edit {
    return [edit](Desk& d) { d.ui([&](project::ProjectUiState& u) { edit(u.wave); }); };
  };
  struct Case {
    const char* name;
    Edit change;
    bool discards;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Desk&) {}, false},
      {"cursor moved", [](Desk& d) { ASSERT_TRUE(d.engine.set_cursor(d.id, 3)); }, true},
      {"hideFuture turned on at cursor 0", [](Desk& d) { d.hide_future(true); }, true},
      {"playback started at cursor 0", [](Desk& d) { ASSERT_TRUE(d.engine.play(d.id, nullptr)); }, true},
      {"rule set", wave([](auto& w) { w.ruleset = "classic-v3"; }), true},
      {"multi-timeframe switch", wave([](auto& w) { w.multi_timeframe_enabled = false; }), true},
      {"a timeframe override", wave([](auto& w) { w.timeframe_overrides[Granularity::H1].higher_granularity = Granularity::D1; }), true},
      {"defaulted paths", wave([](auto& w) { w.filled_members = {"ruleset"}; }), true},
      {"display", wave([](auto& w) { w.display_enabled = true; w.display.show_channels = true; }), false},
      {"constraints", wave([](auto& w) { w.constraints.revision = 9; }), false},
      {"checkpoints", wave([](auto& w) { w.checkpoints.revision = 4; }), false},
      {"teaching", wave([](auto& w) { w.teaching.enabled = true; }), false},
      {"another ui member", [](Desk& d) { d.ui([](auto& u) { u.session = project::OpaqueJson(json{{"note", 1}}); }); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    auto snap = capture_replay_cursor(desk.engine, desk.id);
    ASSERT_TRUE(snap);
    c.change(desk);
    const auto verified = verify_replay_snapshot(desk.engine, *snap);
    if (!c.discards) {
      EXPECT_TRUE(verified) << verified.error().display();
      continue;
    }
    ASSERT_FALSE(verified);
    const auto error = WaveCommandError::from_frame_error(verified.error());
    EXPECT_EQ(error.code, WaveErrorCode::ProjectChanged);
    EXPECT_EQ(error.handling, WaveErrorHandling::Discard);
  }
}

// While playing, an analysis takes longer than a tick: a result whose only
// difference is a cursor that the same playback has since moved forward
// answers for the cursor it was captured at. A pause, a step, a jump or a new
// play in between, or a change of what the analysis read, still discards it.
TEST(ReplaySnapshot, VerifyDuringPlayback) {
  struct Played {
    Desk& desk;
    testing::GatedClock& clock;
    void wave(const std::function<void(project::WaveProjectSettings&)>& edit) {
      desk.ui([&](project::ProjectUiState& u) { edit(u.wave); });
    }
    void pause() { testing::pause_gated(desk.engine, desk.id, clock); }
  };
  using Edit = std::function<void(Played&)>;
  struct Case {
    const char* name;
    Edit change;  // at cursor 6, the capture was at cursor 3
    bool discards;
  };
  const std::vector<Case> cases = {
      {"only the cursor advanced", [](Played&) {}, false},
      {"display and constraints too", [](Played& p) { p.wave([](auto& w) { w.display.show_channels = true; w.constraints.revision = 3; }); }, false},
      {"rule set", [](Played& p) { p.wave([](auto& w) { w.ruleset = "classic-v2"; }); }, true},
      {"multi-timeframe switch", [](Played& p) { p.wave([](auto& w) { w.multi_timeframe_enabled = false; }); }, true},
      {"a timeframe override", [](Played& p) { p.wave([](auto& w) { w.timeframe_overrides[Granularity::H1].lower_granularity = Granularity::M5; }); }, true},
      {"paused", [](Played& p) { p.pause(); }, true},
      {"paused and played again", [](Played& p) {
         p.pause();
         ASSERT_TRUE(p.desk.engine.play(p.desk.id, std::make_shared<testing::NoEvents>()));
         p.clock.run_to(1);
       }, true},
      {"jumped forward", [](Played& p) {
         p.pause();  // a jump pauses first
         ASSERT_TRUE(p.desk.engine.set_cursor(p.desk.id, 8));
       }, true},
      {"stepped", [](Played& p) {
         p.pause();
         ASSERT_TRUE(replay::advance_cursor_exact(p.desk.engine, p.desk.id, 7, {}));
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<testing::GatedClock>();
    Desk desk(10, 0, testing::gated_playback(clock));
    Played played{desk, *clock};
    ASSERT_TRUE(desk.engine.set_speed(desk.id, 1000));
    ASSERT_TRUE(desk.engine.play(desk.id, std::make_shared<testing::NoEvents>()));
    clock->run_to(3);
    auto snap = capture_replay_cursor(desk.engine, desk.id);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->visible_tick_count, 3u);
    clock->run_to(6);
    c.change(played);
    const auto verified = verify_replay_snapshot(desk.engine, *snap);
    // The snapshot still names the captured cursor, whatever the session reached.
    EXPECT_EQ(snap->cursor_view().cursor_index, 3u);
    if (c.discards) {
      ASSERT_FALSE(verified);
      const auto error = WaveCommandError::from_frame_error(verified.error());
      EXPECT_EQ(error.code, WaveErrorCode::ProjectChanged);
      EXPECT_EQ(error.handling, WaveErrorHandling::Discard);
    } else {
      EXPECT_TRUE(verified) << verified.error().display();
      // A snapshot of another data revision is still refused during playback.
      ReplayAnalysisSnapshot other = *snap;
      other.data_revision += "-other";
      EXPECT_FALSE(verify_replay_snapshot(desk.engine, other));
    }
    played.pause();
  }
}

// The page plays bar by bar with one exact advance after another, each
// marked as playing: those advances are one playback run as well. A plain
// step, a pause or a jump between them ends it.
TEST(ReplaySnapshot, VerifyDuringBarByBarPlayback) {
  auto bar = [](Desk& d, std::uint64_t to, bool playing) {
    ASSERT_TRUE(replay::advance_cursor_exact(d.engine, d.id, to, {}, playing));
  };
  struct Case {
    const char* name;
    std::function<void(Desk&)> then;  // from cursor 3, where the capture was
    bool discards;
  };
  const std::vector<Case> cases = {
      {"the next bars of the same playback", [&](Desk& d) { bar(d, 4, true); bar(d, 6, true); }, false},
      {"a plain step", [&](Desk& d) { bar(d, 6, false); }, true},
      {"paused, then played again", [&](Desk& d) { ASSERT_TRUE(d.engine.pause(d.id)); bar(d, 6, true); }, true},
      {"a jump forward", [&](Desk& d) { ASSERT_TRUE(d.engine.set_cursor(d.id, 6)); }, true},
      {"a step back", [&](Desk& d) { bar(d, 2, true); }, true},
      {"the rule set", [&](Desk& d) {
         d.ui([](project::ProjectUiState& u) { u.wave.ruleset = "classic-v4"; });
         bar(d, 6, true);
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    bar(desk, 2, true);
    bar(desk, 3, true);
    auto snap = capture_replay_cursor(desk.engine, desk.id);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->visible_tick_count, 3u);
    c.then(desk);
    const auto verified = verify_replay_snapshot(desk.engine, *snap);
    if (c.discards) {
      ASSERT_FALSE(verified);
      EXPECT_EQ(WaveCommandError::from_frame_error(verified.error()).code, WaveErrorCode::ProjectChanged);
    } else {
      EXPECT_TRUE(verified) << verified.error().display();
    }
  }
}

TEST(ReplaySnapshot, ClosedSessionIsProjectNotOpen) {
  Desk desk;
  auto snap = capture_replay_cursor(desk.engine, desk.id);
  ASSERT_TRUE(snap);
  ASSERT_TRUE(desk.engine.remove_session(desk.id));
  // The captured data stays readable through the snapshot's own handle.
  EXPECT_EQ(snap->source->tick_count(), 10u);
  for (const auto& failed : {verify_replay_snapshot(desk.engine, *snap).error(),
                             capture_replay_cursor(desk.engine, desk.id).error()}) {
    const auto error = WaveCommandError::from_frame_error(failed);
    EXPECT_EQ(error.code, WaveErrorCode::ProjectNotOpen);
    EXPECT_EQ(error.handling, WaveErrorHandling::UserAction);
  }
}

}  // namespace
}  // namespace vd::wave_session
