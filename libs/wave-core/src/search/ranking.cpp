#include "wave_core/search/ranking.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <utility>

#include "wave_core/heap_bytes.hpp"
#include "wave_core/projection/registry.hpp"
#include "wave_core/scoring/curves.hpp"
#include "wave_core/scoring/stability.hpp"

namespace vd::wave_core::search {

namespace {

using P = WavePattern;
using scoring::Score;

constexpr std::string_view kClusterId = "canonical-cluster";

WaveAnalysisError cluster_fault(std::string_view reason) {
  return WaveAnalysisError::ScoringInvariant{std::string(kClusterId), reason};
}

// Direction, first scale, pivot ids and edge ids: what makes two flats the
// same count under different names. Compared in place, as the search's
// lists hold many flats and each would otherwise copy its ids.
struct FlatShapeBefore {
  static PivotScale first_scale(const WaveCandidate& c) {
    return c.pivots.empty() ? PivotScale::Fast : c.pivots.front().scale;
  }
  bool operator()(const WaveCandidate* a, const WaveCandidate* b) const {
    if (a->evaluation.direction != b->evaluation.direction) return a->evaluation.direction < b->evaluation.direction;
    if (first_scale(*a) != first_scale(*b)) return first_scale(*a) < first_scale(*b);
    const auto by_id = [](const Pivot& x, const Pivot& y) { return x.id < y.id; };
    if (std::lexicographical_compare(a->pivots.begin(), a->pivots.end(), b->pivots.begin(), b->pivots.end(), by_id)) {
      return true;
    }
    if (std::lexicographical_compare(b->pivots.begin(), b->pivots.end(), a->pivots.begin(), a->pivots.end(), by_id)) {
      return false;
    }
    return a->edge_ids < b->edge_ids;
  }
};
using FlatShapes = std::set<const WaveCandidate*, FlatShapeBefore>;

const std::string& candidate_id(const WaveCandidate& c) { return c.evaluation.candidate_key; }

bool cancelled(const RankingContext& ctx) { return ctx.cancel && ctx.cancel(); }


// The opponent order of the competition: the higher fit, then the earlier
// beam key; on a full tie the earlier candidate stays, as a walk in list
// order keeps the first one met.
bool stronger_opponent(std::span<const WaveCandidate> cs, std::span<const CandidateRanking> rs, std::size_t a,
                       std::size_t b) {
  if (rs[a].fit_score != rs[b].fit_score) return rs[a].fit_score > rs[b].fit_score;
  if (priority::key_before(cs[a].priority, cs[b].priority)) return true;
  if (priority::key_before(cs[b].priority, cs[a].priority)) return false;
  return a < b;
}

// For each candidate, the index of its opponent or none.
std::vector<std::optional<std::size_t>> find_opponents(std::span<const WaveCandidate> cs,
                                                       std::span<const CandidateRanking> rs,
                                                       std::span<const std::size_t> cluster_of, std::size_t clusters,
                                                       OpponentSearch how) {
  const std::size_t n = cs.size();
  std::vector<std::optional<std::size_t>> out(n);
  if (how == OpponentSearch::Quadratic) {
    for (std::size_t c = 0; c < n; ++c) {
      for (std::size_t o = 0; o < n; ++o) {
        if (cluster_of[o] == cluster_of[c]) continue;
        if (!out[c] || stronger_opponent(cs, rs, o, *out[c])) out[c] = o;
      }
    }
    return out;
  }
  // The strongest member of each cluster, then the two strongest clusters:
  // a candidate's opponent is the first of those not its own.
  std::vector<std::optional<std::size_t>> best(clusters);
  for (std::size_t i = 0; i < n; ++i) {
    auto& b = best[cluster_of[i]];
    if (!b || stronger_opponent(cs, rs, i, *b)) b = i;
  }
  std::optional<std::size_t> first, second;
  for (const auto& b : best) {
    if (!b) continue;
    if (!first || stronger_opponent(cs, rs, *b, *first)) {
      second = first;
      first = b;
    } else if (!second || stronger_opponent(cs, rs, *b, *second)) {
      second = b;
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    if (first && cluster_of[*first] != cluster_of[c]) {
      out[c] = first;
    } else if (second && cluster_of[*second] != cluster_of[c]) {
      out[c] = second;
    }
  }
  return out;
}

bool ends_at_last_pivots(const WaveCandidate& c, const RankingContext& ctx) {
  if (c.pivots.empty() || ctx.node_index_map == nullptr) return false;
  const auto it = ctx.node_index_map->find(c.pivots.back().id);
  if (it == ctx.node_index_map->end() || it->second > ctx.last_node_index) return false;
  return ctx.last_node_index - it->second <= 1;
}

bool soft_item_matches(const constraints::ResolvedConstraintAnchor& item, const WaveCandidate& c) {
  if (!item.label || *item.label == PointLabel::Any) {
    return std::any_of(c.pivots.begin(), c.pivots.end(), [&](const Pivot& p) { return p.id == item.pivot_id; });
  }
  const auto index = label_point_index(*item.label, c.evaluation.pattern);
  return index && *index < c.pivots.size() && c.pivots[*index].id == item.pivot_id;
}

CandidatePreference apply_soft_preferences(const ClusterSummary& summary, std::uint64_t position,
                                           std::span<const WaveCandidate> cs, std::span<const CandidateRanking> rs,
                                           const constraints::AppliedConstraints* constraints) {
  const WaveCandidate& rep = cs[summary.representative_index];
  CandidatePreference pref;
  pref.candidate_id = candidate_id(rep);
  pref.position = position;
  pref.ranking_score = rs[summary.representative_index].ranking_score;
  std::uint32_t bonus = 0;
  if (constraints != nullptr) {
    std::size_t soft = 0;
    for (const auto& item : constraints->anchors) soft += item.strength == constraints::ConstraintStrength::Soft;
    const std::uint16_t each = soft_item_bonus(soft);
    const std::string policy = std::string(rep.evaluation.rule_set.id_text()) + "-constraints-v1";
    for (const auto& item : constraints->anchors) {
      if (item.strength != constraints::ConstraintStrength::Soft) continue;
      const bool matched = soft_item_matches(item, rep);
      pref.matches.push_back(
          SoftConstraintMatch{item.constraint_id, pref.candidate_id, policy, matched, matched ? each : std::uint16_t{0}});
      bonus += matched ? each : 0;
    }
    std::stable_sort(pref.matches.begin(), pref.matches.end(),
                     [](const auto& a, const auto& b) { return a.constraint_id < b.constraint_id; });
  }
  pref.bonus_basis_points = static_cast<std::uint16_t>(std::min<std::uint32_t>(bonus, kMaxSoftBonus));
  pref.total_score = pref.ranking_score + pref.bonus_basis_points;
  return pref;
}

bool has_soft_items(const constraints::AppliedConstraints* constraints) {
  return constraints != nullptr &&
         std::any_of(constraints->anchors.begin(), constraints->anchors.end(),
                     [](const auto& a) { return a.strength == constraints::ConstraintStrength::Soft; });
}

// The separation input of one candidate's competition: 0 when the search was
// cut short (the opponent is unknown), full when there is no opponent, else
// from the fit lead over the opponent.
WaveResult<Score> competition_input(const CandidateRanking& own, const CandidateRanking* opponent_ranking,
                                    std::optional<std::string_view> reason) {
  if (reason) return Score{0};
  if (opponent_ranking == nullptr) return scoring::kMaxScore;
  return separation_input(static_cast<std::int64_t>(own.fit_score) -
                          static_cast<std::int64_t>(opponent_ranking->fit_score));
}

// Competition evidence of one candidate: the separation item built from
// the opponent (or its absence, or the truncation that makes it unknown).
WaveResult<scoring::ScoreEvidence> competition_item(const CandidateRanking& own, const WaveCandidate* opponent,
                                                    const CandidateRanking* opponent_ranking,
                                                    const std::string* opponent_cluster,
                                                    std::optional<std::string_view> reason) {
  std::vector<EvidenceValue> d;
  d.reserve(7);
  d.push_back(EvidenceValue::number("currentFitScore", scoring::score_display(own.fit_score)));
  auto input = competition_input(own, opponent_ranking, reason);
  if (!input) return unexpected(std::move(input).error());
  bool truncated = false;
  if (reason) {
    truncated = true;
    d.push_back(EvidenceValue::boolean("opponentPresent", false));
    d.push_back(EvidenceValue::text("opponentCandidateId", "unavailable"));
    d.push_back(EvidenceValue::text("opponentClusterId", "unavailable"));
    d.push_back(EvidenceValue::number("opponentFitScore", 0.0));
    d.push_back(EvidenceValue::integer("signedMarginBasisPoints", 0));
    d.push_back(EvidenceValue::text("truncationReason", std::string(*reason)));
  } else if (opponent == nullptr) {
    d.push_back(EvidenceValue::boolean("opponentPresent", false));
    d.push_back(EvidenceValue::text("opponentCandidateId", "none"));
    d.push_back(EvidenceValue::text("opponentClusterId", "none"));
    d.push_back(EvidenceValue::number("opponentFitScore", 0.0));
    d.push_back(EvidenceValue::integer("signedMarginBasisPoints", 0));
    d.push_back(EvidenceValue::text("truncationReason", "none"));
  } else {
    const std::int64_t margin =
        static_cast<std::int64_t>(own.fit_score) - static_cast<std::int64_t>(opponent_ranking->fit_score);
    d.push_back(EvidenceValue::boolean("opponentPresent", true));
    d.push_back(EvidenceValue::text("opponentCandidateId", candidate_id(*opponent)));
    d.push_back(EvidenceValue::text("opponentClusterId", *opponent_cluster));
    d.push_back(EvidenceValue::number("opponentFitScore", scoring::score_display(opponent_ranking->fit_score)));
    d.push_back(EvidenceValue::integer("signedMarginBasisPoints", margin));
    d.push_back(EvidenceValue::text("truncationReason", "none"));
  }
  auto item = scoring::curves::competition_separation_score(
      truncated ? scoring::EvidenceStatus::Unavailable : scoring::EvidenceStatus::Applied, std::move(d), *input);
  if (item.weight != scoring::curves::kCompetitionSeparationWeight || item.guideline != scoring::GuidelineCode::StbG005) {
    return unexpected(WaveAnalysisError::ScoringInvariant{"STB-G-005", "invalid competition evidence contract"});
  }
  return item;
}

// The stability score alone: the same weighted aggregation over records
// that carry only their raw scores and weights, so the checks and the
// rounding are the aggregation's own, without building the measurements,
// parameters and texts that only an output candidate shows.
struct RawAndWeight {
  Score raw = 0;
  Score weight = 0;
};

// The aggregation's score in place, for the records whose raw scores and
// weights lie in range and whose weights total 10000: none of its checks
// can fail then (each share of the split stays within its record's product),
// and the score is the rounded weighted sum. Nothing otherwise, and the
// aggregation itself meets the fault.
std::optional<Score> plain_weighted_score(std::span<const RawAndWeight> intrinsic, Score competition) {
  constexpr Score kCompetitionWeight = scoring::curves::kCompetitionSeparationWeight;
  if (competition > scoring::kMaxScore) return std::nullopt;
  std::uint64_t weights = kCompetitionWeight;
  std::uint64_t total = std::uint64_t{competition} * kCompetitionWeight;
  for (const RawAndWeight& r : intrinsic) {
    if (r.raw > scoring::kMaxScore || r.weight > scoring::kMaxScore) return std::nullopt;
    weights += r.weight;
    total += std::uint64_t{r.raw} * r.weight;
  }
  if (weights != 10000) return std::nullopt;
  return static_cast<Score>((total + 5000) / 10000);
}

WaveResult<Score> stability_score_only(std::span<const RawAndWeight> intrinsic, Score competition) {
  if (const auto plain = plain_weighted_score(intrinsic, competition)) return *plain;
  std::vector<scoring::ScoreEvidence> bare(intrinsic.size() + 1);
  for (std::size_t i = 0; i < intrinsic.size(); ++i) {
    bare[i].raw_score = intrinsic[i].raw;
    bare[i].weight = intrinsic[i].weight;
  }
  bare.back().raw_score = competition;
  bare.back().weight = scoring::curves::kCompetitionSeparationWeight;
  auto weighted = scoring::curves::weighted_evidence_score(std::move(bare));
  if (!weighted) return unexpected(std::move(weighted).error());
  return weighted->score;
}

// Whether a count's records read a wedge or an apex, whose exact values move
// with the bars only while they stay in range (AnchorReuse::moves_exactly).
bool reads_a_wedge(WavePattern pattern) { return pattern == P::Diagonal || pattern == P::ContractingTriangle; }

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Whether the scoring reads the same of both strengths: it reads a strength
// only in thousandths of an ATR (scoring::quantize_strength), so a window
// whose ATR starts at another bar may give a pivot another strength that
// scores the same.
bool same_scored_strength(double a, double b) {
  if (same_bits(a, b)) return true;
  const auto qa = scoring::quantize_strength(a);
  const auto qb = scoring::quantize_strength(b);
  return qa && qb && qa->thousandths == qb->thousandths && qa->capped == qb->capped;
}

// Whether `now` are the pivots `earlier` moved `shift` bars lower, bit for
// bit but for strengths that score the same.
bool moved_pivots(std::span<const Pivot> earlier, std::span<const Pivot> now, std::uint64_t shift) {
  if (earlier.size() != now.size()) return false;
  for (std::size_t k = 0; k < now.size(); ++k) {
    const Pivot& a = earlier[k];
    const Pivot& b = now[k];
    if (a.bar_index < shift || a.bar_index - shift != b.bar_index) return false;
    if (a.id != b.id || a.scale != b.scale || a.time_ms != b.time_ms || !same_bits(a.price, b.price) ||
        a.kind != b.kind || a.state != b.state || a.confirmed_at_ms != b.confirmed_at_ms ||
        !same_scored_strength(a.strength_atr, b.strength_atr)) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Which candidates give way to a more specific flat of the same shape: a
// flat or expanded flat to a running flat, a flat to an expanded flat. None
// (an empty list) when no running or expanded flat is among them.
std::vector<bool> flats_giving_way(const std::vector<WaveCandidate>& candidates) {
  FlatShapes running, expanded;
  for (const WaveCandidate& c : candidates) {
    if (c.evaluation.pattern == P::RunningFlat) running.insert(&c);
    if (c.evaluation.pattern == P::ExpandedFlat) expanded.insert(&c);
  }
  if (running.empty() && expanded.empty()) return {};
  std::vector<bool> out(candidates.size(), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const P p = candidates[i].evaluation.pattern;
    if (p != P::Flat && p != P::ExpandedFlat) continue;
    const WaveCandidate* shape = &candidates[i];
    out[i] = running.contains(shape) || (p == P::Flat && expanded.contains(shape));
  }
  return out;
}

}  // namespace

void prefer_specific_flats(std::vector<WaveCandidate>& candidates, SearchStatistics& statistics) {
  const std::vector<bool> drop = flats_giving_way(candidates);
  if (drop.empty()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (drop[i]) {
      ++statistics.suppressed_flats;
      continue;
    }
    if (kept != i) candidates[kept] = std::move(candidates[i]);
    ++kept;
  }
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end());
}

// The candidates that stay are counted where they are: the count runs over
// every path the primary anchors completed, so none is copied.
std::size_t count_clusters(const std::vector<WaveCandidate>& candidates, std::size_t max_positional_differences) {
  const std::vector<bool> drop = flats_giving_way(candidates);
  std::vector<std::size_t> kept;
  kept.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (drop.empty() || !drop[i]) kept.push_back(i);
  }
  return cluster::count_clusters(candidates, kept, max_positional_differences);
}

WaveResult<Score> ranking_score(Score fit_score, Score stability_score) {
  const std::uint64_t weighted = 7000ull * fit_score + 3000ull * stability_score;
  if (weighted >= 100'005'000ull) {
    return unexpected(WaveAnalysisError::ScoringInvariant{"ranking-score", "ranking score out of range"});
  }
  return static_cast<Score>((weighted + 5000) / 10000);
}

WaveResult<Score> separation_input(std::int64_t margin) {
  if (margin <= 0) return Score{0};
  return scoring::curves::piecewise_score(static_cast<std::uint64_t>(margin),
                                          scoring::curves::COMPETITION_SEPARATION_KNOTS, scoring::GuidelineCode::StbG005);
}

std::uint16_t soft_item_bonus(std::size_t soft_items) {
  if (soft_items == 0) return 0;
  return static_cast<std::uint16_t>(kMaxSoftBonus / std::min<std::size_t>(soft_items, 65535));
}

bool compare_cluster_summaries(const WaveCandidate& a, const CandidateRanking& ra, const WaveCandidate& b,
                               const CandidateRanking& rb) {
  if (ra.ranking_score != rb.ranking_score) return ra.ranking_score > rb.ranking_score;
  if (ra.fit_score != rb.fit_score) return ra.fit_score > rb.fit_score;
  if (ra.stability_score != rb.stability_score) return ra.stability_score > rb.stability_score;
  return priority::key_before(a.priority, b.priority);
}

bool compare_ranked_candidates(const WaveCandidate& a, const CandidateRanking& ra, const WaveCandidate& b,
                               const CandidateRanking& rb) {
  if (compare_cluster_summaries(a, ra, b, rb)) return true;
  if (compare_cluster_summaries(b, rb, a, ra)) return false;
  return candidate_id(a) < candidate_id(b);
}

WaveResult<RankedCandidate> project_ranked_candidate(const RuleSet& rule_set, std::uint64_t rank,
                                                     std::string cluster_id, const WaveCandidate& candidate,
                                                     CandidateRanking ranking, double tick_size) {
  auto projection = projection::registry::project_completion(rule_set, candidate.evaluation, candidate.pivots, tick_size);
  if (!projection) return unexpected(std::move(projection).error());
  return RankedCandidate{std::move(*projection),  std::move(cluster_id),   candidate,
                         std::move(ranking.fit_evidence), std::move(ranking.stability_evidence), ranking.fit_score,
                         ranking.stability_score, ranking.ranking_score,  ranking.rule_set,
                         rank};
}

WaveResult<RankingOutcome> rank_candidates(std::vector<WaveCandidate> candidates, SearchStatistics statistics,
                                           std::size_t top_k, std::size_t cluster_max_positional_differences,
                                           const RankingContext& ctx, OpponentSearch opponents) {
  if (cancelled(ctx)) return unexpected(cancelled_analysis());
  prefer_specific_flats(candidates, statistics);
  const std::vector<WaveCandidate>& cs = candidates;
  const std::size_t n = cs.size();
  const RuleSet rule_set = n == 0 ? RuleSet{} : cs.front().evaluation.rule_set;

  const auto clusters = cluster::assign_clusters(cs, cluster_max_positional_differences);
  statistics.clusters = clusters.size();
  if (cancelled(ctx)) return unexpected(cancelled_analysis());

  // Every candidate is scored, but only the few that are output show their
  // evidence: of the rest only the numbers are kept, and each one's records
  // are dropped before the next is scored, so the records of thousands of
  // candidates are never alive at once. An output candidate is scored again
  // for its records (scoring is a pure function of the candidate).
  const auto score = [&](std::size_t i) {
    return scoring::stability_score(rule_set, cs[i].evaluation.pattern, cs[i].pivots, ctx.tick_size,
                                    cs[i].edge_ids.size(), cs[i].priority.skipped_internal_pivot_count);
  };
  std::vector<CandidateRanking> rs(n);
  std::vector<RawAndWeight> intrinsic;       // every candidate's intrinsic stability items, one after another
  std::vector<std::size_t> intrinsic_at(n + 1, 0);
  std::uint64_t evidence_items = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A count whose anchor run knows its scoring under this rule set takes
    // the numbers from there (search::ScoreNumbers); the pointer goes.
    const std::shared_ptr<const ScoreNumbers> known = std::move(candidates[i].score);
    std::uint64_t add = 1;  // the weighted list keeps one record per item, the competition item too
    if (known && known->rule_set == rule_set) {
      rs[i].fit_score = known->fit_score;
      rs[i].rule_set = known->scored_rule_set;
      for (const ScoreNumbers::RawAndWeight& e : known->intrinsic) intrinsic.push_back({e.raw, e.weight});
      add += known->records;
    } else {
      auto scored = score(i);
      if (!scored) return unexpected(std::move(scored).error());
      rs[i].fit_score = scored->fit_score;
      rs[i].rule_set = scored->rule_set.number().value_or(0);
      for (const scoring::ScoreEvidence& e : scored->stability_evidence) intrinsic.push_back({e.raw_score, e.weight});
      add += scored->fit_evidence.size() + scored->stability_evidence.size();
    }
    intrinsic_at[i + 1] = intrinsic.size();
    if (evidence_items > std::numeric_limits<std::uint64_t>::max() - add) {
      return unexpected(WaveAnalysisError::ScoringInvariant{"score-statistics", "score evidence count overflow"});
    }
    evidence_items += add;
  }
  const auto intrinsic_of = [&](std::size_t i) {
    return std::span<const RawAndWeight>(intrinsic).subspan(intrinsic_at[i], intrinsic_at[i + 1] - intrinsic_at[i]);
  };

  constexpr std::size_t kUnseen = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> cluster_of(n, kUnseen);
  for (std::size_t k = 0; k < clusters.size(); ++k) {
    for (std::size_t m : clusters[k].member_indices) {
      if (m >= n) return unexpected(cluster_fault("cluster member index out of range"));
      if (cluster_of[m] != kUnseen) return unexpected(cluster_fault("candidate belongs to multiple canonical clusters"));
      cluster_of[m] = k;
    }
  }
  if (std::find(cluster_of.begin(), cluster_of.end(), kUnseen) != cluster_of.end()) {
    return unexpected(cluster_fault("candidate is missing canonical cluster membership"));
  }

  std::optional<std::string_view> reason = truncation_text(ctx.truncation);
  if (!reason) reason = ctx.truncation_note;
  const auto opponent_of = reason ? std::vector<std::optional<std::size_t>>(n)
                                  : find_opponents(cs, rs, cluster_of, clusters.size(), opponents);
  // Every candidate gets its scores; the competition item and the weighted
  // stability evidence are built only for the few that are output (below).
  for (std::size_t c = 0; c < n; ++c) {
    const auto o = opponent_of[c];
    auto input = competition_input(rs[c], o ? &rs[*o] : nullptr, reason);
    if (!input) return unexpected(std::move(input).error());
    auto stability = stability_score_only(intrinsic_of(c), *input);
    if (!stability) return unexpected(std::move(stability).error());
    rs[c].stability_score = *stability;
    auto ranking = ranking_score(rs[c].fit_score, rs[c].stability_score);
    if (!ranking) return unexpected(std::move(ranking).error());
    rs[c].ranking_score = *ranking;
    statistics.truncated_competitions += reason ? 1 : 0;
  }
  // The evidence of an output candidate: its fit records, then its intrinsic
  // stability records and the competition item, weighted.
  const auto competition_of = [&](std::size_t c) {
    const auto o = opponent_of[c];
    return competition_item(rs[c], o ? &cs[*o] : nullptr, o ? &rs[*o] : nullptr,
                            o ? &clusters[cluster_of[*o]].id : nullptr, reason);
  };
  const auto weigh = [&](std::size_t c, SharedList<scoring::ScoreEvidence> fit,
                         std::vector<scoring::ScoreEvidence> stability, Score fit_score,
                         scoring::ScoreEvidence item) -> WaveResult<void> {
    stability.push_back(std::move(item));
    auto weighted = scoring::curves::weighted_evidence_score(std::move(stability));
    if (!weighted) return unexpected(std::move(weighted).error());
    if (fit_score != rs[c].fit_score || weighted->score != rs[c].stability_score) {
      return unexpected(WaveAnalysisError::ScoringInvariant{"STB-G-005", "candidate scores differ from their evidence"});
    }
    rs[c].fit_evidence = std::move(fit);
    rs[c].stability_evidence = std::move(weighted->evidence);
    return {};
  };
  const auto build_evidence = [&](std::size_t c, SharedList<scoring::ScoreEvidence> fit,
                                  std::vector<scoring::ScoreEvidence> stability, Score fit_score) -> WaveResult<void> {
    auto item = competition_of(c);
    if (!item) return unexpected(std::move(item).error());
    return weigh(c, std::move(fit), std::move(stability), fit_score, std::move(*item));
  };
  // What competition_of(c) makes its item of, compared in place and kept
  // for the records of a count made here.
  const auto competition_inputs = [&](std::size_t c) {
    RankedRecord::Competition in;
    in.own_fit = rs[c].fit_score;
    if (reason) {
      in.truncation = std::string(*reason);
    } else if (const auto o = opponent_of[c]) {
      in.opponent_id = candidate_id(cs[*o]);
      in.opponent_cluster = clusters[cluster_of[*o]].id;
      in.opponent_fit = rs[*o].fit_score;
    }
    return in;
  };
  const auto same_competition = [&](std::size_t c, const RankedRecord::Competition& was) {
    if (was.own_fit != rs[c].fit_score) return false;
    if (reason || was.truncation) return reason && was.truncation && *was.truncation == *reason;
    const auto o = opponent_of[c];
    if (!o || !was.opponent_id) return !o && !was.opponent_id;
    return was.opponent_fit == rs[*o].fit_score && *was.opponent_id == candidate_id(cs[*o]) &&
           was.opponent_cluster == clusters[cluster_of[*o]].id;
  };
  // The weighted records are a function of the intrinsic ones, which a kept
  // record holds, and of the competition item: when that item is made of
  // what the record's was, so are the weighted records, and they are shared
  // rather than weighed again.
  const auto kept_evidence = [&](std::size_t c, const RankedRecord& kept) -> WaveResult<void> {
    if (!kept.weighted_stability.empty() && kept.fit_score == rs[c].fit_score &&
        kept.weighted_score == rs[c].stability_score && same_competition(c, kept.weighed_against)) {
      rs[c].fit_evidence = kept.fit_evidence;
      rs[c].stability_evidence = kept.weighted_stability;
      return {};
    }
    return build_evidence(c, kept.fit_evidence, kept.stability_evidence, kept.fit_score);
  };

  statistics.ranked_candidates = n;
  statistics.score_evidence_items = evidence_items;

  const auto rep_before = [&](std::size_t a, std::size_t b) { return compare_cluster_summaries(cs[a], rs[a], cs[b], rs[b]); };
  const auto ranked_before = [&](std::size_t a, std::size_t b) {
    return compare_ranked_candidates(cs[a], rs[a], cs[b], rs[b]);
  };
  std::vector<ClusterSummary> summaries;
  summaries.reserve(clusters.size());
  for (const auto& cl : clusters) {
    if (cl.member_indices.empty()) return unexpected(cluster_fault("canonical cluster has no members"));
    std::size_t rep = cl.member_indices.front();
    for (std::size_t m : cl.member_indices) {
      if (rep_before(m, rep)) rep = m;
    }
    statistics.representative_changes += rep != cl.canonical_index ? 1 : 0;
    summaries.push_back(ClusterSummary{cl.id, cl.member_indices, cl.canonical_index, rep});
  }
  std::stable_sort(summaries.begin(), summaries.end(), [&](const ClusterSummary& a, const ClusterSummary& b) {
    return rep_before(a.representative_index, b.representative_index);
  });
  std::vector<ClusterPreference> prefs;
  prefs.reserve(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    CandidatePreference p = apply_soft_preferences(summaries[i], i + 1, cs, rs, ctx.constraints);
    prefs.push_back(ClusterPreference{std::move(summaries[i]), std::move(p)});
  }
  if (has_soft_items(ctx.constraints)) {
    std::stable_sort(prefs.begin(), prefs.end(), [&](const ClusterPreference& a, const ClusterPreference& b) {
      if (a.preference.total_score != b.preference.total_score) return a.preference.total_score > b.preference.total_score;
      return ranked_before(a.summary.representative_index, b.summary.representative_index);
    });
  }

  RankingOutcome out;
  // Component pool: corrective counts in ranked order, one per id.
  if (ctx.component_pool_limit > 0) {
    std::vector<std::size_t> corrective;
    for (std::size_t i = 0; i < n; ++i) {
      const P p = cs[i].evaluation.pattern;
      if (p == P::Zigzag || p == P::Flat || p == P::ExpandedFlat || p == P::RunningFlat ||
          p == P::ContractingTriangle || p == P::BarrierTriangle || p == P::ExpandingTriangle) {
        corrective.push_back(i);
      }
    }
    std::stable_sort(corrective.begin(), corrective.end(), ranked_before);
    std::set<std::string_view> taken;
    for (std::size_t i : corrective) {
      if (out.component_pool.size() >= ctx.component_pool_limit) break;
      if (!taken.insert(candidate_id(cs[i])).second) continue;
      if (cancelled(ctx)) return unexpected(cancelled_analysis());
      out.component_pool.push_back(ComponentCandidate{candidate_id(cs[i]), cs[i].pivots, rs[i].ranking_score,
                                                      cs[i].evaluation.direction, cs[i].evaluation.pattern});
    }
  }
  // Seed pool: impulses by id, the smallest ids first.
  if (ctx.seed_pool_limit > 0) {
    std::vector<std::size_t> impulses;
    for (std::size_t i = 0; i < n; ++i) {
      if (cs[i].evaluation.pattern == P::Impulse) impulses.push_back(i);
    }
    std::stable_sort(impulses.begin(), impulses.end(),
                     [&](std::size_t a, std::size_t b) { return candidate_id(cs[a]) < candidate_id(cs[b]); });
    const std::string* last = nullptr;
    for (std::size_t i : impulses) {
      if (last != nullptr && *last == candidate_id(cs[i])) continue;
      if (out.seed_pool.size() >= ctx.seed_pool_limit) {
        out.seed_pool_truncated = true;
        break;
      }
      if (cancelled(ctx)) return unexpected(cancelled_analysis());
      last = &candidate_id(cs[i]);
      out.seed_pool.push_back(ImpulseSeed{candidate_id(cs[i]), cs[i].pivots});
    }
  }

  // A candidate is projected once, however many of the lists below show it
  // (the projection, like its evidence, reads the candidate alone), and in
  // the order the lists are walked, so the first fault met is the one
  // returned. Each list first takes indices; the entries are made last.
  // With a book to keep them in, what a candidate's projection and scoring
  // gave is filed for the next search, and taken from the earlier one when
  // the candidate is that one's, moved by the slide.
  AnchorReuse* const reuse = ctx.reuse;
  const auto kept_record = [&](const WaveCandidate& c) -> std::shared_ptr<const RankedRecord> {
    if (reuse == nullptr || !reuse->earlier) return nullptr;
    const auto it = reuse->earlier->ranked.find(candidate_id(c));
    if (it == reuse->earlier->ranked.end()) return nullptr;
    const RankedRecord& r = *it->second;
    if (r.origin > reuse->made->origin) return nullptr;
    const std::uint64_t shift = reuse->made->origin - r.origin;
    if (shift != 0 && !reuse->moves_exactly && reads_a_wedge(c.evaluation.pattern)) return nullptr;
    if (!(r.profile == rule_set) || !same_bits(r.tick_size, ctx.tick_size) || r.edge_count != c.edge_ids.size() ||
        r.skipped_internal_pivot_count != c.priority.skipped_internal_pivot_count ||
        !moved_pivots(r.pivots, c.pivots, shift)) {
      return nullptr;
    }
    return it->second;
  };
  const auto file = [&](const std::string& id, std::shared_ptr<const RankedRecord> record) {
    const std::uint64_t weight = record->heap_bytes;
    if (reuse->made->ranked.emplace(id, std::move(record)).second) {
      reuse->made->heap_bytes +=
          heap_bytes::kMapNodeLinks + sizeof(decltype(reuse->made->ranked)::value_type) + weight;
    }
  };
  std::map<std::size_t, RankedCandidate> projected;
  const auto project = [&](std::size_t i) -> WaveResult<void> {
    if (projected.contains(i)) return {};
    const WaveCandidate& c = cs[i];
    std::shared_ptr<const RankedRecord> kept = kept_record(c);
    const std::uint64_t shift = kept ? reuse->made->origin - kept->origin : 0;
    projection::CompletionProjection projection;
    if (kept) {
      projection = kept->projection;
      if (!projection::registry::move_bar_indexes(projection, shift, c.evaluation.pattern, c.pivots, ctx.tick_size)) {
        kept = nullptr;
      }
    }
    std::shared_ptr<RankedRecord> made;
    if (kept) {
      VD_TRY(kept_evidence(i, *kept));
    } else {
      auto scored = score(i);
      if (!scored) return unexpected(std::move(scored).error());
      if (reuse == nullptr) {
        VD_TRY(build_evidence(i, std::move(scored->fit_evidence), std::move(scored->stability_evidence),
                              scored->fit_score));
      } else {
        made = std::make_shared<RankedRecord>();
        made->fit_evidence = std::move(scored->fit_evidence);
        made->stability_evidence = std::move(scored->stability_evidence);
        made->fit_score = scored->fit_score;
        VD_TRY(build_evidence(i, made->fit_evidence, made->stability_evidence, made->fit_score));
        made->weighted_stability = rs[i].stability_evidence;
        made->weighted_score = rs[i].stability_score;
        made->weighed_against = competition_inputs(i);
      }
    }
    if (kept) {
      file(candidate_id(c), kept);
      ++reuse->reused_ranked;
    } else {
      auto p = projection::registry::project_completion(rule_set, c.evaluation, c.pivots, ctx.tick_size);
      if (!p) return unexpected(std::move(p).error());
      if (made) {
        made->profile = rule_set;
        made->tick_size = ctx.tick_size;
        made->pivots = c.pivots;
        made->edge_count = c.edge_ids.size();
        made->skipped_internal_pivot_count = c.priority.skipped_internal_pivot_count;
        made->projection = std::move(*p);
        made->origin = reuse->made->origin;
        made->heap_bytes = heap_bytes::kSharedCounts + sizeof(RankedRecord) + heap_bytes::held_by(*made);
        projection = made->projection;
        file(candidate_id(c), std::move(made));
      } else {
        projection = std::move(*p);
      }
    }
    // The records go to the projected entry; the ranking keeps its scores.
    // The count itself joins its entry when the entry is taken (below).
    projected.emplace(i, RankedCandidate{std::move(projection), clusters[cluster_of[i]].id, WaveCandidate{},
                                         std::move(rs[i].fit_evidence), std::move(rs[i].stability_evidence),
                                         rs[i].fit_score, rs[i].stability_score, rs[i].ranking_score, rs[i].rule_set,
                                         0});
    return {};
  };
  struct Pick {
    std::size_t index;
    std::uint64_t rank;
  };
  std::vector<Pick> current_picks, settled_picks, top_picks;
  // Current candidates: at most one per cluster among those ending at the
  // last two nodes; rank counts every candidate walked.
  {
    std::vector<std::size_t> current;
    for (std::size_t i = 0; i < n; ++i) {
      if (ends_at_last_pivots(cs[i], ctx)) current.push_back(i);
    }
    std::stable_sort(current.begin(), current.end(), ranked_before);
    std::set<std::size_t> seen_clusters;
    std::uint64_t counter = 0;
    for (std::size_t i : current) {
      ++counter;
      if (!seen_clusters.insert(cluster_of[i]).second) continue;
      if (current_picks.size() >= kMaxCurrentCandidates) break;
      if (cancelled(ctx)) return unexpected(cancelled_analysis());
      VD_TRY(project(i));
      current_picks.push_back(Pick{i, counter});
    }
  }
  {
    std::uint64_t counter = 0;
    for (const ClusterPreference& p : prefs) {
      ++counter;
      if (settled_picks.size() >= kMaxSettledCandidates) break;
      const std::size_t rep = p.summary.representative_index;
      if (ends_at_last_pivots(cs[rep], ctx)) continue;
      if (cancelled(ctx)) return unexpected(cancelled_analysis());
      VD_TRY(project(rep));
      settled_picks.push_back(Pick{rep, counter});
    }
  }
  for (std::size_t k = 0; k < prefs.size() && k < top_k; ++k) {
    if (cancelled(ctx)) return unexpected(cancelled_analysis());
    VD_TRY(project(prefs[k].summary.representative_index));
    top_picks.push_back(Pick{prefs[k].summary.representative_index, k + 1});
    out.preferences.push_back(prefs[k].preference);
  }
  // The output candidates are not shown again among the current ones.
  std::set<std::string_view> output_ids;
  for (const Pick& p : top_picks) output_ids.insert(candidate_id(cs[p.index]));
  std::erase_if(current_picks, [&](const Pick& p) { return output_ids.contains(candidate_id(cs[p.index])); });
  std::map<std::size_t, std::size_t> uses;
  for (const auto* picks : {&top_picks, &current_picks, &settled_picks}) {
    for (const Pick& p : *picks) ++uses[p.index];
  }
  // The last list to show a candidate takes its projection and the count,
  // the others a copy; nothing reads the counts after this.
  const auto take = [&](const Pick& p, std::vector<RankedCandidate>& list) -> WaveStatus {
    auto it = projected.find(p.index);
    const bool last = --uses[p.index] == 0;
    VD_TRY(own_findings(candidates[p.index], ctx.tick_size));
    RankedCandidate r = last ? std::move(it->second) : it->second;
    r.candidate = last ? std::move(candidates[p.index]) : candidates[p.index];
    r.rank = p.rank;
    list.push_back(std::move(r));
    return {};
  };
  for (const Pick& p : top_picks) VD_TRY(take(p, out.candidates));
  for (const Pick& p : current_picks) VD_TRY(take(p, out.current_candidates));
  for (const Pick& p : settled_picks) VD_TRY(take(p, out.settled_candidates));

  statistics.output_candidates = out.candidates.size();
  std::uint64_t evidence = 0, intersections = 0, unavailable = 0;
  for (const RankedCandidate& r : out.candidates) {
    const std::uint64_t e = r.projection.evidence.size();
    const std::uint64_t x = r.projection.completion_intersections.size();
    if (evidence > std::numeric_limits<std::uint64_t>::max() - e) {
      return unexpected(WaveAnalysisError::ProjectionInvariant{"projection-statistics", "projection evidence count overflow"});
    }
    if (intersections > std::numeric_limits<std::uint64_t>::max() - x) {
      return unexpected(
          WaveAnalysisError::ProjectionInvariant{"projection-statistics", "completion intersection count overflow"});
    }
    evidence += e;
    intersections += x;
    for (const auto& item : r.projection.evidence) {
      unavailable += item.status == projection::ProjectionStatus::Unavailable ? 1 : 0;
    }
  }
  statistics.projection_evidence_items = evidence;
  statistics.completion_intersections = intersections;
  statistics.unavailable_projection_evidence_items = unavailable;

  out.statistics = statistics;
  out.truncation = ctx.truncation;
  out.truncated = ctx.truncation != SearchTruncation::None;
  return out;
}

}  // namespace vd::wave_core::search
