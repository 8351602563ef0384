/*
 * Decides how an Elliott wave candidate of one timeframe sits inside a leg of a candidate one
 * timeframe up, and turns the answer into confirmation marks and evidence. A FrameLookup wraps a
 * frame with its pivots, candidates and legs; the classify functions run over two of them, compare
 * each leg with each child span in the parent's bars and keep the best match. Matches stay light
 * while scanning, and the winner alone becomes a record with hashed lineage ids. The strict scans
 * filter those records, while the planner derives marks for the primary candidates that are
 * applied in a separate step. Evidence is written last, from the relations the planner returned.
 */
#include "wave/analysis/relations.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>

#include "tick_bin/granularity.hpp"
#include "wave/session/public_id.hpp"

namespace vd::wave_session {

namespace {

// The sets of child patterns a leg may accept; fits() gives each its members.
enum class LegKind { Motive, ImpulseOnly, ZigzagOnly, ZigzagOrFlat, Corrective, ZigzagFlatOrTriangle };

bool is_flat(std::string_view p) { return p == "flat" || p == "expandedFlat" || p == "runningFlat"; }
bool is_triangle(std::string_view p) {
  return p == "contractingTriangle" || p == "barrierTriangle" || p == "expandingTriangle";
}
// The closed list of pattern names. A name outside it fits no leg and is not taken for a
// corrective one in direction_relation, so a new pattern has to be added here as well as to the
// tables below.
bool is_known(std::string_view p) {
  for (std::string_view k : {"impulse", "diagonal", "zigzag", "doubleZigzag", "tripleZigzag", "wxy", "wxyxz"}) {
    if (p == k) return true;
  }
  return is_flat(p) || is_triangle(p);
}

// The is_known test has to come first because Corrective is defined by exclusion: without it a
// misspelt or new name would pass as "neither impulse nor diagonal".
bool fits(LegKind kind, std::string_view child) {
  if (!is_known(child)) return false;
  switch (kind) {
    case LegKind::Motive: return child == "impulse" || child == "diagonal";
    case LegKind::ImpulseOnly: return child == "impulse";
    case LegKind::ZigzagOnly: return child == "zigzag";
    case LegKind::ZigzagOrFlat: return child == "zigzag" || is_flat(child);
    case LegKind::Corrective: return child != "impulse" && child != "diagonal";
    case LegKind::ZigzagFlatOrTriangle: return child == "zigzag" || is_flat(child) || is_triangle(child);
  }
  return false;
}

using M = LegKind;
// `legs` says how many entries of `kinds` count. A three-leg pattern leaves the last two
// zero-filled, which reads as Motive, so an index must be checked against `legs` before `kinds` is
// read.
struct Structure {
  std::size_t legs;
  std::array<LegKind, 5> kinds;
};

// The legs a parent pattern is made of; a diagonal has two readings.
std::initializer_list<Structure> structures_of(std::string_view parent) {
  // The tables are static because an initializer_list does not own its elements: the copy returned
  // to the caller points at an array that must outlive the call.
  static const Structure kImpulse{5, {M::Motive, M::ZigzagOrFlat, M::ImpulseOnly, M::Corrective, M::Motive}};
  static const std::initializer_list<Structure> impulse = {kImpulse};
  // Each leg is judged by itself against both readings: leg 0 takes an impulse from the first or a
  // zigzag from the second, while leg 1 takes a zigzag in either.
  static const std::initializer_list<Structure> diagonal = {
      {5, {M::ImpulseOnly, M::ZigzagOnly, M::ImpulseOnly, M::ZigzagOnly, M::ImpulseOnly}},
      {5, {M::ZigzagOnly, M::ZigzagOnly, M::ZigzagOnly, M::ZigzagOnly, M::ZigzagOnly}}};
  static const std::initializer_list<Structure> zigzag = {{3, {M::Motive, M::Corrective, M::Motive}}};
  static const std::initializer_list<Structure> double_zigzag = {
      {3, {M::ZigzagOnly, M::ZigzagFlatOrTriangle, M::ZigzagOnly}}};
  static const std::initializer_list<Structure> triple_zigzag = {
      {5, {M::ZigzagOnly, M::ZigzagOrFlat, M::ZigzagOnly, M::ZigzagFlatOrTriangle, M::ZigzagOnly}}};
  static const std::initializer_list<Structure> wxy = {
      {3, {M::ZigzagOrFlat, M::ZigzagFlatOrTriangle, M::ZigzagFlatOrTriangle}}};
  static const std::initializer_list<Structure> wxyxz = {
      {5, {M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagFlatOrTriangle, M::ZigzagFlatOrTriangle}}};
  static const std::initializer_list<Structure> flat = {{3, {M::ZigzagOrFlat, M::ZigzagOrFlat, M::Motive}}};
  static const std::initializer_list<Structure> triangle = {
      {5, {M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagOrFlat}}};
  if (parent == "impulse") return impulse;
  if (parent == "diagonal") return diagonal;
  if (parent == "zigzag") return zigzag;
  if (parent == "doubleZigzag") return double_zigzag;
  if (parent == "tripleZigzag") return triple_zigzag;
  if (parent == "wxy") return wxy;
  if (parent == "wxyxz") return wxyxz;
  if (is_flat(parent)) return flat;
  if (is_triangle(parent)) return triangle;
  // An unknown parent has no structures, so the caller's loop does not run and no child fits.
  return {};
}

}  // namespace

// True when at least one reading of the parent accepts the child at this zero-based leg. For a
// "zigzag" parent, leg 1 is Corrective: "flat" fits and "impulse" does not, and leg 3 is refused
// for all children because the pattern has three legs.
bool child_fits_parent_leg(std::string_view parent_pattern, std::size_t leg_index, std::string_view child_pattern) {
  for (const Structure& s : structures_of(parent_pattern)) {
    if (leg_index < s.legs && fits(s.kinds[leg_index], child_pattern)) return true;
  }
  return false;
}

// The label of the last pivot when `pivot_count` pivots, the origin included, are in place. A
// zigzag with 4 pivots ends at C (index 3), an impulse with 6 ends at Five, and a zigzag with 5
// has no label since its row is padded with none.
std::optional<WaveAnchorLabel> terminal_label(std::string_view pattern, std::size_t pivot_count) {
  using L = WaveAnchorLabel;
  using Row = std::array<std::optional<L>, 6>;
  constexpr std::optional<L> none;
  static const Row motive{L::Origin, L::One, L::Two, L::Three, L::Four, L::Five};
  static const Row abc{L::Origin, L::A, L::B, L::C, none, none};
  static const Row wxy{L::Origin, L::W, L::X, L::Y, none, none};
  static const Row wxyxz{L::Origin, L::W, L::X, L::Y, L::X, L::Z};
  static const Row triangle{L::Origin, L::A, L::B, L::C, L::D, L::E};
  const Row* row = nullptr;
  if (pattern == "impulse" || pattern == "diagonal") row = &motive;
  else if (pattern == "zigzag" || is_flat(pattern)) row = &abc;
  else if (pattern == "doubleZigzag" || pattern == "wxy") row = &wxy;
  else if (pattern == "tripleZigzag" || pattern == "wxyxz") row = &wxyxz;
  else if (is_triangle(pattern)) row = &triangle;
  // Zero would wrap around in `pivot_count - 1`, and 7 would read past the six entries of a row.
  if (row == nullptr || pivot_count == 0 || pivot_count > 6) return std::nullopt;
  return (*row)[pivot_count - 1];
}

// ---- lookups and legs ---------------------------------------------------------

namespace {

// Linear search that gives the first match in list order, or null. The indexed lookups must agree
// with it when keys repeat. The result points into `list`, so it lasts no longer than the list's
// elements.
template <class List, class Wanted, class KeyOf>
const typename List::value_type* first_where(const List& list, KeyOf key_of, const Wanted& wanted) {
  for (const auto& item : list) {
    if (key_of(item) == wanted) return &item;
  }
  return nullptr;
}

std::string_view id_of(const auto& item) { return item.id; }

// One leg between each two neighbouring pivots of the candidate. A pair with a pivot that cannot
// be found is left out, but the others keep their place in the pattern as `index`: if the second
// of four pivots is missing, the result is a single leg with index 2. Use `leg.index`, not the
// position in the vector, to ask which leg it is.
template <class PivotById>
std::vector<WaveCandidateLeg> legs_of(const wave_types::PublicCandidate& c, PivotById pivot_by_id) {
  std::vector<WaveCandidateLeg> legs;
  // Written as `i + 1 < size` so that an empty pivot list gives no legs instead of wrapping around
  // in `size - 1`.
  for (std::size_t i = 0; i + 1 < c.pivot_ids.size(); ++i) {
    const auto* a = pivot_by_id(c.pivot_ids[i]);
    const auto* b = pivot_by_id(c.pivot_ids[i + 1]);
    if (a == nullptr || b == nullptr) continue;
    WaveCandidateLeg leg{i, a->time_ms, b->time_ms, {}};
    // A leg is named after the anchor at its end, since anchor 0 belongs to the starting pivot.
    // Without that anchor the name is the leg's number from 1, so leg 0 becomes "1".
    leg.label = c.anchors.size() > i + 1 ? c.anchors[i + 1].label : std::to_string(i + 1);
    legs.push_back(std::move(leg));
  }
  return legs;
}

}  // namespace

// Keeps a pointer to the frame and positions within its lists, so the frame must outlive the
// lookup and its pivots and candidates must not be reordered meanwhile. `indexed` trades the cost
// of building the maps for faster lookups; the answers are the same either way.
FrameLookup::FrameLookup(const wave_types::PublicWaveFrame& frame, bool indexed) : frame_(&frame), indexed_(indexed) {
  if (indexed_) {
    pivot_ids_.reserve(frame.pivots.size());
    pivot_times_.reserve(frame.pivots.size());
    candidate_ids_.reserve(frame.candidates.size());
    // emplace keeps the first entry of a key: the first match in list order.
    for (std::size_t i = 0; i < frame.pivots.size(); ++i) {
      pivot_ids_.emplace(frame.pivots[i].id, i);
      pivot_times_.emplace(frame.pivots[i].time_ms, i);
    }
    for (std::size_t i = 0; i < frame.candidates.size(); ++i) candidate_ids_.emplace(frame.candidates[i].id, i);
  }
  // The legs come after the maps because finding their pivots goes through pivot_by_id, which
  // reads `pivot_ids_` when indexed. One entry is pushed for each candidate, even one without
  // legs, so that entry i belongs to candidate i.
  legs_.reserve(frame.candidates.size());
  for (const auto& c : frame.candidates) {
    legs_.push_back(legs_of(c, [this](std::string_view id) { return pivot_by_id(id); }));
  }
}

const wave_types::PublicPivot* FrameLookup::pivot_by_id(std::string_view id) const {
  if (!indexed_) return first_where(frame_->pivots, id_of<wave_types::PublicPivot>, id);
  const auto it = pivot_ids_.find(id);
  return it == pivot_ids_.end() ? nullptr : &frame_->pivots[it->second];
}

// Several pivots may share a time; the first in list order answers for all of them, with or
// without the index.
const wave_types::PublicPivot* FrameLookup::pivot_at(std::int64_t time_ms) const {
  if (!indexed_) return first_where(frame_->pivots, [](const auto& p) { return p.time_ms; }, time_ms);
  const auto it = pivot_times_.find(time_ms);
  return it == pivot_times_.end() ? nullptr : &frame_->pivots[it->second];
}

const wave_types::PublicCandidate* FrameLookup::candidate(std::string_view id) const {
  if (!indexed_) return first_where(frame_->candidates, id_of<wave_types::PublicCandidate>, id);
  const auto it = candidate_ids_.find(id);
  return it == candidate_ids_.end() ? nullptr : &frame_->candidates[it->second];
}

// The lookup is built before the shared pointer is moved from. It refers to the frame object,
// which stays where it is when its owner moves. A null frame gives an entry with neither part.
IndexedFrame IndexedFrame::of(std::shared_ptr<const wave_types::PublicWaveFrame> frame) {
  auto lookup = frame ? std::make_unique<const FrameLookup>(*frame) : nullptr;
  return {std::move(frame), std::move(lookup)};
}

// Half-empty entries are dropped, so the search in of() can hand out the lookup of an entry it
// finds without testing it.
void FrameLookupSet::add(IndexedFrame entry) {
  if (entry.frame && entry.lookup) entries_.push_back(std::move(entry));
}

// Frames are matched by identity, not by content: an equal copy at another address gets a lookup
// of its own. A frame not seen before is indexed here and kept for later calls.
const FrameLookup* FrameLookupSet::of(const std::shared_ptr<const wave_types::PublicWaveFrame>& frame) {
  if (!frame) return nullptr;
  for (const auto& e : entries_) {
    if (e.frame == frame) return e.lookup.get();
  }
  // The lookup lives on the heap, so the pointer handed out stays good when `entries_` grows and
  // moves its entries.
  return entries_.emplace_back(IndexedFrame::of(frame)).lookup.get();
}

// For callers that hold just a frame: each pivot id is searched linearly, and no lookup is built.
std::vector<WaveCandidateLeg> candidate_legs(const wave_types::PublicWaveFrame& frame,
                                             const wave_types::PublicCandidate& candidate) {
  return legs_of(candidate, [&](std::string_view id) {
    return first_where(frame.pivots, id_of<wave_types::PublicPivot>, id);
  });
}

// The start, in milliseconds, of the bucket that holds `time_ms`. Two times are in the same bar
// when their results are equal: with one-minute buckets, 60'000 and 90'000 both give 60'000.
std::int64_t bar_of(tickbin::Granularity g, std::int64_t time_ms) {
  constexpr std::int64_t kNsPerMs = 1'000'000;
  // The conversion to nanoseconds would overflow beyond about 9.22e12 ms on either side of zero.
  // Such a time is returned as it is and so stands for its own bar.
  if (time_ms > std::numeric_limits<std::int64_t>::max() / kNsPerMs ||
      time_ms < std::numeric_limits<std::int64_t>::min() / kNsPerMs) {
    return time_ms;
  }
  return tickbin::bucket_start(g, time_ms * kNsPerMs) / kNsPerMs;
}

// ---- lineage ------------------------------------------------------------------

namespace {

// Whether two pivots are one turning point, without the record: the scans
// test many pairs and keep one record.
bool lineage_holds(const FrameLookup& parent, std::int64_t parent_time, const FrameLookup& child,
                   std::int64_t child_time) {
  // Both frames need a pivot at exactly the time given; the bar comparison further down does not
  // search for a nearby one.
  const auto* pp = parent.pivot_at(parent_time);
  const auto* cp = child.pivot_at(child_time);
  if (pp == nullptr || cp == nullptr) return false;
  const auto& pf = parent.frame();
  const auto& cf = child.frame();
  // Without both fingerprints the sources of the two pivots cannot be named, so there is no
  // lineage to record.
  if (pf.source_fingerprint.empty() || cf.source_fingerprint.empty()) return false;
  // Both times are put into the parent's bars. A child pivot somewhere inside a parent bar can
  // thus match the pivot of that bar although the raw times differ.
  if (bar_of(pf.granularity, parent_time) != bar_of(pf.granularity, child_time)) return false;
  if (pp->kind != cp->kind) return false;
  // A relative tolerance with a floor: prices near 50'000 may differ by 5e-6, and prices below 1
  // by 1e-10.
  const double tolerance = std::max({std::fabs(pp->price), std::fabs(cp->price), 1.0}) * 1e-10;
  return pp->price == cp->price || std::fabs(pp->price - cp->price) <= tolerance;
}

// The lineage of two pivots without its id: the scans make many and keep one,
// so the id (a hash) is only computed for the records that are handed out.
std::optional<WaveEndpointLineage> lineage_between(const FrameLookup& parent, std::int64_t parent_time,
                                                   const FrameLookup& child, std::int64_t child_time) {
  // Once this test has passed, both pivots are known to exist, so the pointers below are used
  // without a null check.
  if (!lineage_holds(parent, parent_time, child, child_time)) return std::nullopt;
  const auto* pp = parent.pivot_at(parent_time);
  const auto* cp = child.pivot_at(child_time);
  const auto& pf = parent.frame();
  const auto& cf = child.frame();
  WaveEndpointLineage l;
  l.parent_pivot_id = pp->id;
  l.source_pivot_id = cp->id;
  l.kind = cp->kind;
  l.parent_source_fingerprint = pf.source_fingerprint;
  l.source_fingerprint = cf.source_fingerprint;
  l.parent_pivot_time_ms = parent_time;
  l.source_pivot_time_ms = child_time;
  // Price and kind come from the child's pivot; the parent's price may differ from it within the
  // tolerance.
  l.price = cp->price;
  l.parent_granularity = pf.granularity;
  l.source_granularity = cf.granularity;
  return l;
}

// Fills in the id from the other fields, so it has to run after they are final. An empty optional
// is left alone.
void name_lineage(std::optional<WaveEndpointLineage>& lineage) {
  if (!lineage) return;
  auto& l = *lineage;
  char bits[17];
  // The price enters the id as the 16 hex digits of its bit pattern, not as decimal text, so no
  // rounding can make two prices look alike: 1.0 gives 3ff0000000000000. The 17th char is for the
  // terminating zero.
  std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(l.price)));
  std::string text;
  // The order of the parts and the separators are part of the id: changing either gives every
  // lineage a new id.
  for (std::string_view part :
       {std::string_view(l.parent_source_fingerprint), std::string_view(l.source_fingerprint),
        tickbin::granularity_label(l.parent_granularity), tickbin::granularity_label(l.source_granularity),
        std::string_view(l.parent_pivot_id), std::string_view(l.source_pivot_id)}) {
    text += part;
    text += '|';
  }
  text += std::to_string(l.parent_pivot_time_ms);
  text += '|';
  text += std::to_string(l.source_pivot_time_ms);
  text += '|';
  text += bits;
  l.lineage_id = wave_types::public_id("mtf-endpoint-lineage", {std::string_view(text)});
}


}  // namespace

// For a single question about two frames. The unindexed lookups are temporaries that last until
// the call is over, and the id is computed at once because the record is handed out.
std::optional<WaveEndpointLineage> endpoint_lineage(const wave_types::PublicWaveFrame& parent,
                                                    std::int64_t parent_time_ms,
                                                    const wave_types::PublicWaveFrame& child,
                                                    std::int64_t child_time_ms) {
  auto l = lineage_between(FrameLookup(parent, false), parent_time_ms, FrameLookup(child, false), child_time_ms);
  name_lineage(l);
  return l;
}

// ---- relations ----------------------------------------------------------------

std::string_view direction_relation(std::string_view leg_direction, std::string_view child_direction,
                                    std::string_view child_pattern) {
  // Agreement in direction is enough here, whatever the pattern. Against an "up" leg, a "down"
  // flat is a normal countertrend, while a "down" impulse, or a pattern with an unknown name,
  // violates the parent.
  if (leg_direction == child_direction) return kChildOf;
  if (is_known(child_pattern) && child_pattern != "impulse" && child_pattern != "diagonal") return kNormalCountertrend;
  return kViolatesParent;
}

// Lower is better. A relation outside the four sorts last instead of failing.
int relation_rank(std::string_view relation) {
  if (relation == kChildOf) return 0;
  if (relation == kNormalCountertrend) return 1;
  if (relation == "ambiguous") return 2;
  if (relation == kViolatesParent) return 3;
  return 4;
}

// A strict order, best record first: the first field that differs decides, and equal records
// compare false both ways. A canonical auxiliary thus beats an aligned one that is not canonical,
// even when the latter has the better relation. Ids and labels come last to make the result
// independent of input order.
bool leg_relation_order(const WaveLegRelation& a, const WaveLegRelation& b) {
  if (a.canonical_auxiliary != b.canonical_auxiliary) return a.canonical_auxiliary;
  if (a.boundary_aligned != b.boundary_aligned) return a.boundary_aligned;
  if (a.pattern_compatible != b.pattern_compatible) return a.pattern_compatible;
  if (const int ra = relation_rank(a.relation), rb = relation_rank(b.relation); ra != rb) return ra < rb;
  if (a.auxiliary_rank != b.auxiliary_rank) return a.auxiliary_rank < b.auxiliary_rank;
  if (a.auxiliary_candidate_id != b.auxiliary_candidate_id) return a.auxiliary_candidate_id < b.auxiliary_candidate_id;
  // A record without a label sorts before one with a label; two without one are equal, which the
  // next line gives as false.
  if (a.leg_label.has_value() != b.leg_label.has_value()) return !a.leg_label.has_value();
  return a.leg_label && *a.leg_label < *b.leg_label;
}

namespace {

struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// From the first to the last pivot of the candidate. None when there are no pivots, when either
// end cannot be found, or when the end lies before the start. A single pivot gives a span of zero
// length, which direction_between later refuses because its two prices are equal.
std::optional<Span> span_of(const FrameLookup& f, const wave_types::PublicCandidate& c) {
  if (c.pivot_ids.empty()) return std::nullopt;
  const auto* a = f.pivot_by_id(c.pivot_ids.front());
  const auto* b = f.pivot_by_id(c.pivot_ids.back());
  if (a == nullptr || b == nullptr || b->time_ms < a->time_ms) return std::nullopt;
  return Span{a->time_ms, b->time_ms};
}

// "up" / "down" from the frame's first pivots at the two times; none when
// one is missing or the prices are equal.
std::optional<std::string_view> direction_between(const FrameLookup& f, std::int64_t start, std::int64_t end) {
  const auto* a = f.pivot_at(start);
  const auto* b = f.pivot_at(end);
  if (a == nullptr || b == nullptr) return std::nullopt;
  if (b->price > a->price) return std::string_view("up");
  if (b->price < a->price) return std::string_view("down");
  return std::nullopt;
}

// The candidate's own flag and the frame's current id must agree; either alone is not enough.
bool canonical(const wave_types::PublicWaveFrame& f, const wave_types::PublicCandidate& c) {
  return c.is_current && f.current_candidate_id && *f.current_candidate_id == c.id;
}

// One parent leg over one child span, with what orders it among the others
// (leg_relation_order) but without the texts of its record, which only the
// best of a scan needs.
struct LegMatch {
  // The pointers are borrowed from the lookups or, for `leg`, from a local vector of the caller. A
  // match must become a record before those go away.
  const wave_types::PublicCandidate* parent_candidate = nullptr;
  const WaveCandidateLeg* leg = nullptr;
  const wave_types::PublicCandidate* child_candidate = nullptr;
  Span child_span;
  std::string_view relation;
  bool boundary_aligned = false;
  bool pattern_compatible = false;
  bool canonical_auxiliary = false;
  RelationKind kind = RelationKind::Parent;
  // The auxiliary is the candidate on the other side of the question: the parent when a child asks
  // for its parent, the child when a parent asks for its children.
  const wave_types::PublicCandidate& auxiliary() const {
    return kind == RelationKind::Parent ? *parent_candidate : *child_candidate;
  }
};

// leg_relation_order over the matches' records.
bool match_order(const LegMatch& a, const LegMatch& b) {
  // Must rank in the same sequence as leg_relation_order, or the winner of a scan would not be the
  // one that sorting the full records puts first. Change the two together.
  if (a.canonical_auxiliary != b.canonical_auxiliary) return a.canonical_auxiliary;
  if (a.boundary_aligned != b.boundary_aligned) return a.boundary_aligned;
  if (a.pattern_compatible != b.pattern_compatible) return a.pattern_compatible;
  if (const int ra = relation_rank(a.relation), rb = relation_rank(b.relation); ra != rb) return ra < rb;
  if (a.auxiliary().rank != b.auxiliary().rank) return a.auxiliary().rank < b.auxiliary().rank;
  if (a.auxiliary().id != b.auxiliary().id) return a.auxiliary().id < b.auxiliary().id;
  return a.leg->label < b.leg->label;  // every record has its leg's label
}

// The relation by direction, and the boundary match through both endpoint
// lineages.
std::optional<LegMatch> leg_match(const FrameLookup& parent, const wave_types::PublicCandidate& parent_candidate,
                                  const WaveCandidateLeg& leg, const FrameLookup& child,
                                  const wave_types::PublicCandidate& child_candidate, Span child_span,
                                  std::string_view child_direction, RelationKind kind) {
  const auto g = parent.frame().granularity;
  // The leg has to cover the child's span, measured in the parent's bars. A child that starts
  // earlier than the leg but within the same parent bar still counts as inside.
  if (bar_of(g, leg.start_ms) > bar_of(g, child_span.start) || bar_of(g, leg.end_ms) < bar_of(g, child_span.end)) {
    return std::nullopt;
  }
  const auto leg_direction = direction_between(parent, leg.start_ms, leg.end_ms);
  if (!leg_direction) return std::nullopt;
  LegMatch m{&parent_candidate, &leg, &child_candidate, child_span};
  m.kind = kind;
  m.relation = direction_relation(*leg_direction, child_direction, child_candidate.pattern_type);
  // Both ends must be shared turning points. If just one is, the match stays unaligned and keeps
  // the relation its direction gave.
  if (lineage_holds(parent, leg.start_ms, child, child_span.start) &&
      lineage_holds(parent, leg.end_ms, child, child_span.end)) {
    // The pattern is tested for aligned children alone; for a merely nested one
    // `pattern_compatible` stays false and means "not shown". An aligned misfit overrides the
    // direction: a triangle filling leg 1 of an impulse runs the same way as the leg, yet ends as
    // a violation because that leg takes a zigzag or a flat.
    m.pattern_compatible = child_fits_parent_leg(parent_candidate.pattern_type, leg.index, child_candidate.pattern_type);
    if (!m.pattern_compatible) m.relation = kViolatesParent;
    m.boundary_aligned = true;
  }
  const auto& aux_frame = kind == RelationKind::Parent ? parent : child;
  m.canonical_auxiliary = canonical(aux_frame.frame(), m.auxiliary());
  return m;
}

// The record of a match, its lineages named.
WaveLegRelation record_of(const LegMatch& m, const FrameLookup& parent, const FrameLookup& child) {
  const bool parent_side = m.kind == RelationKind::Parent;
  WaveLegRelation r;
  // Each end is worked out by itself, so a record that is not boundary aligned can still carry one
  // lineage.
  r.start_lineage = lineage_between(parent, m.leg->start_ms, child, m.child_span.start);
  r.end_lineage = lineage_between(parent, m.leg->end_ms, child, m.child_span.end);
  r.relation = m.relation;
  r.pattern_compatible = m.pattern_compatible;
  r.boundary_aligned = m.boundary_aligned;
  if (m.boundary_aligned) {
    r.containment = parent_side ? "matchesParentLegBoundary" : "matchesChildLegBoundary";
  } else {
    r.containment = parent_side ? "nestedWithinParentLeg" : "containsNestedChildCandidate";
  }
  const auto& aux = m.auxiliary();
  r.auxiliary_candidate_id = aux.id;
  r.auxiliary_rank = aux.rank;
  r.canonical_auxiliary = m.canonical_auxiliary;
  // The forming bar is looked up in the auxiliary's frame, not in that of the candidate being
  // asked about.
  r.auxiliary_forming = (parent_side ? parent : child).frame().has_forming_bar;
  r.leg_label = m.leg->label;
  r.kind = m.kind;
  // The hashes are computed here, once per finished record and not per pair compared.
  name_lineage(r.start_lineage);
  name_lineage(r.end_lineage);
  return r;
}

// The first of the smallest matches in scan order (what a stable sort puts first).
void keep_best(std::optional<LegMatch>& best, std::optional<LegMatch> m) {
  // Replaces the best only when the new match is strictly better, so of two equal matches the
  // earlier one stays.
  if (m && (!best || match_order(*m, *best))) best = m;
}

}  // namespace

// Finds the best leg in the parent frame for one child candidate. With `parent_candidate_id` set,
// the search is confined to that parent. None when the child has no usable span or direction, or
// when no leg covers it.
std::optional<WaveLegRelation> classify_parent_leg_relation(const FrameLookup& child,
                                                            const wave_types::PublicCandidate& child_candidate,
                                                            const FrameLookup& parent,
                                                            const std::optional<std::string_view>& parent_candidate_id) {
  const auto span = span_of(child, child_candidate);
  if (!span) return std::nullopt;
  const auto direction = direction_between(child, span->start, span->end);
  if (!direction) return std::nullopt;
  // The parent's bars are the common measure for both frames, here and in leg_match.
  const auto g = parent.frame().granularity;
  const std::int64_t b0 = bar_of(g, span->start);
  const std::int64_t b1 = bar_of(g, span->end);
  std::optional<LegMatch> best;
  const auto& candidates = parent.frame().candidates;
  // Goes by index because `legs(i)` is tied to the position of the candidate in the frame.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& pc = candidates[i];
    if (pc.provisional || (parent_candidate_id && pc.id != *parent_candidate_id)) continue;
    const auto parent_span = span_of(parent, pc);
    // Parents that do not cover the child are dropped before their legs are compared.
    if (!parent_span || bar_of(g, parent_span->start) > b0 || bar_of(g, parent_span->end) < b1) continue;
    for (const auto& leg : parent.legs(i)) {
      keep_best(best, leg_match(parent, pc, leg, child, child_candidate, *span, *direction, RelationKind::Parent));
    }
  }
  if (!best) return std::nullopt;
  return record_of(*best, parent, child);
}

// The mirror of the search above: one parent candidate is fixed, and the child frame's candidates
// are tried against each of its legs. `child_candidate_id` confines it to a single child.
std::optional<WaveLegRelation> classify_child_leg_relation(const FrameLookup& parent,
                                                           const wave_types::PublicCandidate& parent_candidate,
                                                           const FrameLookup& child,
                                                           const std::optional<std::string_view>& child_candidate_id) {
  const auto span = span_of(parent, parent_candidate);
  if (!span) return std::nullopt;
  const auto& parent_candidates = parent.frame().candidates;
  // The frame's own candidates have their legs worked out already; any other
  // gets them here.
  const auto listed = parent_candidates.position_of(&parent_candidate);
  const std::vector<WaveCandidateLeg> own_legs =
      listed ? std::vector<WaveCandidateLeg>{}
             : legs_of(parent_candidate, [&](std::string_view id) { return parent.pivot_by_id(id); });
  // `best` keeps pointers to these legs, so `own_legs` is a local of the whole function and lives
  // until record_of has copied what it needs.
  const auto& legs = listed ? parent.legs(*listed) : own_legs;
  const auto g = parent.frame().granularity;
  const std::int64_t b0 = bar_of(g, span->start);
  const std::int64_t b1 = bar_of(g, span->end);
  std::optional<LegMatch> best;
  for (const auto& cc : child.frame().candidates) {
    if (cc.provisional || (child_candidate_id && cc.id != *child_candidate_id)) continue;
    const auto child_span = span_of(child, cc);
    // The comparison is turned round from the parent search: here the child's span must lie within
    // the parent's.
    if (!child_span || bar_of(g, child_span->start) < b0 || bar_of(g, child_span->end) > b1) continue;
    // Depends on the child alone, so it is found once and used for all legs. A child with equal
    // prices at both ends has no direction and is passed over.
    const auto direction = direction_between(child, child_span->start, child_span->end);
    if (!direction || legs.empty()) continue;
    for (const auto& leg : legs) {
      keep_best(best, leg_match(parent, parent_candidate, leg, child, cc, *child_span, *direction, RelationKind::Child));
    }
  }
  if (!best) return std::nullopt;
  return record_of(*best, parent, child);
}

// ---- strict scans ---------------------------------------------------------------

namespace {

// The strict test for a direct child. It does not ask whether the auxiliary is canonical; callers
// that need that test it themselves.
bool clean_child(const WaveLegRelation& r) {
  return r.relation == kChildOf && r.boundary_aligned && r.pattern_compatible && !r.auxiliary_forming;
}

}  // namespace

// The current primary candidates that are direct children of `parent_id`. As the auxiliary must be
// canonical, the result is empty unless `parent_id` is the current candidate of the higher frame.
std::vector<AcceptedChild> scan_primary_under_parent(const FrameLookup& primary, const FrameLookup& higher,
                                                     std::string_view parent_id) {
  std::vector<AcceptedChild> out;
  for (const auto& c : primary.frame().candidates) {
    if (!c.is_current) continue;
    auto r = classify_parent_leg_relation(primary, c, higher, parent_id);
    // The result points at the candidate in the primary frame, so that frame must outlive it.
    if (r && r->canonical_auxiliary && clean_child(*r)) out.emplace_back(&c, std::move(*r));
  }
  return out;
}

// The current lower candidates that are direct children of the given primary one. An unknown
// `primary_id` gives an empty list.
std::vector<AcceptedChild> scan_lower_under_primary(const FrameLookup& primary, std::string_view primary_id,
                                                    const FrameLookup& lower) {
  std::vector<AcceptedChild> out;
  const auto* parent = primary.candidate(primary_id);
  if (parent == nullptr) return out;
  for (const auto& c : lower.frame().candidates) {
    if (!c.is_current) continue;
    // Passing the candidate's own id gets a verdict on each lower candidate; without it the call
    // would answer with the best one every time. Canonical status is not required here, unlike in
    // the scan above.
    auto r = classify_child_leg_relation(primary, *parent, lower, std::string_view(c.id));
    if (r && clean_child(*r)) out.emplace_back(&c, std::move(*r));
  }
  return out;
}

// ---- annotation -----------------------------------------------------------------

MtfAnnotation plan_mtf_confirmation(const wave_types::PublicWaveFrame& primary,
                                    const wave_types::PublicWaveFrame* higher,
                                    const wave_types::PublicWaveFrame* lower, bool indexed) {
  // The lookups last for this call, which suits a caller that needs one plan; the overload below
  // takes lookups that are already built. A missing frame is passed on as null and leaves its side
  // unconfirmed.
  const FrameLookup own(primary, indexed);
  std::optional<FrameLookup> parent, child;
  if (higher != nullptr) parent.emplace(*higher, indexed);
  if (lower != nullptr) child.emplace(*lower, indexed);
  return plan_mtf_confirmation(own, parent ? &*parent : nullptr, child ? &*child : nullptr);
}

MtfAnnotation plan_mtf_confirmation(const FrameLookup& own, const FrameLookup* parent, const FrameLookup* child) {
  // The scans read ids, pivots, ranks, flags, patterns and anchors, and the
  // marks below are what the annotation writes, so no candidate's relations
  // depend on the order of annotation.
  const wave_types::PublicWaveFrame& primary = own.frame();
  constexpr std::string_view kValidated = "validated";
  constexpr std::string_view kUnresolved = "unresolved";
  MtfAnnotation out;
  out.marks.reserve(primary.candidates.size());
  for (const auto& cand : primary.candidates) {
    std::optional<WaveLegRelation> p, c;
    // No id is given, so the best of all non-provisional candidates on the other side is taken.
    if (parent) p = classify_parent_leg_relation(own, cand, *parent, std::nullopt);
    if (child) c = classify_child_leg_relation(own, cand, *child, std::nullopt);
    const bool parent_confirmed = p && p->canonical_auxiliary && clean_child(*p);
    // Looser than `parent_confirmed`: neither alignment nor pattern is asked for, and a
    // countertrend is accepted. A flat nested inside an opposing leg of the canonical parent
    // validates the trend context while the parent position stays unresolved.
    const bool trend_accepted = p && p->canonical_auxiliary && !p->auxiliary_forming &&
                                (p->relation == kChildOf || p->relation == kNormalCountertrend);
    const bool child_confirmed = c && c->canonical_auxiliary && clean_child(*c);

    // Starts from the marks the candidate has now, so whatever is not assigned below is carried
    // over.
    CandidateMarks m{cand.confirmation, cand.semantic_status, cand.classification_scope};
    auto& conf = m.confirmation;
    // Set in both cases, so a "validated" from an earlier annotation falls back to "unresolved"
    // when the support for it is gone.
    conf.parent_position = parent_confirmed ? kValidated : kUnresolved;
    conf.parent_leg_label = parent_confirmed ? p->leg_label : std::nullopt;
    conf.trend_context = trend_accepted ? kValidated : kUnresolved;
    // Needs both sides. Since full confirmation needs this field, no candidate can be fully
    // confirmed without a higher and a lower frame.
    conf.wave_degree = parent_confirmed && child_confirmed ? kValidated : kUnresolved;
    // Reads the fields assigned just above, so it must stay after them; terminal pivot, geometry
    // and child grammar are taken as the candidate brought them.
    conf.fully_confirmed = !cand.provisional && conf.terminal_pivot == "confirmed" &&
                           conf.top_level_geometry == kValidated && conf.child_grammar == kValidated &&
                           conf.parent_position == kValidated && conf.trend_context == kValidated &&
                           conf.wave_degree == kValidated;
    conf.wave_c_confirmed = conf.fully_confirmed && cand.pattern_type == "zigzag" && conf.complete_five_three_five;
    // From the most specific to the least: a confirmed wave C is also fully confirmed and would
    // get the general status if the order were turned. When no branch applies, the candidate keeps
    // its former status and scope.
    if (conf.wave_c_confirmed) {
      m.semantic_status = m.classification_scope = "waveCConfirmedFiveThreeFive";
    } else if (conf.fully_confirmed) {
      m.semantic_status = "fullyConfirmedElliott";
      m.classification_scope = "fullRecursiveElliott";
    } else if (conf.child_grammar == kValidated) {
      m.semantic_status = "recursiveChildGrammarValidated";
      m.classification_scope = "recursiveChildGrammar";
    }
    // Relations are reported for the selected candidate alone, the parent's before the child's.
    // They are moved out, so nothing after this may read `p` or `c`.
    if (primary.selected_candidate_id && cand.id == *primary.selected_candidate_id) {
      if (p) out.relations.push_back(std::move(*p));
      if (c) out.relations.push_back(std::move(*c));
    }
    out.marks.push_back(std::move(m));
  }
  return out;
}

namespace {

// Compares exactly the three fields that apply() writes; a field added to the marks belongs in
// both places.
bool marks_change(const CandidateMarks& m, const wave_types::PublicCandidate& c) {
  return !(m.confirmation == c.confirmation) || m.semantic_status != c.semantic_status ||
         m.classification_scope != c.classification_scope;
}

}  // namespace

// Lets a caller find out whether apply() is needed before it copies or touches the frame. A
// different number of candidates counts as a change, because the marks are matched by position.
bool MtfAnnotation::changes(const wave_types::PublicWaveFrame& primary) const {
  if (marks.size() != primary.candidates.size()) return true;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks_change(marks[i], primary.candidates[i])) return true;
  }
  return false;
}

void MtfAnnotation::apply(wave_types::PublicWaveFrame& primary) const {
  // Only a candidate the marks change is written to, so the others stay shared.
  for (std::size_t i = 0; i < marks.size() && i < primary.candidates.size(); ++i) {
    // Marks and candidates are paired by position, so the plan must have been made from this list
    // in this order.
    const auto& m = marks[i];
    if (!marks_change(m, primary.candidates[i])) continue;
    auto& c = primary.candidates.edit(i);
    c.confirmation = m.confirmation;
    c.semantic_status = m.semantic_status;
    c.classification_scope = m.classification_scope;
  }
}

// Plans against the unchanged frame first and writes afterwards. The higher and lower frames are
// just read.
std::vector<WaveLegRelation> annotate_mtf_confirmation(wave_types::PublicWaveFrame& primary,
                                                       const wave_types::PublicWaveFrame* higher,
                                                       const wave_types::PublicWaveFrame* lower, bool indexed) {
  auto annotation = plan_mtf_confirmation(primary, higher, lower, indexed);
  annotation.apply(primary);
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(annotation.relations);
}

// ---- evidence -------------------------------------------------------------------

wave_types::JsonValue endpoint_lineage_value(const WaveEndpointLineage& l) {
  // The keys are set in alphabetical order, as in the evidence below; a new key goes in its
  // alphabetical place to keep that. `lineageId` is empty unless name_lineage has run on the
  // record.
  auto v = wave_types::JsonValue::object();
  v.set("kind", l.kind)
      .set("lineageId", l.lineage_id)
      .set("parentGranularity", tickbin::granularity_label(l.parent_granularity))
      .set("parentPivotId", l.parent_pivot_id)
      .set("parentPivotTimeMs", l.parent_pivot_time_ms)
      .set("parentSourceFingerprint", l.parent_source_fingerprint)
      .set("price", l.price)
      .set("sourceFingerprint", l.source_fingerprint)
      .set("sourceGranularity", tickbin::granularity_label(l.source_granularity))
      .set("sourcePivotId", l.source_pivot_id)
      .set("sourcePivotTimeMs", l.source_pivot_time_ms);
  return v;
}

namespace {

// A missing lineage becomes a default value, so the key is present in the evidence either way.
wave_types::JsonValue optional_lineage_value(const std::optional<WaveEndpointLineage>& l) {
  return l ? endpoint_lineage_value(*l) : wave_types::JsonValue();
}

}  // namespace

wave_types::JsonValue text_array(std::initializer_list<std::string_view> texts) {
  auto a = wave_types::JsonValue::array();
  for (std::string_view t : texts) a.push(t);
  return a;
}

// Adds one evidence entry per relation to the synthesis. The relations must be those of the
// primary's selected candidate, as the planner returns them, because the entries are filed under
// that candidate without a check. Nothing is added when none is selected or its id is not in the
// frame.
void append_parent_child_evidence(WaveSynthesis& synthesis, const wave_types::PublicWaveFrame& primary,
                                  const std::vector<WaveLegRelation>& relations,
                                  const wave_types::PublicWaveFrame* higher,
                                  const wave_types::PublicWaveFrame* lower, std::string_view synthesis_profile) {
  if (!primary.selected_candidate_id) return;
  const auto* chosen = first_where(primary.candidates, id_of<wave_types::PublicCandidate>,
                                   std::string_view(*primary.selected_candidate_id));
  if (chosen == nullptr) return;
  for (const auto& r : relations) {
    const bool parent_side = r.kind == RelationKind::Parent;
    const bool child_side = r.kind == RelationKind::Child;
    const wave_types::PublicWaveFrame* aux_frame = parent_side ? higher : child_side ? lower : nullptr;
    const std::string_view role = parent_side ? "higher" : child_side ? "lower" : "primary";
    // Stays a default value when the auxiliary frame is not given or no longer lists the
    // candidate; the entry is written all the same.
    wave_types::JsonValue inherited;
    if (aux_frame != nullptr) {
      const auto* aux = first_where(aux_frame->candidates, id_of<wave_types::PublicCandidate>,
                                    std::string_view(r.auxiliary_candidate_id));
      // Taken from the auxiliary candidate on either side, so for a child relation these are the
      // child's levels.
      if (aux != nullptr) inherited = aux->projection.hard_invalidation_levels;
    }
    wave_types::WaveRuleEvidence e;
    // The id depends on the two candidates, the role and the relation. Repeating the same finding
    // gives the same id, while a changed relation gives a new one.
    e.id = wave_types::public_id("mtf-parent-child", {chosen->id, r.auxiliary_candidate_id, role, r.relation});
    e.registry_id = std::string(synthesis_profile) + ":parent-child-v1";
    e.status = r.relation;
    e.message_key = "wave.synthesis.parentChild." + std::string(r.relation);
    // The entry is tied to the pivot at which the selected candidate ends.
    if (!chosen->pivot_ids.empty()) e.involved_pivot_ids.push_back(chosen->pivot_ids.back());
    e.actual = wave_types::JsonValue::object();
    e.actual.set("auxiliaryCandidateId", r.auxiliary_candidate_id)
        .set("auxiliaryRank", r.auxiliary_rank)
        .set("boundaryAligned", r.boundary_aligned)
        .set("canonicalAuxiliary", r.canonical_auxiliary)
        .set("containment", r.containment)
        .set("endEndpointLineage", optional_lineage_value(r.end_lineage))
        .set("inheritedParentInvalidation", std::move(inherited))
        .set("parentLegLabel", r.leg_label ? wave_types::JsonValue(*r.leg_label) : wave_types::JsonValue())
        .set("patternCompatible", r.pattern_compatible)
        .set("provisional", r.auxiliary_forming)
        .set("relation", r.relation)
        .set("role", role)
        .set("startEndpointLineage", optional_lineage_value(r.start_lineage));
    // The expected side is the same for every entry: it states the policy that `actual` is to be
    // read against. The requirements listed are fixed text, so a change to clean_child or
    // lineage_holds has to be carried over by hand.
    e.expected = wave_types::JsonValue::object();
    e.expected.set("contextRelations", text_array({kChildOf, kNormalCountertrend}))
        .set("directChildRelation", kChildOf)
        .set("directConfirmationRequires",
             text_array({"canonicalAuxiliary", "confirmedBoundary", "exactLegBoundaryTime", "matchingBoundaryPrice",
                         "matchingPivotType", "verifiedSourceLineage", "waveCorePatternCompatibility"}))
        .set("policy", "strictCanonicalBoundaryAlignedParentChildV2");
    synthesis.evidence.push_back(std::move(e));
  }
}

}  // namespace vd::wave_session
