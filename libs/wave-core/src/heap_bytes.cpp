/*
 * Adds up the heap bytes that analysis results hold beyond the size of their own objects. The
 * held_by functions start from a run, a vector of results or a ranked record and pass its vectors
 * to list, its optionals to maybe and other members to inner, which call one another for nested
 * data. A record's own bytes are counted by its holder: list charges for a vector's slots, while
 * inner adds just what the record owns outside itself. Allocator overhead is not part of the sum,
 * and no state is kept between calls.
 */
#include "wave_core/heap_bytes.hpp"

#include <functional>
#include <string>
#include <type_traits>
#include <variant>

#include "wave_core/current_wave.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/ranking.hpp"
#include "wave_core/search/recursion.hpp"

namespace vd::wave_core::heap_bytes {
namespace {

using u64 = std::uint64_t;

// Every record type below that owns heap memory has its overload here, before
// `list` reads them; a record without one does not compile in a list.
u64 inner(const std::string& s);
u64 inner(const RuleSet& r);
u64 inner(const EvidenceValue& v);
u64 inner(const RuleFinding& f);
u64 inner(const combination::CombinationFinding& f);
u64 inner(const PriorityKey& k);
u64 inner(const search::WaveCandidate& c);
u64 inner(const search::ScoreNumbers& n);
u64 inner(const PrefixSnapshot& s);
u64 inner(const projection::ProjectionEvidence& e);
u64 inner(const projection::PriceTargetZone& z);
u64 inner(const projection::TimeWindow& t);
u64 inner(const projection::ElliottChannelSummary& c);
u64 inner(const projection::CompletionIntersection& x);
u64 inner(const projection::ComponentRelation& r);
u64 inner(const projection::HardInvalidationLevel& l);
u64 inner(const projection::CompletionProjection& p);
u64 inner(const search::RecursionCandidate& c);
u64 inner(const scoring::ScoreEvidence& e);
u64 inner(const current_wave::DevelopingState& s);
u64 inner(const current_wave::CWindowExtension& e);
u64 inner(const current_wave::CWaveWindow& w);

// The loop's call to inner relies on the declarations above: the record types live in other
// namespaces, so argument-dependent lookup at instantiation would not find overloads declared
// later in this one. Example: a vector with capacity 4 holding two 32-byte strings, one of them
// with a 40-byte heap buffer, gives 4 * 32 + 40 = 168.
template <class T>
u64 list(const std::vector<T>& v) {
  // Capacity rather than size, since reserved but unused slots take memory too.
  u64 w = static_cast<u64>(v.capacity()) * sizeof(T);
  // Trivially copyable elements have no destructor work and so no owned buffers to visit; they
  // need no overload of inner, and their cost is the slots alone.
  if constexpr (!std::is_trivially_copyable_v<T>) {
    for (const T& x : v) w += inner(x);
  }
  return w;
}

// The value sits inside the optional, whose bytes the holder has already counted, so just its heap
// part is added; an empty optional adds 0.
template <class T>
u64 maybe(const std::optional<T>& v) {
  return v ? inner(*v) : 0;
}

// A short string may keep its characters inside the string object, which is already counted by the
// holder. Example: for a 32-byte string at address 1000, data at 1016 lies within 1000 to 1031 and
// gives 0, while data at 5000 gives the capacity.
u64 inner(const std::string& s) {
  // std::less orders pointers into unrelated objects consistently; the built-in comparison leaves
  // that result unspecified, and a heap buffer is a different object from s.
  const std::less<const char*> before;
  const char* self = reinterpret_cast<const char*>(&s);
  const bool in_place = !before(s.data(), self) && before(s.data(), self + sizeof(s));
  return in_place ? 0 : s.capacity();
}

// A known rule set is a number; another keeps its id text.
u64 inner(const RuleSet& r) { return r.known() || r.id_text().size() < sizeof(std::string) ? 0 : r.id_text().size(); }

u64 inner(const EvidenceValue& v) {
  // get_if gives null when the variant holds another alternative, which then adds nothing.
  const auto* text = std::get_if<std::string>(&v.value);
  return inner(v.key) + (text != nullptr ? inner(*text) : 0);
}

u64 inner(const RuleFinding& f) {
  return list(f.actual) + list(f.expected) + list(f.involved_pivots) + inner(f.message_key);
}

u64 inner(const combination::CombinationFinding& f) {
  return list(f.actual) + list(f.expected) + list(f.involved_pivots) + inner(f.message_key);
}

u64 inner(const PriorityKey& k) { return inner(k.stable_path_id); }

// Members are listed by hand in these overloads: a new member that owns heap memory must be added
// to its record's sum, as leaving it out still compiles and lowers the total.
u64 inner(const search::WaveCandidate& c) {
  const CandidateEvaluation& e = c.evaluation;
  return inner(e.candidate_key) + list(e.findings) + inner(e.rule_set) + list(c.pivots) + list(c.edge_ids) +
         inner(c.priority);
}

u64 inner(const search::ScoreNumbers& n) { return inner(n.rule_set) + list(n.intrinsic); }

u64 inner(const PrefixSnapshot& s) { return list(s.pivots) + list(s.edge_ids) + inner(s.priority); }

u64 inner(const projection::ProjectionEvidence& e) {
  return inner(e.component_id) + list(e.actual) + list(e.expected) + list(e.involved_pivots) + list(e.reasons) +
         inner(e.message_key);
}

u64 inner(const projection::PriceTargetZone& z) { return inner(z.zone_id) + list(z.source_ids) + list(z.ideal_prices); }

u64 inner(const projection::TimeWindow& t) {
  return inner(t.window_id) + list(t.source_ids) + list(t.ideal_duration_millionths);
}

u64 inner(const projection::ElliottChannelSummary& c) { return inner(c.channel_id); }

u64 inner(const projection::CompletionIntersection& x) {
  return inner(x.intersection_id) + list(x.source_target_ids) + inner(x.channel_id) + list(x.source_time_ids) +
         list(x.lower_boundary) + list(x.upper_boundary) + list(x.hard_invalidation_ids);
}

u64 inner(const projection::ComponentRelation& r) { return inner(r.component_id); }

u64 inner(const projection::HardInvalidationLevel& l) {
  return inner(l.id) + list(l.source_rule_ids) + list(l.involved_pivot_ids) + inner(l.message_key);
}

u64 inner(const projection::CompletionProjection& p) {
  const projection::ProjectionObservation& o = p.observation;
  return inner(p.rule_set) + inner(p.projection_id) + list(p.definition.prefix_pivot_ids.items()) +
         list(p.definition.hard_invalidation_levels.items()) + list(p.target_zones.items()) +
         list(p.time_windows.items()) + maybe(p.channel) + list(p.completion_intersections.items()) +
         list(p.evidence.items()) + list(o.target_relations.items()) + maybe(o.channel_relation) +
         list(o.time_relations.items()) + list(o.intersection_hits.items());
}

// The child counts a target search keeps carry completion projections; a
// combination record is weighed by its own object alone.
u64 inner(const search::RecursionCandidate& c) {
  // Null for any other kind of projection, which then adds 0 while the candidate's remaining
  // members are still counted.
  const auto* completion = std::get_if<projection::CompletionProjection>(&c.projection);
  return (completion != nullptr ? inner(*completion) : 0) + inner(c.id) + list(c.pivots) + inner(c.stable_path_id) +
         list(c.findings) + list(c.combination_findings);
}

u64 inner(const scoring::ScoreEvidence& e) {
  return list(e.measurements) + list(e.parameters) + list(e.pivots) + inner(e.id);
}

u64 inner(const current_wave::DevelopingState& s) { return list(s.points) + inner(s.priority_key); }

u64 inner(const current_wave::CWindowExtension& e) { return list(e.points); }

u64 inner(const current_wave::CWaveWindow& w) { return list(w.developing_states) + list(w.extensions); }

}  // namespace

std::uint64_t held_by(const search::AnchorRun& run) {
  return list(run.completed) + list(run.snapshots) + list(run.scores);
}

std::uint64_t held_by(const std::vector<search::RecursionCandidate>& found) { return list(found); }

// The vector object itself is left out: analyze_incremental adds its size and the shared counts,
// and reuses the seed's stored total when the windows are the seed's own.
std::uint64_t held_by(const std::vector<current_wave::CWaveWindow>& windows) { return list(windows); }

// The competition record is a direct member, so its own bytes belong to r and just what its
// members own is added here.
std::uint64_t held_by(const search::RankedRecord& r) {
  const search::RankedRecord::Competition& c = r.weighed_against;
  return inner(r.profile) + list(r.pivots) + inner(r.projection) + list(r.fit_evidence.items()) + list(r.stability_evidence.items()) +
         list(r.weighted_stability.items()) + maybe(c.truncation) + maybe(c.opponent_id) + inner(c.opponent_cluster);
}

}  // namespace vd::wave_core::heap_bytes
