// The replay cursor snapshot: what a wave request reads of its replay session,
// copied at one moment, and the check that the session still stands there
// when the work is done. The wave layer takes no lock of its own on the
// engine and never holds the engine's lock together with one of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "project/wave_settings/wave_settings.hpp"
#include "tick_bin/market_data_source.hpp"
#include "tick_bin/session_bars.hpp"

namespace vd::wave_session {

struct ReplayCursorSnapshot {
  std::uint64_t project_id = 0;
  std::string symbol;
  std::int32_t price_digits = 0;
  std::string data_revision;
  std::filesystem::path data_path;
  std::uint64_t cursor_index = 0;  // revealed ticks, at most the tick count
  std::optional<std::int64_t> revealed_tick_ns;  // the last revealed tick
  std::optional<std::int64_t> visible_end_ns;    // that time + 1, saturating
  project::WaveProjectSettings wave_settings;
  std::shared_ptr<const tickbin::MarketDataSource> source;
  std::shared_ptr<tickbin::BarCacheMap> bar_caches;
};

// Captured, and checked again after the work, by capture_replay_cursor and
// verify_replay_snapshot (wave/snapshot/replay_snapshot.hpp).

}  // namespace vd::wave_session
