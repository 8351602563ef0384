// The last step of one beam search: the completed counts become scored,
// clustered and ordered output. Flats that duplicate a more specific flat
// are dropped; the rest are grouped into canonical clusters and scored (fit,
// stability, and competition against the strongest count of another
// cluster); each cluster is represented by its best-ranked member; soft
// constraints add a bonus; and the output lists are built with their
// completion projections: the top clusters, the counts ending at the last
// pivots, the settled ones, and the pools the combination and fifth-wave
// searches start from. All scores are basis points in integer arithmetic.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/constraints.hpp"
#include "wave_core/projection/records.hpp"
#include "wave_core/scoring/evidence.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/cluster.hpp"
#include "wave_core/search/graph.hpp"
#include "wave_core/shared_list.hpp"

namespace vd::wave_core::search {

inline constexpr std::size_t kMaxCurrentCandidates = 16;
inline constexpr std::size_t kMaxSettledCandidates = 32;
inline constexpr std::uint16_t kMaxSoftBonus = 500;

struct RankingContext {
  const NodeIndex* node_index_map = nullptr;  // borrowed
  std::size_t last_node_index = 0;
  std::function<bool()> cancel;  // empty: never cancelled
  double tick_size = 0;
  SearchTruncation truncation = SearchTruncation::None;
  std::optional<std::string_view> truncation_note;  // "beamPruned" / "anchorWindowCapped"
  const constraints::AppliedConstraints* constraints = nullptr;
  std::uint64_t component_pool_limit = 0;  // 0: no pool
  std::uint64_t seed_pool_limit = 0;       // 0: no pool
  // The records an earlier search made of its output counts, and the book
  // this one files its own in (see RankedRecord); none: every output count
  // is scored and projected here and nothing is kept.
  AnchorReuse* reuse = nullptr;  // borrowed
};

// What the ranking made of one output count: its completion projection and
// the records its scoring gave, before the competition item joins them, with
// what they were made from. Both read the count's pivots alone, their bar
// indexes only as differences (except in a converging channel's apex and a
// diagonal's wedge) and their strengths only in thousandths of an ATR, so a
// count of a later window whose pivots are these moved by the slide, with
// strengths that round the same, gets the same records with every bar index
// moved as much (projection::registry::move_bar_indexes works the apex out
// again). A wedge's exact values move so only while they stay in range: a
// diagonal's or a contracting triangle's records are taken across a slide
// only when AnchorReuse::moves_exactly holds.
struct RankedRecord {
  RuleSet profile;  // projected under
  double tick_size = 0;
  std::vector<Pivot> pivots;
  std::size_t edge_count = 0;
  std::uint64_t skipped_internal_pivot_count = 0;
  projection::CompletionProjection projection;
  SharedList<scoring::ScoreEvidence> fit_evidence;  // shared with the entries made from it
  SharedList<scoring::ScoreEvidence> stability_evidence;  // the intrinsic items
  scoring::Score fit_score = 0;
  // The weighted stability records the count was output with when the
  // record was made, the competition item last, and their score, with what
  // that item was made of: the count's fit, and its opponent's id, cluster
  // and fit or the truncation that left the opponent unknown. A later count
  // whose competition has the same makes the same item and gets these very
  // records.
  SharedList<scoring::ScoreEvidence> weighted_stability;
  scoring::Score weighted_score = 0;
  struct Competition {
    scoring::Score own_fit = 0;
    std::optional<std::string> truncation;   // the reason, when the opponent is unknown
    std::optional<std::string> opponent_id;  // none: no opponent
    std::string opponent_cluster;
    scoring::Score opponent_fit = 0;
  };
  Competition weighed_against;
  // The origin (see AnchorRunBook) of the window its bar indexes count in.
  std::uint64_t origin = 0;
  // Its allocation and what it holds, approximately, weighed once when made.
  std::uint64_t heap_bytes = 0;
};

struct CandidateRanking {
  SharedList<scoring::ScoreEvidence> fit_evidence;
  SharedList<scoring::ScoreEvidence> stability_evidence;  // the four intrinsic items, then competition
  scoring::Score fit_score = 0;
  scoring::Score stability_score = 0;
  scoring::Score ranking_score = 0;
  std::uint8_t rule_set = 0;  // 0 for classic-v1 .. 4 for classic-v5
};

struct ClusterSummary {
  std::string id;
  std::vector<std::size_t> member_indices;
  std::size_t canonical_index = 0;
  std::size_t representative_index = 0;  // the best-ranked member
};

struct SoftConstraintMatch {
  std::string constraint_id;
  std::string candidate_id;
  std::string policy;  // rule set id text + "-constraints-v1"
  bool matched = false;
  std::uint16_t bonus_basis_points = 0;
  bool operator==(const SoftConstraintMatch&) const = default;
};

struct CandidatePreference {
  std::string candidate_id;
  std::vector<SoftConstraintMatch> matches;  // by constraint id
  std::uint64_t position = 0;                // 1-based, in representative order
  std::uint32_t total_score = 0;             // ranking + bonus
  std::uint16_t ranking_score = 0;
  std::uint16_t bonus_basis_points = 0;  // at most 500
  bool operator==(const CandidatePreference&) const = default;
};

struct ClusterPreference {
  ClusterSummary summary;
  CandidatePreference preference;
};

struct RankedCandidate {
  projection::CompletionProjection projection;
  std::string cluster_id;
  WaveCandidate candidate;
  // Shared by the entries of one count in several lists, and the fit records
  // with the count's record in the next step's book.
  SharedList<scoring::ScoreEvidence> fit_evidence;
  SharedList<scoring::ScoreEvidence> stability_evidence;
  scoring::Score fit_score = 0;
  scoring::Score stability_score = 0;
  scoring::Score ranking_score = 0;
  std::uint8_t rule_set = 0;
  std::uint64_t rank = 0;  // 1-based in the list it was built for
};

struct ComponentCandidate {
  std::string candidate_id;
  std::vector<Pivot> pivots;
  scoring::Score ranking_score = 0;
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Impulse;
  bool operator==(const ComponentCandidate&) const = default;
};

struct ImpulseSeed {
  std::string candidate_id;
  std::vector<Pivot> pivots;
  bool operator==(const ImpulseSeed&) const = default;
};

struct RankingOutcome {
  std::vector<RankedCandidate> candidates;
  std::vector<RankedCandidate> current_candidates;  // at most 16, none also in candidates
  std::vector<RankedCandidate> settled_candidates;  // at most 32
  SearchStatistics statistics;
  bool truncated = false;
  SearchTruncation truncation = SearchTruncation::None;
  std::vector<CandidatePreference> preferences;  // one per entry of candidates
  std::vector<ComponentCandidate> component_pool;
  std::vector<ImpulseSeed> seed_pool;
  bool seed_pool_truncated = false;
};

// Removes a flat whose shape (direction, first scale, pivot ids, edge ids)
// an expanded or running flat also has, and an expanded flat that a running
// flat has; counts them in suppressed_flats.
void prefer_specific_flats(std::vector<WaveCandidate>& candidates, SearchStatistics& statistics);

// Clusters of the candidates after flat preference (on a copy).
std::size_t count_clusters(const std::vector<WaveCandidate>& candidates, std::size_t max_positional_differences);

// (7000 fit + 3000 stability + 5000) / 10000; above 10000 is a ScoringInvariant.
WaveResult<scoring::Score> ranking_score(scoring::Score fit_score, scoring::Score stability_score);

// Fit lead over the opponent -> separation input: 0 for no lead, else the
// piecewise curve through (0, 0), (300, 4000), (800, 8000), (1200, 10000).
WaveResult<scoring::Score> separation_input(std::int64_t margin);

// The per-item soft bonus: 500 / min(n, 65535).
std::uint16_t soft_item_bonus(std::size_t soft_items);

// Representative order: ranking, fit and stability score descending, then
// the beam order of the stored keys.
bool compare_cluster_summaries(const WaveCandidate& a, const CandidateRanking& ra, const WaveCandidate& b,
                               const CandidateRanking& rb);
// Representative order, then candidate id ascending.
bool compare_ranked_candidates(const WaveCandidate& a, const CandidateRanking& ra, const WaveCandidate& b,
                               const CandidateRanking& rb);

WaveResult<RankedCandidate> project_ranked_candidate(const RuleSet& rule_set, std::uint64_t rank,
                                                     std::string cluster_id, const WaveCandidate& candidate,
                                                     CandidateRanking ranking, double tick_size);

// How the strongest member of another cluster is found: Linear keeps the
// best member per cluster once and takes the best one outside the own
// cluster; Quadratic walks every candidate for every candidate. They agree.
enum class OpponentSearch : std::uint8_t { Linear, Quadratic };

WaveResult<RankingOutcome> rank_candidates(std::vector<WaveCandidate> candidates, SearchStatistics statistics,
                                           std::size_t top_k, std::size_t cluster_max_positional_differences,
                                           const RankingContext& context,
                                           OpponentSearch opponents = OpponentSearch::Linear);

}  // namespace vd::wave_core::search
