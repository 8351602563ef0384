#include "tick_bin/bar_warmup.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include "common/temp_sweep.hpp"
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
  // The temporary files of the builds in progress, and how many times they
  // were told to stop: a build that sees the count change gives up.
  std::multiset<stdfs::path> temporaries;
  std::uint64_t stops = 0;
  // Warm-ups that have not begun their pass: they wait for the file's first
  // bar reply (or kWarmupGrace), so that the reply does not share the disk
  // and the cores with a pass over the whole file.
  std::set<stdfs::path> waiting;
  std::condition_variable go;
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

// Makes a build's temporaries known to stop_bar_cache_warmups for the
// build's lifetime.
class TemporariesInFlight {
 public:
  TemporariesInFlight(const std::vector<CommitTarget>& targets, std::uint64_t stops_seen)
      : targets_(targets), stops_seen_(stops_seen) {
    WarmupRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const CommitTarget& t : targets_) r.temporaries.insert(t.temporary_path);
  }
  ~TemporariesInFlight() {
    WarmupRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const CommitTarget& t : targets_) {
      if (auto it = r.temporaries.find(t.temporary_path); it != r.temporaries.end()) r.temporaries.erase(it);
    }
  }
  TemporariesInFlight(const TemporariesInFlight&) = delete;
  TemporariesInFlight& operator=(const TemporariesInFlight&) = delete;

  bool stopped() const {
    WarmupRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.stops != stops_seen_;
  }

 private:
  const std::vector<CommitTarget>& targets_;
  std::uint64_t stops_seen_ = 0;
};

std::uint64_t stops_now() {
  WarmupRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.stops;
}

constexpr std::size_t kStopCheckTicks = 1u << 16;

TickBinError stopped_error() { return TickBinError::io("the application is shutting down"); }

// Bar-cache temporaries of `path` whose builder was killed: their process
// is gone. Young ones stay, in case the process id was taken over.
void remove_abandoned_sidecar_temporaries(const stdfs::path& path) {
  const std::string prefix = path.filename().string() + ".";
  const OwnTemporaries sidecars[] = {
      {TemporaryStyle::Hidden,
       [&prefix](std::string_view final_name) { return final_name.starts_with(prefix) && final_name.ends_with(".qxbars"); }}};
  (void)remove_abandoned_temporaries(fs::parent_or_dot(path), sidecars, kAbandonedSidecarAge);
}

TbResult<std::size_t> build_sidecars(const stdfs::path& path, const TickFile& ticks,
                                     std::span<const Granularity> wanted, std::uint64_t stops_seen) {
  auto created = BarCacheBuilder::create(path, wanted);
  if (!created) return unexpected(std::move(created).error());
  std::optional<BarCacheBuilder> builder(std::move(created).value());
  const std::vector<CommitTarget> targets = builder->targets();
  const TemporariesInFlight in_flight(targets, stops_seen);
  auto fail = [&](TickBinError e) -> TbResult<std::size_t> {
    builder.reset();  // closes every temporary file before it is removed
    remove_temporaries(targets, 0);
    return unexpected(std::move(e));
  };
  const std::span<const Tick> all = ticks.ticks();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i % kStopCheckTicks == 0 && in_flight.stopped()) return fail(stopped_error());
    if (auto r = builder->push_tick(all[i].time_ns, all[i].bid); !r) return fail(std::move(r).error());
  }
  auto finished = std::move(*builder).finish();
  if (!finished) return fail(std::move(finished).error());
  builder.reset();
  for (std::size_t k = 0; k < targets.size(); ++k) {
    if (in_flight.stopped()) {
      remove_temporaries(targets, k);
      return unexpected(stopped_error());
    }
    if (auto r = commit_bar_cache(targets[k].temporary_path, targets[k].final_path); !r) {
      // The caches committed so far are complete; the rest are not kept
      // beside the user's data.
      remove_temporaries(targets, k);
      return unexpected(std::move(r).error());
    }
  }
  return finished->size();
}

}  // namespace

TbResult<std::size_t> build_bar_cache_sidecars(const stdfs::path& path, const TickFile& ticks,
                                               std::span<const Granularity> wanted) {
  return build_sidecars(path, ticks, wanted, stops_now());
}

void run_bar_cache_warmup(const stdfs::path& path, std::shared_ptr<const TickFile> ticks) {
  try {
    const std::uint64_t stops_seen = stops_now();
    {
      WarmupRegistry& r = registry();
      std::unique_lock lock(r.mutex);
      r.go.wait_for(lock, kWarmupGrace, [&] { return !r.waiting.contains(path) || r.stops != stops_seen; });
      r.waiting.erase(path);
    }
    remove_abandoned_sidecar_temporaries(path);
    const auto priority = missing_sidecars(path, *ticks, kPriority);
    if (!priority.empty()) {
      if (auto r = build_sidecars(path, *ticks, priority, stops_seen); !r) {
        if (log::enabled(log::Level::Warn, kBarsLogTarget)) {
          log_at(log::Level::Warn, "failed to build priority bar cache sidecars: " + r.error().display());
        }
      }
    }
    const auto missing = stops_now() == stops_seen ? missing_sidecars(path, *ticks, kAllGranularities)
                                                   : std::vector<Granularity>{};
    if (!missing.empty()) {
      auto r = build_sidecars(path, *ticks, missing, stops_seen);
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
  // The file is let go before the warm-up leaves the set: once the warm-ups
  // are waited for, none of them maps it (a cache drop, or a removal of the
  // file, sees no reader left).
  ticks.reset();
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
    r.waiting.insert(path);
  }
  try {
    std::thread([path, ticks = std::move(ticks)]() mutable {
      ::pthread_setname_np(::pthread_self(), kWarmupThreadName);
      // Background work: at the lowest priority it takes a core only when no
      // request wants it, so releasing it never delays a reply still being made
      // or sent (at the default priority, once woken, it can take the replying
      // thread's core for a whole time slice on a busy machine).
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWarmupNice);
      run_bar_cache_warmup(path, std::move(ticks));
    }).detach();
    g_started.fetch_add(1, std::memory_order_relaxed);
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(r.mutex);
      r.waiting.erase(path);
      unregister_bar_cache_warmup(r, path);
    }
    if (log::enabled(log::Level::Warn, kBarsLogTarget)) {
      log_at(log::Level::Warn, std::string("failed to spawn bar cache warmup thread: ") + e.code().message());
    }
  }
}

void release_bar_cache_warmup(const stdfs::path& path) {
  WarmupRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.waiting.erase(path) != 0) r.go.notify_all();
}

bool bar_cache_warmup_waiting(const stdfs::path& path) {
  WarmupRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.waiting.contains(path);
}

void wait_for_bar_cache_warmups() {
  WarmupRegistry& r = registry();
  std::unique_lock lock(r.mutex);
  r.waiting.clear();
  r.go.notify_all();
  r.idle.wait(lock, [&] { return r.paths.empty(); });
}

void stop_bar_cache_warmups() {
  WarmupRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.stops;
  r.go.notify_all();
  for (const stdfs::path& temporary : r.temporaries) (void)fs::remove_file(temporary);
}

std::uint64_t bar_cache_warmups_started() { return g_started.load(std::memory_order_relaxed); }

}  // namespace vd::tickbin
