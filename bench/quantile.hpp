// Percentiles over a benchmark's repetitions (for ComputeStatistics).
#pragma once

#include <algorithm>
#include <vector>

namespace vd::bench {

inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace vd::bench
