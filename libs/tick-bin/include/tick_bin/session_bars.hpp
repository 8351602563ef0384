// The bars of one replay's data at one timeframe over an optional time range.
//
// A tick file is answered from its bar-cache sidecars where they exist and
// fit it (see bar_cache_fits_tick_file): the first and last buckets of the range
// are aggregated from the ticks inside the range and the whole buckets in
// between are copied from the cache. A tick package is answered from its own
// bar files (listed in its manifest or laid out under bars/<M1..MN1>/year/),
// 30-minute and month bars are rebuilt from 15-minute and 4-hour files where
// only those exist, and otherwise the ticks are aggregated, at most
// `tickpack_tick_cap` of them per request.
//
// Nothing here fails: every problem gives fewer bars (some with a warning).
// Bar files are memory-mapped and ranges found by binary search.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tick_bin/bar_cache.hpp"
#include "tick_bin/market_data_source.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

// The log target of bar queries and the warm-up.
inline constexpr std::string_view kBarsLogTarget = "tarvik_lib::replay::handle";

// Most ticks of a tick package aggregated for one request without bar files.
inline constexpr std::uint64_t kTickPackAggregationCap = 5'000'000;

using SharedBarCache = std::shared_ptr<const BarCacheFile>;

// The opened sidecars of one replay session, one per timeframe at most. An
// entry is added the first time its sidecar opens and is never replaced; a
// failed open leaves nothing, so later requests try again.
class BarCacheMap {
 public:
  SharedBarCache find(Granularity g) const;
  // Keeps `file` unless another request added one for `g` meanwhile; returns
  // the entry that is kept.
  SharedBarCache insert(Granularity g, SharedBarCache file);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Granularity, SharedBarCache> entries_;
};

// The reading rules of a bar cache (BarCacheFile::open).
inline TbResult<BarCacheFile> open_bar_cache(const std::filesystem::path& path, Granularity g) {
  return BarCacheFile::open(path, g);
}
inline std::filesystem::path bar_cache_sidecar_path(const std::filesystem::path& tick_file, Granularity g) {
  return bar_cache_path(tick_file, g);
}

// Whether a whole-range cache still describes `ticks`, judged from what both
// files say: its bars' tick counts add up to the tick count, its first and
// last bars are the buckets of the first and last ticks, and it is not older
// than the tick file. A cache left beside a tick file that was replaced later
// fails at least one of these in practice.
bool bar_cache_fits_tick_file(const BarCacheFile& cache, const TickFile& ticks, Granularity g);

// The sidecar of `g` beside `path`, when it opens and fits `ticks` (the mapped
// content of that tick file). A stale cache is InvalidHeader "bar cache does
// not belong to its tick file".
TbResult<BarCacheFile> open_tick_file_sidecar(const std::filesystem::path& path, const TickFile& ticks, Granularity g);

struct BarQueryOptions {
  std::uint64_t tickpack_tick_cap = kTickPackAggregationCap;
  // Set to true when the answer is empty because the range held more than
  // `tickpack_tick_cap` ticks without bar files (callers that must not take
  // that for an empty range ask for it).
  bool* over_tick_cap = nullptr;
  // Counts what the package could not read: ticks of the range that did not
  // read (the answer stops before them) and bar files that would not open
  // (skipped). Callers that must not take a damaged source for a complete one
  // ask for it.
  std::uint64_t* unreadable = nullptr;
  // When set, may be called during a pass over ticks with the bars made so
  // far that are final, so that the caller can use them while the pass goes
  // on (waiting for the disk, mostly): each call gets the bars of the answer
  // that follow those of the calls before it. The answer still holds every
  // bar; its bars after the last call's (all of them when there was no
  // call) are not reported.
  std::function<void(std::span<const Bar>)> on_bars;
  // Whether the bars of a tick file, once made, let the file's warm-up that
  // waits for its first reply begin (see release_bar_cache_warmup). A caller
  // that clears it releases the warm-up itself, once its reply is out.
  bool release_warmup = true;
  // Room the answer keeps for bars the caller appends to it (the forming bar
  // of a replay frame), where the answer is sized ahead: a frame of tens of
  // thousands of bars is not copied again to grow by one.
  std::size_t spare_bars = 0;
};

// Bars of `g` with bucket starts selected from [start, end) (nanoseconds;
// absent bounds do not limit), in time order for well-formed data. `data_path`
// is the session's path (the tick file, or the package folder or its
// manifest); `caches` keeps the tick-file sidecars opened for the session.
std::vector<Bar> bars_for_granularity(const MarketDataSource& source, const std::filesystem::path& data_path,
                                      BarCacheMap& caches, Granularity g, std::optional<std::int64_t> start,
                                      std::optional<std::int64_t> end, const BarQueryOptions& options = {});

// The usable bar files of `g` of the tick package at `data_path`, sorted by
// first bar time; nothing when there are none. Unsafe manifest paths and
// unreadable files are skipped with a warning (and counted in `unreadable`
// when given).
std::optional<std::vector<BarCacheFile>> tickpack_bar_cache_entries(const std::filesystem::path& data_path,
                                                                    Granularity g,
                                                                    std::uint64_t* unreadable = nullptr);

}  // namespace vd::tickbin
