// The local data list: one entry per piece of data the catalog knows, keyed
// by its local-data path key and ordered newest first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"
#include "local_data/local_index/local_data_file.hpp"

namespace vd::local_index {

// The data-center rows of the assets table. Errors are the statement's own,
// so an older table layout can be told apart from a read failure.
Result<std::vector<LocalIndexedAsset>, std::string> read_catalog_assets(sqlite::Connection& db, bool& layout_unusable);

// The catalog's rows by the local-data path key of their data path. Of rows
// of the same data in one table the freshest stays; an indexed row stands
// for its data over a data-center row.
using CatalogMap = std::unordered_map<std::string, LocalIndexedAsset>;

// Adds what the disk says to a data-center row before it enters the map.
using AssetRowHook = std::function<Status(sqlite::Connection& db, LocalIndexedAsset& row)>;

// Both catalog tables; with no catalog file the map is empty. Errors as for
// the quick listing, and the hook's.
Result<CatalogMap, std::string> read_catalog_map(const std::filesystem::path& repository_dir,
                                                 const AssetRowHook& hook = {});

// The quick listing: the catalog alone, no data file opened or stated. With
// no catalog file the list is empty. Errors: "open catalog <path>: ...",
// "read catalog asset row: ...", the schema step's and local_assets'.
Result<std::vector<LocalDataFile>, std::string> list_local_data_quick(const EntryContext& ctx,
                                                                      const std::filesystem::path& repository_dir);

// The entry context of one listing: now, and the current default initial
// balance of the application settings (their defaults when the file cannot
// be read).
EntryContext listing_entry_context(const std::filesystem::path& app_data_dir);

// Newest first; equal times by data path so the list is stable.
void order_local_data_files(std::vector<LocalDataFile>& files);

}  // namespace vd::local_index
