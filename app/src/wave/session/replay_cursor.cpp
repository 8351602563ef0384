/*
 * Takes what a wave request needs from its replay session in one cursor_capture call, then later
 * captures again to tell whether that state still holds. Both functions pass engine errors through
 * unchanged. The snapshot shares ownership of the source and bar caches, so they outlive the
 * capture.
 */
#include "wave/session/replay_cursor.hpp"

#include <algorithm>
#include <limits>

namespace vd::wave_session {

replay::ReplayResult<ReplayCursorSnapshot> capture_replay_cursor(const replay::ReplayEngine& engine,
                                                                 std::uint64_t project_id) {
  auto captured = engine.cursor_capture(project_id);
  if (!captured) return vd::unexpected(std::move(captured).error());
  replay::SessionCursorCapture& c = *captured;
  const tickbin::MarketDataMeta meta = c.source->meta();
  ReplayCursorSnapshot out;
  out.project_id = project_id;
  out.symbol = meta.symbol;
  // Capped before the cast, so a huge unsigned digit count cannot turn negative.
  out.price_digits = static_cast<std::int32_t>(std::min<std::uint32_t>(meta.digits, INT32_MAX));
  out.data_revision = std::move(c.data_revision);
  out.data_path = std::move(c.path);
  out.cursor_index = std::min(c.cursor, c.source->tick_count());
  if (out.cursor_index > 0) {
    // A tick of the source that cannot be read leaves the cursor without a
    // revealed time, as no tick at all does.
    if (auto tick = c.source->tick_at(out.cursor_index - 1)) {
      out.revealed_tick_ns = tick->time_ns;
      const std::int64_t t = tick->time_ns;
      // An exclusive end: a last tick at 1000 gives 1001. The maximum stays as it is, since adding
      // 1 would overflow.
      out.visible_end_ns = t == std::numeric_limits<std::int64_t>::max() ? t : t + 1;
    }
  }
  out.wave_settings = std::move(c.wave);
  // Moved only now, because the tick count and tick reads above go through c.source.
  out.source = std::move(c.source);
  out.bar_caches = std::move(c.bar_caches);
  return out;
}

replay::ReplayResult<void> verify_replay_snapshot(const replay::ReplayEngine& engine,
                                                  const ReplayCursorSnapshot& snapshot) {
  auto now = engine.cursor_capture(snapshot.project_id);
  if (!now) return vd::unexpected(std::move(now).error());
  const bool same = now->data_revision == snapshot.data_revision &&
                    std::min(now->cursor, now->source->tick_count()) == snapshot.cursor_index &&
                    now->wave == snapshot.wave_settings;
  if (!same) return vd::unexpected(replay::ReplayError::snapshot_changed());
  return {};
}

}  // namespace vd::wave_session
