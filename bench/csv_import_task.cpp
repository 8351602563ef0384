// The fast import task as the page starts it: jvr_import_qdm_csv_v4_local
// through the dispatcher (checks, task row, conversion, publication, replay
// opening, catalog index and the background bar builds) on a generated
// fixed-column file of 200 MiB (VD_BENCH_TASK_CSV_MB to change it), in the
// direct mode against the segment-parallel mode with 2 and 4 workers. The
// reference measured in the same run is `cat FILE > /dev/null`, the floor of
// any import of the file.
//
// Every run also checks what the import must leave behind, as counters:
// "sameTicks" 1 when every tick read back from the package equals the
// direct import's (a digest over all ticks; the direct run is its own
// reference), "qualityStored" 1 when the task row is completed with its
// quality score and label, "barRowsBuilding" the bar-cache rows marked
// building when the import replied, "barRowsFinished" those completed once
// the background builds have ended.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "csv_fixture.hpp"
#include "csv_import/v4_import_command.hpp"
#include "dispatch/runtime.hpp"
#include "local_data/local_index/background_bars.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"
#include "tick_bin/tickpack_reader.hpp"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using vd::bench::generate;
using vd::bench::run_command;
using vd::bench::scratch;

std::uint64_t task_file_bytes() {
  const char* mb = std::getenv("VD_BENCH_TASK_CSV_MB");
  return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 200ULL) << 20;
}

// The commands as the application attaches them, on inline executors, with
// the repository in a folder of its own for every run.
class Desk {
 public:
  explicit Desk(stdfs::path folder) : folder_(std::move(folder)) {
    (void)states_.add(vd::dispatch::kEngineState, engine_);
    (void)states_.add(vd::dispatch::kSessionsState, std::make_shared<vd::replay::NoWaveSessions>());
    dispatcher_ = std::make_unique<vd::dispatch::Dispatcher>(states_, serial_, pool_);
    vd::replay::ReplayCommandContext ctx;
    ctx.app_data_dir = [dir = folder_]() -> vd::Result<stdfs::path, std::string> { return dir; };
    ctx.fresh_record_settings = [] { return vd::project::FreshRecordSettings{}; };
    (void)vd::replay::attach_replay_commands(*dispatcher_, std::move(ctx));
    const vd::local_index::EventEmitter emit = [this](std::string_view, std::string_view payload) {
      const json e = json::parse(payload, nullptr, false);
      const std::string reason = e.is_object() ? e.value("reason", "") : "";
      if (reason != "v4BackgroundBarsCompleted" && reason != "v4BackgroundBarsFailed") return;
      std::lock_guard lock(mutex_);
      bars_done_ = true;
      cv_.notify_all();
    };
    vd::csv_import::CsvImportDeps deps;
    deps.repository_dir = [this]() -> vd::Result<stdfs::path, std::string> { return repo(); };
    deps.app_data_dir = [dir = folder_]() -> vd::Result<stdfs::path, std::string> { return dir; };
    deps.fresh_record_settings = [] { return vd::project::FreshRecordSettings{}; };
    deps.emit_event = emit;
    deps.start_background_bars = [emit](const stdfs::path& repository, const stdfs::path& package, const std::string& id) {
      vd::local_index::start_import_background_bars(repository / "catalog.sqlite", package, id, emit);
    };
    (void)vd::csv_import::attach_csv_import_commands(*dispatcher_, std::move(deps));
  }

  json call(std::string_view command, const json& args) {
    std::optional<vd::dispatch::Reply> reply;
    dispatcher_->call(command, args.dump(), [&](vd::dispatch::Reply r) { reply = std::move(r); });
    json out = json::parse(reply->data);
    return reply->ok() ? json{{"ok", true}, {"value", out}} : json{{"ok", false}, {"error", out}};
  }

  stdfs::path repo() const { return folder_ / "VomarReplayData"; }

  void forget_bars() {
    std::lock_guard lock(mutex_);
    bars_done_ = false;
  }
  bool wait_for_bars() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(10), [this] { return bars_done_; });
  }

  // The single number a query gives, or -1.
  std::int64_t number(const std::string& sql) const {
    auto db = vd::catalog::open_catalog(repo() / "catalog.sqlite");
    if (!db) return -1;
    auto stmt = db->prepare(sql);
    if (!stmt) return -1;
    auto row = stmt->step();
    return row && *row ? stmt->column_int64(0) : -1;
  }

 private:
  stdfs::path folder_;
  std::shared_ptr<vd::replay::ReplayEngine> engine_ = std::make_shared<vd::replay::ReplayEngine>();
  vd::dispatch::StateRegistry states_;
  vd::dispatch::InlineExecutor serial_;
  vd::dispatch::InlineExecutor pool_;
  std::unique_ptr<vd::dispatch::Dispatcher> dispatcher_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool bars_done_ = false;
};

// FNV-1a over every tick's time, bid and ask; nothing when a tick cannot be read.
std::optional<std::uint64_t> tick_digest(const stdfs::path& package) {
  auto reader = vd::tickbin::TickPackReader::open(package);
  if (!reader) return std::nullopt;
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  };
  vd::tickbin::TickPackCursor cursor(*reader);
  for (std::uint64_t i = 0; i < reader->tick_count(); ++i) {
    const auto t = cursor.next();
    if (!t) return std::nullopt;
    mix(&t->time_ns, sizeof t->time_ns);
    mix(&t->bid, sizeof t->bid);
    mix(&t->ask, sizeof t->ask);
  }
  mix(&h, 0);
  return h;
}

std::optional<std::uint64_t> g_direct_digest;

void BM_Cat(benchmark::State& state) {
  const auto path = generate(task_file_bytes());
  run_command(state, "cat '" + path.string() + "' > /dev/null");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
}

// Arg: 0 direct, else segment-parallel with that many workers.
void BM_ImportTask(benchmark::State& state) {
  const auto path = generate(task_file_bytes());
  const std::uint64_t workers = static_cast<std::uint64_t>(state.range(0));
  json args = {{"csvPath", path.string()}, {"symbol", "EURUSD"}, {"digits", 5}, {"importId", "bench-task"}};
  if (workers != 0) {
    args["performanceMode"] = "segmentParallel";
    args["parallelWorkers"] = workers;
  }
  state.SetLabel(workers == 0 ? "direct" : "segmentParallel");
  for (auto _ : state) {
    state.PauseTiming();
    const stdfs::path folder = scratch() / "task-run";
    std::error_code ec;
    stdfs::remove_all(folder, ec);
    stdfs::create_directories(folder);
    Desk desk(folder);
    state.ResumeTiming();
    const json reply = desk.call("jvr_import_qdm_csv_v4_local", args);
    state.PauseTiming();
    if (!reply["ok"]) {
      state.SkipWithError(reply["error"].dump().c_str());
      return;
    }
    state.counters["barRowsBuilding"] =
        static_cast<double>(desk.number("SELECT COUNT(*) FROM bar_caches WHERE status = 'building'"));
    const bool bars_ended = desk.wait_for_bars();
    state.counters["barRowsFinished"] =
        bars_ended ? static_cast<double>(desk.number("SELECT COUNT(*) FROM bar_caches WHERE status = 'completed'")) : -1;
    state.counters["qualityStored"] =
        desk.number("SELECT COUNT(*) FROM import_tasks WHERE status = 'completed' AND quality_score IS NOT NULL "
                    "AND quality_label != ''") == 1;
    (void)desk.call("jvr_close_tickbin", {{"projectId", reply["value"]["meta"]["id"]}});
    const stdfs::path package = stdfs::path(reply["value"]["summary"]["outputPath"].get<std::string>()).parent_path();
    const auto digest = tick_digest(package);
    if (workers == 0) g_direct_digest = digest;
    state.counters["ticks"] = reply["value"]["summary"]["rowsWritten"].get<double>();
    state.counters["sameTicks"] = digest && g_direct_digest ? (*digest == *g_direct_digest ? 1 : 0) : -1;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
}

#define VD_ONCE ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Cat) VD_ONCE;
BENCHMARK(BM_ImportTask)->Arg(0)->Arg(2)->Arg(4)->ArgName("workers") VD_ONCE;

}  // namespace
