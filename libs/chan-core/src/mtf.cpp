/*
 * Checks a base timeframe and its higher ones, groups the raw bars into one frame per timeframe,
 * runs the single-timeframe analysis on each frame and joins the resulting structures into a
 * forest of nodes. Frames are handled from shortest to longest duration. NodeBuilder turns each
 * frame's structures into nodes whose ranges are stated in raw bar indexes, the common scale that
 * lets link_nodes compare frames. Linking runs only after the nodes of all frames exist, because
 * parents and children are held as positions in one shared vector. Nodes left without a parent
 * become the roots.
 */
#include "chan_core/mtf.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "chan_core/combined.hpp"
#include "common/white_space.hpp"
#include "segment_detail.hpp"

namespace vd::chan_core {

std::string_view structure_kind_text(ChanStructureKind k) {
  static constexpr std::string_view kTexts[] = {"fractal",  "bi",         "segment",     "zhongshu",
                                                "trend",    "divergence", "buySellPoint"};
  // Indexed by the enumerator's numeric value, so the texts must stand in that order; a new or
  // moved kind has to be changed here and in kind_name alike.
  return kTexts[static_cast<int>(k)];
}

std::string_view parent_link_state_text(ParentLinkState s) {
  switch (s) {
    case ParentLinkState::Active:
      return "active";
    case ParentLinkState::ParentInvalidated:
      return "parentInvalidated";
    case ParentLinkState::None:
      break;
  }
  return "";
}

namespace mtf {
namespace {

using Kind = ChanStructureKind;
using segment::detail::lowered;

// An addition can only overflow when both operands have the same sign, so the sign of b alone
// picks the limit: the largest value plus 1 stays the largest value.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) {
    // Operands of different sign overflow downwards, those of equal sign upwards.
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return r;
}

// Rounded towards negative infinity.
std::int64_t bucket_of(std::int64_t time_ms, std::int64_t duration_ms) {
  // Integer division drops the fraction towards zero, so negative times need a step down. With a
  // duration of 60000, time -1 gives quotient 0 and remainder -1, hence bucket -1; time -60000 has
  // no remainder and stays in bucket -1. The duration must be positive.
  std::int64_t q = time_ms / duration_ms;
  if (time_ms % duration_ms != 0 && time_ms < 0) --q;
  return q;
}

// A duration of at least 1 is what keeps the divisions in bucket_of and the remainder test in
// check_timeframes defined. A blank id is reported ahead of a bad duration.
std::optional<ChanError> check_spec(const TimeframeSpec& spec) {
  if (is_blank(spec.id)) return ChanError::blank_timeframe_id();
  if (spec.duration_ms < 1) return ChanError::non_positive_duration(spec.duration_ms);
  return std::nullopt;
}

// Repeats are found through maps, so a request with many timeframes costs
// linear time; the error is the one against the earliest repeated entry.
std::optional<ChanError> check_timeframes(const TimeframeSpec& base, std::span<const TimeframeSpec> higher) {
  if (auto e = check_spec(base)) return e;
  // Both maps hold the position of the first entry with that key: 0 for the base, i + 1 for
  // higher[i]. The string views point into the specs, which outlive this call.
  std::unordered_map<std::string_view, std::size_t> ids{{base.id, 0}};
  std::unordered_map<std::int64_t, std::size_t> durations{{base.duration_ms, 0}};
  for (std::size_t i = 0; i < higher.size(); ++i) {
    const TimeframeSpec& spec = higher[i];
    if (auto e = check_spec(spec)) return e;
    const auto id = ids.find(spec.id);
    const auto duration = durations.find(spec.duration_ms);
    // When id and duration both repeat, the one seen earlier is reported, and the id wins a tie.
    // If the id matches position 2 and the duration position 1, the test fails and the duration is
    // reported below.
    if (id != ids.end() && (duration == durations.end() || id->second <= duration->second)) {
      return ChanError::repeated_timeframe(spec.id);
    }
    if (duration != durations.end()) return ChanError::repeated_timeframe(std::to_string(spec.duration_ms));
    // Comes after the repeat checks, so a duration equal to the base counts as repeated and not as
    // a wrong multiple. Each higher duration is measured against the base only: with a base of
    // 60000, 90000 fails, while 300000 and 420000 may stand side by side.
    if (spec.duration_ms <= base.duration_ms || spec.duration_ms % base.duration_ms != 0) {
      return ChanError::higher_timeframe_not_multiple(spec.duration_ms, base.duration_ms);
    }
    ids.emplace(spec.id, i + 1);
    durations.emplace(spec.duration_ms, i + 1);
  }
  return std::nullopt;
}

// The timeframe as it appears inside node ids. Ids are lower-cased whole, so
// two timeframes whose ids differ only in letter case ("1m" and "1M") would
// give the same node ids; those carry their (distinct) durations as well.
std::vector<std::string> node_timeframe_parts(std::span<const ChanMtfFrame> frames) {
  std::unordered_map<std::string, int> count;
  for (const ChanMtfFrame& f : frames) ++count[lowered(f.timeframe.id)];
  std::vector<std::string> parts;
  for (const ChanMtfFrame& f : frames) {
    std::string part = lowered(f.timeframe.id);
    // "1m" at 60000 and "1M" at 2592000000 both lower to "1m" and become "1m@60000" and
    // "1m@2592000000". An id that is unique after lowering keeps its plain form.
    if (count[part] > 1) part += "@" + std::to_string(f.timeframe.duration_ms);
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string_view kind_name(Kind k) {
  // Same index rule as structure_kind_text. These words only reach node ids, where add lowers
  // them, so BuySellPoint appears as "buysellpoint".
  static constexpr std::string_view kNames[] = {"Fractal", "Bi",         "Segment",     "Zhongshu",
                                                "Trend",   "Divergence", "BuySellPoint"};
  return kNames[static_cast<int>(k)];
}

// Rank among parents of equal length: Bi, Segment, Zhongshu, BuySellPoint,
// Trend, Divergence, Fractal.
int kind_rank(Kind k) {
  // Only breaks ties in better_parent. Since link_nodes offers just the kinds that allowed_parent
  // accepts, BuySellPoint and Trend never meet there: the one is a parent outside V2, the other in
  // V2.
  switch (k) {
    case Kind::Bi:
      return 0;
    case Kind::Segment:
      return 1;
    case Kind::Zhongshu:
      return 2;
    case Kind::BuySellPoint:
      return 3;
    case Kind::Trend:
      return 4;
    case Kind::Divergence:
      return 5;
    case Kind::Fractal:
      break;
  }
  return 6;
}

bool allowed_parent(Kind k, bool v2) {
  return k == Kind::Bi || k == Kind::Segment || k == Kind::Zhongshu || (v2 ? k == Kind::Trend : k == Kind::BuySellPoint);
}

// Appends the nodes of one frame to a vector shared by all frames. It keeps references to the
// frame and to that vector, so both must outlive it; analyze_mtf uses it as a temporary for a
// single add_all call.
class NodeBuilder {
 public:
  NodeBuilder(const ChanMtfFrame& frame, std::string timeframe_part, ChanGeneration g,
              std::vector<ChanMtfNode>& nodes)
      : frame_(frame), part_(std::move(timeframe_part)), generation_(g), nodes_(nodes) {}

  void add(Kind kind, const std::string& structure_id, std::size_t s, std::size_t e, ChanDirection dir,
           ChanStructureState state) {
    // s and e index this frame's bars below, so a reversed range or one that ends past the last
    // bar yields no node at all.
    if (e < s || e >= frame_.bars.size()) return;
    ChanMtfNode n;
    n.id = lowered("chan-mtf-" + std::string(generation_tag(generation_)) + "-" + part_ + "-" +
                   std::string(kind_name(kind)) + "-" + structure_id);
    n.structure_id = structure_id;
    n.timeframe = frame_.timeframe.id;
    n.timeframe_duration_ms = frame_.timeframe.duration_ms;
    n.kind = kind;
    n.direction = dir;
    n.state = state;
    // Maps frame bars back to raw bars. If frame bars 2 and 4 cover raw bars 10-14 and 20-24, a
    // structure from 2 to 4 gets the raw range 10-24. Without this step, ranges of different
    // frames could not be compared in link_nodes.
    n.source_range = {frame_.bars[s].source_range.start_raw_index, frame_.bars[e].source_range.end_raw_index};
    n.source_time_range = {frame_.bars[s].source_time_range.start_time_ms,
                           frame_.bars[e].source_time_range.end_time_ms_exclusive};
    n.evidence = {{"MTF-H-001"}, {"MTF-H-004"}};
    if (generation_ == ChanGeneration::V2) n.evidence.push_back({"MTF-V2-H-001"});
    nodes_.push_back(std::move(n));
  }

  void add_all() {
    const ChanAnalysis& a = frame_.analysis;
    for (const Fractal& f : a.fractals) {
      add(Kind::Fractal, f.id, f.event_raw_index, f.event_raw_index, ChanDirection::Unknown, f.state);
    }
    for (const Stroke& b : a.bis) add(Kind::Bi, b.id, b.start_raw_index, b.end_raw_index, b.direction, b.state);
    // Lets buy and sell points find the segments they name. Keys and pointers refer to the frame's
    // own analysis, which is not changed while nodes are built.
    std::unordered_map<std::string_view, const ChanSegment*> segment_by_id;
    for (const ChanSegment& s : a.segments) {
      add(Kind::Segment, s.id, s.start_raw_index, s.end_raw_index, s.direction, s.state);
      segment_by_id[s.id] = &s;
    }
    for (const Zhongshu& z : a.zhongshus) {
      add(Kind::Zhongshu, z.id, z.start_raw_index, z.end_raw_index, ChanDirection::Unknown, z.state);
    }
    for (const Trend& t : a.trends) add(Kind::Trend, t.id, t.start_raw_index, t.end_raw_index, t.direction, t.state);
    for (const Divergence& d : a.divergences) {
      // The range runs from the start of the earlier leg to the end of the later one. A bullish
      // divergence is marked Down, whereas a buy point further below is marked Up.
      add(Kind::Divergence, d.id, d.earlier_leg.start_raw_index, d.later_leg.end_raw_index,
          d.kind == DivergenceKind::Bullish ? ChanDirection::Down : ChanDirection::Up, d.state);
    }
    for (const BuySellPoint& p : a.buy_sell_points) {
      // A buy or sell point has no range of its own here, so it takes the span of its source
      // segments: segments over bars 3-9 and 9-20 give 3-20. Ids without a segment in this frame
      // are passed over.
      std::optional<std::size_t> s;
      std::optional<std::size_t> e;
      for (const std::string& id : p.source_segment_ids) {
        const auto it = segment_by_id.find(id);
        if (it == segment_by_id.end()) continue;
        // value_or seeds the minimum and maximum with the first segment found.
        s = std::min(s.value_or(it->second->start_raw_index), it->second->start_raw_index);
        e = std::max(e.value_or(it->second->end_raw_index), it->second->end_raw_index);
      }
      // s and e are set together, so testing one is enough. A point with no segment found gets no
      // node.
      if (!s) continue;
      const bool buy = p.kind == BuySellPointKind::FirstBuy || p.kind == BuySellPointKind::SecondBuy ||
                       p.kind == BuySellPointKind::ThirdBuy;
      add(Kind::BuySellPoint, p.id, *s, *e, buy ? ChanDirection::Up : ChanDirection::Down, p.state);
    }
  }

 private:
  const ChanMtfFrame& frame_;
  std::string part_;
  ChanGeneration generation_;
  std::vector<ChanMtfNode>& nodes_;
};

// A better parent covers less, then has the lower kind rank, the smaller id,
// and comes earlier.
bool better_parent(const std::vector<ChanMtfNode>& nodes, std::size_t a, std::size_t b) {
  // The final comparison by position makes this a strict total order, even if two ids are equal.
  // BestCovering needs that: its answer must not depend on the order of insertion. A node over raw
  // bars 10-14 beats one over 5-20, whatever their kinds.
  const ChanMtfNode& x = nodes[a];
  const ChanMtfNode& y = nodes[b];
  const std::size_t lx = x.source_range.end_raw_index - x.source_range.start_raw_index;
  const std::size_t ly = y.source_range.end_raw_index - y.source_range.start_raw_index;
  if (lx != ly) return lx < ly;
  if (kind_rank(x.kind) != kind_rank(y.kind)) return kind_rank(x.kind) < kind_rank(y.kind);
  if (x.id != y.id) return x.id < y.id;
  return a < b;
}

// Best candidate among those inserted whose end is at least a given end:
// a Fenwick tree over the candidates' ends in descending order, each slot
// holding the best candidate of its range.
class BestCovering {
 public:
  // `ends` must be distinct, in descending order and contain the end of each node inserted later.
  // The extra tree element is slot 0, which stays unused. Nodes must keep their ranges while the
  // tree is in use.
  BestCovering(const std::vector<ChanMtfNode>& nodes, std::vector<std::size_t> ends)
      : nodes_(nodes), ends_(std::move(ends)), tree_(ends_.size() + 1, kNone) {}

  void insert(std::size_t node) {
    // i & (~i + 1) is the lowest set bit of i, and adding it leads to the next slot whose range
    // includes this one. With 5 ends, an insert at slot 3 updates slots 3 and 4; the next, 8, lies
    // outside.
    for (std::size_t i = slot(nodes_[node].source_range.end_raw_index); i < tree_.size(); i += i & (~i + 1)) {
      if (tree_[i] == kNone || better_parent(nodes_, node, tree_[i])) tree_[i] = node;
    }
  }

  // Among inserted candidates with end >= `end`.
  std::optional<std::size_t> best(std::size_t end) const {
    // Ends in descending order: those >= end fill the first slots.
    const auto upto = static_cast<std::size_t>(
        std::upper_bound(ends_.begin(), ends_.end(), end, std::greater<>()) - ends_.begin());
    // Ends 30, 20, 10 and a query for 15 give upto = 2, and slot 2 alone already holds the best of
    // the first two. A query for 40 gives upto = 0, so the loop is skipped and there is no answer.
    std::size_t found = kNone;
    for (std::size_t i = upto; i > 0; i -= i & (~i + 1)) {
      if (tree_[i] != kNone && (found == kNone || better_parent(nodes_, tree_[i], found))) found = tree_[i];
    }
    if (found == kNone) return std::nullopt;
    return found;
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // 1-based slot of an end among the distinct ends, descending.
  std::size_t slot(std::size_t end) const {
    // Slots start at 1 because 0 has no set bit, and the walk in insert would never leave it.
    return static_cast<std::size_t>(std::lower_bound(ends_.begin(), ends_.end(), end, std::greater<>()) -
                                    ends_.begin()) +
           1;
  }

  const std::vector<ChanMtfNode>& nodes_;
  std::vector<std::size_t> ends_;  // distinct, descending
  std::vector<std::size_t> tree_;
};

}  // namespace

// One sweep per duration over the still unlinked nodes of shorter durations,
// in start order.
void link_nodes(std::vector<ChanMtfNode>& nodes, ChanGeneration generation) {
  // Durations are taken in ascending order and a linked node is not offered again, so each node
  // gets its parent from the shortest longer timeframe that has a covering candidate. Parents
  // always have a strictly longer duration than their children, which rules out cycles.
  const bool v2 = generation == ChanGeneration::V2;
  std::vector<std::int64_t> durations;
  for (const ChanMtfNode& n : nodes) durations.push_back(n.timeframe_duration_ms);
  std::sort(durations.begin(), durations.end());
  durations.erase(std::unique(durations.begin(), durations.end()), durations.end());

  // Links are collected as positions first and written into the nodes once all sweeps are done.
  std::vector<std::optional<std::size_t>> parent(nodes.size());
  auto by_start = [&](std::size_t a, std::size_t b) {
    return nodes[a].source_range.start_raw_index < nodes[b].source_range.start_raw_index;
  };
  for (std::int64_t d : durations) {
    std::vector<std::size_t> candidates;
    std::vector<std::size_t> children;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].timeframe_duration_ms == d && allowed_parent(nodes[i].kind, v2)) candidates.push_back(i);
      // A node that found no cover at one duration comes back here for the next longer one.
      if (nodes[i].timeframe_duration_ms < d && !parent[i]) children.push_back(i);
    }
    if (candidates.empty() || children.empty()) continue;
    std::vector<std::size_t> ends;
    for (std::size_t c : candidates) ends.push_back(nodes[c].source_range.end_raw_index);
    std::sort(ends.begin(), ends.end(), std::greater<>());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    std::stable_sort(candidates.begin(), candidates.end(), by_start);
    std::stable_sort(children.begin(), children.end(), by_start);
    BestCovering covering(nodes, std::move(ends));
    std::size_t next = 0;
    // Containment is tested in two halves: insertion admits candidates that start no later than
    // the child, and the query keeps those that end no earlier. For a child over 12-18, candidates
    // 10-20 and 11-15 are inserted but 14-30 is not, and the query returns 10-20. Both lists are
    // sorted by start, so `next` only moves forward.
    for (std::size_t c : children) {
      while (next < candidates.size() &&
             nodes[candidates[next]].source_range.start_raw_index <= nodes[c].source_range.start_raw_index) {
        covering.insert(candidates[next++]);
      }
      parent[c] = covering.best(nodes[c].source_range.end_raw_index);
    }
  }

  for (std::size_t c = 0; c < nodes.size(); ++c) {
    if (!parent[c]) continue;
    ChanMtfNode& p = nodes[*parent[c]];
    ChanMtfNode& child = nodes[c];
    child.parent_id = p.id;
    // An invalidated parent keeps its children; only the link state tells the difference.
    child.parent_link_state =
        p.state == ChanStructureState::Invalidated ? ParentLinkState::ParentInvalidated : ParentLinkState::Active;
    child.evidence.push_back({"MTF-H-002"});
    child.evidence.push_back({"MTF-H-003"});
    if (v2) {
      child.evidence.push_back({"MTF-V2-H-002"});
      child.evidence.push_back({"MTF-V2-H-003"});
    }
    p.children_ids.push_back(child.id);
  }
  // Children by start, end, then id.
  std::unordered_map<std::string_view, const ChanMtfNode*> by_id;
  // If ids repeat, emplace keeps the first node. The views point at the ids inside `nodes`, so the
  // vector must not grow or be reordered from here on; the sorts below move only the entries of
  // children_ids.
  for (const ChanMtfNode& n : nodes) by_id.emplace(n.id, &n);
  for (ChanMtfNode& n : nodes) {
    std::sort(n.children_ids.begin(), n.children_ids.end(), [&](const std::string& a, const std::string& b) {
      const ChanMtfNode& x = *by_id.at(a);
      const ChanMtfNode& y = *by_id.at(b);
      return std::tie(x.source_range.start_raw_index, x.source_range.end_raw_index, x.id) <
             std::tie(y.source_range.start_raw_index, y.source_range.end_raw_index, y.id);
    });
  }
}

// Without a duration each raw bar becomes a bar of its own, which is how the base frame is made.
// With one, neighbouring raw bars of the same bucket are merged. Empty buckets produce no bar.
std::vector<ChanMtfBar> frame_bars(std::span<const ChanRawBar> raw, std::int64_t base_duration_ms,
                                   std::optional<std::int64_t> duration_ms) {
  std::vector<ChanMtfBar> out;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t j = i + 1;
    if (duration_ms) {
      const std::int64_t bucket = bucket_of(raw[i].time_ms, *duration_ms);
      while (j < raw.size() && bucket_of(raw[j].time_ms, *duration_ms) == bucket) ++j;
    }
    ChanMtfBar b;
    b.bar = raw[i];
    // The merged bar is stamped with the start of its bucket, while source_time_range keeps the
    // first raw time. With a duration of 300000, a first raw bar at 420000 is in bucket 1 and
    // gives a bar time of 300000. Rounding down near the smallest time could overflow, hence the
    // saturating product.
    if (duration_ms) b.bar.time_ms = saturating_mul(bucket_of(raw[i].time_ms, *duration_ms), *duration_ms);
    for (std::size_t k = i + 1; k < j; ++k) {
      b.bar.high = std::max(b.bar.high, raw[k].high);
      b.bar.low = std::min(b.bar.low, raw[k].low);
    }
    // High and low are taken over the group and the close from its last bar; the other fields
    // remain those of the first bar.
    b.bar.close = raw[j - 1].close;
    b.source_range = {i, j - 1};
    // The exclusive end is the time of the next raw bar, so a gap in the data counts towards the
    // bar before it. The last bar has no successor and ends one base duration after its last raw
    // time: 540000 with a base of 60000 ends at 600000.
    b.source_time_range = {raw[i].time_ms,
                           j < raw.size() ? raw[j].time_ms : saturating_add(raw[j - 1].time_ms, base_duration_ms)};
    out.push_back(b);
    i = j;
  }
  return out;
}

// Errors come in a fixed order: timeframes, then the raw bars, then frame by frame either the size
// limit or the error of that frame's analysis. No partial result is returned.
Result<ChanMtfAnalysis, ChanError> analyze_mtf(std::span<const ChanRawBar> raw, const TimeframeSpec& base,
                                              std::span<const TimeframeSpec> higher, std::uint64_t min_span,
                                              ChanGeneration generation, std::size_t max_frame_bars) {
  if (auto e = check_timeframes(base, higher)) return unexpected(std::move(*e));
  std::vector<const TimeframeSpec*> specs = {&base};
  for (const TimeframeSpec& h : higher) specs.push_back(&h);
  std::stable_sort(specs.begin(), specs.end(),
                   [](const TimeframeSpec* a, const TimeframeSpec* b) { return a->duration_ms < b->duration_ms; });

  // The bars are checked once, ahead of every frame's pipeline.
  if (auto checked = combined::build_combined_bars(raw); !checked) return unexpected(std::move(checked).error());

  ChanMtfAnalysis out;
  out.algorithm_version = algorithm_version(generation);
  out.rule_profile = rule_profile(generation);
  out.base_timeframe = base.id;
  std::size_t frame_bar_total = 0;
  for (const TimeframeSpec* spec : specs) {
    ChanMtfFrame frame;
    frame.timeframe = *spec;
    // The base is recognised by its address, not by its duration, so its raw bars are never
    // bucketed.
    frame.bars = frame_bars(raw, base.duration_ms,
                            spec == &base ? std::nullopt : std::optional<std::int64_t>(spec->duration_ms));
    frame_bar_total += frame.bars.size();
    // The limit applies to the sum over all frames and is tested before the analysis of the frame
    // that exceeds it.
    if (frame_bar_total > max_frame_bars) return unexpected(ChanError::frames_too_large(max_frame_bars));
    // Bar k here is frame.bars[k]; NodeBuilder relies on this when it uses indexes from the
    // analysis to look up frame bars.
    std::vector<ChanRawBar> bars;
    bars.reserve(frame.bars.size());
    for (const ChanMtfBar& b : frame.bars) bars.push_back(b.bar);
    auto analysis = analyze(bars, min_span, generation);
    if (!analysis) return unexpected(std::move(analysis).error());
    frame.analysis = std::move(analysis).value();
    out.frames.push_back(std::move(frame));
  }

  const auto parts = node_timeframe_parts(out.frames);
  std::size_t structures = 0;
  for (const ChanMtfFrame& f : out.frames) {
    const ChanAnalysis& a = f.analysis;
    structures += a.fractals.size() + a.bis.size() + a.segments.size() + a.zhongshus.size() + a.trends.size() +
                  a.divergences.size() + a.buy_sell_points.size();
  }
  // An upper bound, since add can drop a structure.
  out.nodes.reserve(structures);
  for (std::size_t f = 0; f < out.frames.size(); ++f) {
    NodeBuilder(out.frames[f], parts[f], generation, out.nodes).add_all();
  }
  link_nodes(out.nodes, generation);
  for (const ChanMtfNode& n : out.nodes) {
    if (!n.parent_id) out.root_node_ids.push_back(n.id);
  }
  // Roots are ordered by id as text, not by time.
  std::sort(out.root_node_ids.begin(), out.root_node_ids.end());
  return out;
}

}  // namespace mtf
}  // namespace vd::chan_core
