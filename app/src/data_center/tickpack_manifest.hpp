// The data service's TickPack cloud manifest: the tick chunks and bar-cache
// chunks of one product, each with its paths, digests, sizes and time span.
// A manifest is read strictly (a missing required key or a key given twice
// is refused) and then validated before anything is planned or fetched: its
// version and symbol, the digits, and every chunk entry (safe id and paths,
// file endings, digests, sizes within 128 GiB, a consistent time span), with
// no id and no install path used twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "data_center/package_rules.hpp"
#include "data_center/records.hpp"

namespace vd::data_center {

struct TickPackCloudChunk {
  std::string id;
  std::string file;
  std::string install_file;
  std::optional<std::string> download_url;
  std::optional<std::string> sha256;
  std::optional<std::string> raw_sha256;
  std::optional<std::uint64_t> compressed_size;
  std::optional<std::uint64_t> raw_size;
  std::optional<std::int64_t> start_ns;
  std::optional<std::int64_t> end_ns;
  std::optional<std::int64_t> first_ns;
  std::optional<std::int64_t> last_ns;
  std::optional<std::uint64_t> tick_count;
  ChunkRef ref() const { return {id, file, install_file}; }
};

struct TickPackCloudBarChunk {
  std::string id;
  std::string timeframe;
  std::string file;
  std::string install_file;
  std::optional<std::string> download_url;
  std::optional<std::string> sha256;
  std::optional<std::string> raw_sha256;
  std::optional<std::uint64_t> compressed_size;
  std::optional<std::uint64_t> raw_size;
  std::optional<std::int64_t> first_ns;
  std::optional<std::int64_t> last_ns;
  std::optional<std::uint64_t> bar_count;
  ChunkRef ref() const { return {id, file, install_file}; }
};

struct TickPackCloudBars {
  std::vector<std::string> timeframes;
  std::vector<TickPackCloudBarChunk> chunks;
};

struct TickPackCloudManifest {
  std::string version;
  std::optional<std::uint32_t> format_version;
  std::string symbol;
  std::uint32_t digits = 0;
  std::vector<TickPackCloudChunk> chunks;
  std::optional<TickPackCloudBars> bars;
  std::optional<DataCenterFullPackage> full_package;
  std::vector<DataCenterYearPackage> year_packages;
};

inline constexpr std::string_view kManifestJsonPrefix = "DATA_CENTER.TICKPACK_MANIFEST_JSON: ";

// Reads the manifest body; errors carry kManifestJsonPrefix and the reader's message.
Result<TickPackCloudManifest, std::string> parse_tickpack_manifest(std::string_view body);

// The minutes of a bar timeframe label (M1 ... MN1, any ASCII case), or none.
std::optional<std::uint32_t> parse_bar_timeframe(std::string_view label);

// The manifest.json installed into a TickPack folder: the fetched body with
// every member kept (the chunk readers need keys this record does not hold),
// and the package members written from the validated, cleaned record, always
// present: `fullPackage` null when absent, `yearPackages` an array.
Result<std::string, std::string> local_tickpack_manifest_text(std::string_view body, const TickPackCloudManifest& manifest);

Status validate_tickpack_manifest(std::string_view expected_symbol, const TickPackCloudManifest& manifest);
Status validate_tick_chunk_entry(const TickPackCloudChunk& chunk);
Status validate_bar_chunk_entry(const TickPackCloudBarChunk& chunk);
Status check_tick_chunk_range(const TickPackCloudChunk& chunk);
Status check_chunk_size(std::uint64_t size, std::string_view field, std::string_view id);

}  // namespace vd::data_center
