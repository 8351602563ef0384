// Pivots of the global structure: the chunk's bars checked and turned into
// three scales of pivots, the prior pivots read back, both folded into one
// bounded set, and the segments between neighbouring pivots of each scale.
#include <algorithm>
#include <cmath>

#include "wave/global/global_structure.hpp"
#include "wave_core/features.hpp"

namespace vd::wave_global {
namespace {

using wave_core::PivotKind;
using wave_core::PivotScale;
using wave_core::PivotState;
using wave_session::WaveErrorCode;
using wave_session::WaveErrorHandling;

// Pairs a scale with the settings its pivots are found under: left_bars and right_bars go to the
// swing search, and the whole settings record goes to the confirmation step.
struct ScaleSettings {
  PivotScale scale;
  wave_core::PivotSettings settings;
};
// Fixed for the global structure, so that replies stay comparable across chunks.
constexpr ScaleSettings kScales[] = {
    {PivotScale::Fast, {2, 2, 2, 0.75, 0.0, 2}},
    {PivotScale::Standard, {3, 3, 3, 1.25, 0.0, 4}},
    {PivotScale::Slow, {5, 5, 5, 2.0, 0.0, 8}},
};
constexpr std::uint64_t kAtrPeriod = 14;
constexpr std::uint64_t kMaxConfirmedPerScale = 16'384;
// One more than kAtrPeriod. A chunk with fewer bars is still checked, but yields an empty pivot
// list rather than an error.
constexpr std::size_t kMinBarsForPivots = 15;

bool is_developing(const Pivot& p) { return p.state == PivotState::Developing; }

// Strengths that cannot be compared count as different.
bool equal_strength(double a, double b) { return a == b; }

}  // namespace

// Reads the bars as one run of prices (open, high, low, close, then the next open) and takes the
// smallest non-zero step between neighbours. A bar of 100, 101, 99.5, 100.5 has steps 1, 1.5 and
// 1, so the estimate is 1; a next open of 100.75 lowers it to 0.25.
double estimate_tick_size(std::span<const WaveGlobalBarDto> bars) {
  if (bars.empty()) return 1e-8;
  double best = 0;
  bool found = false;
  double previous = bars[0].open;
  bool first = true;
  for (const auto& b : bars) {
    for (double price : {b.open, b.high, b.low, b.close}) {
      if (!first) {
        const double d = std::fabs(price - previous);
        // A repeated price gives a step of 0, which would otherwise win every comparison. Steps
        // that touch a non-finite price are passed over as well.
        if (std::isfinite(d) && d != 0 && (!found || d < best)) {
          best = d;
          found = true;
        }
      }
      first = false;
      previous = price;
    }
  }
  // No usable step was found, as when every price is the same, so the size is scaled from the
  // first close: 50000 gives 0.000005. A close of 0 gives 0, which the floor below lifts to 1e-12.
  if (!found) best = std::fabs(bars[0].close) * 1e-10;
  return std::max(best, 1e-12);
}

// Every bar is checked before any pivot is sought, so a bad bar fails even a chunk too short for
// pivots. The result is grouped by scale, with the confirmed pivots of a scale followed by its
// developing one; it is alternate_pivots that later sorts and thins it.
WaveCommandResult<std::vector<Pivot>> check_bars_and_extract_pivots(std::span<const WaveGlobalBarDto> bars,
                                                                    double tick_size, bool developing) {
  std::vector<Pivot> out;
  if (bars.empty()) return out;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& b = bars[i];
    // Times must rise strictly, so two bars with the same time are refused too.
    if (i > 0 && b.time_ms <= bars[i - 1].time_ms) {
      return vd::unexpected(
          WaveCommandError::make(WaveErrorCode::NonMonotonicBars, WaveErrorHandling::Report, kNonMonotonicText));
    }
    // Comparisons with NaN are false, so the range tests below would let a NaN price through
    // without this check.
    const bool finite = std::isfinite(b.open) && std::isfinite(b.high) && std::isfinite(b.low) && std::isfinite(b.close);
    if (!finite || b.low > std::min(b.open, b.close) || b.high < std::max(b.open, b.close) || b.high < b.low) {
      return vd::unexpected(
          WaveCommandError::make(WaveErrorCode::InvalidBarData, WaveErrorHandling::Report, kInvalidOhlcText));
    }
  }
  if (bars.size() < kMinBarsForPivots) return out;
  std::vector<wave_core::WaveBar> wave_bars;
  wave_bars.reserve(bars.size());
  for (const auto& b : bars) {
    wave_bars.push_back({b.time_ms, b.open, b.high, b.low, b.close, static_cast<double>(b.tick_count)});
  }
  // The series depends on the bars alone, so it is computed once and shared by the three scales.
  auto atr = wave_core::features::atr_series(wave_bars, kAtrPeriod);
  if (!atr) return vd::unexpected(command_error_from_core(atr.error()));
  for (const auto& s : kScales) {
    auto candidates = wave_core::pivot::swing_candidates(wave_bars, s.scale, s.settings.left_bars,
                                                         s.settings.right_bars, 0);
    if (!candidates) return vd::unexpected(command_error_from_core(candidates.error()));
    auto confirmed = wave_core::pivot::confirm_pivots(*candidates, wave_bars.size(), *atr, s.settings, tick_size,
                                                      kMaxConfirmedPerScale);
    if (!confirmed) return vd::unexpected(command_error_from_core(confirmed.error()));
    // The developing pivot is worked out from the confirmed list, so this must happen before the
    // loop below moves those pivots away.
    std::optional<Pivot> dev;
    if (developing) {
      auto d = wave_core::pivot::developing_pivot(*confirmed, wave_bars, *atr);
      if (!d) return vd::unexpected(command_error_from_core(d.error()));
      dev = std::move(*d);
    }
    for (auto& p : *confirmed) out.push_back(std::move(p));
    if (dev) out.push_back(std::move(*dev));
  }
  return out;
}

// Sorts the pivots and folds them in one pass, comparing each only with the last one kept. Callers
// pass one scale at a time, since the scale is not looked at here.
std::vector<Pivot> alternate_pivots(std::vector<Pivot> pivots) {
  // At equal times a low sorts before a high, which makes the result independent of the input
  // order for such a pair. The stable sort keeps the given order for equal time and kind.
  std::stable_sort(pivots.begin(), pivots.end(), [](const Pivot& a, const Pivot& b) {
    if (a.time_ms != b.time_ms) return a.time_ms < b.time_ms;
    return a.kind == PivotKind::Low && b.kind == PivotKind::High;
  });
  std::vector<Pivot> out;
  out.reserve(pivots.size());
  for (Pivot& p : pivots) {
    if (out.empty()) {
      out.push_back(std::move(p));
      continue;
    }
    Pivot& last = out.back();
    // One time keeps one pivot: confirmed beats developing, then the greater strength wins, then
    // the more extreme price. A low of strength 1.5 and a high of strength 2.0 at the same time,
    // both confirmed, leave the high.
    if (p.time_ms == last.time_ms) {
      bool replace = false;
      if (is_developing(p) != is_developing(last)) {
        replace = !is_developing(p);
      } else if (p.strength_atr > last.strength_atr) {
        replace = true;
      } else if (equal_strength(p.strength_atr, last.strength_atr)) {
        replace = p.kind == PivotKind::Low ? p.price < last.price : p.price > last.price;
      }
      if (replace) last = std::move(p);
    } else if (p.kind == last.kind) {
      // A run of one kind keeps its extreme, whatever the state or strength, and a tie goes to the
      // later pivot: highs at 105, 107 and 107 leave the last 107.
      const bool more_extreme = p.kind == PivotKind::High ? p.price >= last.price : p.price <= last.price;
      if (more_extreme) last = std::move(p);
    } else if (p.price != last.price) {
      // Two opposite neighbours at one price would make no segment, and the
      // skeleton would then disagree with the slow segments on every later
      // chunk that carries the pair; the later one is dropped.
      out.push_back(std::move(p));
    }
  }
  // From here bar_index is the place in this list, no longer a place among the chunk's bars.
  for (std::size_t i = 0; i < out.size(); ++i) out[i].bar_index = i;
  return out;
}

// Turns a pivot of an earlier reply back into the working form. The texts must match exactly, and
// any other value refuses the pivot.
WaveCommandResult<Pivot> read_prior_pivot(const WaveGlobalPivotDto& dto) {
  const auto invalid = [] {
    return vd::unexpected(
        WaveCommandError::make(WaveErrorCode::InvalidBarData, WaveErrorHandling::Report, kInvalidPriorPivotText));
  };
  Pivot p;
  if (dto.kind == "high") {
    p.kind = PivotKind::High;
  } else if (dto.kind == "low") {
    p.kind = PivotKind::Low;
  } else {
    return invalid();
  }
  if (dto.scale == "fast") {
    p.scale = PivotScale::Fast;
  } else if (dto.scale == "standard") {
    p.scale = PivotScale::Standard;
  } else if (dto.scale == "slow") {
    p.scale = PivotScale::Slow;
  } else {
    return invalid();
  }
  if (dto.state == "developing") {
    p.state = PivotState::Developing;
  } else if (dto.state == "confirmed") {
    p.state = PivotState::Confirmed;
  } else {
    return invalid();
  }
  // Finite numbers keep the later strength and price comparisons meaningful.
  if (!std::isfinite(dto.price) || !std::isfinite(dto.strength_atr) || dto.strength_atr < 0) return invalid();
  p.confirmed_at_ms = dto.confirmed_at_ms;
  // The id is rebuilt from scale, time and kind; the id text in the dto is not consulted.
  p.id = wave_core::PivotId{p.scale, dto.time_ms, p.kind};
  p.bar_index = 0;
  p.time_ms = dto.time_ms;
  p.price = dto.price;
  p.strength_atr = dto.strength_atr;
  return p;
}

// Decides between two pivots under one key by the same ranking as the equal-time case of
// alternate_pivots. A confirmed pivot of strength 1.2 replaces a developing one of 3.0, and a full
// tie keeps the held pivot.
bool should_replace_pivot(const Pivot& incoming, const Pivot& held) {
  if (is_developing(incoming) != is_developing(held)) return !is_developing(incoming);
  if (incoming.strength_atr > held.strength_atr) return true;
  if (!equal_strength(incoming.strength_atr, held.strength_atr)) return false;
  return incoming.kind == PivotKind::High ? incoming.price > held.price : incoming.price < held.price;
}

// Kind is part of the key, so a high and a low of one scale at one time are both held until
// alternate_pivots picks between them.
PivotSet::Key PivotSet::key_of(const Pivot& p) {
  return Key{static_cast<std::uint8_t>(p.scale), p.time_ms, p.kind == PivotKind::High};
}

// The last prior pivot given for a key wins without any ranking, unlike in merge_chunk. The move
// is only a cast at the call, so key_of still reads an intact pivot.
void PivotSet::insert_prior(Pivot pivot) { pivots_.insert_or_assign(key_of(pivot), std::move(pivot)); }

void PivotSet::merge_chunk(Pivot pivot) {
  // The pivot is passed as a copy, so it is still whole for the comparison when the key is already
  // taken.
  auto [it, inserted] = pivots_.try_emplace(key_of(pivot), pivot);
  if (!inserted && should_replace_pivot(pivot, it->second)) it->second = std::move(pivot);
}

std::vector<std::pair<PivotSet::Key, Pivot>> PivotSet::sorted_scale(PivotScale scale) const {
  std::vector<std::pair<Key, Pivot>> out;
  const auto s = static_cast<std::uint8_t>(scale);
  // Starts at the lowest key the scale can have and stops at the first key of another scale, which
  // relies on keys being ordered by scale first.
  for (auto it = pivots_.lower_bound(Key{s, INT64_MIN, false}); it != pivots_.end() && it->first.scale == s; ++it) {
    out.emplace_back(it->first, it->second);
  }
  return out;
}

// Rebuilds the set from the alternated list of each scale and keeps the newest kMaxPivotsPerScale.
// Three pivots over the limit drop the three oldest. The return value reports only such a cut, not
// pivots folded away by alternate_pivots.
bool PivotSet::cap() {
  bool cut = false;
  std::map<Key, Pivot> kept;
  for (PivotScale scale : {PivotScale::Fast, PivotScale::Standard, PivotScale::Slow}) {
    std::vector<Pivot> list;
    for (auto& [k, p] : sorted_scale(scale)) list.push_back(std::move(p));
    std::vector<Pivot> alternated = alternate_pivots(std::move(list));
    std::size_t from = 0;
    if (alternated.size() > kMaxPivotsPerScale) {
      from = alternated.size() - kMaxPivotsPerScale;
      cut = true;
    }
    for (std::size_t i = from; i < alternated.size(); ++i) kept.emplace(key_of(alternated[i]), std::move(alternated[i]));
  }
  pivots_ = std::move(kept);
  return cut;
}

// Alternates again, because pivots merged since the last cap may have broken the pattern. It works
// on copies and leaves the set unchanged.
std::vector<Pivot> PivotSet::final_list() const {
  std::vector<Pivot> out;
  for (PivotScale scale : {PivotScale::Fast, PivotScale::Standard, PivotScale::Slow}) {
    std::vector<Pivot> list;
    for (auto& [k, p] : sorted_scale(scale)) list.push_back(std::move(p));
    for (Pivot& p : alternate_pivots(std::move(list))) out.push_back(std::move(p));
  }
  return out;
}

std::vector<WaveGlobalPivotDto> reply_pivots(std::span<const Pivot> final_list) {
  std::vector<WaveGlobalPivotDto> out;
  out.reserve(final_list.size());
  for (const Pivot& p : final_list) {
    out.push_back(WaveGlobalPivotDto{wave_core::global::pivot_id_text(p), std::string(wave_core::scale_text(p.scale)),
                                     p.time_ms, p.price, p.kind == PivotKind::High ? "high" : "low",
                                     std::string(wave_core::state_text(p.state)), p.confirmed_at_ms, p.strength_atr});
  }
  return out;
}

// Scans the list once per scale, slow first, although final_list puts fast first. The list must be
// in time order within each scale, because a segment joins a pivot to the one of its scale seen
// just before.
std::vector<GlobalSegment> build_segments(std::span<const Pivot> final_list) {
  std::vector<GlobalSegment> out;
  for (PivotScale scale : {PivotScale::Slow, PivotScale::Standard, PivotScale::Fast}) {
    const Pivot* previous = nullptr;
    for (const Pivot& b : final_list) {
      if (b.scale != scale) continue;
      if (previous != nullptr) {
        const Pivot& a = *previous;
        const double diff = b.price - a.price;
        // Pairs of one kind or one price give no segment, yet previous still moves on, so the next
        // segment starts at b and not at a.
        if (diff != 0 && a.kind != b.kind) {
          GlobalSegment s;
          s.start_pivot_id = wave_core::global::pivot_id_text(a);
          s.end_pivot_id = wave_core::global::pivot_id_text(b);
          s.id = "global:" + s.start_pivot_id + ">" + s.end_pivot_id;
          s.scale = scale;
          s.start_time_ms = a.time_ms;
          s.end_time_ms = b.time_ms;
          s.start_price = a.price;
          s.end_price = b.price;
          s.direction = diff > 0 ? wave_core::WaveDirection::Up : wave_core::WaveDirection::Down;
          // Only the end pivot counts here; a developing start does not make the segment
          // provisional.
          s.provisional = is_developing(b);
          out.push_back(std::move(s));
        }
      }
      previous = &b;
    }
  }
  return out;
}

}  // namespace vd::wave_global
