// Whether the chunks of a TickPack product are already installed and
// current. Each proven chunk file has a row in the catalog's
// `tickpack_chunks` table with the size and modification time it had when it
// was proven; a file that still has both, under an unchanged manifest entry,
// counts as installed without being read. Any other file is verified in full
// (size, SHA-256, and for a bar cache its header) before it counts, and the
// proof is recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "data_center/tickpack_manifest.hpp"
#include "tick_bin/types.hpp"

namespace vd::data_center {

struct TickpackChunkState {
  std::optional<std::int64_t> raw_size;
  std::optional<std::int64_t> compressed_size;
  std::optional<std::int64_t> local_size;
  std::optional<std::int64_t> local_mtime_ms;
  std::string install_rel;
  std::string state;
  std::optional<std::string> raw_sha256;
  std::optional<std::string> compressed_sha256;
};

// The chunk-state context of one product and manifest.
struct TickpackChunkCache {
  std::filesystem::path repository;
  std::string symbol;
  std::string package_name;
  std::string manifest_sha256;
  std::map<std::string, TickpackChunkState> states;  // by find_chunk_state key
};

// Size and modification time of a regular file (not followed through links).
struct FileFacts {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ms;  // absent before 1970
};
// Nothing for a missing path, a folder, a link or an empty file.
std::optional<FileFacts> regular_file_facts(const std::filesystem::path& path);

struct TickpackChunkStateUpdate {
  std::optional<std::uint64_t> raw_size;
  std::optional<std::uint64_t> compressed_size;
  std::optional<std::uint64_t> part_size;
  std::string chunk_kind;  // "tick" or "bar"
  std::string chunk_id;
  std::string install_rel;
  std::string state;  // "completed" or "failed"
  std::optional<std::string> raw_sha256;
  std::optional<std::string> compressed_sha256;
  std::optional<FileFacts> local_file;
  std::optional<std::string> last_error;
};

// "<kind>:<id trimmed and lower-cased>".
std::string find_chunk_state(std::string_view kind, std::string_view id);

// The rows of this symbol, package and manifest; nothing when the catalog
// cannot be read (the plan then verifies every file).
std::optional<TickpackChunkCache> load_tickpack_chunk_states(const std::filesystem::path& repository, std::string symbol,
                                                             std::string package_name, std::string manifest_sha256);
Status write_tickpack_chunk_state(const TickpackChunkCache& cache, const TickpackChunkStateUpdate& update);

bool chunk_state_matches(const std::optional<TickpackChunkState>& state, const FileFacts& file, std::string_view install_rel,
                         const std::optional<std::string>& raw_sha256, const std::optional<std::string>& sha256,
                         std::optional<std::uint64_t> raw_size, std::optional<std::uint64_t> compressed_size);

Status verify_installed_tick_chunk(const std::filesystem::path& path, const TickPackCloudChunk& chunk);
Status verify_installed_bar_chunk(const std::filesystem::path& path, const TickPackCloudBarChunk& chunk);

struct BarChunkHeader {
  std::uint64_t bar_count = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;
};
tickbin::TbResult<BarChunkHeader> read_bar_chunk_header(const std::filesystem::path& path, std::uint32_t minutes);

struct TickChunkPlanItem {
  TickPackCloudChunk chunk;
  std::string install_rel;
  bool installed = false;
};
struct BarChunkPlanItem {
  TickPackCloudBarChunk chunk;
  std::string install_rel;
  bool installed = false;
};

Result<std::vector<TickChunkPlanItem>, std::string> plan_tick_chunks(const std::vector<TickPackCloudChunk>& chunks,
                                                                     const std::filesystem::path& folder,
                                                                     const TickpackChunkCache* cache);
Result<std::vector<BarChunkPlanItem>, std::string> plan_bar_chunks(const TickPackCloudManifest& manifest,
                                                                   const std::filesystem::path& folder,
                                                                   const TickpackChunkCache* cache);

}  // namespace vd::data_center
