// The project-record scan behind the project list and the start-up index,
// with many records naming one large tick package. The scan measures each
// data path once ("Shared"); the reference in the same run is the scan that
// measures the data of every record anew ("PerRecord"), which grows with
// records times files. A plain walk of the package gives the floor.
//
// Arguments: records, files in the package. Cold caches are not forced: the
// package's directory entries stay cached as they would during a session.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "local_data/catalog/local_data.hpp"
#include "common/testing/temp_dir.hpp"
#include "local_data/local_list/entry_checks.hpp"
#include "local_data/local_list/local_lists.hpp"
#include "project/load.hpp"
#include "project/paths.hpp"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

void write_text(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

vd::testing::TempDir& scratch() {
  static vd::testing::TempDir dir;
  return dir;
}

// A package folder of `files` chunk files of 4 bytes, all listed in its
// manifest, made once per size.
stdfs::path package(std::int64_t files) {
  static std::map<std::int64_t, stdfs::path> made;
  if (auto it = made.find(files); it != made.end()) return it->second;
  const stdfs::path dir = scratch().path() / ("data-" + std::to_string(files)) / "EURUSD_v4_local.tickpack";
  json list = json::array();
  for (std::int64_t i = 0; i < files; ++i) {
    const std::string file = "ticks/" + std::to_string(i / 1000) + "/c" + std::to_string(i) + ".qxchunk";
    list.push_back({{"id", "c" + std::to_string(i)}, {"file", file}, {"rawSize", 4}});
    write_text(dir / file, "abcd");
  }
  write_text(dir / "manifest.json", json{{"symbol", "EURUSD"}, {"tickpackVersion", "v4-local"}, {"chunks", list}}.dump());
  return made.emplace(files, dir).first->second;
}

// An application data folder whose projects folder holds `records` records
// of that package, made once per pair.
stdfs::path app_dir(std::int64_t records, std::int64_t files) {
  static std::map<std::pair<std::int64_t, std::int64_t>, stdfs::path> made;
  if (auto it = made.find({records, files}); it != made.end()) return it->second;
  const stdfs::path app = scratch().path() / ("app-" + std::to_string(records) + "-" + std::to_string(files));
  const stdfs::path data = package(files);
  const stdfs::path projects = vd::project::projects_folder(app);
  for (std::int64_t i = 0; i < records; ++i) {
    auto state = vd::project::default_project_state({}, data.string());
    state.updated_at_ms = static_cast<std::uint64_t>(i + 1);
    write_text(projects / ("r" + std::to_string(i) + std::string(vd::project::kProjectFileSuffix)), state.serialize().value());
  }
  return made.emplace(std::pair{records, files}, app).first->second;
}

void BM_PackageWalk(benchmark::State& state) {
  const stdfs::path data = package(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(vd::local_data::path_size_bytes(data));
}

void BM_ScanProjects_Shared(benchmark::State& state) {
  const stdfs::path app = app_dir(state.range(0), state.range(1));
  for (auto _ : state) {
    auto files = vd::local_list::scan_project_files(app, true);
    if (!files || files->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(files);
  }
  state.counters["records"] = static_cast<double>(state.range(0));
}

// The same scan with the data of every record measured anew.
void BM_ScanProjects_PerRecord(benchmark::State& state) {
  const stdfs::path app = app_dir(state.range(0), state.range(1));
  const stdfs::path projects = vd::project::projects_folder(app);
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& e : stdfs::directory_iterator(projects)) {
      auto loaded = vd::project::load_project_state(e.path());
      if (!loaded) continue;
      benchmark::DoNotOptimize(vd::local_list::project_file_entry(e.path(), *loaded));
      ++n;
    }
    if (n != static_cast<std::size_t>(state.range(0))) state.SkipWithError("scan failed");
  }
  state.counters["records"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_PackageWalk)->Args({1, 6'000})->Args({1, 60'000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanProjects_Shared)
    ->Args({1, 60'000})
    ->Args({10, 60'000})
    ->Args({100, 60'000})
    ->Args({1'500, 60'000})
    ->Args({1'500, 6'000})
    ->Unit(benchmark::kMillisecond);
// The reference grows with records times files: at 1,500 records over
// 60,000 files one pass takes minutes, so it stops at 100 records here.
BENCHMARK(BM_ScanProjects_PerRecord)
    ->Args({1, 60'000})
    ->Args({10, 60'000})
    ->Args({100, 60'000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
