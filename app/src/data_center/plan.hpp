// What a download of one product would do, without downloading a package:
// the package kind, where it lands, how many bytes and chunks it needs, what
// is already installed or partly downloaded, and which download units
// (yearly bundles first, then single chunks) it would fetch. For a TickPack
// product the small cloud manifest is fetched, checked and validated.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "data_center/chunk_state.hpp"
#include "data_center/records.hpp"
#include "data_center/tickpack_manifest.hpp"

namespace vd::data_center {

struct PlanEnvironment {
  std::filesystem::path repository;
  std::string official_host;
  std::string public_key_hex;  // empty: the built-in key
  std::chrono::milliseconds manifest_timeout{20000};
};

// The validated manifest and the exact body it was read from.
struct FetchedManifest {
  TickPackCloudManifest manifest;
  std::string body;
};
inline constexpr std::uint64_t kMaxManifestBytes = 2ULL * 1024 * 1024;
inline constexpr std::string_view kManifestChecksumText = "DATA_CENTER.TICKPACK_MANIFEST_CHECKSUM: 清单校验失败";
Result<FetchedManifest, std::string> fetch_tickpack_manifest(const DataCenterProduct& product, std::string_view url,
                                                             std::chrono::milliseconds timeout);

struct YearPackageSelection {
  DataCenterYearPackage package;
  std::set<std::string> tick_chunk_ids;  // lower-cased
  std::set<std::string> bar_chunk_ids;
  std::uint64_t missing_chunks = 0;
};
std::vector<YearPackageSelection> select_manifest_chunks(const std::vector<DataCenterYearPackage>& manifest_packages,
                                                         const std::vector<DataCenterYearPackage>& product_packages,
                                                         const std::vector<TickChunkPlanItem>& ticks,
                                                         const std::vector<BarChunkPlanItem>& bars);

struct TickPackPlanSummary {
  std::optional<std::uint64_t> download_bytes;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> partial_bytes;
  std::uint64_t total_chunks = 0;
  std::uint64_t reused_chunks = 0;
  std::uint64_t pending_chunks = 0;
};
TickPackPlanSummary summarize_tickpack_plan(const TickPackCloudManifest& manifest, const std::vector<TickChunkPlanItem>& ticks,
                                            const std::vector<BarChunkPlanItem>& bars, const std::filesystem::path& folder);

// Bytes of the part files of chunks not installed, each capped at its download size.
std::optional<std::uint64_t> expected_part_paths(const std::vector<TickChunkPlanItem>& ticks,
                                                 const std::vector<BarChunkPlanItem>& bars, const std::filesystem::path& folder);

struct YearMonth {
  std::uint32_t year = 0;
  std::uint32_t month = 0;  // 0: no month
  friend bool operator==(const YearMonth&, const YearMonth&) = default;
};
std::optional<YearMonth> parse_year_month_from_name(std::string_view name);

struct ChunkPriorityKey {
  std::int32_t year = -1;
  std::int32_t month = -1;
  std::uint8_t rank = 3;
  std::string name;
};
ChunkPriorityKey chunk_priority_key(bool is_bar, std::string_view id, std::string_view fallback,
                                    const std::optional<YearMonth>& reference);

// The plan reply as JSON, or the error text.
Result<std::string, std::string> plan_product(const PlanEnvironment& env, DataCenterProduct product);

}  // namespace vd::data_center
