#include "wave_core/frame_candidates.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "wave_core/search/run.hpp"

namespace vd::wave_core::frame {
namespace {

using constraints::ResolvedConstraintAnchor;

PointLabel label(WaveLabel l) { return point_label(l); }

// The labels of a ranked count's points by position: the origin first.
std::vector<PointLabel> pattern_labels(WavePattern pattern) {
  using L = WaveLabel;
  switch (pattern) {
    case WavePattern::Impulse:
    case WavePattern::Diagonal:
      return {PointLabel::Origin, label(L::One), label(L::Two), label(L::Three), label(L::Four), label(L::Five)};
    case WavePattern::Zigzag:
    case WavePattern::Flat:
    case WavePattern::ExpandedFlat:
    case WavePattern::RunningFlat:
      return {PointLabel::Origin, label(L::A), label(L::B), label(L::C)};
    case WavePattern::ContractingTriangle:
    case WavePattern::BarrierTriangle:
    case WavePattern::ExpandingTriangle:
      return {PointLabel::Origin, label(L::A), label(L::B), label(L::C), label(L::D), label(L::E)};
    case WavePattern::DoubleZigzag:
    case WavePattern::Wxy:
      return {PointLabel::Origin, label(L::W), label(L::X), label(L::Y)};
    case WavePattern::TripleZigzag:
    case WavePattern::Wxyxz:
      return {PointLabel::Origin, label(L::W), label(L::X), label(L::Y), label(L::X), label(L::Z)};
  }
  return {};
}

FrameCandidateView view_of(const search::RankedCandidate& r) {
  FrameCandidateView v;
  const search::WaveCandidate& c = r.candidate;
  v.id = c.evaluation.candidate_key;
  const auto labels = pattern_labels(c.evaluation.pattern);
  for (std::size_t k = 0; k < c.pivots.size(); ++k) {
    v.point_ids.push_back(c.pivots[k].id);
    if (k < labels.size()) v.labeled_points.push_back(LabeledPoint{labels[k], c.pivots[k]});
  }
  v.rank = r.rank;
  v.ranking_score = r.ranking_score;
  v.direction = c.evaluation.direction;
  v.pattern = c.evaluation.pattern;
  return v;
}

bool combination_role_label(child_grammar::WaveRole role) {
  using R = child_grammar::WaveRole;
  return role == R::Root || role == R::W || role == R::X || role == R::Y || role == R::Z;
}

FrameCandidateView view_of(const combination::CombinationCandidate& c) {
  FrameCandidateView v;
  v.id = c.evaluation.candidate_id;
  for (const Pivot& p : c.geometry.pivots) v.point_ids.push_back(p.id);
  for (const combination::CombinationAnchor& a : c.geometry.anchors) {
    // Role codes and point-label codes coincide (root = origin).
    if (combination_role_label(a.role)) v.labeled_points.push_back(LabeledPoint{static_cast<PointLabel>(a.role), a.pivot});
  }
  v.rank = c.rank;
  v.ranking_score = c.score.weakest_component_basis_points;
  v.direction = c.evaluation.direction;
  v.pattern = c.evaluation.pattern_type;
  return v;
}

bool item_matches(const ResolvedConstraintAnchor& item, const FrameCandidateView& v) {
  if (!item.label || *item.label == PointLabel::Any) {
    return std::find(v.point_ids.begin(), v.point_ids.end(), item.pivot_id) != v.point_ids.end();
  }
  return std::any_of(v.labeled_points.begin(), v.labeled_points.end(), [&](const LabeledPoint& p) {
    return p.label == *item.label && p.pivot.id == item.pivot_id;
  });
}

// Each anchor claims its own point: two anchors with the same label and time
// need two distinct points.
bool matches_pinned(const constraints::PinnedCandidate& pinned, const FrameCandidateView& v, const RuleSet& rule_set,
                    double tick_size) {
  if (pinned.rule_set != rule_set.id_text() || pinned.pattern != v.pattern || pinned.direction != v.direction) {
    return false;
  }
  if (v.labeled_points.empty() && !pinned.anchors.empty()) return false;
  const double tolerance = std::abs(tick_size) * 0.5 + 0x1p-52;
  std::vector<bool> claimed(v.labeled_points.size(), false);
  for (const constraints::ConstraintItem& anchor : pinned.anchors) {
    const auto* point = std::get_if<constraints::PointTarget>(&anchor.target);
    if (point == nullptr || !point->label) return false;
    bool found = false;
    for (std::size_t k = 0; k < v.labeled_points.size() && !found; ++k) {
      const LabeledPoint& p = v.labeled_points[k];
      if (claimed[k] || p.label != *point->label || p.pivot.time_ms != point->time_ms) continue;
      if (!(std::abs(p.pivot.price - point->price) <= tolerance)) continue;
      claimed[k] = true;
      found = true;
    }
    if (!found) return false;
  }
  return true;
}

bool keep_view(const constraints::AppliedConstraints& applied, const FrameCandidateView& v, const RuleSet& rule_set,
               double tick_size) {
  if (applied.pattern && *applied.pattern != v.pattern) return false;
  if (applied.direction && *applied.direction != v.direction) return false;
  for (const ResolvedConstraintAnchor& item : applied.anchors) {
    if (item.strength == constraints::ConstraintStrength::Hard && !item_matches(item, v)) return false;
  }
  return !applied.pinned_candidate || matches_pinned(*applied.pinned_candidate, v, rule_set, tick_size);
}

template <class C>
void keep_ranked(std::vector<C>& list, const std::map<std::string, std::uint64_t>& ranks, const std::string& (*id)(const C&)) {
  std::erase_if(list, [&](const C& c) { return !ranks.contains(id(c)); });
  for (C& c : list) c.rank = ranks.at(id(c));
}

const std::string& ranked_id(const search::RankedCandidate& c) { return c.candidate.evaluation.candidate_key; }
const std::string& combination_id(const combination::CombinationCandidate& c) { return c.evaluation.candidate_id; }

}  // namespace

bool compare_frame_candidates(const FrameCandidateView& a, const FrameCandidateView& b,
                              const std::map<std::string, search::CandidatePreference>& preferences) {
  const std::uint32_t ta = preferences.at(a.id).total_score, tb = preferences.at(b.id).total_score;
  if (ta != tb) return ta > tb;
  if (a.ranking_score != b.ranking_score) return a.ranking_score > b.ranking_score;
  return a.id < b.id;
}

bool compare_frame_preferences(const search::CandidatePreference& a, const search::CandidatePreference& b,
                               const std::map<std::string, std::uint64_t>& ranks) {
  const std::uint64_t ra = ranks.at(a.candidate_id), rb = ranks.at(b.candidate_id);
  if (ra != rb) return ra < rb;
  return a.candidate_id < b.candidate_id;
}

WaveResult<FrameConstraintOutcome> build_frame_candidates(std::vector<search::RankedCandidate>& candidates,
                                                          std::vector<combination::CombinationCandidate>& combinations,
                                                          std::span<const Pivot> pivots, const RuleSet& rule_set,
                                                          double tick_size, const constraints::ConstraintSet& set) {
  auto applied_or = constraints::apply_constraints(pivots, tick_size, set);
  if (!applied_or) return unexpected(std::move(applied_or).error());
  const constraints::AppliedConstraints& applied = *applied_or;
  FrameConstraintOutcome out;
  if (!applied.conflicts.empty()) {
    candidates.clear();
    combinations.clear();
    out.conflicts = applied.conflicts;
    out.empty_due_to_constraints = true;
    return out;
  }

  std::vector<FrameCandidateView> views;
  for (const auto& c : candidates) views.push_back(view_of(c));
  for (const auto& c : combinations) views.push_back(view_of(c));
  std::erase_if(views, [&](const FrameCandidateView& v) { return !keep_view(applied, v, rule_set, tick_size); });

  std::vector<const ResolvedConstraintAnchor*> soft;
  for (const auto& item : applied.anchors) {
    if (item.strength == constraints::ConstraintStrength::Soft) soft.push_back(&item);
  }
  // No soft items, no bonus (and no division by their count).
  const std::uint16_t each = search::soft_item_bonus(soft.size());
  const std::string policy = std::string(rule_set.id_text()) + "-constraints-v1";

  std::map<std::string, search::CandidatePreference> preferences;
  for (const FrameCandidateView& v : views) {
    search::CandidatePreference pref;
    pref.candidate_id = v.id;
    std::uint32_t bonus = 0;
    for (const ResolvedConstraintAnchor* item : soft) {
      const bool matched = item_matches(*item, v);
      pref.matches.push_back(search::SoftConstraintMatch{item->constraint_id, v.id, policy, matched,
                                                         matched ? each : std::uint16_t{0}});
      bonus += matched ? each : 0;
    }
    if (pref.matches.size() >= 2) {
      std::stable_sort(pref.matches.begin(), pref.matches.end(),
                       [](const auto& a, const auto& b) { return a.constraint_id < b.constraint_id; });
    }
    pref.bonus_basis_points = static_cast<std::uint16_t>(std::min<std::uint32_t>(bonus, 500));
    pref.ranking_score = v.ranking_score;
    pref.total_score = std::uint32_t{v.ranking_score} + pref.bonus_basis_points;
    pref.position = v.rank;
    preferences.insert_or_assign(v.id, std::move(pref));  // a repeated id keeps the later view's record
  }

  std::stable_sort(views.begin(), views.end(), [&](const FrameCandidateView& a, const FrameCandidateView& b) {
    return compare_frame_candidates(a, b, preferences);
  });
  std::map<std::string, std::uint64_t> ranks;
  for (std::size_t i = 0; i < views.size(); ++i) ranks.insert_or_assign(views[i].id, i + 1);

  keep_ranked<search::RankedCandidate>(candidates, ranks, ranked_id);
  keep_ranked<combination::CombinationCandidate>(combinations, ranks, combination_id);

  for (auto& [id, pref] : preferences) out.preferences.push_back(std::move(pref));
  std::stable_sort(out.preferences.begin(), out.preferences.end(),
                   [&](const auto& a, const auto& b) { return compare_frame_preferences(a, b, ranks); });

  if (views.empty()) {
    if (applied.pinned_candidate) {
      out.conflicts.push_back(constraints::ConstraintConflict{std::string(constraints::kPinnedCandidateMismatch),
                                                              {applied.pinned_candidate->id}});
      out.empty_due_to_constraints = true;
    } else if (auto ids = search::hard_constraint_ids(applied); !ids.empty()) {
      out.conflicts.push_back(search::hard_constraints_conflict(std::move(ids)));
      out.empty_due_to_constraints = true;
    }
  }
  return out;
}

}  // namespace vd::wave_core::frame
