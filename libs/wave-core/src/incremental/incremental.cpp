#include "wave_core/incremental.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>

#include "common/hex.hpp"
#include "wave_core/features.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/heap_bytes.hpp"
#include "wave_core/rules/diagonal.hpp"

namespace vd::wave_core {
namespace incremental {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
// Fixed start states; any constants serve as long as every run uses them.
constexpr std::uint64_t kSettingsBase = 0x76d1a3c4e5f60718ULL;
constexpr std::uint64_t kBarBase = 0x5b2e9c07f1d83a46ULL;
constexpr PivotScale kScales[] = {PivotScale::Fast, PivotScale::Standard, PivotScale::Slow};

WaveAnalysisError cancelled() { return WaveAnalysisError::Cancelled{}; }

std::uint64_t fold_bytes(std::uint64_t state, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    state ^= (value >> (8 * i)) & 0xff;
    state *= kFnvPrime;
  }
  return state;
}
std::uint64_t fold(std::uint64_t state, std::uint64_t value) { return fold_bytes(state, value, 8); }
std::uint64_t fold_double(std::uint64_t state, double v) {
  std::uint64_t bits = 0;
  if (std::isnan(v)) {
    bits = 0x7ff8000000000000ULL;
  } else if (v != 0.0) {
    bits = std::bit_cast<std::uint64_t>(v);
  }
  return fold(state, bits);
}

const ScaleSwings* swings_of(std::span<const ScaleSwings> all, PivotScale scale) {
  for (const ScaleSwings& s : all) {
    if (s.scale == scale) return &s;
  }
  return nullptr;
}

// Bar, then kind, then time; without branches, as the seed's check reads it
// for every pair of swings.
bool swing_before(const SwingCandidate& a, const SwingCandidate& b) {
  return (a.bar_index < b.bar_index) |
         ((a.bar_index == b.bar_index) & ((a.kind < b.kind) | ((a.kind == b.kind) & (a.time_ms < b.time_ms))));
}

std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// One 64-bit word into the state: FNV-1a's step over the whole word, then a
// shift-xor so that its high bits reach the low ones (without it, two sign
// bits flipped in different bars would cancel). Both steps are one-to-one for
// a given word, so a single changed word always changes the result. A word at
// a time rather than a byte: the window's pass is the one part of a step that
// touches every bar.
std::uint64_t fold_word(std::uint64_t state, std::uint64_t word) {
  state = (state ^ word) * kFnvPrime;
  return state ^ (state >> 29);
}

// A pass over bars: each of a bar's six fields folds into a state of its own,
// so the six chains of multiplications run side by side, and the states fold
// into one at the end. A single changed word changes its own field's state
// alone, which changes the result, since each fold is one-to-one.
struct BarLanes {
  static constexpr std::size_t kFields = 6;
  std::array<std::uint64_t, kFields> lanes;

  explicit BarLanes(std::uint64_t state) {
    for (std::size_t k = 0; k < kFields; ++k) lanes[k] = fold_word(state, k);
  }
  void fold(std::span<const WaveBar> bars) {
    auto l = lanes;
    for (const WaveBar& b : bars) {
      l[0] = fold_word(l[0], static_cast<std::uint64_t>(b.time_ms));
      l[1] = fold_word(l[1], std::bit_cast<std::uint64_t>(b.open));
      l[2] = fold_word(l[2], std::bit_cast<std::uint64_t>(b.high));
      l[3] = fold_word(l[3], std::bit_cast<std::uint64_t>(b.low));
      l[4] = fold_word(l[4], std::bit_cast<std::uint64_t>(b.close));
      l[5] = fold_word(l[5], std::bit_cast<std::uint64_t>(b.tick_count));
    }
    lanes = l;
  }
  std::uint64_t state() const {
    std::uint64_t state = kBarBase;
    for (const std::uint64_t l : lanes) state = fold_word(state, l);
    return state;
  }
};

// The fingerprints of one pass over a window: its stable prefix's and its
// own, which continues the stable prefix's pass over the remaining bars and
// folds the window length last.
struct BarPass {
  std::string prefix;
  std::string window;
};

// The pass over bars, a block of them at a time; `visit` sees each block
// before it is folded (while it is at hand in the cache).
template <typename Visit>
BarPass bar_pass(std::span<const WaveBar> bars, std::uint64_t stable, Visit&& visit) {
  constexpr std::size_t kBlock = 256;
  stable = std::min<std::uint64_t>(stable, bars.size());
  BarLanes pass(fold(kBarBase, stable));
  const auto over = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; i += kBlock) {
      const std::span<const WaveBar> block = bars.subspan(i, std::min<std::uint64_t>(kBlock, to - i));
      visit(i, block);
      pass.fold(block);
    }
  };
  over(0, stable);
  BarPass out{hex16(pass.state()), {}};
  over(stable, bars.size());
  out.window = hex16(fold(pass.state(), bars.size()));
  return out;
}

// The fingerprints one call needs, each pass made once: the stable prefix's
// (of the request's length), prefixes of other lengths on demand, and the
// whole window's.
class BarFingerprints {
 public:
  BarFingerprints(std::span<const WaveBar> bars, std::uint64_t stable)
      : BarFingerprints(bars, stable, bar_pass(bars, stable, [](std::uint64_t, std::span<const WaveBar>) {})) {}
  // From the pass of these bars at this stable length, made elsewhere.
  BarFingerprints(std::span<const WaveBar> bars, std::uint64_t stable, BarPass pass)
      : bars_(bars), window_(std::move(pass.window)) {
    prefixes_.emplace(std::min<std::uint64_t>(stable, bars.size()), std::move(pass.prefix));
  }
  const std::string& prefix(std::uint64_t n) {
    n = std::min<std::uint64_t>(n, bars_.size());
    auto it = prefixes_.find(n);
    if (it == prefixes_.end()) it = prefixes_.emplace(n, bar_fingerprint(bars_, n)).first;
    return it->second;
  }
  // The fingerprints of bars known to be bit-equal to the seed's window.
  BarFingerprints(std::span<const WaveBar> bars, const IncrementalSeedState& seed)
      : bars_(bars), window_(seed.window_fingerprint), from_seed_(true), seed_prefix_(true) {
    prefixes_.emplace(seed.stable_bar_count, seed.bar_fingerprint);
  }
  const std::string& window() const { return window_; }
  bool from_seed() const { return from_seed_; }
  void know(std::uint64_t n, const std::string& fingerprint) { prefixes_.emplace(n, fingerprint); }
  // Whether the bars begin with the seed's stable prefix: decided by the
  // bars themselves when the seed kept them (see `compared`), otherwise by
  // the fingerprint of a prefix of that length.
  bool hold_prefix_of(const IncrementalSeedState& seed) {
    if (seed_prefix_) return *seed_prefix_;
    return prefix(seed.stable_bar_count) == seed.bar_fingerprint;
  }
  // The outcome of comparing the seed's stable prefix with these bars bit
  // for bit: a window that slid answers without a pass over all its bars.
  void compared(bool same) { seed_prefix_ = same; }

 private:
  std::span<const WaveBar> bars_;
  std::map<std::uint64_t, std::string> prefixes_;
  std::string window_;
  bool from_seed_ = false;
  std::optional<bool> seed_prefix_;
};

// Bit patterns, not values: a -0.0 for 0.0 or another NaN changes the
// fingerprint, so it must not pass as the same bar.
bool same_bar_bits(const WaveBar& x, const WaveBar& y) {
  if (x.time_ms != y.time_ms) return false;
  const double xs[] = {x.open, x.high, x.low, x.close, x.tick_count};
  const double ys[] = {y.open, y.high, y.low, y.close, y.tick_count};
  for (int k = 0; k < 5; ++k) {
    if (std::bit_cast<std::uint64_t>(xs[k]) != std::bit_cast<std::uint64_t>(ys[k])) return false;
  }
  return true;
}

// A bar is its six fields with nothing between them, so bars are the same
// bit for bit exactly when their bytes are: runs of them compare at once.
static_assert(sizeof(WaveBar) == sizeof(std::int64_t) + 5 * sizeof(double));

bool same_bits(std::span<const WaveBar> a, std::span<const WaveBar> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(WaveBar)) == 0);
}

// How many leading bars of `a` and `b` are the same bit for bit.
std::size_t same_bits_prefix(std::span<const WaveBar> a, std::span<const WaveBar> b) {
  constexpr std::size_t kBlock = 256;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n) {
    const std::size_t m = std::min(kBlock, n - i);
    if (!same_bits(a.subspan(i, m), b.subspan(i, m))) break;
    i += m;
  }
  while (i < n && same_bar_bits(a[i], b[i])) ++i;
  return i;
}

// Where bars stand in the seed's window: the seed's index of their first bar
// (the slide) and how many of them, from there, are the seed's bit for bit.
// The one comparison of every bar with the seed's that a call makes.
struct SeedOverlap {
  bool aligned = false;  // the first bar's time is one of the seed's window
  std::uint64_t slide = 0;
  std::uint64_t shared = 0;
};

// `pass`: the fingerprints of the bars at the stable length `stable`, made
// in the comparison's pass when the bars cannot be the seed's window itself
// (which would take the seed's fingerprints instead); otherwise left empty.
SeedOverlap overlap_of(std::span<const WaveBar> bars, const IncrementalSeedState* seed, std::uint64_t stable,
                       std::optional<BarPass>& pass) {
  pass.reset();
  if (seed == nullptr || !seed->window_bars || bars.empty()) return {};
  const std::span<const WaveBar> kept(*seed->window_bars);
  // Window bars rise strictly in time: the new first bar's place in the seed's window is the slide.
  const auto first = kept.empty() || kept.front().time_ms == bars.front().time_ms
                         ? kept.begin()
                         : std::lower_bound(kept.begin(), kept.end(), bars.front().time_ms,
                                            [](const WaveBar& b, std::int64_t t) { return b.time_ms < t; });
  if (first == kept.end() || first->time_ms != bars.front().time_ms) return {};
  const auto slide = static_cast<std::uint64_t>(first - kept.begin());
  const std::uint64_t overlap = std::min<std::uint64_t>(kept.size() - slide, bars.size());
  const std::span<const WaveBar> against = kept.subspan(slide, overlap);
  if (slide == 0 && kept.size() == bars.size()) return {true, slide, same_bits_prefix(against, bars)};
  // Each block is compared while every bar before it was the same.
  std::uint64_t shared = 0;
  pass = bar_pass(bars, stable, [&](std::uint64_t i, std::span<const WaveBar> block) {
    if (shared != i || i >= overlap) return;
    shared += same_bits_prefix(against.subspan(i, std::min<std::uint64_t>(block.size(), overlap - i)), block);
  });
  return {true, slide, shared};
}

// How many leading bars are the seed's window's own leading bars, bit for bit.
std::uint64_t same_from_start(std::span<const WaveBar> bars, std::span<const WaveBar> kept, const SeedOverlap& o) {
  if (o.aligned && o.slide == 0) return o.shared;
  // Otherwise the first bars differ in time, unless the seed's window does
  // not rise (then compare them all).
  if (bars.empty() || kept.empty() || !same_bar_bits(bars.front(), kept.front())) return 0;
  return same_bits_prefix(kept, bars);
}

BarFingerprints fingerprints_of(std::span<const WaveBar> bars, std::uint64_t stable, const IncrementalSeedState* seed,
                                const SeedOverlap& overlap, std::optional<BarPass> pass) {
  const auto made = [&] {
    return pass ? BarFingerprints(bars, stable, std::move(*pass)) : BarFingerprints(bars, stable);
  };
  if (seed == nullptr || !seed->window_bars) return made();
  const std::span<const WaveBar> kept(*seed->window_bars);
  const std::uint64_t same = same_from_start(bars, kept, overlap);
  if (seed->window_fingerprint.size() == 16 && seed->stable_bar_count <= bars.size() && kept.size() == bars.size() &&
      same == bars.size()) {
    return BarFingerprints(bars, *seed);
  }
  BarFingerprints out = made();
  // Appended bars leave the seed's stable prefix in place: its fingerprint
  // is known without another pass when those bars are the same.
  const std::uint64_t n = seed->stable_bar_count;
  const bool held = n <= kept.size() && n <= bars.size() && same >= n;
  if (held) out.know(n, seed->bar_fingerprint);
  out.compared(held);
  return out;
}

// `valid`: what seed_is_valid gives for the seed, worked out once per call.
std::optional<std::uint64_t> extension_count(const BarWindow& window, const AnalysisConfig& config,
                                             const std::string& fingerprint, const IncrementalSeedState& seed,
                                             BarFingerprints& bars, bool valid) {
  if (!valid || seed.settings_fingerprint != fingerprint) return std::nullopt;
  if (window.cursor_time_ms < seed.frame->cursor_time_ms) return std::nullopt;
  if (window.bars.size() < seed.stable_bar_count) return std::nullopt;
  if (!bars.hold_prefix_of(seed)) return std::nullopt;
  const StablePrefix prefix = stable_prefix(seed, config);
  if (!prefix.reusable) return std::nullopt;
  for (std::uint64_t i = 0; i < prefix.length; ++i) {
    if (!std::isfinite(seed.atr[i]) || !(seed.atr[i] > 0)) return std::nullopt;
  }
  return prefix.length;
}

// ---- paths ----

using CWindows = std::shared_ptr<const std::vector<current_wave::CWaveWindow>>;
using AnchorRuns = std::shared_ptr<const search::AnchorRunBook>;

// A result as a path makes it, before it is shared (the current wave is
// carried over into it first).
using MadeResult = std::variant<FrameAnalysis, FrameSearchResult>;  // Automatic, Constrained

struct PathOutput {
  MadeResult result;
  // The unchanged path's answer: the seed's own analysis, shared as it is
  // (`result` is then unused).
  std::shared_ptr<const FrameAnalysis> kept;
  std::vector<double> atr;
  std::vector<ScaleSwings> swings;
  std::uint64_t reused = 0;
  bool full = false;
  CWindows c_windows;
  AnchorRuns anchor_runs;
};

MadeResult result_of(FrameSearchResult r, const constraints::ConstraintSet* set) {
  if (set != nullptr) return MadeResult{std::move(r)};
  return MadeResult{std::move(r.analysis)};
}

FrameAnalysis& frame_of(MadeResult& r) {
  if (auto* a = std::get_if<FrameAnalysis>(&r)) return *a;
  return std::get<FrameSearchResult>(r).analysis;
}

WaveResult<MadeResult> rerun(const IncrementalSeedState& seed, const AnalysisConfig& config,
                                    const constraints::ConstraintSet* set, const CancelFlag* cancel,
                                    CWindows& c_windows) {
  const FrameAnalysis& f = *seed.frame;
  std::vector<current_wave::CWaveWindow> windows;
  auto r = search::search_classic(f.rule_set, f.bar_count, f.cursor_time_ms, f.pivots, f.graph, config, set, cancel,
                                  &windows);
  if (!r) return unexpected(std::move(r).error());
  c_windows = std::make_shared<const std::vector<current_wave::CWaveWindow>>(std::move(windows));
  return result_of(std::move(*r), set);
}

ScalePivots& scale_pivots(AnalysisInput& input, PivotScale scale) {
  return scale == PivotScale::Fast ? input.fast : scale == PivotScale::Standard ? input.standard : input.slow;
}
ScaleGraph& scale_graph(AnalysisInput& input, PivotScale scale) {
  return scale == PivotScale::Fast       ? input.graph.fast
         : scale == PivotScale::Standard ? input.graph.standard
                                         : input.graph.slow;
}

// Whether the seed's analysis was made under the constraints of this call
// (none, or the same set at the same revision) and kept the mode they give.
bool same_constraints(const IncrementalAnalysis& prior, const constraints::ConstraintSet* set,
                      const std::optional<std::string>& constraints_fp) {
  const IncrementalSeedState& seed = prior.seed_state;
  if (set == nullptr) return !seed.constraints_fingerprint && prior.result.index() == 0;
  return seed.constraints_fingerprint == constraints_fp && seed.constraints_revision == set->revision &&
         prior.result.index() == 1;
}

// What a search may take from the seed's anchor runs (see search::AnchorRun):
// nothing under constraints or from a seed made under others; otherwise its
// runs, the distance of each node to the nearest change of the graph, and the
// origin of the new book (the seed's, later by the bars the window slid).
search::AnchorReuse anchor_reuse(const IncrementalAnalysis* prior, const constraints::ConstraintSet* set,
                                 const std::optional<std::string>& constraints_fp, const ScaleGraph& graph,
                                 const AnalysisConfig& config, std::uint64_t bar_count, std::uint64_t slide) {
  search::AnchorReuse reuse;
  if (set != nullptr || prior == nullptr || !prior->seed_state.frame || !prior->seed_state.anchor_runs ||
      !same_constraints(*prior, set, constraints_fp)) {
    return reuse;
  }
  const IncrementalSeedState& seed = prior->seed_state;
  reuse.earlier = seed.anchor_runs;
  reuse.changed_distance = search::changed_distance(seed.frame->graph, graph, slide);
  reuse.made->origin = seed.anchor_runs->origin + slide;
  double largest = 0;
  for (const Pivot& p : graph.nodes) largest = std::max(largest, std::fabs(p.price));
  reuse.moves_exactly = rules::diagonal::wedges_move_with_their_bars(largest, config.tick_size,
                                                                     std::max(seed.bar_count, bar_count));
  return reuse;
}

// The search over restored pivots. Every stage but the current wave reads the
// scale's graph alone, so a graph equal to the seed's (the appended bars moved
// no pivot and no edge) takes the seed's stages and only selects the current
// wave again; bit for bit what the whole search gives.
WaveResult<MadeResult> search_restored(AnalysisInput input, const AnalysisConfig& config,
                                              const constraints::ConstraintSet* set,
                                              const std::optional<std::string>& constraints_fp,
                                              const IncrementalAnalysis* prior, const CancelFlag* cancel,
                                              CWindows& c_windows, AnchorRuns& anchor_runs) {
  const PivotScale scale = profile_scale(config.frame_profile);
  if (prior != nullptr && prior->seed_state.c_windows && prior->seed_state.frame &&
      same_constraints(*prior, set, constraints_fp) && prior->seed_state.frame->graph == scale_graph(input, scale)) {
    const IncrementalSeedState& seed = prior->seed_state;
    static const frame::FrameConstraintOutcome kNoConstraints;
    const auto* constrained = std::get_if<std::shared_ptr<const FrameSearchResult>>(&prior->result);
    auto r = search::finish_classic(*seed.frame, constrained ? (*constrained)->constraint_outcome : kNoConstraints,
                                    *seed.c_windows, input.bar_count, input.cursor_time_ms,
                                    std::move(scale_pivots(input, scale)), std::move(scale_graph(input, scale)),
                                    config, cancel);
    if (!r) return unexpected(std::move(r).error());
    c_windows = seed.c_windows;
    anchor_runs = seed.anchor_runs;
    return result_of(std::move(*r), set);
  }
  // A graph that moved: the anchors whose reach it did not touch take their
  // part of the seed's search (see search::AnchorRun).
  search::AnchorReuse reuse =
      anchor_reuse(prior, set, constraints_fp, scale_graph(input, scale), config, input.bar_count, 0);
  std::vector<current_wave::CWaveWindow> windows;
  auto r = search::run_frame_search(profile_rule_set(config.frame_profile), std::move(input), config, set, cancel,
                                    &windows, &reuse);
  if (!r) return unexpected(std::move(r).error());
  c_windows = std::make_shared<const std::vector<current_wave::CWaveWindow>>(std::move(windows));
  if (set == nullptr) anchor_runs = std::move(reuse.made);
  return result_of(std::move(*r), set);
}

WaveResult<std::optional<std::vector<ScaleSwings>>> update_swings(std::span<const WaveBar> bars,
                                                                  const AnalysisConfig& config, std::uint64_t c,
                                                                  std::span<const ScaleSwings> seed,
                                                                  const CancelFlag* cancel) {
  const std::uint64_t n = bars.size();
  std::vector<ScaleSwings> out;
  for (const PivotScale scale : kScales) {
    if (is_cancelled(cancel)) return unexpected(cancelled());
    const ScaleSwings* old = swings_of(seed, scale);
    if (old == nullptr) return std::optional<std::vector<ScaleSwings>>();
    const PivotSettings& ps = scale_settings(config, scale);
    ScaleSwings next{{}, scale};
    for (const SwingCandidate& s : old->swings) {
      if (s.bar_index + ps.right_bars >= c) continue;  // rescanned below
      const bool holds = s.bar_index < n && s.bar_index + ps.right_bars < n &&
                         bars[s.bar_index].time_ms == s.time_ms &&
                         (s.kind == PivotKind::High ? bars[s.bar_index].high : bars[s.bar_index].low) == s.price &&
                         bars[s.bar_index + ps.right_bars].time_ms == s.confirmed_at_ms;
      if (!holds) return std::optional<std::vector<ScaleSwings>>();
      next.swings.push_back(s);
    }
    auto fresh = pivot::swing_candidates(bars, scale, ps.left_bars, ps.right_bars, floor_sub(c, ps.right_bars));
    if (!fresh) return unexpected(std::move(fresh).error());
    next.swings.insert(next.swings.end(), fresh->begin(), fresh->end());
    // The kept swings end before the rescanned bars begin, so the list is
    // nearly always in strict order already: then sorting and dropping
    // repeats would leave it as it is.
    const bool strict = std::adjacent_find(next.swings.begin(), next.swings.end(),
                                           [](const SwingCandidate& a, const SwingCandidate& b) {
                                             return !swing_before(a, b);
                                           }) == next.swings.end();
    if (!strict) {
      std::stable_sort(next.swings.begin(), next.swings.end(), swing_before);
      next.swings.erase(std::unique(next.swings.begin(), next.swings.end(),
                                    [](const SwingCandidate& kept, const SwingCandidate& s) {
                                      return kept.scale == s.scale && kept.bar_index == s.bar_index &&
                                             kept.kind == s.kind;
                                    }),
                        next.swings.end());
    }
    out.push_back(std::move(next));
  }
  return std::optional<std::vector<ScaleSwings>>(std::move(out));
}

// The pivots and the graph the search reads: the profile's scale is the only
// one searched, its legs checked against the pivots of the scales above it.
// The whole analysis builds every scale's graph, and fails when any of them
// does; when no graph can meet its edge limit (graph::edge_limit_reachable),
// none but the searched one is built and the scales below it get no pivots,
// only the settings checks their pivots meet. Either way the search is given
// what the whole analysis gives it.
WaveResult<AnalysisInput> restore_seed_state(const BarWindow& window, std::span<const double> atr,
                                             std::span<const ScaleSwings> swings, const AnalysisConfig& config,
                                             const CancelFlag* cancel) {
  if (is_cancelled(cancel)) return unexpected(cancelled());
  const PivotScale searched = profile_scale(config.frame_profile);
  const std::uint64_t max_nodes = config.max_pivots_per_scale == std::numeric_limits<std::uint64_t>::max()
                                      ? config.max_pivots_per_scale
                                      : config.max_pivots_per_scale + 1;  // and the developing pivot
  const bool every_graph =
      graph::edge_limit_reachable(max_nodes, config.max_forward_pivots, config.max_edges);
  AnalysisInput input;
  for (const PivotScale scale : kScales) {
    const ScaleSwings* s = swings_of(swings, scale);
    if (s == nullptr) return unexpected(WaveAnalysisError::InvalidSetting{"incremental seed state is malformed"});
    const bool read = every_graph || scale >= searched;
    auto pivots = pivot::detect_pivots(read ? std::span<const SwingCandidate>(s->swings) : std::span<const SwingCandidate>(),
                                       window.bars, atr, scale_settings(config, scale), config.tick_size,
                                       config.max_pivots_per_scale);
    if (!pivots) return unexpected(std::move(pivots).error());
    scale_pivots(input, scale) = std::move(*pivots);
  }
  if (is_cancelled(cancel)) return unexpected(cancelled());
  if (every_graph) {
    auto graph = graph::build_pivot_graph(input.fast, input.standard, input.slow, atr, config.max_forward_pivots,
                                          config.max_edges);
    if (!graph) return unexpected(std::move(graph).error());
    input.graph = std::move(*graph);
  } else {
    auto graph = graph::build_graph_of(searched, input.fast, input.standard, input.slow, atr,
                                       config.max_forward_pivots, config.max_edges);
    if (!graph) return unexpected(std::move(graph).error());
    scale_graph(input, searched) = std::move(*graph);
  }
  input.cursor_time_ms = window.cursor_time_ms;
  input.bar_count = window.bars.size();
  return input;
}

// The whole analysis, keeping the ATR series and the swings its input was
// built from as the next call's seed rather than scanning the bars again.
WaveResult<PathOutput> analyze_full(const IncrementalRequest& request, const BarWindow& window,
                                    const constraints::ConstraintSet* set, const CancelFlag* cancel) {
  const RuleSet rule_set = profile_rule_set(request.config.frame_profile);
  PathOutput out;
  std::vector<current_wave::CWaveWindow> windows;
  analysis::InputFeatures features;
  search::AnchorReuse reuse;  // nothing to take: only this search's anchor runs are kept
  auto r = analysis::analyze_frame(rule_set, window.bars, window.cursor_time_ms, request.config, set, cancel,
                                   &windows, &features, &reuse);
  if (!r) return unexpected(std::move(r).error());
  if (set == nullptr) out.anchor_runs = std::move(reuse.made);
  out.result = result_of(std::move(*r), set);
  out.c_windows = std::make_shared<const std::vector<current_wave::CWaveWindow>>(std::move(windows));
  if (is_cancelled(cancel)) return unexpected(cancelled());
  out.atr = std::move(features.atr);
  out.swings.push_back(ScaleSwings{std::move(features.fast), PivotScale::Fast});
  out.swings.push_back(ScaleSwings{std::move(features.standard), PivotScale::Standard});
  out.swings.push_back(ScaleSwings{std::move(features.slow), PivotScale::Slow});
  out.full = true;
  return out;
}

// The extension path, or nothing when the seed's swings turn out unusable.
WaveResult<std::optional<PathOutput>> analyze_extension(const IncrementalRequest& request, const BarWindow& window,
                                                        std::uint64_t c, const IncrementalSeedState& seed,
                                                        const constraints::ConstraintSet* set,
                                                        const std::optional<std::string>& constraints_fp,
                                                        const CancelFlag* cancel) {
  const AnalysisConfig& config = request.config;
  auto atr = features::build_features(window.bars, config.atr_period, c, seed.atr);
  if (!atr) return unexpected(std::move(atr).error());
  if (is_cancelled(cancel)) return unexpected(cancelled());
  auto swings = update_swings(window.bars, config, c, seed.swings, cancel);
  if (!swings) return unexpected(std::move(swings).error());
  if (!*swings) return std::optional<PathOutput>();
  auto input = restore_seed_state(window, *atr, **swings, config, cancel);
  if (!input) return unexpected(std::move(input).error());
  if (is_cancelled(cancel)) return unexpected(cancelled());
  CWindows c_windows;
  AnchorRuns anchor_runs;
  auto result = search_restored(std::move(*input), config, set, constraints_fp, request.seed.get(), cancel, c_windows,
                                anchor_runs);
  if (!result) return unexpected(std::move(result).error());
  return std::optional<PathOutput>(PathOutput{std::move(*result), nullptr, std::move(*atr), std::move(**swings), c,
                                              false, std::move(c_windows), std::move(anchor_runs)});
}

// At the bar limit each new bar drops the oldest: the window's start slides,
// every bar index moves, the stable prefix no longer matches and the whole
// analysis runs. Its swing scans need not: a swing is decided by the bars
// around it alone, so each of the seed's swings whose bars both windows hold
// bit for bit is the new window's swing at its index less the slide, and
// only the bars after those are scanned again. The ATR (smoothed from the
// window's first bar), the pivots, the graph and the search are made afresh
// as the whole path makes them, so the output is the whole path's. A bar
// corrected inside a window that did not slide is the same case at a slide
// of none: the swings before it hold.
WaveResult<std::optional<PathOutput>> analyze_slid(const AnalysisConfig& config, const BarWindow& window,
                                                   const IncrementalAnalysis& prior, const std::string& fingerprint,
                                                   const constraints::ConstraintSet* set,
                                                   const std::optional<std::string>& constraints_fp,
                                                   const CancelFlag* cancel, bool valid, const SeedOverlap& overlap) {
  const IncrementalSeedState& seed = prior.seed_state;
  if (!seed.window_bars || !valid || seed.settings_fingerprint != fingerprint ||
      window.cursor_time_ms < seed.frame->cursor_time_ms) {
    return std::optional<PathOutput>();
  }
  const std::span<const WaveBar> bars(window.bars);
  if (seed.window_bars->size() != seed.bar_count || bars.empty() || !overlap.aligned) {
    return std::optional<PathOutput>();
  }
  const std::uint64_t slide = overlap.slide;
  const std::uint64_t shared = overlap.shared;  // leading new bars equal to the seed's

  const RuleSet rule_set = profile_rule_set(config.frame_profile);
  if (set != nullptr) {
    if (auto ok = constraints::check_rule_set_constraints(*set, rule_set); !ok) return unexpected(std::move(ok).error());
  }
  std::vector<ScaleSwings> swings;
  for (const PivotScale scale : kScales) {
    if (is_cancelled(cancel)) return unexpected(cancelled());
    const ScaleSwings* old = swings_of(seed.swings, scale);
    const PivotSettings& ps = scale_settings(config, scale);
    ScaleSwings next{{}, scale};
    // A valid seed's swings rise by bar, so the kept ones are one run of
    // them: checked against the bars without a branch per swing, then copied
    // at once and moved.
    const std::span<const SwingCandidate> held(old->swings);
    std::size_t from = 0;
    // A whole scan starts at left_bars; the bars of a kept swing lie inside the shared ones.
    while (from < held.size() && (held[from].bar_index < slide || held[from].bar_index - slide < ps.left_bars)) ++from;
    std::size_t to = from;
    bool holds = true;
    for (; to < held.size(); ++to) {
      const SwingCandidate& s = held[to];
      const std::uint64_t i = s.bar_index - slide;
      if (i + ps.right_bars >= shared) break;  // rescanned below, as is every later one
      const WaveBar& b = bars[i];
      holds &= (b.time_ms == s.time_ms) & ((s.kind == PivotKind::High ? b.high : b.low) == s.price) &
               (bars[i + ps.right_bars].time_ms == s.confirmed_at_ms);
    }
    if (!holds) return std::optional<PathOutput>();
    // One block copy: a swing's default member values keep the vector from
    // copying its swings as plain bytes itself, one element at a time.
    static_assert(std::is_trivially_copyable_v<SwingCandidate>);
    next.swings.reserve(held.size() + 1);
    next.swings.resize(to - from);
    if (to > from) std::memcpy(next.swings.data(), held.data() + from, (to - from) * sizeof(SwingCandidate));
    for (SwingCandidate& s : next.swings) s.bar_index -= slide;
    auto fresh = pivot::swing_candidates(bars, scale, ps.left_bars, ps.right_bars, floor_sub(shared, ps.right_bars));
    if (!fresh) return unexpected(std::move(fresh).error());
    next.swings.insert(next.swings.end(), fresh->begin(), fresh->end());
    swings.push_back(std::move(next));
  }
  if (is_cancelled(cancel)) return unexpected(cancelled());
  auto atr = features::slid_atr_series(bars, config.atr_period, seed.atr, slide, shared);
  if (!atr) return unexpected(std::move(atr).error());
  auto input = restore_seed_state(window, *atr, swings, config, cancel);
  if (!input) return unexpected(std::move(input).error());
  if (is_cancelled(cancel)) return unexpected(cancelled());
  // The anchors whose reach neither end of the window touched take their
  // part of the seed's search, every bar index less the slide.
  search::AnchorReuse reuse = anchor_reuse(&prior, set, constraints_fp, scale_graph(*input, profile_scale(config.frame_profile)),
                                           config, input->bar_count, slide);
  std::vector<current_wave::CWaveWindow> windows;
  auto r = search::run_frame_search(rule_set, std::move(*input), config, set, cancel, &windows, &reuse);
  if (!r) return unexpected(std::move(r).error());
  PathOutput out;
  if (set == nullptr) out.anchor_runs = std::move(reuse.made);
  out.result = result_of(std::move(*r), set);
  out.c_windows = std::make_shared<const std::vector<current_wave::CWaveWindow>>(std::move(windows));
  out.atr = std::move(*atr);
  out.swings = std::move(swings);
  out.full = true;
  return std::optional<PathOutput>(std::move(out));
}

}  // namespace

std::uint64_t hash_pivot_settings(std::uint64_t state, const PivotSettings& s) {
  state = fold(state, s.left_bars);
  state = fold(state, s.right_bars);
  state = fold(state, s.min_bars_between);
  state = fold_double(state, s.atr_multiplier);
  state = fold_double(state, s.min_reversal_percent);
  return fold_bytes(state, s.min_reversal_ticks, 4);
}

std::string settings_fingerprint(const AnalysisConfig& c) {
  std::uint64_t state = fold_bytes(kSettingsBase, static_cast<std::uint64_t>(c.frame_profile) + 1, 4);
  state = fold(state, c.max_bars);
  state = fold(state, c.atr_period);
  state = fold_double(state, c.tick_size);
  state = fold(state, c.max_pivots_per_scale);
  state = hash_pivot_settings(state, c.fast);
  state = hash_pivot_settings(state, c.standard);
  state = hash_pivot_settings(state, c.slow);
  state = fold(state, c.max_forward_pivots);
  state = fold(state, c.max_edges);
  const SearchSettings& s = c.search;
  for (const std::uint64_t v : {s.beam_width, s.primary_anchor_limit, s.fallback_anchor_limit, s.max_expansions,
                                s.max_evaluations, s.max_completed, s.top_k, s.cluster_max_positional_differences}) {
    state = fold(state, v);
  }
  state = fold(state, c.recursive_validation_depth);
  return hex16(state);
}

std::string bar_fingerprint(std::span<const WaveBar> bars, std::uint64_t n) {
  n = std::min<std::uint64_t>(n, bars.size());
  BarLanes pass(fold(kBarBase, n));
  pass.fold(bars.first(n));
  return hex16(pass.state());
}

bool seed_is_valid(const IncrementalSeedState& seed, FrameProfile profile) {
  if (seed.bar_count == 0) return false;
  if (seed.constraints_revision.has_value() != seed.constraints_fingerprint.has_value()) return false;
  if (seed.constraints_fingerprint && seed.constraints_fingerprint->size() != 64) return false;
  if (!seed.frame || seed.frame->bar_count != seed.bar_count || seed.frame->frame_profile != profile) return false;
  if (seed.stable_bar_count > seed.bar_count - 1 || seed.bar_fingerprint.size() != 16) return false;
  if (seed.atr.size() != seed.bar_count) return false;
  // The passes over every value and swing decide without a branch per item:
  // a valid seed, the usual one, is read to its end anyway.
  // A double is finite and above zero exactly when its bits, read as an
  // unsigned number, lie between 1 and those of the largest double (zero,
  // the negatives, the infinities and NaN all lie outside): a comparison of
  // integers.
  constexpr std::uint64_t kLargest = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::max());
  bool ok = true;
  for (const double v : seed.atr) ok &= std::bit_cast<std::uint64_t>(v) - 1 < kLargest;
  if (!ok || seed.swings.size() != 3) return false;
  for (const PivotScale scale : kScales) {
    if (swings_of(seed.swings, scale) == nullptr) return false;
  }
  for (const ScaleSwings& entry : seed.swings) {
    const std::span<const SwingCandidate> swings = entry.swings;
    for (std::size_t i = 0; i < swings.size(); ++i) {
      const SwingCandidate& s = swings[i];
      ok &= (s.scale == entry.scale) & (s.bar_index < seed.bar_count) & (s.confirmed_at_ms >= s.time_ms);
      if (i > 0) ok &= swing_before(swings[i - 1], s);
    }
  }
  return ok;
}

StablePrefix stable_prefix(const IncrementalSeedState& seed, const AnalysisConfig& config) {
  const std::uint64_t n = seed.bar_count;
  const std::uint64_t period_plus = config.atr_period == std::numeric_limits<std::uint64_t>::max()
                                        ? config.atr_period
                                        : config.atr_period + 1;
  std::uint64_t a = std::min({seed.stable_bar_count, floor_sub(n, period_plus), floor_sub(n, config.fast.right_bars),
                              floor_sub(n, config.standard.right_bars), floor_sub(n, config.slow.right_bars)});
  return StablePrefix{config.atr_period < a && seed.atr.size() >= a, a};
}

std::optional<std::uint64_t> check_extension(const BarWindow& window, const AnalysisConfig& config,
                                             const std::string& fingerprint, const IncrementalSeedState& seed) {
  BarFingerprints bars(window.bars, seed.stable_bar_count);
  return extension_count(window, config, fingerprint, seed, bars, seed_is_valid(seed, config.frame_profile));
}

WaveResult<const FrameSearchResult*> IncrementalAnalysis::constrained() const {
  if (const auto* r = std::get_if<std::shared_ptr<const FrameSearchResult>>(&result)) return r->get();
  return unexpected(WaveAnalysisError::InvalidConstraintSet{"constrained incremental output mode mismatch"});
}

WaveResult<const FrameAnalysis*> IncrementalAnalysis::automatic() const {
  if (const auto* r = std::get_if<std::shared_ptr<const FrameAnalysis>>(&result)) return r->get();
  return unexpected(WaveAnalysisError::InvalidSetting{"automatic incremental output mode mismatch"});
}

const FrameAnalysis& IncrementalAnalysis::analysis() const {
  if (const auto* r = std::get_if<std::shared_ptr<const FrameSearchResult>>(&result)) return (*r)->analysis;
  return *std::get<std::shared_ptr<const FrameAnalysis>>(result);
}

WaveResult<IncrementalAnalysis> analyze_incremental(IncrementalRequest request,
                                                    const constraints::ConstraintSet* constraints,
                                                    const CancelFlag* cancel) {
  if (is_cancelled(cancel)) return unexpected(cancelled());
  const AnalysisConfig& config = request.config;
  if (auto ok = analysis::check_request_limits(config); !ok) return unexpected(std::move(ok).error());
  std::optional<std::string> constraints_fp;
  if (constraints != nullptr) {
    auto fp = constraints::constraint_set_fingerprint(*constraints);
    if (!fp) return unexpected(std::move(fp).error());
    constraints_fp = std::move(*fp);
  }
  const IncrementalSeedState* seed = request.seed ? &request.seed->seed_state : nullptr;
  // The seed's window passed the bar checks, so the bars equal to a run of
  // it need none again; a window that is not the bars as given (some lie
  // past the cursor) is compared again.
  const auto stable_of = [&](std::uint64_t n) { return n == 0 ? 0 : std::min(n - 1, request.stable_bar_count); };
  const std::size_t given = request.bars.size();
  std::optional<BarPass> pass;
  SeedOverlap overlap = overlap_of(request.bars, seed, stable_of(given), pass);
  auto window_or = input::select_bar_window(std::move(request.bars), request.cursor_time_ms, config.max_bars,
                                            overlap.aligned ? overlap.shared : 0);
  if (!window_or) return unexpected(std::move(window_or).error());
  BarWindow& window = *window_or;
  const std::uint64_t n = window.bars.size();
  const std::uint64_t j = stable_of(n);
  if (n != given) overlap = overlap_of(window.bars, seed, j, pass);
  if (is_cancelled(cancel)) return unexpected(cancelled());
  const std::string fingerprint = settings_fingerprint(config);
  BarFingerprints bar_fps = fingerprints_of(window.bars, j, seed, overlap, std::move(pass));

  std::optional<PathOutput> path;
  const bool valid = seed != nullptr && seed_is_valid(*seed, config.frame_profile);
  if (valid && seed->settings_fingerprint == fingerprint &&
      seed->source_key == request.source_key && seed->bar_count == n && seed->stable_bar_count == j &&
      seed->frame->cursor_time_ms == window.cursor_time_ms && seed->window_fingerprint == bar_fps.window() &&
      bar_fps.hold_prefix_of(*seed)) {
    PathOutput out{{}, seed->frame, seed->atr, seed->swings, n, false, seed->c_windows, seed->anchor_runs};
    if (constraints != nullptr || seed->constraints_fingerprint) {
      auto r = rerun(*seed, config, constraints, cancel, out.c_windows);
      if (!r) return unexpected(std::move(r).error());
      out.result = std::move(*r);
      out.kept = nullptr;
    } else if (is_cancelled(cancel)) {
      return unexpected(cancelled());
    }
    path = std::move(out);
  } else if (seed != nullptr) {
    if (const auto c = extension_count(window, config, fingerprint, *seed, bar_fps, valid)) {
      auto r = analyze_extension(request, window, *c, *seed, constraints, constraints_fp, cancel);
      if (!r) return unexpected(std::move(r).error());
      path = std::move(*r);
    } else {
      auto r = analyze_slid(config, window, *request.seed, fingerprint, constraints, constraints_fp, cancel, valid,
                            overlap);
      if (!r) return unexpected(std::move(r).error());
      path = std::move(*r);
    }
  }
  if (!path) {
    auto r = analyze_full(request, window, constraints, cancel);
    if (!r) return unexpected(std::move(r).error());
    path = std::move(*r);
  }

  IncrementalAnalysis out;
  IncrementalSeedState& next = out.seed_state;
  next.stable_bar_count = j;
  next.bar_fingerprint = bar_fps.prefix(j);
  // The carry-over links this cursor's current wave to the previous one of
  // the same series: same settings, a cursor that did not move back, and an
  // unchanged stable prefix (a digest of every bar would differ as soon as a
  // bar is appended, so the caller's source key cannot be the gate).
  const FrameAnalysis& made = path->kept ? *path->kept : frame_of(path->result);
  if (seed != nullptr && seed->settings_fingerprint == fingerprint &&
      seed->frame->frame_profile == config.frame_profile && made.cursor_time_ms >= seed->frame->cursor_time_ms &&
      seed->stable_bar_count <= n && bar_fps.hold_prefix_of(*seed)) {
    auto carried = current_wave::current_wave_incremental(seed->frame->current_wave, made.current_wave,
                                                          made.graph.nodes, window.bars);
    // An unchanged call whose carry-over left the current wave as it was
    // answers with the seed's analysis: shared rather than copied again.
    if (path->kept && !(carried == path->kept->current_wave)) {
      path->result = *path->kept;
      path->kept = nullptr;
    }
    if (!path->kept) frame_of(path->result).current_wave = std::move(carried);
  }
  // The result is complete: from here on one tree, shared by the result and
  // the seed and changed by neither.
  if (path->kept) {
    next.frame = path->kept;
    out.result = std::move(path->kept);
  } else if (auto* automatic = std::get_if<FrameAnalysis>(&path->result)) {
    auto shared = std::make_shared<const FrameAnalysis>(std::move(*automatic));
    next.frame = shared;
    out.result = std::move(shared);
  } else {
    auto shared = std::make_shared<const FrameSearchResult>(std::move(std::get<FrameSearchResult>(path->result)));
    next.frame = std::shared_ptr<const FrameAnalysis>(shared, &shared->analysis);
    out.result = std::move(shared);
  }
  // Nothing reads the window after this: the seed takes its bars over.
  next.window_bars = bar_fps.from_seed() ? seed->window_bars
                                         : std::make_shared<const std::vector<WaveBar>>(std::move(window.bars));
  if (constraints != nullptr) next.constraints_revision = constraints->revision;
  next.settings_fingerprint = fingerprint;
  next.source_key = request.source_key;
  next.atr = std::move(path->atr);
  next.swings = std::move(path->swings);
  next.constraints_fingerprint = std::move(constraints_fp);
  next.bar_count = n;
  next.window_fingerprint = bar_fps.window();
  next.c_windows = std::move(path->c_windows);
  if (next.c_windows) {
    next.c_windows_heap_bytes = seed != nullptr && seed->c_windows == next.c_windows
                                    ? seed->c_windows_heap_bytes
                                    : heap_bytes::kSharedCounts + sizeof(std::vector<current_wave::CWaveWindow>) +
                                          heap_bytes::held_by(*next.c_windows);
  }
  next.anchor_runs = std::move(path->anchor_runs);
  out.reused_bar_count = path->reused;
  out.full_recompute = path->full;
  return out;
}

}  // namespace incremental

namespace features {
namespace {

// Whether the ATR can go on from the first c values held: each later value
// is made from the one before, which must be a usable ATR.
bool continues(std::span<const WaveBar> bars, std::uint64_t period, std::uint64_t c, std::span<const double> held) {
  return period < c && bars.size() >= c && held.size() >= c && std::isfinite(held[c - 1]) && held[c - 1] > 0;
}

// Bar i's value: its true range smoothed into the value before it.
double smoothed(std::span<const WaveBar> bars, std::size_t i, double before, double pf) {
  const WaveBar& b = bars[i];
  const double prev_close = bars[i - 1].close;
  const double tr = std::max({b.high - b.low, std::fabs(b.high - prev_close), std::fabs(b.low - prev_close)});
  return (std::max(tr, kMinRange) + before * (pf - 1)) / pf;
}

// The series from its first c values (`out`, which it completes) on.
std::vector<double> continued(std::span<const WaveBar> bars, std::uint64_t period, std::uint64_t c,
                              std::vector<double> out) {
  out.resize(bars.size());
  const double pf = static_cast<double>(period);
  for (std::size_t i = c; i < bars.size(); ++i) out[i] = smoothed(bars, i, out[i - 1], pf);
  return out;
}

}  // namespace

WaveResult<std::vector<double>> build_features(std::span<const WaveBar> bars, std::uint64_t period, std::uint64_t c,
                                               std::span<const double> seed_atr) {
  if (period == 0) return unexpected(WaveAnalysisError::InvalidSetting{"atr_period must be positive"});
  if (!continues(bars, period, c, seed_atr)) return atr_series(bars, period);
  return continued(bars, period, c, std::vector<double>(seed_atr.begin(), seed_atr.begin() + static_cast<std::ptrdiff_t>(c)));
}

WaveResult<std::vector<double>> slid_atr_series(std::span<const WaveBar> bars, std::uint64_t period,
                                                std::span<const double> seed_atr, std::uint64_t slide,
                                                std::uint64_t shared, std::uint64_t reach) {
  shared = std::min<std::uint64_t>(shared, bars.size());
  if (period == 0 || period >= shared || slide >= seed_atr.size() || shared <= period + 1) {
    return atr_series(bars, period);
  }
  // Bars [0, c) are shared and have a seed value at their old place.
  const std::uint64_t c = std::min<std::uint64_t>(shared, seed_atr.size() - slide);
  const std::uint64_t head_end = std::min<std::uint64_t>(c, reach);
  if (head_end <= period + 1) return atr_series(bars, period);
  // Bars 0..period carry the seed mean; the values after them are made one
  // at a time, up to the first that meets the seed's. Made in the one list
  // the series is returned in, sized for the window.
  auto mean = atr_series(bars.first(period + 1), period);
  if (!mean) return mean;
  std::vector<double> out;
  out.reserve(bars.size());
  out.assign(mean->begin(), mean->end());
  const double pf = static_cast<double>(period);
  std::uint64_t k = period + 1;
  for (; k < head_end; ++k) {
    out.push_back(smoothed(bars, k, out.back(), pf));
    if (std::bit_cast<std::uint64_t>(out.back()) == std::bit_cast<std::uint64_t>(seed_atr[k + slide])) break;
  }
  if (k >= head_end) return atr_series(bars, period);
  out.insert(out.end(), seed_atr.begin() + static_cast<std::ptrdiff_t>(slide + k + 1),
             seed_atr.begin() + static_cast<std::ptrdiff_t>(slide + c));
  if (!continues(bars, period, c, out)) return atr_series(bars, period);
  return continued(bars, period, c, std::move(out));
}

}  // namespace features
}  // namespace vd::wave_core
