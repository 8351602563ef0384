// The JSON forms of health reports: compact for replies, indented inside a
// health-cache file, and the strict readers of both (members in a fixed
// order, each record also accepted as an array of its values; a member given
// twice is an error; unknown members are skipped).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "local_data/health/quality.hpp"

namespace vd::health {

struct CachedLocalDataHealth {
  std::uint32_t version = 1;
  std::string tickbin_path;
  std::string granularity;
  std::uint64_t file_size = 0;
  std::uint64_t modified_at_ms = 0;
  std::uint64_t generated_at_ms = 0;
  ProjectHealthReport report;
};

// {"sourceLabel", ..., "issues"} without white space; absent values and
// non-finite numbers are null.
std::string health_report_to_json(const ProjectHealthReport& report);
// The cache file's text, two-space indented.
std::string cache_file_json(const CachedLocalDataHealth& cache);
// {"status","report","generatedAtMs","cachePath","fileSize","modifiedAtMs"}.
std::string health_cache_status_json(std::string_view status, const ProjectHealthReport* report,
                                     std::optional<std::uint64_t> generated_at_ms, std::string_view cache_path,
                                     std::uint64_t file_size, std::uint64_t modified_at_ms);

Result<ProjectHealthReport, std::string> read_health_report(std::string_view text);
Result<CachedLocalDataHealth, std::string> read_cached_local_data_health(std::string_view text);

}  // namespace vd::health
