// Bar-cache status rows of local tick packages: which timeframes of an asset
// have a completed bar cache, and the "building"/"failed" rows that the
// background builds of imported v4-local packages put beside them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"
#include "common/sha256.hpp"  // sha256_hex

namespace vd::catalog {

// The default timeframe list, in its order.
inline constexpr std::array<std::string_view, 9> kDefaultBarTimeframes = {"M1", "M5", "M15", "M30", "H1",
                                                                          "H4", "D1", "W1", "MN1"};

// "import:" + the trimmed import task id, else "path:" + the SHA-256 (64
// lower-case hex digits) of the manifest path's path key.
std::string local_asset_id_for(const std::filesystem::path& manifest_path, std::optional<std::string_view> import_task_id);

// The timeframe codes (ASCII upper case) with a "completed" row; none without
// a bar_caches table. Errors: "prepare completed bar cache timeframes: ...",
// "query completed bar cache timeframes: ...", "read completed bar cache timeframe: ...".
Result<std::set<std::string>, std::string> completed_bar_cache_timeframes(sqlite::Connection& db,
                                                                          const std::string& asset_id);

// Writes one status row ("building" or "failed") per timeframe of the
// package that has no completed cache, in one transaction; returns how many.
// The package must be an imported v4-local tick package (its folder or
// manifest). Prepares and opens the catalog and ensures the schema itself.
Result<std::uint64_t, std::string> set_v4_background_bar_status(const std::filesystem::path& catalog,
                                                                const std::filesystem::path& package,
                                                                std::string_view status);

}  // namespace vd::catalog
