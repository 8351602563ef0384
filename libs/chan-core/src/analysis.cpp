/*
 * Runs the raw bars through nine stages, later ones reading what earlier ones left in a single
 * ChanAnalysis, and hands that record out only after its structures have been checked against each
 * other. An error from the combined bars, the trends or the buy and sell points ends the run at
 * once, and a failed check is returned the same way, so a caller gets either a finished record or
 * an error. The checks only read the record and go from the bottom layer up, since strokes name
 * fractals, segments count strokes and centres index segments.
 */
#include "chan_core/analysis.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace vd::chan_core {
namespace {

// Gives the error as an optional so that a check can return it directly. The number is chosen by
// the caller: mostly a position in a list, but a raw index or a count in a few places.
std::optional<ChanError> broken(std::string what, std::size_t index) {
  return ChanError::broken_invariant(what + " at " + std::to_string(index));
}

std::optional<ChanError> check_combined(const ChanAnalysis& a) {
  // The first raw index not covered yet. Bars over raw 0..0, 1..3 and 4..4 move it to 1, 4 and 5,
  // which must equal the raw bar count; with no raw bars and no combined bars it stays 0 and
  // passes.
  std::size_t next_raw = 0;
  for (std::size_t i = 0; i < a.combined_bars.size(); ++i) {
    const CombinedBar& b = a.combined_bars[i];
    if (b.logical_index != i || b.start_raw_index != next_raw || b.end_raw_index < b.start_raw_index) {
      return broken("combined bars do not cover the raw bars in order", i);
    }
    // Every bar but the last must be confirmed and the last must not be, so for three bars the
    // flags read true, true, false.
    if (b.low > b.high || b.confirmed != (i + 1 < a.combined_bars.size())) {
      return broken("combined bar out of shape", i);
    }
    next_raw = b.end_raw_index + 1;
  }
  if (next_raw != a.raw_bar_count) return broken("combined bars end before the raw bars", next_raw);
  return std::nullopt;
}

std::optional<ChanError> check_fractals(const ChanAnalysis& a) {
  const Fractal* last_confirmed = nullptr;
  std::size_t candidates = 0;
  for (std::size_t i = 0; i < a.fractals.size(); ++i) {
    const Fractal& f = a.fractals[i];
    // Both neighbours must exist, so with 10 combined bars the index has to lie in 1..8. Adding
    // one on the left instead of subtracting one from the size keeps an empty bar list from
    // wrapping round.
    if (f.combined_index == 0 || f.combined_index + 1 >= a.combined_bars.size()) {
      return broken("fractal without neighbours", i);
    }
    if (i > 0 && f.combined_index <= a.fractals[i - 1].combined_index) return broken("fractals out of order", i);
    // Counted here because the next line skips everything that is not confirmed.
    if (f.state == ChanStructureState::Candidate) ++candidates;
    if (f.state != ChanStructureState::Confirmed) continue;
    // Kinds alternate among the confirmed fractals only; records in other states between two of
    // them are passed over.
    if (last_confirmed != nullptr && last_confirmed->kind == f.kind) return broken("confirmed fractals repeat a kind", i);
    last_confirmed = &f;
  }
  if (candidates > 1) return broken("more than one candidate fractal", candidates);
  return std::nullopt;
}

std::optional<ChanError> check_bis(const ChanAnalysis& a, std::uint64_t min_span) {
  // The keys are views into ids held by the analysis, so they stay valid while it is left
  // unchanged. Of a repeated id the first fractal is kept.
  std::unordered_map<std::string_view, const Fractal*> by_id;
  by_id.reserve(a.fractals.size());
  for (const Fractal& f : a.fractals) by_id.emplace(f.id, &f);
  for (std::size_t i = 0; i < a.bis.size(); ++i) {
    const Stroke& s = a.bis[i];
    const auto start = by_id.find(s.start_fractal_id);
    const auto end = by_id.find(s.end_fractal_id);
    if (start == by_id.end() || end == by_id.end()) return broken("stroke names an unknown fractal", i);
    if (start->second->kind == end->second->kind || s.direction == ChanDirection::Unknown) {
      return broken("stroke joins fractals of one kind", i);
    }
    if (s.combined_span < min_span) return broken("stroke shorter than the minimum span", i);
    // A stroke starts on the very fractal that ended the one before it, so the strokes form one
    // unbroken line.
    if (i > 0 && a.bis[i - 1].end_fractal_id != s.start_fractal_id) return broken("strokes do not chain", i);
    const bool last = i + 1 == a.bis.size();
    if (s.state == ChanStructureState::Developing && !last) return broken("developing stroke before the last", i);
  }
  return std::nullopt;
}

std::optional<ChanError> check_segments(const ChanAnalysis& a) {
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    const ChanSegment& s = a.segments[i];
    // A segment covers at least three strokes and has one id for each: strokes 4..6 need exactly
    // three ids. The first test also rejects any segment when there are no strokes.
    if (s.end_bi_index >= a.bis.size() || s.end_bi_index < s.start_bi_index + 2 ||
        s.bi_ids.size() != s.end_bi_index - s.start_bi_index + 1 || s.direction == ChanDirection::Unknown) {
      return broken("segment out of shape", i);
    }
    // Strokes may be left out between two segments, but none may belong to both.
    if (i > 0 && s.start_bi_index <= a.segments[i - 1].end_bi_index) return broken("segments overlap", i);
    if (s.state == ChanStructureState::Developing && i + 1 < a.segments.size()) {
      return broken("developing segment before the last", i);
    }
  }
  return std::nullopt;
}

// Centres cover known segments in ascending order, have a band of positive
// height inside their price range, and only the last one is open.
std::optional<ChanError> check_zhongshus(const ChanAnalysis& a) {
  for (std::size_t i = 0; i < a.zhongshus.size(); ++i) {
    const Zhongshu& z = a.zhongshus[i];
    const auto& idx = z.source_segment_indices;
    // The size test comes first because back() needs a non-empty list. Writing !(zg > zd) rather
    // than zg <= zd makes a band with a NaN edge fail too.
    if (idx.size() < 3 || idx.back() >= a.segments.size() || !std::is_sorted(idx.begin(), idx.end()) ||
        idx.size() != z.source_segment_ids.size() || !(z.zg > z.zd) || z.gg < z.zg || z.dd > z.zd) {
      return broken("centre out of shape", i);
    }
    if (z.state == ChanStructureState::Developing && i + 1 < a.zhongshus.size()) {
      return broken("developing centre before the last", i);
    }
  }
  return std::nullopt;
}

// Only the last trend may be open.
std::optional<ChanError> check_trends(const ChanAnalysis& a) {
  // Adding one to i keeps an empty list from wrapping, which size() - 1 would do.
  for (std::size_t i = 0; i + 1 < a.trends.size(); ++i) {
    if (a.trends[i].state == ChanStructureState::Developing) return broken("developing trend before the last", i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ChanError> check_invariants(const ChanAnalysis& a, std::uint64_t min_span) {
  // The first failure is returned, so the error names the lowest layer that broke rather than one
  // built on top of it.
  if (auto e = check_combined(a)) return e;
  if (auto e = check_fractals(a)) return e;
  if (auto e = check_bis(a, min_span)) return e;
  if (auto e = check_segments(a)) return e;
  if (auto e = check_zhongshus(a)) return e;
  if (auto e = check_trends(a)) return e;
  if (a.momentum.size() != a.raw_bar_count) return broken("momentum points do not match the raw bars", a.momentum.size());
  // Only the second generation's branch in analyze fills these two fields, so a first generation
  // record must leave them empty.
  if (a.generation == ChanGeneration::V1 &&
      (a.current_segment_hypothesis.has_value() || !a.segment_hypothesis_history.empty())) {
    return broken("first generation with segment hypotheses", 0);
  }
  return std::nullopt;
}

Result<ChanAnalysis, ChanError> analyze(std::span<const ChanRawBar> raw, std::uint64_t min_span,
                                        ChanGeneration generation) {
  // The span counts both end bars, so 3 is the smallest value that leaves a bar between the two
  // fractals: combined indices 5 and 7 give 7 - 5 + 1 = 3.
  if (min_span < 3) return unexpected(ChanError::stroke_span_too_small());

  ChanAnalysis a;
  a.generation = generation;
  a.algorithm_version = algorithm_version(generation);
  a.rule_profile = rule_profile(generation);
  a.raw_bar_count = raw.size();

  // 1. Combined bars; the only stage that can refuse the input.
  auto combined = combined::build_combined_bars(raw);
  if (!combined) return unexpected(std::move(combined).error());
  a.combined_bars = std::move(combined).value();

  // 2. Fractals, with confirmation and replacement settled.
  a.fractals = fractal::detect_fractals(a.combined_bars);

  // 3. Strokes between the chosen endpoints, then the developing one.
  const auto endpoints = bi::select_endpoints(a.fractals, a.combined_bars, min_span, generation);
  a.bis = bi::build_bis(a.fractals, endpoints, generation);
  // Goes in last, because check_bis accepts a developing stroke only at the end of the list.
  if (auto developing = bi::developing_bi(a.fractals, a.combined_bars, endpoints, min_span, generation)) {
    a.bis.push_back(std::move(*developing));
  }

  // 4. Segments. The first generation chains them from stroke 0; the second
  // replays the strokes through its segment hypotheses.
  if (generation == ChanGeneration::V1) {
    a.segments = segment::chain_segments_v1(a.bis);
  } else {
    auto replay = segment::replay_segment_hypotheses(a.bis);
    a.segments = std::move(replay.segments);
    a.current_segment_hypothesis = std::move(replay.current);
    a.segment_hypothesis_history = std::move(replay.history);
  }

  // 5. Centres over the segments.
  a.zhongshus = zhongshu::build_zhongshus(a.segments, generation == ChanGeneration::V2);

  // 6. Trends over the centres; the second generation also reads the
  // segments the centres name.
  auto trends = zhongshu::build_trends(
      a.zhongshus,
      generation == ChanGeneration::V2 ? std::optional(std::span<const ChanSegment>(a.segments)) : std::nullopt,
      generation);
  if (!trends) return unexpected(std::move(trends).error());
  a.trends = std::move(trends).value();

  // 7. Momentum over every raw bar.
  a.momentum = compute_momentum(raw);

  // 8. Divergences around the centres; the second generation's rules also
  // read the trends.
  a.divergences = divergence::detect_divergences(
      raw, a.momentum, a.segments, a.zhongshus,
      generation == ChanGeneration::V2 ? std::optional(std::span<const Trend>(a.trends)) : std::nullopt, generation);

  // 9. Buy and sell points; the second generation checks them against the
  // raw bars after their events.
  auto points = bsp::detect_buy_sell_points(raw, a.segments, a.zhongshus, a.trends, a.divergences,
                                            generation == ChanGeneration::V2);
  if (!points) return unexpected(std::move(points).error());
  a.buy_sell_points = std::move(points).value();

  // Takes the same min_span that chose the strokes, since the check measures each stroke against
  // it.
  if (auto error = check_invariants(a, min_span)) return unexpected(std::move(*error));
  return a;
}

}  // namespace vd::chan_core
