// How a TickPack download gains from parallel transfers, against a fake data
// service on 127.0.0.1. Measured in the same run:
//   - the download with 1 transfer at a time: the reference the parallel runs
//     must beat;
//   - the same download with 2, 4 and 8 transfers at once (installs always
//     on their own worker);
//   - the bare transfers, one after another, with no verification or
//     install: the floor of the one-at-a-time download.
// Each against two services: "distant" answers every request after 30 ms and
// sends at most 4 MiB/s per connection (a remote service, where parallel
// transfers hide latency and per-connection limits), "loopback" sends as fast
// as the socket takes it (the local costs: hashing, decompression, install).
// 24 chunks of about 270 KiB each (6.5 MiB), every third served zstd-compressed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/testing/temp_dir.hpp"
#include "data_center/tickpack_download.hpp"
#include "fake_http_server.hpp"
#include "net/http_client.hpp"
#include "tickpack_fixture.hpp"

namespace {

namespace stdfs = std::filesystem;
using vd::net::testing::FakeHttpServer;
using vd::net::testing::FakeRequest;
using vd::net::testing::FakeResponse;

constexpr int kChunks = 24;
constexpr int kTicksPerChunk = 60'000;

struct Service {
  vd::testing::TempDir scratch;
  vd::data_center::testing::PublishedTickPack pack;
  std::uint64_t chunk_bytes = 0;
  bool distant = false;
  FakeHttpServer server{[this](const FakeRequest& req) {
    auto it = pack.files.find(req.target);
    if (it == pack.files.end()) return FakeResponse{404};
    FakeResponse r = vd::net::testing::serve_bytes(it->second, req);
    if (distant) {
      r.delay = std::chrono::milliseconds(30);
      r.bytes_per_second = 4ULL << 20;
    }
    return r;
  }};

  Service() {
    std::vector<std::string> ids;
    std::vector<std::size_t> packed;
    for (int i = 0; i < kChunks; ++i) {
      ids.push_back("EURUSD_" + std::to_string(2020 + i / 12) + "_" + (i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1));
      if (i % 3 == 0) packed.push_back(static_cast<std::size_t>(i));
    }
    pack = vd::data_center::testing::publish_tickpack(scratch / "src", "/packs/EURUSD/", ids, kTicksPerChunk, packed);
    for (const auto& [path, bytes] : pack.files) {
      if (path.find("/chunks/") != std::string::npos) chunk_bytes += bytes.size();
    }
  }
};

Service& service() {
  static Service s;
  return s;
}

void set_counters(benchmark::State& state, const Service& s) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.chunk_bytes));
  state.counters["chunks"] = kChunks;
  state.counters["chunkMiB"] = static_cast<double>(s.chunk_bytes) / (1 << 20);
}

// range(0): transfers at once; range(1): 1 for the distant service.
void BM_TickPackDownload(benchmark::State& state) {
  Service& s = service();
  s.distant = state.range(1) != 0;
  vd::data_center::DownloadEnvironment env;
  env.app_dir = s.scratch / "app";
  env.repository = s.scratch / "repo";
  env.official_host = "127.0.0.1";
  env.emit = [](std::string_view, std::string_view) {};
  env.chunk_workers = static_cast<std::size_t>(state.range(0));
  vd::data_center::CheckedProduct product;
  product.product.symbol = "EURUSD";
  product.product.format = "tickpack";
  product.url = s.server.url("/packs/EURUSD/manifest.json");
  product.product.download_url = product.url;
  product.format = vd::data_center::PackageFormat::TickPack;
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove_all(env.repository);
    state.ResumeTiming();
    auto r = vd::data_center::run_tickpack_download(env, product);
    if (!r || r->downloaded_chunks != static_cast<std::uint64_t>(kChunks)) {
      state.SkipWithError(r ? "chunks were not all downloaded" : r.error().c_str());
      break;
    }
  }
  set_counters(state, s);
}

// The same bytes fetched one after another into memory, nothing checked.
void BM_BareTransfers(benchmark::State& state) {
  Service& s = service();
  s.distant = state.range(0) != 0;
  for (auto _ : state) {
    for (const auto& [path, bytes] : s.pack.files) {
      if (path.find("/chunks/") == std::string::npos) continue;
      vd::net::HttpRequest req;
      req.url = s.server.url(path);
      req.max_body_bytes = 64ULL << 20;
      auto r = vd::net::http_get(req);
      if (!r || r->body.size() != bytes.size()) {
        state.SkipWithError("transfer failed");
        return;
      }
      benchmark::DoNotOptimize(r->body.data());
    }
  }
  set_counters(state, s);
}

BENCHMARK(BM_TickPackDownload)
    ->ArgNames({"transfers", "distant"})
    ->ArgsProduct({{1, 2, 4, 8}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_BareTransfers)->ArgNames({"distant"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
