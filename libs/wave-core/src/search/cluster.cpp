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

namespace {

// The grouping of the candidates at `members` (indices into `candidates`):
// the members in admission order, the canonical member of each cluster in
// founding order and the cluster each member joined, all by index into
// `candidates`.
struct Grouping {
  std::vector<std::size_t> order;
  std::vector<std::size_t> canonical;
  std::vector<std::size_t> cluster_of;  // by candidate index; only members are set
};

Grouping group(std::span<const WaveCandidate> candidates, std::vector<std::size_t> members,
               std::size_t max_positional_differences) {
  std::stable_sort(members.begin(), members.end(),
                   [&](std::size_t a, std::size_t b) { return compare_cluster_members(candidates, a, b); });
  Grouping g;
  g.order = std::move(members);
  g.cluster_of.resize(candidates.size());
  std::map<CountKind, std::vector<std::size_t>> clusters_of_kind;
  for (const std::size_t x : g.order) {
    const WaveCandidate& candidate = candidates[x];
    std::vector<std::size_t>* same_kind = nullptr;
    if (!candidate.pivots.empty()) {
      same_kind = &clusters_of_kind[kind_of_count(candidate)];
      const auto home = std::find_if(same_kind->begin(), same_kind->end(), [&](std::size_t k) {
        return near_duplicate(candidate, candidates[g.canonical[k]], max_positional_differences);
      });
      if (home != same_kind->end()) {
        g.cluster_of[x] = *home;
        continue;
      }
    }
    if (same_kind != nullptr) same_kind->push_back(g.canonical.size());
    g.cluster_of[x] = g.canonical.size();
    g.canonical.push_back(x);
  }
  return g;
}

std::vector<std::size_t> all_of(std::size_t n) {
  std::vector<std::size_t> members(n);
  std::iota(members.begin(), members.end(), std::size_t{0});
  return members;
}

}  // namespace

std::vector<CanonicalCluster> assign_clusters(std::span<const WaveCandidate> candidates,
                                              std::size_t max_positional_differences) {
  const Grouping g = group(candidates, all_of(candidates.size()), max_positional_differences);
  std::vector<CanonicalCluster> clusters;
  clusters.reserve(g.canonical.size());
  for (const std::size_t x : g.canonical) clusters.push_back(CanonicalCluster{cluster_id(candidates[x]), {}, x});
  for (const std::size_t x : g.order) clusters[g.cluster_of[x]].member_indices.push_back(x);
  return clusters;
}

std::size_t count_clusters(std::span<const WaveCandidate> candidates, std::span<const std::size_t> members,
                           std::size_t max_positional_differences) {
  return group(candidates, std::vector<std::size_t>(members.begin(), members.end()), max_positional_differences)
      .canonical.size();
}

}  // namespace vd::wave_core::search::cluster
