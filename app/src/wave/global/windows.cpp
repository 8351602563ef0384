// Lower-timeframe windows for the chunk that reaches the start of history:
// the slow pivots of up to three finer granularities near the visible end,
// on which the hypothesis builder places the lower degrees of its legs.
#include <cmath>
#include <limits>

#include "replay/replay_error.hpp"
#include "tick_bin/granularity.hpp"
#include "wave/global/global_structure.hpp"
#include "wave_core/global/subwaves.hpp"

namespace vd::wave_global {
namespace {

using tickbin::Granularity;
using wave_session::WaveErrorCode;
using wave_session::WaveErrorHandling;

// How far back a window reaches, counted in bars of its own granularity. For M1 this is 60'000 *
// 60'000 ms = 3'600'000'000 ms, or 1000 hours.
constexpr std::int64_t kWindowSpanBars = 60'000;

// An empty result means no window for that granularity, and the loader turns it into an empty
// window instead of an error.
std::optional<std::int64_t> bar_width_ms(Granularity g) {
  switch (g) {
    case Granularity::M1: return 60'000;
    case Granularity::M5: return 300'000;
    case Granularity::M15: return 900'000;
    case Granularity::M30: return 1'800'000;
    case Granularity::H1: return 3'600'000;
    case Granularity::H4: return 14'400'000;
    case Granularity::D1: return 86'400'000;
    case Granularity::W1: return 604'800'000;
    default: return std::nullopt;  // months are never a lower step
  }
}

}  // namespace

// Chooses code, handling and message from the kind alone; the text of the replay error itself is
// not passed on. Kinds without a case of their own end as ProjectChanged with Discard, so a new
// kind needs a case here if it should be retried or shown to the user.
WaveCommandError command_error_from_replay(const replay::ReplayError& error) {
  using K = replay::ReplayError::Kind;
  switch (error.kind()) {
    case K::NotFound:
      return WaveCommandError::user_action(WaveErrorCode::ProjectNotOpen, "global Wave project is not open");
    case K::InvalidRange:
    case K::InvalidCursor:
      return WaveCommandError::make(WaveErrorCode::PrimaryDataUnavailable, WaveErrorHandling::Retry,
                                    "global Wave lower-timeframe data is unavailable");
    case K::InvalidGranularity:
      return WaveCommandError::user_action(WaveErrorCode::UnsupportedGranularity,
                                           "global Wave lower timeframe is unsupported");
    default:
      return WaveCommandError::make(WaveErrorCode::ProjectChanged, WaveErrorHandling::Discard,
                                    "global Wave project changed while loading lower-timeframe data");
  }
}

// Has three outcomes: an error, an empty optional when there is no usable window, and a window
// with at least four slow pivots. The caller treats the empty one as the end of its descent and
// the error as a failure of the whole load.
WaveCommandResult<std::optional<wave_core::global::LowerTimeframeWindow>> load_lower_timeframe_window(
    const WaveGlobalStructureRequest& request, std::int64_t start_ms, Granularity g, const BarLoader& load) {
  const auto width = bar_width_ms(g);
  if (!width) return std::optional<wave_core::global::LowerTimeframeWindow>();
  const std::int64_t end = request.visible_end_exclusive_ms;
  std::int64_t from = start_ms;
  std::int64_t lower = 0;
  // Takes the later of the start and the span limit. For H1 the span is 216'000'000'000 ms, so an
  // end of 300'000'000'000 gives a lower bound of 84'000'000'000, and a start of 0 moves up to it.
  // If the subtraction overflows, the start is used as it is.
  if (!__builtin_sub_overflow(end, *width * kWindowSpanBars, &lower)) from = std::max(start_ms, lower);
  const std::string_view label = tickbin::granularity_label(g);
  auto loaded = load(label, static_cast<double>(from), static_cast<double>(end));
  if (!loaded) return vd::unexpected(command_error_from_replay(loaded.error()));
  std::vector<LoadedBar>& raw = *loaded;
  // Drops bars from the front, so the last kMaxWindowBars stay, the ones nearest the end of the
  // loaded list.
  const std::size_t skip = raw.size() > kMaxWindowBars ? raw.size() - kMaxWindowBars : 0;
  std::vector<WaveGlobalBarDto> bars;
  bars.reserve(raw.size() - skip);
  for (std::size_t i = skip; i < raw.size(); ++i) {
    const double t = raw[i].time_ms;
    // Whole, finite and inside the signed 64-bit range (2^63 itself is not).
    if (!std::isfinite(t) || std::trunc(t) != t || t < -9223372036854775808.0 || t >= 9223372036854775808.0) {
      // One bad time fails the window instead of dropping the bar. Bars skipped above are not
      // looked at.
      return vd::unexpected(WaveCommandError::make(WaveErrorCode::PrimaryDataUnavailable, WaveErrorHandling::Retry,
                                                   kInvalidTimestampText));
    }
    bars.push_back({static_cast<std::int64_t>(t), raw[i].open, raw[i].high, raw[i].low, raw[i].close,
                    raw[i].tick_count});
  }
  // NaN, infinity, zero and negative sizes all become 1e-12, so the extraction gets a positive,
  // finite tick; 0.01 passes unchanged.
  const double tick = std::isfinite(request.tick_size) && request.tick_size > 1e-12 ? request.tick_size : 1e-12;
  // The last argument leaves out developing pivots, whatever the request asks for in its own
  // chunk.
  auto pivots = check_bars_and_extract_pivots(bars, tick, false);
  if (!pivots) return vd::unexpected(std::move(pivots).error());
  std::vector<Pivot> slow;
  for (Pivot& p : *pivots) {
    if (p.scale == wave_core::PivotScale::Slow) slow.push_back(std::move(p));
  }
  slow = alternate_pivots(std::move(slow));
  // Counted after alternation, which runs on the slow pivots alone. Three or fewer give no window.
  if (slow.size() < 4) return std::optional<wave_core::global::LowerTimeframeWindow>();
  return std::optional<wave_core::global::LowerTimeframeWindow>(
      wave_core::global::LowerTimeframeWindow{std::string(label), std::move(slow)});
}

WaveCommandResult<LowerTimeframeWindows> load_lower_timeframe_windows(const WaveGlobalStructureRequest& request,
                                                                      const BarLoader& load) {
  LowerTimeframeWindows windows;
  windows.granularity = std::string(tickbin::granularity_label(request.granularity));
  if (!request.reached_history_start) return windows;
  // Without an earlier start the chunk's own is used; with -3 before and 0 for the chunk, the
  // result is -3.
  const std::int64_t start = request.prior_source_start_ms
                                 ? std::min(*request.prior_source_start_ms, request.chunk_start_ms)
                                 : request.chunk_start_ms;
  if (start >= request.visible_end_exclusive_ms) return windows;
  // A view into windows, which outlives the loop.
  std::string_view current = windows.granularity;
  // Works from coarse to fine, each step starting from the granularity just stored. Any break
  // leaves the remaining levels empty, so the filled ones have no gap between them.
  for (auto& level : windows.levels) {
    const auto finer = wave_core::global::lower_granularity(current);
    if (!finer) break;
    const auto g = tickbin::parse_granularity(*finer);
    if (!g) break;
    auto window = load_lower_timeframe_window(request, start, *g, load);
    if (!window) return vd::unexpected(std::move(window).error());
    if (!*window) break;
    level = std::move(**window);
    // Must point at the stored level and not at window, whose string ends with this iteration.
    current = level->granularity;
  }
  return windows;
}

}  // namespace vd::wave_global
