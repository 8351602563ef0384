// Bounded size scan of a folder tree: an explicit stack instead of recursion,
// links never followed, sizes added with saturation, and fixed limits on the
// number of entries read and on the folder depth, so that a huge or
// pathological tree cannot keep a command busy without end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace vd::storage {

namespace stdfs = std::filesystem;

inline constexpr std::uint64_t kWalkEntryLimit = 1'000'000;
inline constexpr std::uint32_t kWalkDepthLimit = 128;

struct WalkLimits {
  std::uint64_t entries = kWalkEntryLimit;  // entries read in the whole scan
  std::uint32_t depth = kWalkDepthLimit;    // deepest folder scanned; the start has depth 0
};

// Total size of the regular files (and other non-folders) under `path`: 0 for
// a missing path or a link, the size of a single file. Entries that vanish
// while the scan runs are skipped. Errors: "symlink_metadata <path>: ...",
// "read_dir <folder>: ...", "read_dir entry <folder>: ...",
// "directory scan entry limit exceeded (N) at <path>",
// "directory scan depth limit exceeded (N) at <path>".
Result<std::uint64_t, std::string> walk_dir_bounded(const stdfs::path& path, WalkLimits limits = {});

// "read_dir <folder>: <error>".
std::string read_dir_error(const stdfs::path& folder, const std::string& error);

}  // namespace vd::storage
