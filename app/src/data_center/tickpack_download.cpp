#include "data_center/tickpack_download.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <set>
#include <vector>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/checked.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "data_center/chunk_state.hpp"
#include "data_center/download_steps.hpp"
#include "data_center/normalize.hpp"
#include "data_center/plan.hpp"
#include "data_center/progress.hpp"
#include "data_center/qxpack.hpp"
#include "data_center/repository.hpp"
#include "data_center/tickpack_update.hpp"
#include "platform/text.hpp"

namespace vd::data_center {
namespace {

namespace stdfs = std::filesystem;

// One chunk still to fetch, tick or bar.
struct PendingChunk {
  ChunkKind kind;
  const TickPackCloudChunk* tick = nullptr;
  const TickPackCloudBarChunk* bar = nullptr;
  std::string install_rel;
  ChunkPriorityKey key;

  const std::string& id() const { return tick ? tick->id : bar->id; }
  ChunkRef ref() const { return tick ? tick->ref() : bar->ref(); }
  std::optional<std::string> download_url() const { return tick ? tick->download_url : bar->download_url; }
  std::optional<std::string> sha256() const { return tick ? tick->sha256 : bar->sha256; }
  std::optional<std::string> raw_sha256() const { return tick ? tick->raw_sha256 : bar->raw_sha256; }
  std::optional<std::uint64_t> raw_size() const { return tick ? tick->raw_size : bar->raw_size; }
  std::optional<std::uint64_t> compressed_size() const { return tick ? tick->compressed_size : bar->compressed_size; }
  std::optional<std::uint64_t> download_size() const { return compressed_size() ? compressed_size() : raw_size(); }
  Status verify_installed(const stdfs::path& path) const {
    return tick ? verify_installed_tick_chunk(path, *tick) : verify_installed_bar_chunk(path, *bar);
  }
};

// The clock of the run's progress reports.
std::uint64_t run_clock(const DownloadEnvironment& env) { return env.clock_ms ? env.clock_ms() : now_ms(); }

// One transfer, its bytes counted under `key` (resumed bytes count from the start).
Status fetch_with_progress(const DownloadEnvironment& env, const std::string& symbol, const std::string& url,
                           const std::string& subject, const stdfs::path& part, std::uint64_t offset, const std::string& key, DownloadProgressTracker& progress,
                           const std::atomic<bool>& halt) {
  progress.update([&](auto& f) {
    ++f.active_network_jobs;
    f.chunk_network_bytes[key] = 0;
  });
  auto done = detail::fetch_into(
      env, symbol, url, subject, part, offset,
      [&](std::uint64_t written) {
        progress.update([&](auto& f) { f.chunk_network_bytes[key] = written - offset; });
        progress.report("downloading", false, run_clock(env));
      },
      detail::TransferShare{&halt, std::max<std::uint64_t>(env.chunk_workers, 1)});
  progress.update([](auto& f) { --f.active_network_jobs; });
  return done;
}

// The folders between the product's folder and the chunk, created as
// needed; a symbolic link among them (or as the folder itself) could lead the
// file out of the repository and is refused.
Status make_chunk_folders(const stdfs::path& folder, const std::string& install_rel, ChunkKind kind) {
  const std::string refused =
      kind == ChunkKind::Tick ? "DATA_CENTER.TICKPACK_CHUNK_PATH: 分片路径不安全" : "DATA_CENTER.TICKPACK_BAR_PATH: Bar 分片路径不安全";
  stdfs::path at = folder;
  const stdfs::path parent = stdfs::path(install_rel).parent_path();
  std::vector<stdfs::path> steps{stdfs::path()};
  for (const auto& part : parent) steps.push_back(part);
  for (const auto& step : steps) {
    if (!step.empty()) at /= step;
    std::error_code ec;
    const auto status = stdfs::symlink_status(at, ec);
    if (stdfs::is_symlink(status)) return unexpected(refused);
    if (!stdfs::exists(status) && !stdfs::create_directory(at, ec) && ec) {
      return unexpected("create " + path_text(at) + ": " + ec.message());
    }
  }
  return {};
}

// Moves a verified chunk file into the product's folder and records it.
Status place_chunk(const PendingChunk& c, const stdfs::path& ready, const stdfs::path& folder, const TickpackChunkCache* cache) {
  const stdfs::path target = folder / c.install_rel;
  VD_TRY(make_chunk_folders(folder, c.install_rel, c.kind));
  VD_TRY(detail::move_into_place(ready, target));
  if (cache) {
    TickpackChunkStateUpdate u;
    u.raw_size = c.raw_size();
    u.compressed_size = c.compressed_size();
    u.chunk_kind = c.kind == ChunkKind::Tick ? "tick" : "bar";
    u.chunk_id = c.id();
    u.install_rel = c.install_rel;
    u.state = "completed";
    u.raw_sha256 = c.raw_sha256();
    u.compressed_sha256 = c.sha256();
    u.local_file = regular_file_facts(target);
    (void)write_tickpack_chunk_state(*cache, u);  // a missing record only costs a hash next time
  }
  return {};
}

std::string pending_key(ChunkKind kind, std::string_view id) { return (kind == ChunkKind::Tick ? "t:" : "b:") + ascii_lower(trim(id)); }

Status cancelled_status() { return unexpected(std::string(kDownloadCancelledText)); }

// One transfer of the run: a yearly bundle or a single chunk.
struct Transfer {
  const YearPackageSelection* bundle = nullptr;
  const PendingChunk* chunk = nullptr;
  // The name a failure of this transfer is counted under.
  std::string label() const { return bundle ? "yearPackage:" + std::to_string(bundle->package.year) : chunk->id(); }
  // The name the user reads in an error about this transfer.
  std::string subject() const { return bundle ? "年度数据包 " + std::to_string(bundle->package.year) : "分片 " + chunk->id(); }
};

// "CODE: message" becomes "CODE: <subject>：message", so every chunk error
// says which chunk or bundle failed; a text naming it already stays.
std::string naming(std::string error, const std::string& subject) {
  if (error.find(subject) != std::string::npos) return error;
  const auto colon = error.find(": ");
  const bool coded = colon != std::string::npos &&
                     error.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") == colon;
  if (!coded) return subject + "：" + error;
  return error.substr(0, colon + 2) + subject + "：" + error.substr(colon + 2);
}

// A transfer whose file arrived whole and matched its size and SHA-256,
// waiting for the install worker.
struct Arrival {
  const Transfer* transfer = nullptr;
  stdfs::path part;
  bool compressed = false;  // a chunk served as ".zst"
};

// What every step of one run shares.
struct RunContext {
  const DownloadEnvironment& env;
  const std::string& symbol;
  const net::Url& manifest_url;
  // Where chunks and part files go: the product's folder, or the staging
  // folder of an update.
  const stdfs::path& folder;
  const TickpackChunkCache* cache;
  DownloadProgressTracker& progress;
  // Set when any step fails: transfers under way stop and keep their part files.
  std::atomic<bool> halt{false};
  // Keys (`pending_key`) of the chunks installed by this run; only the install worker writes it.
  std::set<std::string> installed;
  std::map<std::string, const PendingChunk*> pending;
};

Result<net::Url, std::string> bundle_url(const RunContext& run, const DataCenterYearPackage& y) {
  // A bundle only known by a storage key needs an address the service issues;
  // such bundles are not chosen as transfers (see `has_bundle_address`).
  return resolve_download_url(&run.manifest_url, y.download_url ? *y.download_url : y.file.value_or(""), "DATA_CENTER.QXPACK_YEAR_URL");
}
bool has_bundle_address(const DataCenterYearPackage& y) { return y.download_url || y.file; }

// Downloads a yearly bundle into its part file (resuming what is there) and checks its size and digest.
Result<Arrival, std::string> fetch_year_package(RunContext& run, const Transfer& t) {
  const DataCenterYearPackage& y = t.bundle->package;
  if (!y.manifest_sha256) return unexpected(std::string("DATA_CENTER.QXPACK_YEAR_MANIFEST: 年度数据包缺少清单校验值"));
  auto url = bundle_url(run, y);
  if (!url) return unexpected(std::move(url).error());
  VD_TRY(make_chunk_folders(run.folder, ".downloads/x", ChunkKind::Tick));
  const stdfs::path part = run.folder / ".downloads" / ("year-" + std::to_string(y.year) + ".qxpack.part");
  DataCenterProduct expected;
  expected.file_size = y.file_size;
  expected.sha256 = y.sha256;
  auto keep = find_reusable_package_file(part, expected);
  if (!keep) return unexpected(std::move(keep).error());
  if (!expected.file_size || *keep < *expected.file_size) {
    VD_TRY(fetch_with_progress(run.env, run.symbol, url->serialize(), t.subject(), part, *keep, t.label(), run.progress, run.halt));
  }
  if (auto ok = verify_file(part, expected.file_size, expected.sha256); !ok) {
    std::error_code ec;
    stdfs::remove(part, ec);
    return unexpected(std::move(ok).error());
  }
  return Arrival{&t, part, false};
}

// Downloads a chunk into its part file (resuming what is there) and checks its size and digest.
Result<Arrival, std::string> fetch_chunk(RunContext& run, const Transfer& t) {
  const PendingChunk& c = *t.chunk;
  VD_TRY(make_chunk_folders(run.folder, ".downloads/x", c.kind));
  const std::string code = c.kind == ChunkKind::Tick ? "DATA_CENTER.TICKPACK_CHUNK_URL" : "DATA_CENTER.TICKPACK_BAR_URL";
  auto path = validate_chunk_download_path(c.ref(), c.kind);
  if (!path) return unexpected(std::move(path).error());
  auto url = resolve_download_url(&run.manifest_url, c.download_url().value_or(*path), code);
  if (!url) return unexpected(std::move(url).error());
  auto part = chunk_part_path(run.folder / ".downloads", c.ref(), c.kind);
  if (!part) return unexpected(std::move(part).error());
  DataCenterProduct expected;
  expected.file_size = c.download_size();
  expected.sha256 = c.sha256();
  auto keep = find_reusable_package_file(*part, expected);
  if (!keep) return unexpected(std::move(keep).error());
  if (!expected.file_size || *keep < *expected.file_size) {
    VD_TRY(fetch_with_progress(run.env, run.symbol, url->serialize(), t.subject(), *part, *keep, c.id(), run.progress, run.halt));
  }
  if (auto ok = verify_file(*part, expected.file_size, expected.sha256); !ok) {
    std::error_code ec;
    stdfs::remove(*part, ec);  // a tampered download is never resumed
    return unexpected(std::move(ok).error());
  }
  return Arrival{&t, *part, ends_with_ci(*path, ".zst")};
}

// The install step of one chunk: its file is checked against the manifest's
// installed digest and moved into the product's folder, while the progress
// names it as the chunk being installed.
Status install_ready_chunk(RunContext& run, const PendingChunk& c, const stdfs::path& ready) {
  run.progress.update([&](auto& f) { f.installing_chunk_id = c.id(); });
  run.progress.report("installing", false, run_clock(run.env));
  std::error_code ec;
  if (auto ok = c.verify_installed(ready); !ok) {
    stdfs::remove(ready, ec);
    return ok;
  }
  VD_TRY(place_chunk(c, ready, run.folder, run.cache));
  run.installed.insert(pending_key(c.kind, c.id()));
  run.progress.update([](auto& f) {
    f.installing_chunk_id.reset();
    ++f.downloaded_chunks;
  });
  run.progress.report("installing", false, run_clock(run.env));
  return {};
}

// Installs the pending chunks that an arrived bundle holds and names, one
// entry at a time; a forged entry condemns the whole bundle file.
Status install_year_package(RunContext& run, const Arrival& a) {
  const YearPackageSelection& s = *a.transfer->bundle;
  std::error_code ec;
  auto header = read_qxpack_header(a.part);
  if (!header) {
    stdfs::remove(a.part, ec);
    return unexpected(std::move(header).error());
  }
  for (const auto& entry : header->entries) {
    if (is_download_cancelled(run.symbol)) return cancelled_status();
    const ChunkKind kind = entry.kind == 0 ? ChunkKind::Tick : ChunkKind::Bar;
    const std::string id = ascii_lower(trim(entry.id));
    const auto& named = kind == ChunkKind::Tick ? s.tick_chunk_ids : s.bar_chunk_ids;
    auto it = run.pending.find(pending_key(kind, entry.id));
    if (!named.count(id) || it == run.pending.end() || run.installed.count(it->first)) continue;
    const stdfs::path ready =
        a.part.parent_path() / (sanitize_file_component(id) + (kind == ChunkKind::Tick ? ".t" : ".b") + ".bundle.raw");
    const std::string subject = a.transfer->subject() + " 中的分片 " + it->second->id();
    if (auto out = extract_qxpack_entry(a.part, entry, ready); !out) {
      stdfs::remove(ready, ec);
      stdfs::remove(a.part, ec);
      return unexpected(naming(std::move(out).error(), subject));
    }
    if (auto ok = install_ready_chunk(run, *it->second, ready); !ok) {
      stdfs::remove(a.part, ec);
      return unexpected(naming(std::move(ok).error(), subject));
    }
  }
  stdfs::remove(a.part, ec);
  return {};
}

Status install_arrival(RunContext& run, const Arrival& a) {
  if (a.transfer->bundle) return install_year_package(run, a);
  const PendingChunk& c = *a.transfer->chunk;
  stdfs::path ready = a.part;
  if (a.compressed) {
    ready += ".raw";
    run.progress.update([&](auto& f) { f.installing_chunk_id = c.id(); });
    detail::DecompressBound bound;
    bound.raw_size = c.raw_size();
    bound.size_error = std::string(c.kind == ChunkKind::Tick ? "DATA_CENTER.TICKPACK_CHUNK_SIZE: 分片大小不一致"
                                                             : "DATA_CENTER.TICKPACK_BAR_SIZE: Bar 分片大小不一致") +
                       "，解压后超过 " + std::to_string(c.raw_size().value_or(0)) + " 字节";
    if (auto unpacked = detail::decompress_zst(a.part, ready, run.symbol, bound); !unpacked) {
      // A cancel keeps the verified part for the next run; a part that
      // cannot be decompressed within its size is never tried again.
      std::error_code ec;
      if (!is_download_cancelled(run.symbol)) stdfs::remove(a.part, ec);
      return unpacked;
    }
  }
  std::error_code ec;
  if (auto ok = install_ready_chunk(run, c, ready); !ok) {
    if (ready != a.part) stdfs::remove(a.part, ec);
    return ok;
  }
  if (ready != a.part) stdfs::remove(a.part, ec);
  return {};
}

Status guarded(const std::function<Status()>& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

// Runs the transfers: up to `workers` downloads at once, taken in the given
// order, hand each arrived file to one install worker (the calling thread), so
// a download never waits for an install. The first failure stops every
// transfer, keeping its part file for the next run; the files that arrived
// whole before it are still installed unless the install itself failed. A
// cancel stops downloads and installs alike;
// `after_install` runs on the install worker after each transfer it installed.
// Gives the first failure and the transfer it belongs to.
std::optional<std::pair<Status, const Transfer*>> run_transfers(RunContext& run, const std::vector<Transfer>& transfers,
                                                            std::size_t workers, const std::function<void()>& after_install) {
  if (transfers.empty()) return std::nullopt;
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::size_t next = 0;
  std::size_t downloaders_done = 0;
  std::deque<Arrival> arrived;
  std::optional<std::pair<Status, const Transfer*>> failure;
  auto fail = [&](Status done, const Transfer& t) {
    std::lock_guard lock(mutex);
    if (!failure) failure.emplace(std::move(done), &t);
    run.halt = true;
    changed.notify_all();
  };
  auto download = [&] {
    for (;;) {
      const Transfer* t = nullptr;
      {
        std::lock_guard lock(mutex);
        if (failure || next == transfers.size()) break;
        t = &transfers[next++];
      }
      Result<Arrival, std::string> a = unexpected(std::string(kDownloadCancelledText));
      if (!is_download_cancelled(run.symbol)) {
        try {
          a = t->bundle ? fetch_year_package(run, *t) : fetch_chunk(run, *t);
        } catch (const std::exception& e) {
          a = unexpected(std::string(e.what()));
        }
      }
      if (!a) {
        fail(unexpected(std::move(a).error()), *t);
        break;
      }
      std::lock_guard lock(mutex);
      arrived.push_back(std::move(*a));
      changed.notify_all();
    }
    std::lock_guard lock(mutex);
    ++downloaders_done;
    changed.notify_all();
  };
  const std::size_t count = std::clamp<std::size_t>(workers, 1, transfers.size());
  std::vector<std::jthread> downloaders;
  downloaders.reserve(count);
  for (std::size_t i = 0; i < count; ++i) downloaders.emplace_back(download);
  for (;;) {
    Arrival a;
    {
      std::unique_lock lock(mutex);
      // After a failed transfer the files that already arrived are still installed.
      changed.wait(lock, [&] { return !arrived.empty() || downloaders_done == count; });
      if (arrived.empty()) break;
      a = std::move(arrived.front());
      arrived.pop_front();
    }
    Status done = is_download_cancelled(run.symbol) ? cancelled_status() : guarded([&] { return install_arrival(run, a); });
    if (!done) {
      fail(std::move(done), *a.transfer);
      break;
    }
    after_install();
  }
  downloaders.clear();  // joins; a failure has halted their transfers
  return failure;
}

}  // namespace

Result<DownloadResult, std::string> run_tickpack_download(const DownloadEnvironment& env, const CheckedProduct& checked) {
  const DataCenterProduct& p = checked.product;
  auto fetched = fetch_tickpack_manifest(p, checked.url, std::chrono::seconds(20));
  if (!fetched) return unexpected(std::move(fetched).error());
  const auto& manifest = fetched->manifest;
  auto manifest_url = net::parse_url(checked.url);
  if (!manifest_url) return unexpected("DATA_CENTER.DOWNLOAD_URL: " + manifest_url.error());
  auto local_name = local_package_path(p, checked.url, PackageFormat::TickPack);
  if (!local_name) return unexpected(std::move(local_name).error());
  const stdfs::path folder = env.repository / std::string(kChunksFolder) / *local_name;
  const std::string digest = sha256_hex(std::as_bytes(std::span(fetched->body.data(), fetched->body.size())));
  auto cache = load_tickpack_chunk_states(env.repository, p.symbol, *local_name, digest);
  const TickpackChunkCache* cache_ptr = cache ? &*cache : nullptr;
  auto ticks = plan_tick_chunks(manifest.chunks, folder, cache_ptr);
  if (!ticks) return unexpected(std::move(ticks).error());
  auto bars = plan_bar_chunks(manifest, folder, cache_ptr);
  if (!bars) return unexpected(std::move(bars).error());
  const auto summary = summarize_tickpack_plan(manifest, *ticks, *bars, folder);

  // The month of the first missing tick chunk comes first, ticks before bars.
  std::optional<YearMonth> reference;
  for (const auto& t : *ticks) {
    if (t.installed) continue;
    reference = parse_year_month_from_name(t.chunk.id);
    if (!reference) reference = parse_year_month_from_name(t.install_rel);
    break;
  }
  std::vector<PendingChunk> pending;
  for (const auto& t : *ticks) {
    if (!t.installed) pending.push_back({ChunkKind::Tick, &t.chunk, nullptr, t.install_rel, chunk_priority_key(false, t.chunk.id, t.install_rel, reference)});
  }
  for (const auto& b : *bars) {
    if (!b.installed) pending.push_back({ChunkKind::Bar, nullptr, &b.chunk, b.install_rel, chunk_priority_key(true, b.chunk.id, b.install_rel, reference)});
  }
  std::stable_sort(pending.begin(), pending.end(), [](const PendingChunk& a, const PendingChunk& b) {
    return std::tie(a.key.rank, a.key.year, a.key.month, a.key.name) < std::tie(b.key.rank, b.key.year, b.key.month, b.key.name);
  });

  // An update of an installed version goes through a staging folder, so
  // the installed version stays whole until the new one is complete.
  const bool updating = !pending.empty() && stdfs::exists(folder / "manifest.json");
  const stdfs::path staging = tickpack_staging_folder(env.repository, *local_name);
  discard_switched_staging(staging);
  const stdfs::path& install_root = updating ? staging : folder;
  // Chunks an earlier, unfinished update already staged and that still
  // prove themselves need no transfer.
  std::set<std::string> staged;
  if (updating) {
    std::error_code dir_ec;
    stdfs::create_directories(staging.parent_path(), dir_ec);
    if (dir_ec) return unexpected("create " + path_text(staging.parent_path()) + ": " + dir_ec.message());
    for (const auto& c : pending) {
      std::error_code ec;
      const stdfs::path at = staging / c.install_rel;
      if (!stdfs::is_regular_file(stdfs::symlink_status(at, ec))) continue;
      if (c.verify_installed(at)) staged.insert(pending_key(c.kind, c.id()));
      else stdfs::remove(at, ec);
    }
  }

  const std::uint64_t started = now_ms();
  DownloadTaskRecord task;
  task.id = p.symbol + "-" + std::to_string(started);
  task.symbol = p.symbol;
  task.package_name = *local_name;
  task.data_format = "tickpack";
  task.manifest_url = manifest_url->serialize();
  task.local_path = path_text(folder);
  task.status = "downloading";
  task.total_chunks = summary.total_chunks;
  task.completed_chunks = summary.reused_chunks + staged.size();
  task.failed_chunks = 0;
  task.created_at_ms = started;
  task.updated_at_ms = started;
  VD_TRY(upsert_download_task(env.repository, task));
  // This run carries the product now: earlier unfinished runs are not offered again.
  (void)supersede_download_tasks(env.repository, p.symbol, task.id);
  // Every chunk-state and task write uses a short connection of its own; one
  // held open for the run keeps each of them from being the last to close,
  // which would checkpoint the write-ahead log (and sync it) every time.
  auto run_connection = connect_replay_catalog(env.repository);

  // Yearly bundles go first (one transfer for many chunks), then the chunks
  // no bundle carries, in priority order.
  const auto selection = select_manifest_chunks(manifest.year_packages, p.year_packages, *ticks, *bars);
  std::vector<Transfer> transfers;
  std::set<std::string> bundled;
  for (const auto& s : selection) {
    if (!has_bundle_address(s.package)) continue;  // its chunks come one by one
    transfers.push_back({&s, nullptr});
    for (const auto& id : s.tick_chunk_ids) bundled.insert(pending_key(ChunkKind::Tick, id));
    for (const auto& id : s.bar_chunk_ids) bundled.insert(pending_key(ChunkKind::Bar, id));
  }
  for (const auto& c : pending) {
    const auto key = pending_key(c.kind, c.id());
    if (!bundled.count(key) && !staged.count(key)) transfers.push_back({nullptr, &c});
  }
  // The bytes the transfers carry, known when every one of them states its size.
  std::optional<std::uint64_t> network_bytes = 0;
  std::optional<std::uint64_t> bundle_bytes = 0;
  auto add = [](std::optional<std::uint64_t>& sum, std::optional<std::uint64_t> size) {
    sum = sum && size ? std::optional<std::uint64_t>(saturating_add(*sum, *size)) : std::nullopt;
  };
  for (const auto& t : transfers) {
    add(network_bytes, t.bundle ? t.bundle->package.file_size : t.chunk->download_size());
    if (t.bundle) add(bundle_bytes, t.bundle->package.file_size);
  }
  // A bundle's file stays until its chunks are out of it, and a chunk that
  // arrives compressed or in a bundle is written out whole beside it.
  std::optional<std::uint64_t> space = summary.download_bytes;
  add(space, bundle_bytes);
  for (const auto& c : pending) {
    const bool unpacked = bundled.count(pending_key(c.kind, c.id())) || c.download_size() != c.raw_size();
    if (unpacked && c.raw_size() && space) space = saturating_add(*space, *c.raw_size());
  }
  VD_TRY(ensure_disk_space(folder, space));
  DownloadProgressTracker progress(env.emit, p.symbol, network_bytes, network_bytes, summary.total_chunks, staged.size(),
                                   summary.reused_chunks, run_clock(env));
  progress.report("downloading", true, run_clock(env));
  auto downloaded = [&] { return progress.snapshot().downloaded_chunks; };
  auto fail_run = [&](Status done, const Transfer* t) -> Result<DownloadResult, std::string> {
    const bool cancelled = is_download_cancelled(p.symbol);
    std::string error = std::move(done).error();
    if (!cancelled && t) error = naming(std::move(error), t->subject());
    progress.update([](auto& f) { f.installing_chunk_id.reset(); });
    if (!cancelled && t) progress.record_chunk_failure(t->label(), run_clock(env));
    task.status = cancelled ? "cancelled" : "failed";
    task.updated_at_ms = now_ms();
    task.completed_chunks = summary.reused_chunks + downloaded();
    task.failed_chunks = progress.snapshot().failed_chunks;
    task.last_error = error;
    (void)upsert_download_task(env.repository, task);
    progress.report(cancelled ? "cancelled" : "failed", true, run_clock(env));
    return unexpected(std::move(error));
  };
  RunContext run{env, p.symbol, *manifest_url, install_root, cache_ptr, progress};
  for (const auto& c : pending) run.pending[pending_key(c.kind, c.id())] = &c;
  run.installed = staged;
  auto record_task = [&] {
    task.updated_at_ms = now_ms();
    task.completed_chunks = summary.reused_chunks + downloaded();
    (void)upsert_download_task(env.repository, task);
  };

  auto failure = run_transfers(run, transfers, env.chunk_workers, record_task);
  std::vector<Transfer> missed;
  if (!failure) {
    // A chunk that its bundle named but did not carry is fetched on its own.
    for (const auto& c : pending) {
      if (bundled.count(pending_key(c.kind, c.id())) && !run.installed.count(pending_key(c.kind, c.id()))) missed.push_back({nullptr, &c});
    }
    failure = run_transfers(run, missed, env.chunk_workers, record_task);
  }
  if (failure) return fail_run(std::move(failure->first), failure->second);
  // The manifest last: readers take a folder with a manifest as complete.
  auto local_manifest = local_tickpack_manifest_text(fetched->body, manifest);
  if (!local_manifest) return fail_run(unexpected(std::move(local_manifest).error()), nullptr);
  if (updating) {
    if (auto switched = switch_to_staged_version(staging, folder, *local_manifest); !switched) return fail_run(switched, nullptr);
  } else {
    if (auto written = atomic_write(folder / "manifest.json", *local_manifest); !written) return fail_run(written, nullptr);
    std::error_code ec;
    stdfs::remove(folder / ".downloads", ec);
  }

  DownloadResult result;
  result.symbol = p.symbol;
  result.tickbin_path = path_text(folder);
  result.reused = pending.empty();
  result.data_format = "tickpack";
  result.total_chunks = summary.total_chunks;
  result.downloaded_chunks = downloaded();
  result.reused_chunks = summary.reused_chunks;
  auto project = detail::write_project_record(env, p, folder);
  if (!project) return fail_run(unexpected(std::move(project).error()), nullptr);
  result.project_file_path = std::move(*project);
  // The asset row is what the local data list knows an installed package by.
  if (auto recorded = detail::record_asset(env.repository, p, folder, PackageFormat::TickPack, result); !recorded) {
    return fail_run(recorded, nullptr);
  }
  task.status = "completed";
  task.last_error.reset();
  task.updated_at_ms = now_ms();
  task.completed_chunks = summary.total_chunks;
  VD_TRY(upsert_download_task(env.repository, task));
  (void)supersede_download_tasks(env.repository, p.symbol, task.id);
  progress.report("completed", true, run_clock(env));
  return result;
}

}  // namespace vd::data_center
