#include "chan_core/trend.hpp"

#include <algorithm>
#include <unordered_set>

#include "segment_detail.hpp"

namespace vd::chan_core {

std::string_view trend_kind_text(TrendKind k) {
  switch (k) {
    case TrendKind::Uptrend:
      return "uptrend";
    case TrendKind::Downtrend:
      return "downtrend";
    case TrendKind::Consolidation:
      break;
  }
  return "consolidation";
}

namespace zhongshu {
namespace {

using State = ChanStructureState;
using segment::detail::lowered;

enum class Step : std::uint8_t { None, Up, Down };

// Bands that touch take no step.
Step step(const Zhongshu& a, const Zhongshu& b) {
  if (b.zd > a.zg) return Step::Up;
  if (a.zd > b.zg) return Step::Down;
  return Step::None;
}

// Each member on its own: the first moment's value when present, else the
// second's.
ChanMoment first_present(const ChanMoment& a, const ChanMoment& b) {
  return {a.raw_index ? a.raw_index : b.raw_index, a.time_ms ? a.time_ms : b.time_ms};
}

void pass(ChanEvidence& evidence, std::string_view rule) { evidence.push_back({rule}); }

// The checks a second-generation trend makes before it reads the segments
// its centres name.
std::optional<ChanError> check_lineage(std::span<const Zhongshu> centres, std::span<const ChanSegment> segments,
                                       std::size_t first, std::size_t last) {
  if (centres[first].source_segment_indices.empty() || centres[last].source_segment_indices.empty()) {
    return ChanError::broken_invariant("v2 trend center has source segments");
  }
  const std::size_t r = centres[first].source_segment_indices.front();
  const std::size_t s = centres[last].source_segment_indices.back();
  if (s < r || s >= segments.size()) return ChanError::broken_invariant("v2 trend source range must exist in the Segment stream");
  for (std::size_t c = first; c <= last; ++c) {
    const Zhongshu& z = centres[c];
    if (z.source_segment_indices.size() != z.source_segment_ids.size()) {
      return ChanError::broken_invariant("v2 center source indices and IDs must stay aligned");
    }
    for (std::size_t k = 0; k < z.source_segment_indices.size(); ++k) {
      const std::size_t i = z.source_segment_indices[k];
      if (i >= segments.size() || segments[i].id != z.source_segment_ids[k]) {
        return ChanError::broken_invariant("v2 center lineage must refer to the supplied Segment stream");
      }
    }
  }
  return std::nullopt;
}

Result<Trend, ChanError> build_trend(std::span<const Zhongshu> centres,
                                     std::optional<std::span<const ChanSegment>> segments, ChanGeneration g,
                                     std::size_t first, std::size_t last, TrendKind kind) {
  Trend t;
  t.kind = kind;
  t.direction = kind == TrendKind::Uptrend     ? ChanDirection::Up
                : kind == TrendKind::Downtrend ? ChanDirection::Down
                                               : ChanDirection::Unknown;
  for (std::size_t c = first; c <= last; ++c) t.center_ids.push_back(centres[c].id);
  if (segments) {
    if (auto e = check_lineage(centres, *segments, first, last)) return unexpected(std::move(*e));
    const std::size_t r = centres[first].source_segment_indices.front();
    const std::size_t s = centres[last].source_segment_indices.back();
    const ChanSegment& a = (*segments)[r];
    const ChanSegment& b = (*segments)[s];
    t.start_raw_index = a.start_raw_index;
    t.start_time_ms = a.start_time_ms;
    t.end_raw_index = b.end_raw_index;
    t.end_time_ms = b.end_time_ms;
    t.high = a.high;
    t.low = a.low;
    for (std::size_t i = r; i <= s; ++i) {
      const ChanSegment& seg = (*segments)[i];
      t.segment_ids.push_back(seg.id);
      t.high = std::max(t.high, seg.high);
      t.low = std::min(t.low, seg.low);
    }
  } else {
    std::unordered_set<std::string_view> seen;
    for (std::size_t c = first; c <= last; ++c) {
      for (const std::string& id : centres[c].source_segment_ids) {
        if (seen.insert(id).second) t.segment_ids.push_back(id);
      }
    }
    t.start_raw_index = centres[first].start_raw_index;
    t.start_time_ms = centres[first].start_time_ms;
    t.end_raw_index = centres[last].end_raw_index;
    t.end_time_ms = centres[last].end_time_ms;
    t.high = centres[first].gg;
    t.low = centres[first].dd;
    for (std::size_t c = first; c <= last; ++c) {
      t.high = std::max(t.high, centres[c].gg);
      t.low = std::min(t.low, centres[c].dd);
    }
  }
  const std::string_view kind_word = kind == TrendKind::Uptrend     ? "Uptrend"
                                     : kind == TrendKind::Downtrend ? "Downtrend"
                                                                    : "Consolidation";
  t.id = lowered("chan-trend-" + std::string(generation_tag(g)) + "-" + std::string(kind_word) + "-" +
                 centres[first].id + "-" + centres[last].id);
  const Zhongshu& end = centres[last];
  if (end.state == State::Developing) {
    t.state = State::Developing;
  } else {
    t.state = State::StructurallyComplete;
    t.structurally_completed_at = first_present(end.structurally_completed_at, end.confirmed_at);
  }
  t.revision = saturating_revision((last - first) + (t.state == State::StructurallyComplete ? 1 : 0));
  pass(t.evidence, kind == TrendKind::Consolidation ? "TR-H-001" : "TR-H-002");
  if (segments) {
    pass(t.evidence, "TR-V2-H-001");
    pass(t.evidence, "TR-V2-H-002");
  }
  return t;
}

// Confirms each trend but the last by the centre that follows it.
void confirm_trends(std::vector<Trend>& trends, std::span<const Zhongshu> centres, bool with_segments) {
  for (std::size_t i = 0; i + 1 < trends.size(); ++i) {
    Trend& t = trends[i];
    const Trend& next = trends[i + 1];
    std::size_t pos = 0;
    if (with_segments && !next.center_ids.empty() && next.center_ids.front() == t.center_ids.back()) pos = 1;
    if (pos >= next.center_ids.size()) continue;
    const auto following = std::find_if(centres.begin(), centres.end(),
                                         [&](const Zhongshu& z) { return z.id == next.center_ids[pos]; });
    if (following == centres.end()) continue;
    if (t.state != State::StructurallyComplete || following->state == State::Developing) continue;
    t.state = State::Confirmed;
    t.confirmed_at = first_present(following->structurally_completed_at, following->confirmed_at);
    t.revision = saturating_revision(std::uint64_t{t.revision} + 1);
    pass(t.evidence, "TR-H-004");
    if (with_segments) pass(t.evidence, "TR-V2-H-003");
  }
}

}  // namespace

Result<std::vector<Trend>, ChanError> build_trends(std::span<const Zhongshu> centres,
                                                   std::optional<std::span<const ChanSegment>> segments,
                                                   ChanGeneration g) {
  std::vector<Trend> trends;
  const std::size_t n = centres.size();
  auto emit = [&](std::size_t first, std::size_t last, TrendKind kind) -> std::optional<ChanError> {
    auto t = build_trend(centres, segments, g, first, last, kind);
    if (!t) return std::move(t).error();
    trends.push_back(std::move(t).value());
    return std::nullopt;
  };
  for (std::size_t i = 0; i < n;) {
    const Step first_step = i + 1 < n ? step(centres[i], centres[i + 1]) : Step::None;
    if (first_step == Step::None) {
      if (auto e = emit(i, i, TrendKind::Consolidation)) return unexpected(std::move(*e));
      ++i;
      continue;
    }
    std::size_t k = i + 1;
    while (k + 1 < n && step(centres[k], centres[k + 1]) == first_step) ++k;
    if (auto e = emit(i, k, first_step == Step::Up ? TrendKind::Uptrend : TrendKind::Downtrend)) {
      return unexpected(std::move(*e));
    }
    i = segments && k + 1 < n ? k : k + 1;
  }
  confirm_trends(trends, centres, segments.has_value());
  return trends;
}

}  // namespace zhongshu
}  // namespace vd::chan_core
