#include "wave_core/search/cluster.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>

namespace vd::wave_core::search::cluster {

namespace {

// Only counts of one kind can share a cluster, so each candidate is matched
// against the clusters of its own kind alone, kept in founding order; a
// candidate without pivots is a kind of its own every time.
using CountKind = std::tuple<std::string_view, WavePattern, WaveDirection, std::size_t, PivotScale>;

CountKind kind_of_count(const WaveCandidate& c) {
  return {c.evaluation.rule_set.id_text(), c.evaluation.pattern, c.evaluation.direction, c.pivots.size(),
          c.pivots.empty() ? PivotScale::Fast : c.pivots.front().scale};
}

bool near_duplicate(const WaveCandidate& x, const WaveCandidate& c, std::size_t max_differences) {
  std::size_t differences = 0;
  for (std::size_t k = 0; k < x.pivots.size(); ++k) differences += x.pivots[k].id != c.pivots[k].id ? 1 : 0;
  if (differences <= max_differences) return true;
  if (x.pivots.front().id != c.pivots.front().id || x.pivots.back().id != c.pivots.back().id) return false;
  // A handful of points: a scan beats building a set.
  std::size_t shared = 0;
  for (const Pivot& p : x.pivots) {
    shared += std::any_of(c.pivots.begin(), c.pivots.end(), [&](const Pivot& q) { return q.id == p.id; }) ? 1 : 0;
  }
  return 4 * shared >= 3 * x.pivots.size();
}

std::string cluster_id(const WaveCandidate& c) {
  std::string id = "cluster:";
  id += c.evaluation.rule_set.id_text();
  id += ':';
  id += pattern_name(c.evaluation.pattern);
  id += ':';
  id += direction_text(c.evaluation.direction);
  id += ':';
  id += c.pivots.empty() ? std::string_view{} : scale_text(c.pivots.front().scale);
  id += ':';
  id += c.evaluation.candidate_key;
  return id;
}

}  // namespace

bool compare_cluster_members(std::span<const WaveCandidate> candidates, std::size_t a, std::size_t b) {
  return priority::key_before(candidates[a].priority, candidates[b].priority);
}

std::vector<CanonicalCluster> assign_clusters(std::span<const WaveCandidate> candidates,
                                              std::size_t max_positional_differences) {
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return compare_cluster_members(candidates, a, b); });
  std::vector<CanonicalCluster> clusters;
  std::map<CountKind, std::vector<std::size_t>> clusters_of_kind;
  for (std::size_t x : order) {
    const WaveCandidate& candidate = candidates[x];
    std::vector<std::size_t>* same_kind = nullptr;
    if (!candidate.pivots.empty()) {
      same_kind = &clusters_of_kind[kind_of_count(candidate)];
      const auto home = std::find_if(same_kind->begin(), same_kind->end(), [&](std::size_t k) {
        return near_duplicate(candidate, candidates[clusters[k].canonical_index], max_positional_differences);
      });
      if (home != same_kind->end()) {
        clusters[*home].member_indices.push_back(x);
        continue;
      }
    }
    if (same_kind != nullptr) same_kind->push_back(clusters.size());
    clusters.push_back(CanonicalCluster{cluster_id(candidate), {x}, x});
  }
  return clusters;
}

}  // namespace vd::wave_core::search::cluster
