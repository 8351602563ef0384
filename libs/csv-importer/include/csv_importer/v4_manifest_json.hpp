// Operations of the background bar build on an already parsed manifest.json
// of an imported tick package. Kept apart from v4_manifest.hpp so that only
// the callers that hold a parsed document include the JSON library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "csv_importer/import_error.hpp"

namespace vd::csv_importer::v4_import {

struct BarEntryUpdate {
  std::string timeframe;  // label as given, e.g. "M5"
  std::string file;       // relative to the package folder
  std::uint64_t bar_count = 0;
};

// The relative file of the first "M1" bar entry (installFile, else file),
// trimmed; none when absent, mistyped or blank.
std::optional<std::string> find_manifest_bar_file(const nlohmann::json& manifest);
// The trimmed, non-empty timeframe labels of the bar entries.
std::set<std::string> manifest_bar_timeframes(const nlohmann::json& manifest);
// Drops the entries whose timeframe matches an update (ASCII case-insensitive),
// appends one entry per update and replaces the file at `manifest_path` through
// a temporary sibling, so a reader never sees a half-written manifest.
// Errors: WorkerSpool (structure), Json, Io.
ImportResult<void> replace_manifest_bar_entries(nlohmann::json& manifest, const std::filesystem::path& manifest_path,
                                                const std::string& symbol, const std::vector<BarEntryUpdate>& updates);

}  // namespace vd::csv_importer::v4_import
