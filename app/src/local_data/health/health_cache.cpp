/*
 * Stores one finished health report per data path and timeframe label as a JSON file, and later
 * decides whether it still describes the data. Generating measures the data, builds the report and
 * replaces the file. Asking for the status measures the data again, reads the file back and
 * compares the two. Both take the file name from the same function and answer with the same kind
 * of status text.
 */
#include "local_data/health/health_cache.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "local_data/catalog/local_data.hpp"
#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/path_key.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "local_data/health/local_report.hpp"
#include "local_data/health/report_json.hpp"
#include "platform/text.hpp"

namespace vd::health {
namespace {

// A cache file is a few kilobytes; anything far larger is not ours.
constexpr std::uint64_t kMaxCacheFileBytes = 16ull << 20;

// Only ASCII case is ignored, as in the file name, so "4H" matches "4h" but "4h" does not match
// "240m".
bool labels_match(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::ascii_lower(a) == platform::ascii_lower(b);
}

}  // namespace

stdfs::path health_cache_path(const stdfs::path& app_dir, std::string_view data_path, std::string_view granularity) {
  // Lower-casing lets "4H" and "4h" share one file. With the version in the key, raising it moves
  // to new file names, so reports of an older version are no longer looked up.
  const std::string key = path_key(data_path) + "|" + platform::ascii_lower(granularity) + "|" +
                          std::to_string(kHealthCacheVersion);
  return app_dir / "health-cache" / (hex16(fnv1a64(key)) + ".json");
}

Result<std::string, std::string> generate_local_data_health_cache(const stdfs::path& app_dir, std::string_view data_path,
                                                                  std::string_view granularity) {
  // Measured before the scan on purpose: if the data changes while the report is being built, the
  // stored size and time are the old ones and the next status check says "stale". Measuring
  // afterwards could mark an outdated report as fresh.
  auto measured = local_data::path_size_bytes(stdfs::path(std::string(data_path)));
  if (!measured) return unexpected(std::move(measured).error());
  auto report = build_local_data_health_report(data_path, granularity);
  if (!report) return unexpected(std::move(report).error());
  CachedLocalDataHealth cache;
  cache.tickbin_path = std::string(data_path);
  cache.granularity = std::string(granularity);
  cache.file_size = measured->size_bytes;
  cache.modified_at_ms = measured->modified_ms;
  cache.generated_at_ms = now_ms();
  cache.report = std::move(*report);
  const stdfs::path path = health_cache_path(app_dir, data_path, granularity);
  if (auto made = fs::create_directories(path.parent_path()); !made) {
    return unexpected("create cache dir " + path_text(path.parent_path()) + ": " + made.error().text);
  }
  // Replaced crash-safely: a reader sees the old cache or the new one, never
  // a gap in which the file is missing or half written.
  if (auto written = atomic_write(path, cache_file_json(cache)); !written) return unexpected(written.error());
  return health_cache_status_json("fresh", &cache.report, cache.generated_at_ms, path_text(path),
                                  cache.file_size, cache.modified_at_ms);
}

Result<std::string, std::string> local_data_health_cache_status(const stdfs::path& app_dir, std::string_view data_path,
                                                                std::string_view granularity) {
  auto measured = local_data::path_size_bytes(stdfs::path(std::string(data_path)));
  if (!measured) return unexpected(std::move(measured).error());
  const stdfs::path path = health_cache_path(app_dir, data_path, granularity);
  const std::string path_text = vd::path_text(path);
  // Without a cache the reply carries no report and no generation time, but the size and time of
  // the data as measured now go out with each status.
  const auto reply = [&](std::string_view status, const CachedLocalDataHealth* fresh) {
    return health_cache_status_json(status, fresh ? &fresh->report : nullptr,
                                    fresh ? std::optional<std::uint64_t>(fresh->generated_at_ms) : std::nullopt, path_text,
                                    measured->size_bytes, measured->modified_ms);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return reply("missing", nullptr);
  // Checked before reading, so an oversized file is answered as "stale" with a warning instead of
  // reaching the read error below.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxCacheFileBytes) {
    log::warn(kLocalDataLogTarget, "invalid local health cache " + path_text + "; ignoring: file too large");
    return reply("stale", nullptr);
  }
  auto text = fs::read_file(path, kMaxCacheFileBytes);
  if (!text) return unexpected("open " + path_text + ": " + text.error().text);
  auto cache = read_cached_local_data_health(*text);
  if (!cache) {
    log::warn(kLocalDataLogTarget, "invalid local health cache " + path_text + "; ignoring: " + cache.error());
    return reply("stale", nullptr);
  }
  // The path and label are compared although they are part of the file name, because that name is
  // only a 64-bit hash and two keys could share it.
  const bool fresh = cache->version == kHealthCacheVersion && cache->file_size == measured->size_bytes &&
                     cache->modified_at_ms == measured->modified_ms && labels_match(cache->granularity, granularity) &&
                     path_key(cache->tickbin_path) == path_key(data_path);
  return fresh ? reply("fresh", &*cache) : reply("stale", nullptr);
}

}  // namespace vd::health
