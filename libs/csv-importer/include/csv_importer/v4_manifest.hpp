// manifest.json of an imported columnar tick package: the document that
// makes the folder a tick package. Members are sorted by name at every level
// and the text is pretty-printed with two spaces, byte for byte stable, since
// the replay derives the data revision from these bytes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "csv_importer/import_error.hpp"
#include "csv_importer/v4_bars.hpp"
#include "csv_importer/v4_chunks.hpp"
#include "csv_importer/v4_options.hpp"

namespace vd::csv_importer::v4_import {

// The document's text.
ImportResult<std::string> manifest_text(const QdmV4ImportOptions& options, const std::vector<ManifestChunkRecord>& chunks,
                                        const std::vector<BarEntry>& bars);

// Writes <output_dir>/manifest.json durably (temporary sibling, rename).
ImportResult<void> write_manifest(const std::filesystem::path& output_dir, const QdmV4ImportOptions& options,
                                  const std::vector<ManifestChunkRecord>& chunks, const std::vector<BarEntry>& bars);

}  // namespace vd::csv_importer::v4_import
