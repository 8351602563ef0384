#include "tick_bin/bar_warmup.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/session_bars.hpp"

namespace vd::tickbin {

namespace stdfs = std::filesystem;

namespace {

constexpr std::array<Granularity, 3> kPriority = {Granularity::M1, Granularity::M5, Granularity::M15};

// The tick-file paths with a running warm-up, compared component by component.
struct WarmupRegistry {
  std::mutex mutex;
  std::condition_variable idle;
  std::set<stdfs::path> paths;
};

WarmupRegistry& registry() {
  static WarmupRegistry* r = new WarmupRegistry();  // never destroyed: detached threads may outlive statics
  return *r;
}

std::atomic<std::uint64_t> g_started{0};

// The caller holds the registry's mutex.
void unregister_bar_cache_warmup(WarmupRegistry& r, const stdfs::path& path) {
  r.paths.erase(path);
  if (r.paths.empty()) r.idle.notify_all();
}

void log_at(log::Level level, const std::string& message) {
  log::write(level, kBarsLogTarget, message);
}

std::vector<Granularity> missing_sidecars(const stdfs::path& path, const TickFile& ticks,
                                          std::span<const Granularity> among) {
  std::vector<Granularity> out;
  for (Granularity g : among) {
    if (!open_tick_file_sidecar(path, ticks, g)) out.push_back(g);
  }
  return out;
}

void remove_temporaries(const std::vector<CommitTarget>& targets, std::size_t from) {
  for (std::size_t k = from; k < targets.size(); ++k) (void)fs::remove_file(targets[k].temporary_path);
}

}  // namespace

TbResult<std::size_t> build_bar_cache_sidecars(const stdfs::path& path, const TickFile& ticks,
                                               std::span<const Granularity> wanted) {
  auto created = BarCacheBuilder::create(path, wanted);
  if (!created) return unexpected(std::move(created).error());
  std::optional<BarCacheBuilder> builder(std::move(created).value());
  const std::vector<CommitTarget> targets = builder->targets();
  auto fail = [&](TickBinError e) -> TbResult<std::size_t> {
    builder.reset();  // closes every temporary file before it is removed
    remove_temporaries(targets, 0);
    return unexpected(std::move(e));
  };
  for (const Tick& t : ticks.ticks()) {
    if (auto r = builder->push_tick(t.time_ns, t.bid); !r) return fail(std::move(r).error());
  }
  auto finished = std::move(*builder).finish();
  if (!finished) return fail(std::move(finished).error());
  builder.reset();
  for (std::size_t k = 0; k < targets.size(); ++k) {
    if (auto r = commit_bar_cache(targets[k].temporary_path, targets[k].final_path); !r) {
      // The caches committed so far are complete; the rest are not kept
      // beside the user's data.
      remove_temporaries(targets, k);
      return unexpected(std::move(r).error());
    }
  }
  return finished->size();
}

void run_bar_cache_warmup(const stdfs::path& path, std::shared_ptr<const TickFile> ticks) {
  try {
    const auto priority = missing_sidecars(path, *ticks, kPriority);
    if (!priority.empty()) {
      if (auto r = build_bar_cache_sidecars(path, *ticks, priority); !r) {
        if (log::enabled(log::Level::Warn, kBarsLogTarget)) {
          log_at(log::Level::Warn, "failed to build priority bar cache sidecars: " + r.error().display());
        }
      }
    }
    const auto missing = missing_sidecars(path, *ticks, kAllGranularities);
    if (!missing.empty()) {
      auto r = build_bar_cache_sidecars(path, *ticks, missing);
      if (!r) {
        if (log::enabled(log::Level::Warn, kBarsLogTarget)) {
          log_at(log::Level::Warn, "failed to build missing bar cache sidecars: " + r.error().display());
        }
      } else if (log::enabled(log::Level::Info, kBarsLogTarget)) {
        log_at(log::Level::Info, "built " + std::to_string(*r) + " missing bar cache sidecar(s)");
      }
    }
  } catch (const std::exception& e) {
    // Out of memory while building: the sidecars stay missing; the path must
    // still leave the set so that a later open tries again.
    if (log::enabled(log::Level::Warn, kBarsLogTarget)) {
      log_at(log::Level::Warn, std::string("failed to build missing bar cache sidecars: ") + e.what());
    }
  }
  WarmupRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  unregister_bar_cache_warmup(r, path);
}

void start_bar_cache_warmup(const stdfs::path& path, const MarketDataSource& source) {
  std::shared_ptr<const TickFile> ticks = source.shared_tick_file();
  if (!ticks) return;
  if (ticks->file_stamp().size > kWarmupMaxTickFileBytes) {
    if (log::enabled(log::Level::Info, kBarsLogTarget)) {
      log_at(log::Level::Info, "skip automatic bar cache warmup for large tickbin " + path.string());
    }
    return;
  }
  bool all_present = true;
  for (Granularity g : kAllGranularities) {
    if (!open_tick_file_sidecar(path, *ticks, g)) {
      all_present = false;
      break;
    }
  }
  if (all_present) return;

  WarmupRegistry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (!r.paths.insert(path).second) return;
  }
  try {
    std::thread([path, ticks = std::move(ticks)]() mutable {
      ::pthread_setname_np(::pthread_self(), kWarmupThreadName);
      run_bar_cache_warmup(path, std::move(ticks));
    }).detach();
    g_started.fetch_add(1, std::memory_order_relaxed);
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(r.mutex);
      unregister_bar_cache_warmup(r, path);
    }
    if (log::enabled(log::Level::Warn, kBarsLogTarget)) {
      log_at(log::Level::Warn, std::string("failed to spawn bar cache warmup thread: ") + e.code().message());
    }
  }
}

void wait_for_bar_cache_warmups() {
  WarmupRegistry& r = registry();
  std::unique_lock lock(r.mutex);
  r.idle.wait(lock, [&] { return r.paths.empty(); });
}

std::uint64_t bar_cache_warmups_started() { return g_started.load(std::memory_order_relaxed); }

}  // namespace vd::tickbin
