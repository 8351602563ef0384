// Bar-cache files: the finished bars of one timeframe for one tick source,
// kept beside it as "<tick file name>.<label>.qxbars" (128-byte header, then
// 48-byte bars with strictly increasing starts).
//
// Caches are built under temporary sibling names by `BarCacheBuilder`, which
// reads the ticks once and feeds every requested timeframe from finished
// one-minute bars, and are moved into place by `commit_bar_cache`; an existing
// cache stays untouched (and readable) until its commit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/fs.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

inline constexpr std::size_t kBarHeaderSize = 128;
inline constexpr std::size_t kBarRecordSize = 48;
// The byte 0x01 then "JVRQXB1", read as one little-endian 64-bit word.
inline constexpr std::uint64_t kBarMagic = 0x3142585152564A01ULL;
inline constexpr std::uint32_t kBarVersion = 1;
// A writer flushes its file to disk after every this many bars.
inline constexpr std::uint64_t kBarSyncEvery = 1'000'000;

struct BarCacheHeader {
  std::uint64_t magic = kBarMagic;
  std::uint32_t version = kBarVersion;
  std::uint32_t timeframe_minutes = 0;
  std::uint64_t bar_count = 0;
  std::int64_t first_start_ns = 0;
  std::int64_t last_start_ns = 0;
  std::array<std::uint8_t, 88> reserved{};
  friend bool operator==(const BarCacheHeader&, const BarCacheHeader&) = default;
};
static_assert(sizeof(BarCacheHeader) == kBarHeaderSize);

// The cache of `g` for the tick file at `tick_file`: same folder, name
// "<tick file name>.<label>.qxbars" ("ticks.tickbin" stands in for a path
// without a file name).
std::filesystem::path bar_cache_path(const std::filesystem::path& tick_file, Granularity g);

// A fresh temporary sibling of `final_path`: ".<name>.<pid>.<unix ns>.tmp".
// Refused (an io error) unless the final name ends in ".qxbars" and holds no
// NUL, so a temporary can never be renamed over anything but a bar cache.
TbResult<std::filesystem::path> bar_cache_temp_path(const std::filesystem::path& final_path);

// Writes one bar-cache file at exactly the given path (callers pass a
// temporary path and commit it). Dropped unfinished, it closes the file and
// leaves it for the caller to delete.
class BarFileWriter {
 public:
  // Errors: Io. The header's reserved bytes stay zero.
  static TbResult<BarFileWriter> create(const std::filesystem::path& path, Granularity g);

  // Errors: OutOfOrder (start not after the previous bar's; nothing changes), Io.
  TbResult<void> append_bar(const Bar& bar);
  // Writes the final header and closes the file. Returns the bar count.
  TbResult<std::uint64_t> finish() &&;

  const BarCacheHeader& header() const { return header_; }

 private:
  explicit BarFileWriter(fs::File file) : out_(std::in_place, std::move(file)) {}
  std::optional<fs::BufferedWriter> out_;
  BarCacheHeader header_;
  std::int64_t last_start_ = INT64_MIN;
};

// One cache to move into place after a successful build.
struct CommitTarget {
  std::filesystem::path temporary_path;
  Granularity granularity;
  std::filesystem::path final_path;
  friend bool operator==(const CommitTarget&, const CommitTarget&) = default;
};

// Builds the caches of several timeframes in one pass over the ticks. Ticks
// are bucketed at one minute only; every further timeframe receives one
// finished one-minute bar per minute of data. Requests are taken as a set
// and built in ascending code order. Ticks must come in time order; a tick
// that goes back across a minute makes a later write fail with OutOfOrder.
class BarCacheBuilder {
 public:
  // Errors: Io (the files created so far are removed again).
  static TbResult<BarCacheBuilder> create(const std::filesystem::path& tick_file,
                                          std::span<const Granularity> requested);

  // The temporary and final paths of every cache being written, "1m" first.
  std::vector<CommitTarget> targets() const;

  // Errors: Io, OutOfOrder.
  TbResult<void> push_tick(std::int64_t time_ns, double bid) {
    if (auto closed = base_.acc.add_tick(time_ns, bid)) return pass_on(*closed);
    return {};
  }

  // Writes the open bars and final headers. Returns (granularity, bar count)
  // in the order of targets(). On error the temporary files stay on disk.
  TbResult<std::vector<std::pair<Granularity, std::uint64_t>>> finish() &&;

 private:
  struct Level {
    explicit Level(Granularity g) : granularity(g), acc(g) {}
    Granularity granularity;
    BarAccumulator acc;
    std::optional<BarFileWriter> writer;
    std::filesystem::path temporary_path;
    std::filesystem::path final_path;
  };
  BarCacheBuilder() : base_(Granularity::M1) {}
  TbResult<void> pass_on(const Bar& minute_bar);

  Level base_;
  std::vector<Level> levels_;
};

// Makes the temporary file durable, renames it over `final_path` (deleting an
// old file there and renaming again if the first rename fails) and syncs the
// folder. A failed commit leaves the temporary file. Errors: Io.
TbResult<void> commit_bar_cache(const std::filesystem::path& temporary_path, const std::filesystem::path& final_path);

// A bar cache opened by the reading rules for the timeframe the caller wants.
class BarCacheFile {
 public:
  // Errors: Io, Truncated, InvalidHeader ("bar cache smaller than header",
  // "bar cache granularity mismatch"), BadMagic, UnknownVersion.
  static TbResult<BarCacheFile> open(const std::filesystem::path& path, Granularity g);
  // The same for `relative` below `root`, opened without following links, so
  // the file cannot lie outside `root` (see fs::File::open_read_beneath).
  static TbResult<BarCacheFile> open_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                             Granularity g);

  const BarCacheHeader& header() const { return header_; }
  std::span<const Bar> bars() const { return bars_; }
  std::uint64_t bar_count() const { return header_.bar_count; }
  // The file's length and modification time when it was opened.
  const fs::FileStamp& file_stamp() const { return stamp_; }

 private:
  static TbResult<BarCacheFile> from_opened(fs::File file, Granularity g);
  fs::MappedFile map_;
  fs::FileStamp stamp_;
  BarCacheHeader header_;
  std::span<const Bar> bars_;
};

}  // namespace vd::tickbin
