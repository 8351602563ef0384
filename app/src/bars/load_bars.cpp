#include "bars/load_bars.hpp"

#include "broker_core/snapshot.hpp"
#include "replay/engine.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/session_bars.hpp"

namespace vd::wave_global {

replay::ReplayResult<std::vector<tickbin::Bar>> load_session_bars(const replay::ReplayEngine& engine,
                                                                  std::uint64_t project_id,
                                                                  std::string_view granularity,
                                                                  std::optional<double> start_ms,
                                                                  std::optional<double> end_ms,
                                                                  const tickbin::BarQueryOptions& options) {
  const auto g = tickbin::parse_granularity(granularity);
  if (!g) return unexpected(replay::ReplayError::invalid_granularity(granularity));
  auto handles = engine.bar_handles(project_id);
  if (!handles) return unexpected(std::move(handles).error());
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  if (start_ms) start = broker::ms_to_ns(*start_ms);
  if (end_ms) end = broker::ms_to_ns(*end_ms);
  return tickbin::bars_for_granularity(*handles->source, handles->path, *handles->bar_caches, *g, start, end, options);
}

replay::ReplayResult<std::vector<SessionBar>> load_bars(const replay::ReplayEngine& engine, std::uint64_t project_id,
                                                         std::string_view granularity, std::optional<double> start_ms,
                                                         std::optional<double> end_ms) {
  auto bars = load_session_bars(engine, project_id, granularity, start_ms, end_ms);
  if (!bars) return unexpected(std::move(bars).error());
  std::vector<SessionBar> out;
  out.reserve(bars->size());
  for (const tickbin::Bar& b : *bars) {
    out.push_back({broker::ns_to_ms(b.start_ns), b.open, b.high, b.low, b.close, b.tick_count});
  }
  return out;
}

}  // namespace vd::wave_global
