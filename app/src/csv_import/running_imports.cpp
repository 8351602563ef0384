/*
 * Keeps process-wide tables of running imports and their worker children, and finds and deletes
 * the temporary siblings of an import's output. An import gets a shared stop flag when it
 * registers, and a stop request raises that flag through the table. A stop that comes too early
 * waits in a second table and is used up by the next registration of its id. Worker children sit
 * under their own mutex, so a check that needs both tables locks them one after the other. The
 * cleanup half works on paths alone and doesn't consult the tables, so its caller must keep other
 * users off the output.
 */
#include "csv_import/running_imports.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include "local_data/catalog/local_data.hpp"
#include "platform/process.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;

namespace {

// A stop asked for an import that has not registered yet (its command is still
// queued or writing its task row) is kept for a short while, so the import
// starts stopped instead of running to the end after the user pressed stop.
// Only briefly: a stop for an id that never starts must not lie in wait for
// an unrelated import that happens to reuse the id much later.
constexpr auto kPendingStopLifetime = std::chrono::seconds(kPendingStopSeconds);
// Bounds the table when stops keep arriving for ids that don't register.
constexpr std::size_t kMaxPendingStops = 64;

// The two maps share one mutex because registering an id moves a waiting stop from one into the
// other, which must look like a single step.
struct RunningImportRegistry {
  std::mutex mutex;
  std::map<std::string, StopFlag, std::less<>> flags;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> pending_stops;

  // Under the mutex: a fresh flag, raised when a recent stop waits for this id.
  StopFlag fresh_flag(const std::string& import_id) {
    bool stopped = false;
    if (auto it = pending_stops.find(import_id); it != pending_stops.end()) {
      // With a lifetime of 10 s, a stop asked 9 s ago raises the flag, one asked exactly 10 s ago
      // doesn't. The entry is erased either way, so one stop affects at most one registration.
      stopped = std::chrono::steady_clock::now() - it->second < kPendingStopLifetime;
      pending_stops.erase(it);
    }
    return std::make_shared<std::atomic<bool>>(stopped);
  }
};

struct CsvWorkerRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<platform::ChildProcess>, std::less<>> children;
};

// Built on first use; the language makes that initialisation thread-safe.
RunningImportRegistry& running() {
  static RunningImportRegistry r;
  return r;
}

CsvWorkerRegistry& workers() {
  static CsvWorkerRegistry r;
  return r;
}

}  // namespace

StopFlag register_running_import(const std::string& import_id) {
  auto& r = running();
  std::lock_guard lock(r.mutex);
  auto flag = r.fresh_flag(import_id);
  r.flags[import_id] = flag;
  return flag;
}

StopFlag claim_running_import(const std::string& import_id) {
  {
    // This block releases the worker mutex before the other is taken, so no lock order has to be
    // kept.
    auto& w = workers();
    std::lock_guard lock(w.mutex);
    if (w.children.contains(import_id)) return nullptr;
  }
  auto& r = running();
  std::lock_guard lock(r.mutex);
  // Tested before fresh_flag runs, so a refused claim leaves a waiting stop in place.
  if (r.flags.contains(import_id)) return nullptr;
  return r.flags.emplace(import_id, r.fresh_flag(import_id)).first->second;
}

void unregister_running_import(const std::string& import_id) {
  auto& r = running();
  std::lock_guard lock(r.mutex);
  r.flags.erase(import_id);
}

bool is_import_running(const std::string& import_id) {
  {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    if (r.flags.contains(import_id)) return true;
  }
  auto& w = workers();
  std::lock_guard lock(w.mutex);
  return w.children.contains(import_id);
}

bool raise_stop_flag(const std::string& import_id) {
  StopFlag flag;
  {
    auto& r = running();
    std::lock_guard lock(r.mutex);
    auto it = r.flags.find(import_id);
    if (it == r.flags.end()) return false;
    // The copy shares ownership, so the flag outlives an unregister that happens between the
    // unlock and the store.
    flag = it->second;
  }
  flag->store(true);
  return true;
}

void stop_when_registered(const std::string& import_id, std::chrono::steady_clock::time_point asked_at) {
  auto& r = running();
  std::lock_guard lock(r.mutex);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(r.pending_stops, [&](const auto& entry) { return now - entry.second >= kPendingStopLifetime; });
  // A repeated stop for a waiting id only overwrites its time and needs no room. A new id at 64
  // entries evicts the oldest; the map is ordered by id, hence the scan by time.
  if (r.pending_stops.size() >= kMaxPendingStops && !r.pending_stops.contains(import_id)) {
    auto oldest = r.pending_stops.begin();
    for (auto it = r.pending_stops.begin(); it != r.pending_stops.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    r.pending_stops.erase(oldest);
  }
  r.pending_stops[import_id] = asked_at;
}

// Drops only a waiting stop; a flag already raised stays raised.
void forget_pending_stop(const std::string& import_id) {
  auto& r = running();
  std::lock_guard lock(r.mutex);
  r.pending_stops.erase(import_id);
}

void insert_csv_worker(const std::string& import_id, std::shared_ptr<platform::ChildProcess> child) {
  auto& w = workers();
  std::lock_guard lock(w.mutex);
  w.children[import_id] = std::move(child);
}

void remove_csv_worker(const std::string& import_id, const std::shared_ptr<platform::ChildProcess>& child) {
  auto& w = workers();
  std::lock_guard lock(w.mutex);
  auto it = w.children.find(import_id);
  if (it != w.children.end() && it->second == child) w.children.erase(it);
}

// The caller receives the table's reference. A later remove_csv_worker for the same child finds no
// entry and does nothing.
std::shared_ptr<platform::ChildProcess> take_csv_worker(const std::string& import_id) {
  auto& w = workers();
  std::lock_guard lock(w.mutex);
  auto it = w.children.find(import_id);
  if (it == w.children.end()) return nullptr;
  auto child = std::move(it->second);
  w.children.erase(it);
  return child;
}

std::string temp_output_owner_name(const stdfs::path& output) {
  std::string name = output.filename().string();
  return name.empty() ? std::string("tickpack-v4-local") : name;
}

Result<std::vector<stdfs::path>, std::string> list_stale_temp_outputs(const stdfs::path& output) {
  // Rejects a bare name such as "out", which has no parent, and a root, which has no name of its
  // own.
  if (!output.has_parent_path() || output.parent_path() == output || !output.has_relative_path()) {
    return unexpected("导入输出路径缺少父目录: " + output.string());
  }
  const stdfs::path dir = output.parent_path();
  // The closing dot keeps neighbours apart: for "eurusd" the prefix is ".eurusd.", which
  // ".eurusd2.tmp" doesn't match.
  const std::string prefix = "." + temp_output_owner_name(output) + ".";
  std::error_code ec;
  const auto dir_status = stdfs::symlink_status(dir, ec);
  // No folder means no leftovers, so this is an empty success.
  if (ec || !stdfs::exists(dir_status)) return std::vector<stdfs::path>{};
  stdfs::directory_iterator it(dir, ec);
  if (ec) return unexpected("read temp import dir " + dir.string() + ": " + ec.message());
  std::vector<stdfs::path> out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return unexpected("read temp import entry: " + ec.message());
    const std::string entry = it->path().filename().string();
    if (!entry.starts_with(prefix)) continue;
    if (local_data::has_temporary_output_ending(entry)) out.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the error
  // has to be picked up here.
  if (ec) return unexpected("read temp import entry: " + ec.message());
  return out;
}

Result<std::uint64_t, std::string> cleanup_task_files(const stdfs::path& output) {
  auto found = list_stale_temp_outputs(output);
  if (!found) return unexpected(std::move(found).error());
  std::uint64_t removed = 0;
  for (const auto& p : *found) {
    std::error_code ec;
    // Doesn't follow links: a link to a directory takes the else branch, where the link is removed
    // and its target stays.
    const auto st = stdfs::symlink_status(p, ec);
    if (!ec && stdfs::is_directory(st)) {
      stdfs::remove_all(p, ec);
      if (ec) return unexpected("删除导入临时目录 " + p.string() + " 失败: " + ec.message());
    } else {
      ec.clear();
      stdfs::remove(p, ec);
      if (ec) return unexpected("删除导入临时文件 " + p.string() + " 失败: " + ec.message());
    }
    ++removed;
  }
  return removed;
}

Result<std::uint64_t, std::string> cleanup_task_files_in_repository(const stdfs::path& repository,
                                                                    const stdfs::path& output) {
  if (output.empty() || !output.has_relative_path()) return std::uint64_t{0};
  std::error_code ec;
  // Resolves links and ".." first, so that the comparison below sees real locations.
  const stdfs::path folder = stdfs::weakly_canonical(output.parent_path(), ec);
  if (ec) return std::uint64_t{0};
  const stdfs::path repo = stdfs::weakly_canonical(repository, ec);
  if (ec) return std::uint64_t{0};
  auto f = folder.begin();
  for (auto r = repo.begin(); r != repo.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    // Compares whole components. With repository /data/repo, the folder /data/repo/x passes,
    // /data/repo2 differs at the last component, and /data ends too early.
    if (f == folder.end() || *f != *r) return std::uint64_t{0};
  }
  return cleanup_task_files(output);
}

}  // namespace vd::csv_import
