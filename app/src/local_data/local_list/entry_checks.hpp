// The entries of project records and of data found on disk, and their check
// against the catalog and the disk: does the data exist, can the package's
// manifest be read and the package opened, are its chunk files there, does
// the catalog know it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "local_data/catalog/local_data.hpp"
#include "common/result.hpp"
#include "local_data/local_index/local_data_file.hpp"
#include "local_data/local_index/local_listing.hpp"
#include "project/record.hpp"

namespace vd::local_list {

// Whether a data format names a tick package ("tickpack", any letter case).
bool is_tickpack_format(std::string_view format);

namespace stdfs = std::filesystem;
using local_index::LocalDataFile;
using local_index::OptText;
using local_index::OptU64;

inline constexpr std::string_view kIssueManifestUnusable = "manifest.json 缺失、损坏或不安全";
inline constexpr std::string_view kIssueTickpackUnopenable = "TickPack 当前无法打开，请重扫修复";
inline constexpr std::string_view kIssueChunkFilesMissing = "manifest 引用的部分分片文件缺失或大小不匹配";
inline constexpr std::string_view kIssueNoCatalogRecord = "catalog.sqlite 缺少资产记录";
inline constexpr std::string_view kIssuePathMissing = "文件或目录不存在";

// What a package's manifest says about its chunks and how many of their
// files are usable on disk.
struct TickPackChunkSummary {
  std::uint64_t entry_total = 0;
  OptU64 declared_total;
  std::uint64_t tick_entries = 0, bar_entries = 0;
  std::uint64_t tick_present = 0, bar_present = 0;
  OptU64 missing;  // only when above 0
  std::string manifest_sha256;
  OptText data_range, manifest_version, catalog_version;
  // From the validated manifest; absent when it does not validate.
  OptText tickpack_version, source_type, import_task_id;
};

// None when the manifest summary cannot be made.
std::optional<TickPackChunkSummary> summarize_tickpack_chunks(const stdfs::path& data_path);

// What one scan has learnt about data paths. Many records may name one
// package of tens of thousands of files; each costly fact about a path (its
// meta with the package walk behind its size, its chunk summary) is measured
// once per scan and shared, so a scan grows with records plus files rather
// than their product. Keyed by the exact path text: two spellings of one
// package (its folder, its manifest) measure different things. One scan,
// one thread; the disk may change after a fact was taken, as it may during
// any scan.
class DataPathFacts {
 public:
  const Result<local_data::MarketDataFacts, std::string>& market_data_meta(const std::string& path);
  const Result<local_data::PathSize, std::string>& size(const std::string& path);
  const std::optional<TickPackChunkSummary>& chunk_summary(const std::string& path);

 private:
  std::map<std::string, Result<local_data::MarketDataFacts, std::string>, std::less<>> meta_;
  std::map<std::string, Result<local_data::PathSize, std::string>, std::less<>> size_;
  std::map<std::string, std::optional<TickPackChunkSummary>, std::less<>> summary_;
};

// The entry of a project record (or of the fresh state made up for data
// without one): the data's meta from disk, the record's trading facts and
// its last usable equity point. "missing" when the data is gone, else
// "unknown" until checked. Never fails.
LocalDataFile project_file_entry(const stdfs::path& record_path, const project::ProjectDiskState& state,
                                 DataPathFacts& facts);
LocalDataFile project_file_entry(const stdfs::path& record_path, const project::ProjectDiskState& state);

// Completes an entry from the catalog record of the same data and judges it
// against the disk. Never fails.
void check_tickpack_entry(LocalDataFile& entry, const local_index::CatalogMap& catalog, std::uint64_t now_ms,
                          DataPathFacts& facts);
void check_tickpack_entry(LocalDataFile& entry, const local_index::CatalogMap& catalog, std::uint64_t now_ms);

}  // namespace vd::local_list
