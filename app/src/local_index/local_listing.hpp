// The local data list: one entry per piece of data the catalog knows, keyed
// by its local-data path key and ordered newest first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/sqlite.hpp"
#include "common/result.hpp"
#include "local_index/local_data_file.hpp"

namespace vd::local_index {

// The data-center rows of the assets table. Errors are the statement's own,
// so an older table layout can be told apart from a read failure.
Result<std::vector<LocalIndexedAsset>, std::string> read_catalog_assets(sqlite::Connection& db, bool& layout_unusable);

// The quick listing: the catalog alone, no data file opened or stated. With
// no catalog file the list is empty. Errors: "open catalog <path>: ...",
// "read catalog asset row: ...", the schema step's and local_assets'.
Result<std::vector<LocalDataFile>, std::string> list_local_data_quick(const EntryContext& ctx,
                                                                      const std::filesystem::path& repository_dir);

// Newest first; equal times by data path so the list is stable.
void order_local_data_files(std::vector<LocalDataFile>& files);

}  // namespace vd::local_index
