// The catalog's own reading of a local tick package's "manifest.json": a
// plain JSON document (camelCase or snake_case keys) turned into a summary
// with its chunk entries, data range and SHA-256, plus the rules that keep
// chunk paths inside the package and name the timeframe of a bar cache.
//
// The typed reader in tick_bin/manifest.hpp validates a package for replay;
// this one only reads the keys the catalog stores, and refuses a manifest
// that is not a small regular file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "tick_bin/granularity.hpp"

namespace vd::local_index {

namespace stdfs = std::filesystem;

inline constexpr std::uint64_t kMaxSummaryManifestBytes = 8ull << 20;

struct TickPackChunkEntry {
  std::optional<std::uint64_t> raw_size;
  std::optional<std::uint64_t> compressed_size;
  std::string kind;  // "tick" or "bar"
  std::string id;
  std::string install_path;  // relative, checked by check_safe_chunk_path
  std::optional<std::string> raw_sha256;
  std::optional<std::string> sha256;
};

struct TickPackChunkRecord {
  std::optional<std::int64_t> first_ns;
  std::optional<std::int64_t> last_ns;
  std::optional<std::uint64_t> record_count;
  std::optional<std::uint64_t> raw_size;
  std::string kind;
  std::string id;
  std::string install_path;
  std::optional<std::string> raw_sha256;
  std::optional<std::string> sha256;
};

struct TickPackManifestSummary {
  std::optional<std::uint64_t> total_chunks;
  std::string manifest_sha256;
  std::string symbol;
  std::vector<TickPackChunkEntry> chunk_entries;
  std::optional<std::string> data_range;
  std::optional<std::string> tickpack_version;
  std::optional<std::string> catalog_version;
  std::shared_ptr<const nlohmann::json> document;
  std::uint64_t entry_count = 0;
  std::uint32_t digits = 0;
};

// "manifest.json" is appended unless the last component already is it (any
// ASCII case).
stdfs::path summary_manifest_path(const stdfs::path& package);

// Errors: "metadata <manifest>: ...", "TickPack manifest 不可用: <manifest>"
// (not a regular file, a link, or above 8 MiB), "read <manifest>: ...",
// "parse manifest: ...", "TickPack manifest 缺少 symbol" and the entry errors.
Result<TickPackManifestSummary, std::string> read_tickpack_manifest_summary(const stdfs::path& package);

Result<TickPackChunkEntry, std::string> read_tickpack_chunk_entry(const nlohmann::json& value, std::string_view kind);
Result<TickPackChunkRecord, std::string> read_tickpack_chunk_record(const nlohmann::json& value, std::string_view kind);
// Records of "chunks" (kind "tick") then of "bars"."chunks" (kind "bar");
// the first failing entry's error.
Result<std::vector<TickPackChunkRecord>, std::string> read_tickpack_chunk_records(const nlohmann::json& document);

// The first key whose value is a string not blank after trimming; trimmed.
std::optional<std::string> manifest_text_field(const nlohmann::json& object, std::initializer_list<std::string_view> keys);
// "%Y.%m.%d" of the smallest firstNs and largest lastNs of "chunks", joined
// by " 至 " when the dates differ.
std::optional<std::string> manifest_data_range(const nlohmann::json& document);
std::optional<std::uint64_t> manifest_total_chunks(const nlohmann::json& local_install);

// The trimmed relative path, or "TickPack 分片 <id> 缺少 installFile" /
// "TickPack 分片 <id> 本地路径不安全". Besides "..", backslashes, "://",
// a leading "//" and drive letters, a path that starts with "/" or holds a
// NUL is refused too: joined to the package folder it would leave it.
Result<std::string, std::string> check_safe_chunk_path(const std::optional<std::string>& path, std::string_view id);

// The timeframe named by a path segment (M1 ... MN1, any ASCII case).
std::optional<tickbin::Granularity> bar_cache_timeframe_label(std::string_view path);
// "M1" ... "MN1" from the path, else from the "_"-separated id, else "UNKNOWN".
std::string bar_cache_timeframe(std::string_view install_path, std::string_view id);

// "%Y.%m.%d" of a UTC time, or none outside the calendar's range.
std::optional<std::string> format_date_dots(std::int64_t time_ns);

}  // namespace vd::local_index
