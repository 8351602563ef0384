#include "chan_core/zhongshu.hpp"

#include <algorithm>
#include <cstdlib>

namespace vd::chan_core {

std::string_view structure_level_text(StructureLevel l) { return l == StructureLevel::Segment ? "segment" : "bi"; }

std::string_view zhongshu_lifecycle_text(ZhongshuLifecycle l) {
  switch (l) {
    case ZhongshuLifecycle::Forming: return "forming";
    case ZhongshuLifecycle::Extending: return "extending";
    case ZhongshuLifecycle::Expanded: return "expanded";
    case ZhongshuLifecycle::Completed: return "completed";
    case ZhongshuLifecycle::Broken: return "broken";
  }
  return "forming";
}

namespace zhongshu {
namespace {

constexpr ChanRuleEvidence passed_rule(std::string_view rule) { return {rule, ChanEvidenceStatus::Pass}; }

bool overlaps(double high_a, double low_a, double high_b, double low_b) {
  return std::min(high_a, high_b) > std::max(low_a, low_b);
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

void append_missing(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& id : from) {
    if (!contains(to, id)) to.push_back(id);
  }
}

// The first developing segment ends the usable prefix: nothing from it on is
// settled enough to open, extend or close a centre.
std::size_t usable_count(std::span<const ChanSegment> segments) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].state == ChanStructureState::Developing) return i;
  }
  return segments.size();
}

// Whether `leaving` ends outside the band on the side where `outside` lies
// (which lies wholly above or below it): it is the move that left the band.
bool ends_on_side_of(const ChanSegment& leaving, const ChanSegment& outside, double zg, double zd) {
  if (outside.low >= zg) return leaving.end_price >= zg;
  return leaving.end_price <= zd;
}

// Steps the scan over the usable segments and returns the centres in order,
// unmerged and unconfirmed.
std::vector<Zhongshu> scan(std::span<const ChanSegment> segments, bool v2) {
  std::vector<Zhongshu> found;
  const std::size_t usable = usable_count(segments);
  std::size_t i = 0;
  while (i + 2 < usable) {
    const ChanSegment& a = segments[i];
    const ChanSegment& b = segments[i + 1];
    const ChanSegment& c = segments[i + 2];
    const bool alternating = a.direction != ChanDirection::Unknown && b.direction != ChanDirection::Unknown &&
                             c.direction != ChanDirection::Unknown && a.direction != b.direction &&
                             b.direction != c.direction;
    const double zg = std::min({a.high, b.high, c.high});
    const double zd = std::max({a.low, b.low, c.low});
    if (!alternating || !(zg > zd)) {
      ++i;
      continue;
    }
    std::size_t x = i + 3;
    while (x < usable && overlaps(segments[x].high, segments[x].low, zg, zd)) ++x;
    if (x == usable) {
      // Open at the right edge: nothing after it can be searched yet.
      found.push_back(build_center(segments, v2, i, usable - 1, std::nullopt, zg, zd));
      break;
    }
    // Segment x is the first that lies wholly outside the band. In v2 a
    // segment starts where the one before it ended, so x is not the move that
    // left the band: it starts outside, where segment x - 1 carried price. v2
    // takes that segment as the exit (unless it is one of the core three), so
    // the exit runs the way price left and x is the pullback after it. With x
    // as the exit, an up exit would always lie below the band and a down exit
    // above it, and the divergences and buy and sell points read off the exit
    // could never occur.
    const std::size_t exit = v2 && x - 1 > i + 2 && ends_on_side_of(segments[x - 1], segments[x], zg, zd) ? x - 1 : x;
    found.push_back(build_center(segments, v2, i, exit - 1, exit, zg, zd));
    i = v2 ? exit : exit + 1;
  }
  return found;
}

void take_over_end(Zhongshu& p, const Zhongshu& q) {
  p.exit_segment_id = q.exit_segment_id;
  p.end_raw_index = q.end_raw_index;
  p.end_time_ms = q.end_time_ms;
  p.state = q.state;
  p.structurally_completed_at = q.structurally_completed_at;
  p.lifecycle = ZhongshuLifecycle::Expanded;
  p.revision = saturating_revision(std::uint64_t{p.revision} + q.revision + 1);
}

// v2: the band widens to both bands and the record covers every segment from
// p's first to q's last, including any between the two centres.
void merge_widening(std::span<const ChanSegment> segments, Zhongshu& p, const Zhongshu& q) {
  // Every centre built here covers at least three segments; one that does not
  // is left unmerged, and the analysis's result check reports it as an error.
  if (p.source_segment_indices.empty() || q.source_segment_indices.empty()) return;
  append_missing(p.component_center_ids, q.component_center_ids);
  const std::size_t first = p.source_segment_indices.front();
  const std::size_t last = q.source_segment_indices.back();
  std::vector<std::size_t> indices;
  std::vector<std::string> ids, core, extension;
  double gg = segments[first].high;
  double dd = segments[first].low;
  for (std::size_t k = first; k <= last; ++k) {
    const ChanSegment& s = segments[k];
    indices.push_back(k);
    ids.push_back(s.id);
    if (contains(p.core_segment_ids, s.id) || contains(q.core_segment_ids, s.id)) core.push_back(s.id);
    if (contains(p.extension_segment_ids, s.id) || contains(q.extension_segment_ids, s.id)) {
      extension.push_back(s.id);
    }
    gg = std::max(gg, s.high);
    dd = std::min(dd, s.low);
  }
  p.source_segment_indices = std::move(indices);
  p.source_segment_ids = std::move(ids);
  p.core_segment_ids = std::move(core);
  p.extension_segment_ids = std::move(extension);
  p.zg = std::max(p.zg, q.zg);
  p.zd = std::min(p.zd, q.zd);
  p.gg = gg;
  p.dd = dd;
  p.evidence.push_back(passed_rule("ZS-V2-H-002"));
  p.evidence.push_back(passed_rule("ZS-V2-H-003"));
}

// v1: the band narrows to the common part; segments between the two centres
// (the exit of p) stay uncovered.
void merge_narrowing(Zhongshu& p, const Zhongshu& q) {
  p.component_center_ids.insert(p.component_center_ids.end(), q.component_center_ids.begin(),
                                q.component_center_ids.end());
  p.source_segment_indices.insert(p.source_segment_indices.end(), q.source_segment_indices.begin(),
                                  q.source_segment_indices.end());
  std::sort(p.source_segment_indices.begin(), p.source_segment_indices.end());
  p.source_segment_indices.erase(std::unique(p.source_segment_indices.begin(), p.source_segment_indices.end()),
                                 p.source_segment_indices.end());
  append_missing(p.source_segment_ids, q.source_segment_ids);
  append_missing(p.core_segment_ids, q.core_segment_ids);
  append_missing(p.extension_segment_ids, q.extension_segment_ids);
  p.zg = std::min(p.zg, q.zg);
  p.zd = std::max(p.zd, q.zd);
  p.gg = std::max(p.gg, q.gg);
  p.dd = std::min(p.dd, q.dd);
}

std::vector<Zhongshu> merge(std::span<const ChanSegment> segments, bool v2, std::vector<Zhongshu> found) {
  std::vector<Zhongshu> merged;
  merged.reserve(found.size());
  for (Zhongshu& q : found) {
    if (merged.empty() || !overlaps(q.zg, q.zd, merged.back().zg, merged.back().zd)) {
      merged.push_back(std::move(q));
      continue;
    }
    Zhongshu& p = merged.back();
    if (v2) {
      merge_widening(segments, p, q);
    } else {
      merge_narrowing(p, q);
    }
    take_over_end(p, q);
    p.zz = (p.zg + p.zd) * 0.5;
  }
  return merged;
}

void confirm(std::vector<Zhongshu>& centres) {
  for (std::size_t k = 0; k + 1 < centres.size(); ++k) {
    Zhongshu& c = centres[k];
    const Zhongshu& next = centres[k + 1];
    if (c.state != ChanStructureState::StructurallyComplete || next.state == ChanStructureState::Developing) continue;
    c.state = ChanStructureState::Confirmed;
    c.confirmed_at = next.structurally_completed_at;
    c.revision = saturating_revision(std::uint64_t{c.revision} + 1);
  }
}

}  // namespace

Zhongshu build_center(std::span<const ChanSegment> segments, bool v2, std::size_t first, std::size_t last,
                      std::optional<std::size_t> exit, double zg, double zd) {
  Zhongshu z;
  z.id = "chan-zs-" + std::string(v2 ? "v2" : "v1") + "-segment-" + segments[first].id + "-" +
         segments[first + 2].id;
  z.level = StructureLevel::Segment;
  z.component_center_ids = {z.id};
  z.gg = segments[first].high;
  z.dd = segments[first].low;
  for (std::size_t k = first; k <= last; ++k) {
    const ChanSegment& s = segments[k];
    z.source_segment_indices.push_back(k);
    z.source_segment_ids.push_back(s.id);
    (k <= first + 2 ? z.core_segment_ids : z.extension_segment_ids).push_back(s.id);
    z.gg = std::max(z.gg, s.high);
    z.dd = std::min(z.dd, s.low);
  }
  z.zg = zg;
  z.zd = zd;
  z.zz = (zg + zd) * 0.5;
  if (first > 0) z.entry_segment_id = segments[first - 1].id;
  z.start_raw_index = segments[first].start_raw_index;
  z.start_time_ms = segments[first].start_time_ms;
  z.end_raw_index = segments[last].end_raw_index;
  z.end_time_ms = segments[last].end_time_ms;
  const std::size_t extensions = last - first - 2;
  if (exit) {
    const ChanSegment& e = segments[*exit];
    z.exit_segment_id = e.id;
    z.state = ChanStructureState::StructurallyComplete;
    z.lifecycle = ZhongshuLifecycle::Completed;
    // The exit's own completion moment when it has one, else its
    // confirmation; index and time are each chosen on their own.
    z.structurally_completed_at.raw_index = e.structurally_completed_at.raw_index
                                                ? e.structurally_completed_at.raw_index
                                                : e.confirmed_at.raw_index;
    z.structurally_completed_at.time_ms =
        e.structurally_completed_at.time_ms ? e.structurally_completed_at.time_ms : e.confirmed_at.time_ms;
  } else {
    z.state = ChanStructureState::Developing;
    z.lifecycle = extensions > 0 ? ZhongshuLifecycle::Extending : ZhongshuLifecycle::Forming;
  }
  z.revision = saturating_revision(extensions + (exit ? 1 : 0));
  z.evidence = {passed_rule("ZS-H-001"), passed_rule("ZS-H-002"), passed_rule("ZS-H-003"), passed_rule("ZS-H-004"),
                passed_rule("ZS-H-005")};
  if (v2) z.evidence.push_back(passed_rule("ZS-V2-H-001"));
  return z;
}

std::vector<Zhongshu> build_zhongshus(std::span<const ChanSegment> segments, bool v2) {
  auto centres = merge(segments, v2, scan(segments, v2));
  confirm(centres);
  return centres;
}

}  // namespace zhongshu
}  // namespace vd::chan_core
