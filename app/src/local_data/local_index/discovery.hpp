// Finding the local tick packages: on disk, a bounded depth-first walk that
// collects folders named "*.tickpack" without following links; in the
// catalog, one query over local_assets with the counts of its chunk rows and
// the timeframe lists of its bar-cache rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"

namespace vd::local_index {

namespace stdfs = std::filesystem;

inline constexpr std::uint64_t kDiscoveryEntryLimit = 1'000'000;
inline constexpr std::uint64_t kDiscoveryDepthLimit = 128;

// A real folder (no link) whose name, in ASCII lower case, ends in ".tickpack".
bool is_tickpack_dir(const stdfs::path& path);

// Appends every package folder under root (root included) in visiting order;
// a package folder is not searched further and reserved names (lower case)
// are not entered. A missing root, a file or a link finds nothing. On error
// the packages found so far stay in `out`.
Status discover_tickpacks(const stdfs::path& root, std::vector<stdfs::path>& out, const std::set<std::string>& reserved);
// The same with ".deletions", ".downloads", "catalog-recovery", "indexes",
// "logs" and "temp" reserved.
Status discover_repository_tickpacks(const stdfs::path& repository, std::vector<stdfs::path>& out);

struct LocalIndexedAsset {
  std::string asset_id;
  std::string symbol;
  std::string display_name;
  std::string note;
  std::string data_format;
  std::string source_kind;
  std::optional<std::string> source_type;
  std::optional<std::string> tickpack_version;
  std::optional<std::string> import_task_id;
  std::string root_path;
  std::string manifest_path;
  std::string data_range;
  std::optional<std::uint32_t> digits;
  std::uint64_t tick_count = 0;
  std::optional<std::int64_t> first_ns;
  std::optional<std::int64_t> last_ns;
  std::uint64_t file_size = 0;
  std::uint64_t updated_at_ms = 0;
  std::uint64_t created_at_ms = 0;
  std::optional<std::uint64_t> total_chunks;
  std::optional<std::uint64_t> completed_chunks;
  std::optional<std::uint64_t> failed_chunks;
  std::optional<std::uint64_t> tick_chunks;
  std::optional<std::uint64_t> available_tick_chunks;
  std::optional<std::uint64_t> bar_chunks;
  std::optional<std::uint64_t> available_bar_chunks;
  std::optional<std::uint64_t> failed_chunks_when_any;
  std::vector<std::string> bar_timeframes;
  std::vector<std::string> available_bar_timeframes;
  std::vector<std::string> building_bar_timeframes;
  std::vector<std::string> failed_bar_timeframes;
  // Only rows of the data-center assets table carry these.
  std::optional<std::uint64_t> downloaded_chunks;
  std::optional<std::uint64_t> reused_chunks;
  std::optional<std::uint64_t> manifest_chunk_entries;
  std::optional<std::uint64_t> partial_files;
  std::optional<std::string> manifest_data_range;
  std::optional<std::string> manifest_version;
  std::optional<std::string> manifest_catalog_version;
};

// Most recently updated first; empty without a local_assets table. Errors:
// "prepare local indexed assets: ...", "read local indexed asset row: ...".
Result<std::vector<LocalIndexedAsset>, std::string> read_local_indexed_assets(sqlite::Connection& db);
// The first asset whose root path has the given local-data path key.
const LocalIndexedAsset* find_indexed_asset_by_path(const std::vector<LocalIndexedAsset>& assets, std::string_view path_key);

// Comma-separated codes: trimmed, upper-cased, without blanks or repeats,
// M1 ... MN1 first, unknown codes after them in their order.
std::vector<std::string> parse_timeframe_list(std::string_view text);
// 0 for "M1" ... 8 for "MN1", 9 for anything else.
int timeframe_rank(std::string_view code);

}  // namespace vd::local_index
