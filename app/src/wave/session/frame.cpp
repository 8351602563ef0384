/*
 * Prepares the input of a wave analysis from replay data. prepare_frame drives the main path:
 * load_primary_frame gathers closed bars and folds the forming one, then the bar checks and the
 * source fingerprint run side by side over the same bars, and the results are moved into a
 * LoadedWaveFrame. Request values such as the rule set, price precision and pattern name are
 * checked by separate small functions. normalize_manual_anchors works on an already loaded frame
 * and ties each anchor to a bar by index, so its result belongs to that frame alone.
 */
#include "wave/session/frame.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "common/checked.hpp"
#include "common/parallel_parts.hpp"
#include "common/time.hpp"
#include "tick_bin/granularity.hpp"
#include "wave/session/sha256_stream.hpp"
#include "wave_core/pattern.hpp"

namespace vd::wave_session {
namespace {

using tickbin::Bar;
using tickbin::Granularity;
using Code = WaveErrorCode;

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNsPerDay = 86'400'000'000'000;

// The first bucket start of a window of `bar_limit` buckets ending with the
// one at `current`, saturating at the signed 64-bit range.
std::int64_t window_start(Granularity g, std::int64_t current, std::uint64_t bar_limit) {
  // Needs a limit of at least 1, since 0 would wrap around to a huge count; load_primary_frame
  // turns 0 away first. A limit of 1 gives `current` itself.
  const std::uint64_t back = bar_limit - 1;
  if (g != Granularity::MN1) {
    if (back > static_cast<std::uint64_t>(kI64Max)) return kI64Min;
    // With buckets of 60 s and a limit of 3, the span is 120 s before `current`. A product too
    // large for 64 bits means the window reaches past the range, so it gets no lower limit.
    const auto span = checked_mul(static_cast<std::int64_t>(back), tickbin::fixed_width_ns(g));
    return span ? saturating_sub(current, *span) : kI64Min;
  }
  // Months before the one of `current`; beyond the nanosecond range there is
  // no lower limit.
  constexpr std::uint64_t kMonthsInRange = 12 * 600;
  // 7200 months are 600 years, more than the roughly 584 years that signed 64-bit nanoseconds
  // span, so a longer window cannot have a start in range. The check also keeps the cast of `back`
  // below small.
  if (back > kMonthsInRange) return kI64Min;
  // Division truncates towards zero, so times before 1970 need one day less: -1 ns gives day -1,
  // not day 0.
  const std::int64_t day = current / kNsPerDay - (current % kNsPerDay < 0 ? 1 : 0);
  const CivilDate date = civil_from_days(day);
  // Counts months from year 0 so that stepping back crosses year ends by itself. For March 2024
  // and a limit of 5, 2024 * 12 + 2 - 4 is 24286, which splits into year 2023 and remainder 10,
  // that is November 2023. November to March are the five months wanted.
  const std::int64_t month_index = date.year * 12 + (date.month - 1) - static_cast<std::int64_t>(back);
  const std::int64_t year = month_index / 12 - (month_index % 12 < 0 ? 1 : 0);
  const auto month = static_cast<unsigned>(month_index - year * 12) + 1;
  const auto ns = checked_mul(days_from_civil(year, month, 1), kNsPerDay);
  return ns ? *ns : kI64Min;
}

// The ordering tests in check_bars do not replace this: an infinite high passes them, and so does
// a NaN close, because std::min and std::max then return the open.
bool finite_ohlc(const Bar& b) {
  return std::isfinite(b.open) && std::isfinite(b.high) && std::isfinite(b.low) && std::isfinite(b.close);
}

WaveCommandError report(Code code, std::string_view message) {
  return WaveCommandError::make(code, WaveErrorHandling::Report, message);
}

// In the order of WaveAnchorLabel; parsing and printing both convert between index and label by a
// plain cast, so the two lists must change together.
constexpr std::array<std::string_view, 15> kAnchorLabels = {"origin", "one", "two", "three", "four",
                                                             "five",   "a",   "b",   "c",     "d",
                                                             "e",      "w",   "x",   "y",     "z"};

}  // namespace

// ---- rule set, price tick, pattern ------------------------------------------

std::string default_rule_set_id() { return "classic-v1"; }

WaveCommandResult<wave_core::RuleSet> parse_rule_set(std::string_view id) {
  wave_core::RuleSet rule_set = wave_core::RuleSet::from_id(id);
  // Support is decided by whether the engine has a definition for the set, not by the parsing of
  // the id.
  if (!wave_core::rule_set_definition(rule_set)) {
    return vd::unexpected(WaveCommandError::user_action(Code::InvalidWaveConfig, "wave rule set is not supported"));
  }
  return rule_set;
}

WaveCommandResult<double> check_price_precision(std::int32_t digits) {
  if (digits < 0 || digits > 12) {
    return vd::unexpected(report(Code::InvalidWaveConfig, "project price precision is outside the supported range"));
  }
  // The size of one price step: 0 digits give 1, 2 digits give 0.01.
  return std::pow(10.0, -static_cast<double>(digits));
}

// Compares against the engine's own pattern names, so there is no second list to keep in step. The
// dereference relies on every code below kWavePatternCount having a pattern.
WaveCommandResult<wave_core::WavePattern> parse_manual_pattern_type(std::string_view text) {
  for (std::uint8_t code = 0; code < wave_core::kWavePatternCount; ++code) {
    const auto pattern = *wave_core::wave_pattern_from_code(code);
    if (wave_core::pattern_name(pattern) == text) return pattern;
  }
  return vd::unexpected(WaveCommandError::user_action(Code::InvalidManualAnchor, "manual pattern type is unsupported"));
}

// ---- frames -----------------------------------------------------------------

std::string_view frame_role_text(WaveFrameRole role) {
  switch (role) {
    case WaveFrameRole::Primary: return "primary";
    case WaveFrameRole::Higher: return "higher";
    case WaveFrameRole::Lower: return "lower";
  }
  return "primary";
}

// Closed bars come from the bar query and the current bucket is built from its ticks, because a
// stored bar of that bucket could include ticks the cursor has not revealed yet. The limits and
// the end times are settled only after both parts are joined.
replay::ReplayResult<ReplayFrameBars> load_primary_frame(const ReplayCursorSnapshot& snapshot, Granularity g,
                                                         std::uint64_t bar_limit) {
  if (bar_limit == 0) return vd::unexpected(replay::ReplayError::invalid_range(0, 0, 0));
  const tickbin::MarketDataSource& source = *snapshot.source;
  const std::uint64_t tick_count = source.tick_count();
  // The cursor index is the number of visible ticks, so index 10 shows ticks 0 to 9. A cursor
  // beyond the data shows all of it.
  const std::uint64_t end = std::min(tick_count, snapshot.cursor_index);
  ReplayFrameBars out;
  // Nothing visible is a success with no bars, not an error; prepare_frame then treats the frame
  // as too short.
  if (end == 0) return out;

  const tickbin::TickFile* file = source.tick_file();
  std::optional<tickbin::Tick> last = source.tick_at(end - 1);
  if (!last) return vd::unexpected(replay::ReplayError::invalid_cursor(snapshot.cursor_index, tick_count));
  // The last visible tick, not the clock, decides which bucket is the current one.
  const std::int64_t current = tickbin::bucket_start(g, last->time_ns);

  // Used when the snapshot brings no caches; whatever the query stores in it is gone when this
  // call returns.
  tickbin::BarCacheMap scratch_caches;
  tickbin::BarCacheMap& caches = snapshot.bar_caches ? *snapshot.bar_caches : scratch_caches;
  // A damaged package is never analysed as if it were complete: ticks or bar
  // files the store could not read, and unreadable ticks of the forming bar,
  // are counted and fail the frame.
  std::uint64_t unreadable = 0;
  tickbin::BarQueryOptions query;
  // The query and the tick loop below add to the same counter, so it is tested once, after both
  // are done.
  query.unreadable = &unreadable;
  query.spare_bars = 1;
  out.bars = tickbin::bars_for_granularity(source, snapshot.data_path, caches, g, window_start(g, current, bar_limit),
                                           current, query);

  // The forming bar is folded while its ticks are read, in order, so a busy
  // current bucket costs no list of its ticks.
  tickbin::BarAccumulator fold(g);
  const std::uint64_t first = source.seek_ms(current);
  // With a tick file the ticks are read straight from its span. Other sources are asked tick by
  // tick, and each of those reads can fail.
  if (file != nullptr) {
    const auto ticks = file->ticks();
    for (std::uint64_t i = first; i < end; ++i) {
      const tickbin::Tick& t = ticks[static_cast<std::size_t>(i)];
      if (auto closed = fold.add_tick(t.time_ns, t.bid)) out.bars.push_back(*closed);
    }
  } else {
    for (std::uint64_t i = first; i < end; ++i) {
      const std::optional<tickbin::Tick> t = source.tick_at(i);
      if (!t) {
        ++unreadable;
        // Reading goes on after a bad tick so that the error can give the total. The incomplete
        // fold is never returned, since a count above zero fails the frame.
        continue;
      }
      if (auto closed = fold.add_tick(t->time_ns, t->bid)) out.bars.push_back(*closed);
    }
  }
  if (unreadable > 0) {
    return vd::unexpected(replay::ReplayError::io(std::to_string(unreadable) + " unreadable ticks or bar files"));
  }
  if (auto open = fold.take_open()) out.bars.push_back(*open);

  if (out.bars.size() > bar_limit) {
    // Drops the oldest bars: with a limit of 100 and 101 bars, the first one goes. This must come
    // before the source start is taken from the front bar.
    out.bars.erase(out.bars.begin(), out.bars.end() - static_cast<std::ptrdiff_t>(bar_limit));
  }
  out.source_start_ns = out.bars.empty() ? current : out.bars.front().start_ns;
  // The boundary is exclusive, so without one from the snapshot it lies 1 ns after the last tick.
  // A tick at the largest time keeps that time, as adding 1 would overflow.
  out.visible_end_ns = snapshot.visible_end_ns ? *snapshot.visible_end_ns
                                               : (last->time_ns == kI64Max ? kI64Max : last->time_ns + 1);
  // The last bar is still forming while the boundary lies before the end of its bucket. For a
  // bucket from 0 to 60 s, a last tick 1 ns before 60 s puts the boundary at exactly 60 s, and the
  // bar counts as complete.
  out.has_forming_bar = out.visible_end_ns < tickbin::bucket_end(g, current);
  return out;
}

// For example, 1,500,000 ns gives 1 ms and -1,500,000 ns gives -2 ms, so times before 1970 are not
// pulled towards zero.
wave_core::WaveBar to_wave_bar(const Bar& bar) {
  // Milliseconds rounded towards minus infinity.
  const std::int64_t ms = bar.start_ns / 1'000'000 - (bar.start_ns % 1'000'000 < 0 ? 1 : 0);
  return wave_core::WaveBar{ms, bar.open, bar.high, bar.low, bar.close, static_cast<double>(bar.tick_count)};
}

namespace {

// The bar checks in order, the engine's bars and, with `kGaps`, the market
// gap flag. For bars that follow each other bucket by bucket the next bucket's
// end is the current one's plus the width, which saves a division (or the
// calendar) at every bar; far down the range, where bucket starts are
// clamped, the end is worked out in full.
template <bool kGaps>
WaveCommandResult<CheckedFrameBars> check_bars(std::span<const Bar> bars, Granularity g) {
  CheckedFrameBars out;
  out.wave_bars.reserve(bars.size());
  const bool even = g != Granularity::MN1;
  // Calendar months differ in length, so they get width 0, which is never used because `even` is
  // false for them.
  const std::int64_t width = g == Granularity::W1 ? 7 * kNsPerDay : even ? tickbin::fixed_width_ns(g) : 0;
  std::int64_t end = 0;  // the end of the bucket of the bar before
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    // Equal starts fail as well as falling ones. Order is tested before prices bar by bar, so a
    // bad price in an earlier bar is still reported ahead of an order fault in a later one.
    if (i > 0 && b.start_ns <= bars[i - 1].start_ns) {
      return vd::unexpected(report(Code::NonMonotonicBars, "primary bars are not strictly time ordered"));
    }
    const bool ok = finite_ohlc(b) && b.low <= std::min(b.open, b.close) && std::max(b.open, b.close) <= b.high &&
                    b.low <= b.high;
    if (!ok) return vd::unexpected(report(Code::InvalidBarData, "primary frame contains invalid OHLC data"));
    out.wave_bars.push_back(to_wave_bar(b));
    if constexpr (kGaps) {
      // With a width of 60 s and a bar at 0, `end` is 60 s: a next bar at 60 s follows directly,
      // one at 120 s marks a gap. The first bar has no predecessor and is skipped, so the initial
      // 0 in `end` is never compared.
      if (i > 0 && b.start_ns > end) out.market_gap = true;
      // Adding the width is right only when this bar starts exactly where the bucket before it
      // ended. After a gap, the end is worked out afresh from the bar's own start.
      end = even && i > 0 && b.start_ns == end && end > kI64Min / 2 ? saturating_add(end, width) : tickbin::bucket_end(g, b.start_ns);
    }
  }
  return out;
}

}  // namespace

WaveCommandResult<std::vector<wave_core::WaveBar>> validate_frame_bars(std::span<const Bar> bars) {
  // The granularity passed here has no influence on the result, since only the gap test, which is
  // compiled out, makes use of it.
  auto checked = check_bars<false>(bars, Granularity::M1);
  if (!checked) return vd::unexpected(std::move(checked).error());
  return std::move(checked->wave_bars);
}

WaveCommandResult<CheckedFrameBars> check_frame_bars(std::span<const Bar> bars, Granularity g) {
  return check_bars<true>(bars, g);
}

// The byte layout is part of the result: any change to the tag, the field order or the widths
// gives a different fingerprint for the same bars.
std::string source_fingerprint(std::span<const Bar> bars) {
  vd::Sha256 sha;
  sha.update(kSourceBarsTag);
  // The length is given explicitly because a zero byte read as a C string would count as empty.
  sha.update("\0", 1);
  sha.update_u64_le(bars.size());
  // 44 bytes a bar, gathered per batch of bars so the digest is fed in large
  // pieces without a buffer of the whole frame.
  constexpr std::size_t kBatch = 64;
  std::array<unsigned char, 44 * kBatch> buf{};
  std::size_t used = 0;
  const auto put = [&](std::uint64_t v, int bytes) {
    // Lowest byte first whatever the machine's own order: 0x0102 written as two bytes gives 02 01.
    for (int k = 0; k < bytes; ++k) buf[used++] = static_cast<unsigned char>(v >> (8 * k));
  };
  for (const Bar& b : bars) {
    // The copy relies on Bar keeping start, open, high, low and close in that order in its first
    // 40 bytes, with the tick count right behind them. Both branches have to produce the same
    // bytes, or fingerprints would differ between platforms.
    if constexpr (std::endian::native == std::endian::little && offsetof(Bar, tick_count) == 40) {
      // The record's first 44 bytes are already the fingerprinted form.
      std::memcpy(buf.data() + used, &b, 44);
      used += 44;
    } else {
      put(static_cast<std::uint64_t>(b.start_ns), 8);
      put(std::bit_cast<std::uint64_t>(b.open), 8);
      put(std::bit_cast<std::uint64_t>(b.high), 8);
      put(std::bit_cast<std::uint64_t>(b.low), 8);
      put(std::bit_cast<std::uint64_t>(b.close), 8);
      put(b.tick_count, 4);
    }
    // The buffer holds exactly 64 bars of 44 bytes, 2816 in all, so it fills at the end of a bar
    // and no bar is split or written past the end.
    if (used == buf.size()) {
      sha.update(buf.data(), used);
      used = 0;
    }
  }
  // Feeds the rest: of 70 bars, 64 went in as one batch and the last 6 leave 264 bytes. After a
  // whole number of batches, or without bars, the rest is 0 bytes.
  sha.update(buf.data(), used);
  return sha.finish_hex();
}

WaveCommandResult<std::optional<LoadedWaveFrame>> prepare_frame(const ReplayCursorSnapshot& snapshot,
                                                                const FrameRequest& request) {
  const bool primary = request.role == WaveFrameRole::Primary;
  // The cap lowers large limits only. A limit of 0 stays 0 and makes the load fail.
  auto loaded = load_primary_frame(snapshot, request.granularity, std::min(request.bar_limit, kMaxFrameBars));
  if (!loaded) {
    if (primary) return vd::unexpected(WaveCommandError::from_frame_error(std::move(loaded).error()));
    // An empty optional is a success, so the caller can go on without this higher or lower frame.
    return std::optional<LoadedWaveFrame>{};
  }
  ReplayFrameBars bars = std::move(loaded).value();
  if (bars.bars.size() < kMinPrimaryBars) {
    if (primary) {
      return vd::unexpected(WaveCommandError::user_action(Code::InsufficientPrimaryBars,
                                                          "primary frame requires at least 16 visible bars"));
    }
    return std::optional<LoadedWaveFrame>{};
  }
  // The checks and the fingerprint read the bars side by side: each is a
  // pass over all of them, and the fingerprint's digest, the longest step of
  // the loading, cannot be split. The digest comes first, so the calling
  // thread starts it at once and a helper that starts late delays only the
  // checks.
  std::optional<WaveCommandResult<CheckedFrameBars>> checked;
  // Each part writes its own variable and both only read the bars, so no lock is needed. The bars
  // must not be moved or changed until run_each has returned.
  std::string fingerprint;
  run_each(2, 2, [&](std::size_t part) {
    if (part == 0) {
      fingerprint = source_fingerprint(bars.bars);
    } else {
      checked.emplace(check_frame_bars(bars.bars, request.granularity));
    }
  });
  // The dereference relies on the second part having filled `checked`. The fingerprint of bars
  // that fail is simply dropped.
  if (!*checked) return vd::unexpected(std::move(*checked).error());

  LoadedWaveFrame out;
  out.source_start_ns = bars.source_start_ns;
  out.visible_end_ns = bars.visible_end_ns;
  out.has_forming_bar = bars.has_forming_bar;
  out.wave_bars = std::move((*checked)->wave_bars);
  out.market_gap = (*checked)->market_gap;
  switch (wave_core::profile_scale(request.profile)) {
    case wave_core::PivotScale::Fast: out.warmup_bars = 18; break;
    case wave_core::PivotScale::Standard: out.warmup_bars = 20; break;
    case wave_core::PivotScale::Slow: out.warmup_bars = 24; break;
  }
  // Says that the lower frame does not reach back far enough to cover the requested start. A first
  // bar exactly at cover_start_ns still covers it, and without cover_check the flag stays false.
  out.lower_truncated =
      request.role == WaveFrameRole::Lower && request.cover_check && bars.source_start_ns > request.cover_start_ns;
  out.source_fingerprint = std::move(fingerprint);
  // Moved out last, after the fingerprint and the checks have finished reading the bars.
  out.source_bars = std::move(bars.bars);
  out.role = request.role;
  out.granularity = request.granularity;
  out.profile = request.profile;
  return std::optional<LoadedWaveFrame>{std::move(out)};
}

// ---- manual anchors ---------------------------------------------------------

std::optional<WaveAnchorLabel> parse_anchor_label(std::string_view text) {
  for (std::size_t i = 0; i < kAnchorLabels.size(); ++i) {
    // The match is exact and case-sensitive: "a" is a label, "A" is not.
    if (kAnchorLabels[i] == text) return static_cast<WaveAnchorLabel>(i);
  }
  return std::nullopt;
}

// There is no range check, so the label must be one of the enumerators, as those from
// parse_anchor_label are.
std::string_view anchor_label_text(WaveAnchorLabel label) { return kAnchorLabels[static_cast<std::size_t>(label)]; }

WaveCommandResult<std::vector<NormalizedManualAnchor>> normalize_manual_anchors(
    std::span<const WaveManualAnchorRequest> anchors, const ReplayFrameBars& frame, Granularity g, double tolerance) {
  const auto fail = [](Code code, std::string_view message) {
    return vd::unexpected(WaveCommandError::user_action(code, message));
  };
  if (anchors.empty() || anchors.size() > kMaxManualAnchors) {
    return fail(Code::InvalidManualAnchor, "manual anchor count must be inside 1..=256");
  }
  std::vector<NormalizedManualAnchor> out;
  out.reserve(anchors.size());
  std::optional<std::int64_t> earlier_ms;
  for (const WaveManualAnchorRequest& a : anchors) {
    // The id's length is counted in bytes, so a UTF-8 id may reach the limit with fewer
    // characters.
    if (a.anchor_id.empty() || a.anchor_id.size() > kMaxAnchorIdBytes || !std::isfinite(a.price)) {
      return fail(Code::InvalidManualAnchor, "manual anchor id or price is invalid");
    }
    const auto exact_ns = checked_mul<std::int64_t>(a.time_ms, 1'000'000);
    // A positive time too large for nanoseconds lies after any boundary and is refused here. The
    // boundary is exclusive, so an anchor exactly on it fails too.
    if ((!exact_ns && a.time_ms > 0) || (exact_ns && *exact_ns >= frame.visible_end_ns)) {
      return fail(Code::AnchorAfterCursor, "manual anchor is at or after the visible replay boundary");
    }
    // Only a negative time can still have overflowed here; it becomes the smallest value and goes
    // on to the bar lookup like any early time.
    const std::int64_t time_ns = exact_ns ? *exact_ns : kI64Min;
    // Compares the milliseconds as given, because two very early times would both be clamped to
    // the same nanosecond value and look equal.
    if (earlier_ms && !(*earlier_ms < a.time_ms)) {
      return fail(Code::InvalidManualAnchor, "manual anchors must be strictly time ordered");
    }
    earlier_ms = a.time_ms;
    // The last bar starting at or before the anchor.
    auto after = std::upper_bound(frame.bars.begin(), frame.bars.end(), time_ns,
                                  [](std::int64_t t, const Bar& b) { return t < b.start_ns; });
    // A frame without bars ends here as well, which keeps the step back to the previous bar valid.
    if (after == frame.bars.begin()) {
      return fail(Code::AnchorOutsideData, "manual anchor predates the loaded primary frame");
    }
    const Bar& bar = *(after - 1);
    // The candidate may have ended before the anchor when there is a gap between bars, so its
    // bucket end is tested too. For prices, a low of 10 and a tolerance of 0.5 accept 9.5 and
    // refuse 9.4.
    if (time_ns >= tickbin::bucket_end(g, bar.start_ns) || a.price < bar.low - tolerance ||
        a.price > bar.high + tolerance) {
      return fail(Code::AnchorOutsideData, "manual anchor does not belong to the authoritative bar");
    }
    // The label is looked at last, so an anchor with both a wrong place and a wrong label is
    // reported for its place.
    const auto label = parse_anchor_label(a.label);
    if (!label) return fail(Code::InvalidManualAnchor, "manual anchor label is unsupported");
    // The stored index counts from the front of frame.bars and is meaningful only with that same
    // list of bars.
    out.push_back(NormalizedManualAnchor{a.anchor_id,
                                         static_cast<std::uint64_t>(after - 1 - frame.bars.begin()), a.time_ms,
                                         a.price, *label});
  }
  return out;
}

}  // namespace vd::wave_session
