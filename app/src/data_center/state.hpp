// The data-center state file "data-center.json" in the application data
// folder: loading (a missing file is the default state), cleaning to one
// product per symbol ordered by symbol, and crash-safe saving. Changes go
// through update_state, which holds one process-wide lock from the load to
// the save, so a page save and a catalog sync never overwrite each other.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/maker_hosts.hpp"
#include "data_center/records.hpp"

namespace vd::data_center {

inline constexpr std::string_view kStateFileName = "data-center.json";
// The data service's free-data catalog, used when no endpoint is set.
inline constexpr std::string_view kDefaultEndpoint = platform::kFreeDataManifestUrl;

// Version 1, the endpoint trimmed (the default when empty), every product
// cleaned and one kept per symbol (the higher preference score; a tie goes to
// the later one), products ordered by symbol bytes, updatedAtMs filled when 0.
DataCenterState normalize_state(DataCenterState state);

// The stored state, normalised; the default state (not normalised, its
// updatedAtMs 0) when the file's metadata cannot be read. Errors:
// "read <path>: ..." and "parse <path>: ...".
Result<DataCenterState, std::string> load_state(const std::filesystem::path& app_dir);

// Writes `state` as it is, pretty-printed, through the crash-safe replace.
Status save_state(const std::filesystem::path& app_dir, const DataCenterState& state);

// Under the state lock: loads the state, hands the result (the state, or the
// load error) to `change`, and saves what `change` returns. A file that could
// not be parsed is moved aside as "data-center.json.corrupt-<ms>" before it
// is replaced. When `change` fails nothing is written.
using StateChange = std::function<Result<DataCenterState, std::string>(Result<DataCenterState, std::string> loaded)>;
Result<DataCenterState, std::string> update_state(const std::filesystem::path& app_dir, const StateChange& change);

}  // namespace vd::data_center
