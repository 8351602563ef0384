// The replay boundary of one wave request: what the open session had revealed
// when the request started, and the check, once the work is done, that the
// session still shows the same thing. A result computed on data or settings
// that have moved on since is never delivered.
//
// Both operations hold the replay engine lock for their whole run and take
// the session's playback lock and then its project-state lock inside it,
// never both at once. The snapshot keeps copies and shared handles only, so
// the analysis after the capture runs without any replay lock, and the data
// stays readable even when the session closes meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "project/wave_settings/wave_settings.hpp"
#include "replay/session_handle.hpp"
#include "tick_bin/market_data_source.hpp"
#include "tick_bin/session_bars.hpp"
#include "wave/session/frame.hpp"

namespace vd::wave_session {

struct ReplayAnalysisSnapshot {
  std::uint64_t project_id = 0;
  std::filesystem::path path;
  std::string data_revision;
  std::string symbol;
  std::uint32_t digits = 0;
  std::int64_t first_tick_time_ns = 0;
  std::int64_t last_tick_time_ns = 0;
  std::uint64_t revealed_tick_count = 0;  // min(cursor, tick count)
  // Nothing revealed, not playing and the project does not hide the future:
  // the whole history is visible.
  bool full_history = false;
  std::uint64_t visible_tick_count = 0;
  // The playback run the session was in at capture (the playback thread's
  // stop flag, or the page's bar-by-bar run), or null when it was not
  // playing. A pause, a step or a jump ends that run; a new play starts another.
  std::shared_ptr<const void> playback_run;
  std::optional<std::int64_t> last_visible_time_ns;
  std::optional<std::int64_t> visible_end_exclusive_ns;  // last visible + 1, saturated
  std::shared_ptr<const tickbin::MarketDataSource> source;
  std::shared_ptr<tickbin::BarCacheMap> bar_caches;
  project::WaveProjectSettings wave_settings;

  // The cursor view the frame loaders read: the visible ticks and their end.
  ReplayCursorSnapshot cursor_view() const;
};

// NotFound when no session has that project id.
replay::ReplayResult<ReplayAnalysisSnapshot> capture_replay_cursor(const replay::ReplayEngine& engine,
                                                                   std::uint64_t project_id);

// NotFound when the session is gone; SnapshotChanged when its data revision,
// revealed tick count, full-history flag or the wave settings an analysis
// depends on (version, multi-timeframe switch, rule set, timeframe overrides,
// defaulted paths) differ. Display, constraints, teaching and checkpoints may
// change freely.
//
// One exception: while the playback run of the capture still plays (the
// playback thread, or the page playing bar by bar), a cursor that only moved
// forward is no change. The result then answers for the
// captured cursor (its context says which), a truthful analysis of what the
// user saw a moment ago; otherwise no analysis would ever finish before the
// next tick. Paused, stepped or jumped, any cursor move discards as before.
replay::ReplayResult<void> verify_replay_snapshot(const replay::ReplayEngine& engine,
                                                  const ReplayAnalysisSnapshot& snapshot);

}  // namespace vd::wave_session
