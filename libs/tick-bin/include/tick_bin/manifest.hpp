// The manifest of a tick package: "manifest.json" in the package folder,
// listing the chunk files that hold the ticks of one instrument.
//
// Reading a package's summary: manifest_path, Manifest::read,
// Manifest::validate, Manifest::summarize. Nothing here opens a chunk file.
// Keys the format does not define are skipped; a key given twice, a missing
// required key or a wrongly typed value is a Json error naming the key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tick_bin/types.hpp"

namespace vd::tickbin {

inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kManifestVersion = "tickpack-v1";
inline constexpr std::string_view kLocalColumnarTickpackVersion = "v4-local";
// A manifest is read whole; a larger file is refused before allocating.
inline constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

struct ManifestChunk {
  std::string id;
  std::string file;          // "file", empty when absent
  std::string install_file;  // "installFile", empty when absent; preferred over file
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::optional<std::int64_t> first_ns;
  std::optional<std::int64_t> last_ns;
  std::uint64_t tick_count = 0;
  std::optional<std::uint64_t> raw_size;

  // The chunk file's path relative to the package folder, as written (trimmed).
  // Paths that could leave the package folder are refused.
  TbResult<std::string> install_path() const;
};

struct ManifestInfo {
  std::string path;
  std::string version;
  std::string symbol;
  std::optional<std::string> tickpack_version;
  std::optional<std::string> source_type;
  std::optional<std::string> import_task_id;
  std::optional<std::uint64_t> price_scale;
  std::optional<std::int64_t> first_ns;
  std::optional<std::int64_t> last_ns;
  std::uint64_t chunk_count = 0;
  std::uint64_t tick_count = 0;
  std::uint32_t format_version = 1;
  std::uint32_t digits = 0;
  bool columnar = false;
};

struct Manifest {
  std::string version;
  std::optional<std::uint32_t> format_version;
  std::optional<std::string> tickpack_version;
  std::optional<std::string> source_type;
  std::optional<std::string> chunk_format;
  std::optional<std::uint64_t> price_scale;
  std::optional<std::string> import_task_id;
  std::string symbol;
  std::uint32_t digits = 0;
  std::vector<ManifestChunk> chunks;

  static TbResult<Manifest> parse(std::string_view json_text);
  // Reads and parses the manifest file (Io when unreadable, Json when malformed).
  static TbResult<Manifest> read(const std::filesystem::path& manifest_file);

  // The first rule that fails, in the documented order.
  TbResult<void> validate() const;
  // True when the package's chunks are columnar, false for row chunks.
  TbResult<bool> is_columnar() const;
  // Callers validate first.
  TbResult<ManifestInfo> summarize(std::string path) const;
};

// A folder maps to its "manifest.json"; anything else is taken as the manifest.
std::filesystem::path manifest_path(const std::filesystem::path& path);

}  // namespace vd::tickbin
