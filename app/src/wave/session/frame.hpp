// What every wave request prepares before the engine runs: the rule set and
// the price tick of the request, the bars of each timeframe up to the replay
// cursor (closed bars from the session's bar store, the current bucket's
// forming bar folded from its visible ticks), their checks, the engine's bar
// form and the source fingerprint, and for manual counts the pattern type and
// the user's anchors checked against the primary frame.
//
// Nothing here takes a lock or changes shared state; the snapshot's data
// source and bar caches are shared read-only handles. Frame loading reads
// files, so callers run it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "replay/session_handle.hpp"
#include "wave/session/replay_cursor.hpp"
#include "tick_bin/market_data_source.hpp"
#include "tick_bin/session_bars.hpp"
#include "tick_bin/types.hpp"
#include "wave/session/command_error.hpp"
#include "wave_core/frame.hpp"
#include "wave_core/input.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_session {

// A frame holds at most this many bars whatever the request asks.
inline constexpr std::uint64_t kMaxFrameBars = 20'000;
inline constexpr std::uint64_t kMinPrimaryBars = 16;
inline constexpr std::string_view kSourceBarsTag = "tarvik-wave-source-bars-v1";

// ---- rule set, price tick, pattern ------------------------------------------

std::string default_rule_set_id();  // "classic-v1"
// "classic-v1" .. "classic-v5" exactly; anything else is INVALID_WAVE_CONFIG.
WaveCommandResult<wave_core::RuleSet> parse_rule_set(std::string_view id);
// 10^-digits for 0..12 digits; anything else is INVALID_WAVE_CONFIG (report).
WaveCommandResult<double> check_price_precision(std::int32_t digits);
// The 13 wire names, case-sensitive; else INVALID_MANUAL_ANCHOR.
WaveCommandResult<wave_core::WavePattern> parse_manual_pattern_type(std::string_view text);

// ---- frames -----------------------------------------------------------------

enum class WaveFrameRole : std::uint8_t { Primary = 0, Higher = 1, Lower = 2 };
std::string_view frame_role_text(WaveFrameRole role);  // "primary", "higher", "lower"

struct ReplayFrameBars {
  std::vector<tickbin::Bar> bars;  // ascending start
  std::int64_t source_start_ns = 0;
  std::int64_t visible_end_ns = 0;  // exclusive
  bool has_forming_bar = false;
};

// The bars of `g` up to the cursor: at most `bar_limit` of the latest, the
// last one folded from the visible ticks of the current bucket. A limit of 0
// is InvalidRange; an unreadable last tick of a package is InvalidCursor; any
// other tick or bar file the package could not read is an Io error.
replay::ReplayResult<ReplayFrameBars> load_primary_frame(const ReplayCursorSnapshot& snapshot, tickbin::Granularity g,
                                                         std::uint64_t bar_limit);

// Strictly increasing starts (checked first), then finite prices inside their
// high and low; the tick count is not checked.
WaveCommandResult<std::vector<wave_core::WaveBar>> validate_frame_bars(std::span<const tickbin::Bar> bars);
wave_core::WaveBar to_wave_bar(const tickbin::Bar& bar);

// validate_frame_bars with, in the same pass, whether a bar of `g` starts
// after the end of the bucket of the bar before it (a gap in the market).
struct CheckedFrameBars {
  std::vector<wave_core::WaveBar> wave_bars;
  bool market_gap = false;
};
WaveCommandResult<CheckedFrameBars> check_frame_bars(std::span<const tickbin::Bar> bars, tickbin::Granularity g);

// SHA-256 over the tag, a zero byte, the bar count (8 bytes LE) and per bar 44
// bytes: start ns, open, high, low, close, tick count (u32), all little-endian.
std::string source_fingerprint(std::span<const tickbin::Bar> bars);

struct FrameRequest {
  WaveFrameRole role = WaveFrameRole::Primary;
  tickbin::Granularity granularity = tickbin::Granularity::M1;
  wave_core::FrameProfile profile = wave_core::FrameProfile::ClassicV1Standard;
  std::uint64_t bar_limit = kMaxFrameBars;
  bool cover_check = false;
  std::int64_t cover_start_ns = 0;
};

struct LoadedWaveFrame {
  std::vector<tickbin::Bar> source_bars;
  std::int64_t source_start_ns = 0;
  std::int64_t visible_end_ns = 0;
  bool has_forming_bar = false;
  std::vector<wave_core::WaveBar> wave_bars;
  std::string source_fingerprint;
  std::uint64_t warmup_bars = 0;  // 18 fast, 20 standard, 24 slow
  bool lower_truncated = false;
  bool market_gap = false;
  WaveFrameRole role = WaveFrameRole::Primary;
  tickbin::Granularity granularity = tickbin::Granularity::M1;
  wave_core::FrameProfile profile = wave_core::FrameProfile::ClassicV1Standard;
};

// Nothing for a higher or lower frame that cannot be loaded or is too short;
// a primary frame fails instead. Bad bars fail whatever the role.
WaveCommandResult<std::optional<LoadedWaveFrame>> prepare_frame(const ReplayCursorSnapshot& snapshot,
                                                                const FrameRequest& request);

// ---- manual anchors ---------------------------------------------------------

struct WaveManualAnchorRequest {
  std::string anchor_id;
  std::string label;
  std::int64_t time_ms = 0;
  double price = 0;
};

enum class WaveAnchorLabel : std::uint8_t { Origin, One, Two, Three, Four, Five, A, B, C, D, E, W, X, Y, Z };
std::optional<WaveAnchorLabel> parse_anchor_label(std::string_view text);
std::string_view anchor_label_text(WaveAnchorLabel label);

struct NormalizedManualAnchor {
  std::string anchor_id;
  std::uint64_t bar_index = 0;  // the source bar that covers the anchor
  std::int64_t time_ms = 0;
  double price = 0;
  WaveAnchorLabel label = WaveAnchorLabel::Origin;
  friend bool operator==(const NormalizedManualAnchor&, const NormalizedManualAnchor&) = default;
};

inline constexpr std::size_t kMaxManualAnchors = 256;
inline constexpr std::size_t kMaxAnchorIdBytes = 256;

// Checks the anchors in order against the frame; the first failure is the
// answer. `tolerance` widens each bar's price range (the price tick).
WaveCommandResult<std::vector<NormalizedManualAnchor>> normalize_manual_anchors(
    std::span<const WaveManualAnchorRequest> anchors, const ReplayFrameBars& frame, tickbin::Granularity g,
    double tolerance);

}  // namespace vd::wave_session
