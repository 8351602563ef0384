// Which local market data a path denotes, and small facts about it.
//
// Local data is named by paths that the user, project records and the catalog
// write in different forms: either slash, a tick-package folder or its
// "manifest.json". The data path key, the same-data test and the
// repository-managed test decide identity; the helpers read a path's market
// data meta, the symbol its file name suggests, and its size on disk.
// Letter case is kept everywhere: the file system is case-sensitive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "tick_bin/types.hpp"

namespace vd::local_data {

namespace stdfs = std::filesystem;

// The folders under which repository-managed data may lie: the application
// data folder, then the repository folder unless it is that folder or lies
// inside it (compared lexically, component by component).
std::vector<stdfs::path> local_data_roots(const stdfs::path& app_dir, const stdfs::path& repository_dir);
// The same for this user's folders; errors "app_local_data_dir: ..." or the
// repository folder lookup's.
Result<std::vector<stdfs::path>, std::string> local_data_roots();

// Whether a file name is one of this program's own temporaries or staging
// names, which lie beside data while it is written or deleted and are never
// data themselves: a leading "." and a ".tmp", ".parts" or ".qxbody" end, a
// ".tmp." inside a ".qxbars" name, or a ".vomar-delete-" staging mark.
bool is_own_temporary_name(std::string_view name);
// The endings of an output's temporary siblings (".tmp", ".parts",
// ".qxbody", or ".tmp." inside a ".qxbars" name), whoever owns them.
bool has_temporary_output_ending(std::string_view name);

// Trimmed; a "manifest.json" path (any ASCII case) stands for its folder;
// backslashes become "/".
std::string local_data_path_key(std::string_view path_text);
// Equal keys, or equal canonical forms of two paths that both exist.
bool same_local_data_path(std::string_view a, std::string_view b);
// A real folder (not a link) whose "manifest.json" is an object with a symbol
// and a tick-package version or chunk format. Never fails.
bool is_local_tickpack_dir(const stdfs::path& path);
// A tick-package folder or a ".tickbin" file lying strictly inside one of
// the roots (canonical forms). Never fails.
bool is_repository_managed_data(const std::vector<stdfs::path>& roots, const stdfs::path& path);

struct MarketDataFacts {
  tickbin::MarketDataMeta meta;
  std::uint64_t size_bytes = 0;
};
// A tick package (its folder or its manifest) or a tick file. Errors:
// "open tickbin <path>: ...", "inspect tickpack <path>: ...",
// "open tickpack <path>: ...", and those of path_size_bytes.
Result<MarketDataFacts, std::string> read_market_data_meta(const stdfs::path& path);

// The first run of 6 to 12 ASCII letters of the file stem (upper-cased), else
// the first run of 3 to 12, else "EURUSD".
std::string symbol_from_file_name(const stdfs::path& path);
// The symbol the data carries, else the file name's.
std::string symbol_for_data_path(const stdfs::path& path);

struct PathSize {
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_ms = 0;  // latest modification, Unix ms; 0 before 1970
  friend bool operator==(const PathSize&, const PathSize&) = default;
};
// A file's size and time; for a folder the sums and latest time of every file
// below it, links not followed. Entries that vanish during the walk are left
// out; a shutdown ends it (kShuttingDownText). Errors: "metadata <path>: ...",
// "read_dir <folder>: ...", "read_dir entry: ...".
Result<PathSize, std::string> path_size_bytes(const stdfs::path& path);
// The walk behind path_size_bytes, adding into `total` (sizes saturate).
Status add_directory_size(const stdfs::path& folder, PathSize& total);

}  // namespace vd::local_data
