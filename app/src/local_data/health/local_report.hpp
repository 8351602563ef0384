// The health report of one local data path at one timeframe: a tick file is
// scanned in full; a tick package is checked lightly (its chunk list against
// the files on disk, its bar caches opened, and at most 832 ticks sampled
// through the package reader).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "local_data/health/quality.hpp"

namespace vd::health {

// The sampled tick indices of a package of n ticks: the first, middle and
// last 256 and 64 evenly spaced ones, sorted without repeats.
std::set<std::uint64_t> package_sample_indices(std::uint64_t n);

// Errors: "open tickbin <path>: ..." for a tick file; for a package
// "manifest path has no parent: ...", the manifest summary's errors and
// "inspect tickpack <dir>: ...". Every problem of a chunk, bar cache or
// sampled tick is a finding inside the report.
Result<ProjectHealthReport, std::string> build_local_data_health_report(std::string_view data_path,
                                                                        std::string_view granularity);

}  // namespace vd::health
