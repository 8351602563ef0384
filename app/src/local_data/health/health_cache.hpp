// Health-cache files: one stored report per data path and timeframe in the
// "health-cache" folder of the application data folder, fresh while the
// data's size and latest modification are those it was built from.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::health {

namespace stdfs = std::filesystem;

inline constexpr std::uint32_t kHealthCacheVersion = 1;
inline constexpr std::string_view kLocalDataLogTarget = "tarvik_lib::commands::local_data";

// <app dir>/health-cache/<FNV-1a 64 of path key + "|" + lower-case label + "|1">.json
stdfs::path health_cache_path(const stdfs::path& app_dir, std::string_view data_path, std::string_view granularity);

// Builds the report, stores it (replacing the file crash-safely) and returns
// the "fresh" cache status reply.
Result<std::string, std::string> generate_local_data_health_cache(const stdfs::path& app_dir, std::string_view data_path,
                                                                  std::string_view granularity);

// The cache status reply: "fresh" with the stored report, "stale" (also for
// a file that cannot be read as a cache, with a warning) or "missing".
Result<std::string, std::string> local_data_health_cache_status(const stdfs::path& app_dir, std::string_view data_path,
                                                                std::string_view granularity);

}  // namespace vd::health
