#include "wave_core/search/cluster.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace vd::wave_core::search::cluster {

namespace {

bool same_kind_of_count(const WaveCandidate& x, const WaveCandidate& c) {
  return x.evaluation.rule_set.id_text() == c.evaluation.rule_set.id_text() &&
         x.evaluation.pattern == c.evaluation.pattern && x.evaluation.direction == c.evaluation.direction &&
         x.pivots.size() == c.pivots.size() && !x.pivots.empty() && x.pivots.front().scale == c.pivots.front().scale;
}

bool near_duplicate(const WaveCandidate& x, const WaveCandidate& c, std::size_t max_differences) {
  std::size_t differences = 0;
  for (std::size_t k = 0; k < x.pivots.size(); ++k) differences += x.pivots[k].id != c.pivots[k].id ? 1 : 0;
  if (differences <= max_differences) return true;
  if (x.pivots.front().id != c.pivots.front().id || x.pivots.back().id != c.pivots.back().id) return false;
  std::set<PivotId> own;
  for (const Pivot& p : c.pivots) own.insert(p.id);
  std::size_t shared = 0;
  for (const Pivot& p : x.pivots) shared += own.contains(p.id) ? 1 : 0;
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
  for (std::size_t x : order) {
    const WaveCandidate& candidate = candidates[x];
    const auto home = std::find_if(clusters.begin(), clusters.end(), [&](const CanonicalCluster& cl) {
      const WaveCandidate& canonical = candidates[cl.canonical_index];
      return same_kind_of_count(candidate, canonical) &&
             near_duplicate(candidate, canonical, max_positional_differences);
    });
    if (home != clusters.end()) {
      home->member_indices.push_back(x);
    } else {
      clusters.push_back(CanonicalCluster{cluster_id(candidate), {x}, x});
    }
  }
  return clusters;
}

}  // namespace vd::wave_core::search::cluster
