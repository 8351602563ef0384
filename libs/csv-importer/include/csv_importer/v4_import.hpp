// The columnar (v4-local) import: one CSV file in the fixed column order
// DateTime,Bid,Ask,Volume becomes a local tick package in a staged folder -
// monthly columnar chunk files, bar caches and manifest.json - which
// publish_output_dir then moves over the final folder.
//
// import_qdm_csv runs on the calling thread, reports progress only from it,
// reads the cancel flag at fixed points (each read window, every 8,192
// ticks, between the finishing steps) and never deletes the staged folder:
// after a failure the caller removes it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "csv_importer/import_error.hpp"
#include "csv_importer/v4_options.hpp"

namespace vd::csv_importer::v4_import {

using ProgressFn = std::function<void(const V4ImportProgress&)>;

// Symbols become parts of file names: accepted are 1 to 64 characters of
// ASCII letters, digits and "._#+-", not starting with "." (so no path
// separator, no "..", nothing hidden). Error: WorkerSpool.
ImportResult<void> check_symbol_for_file_names(std::string_view symbol);

// `total_bytes` is the file size (0 when unknown).
ImportResult<QdmV4ImportSummary> import_qdm_csv(const std::filesystem::path& csv_path,
                                                const std::filesystem::path& output_dir,
                                                const QdmV4ImportOptions& options, std::uint64_t total_bytes,
                                                const ProgressFn& progress);

// Waits between publication attempts; tests pass one that records instead.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds d);

// Moves the staged folder to `final_dir`. An existing package is first
// renamed aside and only removed once the new one is in place, so a failure
// or crash at any point leaves one complete package (at the final name, or
// aside when the process died between the two renames). Up to 16 attempts,
// sleeping min(75 n^2, 2000) ms after the n-th failure. Error: WorkerSpool
// "replace import output {staged} -> {final} failed after retries: {last}".
ImportResult<void> publish_output_dir(const std::filesystem::path& staged_dir, const std::filesystem::path& final_dir,
                                      const RetrySleep& sleep = sleep_for);

}  // namespace vd::csv_importer::v4_import
