// Canonical clusters: near-duplicate counts of one search (the same count
// seen through slightly different pivots) grouped so that the ranking looks
// for competition only between different counts and names each count by a
// stable id. Candidates are walked in member order (their priority keys);
// each joins the first earlier cluster whose canonical member agrees with it
// in rule set, pattern, direction, pivot count and first-pivot scale, and
// either differs in at most the allowed number of positions or shares both
// endpoints and at least three quarters of its pivots. Otherwise it founds a
// new cluster. The grouping is deterministic and raises no error.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "wave_core/search/anchor.hpp"

namespace vd::wave_core::search::cluster {

struct CanonicalCluster {
  std::string id;  // "cluster:" rule set ":" pattern ":" direction ":" scale ":" candidate id
  std::vector<std::size_t> member_indices;  // admission order; never empty
  std::size_t canonical_index = 0;          // == member_indices.front()
  bool operator==(const CanonicalCluster&) const = default;
};

// Whether candidate a comes before candidate b by their stored priority keys.
bool compare_cluster_members(std::span<const WaveCandidate> candidates, std::size_t a, std::size_t b);

std::vector<CanonicalCluster> assign_clusters(std::span<const WaveCandidate> candidates,
                                              std::size_t max_positional_differences);

// The number of clusters assign_clusters gives for the candidates at
// `members` alone (indices into `candidates`, in their order there), without
// copying them or naming the clusters.
std::size_t count_clusters(std::span<const WaveCandidate> candidates, std::span<const std::size_t> members,
                           std::size_t max_positional_differences);

}  // namespace vd::wave_core::search::cluster
