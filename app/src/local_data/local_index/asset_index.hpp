// The local asset index: one local_assets row per local v4 tick package,
// with a local_chunks row per chunk file its manifest lists and a bar_caches
// row per bar-cache file, each saying whether the file is there with the
// expected size. A run replaces the package's chunk and bar-cache rows and
// refreshes its asset row in one transaction, keeping the note and the
// creation time.
#pragma once

#include <filesystem>
#include <string>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"
#include "tick_bin/manifest.hpp"
#include "tick_bin/types.hpp"

namespace vd::local_index {

namespace stdfs = std::filesystem;

struct OpenedTickpack {
  tickbin::Manifest manifest;
  tickbin::ManifestInfo info;
};

// Reads and validates the manifest of a package folder (or the manifest
// itself); no chunk file is opened.
tickbin::TbResult<OpenedTickpack> open_tickpack_dir(const stdfs::path& path);

// The manifest of a v4-local package whose chunks are columnar.
bool is_v4_local(const OpenedTickpack& pack);

// Indexes the package; returns its local asset id. The connection must carry
// the catalog schema. Errors: "manifest path has no parent: ...",
// "inspect v4-local tickpack <manifest>: ...", "TickPack <manifest> is not a
// v4-local CSV import asset", the manifest summary's, and the row writes'.
Result<std::string, std::string> index_local_tickpack(sqlite::Connection& db, const stdfs::path& package);

// Prepares and opens the catalog, ensures the schema and indexes the package
// on a connection of its own. Errors: "open replay catalog <catalog>: ...",
// the schema step's and the index's.
Result<std::string, std::string> refresh_local_asset_index(const stdfs::path& catalog, const stdfs::path& package);

// Prepares and opens the catalog and ensures its schema.
Result<sqlite::Connection, std::string> open_local_catalog(const stdfs::path& catalog);

}  // namespace vd::local_index
