// The bar-cache warm-up: after a tick file is opened for replay, a detached
// background thread at the lowest priority writes the sidecars that are
// missing (or stale) beside it, the three fine timeframes first, so that later
// bar requests find them.
//
// At most one warm-up runs per tick-file path at a time. The thread keeps its
// own handle to the mapped ticks, is stopped only by a clean shutdown and takes
// no replay lock.
// New sidecars appear only through the rename of a complete file; a failed
// build removes its temporary files. Problems are only logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "tick_bin/market_data_source.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

// Larger tick files are left to the on-demand path of the bar queries.
inline constexpr std::uint64_t kWarmupMaxTickFileBytes = 2'147'483'648;
// The role as logs name it, and the thread's name within Linux's 15 characters.
inline constexpr std::string_view kWarmupThreadRole = "tarvik-bar-cache-warmup";
inline constexpr const char* kWarmupThreadName = "tarvik-bar-warm";
// The warm-up thread's nice value: the lowest priority.
inline constexpr int kWarmupNice = 19;

// Starts the warm-up of the tick file at `path` that `source` has opened,
// unless every sidecar is already there and fresh, the file is too large, a
// warm-up of that path is running, or `source` is a tick package. Returns at
// once; never fails.
void start_bar_cache_warmup(const std::filesystem::path& path, const MarketDataSource& source);

// The thread's body: builds the missing fine timeframes, then whatever is
// still missing, then leaves the set of running warm-ups.
void run_bar_cache_warmup(const std::filesystem::path& path, std::shared_ptr<const TickFile> ticks);

// Writes the sidecars of `wanted` beside `path` from `ticks` in one pass and
// returns how many were written. On failure no temporary file is left; the
// sidecars committed before a failing commit stay.
TbResult<std::size_t> build_bar_cache_sidecars(const std::filesystem::path& path, const TickFile& ticks,
                                               std::span<const Granularity> wanted);

// A started warm-up begins its pass once the file's first bar reply is out
// (release_bar_cache_warmup), or after this long without one.
inline constexpr std::chrono::milliseconds kWarmupGrace{500};
// Lets the waiting warm-up of `path`, if any, begin its pass now.
void release_bar_cache_warmup(const std::filesystem::path& path);
// Whether a started warm-up of `path` still waits for the file's first reply.
bool bar_cache_warmup_waiting(const std::filesystem::path& path);

// Blocks until no warm-up thread is running (for tests and orderly shutdown);
// a warm-up still waiting for its file's first reply begins at once.
void wait_for_bar_cache_warmups();
// For a clean shutdown: removes the temporary files of every build in
// progress and makes those builds give up (they commit nothing more). Builds
// started afterwards run normally. Returns at once.
void stop_bar_cache_warmups();

// A warm-up first removes the bar-cache temporaries of its tick file that a
// killed process left, once they are this old.
inline constexpr std::chrono::seconds kAbandonedSidecarAge{60};
// Warm-up threads started by this process so far.
std::uint64_t bar_cache_warmups_started();

}  // namespace vd::tickbin
