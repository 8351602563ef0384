/*
 * Captures what an analysis may see of a replay project at one moment, and later tells whether
 * that picture still holds. Capture and verification read the session the same way: playback
 * first, under its own lock, then the project state, from which the number of revealed ticks is
 * worked out. Verification accepts an unchanged position, or one that the same playback run has
 * since moved forward, provided that the data revision and the analysis settings are the same.
 */
#include "wave/snapshot/replay_snapshot.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "replay/engine.hpp"

namespace vd::wave_session {
namespace {

// revealed stays 0 when full_history is set; the flag, not the count, says that all ticks are
// visible.
struct Reveal {
  std::uint64_t revealed = 0;
  bool full_history = false;
};

// Only the JSON boolean true under "hideFuture" hides the history.
bool hides_future(const project::ProjectUiState& ui) {
  const nlohmann::json& session = ui.session.value();
  if (!session.is_object()) return false;
  const auto it = session.find("hideFuture");
  return it != session.end() && it->is_boolean() && it->get<bool>();
}

struct Playback {
  std::uint64_t cursor = 0;
  bool playing = false;
  // The playback run: the playback thread's stop flag, or the page's stepped
  // bar-by-bar run; null when neither plays.
  std::shared_ptr<const void> run;
};

// Cursor, playing flag and playback run, under the playback lock alone; the
// caller takes the project-state lock only after it is released.
Playback read_playback(const replay::ReplaySession& s) {
  std::lock_guard lock(s.playback->mutex);
  const replay::PlaybackState& p = s.playback->value;
  // While playing, the stop flag identifies the run; otherwise the stepped run does, if there is
  // one. The pointer is used for comparing identity only, hence the void type.
  return {p.cursor, p.playing, p.playing ? std::shared_ptr<const void>(p.stop) : p.stepped_run};
}

// A cursor past the end is cut to the tick count: 120 of 100 ticks reveals 100. A cursor at 0
// opens the full history only when nothing plays and the future is not hidden; otherwise nothing
// is visible yet.
Reveal reveal_of(std::uint64_t cursor, bool playing, std::uint64_t tick_count, const project::ProjectUiState& ui) {
  Reveal r;
  r.revealed = std::min(cursor, tick_count);
  r.full_history = r.revealed == 0 && !playing && !hides_future(ui);
  return r;
}

// The settings an analysis reads; the rest may change under a running one.
bool same_analysis_settings(const project::WaveProjectSettings& a, const project::WaveProjectSettings& b) {
  // A setting that begins to influence an analysis has to be added here, or a result computed with
  // its old value would still pass verification.
  return a.settings_version == b.settings_version && a.multi_timeframe_enabled == b.multi_timeframe_enabled &&
         a.ruleset == b.ruleset && a.timeframe_overrides == b.timeframe_overrides &&
         a.filled_members == b.filled_members;
}

}  // namespace

ReplayCursorSnapshot ReplayAnalysisSnapshot::cursor_view() const {
  ReplayCursorSnapshot c;
  c.project_id = project_id;
  c.symbol = symbol;
  // Limited before the cast, since a larger unsigned value would not fit the signed field.
  c.price_digits = static_cast<std::int32_t>(std::min<std::uint32_t>(digits, std::numeric_limits<std::int32_t>::max()));
  c.data_revision = data_revision;
  c.data_path = path;
  c.cursor_index = visible_tick_count;
  c.revealed_tick_ns = last_visible_time_ns;
  c.visible_end_ns = visible_end_exclusive_ns;
  c.source = source;
  c.bar_caches = bar_caches;
  c.wave_settings = wave_settings;
  return c;
}

replay::ReplayResult<ReplayAnalysisSnapshot> capture_replay_cursor(const replay::ReplayEngine& engine,
                                                                   std::uint64_t project_id) {
  ReplayAnalysisSnapshot snap;
  auto found = engine.inspect_session(project_id, [&](const replay::ReplaySession& s) {
    // read_playback has released its lock on return, so the two locks are never held together
    // here.
    Playback playback = read_playback(s);
    const std::uint64_t tick_count = s.source->tick_count();
    std::lock_guard ui_lock(s.ui->mutex);
    const Reveal reveal = reveal_of(playback.cursor, playback.playing, tick_count, s.ui->value);
    snap.project_id = project_id;
    // Holding the pointer keeps the run object alive, so its address cannot be reused by a later
    // run and mistaken for this one.
    snap.playback_run = std::move(playback.run);
    snap.revealed_tick_count = reveal.revealed;
    snap.full_history = reveal.full_history;
    snap.visible_tick_count = reveal.full_history ? tick_count : reveal.revealed;
    // With no visible tick there is no index to read, and both times keep their initial values;
    // the same happens if the tick cannot be read.
    if (snap.visible_tick_count > 0) {
      if (auto tick = s.source->tick_at(snap.visible_tick_count - 1)) {
        snap.last_visible_time_ns = tick->time_ns;
        // The exclusive end is one past the last visible tick, so time 1000 gives 1001. At the
        // largest int64 it stays put, as adding 1 would overflow.
        snap.visible_end_exclusive_ns =
            tick->time_ns == std::numeric_limits<std::int64_t>::max() ? tick->time_ns : tick->time_ns + 1;
      }
    }
    const tickbin::MarketDataMeta meta = s.source->meta();
    snap.symbol = meta.symbol;
    snap.digits = meta.digits;
    snap.first_tick_time_ns = meta.first_ns;
    snap.last_tick_time_ns = meta.last_ns;
    snap.wave_settings = s.ui->value.wave;
    snap.path = s.path;
    snap.data_revision = s.data_revision;
    snap.source = s.source;
    snap.bar_caches = s.bar_caches;
  });
  if (!found) return unexpected(std::move(found).error());
  return snap;
}

replay::ReplayResult<void> verify_replay_snapshot(const replay::ReplayEngine& engine,
                                                  const ReplayAnalysisSnapshot& snapshot) {
  bool unchanged = false;
  auto found = engine.inspect_session(snapshot.project_id, [&](const replay::ReplaySession& s) {
    const Playback playback = read_playback(s);
    std::lock_guard ui_lock(s.ui->mutex);
    const Reveal reveal = reveal_of(playback.cursor, playback.playing, s.source->tick_count(), s.ui->value);
    const bool same_reveal = reveal.revealed == snapshot.revealed_tick_count && reveal.full_history == snapshot.full_history;
    // Still the capture's playback run (never a pause, step or jump between)
    // and the cursor only went forward.
    const bool played_on = snapshot.playback_run != nullptr && playback.run == snapshot.playback_run &&
                           reveal.revealed >= snapshot.revealed_tick_count && !reveal.full_history &&
                           !snapshot.full_history;
    unchanged = s.data_revision == snapshot.data_revision && (same_reveal || played_on) &&
                same_analysis_settings(s.ui->value.wave, snapshot.wave_settings);
  });
  // Comes first because a failed lookup also leaves unchanged false and would be reported as a
  // changed snapshot.
  if (!found) return found;
  if (!unchanged) return unexpected(replay::ReplayError::snapshot_changed());
  return {};
}

}  // namespace vd::wave_session
