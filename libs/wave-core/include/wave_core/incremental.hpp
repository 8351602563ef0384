// Analysing a frame again when its bars moved on. The caller keeps the last
// result as the seed; a call reuses it whole when nothing changed, reuses its
// ATR values and swings of the stable prefix when bars were appended, and
// otherwise runs the whole analysis and records what the next call needs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "wave_core/analysis.hpp"
#include "wave_core/constraints.hpp"
#include "wave_core/error.hpp"
#include "wave_core/frame.hpp"
#include "wave_core/input.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::incremental {

struct ScaleSwings {
  std::vector<SwingCandidate> swings;  // strictly increasing by (bar_index, kind, time_ms)
  PivotScale scale = PivotScale::Fast;
  bool operator==(const ScaleSwings&) const = default;
};

struct IncrementalSeedState {
  std::optional<std::uint64_t> constraints_revision;
  // Shared and never changed once made, so passing a seed on (and the
  // unchanged path keeping it) costs no copy of the whole analysis. A seed
  // made by analyze_incremental points at the analysis of its record's own
  // result: one tree for both.
  std::shared_ptr<const FrameAnalysis> frame;
  std::string settings_fingerprint;  // 16 lowercase hex digits
  std::string bar_fingerprint;       // of the first stable_bar_count bars
  std::string source_key;
  std::vector<double> atr;  // one per window bar
  std::vector<ScaleSwings> swings;  // fast, standard, slow
  std::optional<std::string> constraints_fingerprint;
  std::uint64_t bar_count = 0;
  std::uint64_t stable_bar_count = 0;
  // Fingerprint of every window bar, the forming one included: the
  // unchanged path needs all bars equal, not only the stable prefix.
  std::string window_fingerprint;
  // The window bars themselves, a window that passed the bar checks
  // (input::select_bar_window): a call with bit-equal bars takes the
  // fingerprints above instead of hashing every bar again, and checks only
  // the bars that differ from a run of these.
  std::shared_ptr<const std::vector<WaveBar>> window_bars;
  // The C-wave windows of the search that made `frame`: with them, a later
  // run over an equal graph skips every stage but the current wave. Absent
  // when not known.
  std::shared_ptr<const std::vector<current_wave::CWaveWindow>> c_windows;
  // The approximate heap bytes of `c_windows` (wave_core/heap_bytes.hpp),
  // weighed once when they were made and carried with them after.
  std::uint64_t c_windows_heap_bytes = 0;
  // What each anchor of the search that made `frame` added to it (a search
  // without constraints): a later search over a graph that changed only
  // beyond an anchor's reach takes that anchor's part from here. Absent when
  // not known.
  std::shared_ptr<const search::AnchorRunBook> anchor_runs;
};

// Automatic, Constrained. Held by pointer, never changed once made, so that
// the seed can keep the same tree for the next step instead of a copy.
using IncrementalResult =
    std::variant<std::shared_ptr<const FrameAnalysis>, std::shared_ptr<const FrameSearchResult>>;

struct IncrementalAnalysis {
  IncrementalSeedState seed_state;
  IncrementalResult result = std::make_shared<const FrameAnalysis>();
  std::uint64_t reused_bar_count = 0;
  bool full_recompute = false;

  // InvalidConstraintSet("constrained incremental output mode mismatch") for
  // an automatic result.
  WaveResult<const FrameSearchResult*> constrained() const;
  // InvalidSetting("automatic incremental output mode mismatch") for a
  // constrained result.
  WaveResult<const FrameAnalysis*> automatic() const;
  // The analysis of either mode.
  const FrameAnalysis& analysis() const;
};

struct IncrementalRequest {
  std::string source_key;
  AnalysisConfig config;
  std::vector<WaveBar> bars;
  std::int64_t cursor_time_ms = 0;
  std::uint64_t stable_bar_count = 0;
  std::shared_ptr<const IncrementalAnalysis> seed;
};

WaveResult<IncrementalAnalysis> analyze_incremental(IncrementalRequest request,
                                                    const constraints::ConstraintSet* constraints,
                                                    const CancelFlag* cancel);

// 64-bit FNV-1a over the settings that shape an analysis: 16 hex digits.
std::string settings_fingerprint(const AnalysisConfig& config);
std::uint64_t hash_pivot_settings(std::uint64_t state, const PivotSettings& settings);
// A 64-bit FNV-1a fold over the first n bars, a raw 64-bit word (time or a
// value's bit pattern) at a time, each step followed by a shift-xor: 16 hex
// digits.
std::string bar_fingerprint(std::span<const WaveBar> bars, std::uint64_t n);

bool seed_is_valid(const IncrementalSeedState& seed, FrameProfile profile);

struct StablePrefix {
  bool reusable = false;
  std::uint64_t length = 0;
};
StablePrefix stable_prefix(const IncrementalSeedState& seed, const AnalysisConfig& config);

std::optional<std::uint64_t> check_extension(const BarWindow& window, const AnalysisConfig& config,
                                             const std::string& settings_fingerprint,
                                             const IncrementalSeedState& seed);

}  // namespace vd::wave_core::incremental

namespace vd::wave_core::features {

// The ATR series with the first c values taken from the seed when they can
// be; otherwise the whole series afresh.
WaveResult<std::vector<double>> build_features(std::span<const WaveBar> bars, std::uint64_t period, std::uint64_t c,
                                               std::span<const double> seed_atr);

// The ATR series of a window that starts `slide` bars later than the seed's,
// whose first `shared` bars are the seed's bars from `slide` on, bit for bit.
// Smoothed from its own first bar, it differs from the seed's at first; but
// each later value is made from the one before and its bar's true range
// alone, so from the first bar whose value is the seed's at its old place
// (bit for bit) on, it is the seed's for as long as the bars are shared. The
// values up to that bar are made afresh, those after the shared bars too;
// when no such bar comes within the first `reach` bars, the whole series.
WaveResult<std::vector<double>> slid_atr_series(std::span<const WaveBar> bars, std::uint64_t period,
                                                std::span<const double> seed_atr, std::uint64_t slide,
                                                std::uint64_t shared, std::uint64_t reach = 4096);

}  // namespace vd::wave_core::features
