#include "data_center/tickpack_download.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <set>
#include <vector>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/time.hpp"
#include "data_center/chunk_state.hpp"
#include "data_center/download_steps.hpp"
#include "data_center/normalize.hpp"
#include "data_center/plan.hpp"
#include "data_center/progress.hpp"
#include "data_center/qxpack.hpp"
#include "data_center/repository.hpp"
#include "platform/text.hpp"

namespace vd::data_center {
namespace {

namespace stdfs = std::filesystem;

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  const std::string lower = ascii_lower(s);
  return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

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

// One transfer, its bytes counted under `key` (resumed bytes count from the start).
Status fetch_with_progress(const DownloadEnvironment& env, const std::string& symbol, const std::string& url,
                           const stdfs::path& part, std::uint64_t offset, const std::string& key, DownloadProgressTracker& progress) {
  progress.update([&](auto& f) {
    ++f.active_network_jobs;
    f.chunk_network_bytes[key] = 0;
  });
  auto done = detail::fetch_into(env, symbol, url, part, offset, [&](std::uint64_t written) {
    progress.update([&](auto& f) { f.chunk_network_bytes[key] = written - offset; });
    progress.report("downloading", false, now_ms());
  });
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
      return unexpected("create " + platform::path_text(at) + ": " + ec.message());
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

// Fetches a yearly bundle and installs the pending chunks it holds, each
// checked against the manifest's installed digest; `installed` gets their keys.
Status install_year_package(const DownloadEnvironment& env, const std::string& symbol, const net::Url& manifest_url,
                            const YearPackageSelection& s, const std::map<std::string, const PendingChunk*>& pending,
                            const stdfs::path& folder, const TickpackChunkCache* cache, DownloadProgressTracker& progress,
                            std::set<std::string>& installed) {
  const DataCenterYearPackage& y = s.package;
  if (!y.manifest_sha256) return unexpected(std::string("DATA_CENTER.QXPACK_YEAR_MANIFEST: 年度数据包缺少清单校验值"));
  // A bundle only known by a storage key needs an address the service issues;
  // its chunks then come one by one.
  const std::optional<std::string> address = y.download_url ? y.download_url : y.file;
  if (!address) return {};
  auto url = resolve_download_url(&manifest_url, *address, "DATA_CENTER.QXPACK_YEAR_URL");
  if (!url) return unexpected(std::move(url).error());
  const stdfs::path downloads = folder / ".downloads";
  VD_TRY(make_chunk_folders(folder, ".downloads/x", ChunkKind::Tick));
  std::error_code ec;
  const stdfs::path part = downloads / ("year-" + std::to_string(y.year) + ".qxpack.part");
  DataCenterProduct expected;
  expected.file_size = y.file_size;
  expected.sha256 = y.sha256;
  auto keep = find_reusable_package_file(part, expected);
  if (!keep) return unexpected(std::move(keep).error());
  if (!expected.file_size || *keep < *expected.file_size) {
    VD_TRY(fetch_with_progress(env, symbol, url->serialize(), part, *keep, "year-" + std::to_string(y.year), progress));
  }
  if (auto ok = verify_file(part, expected.file_size, expected.sha256); !ok) {
    stdfs::remove(part, ec);
    return ok;
  }
  auto header = read_qxpack_header(part);
  if (!header) {
    stdfs::remove(part, ec);
    return unexpected(std::move(header).error());
  }
  for (const auto& entry : header->entries) {
    if (is_download_cancelled(symbol)) return unexpected(std::string(kDownloadCancelledText));
    const ChunkKind kind = entry.kind == 0 ? ChunkKind::Tick : ChunkKind::Bar;
    const std::string id = ascii_lower(trim(entry.id));
    const auto& named = kind == ChunkKind::Tick ? s.tick_chunk_ids : s.bar_chunk_ids;
    auto it = pending.find(pending_key(kind, entry.id));
    if (!named.count(id) || it == pending.end() || installed.count(it->first)) continue;
    const PendingChunk& c = *it->second;
    const stdfs::path ready = downloads / (sanitize_file_component(id) + (kind == ChunkKind::Tick ? ".t" : ".b") + ".bundle.raw");
    VD_TRY(extract_qxpack_entry(part, entry, ready));
    if (auto ok = c.verify_installed(ready); !ok) {
      stdfs::remove(ready, ec);
      stdfs::remove(part, ec);
      return ok;
    }
    VD_TRY(place_chunk(c, ready, folder, cache));
    installed.insert(it->first);
    progress.update([](auto& f) { ++f.downloaded_chunks; });
    progress.report("installing", false, now_ms());
  }
  stdfs::remove(part, ec);
  return {};
}

Status install_chunk(const DownloadEnvironment& env, const std::string& symbol, const net::Url& manifest_url,
                     const PendingChunk& c, const stdfs::path& folder, const TickpackChunkCache* cache, DownloadProgressTracker& progress) {
  const stdfs::path downloads = folder / ".downloads";
  VD_TRY(make_chunk_folders(folder, ".downloads/x", c.kind));
  std::error_code ec;
  const std::string code = c.kind == ChunkKind::Tick ? "DATA_CENTER.TICKPACK_CHUNK_URL" : "DATA_CENTER.TICKPACK_BAR_URL";
  auto path = validate_chunk_download_path(c.ref(), c.kind);
  if (!path) return unexpected(std::move(path).error());
  auto url = resolve_download_url(&manifest_url, c.download_url().value_or(*path), code);
  if (!url) return unexpected(std::move(url).error());
  auto part = chunk_part_path(downloads, c.ref(), c.kind);
  if (!part) return unexpected(std::move(part).error());
  DataCenterProduct expected;
  expected.file_size = c.download_size();
  expected.sha256 = c.sha256();
  auto keep = find_reusable_package_file(*part, expected);
  if (!keep) return unexpected(std::move(keep).error());
  if (!expected.file_size || *keep < *expected.file_size) {
    VD_TRY(fetch_with_progress(env, symbol, url->serialize(), *part, *keep, c.id(), progress));
  }
  if (auto ok = verify_file(*part, expected.file_size, expected.sha256); !ok) {
    stdfs::remove(*part, ec);  // a tampered download is never resumed
    return ok;
  }
  stdfs::path ready = *part;
  if (ends_with_ci(*path, ".zst")) {
    ready = *part;
    ready += ".raw";
    VD_TRY(detail::decompress_zst(*part, ready, symbol));
  }
  if (auto ok = c.verify_installed(ready); !ok) {
    stdfs::remove(ready, ec);
    stdfs::remove(*part, ec);
    return ok;
  }
  VD_TRY(place_chunk(c, ready, folder, cache));
  if (ready != *part) stdfs::remove(*part, ec);
  return {};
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

  const std::uint64_t started = now_ms();
  DownloadTaskRecord task;
  task.id = p.symbol + "-" + std::to_string(started);
  task.symbol = p.symbol;
  task.package_name = *local_name;
  task.data_format = "tickpack";
  task.manifest_url = manifest_url->serialize();
  task.local_path = platform::path_text(folder);
  task.status = "downloading";
  task.total_chunks = summary.total_chunks;
  task.completed_chunks = summary.reused_chunks;
  task.failed_chunks = 0;
  task.created_at_ms = started;
  task.updated_at_ms = started;
  VD_TRY(upsert_download_task(env.repository, task));

  VD_TRY(ensure_disk_space(folder, summary.download_bytes));
  DownloadProgressTracker progress(env.emit, p.symbol, summary.download_bytes, summary.download_bytes, summary.total_chunks, 0,
                                   summary.reused_chunks, now_ms());
  progress.report("downloading", true, now_ms());
  auto downloaded = [&] { return progress.snapshot().downloaded_chunks; };
  auto fail_run = [&](Status done, const std::string& chunk_id) -> Result<DownloadResult, std::string> {
    const bool cancelled = is_download_cancelled(p.symbol);
    if (!cancelled) progress.record_chunk_failure(chunk_id, now_ms());
    task.updated_at_ms = now_ms();
    task.failed_chunks = progress.snapshot().failed_chunks;
    task.last_error = done.error();
    (void)upsert_download_task(env.repository, task);
    progress.report(cancelled ? "cancelled" : "failed", true, now_ms());
    return unexpected(std::move(done).error());
  };
  // Yearly bundles first: one transfer for many chunks.
  std::map<std::string, const PendingChunk*> by_key;
  for (const auto& c : pending) by_key[pending_key(c.kind, c.id())] = &c;
  std::set<std::string> bundled;
  for (const auto& s : select_manifest_chunks(manifest.year_packages, p.year_packages, *ticks, *bars)) {
    Status done = is_download_cancelled(p.symbol) ? Status(unexpected(std::string(kDownloadCancelledText)))
                                                  : install_year_package(env, p.symbol, *manifest_url, s, by_key, folder, cache_ptr,
                                                                         progress, bundled);
    if (!done) return fail_run(std::move(done), "yearPackage:" + std::to_string(s.package.year));
    task.updated_at_ms = now_ms();
    task.completed_chunks = summary.reused_chunks + downloaded();
    (void)upsert_download_task(env.repository, task);
  }
  // Single chunks go to a few workers that take them in priority order; the
  // first failure or a cancel stops every worker before its next chunk.
  std::vector<const PendingChunk*> queue;
  for (const auto& c : pending) {
    if (!bundled.count(pending_key(c.kind, c.id()))) queue.push_back(&c);
  }
  std::mutex run_mutex;  // guards `next`, `failure` and `task`
  std::size_t next = 0;
  std::optional<std::pair<Status, std::string>> failure;
  auto worker = [&] {
    for (;;) {
      const PendingChunk* c = nullptr;
      {
        std::lock_guard lock(run_mutex);
        if (failure || next == queue.size()) return;
        c = queue[next++];
      }
      Status done;
      try {
        done = is_download_cancelled(p.symbol) ? Status(unexpected(std::string(kDownloadCancelledText)))
                                               : install_chunk(env, p.symbol, *manifest_url, *c, folder, cache_ptr, progress);
      } catch (const std::exception& e) {
        done = unexpected(std::string(e.what()));
      }
      if (done) progress.update([](auto& f) { ++f.downloaded_chunks; });
      {
        std::lock_guard lock(run_mutex);
        if (!done) {
          if (!failure) failure.emplace(std::move(done), c->id());
          return;
        }
        task.updated_at_ms = now_ms();
        task.completed_chunks = summary.reused_chunks + downloaded();
        (void)upsert_download_task(env.repository, task);
      }
      progress.report("downloading", false, now_ms());
    }
  };
  {
    const std::size_t count = std::clamp<std::size_t>(env.chunk_workers, 1, std::max<std::size_t>(queue.size(), 1));
    std::vector<std::jthread> workers;
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(worker);
    worker();
  }
  if (failure) return fail_run(std::move(failure->first), failure->second);
  // The manifest last: readers take a folder with a manifest as complete.
  auto local_manifest = local_tickpack_manifest_text(fetched->body, manifest);
  if (!local_manifest) return unexpected(std::move(local_manifest).error());
  VD_TRY(atomic_write(folder / "manifest.json", *local_manifest));
  std::error_code ec;
  stdfs::remove(folder / ".downloads", ec);

  DownloadResult result;
  result.symbol = p.symbol;
  result.tickbin_path = platform::path_text(folder);
  result.reused = pending.empty();
  result.data_format = "tickpack";
  result.total_chunks = summary.total_chunks;
  result.downloaded_chunks = downloaded();
  result.reused_chunks = summary.reused_chunks;
  auto project = detail::write_project_record(env, p, folder);
  if (!project) return unexpected(std::move(project).error());
  result.project_file_path = std::move(*project);
  task.status = "completed";
  task.last_error.reset();
  task.updated_at_ms = now_ms();
  VD_TRY(upsert_download_task(env.repository, task));
  progress.report("completed", true, now_ms());
  return result;
}

}  // namespace vd::data_center
