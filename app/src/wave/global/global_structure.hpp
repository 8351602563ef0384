// One chunk of the backwards scan of the global wave structure. The page
// sends the chunk's bars with the whole continuation state of the previous
// reply (its pivots and counters), so nothing is kept here between chunks:
// each reply describes everything scanned so far and feeds the next request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tick_bin/types.hpp"
#include "wave/session/command_error.hpp"
#include "wave_core/global/structure.hpp"
#include "wave_core/input.hpp"
#include "wave_core/pivot.hpp"

namespace vd::wave_global {

using wave_core::Pivot;
using wave_core::global::GlobalSegment;
using wave_core::global::LowerTimeframeWindows;
using wave_session::WaveCommandError;
using wave_session::WaveCommandResult;

// Limits of one request.
inline constexpr std::size_t kMaxChunkBars = 16'384;
inline constexpr std::size_t kMaxPivotsPerScale = 4'097;
inline constexpr std::size_t kMaxPriorPivots = 3 * kMaxPivotsPerScale;
inline constexpr std::uint64_t kMaxOverlapBars = 512;
inline constexpr std::uint64_t kMaxPriorChunks = 511;
inline constexpr std::size_t kMaxSymbolBytes = 64;
inline constexpr std::size_t kMaxDataRevisionBytes = 256;
// Above the largest reply the benchmark measures (about 14 MB for a chunk
// with a full continuation) and below the command server's 64 MiB message
// limit; a reply that would pass it fails the chunk instead of exhausting memory.
inline constexpr std::size_t kMaxReplyBytes = 32u << 20;

inline constexpr std::string_view kInvalidRequestText = "global Wave OHLC chunk request is invalid";
inline constexpr std::string_view kCancelledText = "global Wave analysis request was cancelled";
inline constexpr std::string_view kInvalidPriorPivotText = "global Wave continuation contains invalid pivot data";
inline constexpr std::string_view kNonMonotonicText = "global Wave bars are not strictly time ordered";
inline constexpr std::string_view kInvalidOhlcText = "global Wave frame contains invalid OHLC data";
inline constexpr std::string_view kInvalidBarDataText = "global Wave frame contains invalid bar data";
inline constexpr std::string_view kUnsupportedRuleSetText = "global Wave rule set is unsupported";
inline constexpr std::string_view kLimitText = "global Wave analysis exceeded a hard resource limit";
inline constexpr std::string_view kCoreFailedText = "global Wave core analysis failed";

struct WaveGlobalBarDto {
  std::int64_t time_ms = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::uint64_t tick_count = 0;
};

struct WaveGlobalPivotDto {
  std::string id;
  std::string scale;
  std::int64_t time_ms = 0;
  double price = 0;
  std::string kind;
  std::string state;
  std::optional<std::int64_t> confirmed_at_ms;
  double strength_atr = 0;
};

struct WaveGlobalStructureRequest {
  std::uint64_t project_id = 0;
  std::string symbol;
  std::string data_revision;
  std::uint64_t cursor_index = 0;
  std::int64_t cursor_time_ms = 0;
  std::int64_t visible_end_exclusive_ms = 0;
  tickbin::Granularity granularity = tickbin::Granularity::H1;
  std::string rule_set = "classic-v1";
  double tick_size = 0;
  std::int64_t chunk_start_ms = 0;
  std::int64_t chunk_end_exclusive_ms = 0;
  std::optional<std::int64_t> prior_source_start_ms;
  std::uint64_t prior_scanned_bar_count = 0;
  std::uint64_t prior_chunk_count = 0;
  std::uint64_t overlap_bar_count = 0;
  bool include_developing = false;
  bool reached_history_start = false;
  bool truncated = false;
  std::vector<WaveGlobalPivotDto> prior_pivots;
  std::vector<WaveGlobalBarDto> bars;
};

// Strict reading of the request's JSON text: every key required unless
// optional, no duplicates, no unknown keys in the request or a bar (ignored in
// a prior pivot), integers only where integers are due. The error is the
// reader's text.
Result<WaveGlobalStructureRequest, std::string> read_request(std::string_view json_text);

// The ten checks before any work; the first failing one answers INVALID_WAVE_CONFIG.
wave_session::WaveCommandStatus check_request(const WaveGlobalStructureRequest& request);

// ---- bars and pivots ----------------------------------------------------

double estimate_tick_size(std::span<const WaveGlobalBarDto> bars);
// Fast, then standard, then slow pivots of the bars (with each scale's
// developing pivot when asked); fewer than 15 bars give none.
WaveCommandResult<std::vector<Pivot>> check_bars_and_extract_pivots(std::span<const WaveGlobalBarDto> bars,
                                                                    double tick_size, bool developing);
// One scale's pivots as a strictly alternating sequence, index 0..n-1. Of two
// neighbours of opposite kinds at the same price the later is dropped, so that
// every neighbouring pair of the result makes a segment.
std::vector<Pivot> alternate_pivots(std::vector<Pivot> pivots);

WaveCommandResult<Pivot> read_prior_pivot(const WaveGlobalPivotDto& dto);
bool should_replace_pivot(const Pivot& incoming, const Pivot& held);

// The pivot set keyed by (scale, time, low before high).
class PivotSet {
 public:
  void insert_prior(Pivot pivot);    // a later prior pivot with the same key replaces an earlier one
  void merge_chunk(Pivot pivot);     // replaces only when should_replace_pivot says so
  bool cap();                        // alternates each scale and keeps its last 4,097; true when any was cut
  std::vector<Pivot> final_list() const;
  std::size_t size() const { return pivots_.size(); }

 private:
  struct Key {
    std::uint8_t scale;
    std::int64_t time_ms;
    bool high;
    auto operator<=>(const Key&) const = default;
  };
  static Key key_of(const Pivot& p);
  std::vector<std::pair<Key, Pivot>> sorted_scale(wave_core::PivotScale scale) const;
  std::map<Key, Pivot> pivots_;
};

std::vector<WaveGlobalPivotDto> reply_pivots(std::span<const Pivot> final_list);
std::vector<GlobalSegment> build_segments(std::span<const Pivot> final_list);

// ---- worker ----------------------------------------------------------------

// The counters of the reply that follow from the request alone.
struct ChunkCounters {
  std::uint64_t scanned_bar_count = 0;
  std::uint64_t chunk_count = 0;
  std::int64_t source_start_ms = 0;
  bool chunk_limit_reached = false;
};
ChunkCounters chunk_counters(const WaveGlobalStructureRequest& request);

// Engine errors as this command reports them; details name the engine error.
WaveCommandError command_error_from_core(const wave_core::WaveAnalysisError& error);
// "coreError" and the kind's own keys, as compact JSON.
std::string map_core_error(const wave_core::WaveAnalysisError& error);
// Text kept as [A-Za-z0-9-.:>_] (with space and = in text form), others as _,
// at most 160 characters; an empty identifier becomes "redacted".
std::string identifier_form(std::string_view text);
std::string text_form(std::string_view text);

// Returns true when the request was superseded or cancelled.
using CancelCheck = std::function<bool()>;

// The whole chunk: checks, pivots, hypotheses, and the compact reply text
// (21 keys in a fixed order).
WaveCommandResult<std::string> global_structure_worker(const WaveGlobalStructureRequest& request,
                                                       const LowerTimeframeWindows& windows,
                                                       const CancelCheck& cancelled,
                                                       std::size_t max_reply_bytes = kMaxReplyBytes);

}  // namespace vd::wave_global

namespace vd::replay {
class ReplayError;
}

namespace vd::wave_global {

// ---- lower-timeframe windows -------------------------------------------------

// A bar as the replay session gives it: its start in Unix ms as a float.
struct LoadedBar {
  double time_ms = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::uint64_t tick_count = 0;
};
// The bars of a granularity label in [from, to) ms, or the replay's error.
using BarLoader =
    std::function<Result<std::vector<LoadedBar>, replay::ReplayError>(std::string_view label, double from_ms, double to_ms)>;

inline constexpr std::size_t kMaxWindowBars = 48'000;
inline constexpr std::string_view kInvalidTimestampText = "lower-timeframe Wave source contains an invalid timestamp";

// Replay errors met while loading a window, as this command reports them.
WaveCommandError command_error_from_replay(const replay::ReplayError& error);
// One level: the slow pivots of the last 60,000 bars' span of `g` before the
// visible end (at most 48,000 bars), alternated; none with fewer than four.
WaveCommandResult<std::optional<wave_core::global::LowerTimeframeWindow>> load_lower_timeframe_window(
    const WaveGlobalStructureRequest& request, std::int64_t start_ms, tickbin::Granularity g, const BarLoader& load);
// Up to three levels, each one step finer than the one above; only for a
// chunk that reached the start of history.
WaveCommandResult<LowerTimeframeWindows> load_lower_timeframe_windows(const WaveGlobalStructureRequest& request,
                                                                      const BarLoader& load);

}  // namespace vd::wave_global
