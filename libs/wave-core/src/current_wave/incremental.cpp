/*
 * Carries the counts of an earlier run over into a fresh one, so that progress, invalidations and
 * replacements survive from one cursor to the next. Old current counts are first tested against
 * their invalidation levels, using only prices that fall after the previous cursor. Fresh counts
 * that continue a breached one are removed, and the other continuing ones inherit the furthest
 * state reached. Old counts that were not continued are then retired, kept or dropped, and the
 * result is ranked again. The order matters, since later steps read what earlier ones decided.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "wave_core/current_wave.hpp"

namespace vd::wave_core::current_wave {

namespace {

using Reason = HypothesisReason;
using rules::endpoint::InvalidRelation;

// The four-iterator form stops at the end of the shorter list, so lists of different length are
// fine and an empty one gives 0.
std::size_t common_prefix(const std::vector<PivotId>& a, const std::vector<PivotId>& b) {
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<std::size_t>(mismatch.first - a.begin());
}

// Keeps the evidence sorted and free of duplicates, so adding a reason twice changes nothing.
void add_reason(CurrentWaveHypothesis& h, Reason reason) {
  h.evidence.push_back(reason);
  std::sort(h.evidence.begin(), h.evidence.end());
  h.evidence.erase(std::unique(h.evidence.begin(), h.evidence.end()), h.evidence.end());
}

// The low side is tested for the Below relations and the high side for the Above ones. A missing
// extreme breaches nothing. With a boundary of 100 and a low of exactly 100, AtOrBelow is breached
// and Below is not.
bool breaches(const projection::HardInvalidationLevel& level, std::optional<double> low,
              std::optional<double> high) {
  switch (level.invalid_relation) {
    case InvalidRelation::Below: return low && *low < level.boundary_price;
    case InvalidRelation::AtOrBelow: return low && *low <= level.boundary_price;
    case InvalidRelation::Above: return high && *high > level.boundary_price;
    case InvalidRelation::AtOrAbove: return high && *high >= level.boundary_price;
  }
  return false;
}

// Whether a candidate beats the best so far: the greater key, then the
// byte-wise smaller id.
template <class Key>
bool beats(const Key& key, std::string_view id, const Key& best_key, std::string_view best_id) {
  return key != best_key ? key > best_key : id < best_id;
}

// Works on a copy, so the earlier result stays as it was. The transition keeps the state held
// before retirement. Any target state other than Invalidated is recorded as a replacement.
CurrentWaveHypothesis retire(const CurrentWaveHypothesis& p, HypothesisState to, Reason reason, std::int64_t at_ms,
                             std::optional<std::string> related, std::vector<std::string> invalidation_ids) {
  CurrentWaveHypothesis out = p;
  out.is_current = false;
  out.state = to;
  add_reason(out, reason);
  const auto kind = to == HypothesisState::Invalidated ? HypothesisTransitionKind::Invalidated
                                                       : HypothesisTransitionKind::Replaced;
  out.transition = HypothesisTransition{kind, p.state, to, at_ms, p.id, std::move(related), std::move(invalidation_ids)};
  return out;
}

// The superseding count of P: current, same scope, not earlier, not behind,
// sharing two leading pivots, and not a continuation of P.
const CurrentWaveHypothesis* superseding(const CurrentWaveHypothesis& p,
                                         const std::vector<CurrentWaveHypothesis>& fresh) {
  const CurrentWaveHypothesis* best = nullptr;
  for (const CurrentWaveHypothesis& w : fresh) {
    // The state comparison relies on the enumerators being declared from least to most advanced. A
    // continuation is excluded because it is the same count moving on, not a rival to it.
    if (!w.is_current || w.scope_id != p.scope_id || w.endpoint_bar_index < p.endpoint_bar_index ||
        w.state < p.state || common_prefix(w.pivot_ids, p.pivot_ids) < 2 || continues_hypothesis(w, p)) {
      continue;
    }
    // Among several rivals the more advanced state wins, then the later end bar, then the smaller
    // id, so the order of the list does not affect the choice.
    if (best == nullptr || beats(std::make_tuple(w.state, w.endpoint_bar_index), w.id,
                                 std::make_tuple(best->state, best->endpoint_bar_index), best->id)) {
      best = &w;
    }
  }
  return best;
}

}  // namespace

// Pattern and direction must match first. Then an equal id or lineage is enough; otherwise the
// fresh count must begin with the previous pivots, leaving out a last one that was still
// developing because it may have moved. With previous A, B, C and C developing, k is 2, so fresh
// A, B, D, E continues it. A lone developing pivot gives k = 0 and no match by pivots.
bool continues_hypothesis(const CurrentWaveHypothesis& fresh, const CurrentWaveHypothesis& previous) {
  if (fresh.pattern_type != previous.pattern_type || fresh.direction != previous.direction) return false;
  if (fresh.id == previous.id || fresh.lineage_id == previous.lineage_id) return true;
  std::size_t k = previous.pivot_ids.size();
  if (previous.terminal_pivot_state == PivotState::Developing && k > 0) --k;
  return k > 0 && fresh.pivot_ids.size() >= k &&
         std::equal(previous.pivot_ids.begin(), previous.pivot_ids.begin() + static_cast<std::ptrdiff_t>(k),
                    fresh.pivot_ids.begin());
}

std::vector<BreachedHypothesis> breached_invalidations(std::span<const CurrentWaveHypothesis> previous_current,
                                                       std::span<const WavePivot> pivots,
                                                       std::span<const WaveBar> bars, std::int64_t after_ms,
                                                       std::int64_t up_to_ms) {
  // Open at the start and closed at the end, so consecutive runs share no moment: what lies
  // exactly on the previous cursor belonged to the earlier window.
  const auto in_window = [&](std::int64_t t) { return t > after_ms && t <= up_to_ms; };
  // A level is crossed when any tested value crosses it, so the lowest low and
  // the highest high of the window decide for every level at once. NaN never
  // crosses anything and is left out.
  std::optional<double> lowest;
  std::optional<double> highest;
  const auto test = [&](double low, double high) {
    if (!std::isnan(low)) lowest = std::min(lowest.value_or(low), low);
    if (!std::isnan(high)) highest = std::max(highest.value_or(high), high);
  };
  for (const WavePivot& p : pivots) {
    // A confirmed pivot counts from the moment it was confirmed, which can fall in the window even
    // when the pivot's own time lies before it.
    if (in_window(p.confirmed_at_ms.value_or(p.time_ms))) test(p.price, p.price);
  }
  for (const WaveBar& b : bars) {
    if (in_window(b.time_ms)) test(b.low, b.high);
  }
  std::vector<BreachedHypothesis> out;
  if (!lowest && !highest) return out;
  for (const CurrentWaveHypothesis& h : previous_current) {
    // The set drops repeated level ids and hands them on in sorted order.
    std::set<std::string> ids;
    for (const projection::HardInvalidationLevel& level : h.invalidation) {
      if (breaches(level, lowest, highest)) ids.insert(level.id);
    }
    if (!ids.empty()) out.push_back(BreachedHypothesis{h.id, {ids.begin(), ids.end()}});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const BreachedHypothesis& a, const BreachedHypothesis& b) { return a.hypothesis_id < b.hypothesis_id; });
  return out;
}

CurrentWave current_wave_incremental(const CurrentWave& previous, CurrentWave fresh,
                                     std::span<const WavePivot> pivots, std::span<const WaveBar> bars) {
  // Results of another profile are not comparable, so the fresh one goes back untouched, without
  // any retired counts from before.
  if (previous.profile != kCurrentWaveProfile || fresh.profile != kCurrentWaveProfile) return fresh;
  // Without forward movement there is no new window to test. Only the retirement history is
  // carried over, and the fresh counts keep their own states.
  if (fresh.cursor_time_ms <= previous.cursor_time_ms) {
    fresh.retired_hypotheses = previous.retired_hypotheses;
    return fresh;
  }
  const std::int64_t at_ms = fresh.cursor_time_ms;

  std::vector<CurrentWaveHypothesis> prior;
  for (const CurrentWaveHypothesis& h : previous.hypotheses) {
    if (h.is_current) prior.push_back(h);
  }
  const std::vector<BreachedHypothesis> breached =
      breached_invalidations(prior, pivots, bars, previous.cursor_time_ms, at_ms);
  // The keys are views into the strings held by breached, which must therefore stay alive and
  // unchanged as long as this map is used.
  std::map<std::string_view, const BreachedHypothesis*> breach_of;
  for (const BreachedHypothesis& b : breached) breach_of.emplace(b.hypothesis_id, &b);
  const auto is_breached = [&](const CurrentWaveHypothesis& p) { return breach_of.contains(p.id); };

  // Continuations of a breached count go with it.
  if (!fresh.hypotheses.empty() && !prior.empty() && !breached.empty()) {
    // Only current counts are removed. This has to happen before progress is carried over, and the
    // breached prior itself is retired further down.
    std::erase_if(fresh.hypotheses, [&](const CurrentWaveHypothesis& h) {
      return h.is_current && std::any_of(prior.begin(), prior.end(), [&](const CurrentWaveHypothesis& p) {
               return is_breached(p) && continues_hypothesis(h, p);
             });
    });
  }

  // Continuing counts keep the progress they had.
  std::set<std::string> continued;
  if (!prior.empty()) {
    for (CurrentWaveHypothesis& h : fresh.hypotheses) {
      if (!h.is_current) continue;
      const CurrentWaveHypothesis* best = nullptr;
      std::tuple<std::size_t, HypothesisState, std::uint64_t> best_key;
      for (const CurrentWaveHypothesis& p : prior) {
        if (is_breached(p) || !continues_hypothesis(h, p)) continue;
        // The closest ancestor is the one sharing the most leading pivots, then the more advanced
        // state, then the later end bar, then the smaller id.
        const auto key = std::make_tuple(common_prefix(h.pivot_ids, p.pivot_ids), p.state, p.endpoint_bar_index);
        if (best == nullptr || beats(key, p.id, best_key, best->id)) {
          best = &p;
          best_key = key;
        }
      }
      if (best == nullptr) continue;
      const CurrentWaveHypothesis& p = *best;
      // Only the chosen ancestor is marked. Other priors this count could also continue still go
      // through the retirement loop below, unless another fresh count picks them.
      continued.insert(p.id);
      // A state never falls while a count continues: a prior Partial with a fresh Developing gives
      // Partial, and no Advanced transition is recorded since the two are then equal.
      if (h.state < p.state) {
        h.state = p.state;
        h.evidence.push_back(Reason::PriorStatePreserved);
      }
      // The stage is raised separately from the state, so either can be preserved alone. An absent
      // fresh stage takes over the prior one.
      if (p.c_wave_stage && (!h.c_wave_stage || *h.c_wave_stage < *p.c_wave_stage)) {
        h.c_wave_stage = p.c_wave_stage;
        h.evidence.push_back(Reason::PriorStatePreserved);
      }
      // Both branches above may have added the same reason, so duplicates are removed here.
      std::sort(h.evidence.begin(), h.evidence.end());
      h.evidence.erase(std::unique(h.evidence.begin(), h.evidence.end()), h.evidence.end());
      if (h.state > p.state) {
        h.transition = HypothesisTransition{HypothesisTransitionKind::Advanced, p.state, h.state, at_ms, p.id,
                                            std::nullopt, {}};
      }
    }
  }

  // With bars given, the last position in their list is the latest bar; otherwise the highest bar
  // index among the pivots stands in. With neither it stays empty, and no old count can be kept
  // below.
  std::optional<std::uint64_t> latest_bar;
  if (!bars.empty()) {
    latest_bar = bars.size() - 1;
  } else {
    for (const WavePivot& p : pivots) latest_bar = std::max(latest_bar.value_or(0), p.bar_index);
  }
  std::set<PivotId> frame_pivots;
  for (const WavePivot& p : pivots) frame_pivots.insert(p.id);

  std::vector<CurrentWaveHypothesis> retired_now;
  for (const CurrentWaveHypothesis& p : prior) {
    // The first matching case decides: continued, breached, superseded, then kept. A prior that
    // fits none of them leaves the result without a retirement record.
    if (continued.contains(p.id)) continue;
    if (const auto b = breach_of.find(p.id); b != breach_of.end()) {
      retired_now.push_back(retire(p, HypothesisState::Invalidated, Reason::HardInvalidationBreached, at_ms,
                                   std::nullopt, b->second->level_ids));
      continue;
    }
    // The pointer leads into fresh.hypotheses and is only good until the next push_back there, so
    // the id is copied out at once. Priors kept earlier in this loop are already in that list and
    // can supersede later ones.
    if (const CurrentWaveHypothesis* w = superseding(p, fresh.hypotheses)) {
      retired_now.push_back(
          retire(p, HypothesisState::Replaced, Reason::SupersedingStructureObserved, at_ms, w->id, {}));
      continue;
    }
    const bool reported = std::any_of(fresh.hypotheses.begin(), fresh.hypotheses.end(),
                                      [&](const CurrentWaveHypothesis& h) { return h.id == p.id; });
    // The first comparison guards the unsigned subtraction, which would wrap to a huge distance if
    // the count ended after the latest bar.
    const bool near_edge = latest_bar && *latest_bar >= p.endpoint_bar_index &&
                           *latest_bar - p.endpoint_bar_index <= kCurrentEndpointBars;
    // Keeping a prior needs its last pivot to be still present in the frame and its end close to
    // the latest bar. The reported test avoids two entries with one id.
    if (!reported && !p.pivot_ids.empty() && frame_pivots.contains(p.pivot_ids.back()) && near_edge) {
      CurrentWaveHypothesis kept = p;
      kept.is_current = true;
      kept.transition.reset();
      add_reason(kept, Reason::PriorStatePreserved);
      fresh.hypotheses.push_back(std::move(kept));
    }
  }

  // Retirements by id (a newer one replaces an older one), latest first.
  std::map<std::string, CurrentWaveHypothesis> retired;
  for (const CurrentWaveHypothesis& r : previous.retired_hypotheses) retired.insert_or_assign(r.id, r);
  for (CurrentWaveHypothesis& r : retired_now) retired.insert_or_assign(r.id, std::move(r));
  fresh.retired_hypotheses.clear();
  for (auto& [id, r] : retired) fresh.retired_hypotheses.push_back(std::move(r));
  std::stable_sort(fresh.retired_hypotheses.begin(), fresh.retired_hypotheses.end(),
                   [](const CurrentWaveHypothesis& a, const CurrentWaveHypothesis& b) {
                     // Records with a transition come before those without. After this line both
                     // have one or both lack one, so testing a.transition alone is enough to read
                     // both times.
                     if (a.transition.has_value() != b.transition.has_value()) return a.transition.has_value();
                     if (a.transition && a.transition->at_ms != b.transition->at_ms) {
                       return a.transition->at_ms > b.transition->at_ms;
                     }
                     return a.id < b.id;
                   });
  // Cutting after the sort drops the oldest retirements first.
  if (fresh.retired_hypotheses.size() > kMaxRetiredHypotheses) {
    fresh.retired_hypotheses.resize(kMaxRetiredHypotheses);
  }

  // Counts were removed, raised and appended above, so the order, the size limit and the selected
  // id all have to be worked out again.
  rank_and_select(fresh);
  return fresh;
}

}  // namespace vd::wave_core::current_wave
