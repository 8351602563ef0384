/*
 * Runs run_tickpack_download against a local HTTP server and checks what reaches the repository
 * folder, which requests the server saw and what the progress events said. The fixture serves its
 * bytes from a map keyed by request path; a test changes that map, the tweak hook or the env
 * settings, starts a run and often starts a second one to see what is reused or resumed. Where
 * timing matters, a ChunkGate or a blocking callback holds one side until the other has reached a
 * known point, with a one-minute limit so that a wrong run fails instead of hanging.
 */
#include "data_center/tickpack_download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <atomic>
#include <set>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "common/testing/temp_dir.hpp"
#include "test_files.hpp"
#include "tickpack_fixture.hpp"
#include "data_center/qxpack.hpp"
#include "data_center/repository.hpp"
#include "data_center/tickpack_manifest.hpp"
#include "data_center/verify.hpp"
#include "fake_http_server.hpp"
#include "tick_bin/chunk_writer.hpp"
#include "tick_bin/market_data_source.hpp"

namespace vd::data_center {
namespace {

using testing::digest;
using testing::read;
using testing::write;

namespace stdfs = std::filesystem;
using nlohmann::ordered_json;
using net::testing::FakeRequest;
using net::testing::FakeResponse;

// A fake data service publishing one TickPack product of three monthly chunks,
// one of them zstd-compressed for the transfer.
class TickPackDownloadTest : public ::testing::Test {
 protected:
  // Publishes three chunks of 3000 ticks, 9000 in all; index 1, which is 2024_02, is served as
  // .qxchunk.zst. The server member already exists at this point, but it looks paths up per
  // request, so filling the map here is enough.
  void SetUp() override {
    auto published = testing::publish_tickpack(tmp.path() / "src", "/packs/EURUSD/",
                                               {"EURUSD_2024_01", "EURUSD_2024_02", "EURUSD_2024_03"}, 3000, {1});
    // An empty result means a chunk could not be written. The fatal assertion ends SetUp, and
    // GoogleTest then skips the test body.
    ASSERT_FALSE(published.files.empty());
    files = std::move(published.files);
    raws = std::move(published.raws);
    manifest = std::move(published.manifest);
    env.app_dir = tmp.path() / "app";
    env.repository = tmp.path() / "repo";
    env.official_host = "127.0.0.1";
    env.emit = [this](std::string_view, std::string_view payload) {
      std::lock_guard lock(events_mutex);  // chunk workers report from their own threads
      events.push_back(nlohmann::json::parse(payload));
    };
  }

  // Built anew for each run, with both URLs naming the manifest. The chunk and bundle paths inside
  // that manifest are relative to its folder, /packs/EURUSD/.
  CheckedProduct product() {
    CheckedProduct c;
    c.product.symbol = "EURUSD";
    c.product.format = "tickpack";
    c.url = server.url("/packs/EURUSD/manifest.json");
    c.product.download_url = c.url;
    c.format = PackageFormat::TickPack;
    return c;
  }
  // Counts single-chunk fetches only: the manifest and the yearly bundle, which lives under
  // years/, do not match. Repeated requests for one chunk stay in the list, so its size can show
  // whether a later run fetched anything.
  std::vector<std::string> chunk_requests() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.target.find("/chunks/") != std::string::npos) out.push_back(r.target);
    }
    return out;
  }
  // The installed product: manifest.json at the top and the chunks under ticks/, uncompressed even
  // when they were served as .zst.
  stdfs::path folder() const { return env.repository / "chunks" / "EURUSD.tickpack"; }

  // Declared first and so destroyed last, after the server and everything else that may still
  // refer to paths below it.
  vd::testing::TempDir tmp;
  // Offers the 2024-01 and 2024-02 chunks as one yearly bundle.
  void publish_bundle(std::string bundle) {
    files["/packs/EURUSD/years/2024.qxpack"] = bundle;
    // The second id is in lower case on purpose: the run must match ids without regard to case, or
    // 2024_02 would be fetched as a single chunk and the bundle tests would fail.
    manifest["yearPackages"] = {{{"year", 2024},
                                 {"file", "years/2024.qxpack"},
                                 {"fileSize", bundle.size()},
                                 {"sha256", digest(bundle)},
                                 {"manifestSha256", std::string(64, 'a')},
                                 {"tickChunkIds", {"EURUSD_2024_01", "eurusd_2024_02"}}}};
    // The served manifest is a string dumped earlier, so changing the JSON object alone would not
    // reach the server; it has to be dumped again.
    files["/packs/EURUSD/manifest.json"] = manifest.dump();
  }
  // Takes raw chunk bytes, not the compressed form. The extra UNLISTED entry is in no manifest,
  // and a run must still succeed with it in the bundle.
  std::string bundle_of(const std::string& a, const std::string& b) {
    return build_qxpack({{0, "EURUSD_2024_01", a}, {0, "EURUSD_2024_02", b}, {0, "UNLISTED", "x"}});
  }

  // Served bytes by request path. Changing an entry here alters the transfer while the digests in
  // the manifest stay as they were.
  std::map<std::string, std::string> files;
  // Uncompressed bytes by chunk id. For 2024_02 they differ from the entry in files, which holds
  // the zstd frame.
  std::map<std::string, std::string> raws;
  ordered_json manifest;
  // Optional hook that sees each request first. A response with status 0 means it declines, and
  // the request is then answered from files; any other status is sent as it is.
  std::function<FakeResponse(const FakeRequest&)> tweak;
  // Declared after files and tweak because the handler reads both: members are destroyed in
  // reverse order, so the server goes before the data it uses.
  net::testing::FakeHttpServer server{[this](const FakeRequest& req) {
    if (tweak) {
      auto r = tweak(req);
      if (r.status != 0) return r;
    }
    auto it = files.find(req.target);
    if (it == files.end()) return FakeResponse{404};
    return net::testing::serve_bytes(it->second, req);
  }};
  DownloadEnvironment env;
  // Guards events while a run is reporting. The tests read events without it, after the run has
  // returned.
  std::mutex events_mutex;
  std::vector<nlohmann::json> events;
};

// Holds every chunk request until `expected` of them are open at once (or a
// minute passes), so a run that fetched one chunk at a time is caught.
class ChunkGate {
 public:
  explicit ChunkGate(int expected) : expected_(expected) {}
  // Returns the number of chunk requests that were open together.
  int enter() {
    // One mutex covers both counters; wait_for releases it while waiting, which is what lets the
    // other requests come in and be counted.
    std::unique_lock lock(mutex_);
    ++open_;
    // With expected 3, the first two callers raise this to 1 and 2 and wait; the third raises it
    // to 3 and wakes them.
    most_ = std::max(most_, open_);
    changed_.notify_all();
    // The condition looks at the peak, not at open_. A caller that leaves lowers open_ again, and
    // a slower waiter testing open_ could then miss the moment and sit out the full minute. After
    // the peak is reached, later callers pass straight through.
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return most_ >= expected_; });
    --open_;
    // After a timeout the peak is below expected_, so the caller's check on the count reports the
    // failure.
    return most_;
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int expected_;
  int open_ = 0;
  // Only ever rises, so each measurement needs a gate of its own.
  int most_ = 0;
};

TEST_F(TickPackDownloadTest, InstallsEveryChunkAndOpensInReplay) {
  env.chunk_workers = 1;  // one transfer at a time shows the order
  auto r = run_tickpack_download(env, product());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tickbin_path, folder().string());
  EXPECT_EQ(r->total_chunks, 3u);
  EXPECT_EQ(r->downloaded_chunks, 3u);
  EXPECT_EQ(r->reused_chunks, 0u);
  // The closing brace in the expected text pins reusedChunks as the last member of the result.
  EXPECT_NE(r->to_json().find(R"("dataFormat":"tickpack","totalChunks":3,"downloadedChunks":3,"reusedChunks":0})"), std::string::npos);
  auto source = tickbin::MarketDataSource::open(folder());
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(source->tick_count(), 9000u);
  // The installed manifest keeps the service's members and always carries both package members.
  const auto installed = ordered_json::parse(read(folder() / "manifest.json"));
  EXPECT_EQ(installed["tickpackVersion"], "v4-local");
  EXPECT_EQ(installed["chunks"], manifest["chunks"]);
  // The published manifest has neither package member, so null and the empty array below were
  // added by the installation.
  ASSERT_TRUE(installed.contains("fullPackage"));
  EXPECT_TRUE(installed["fullPackage"].is_null());
  EXPECT_EQ(installed["yearPackages"], ordered_json::array());
  EXPECT_FALSE(stdfs::exists(folder() / ".downloads"));
  EXPECT_TRUE(list_download_tasks(env.repository)->empty());  // the run is completed
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["processedChunks"], 3);
  // The month of the first missing chunk went first.
  EXPECT_EQ(chunk_requests().front(), "/packs/EURUSD/chunks/EURUSD_2024_01.qxchunk");

  // Everything installed: nothing is fetched again. One chunk removed: only it is.
  const auto before = chunk_requests().size();
  // The second run finds the installed files and reports them as reused. The request count taken
  // before it shows that no chunk was transferred.
  auto again = run_tickpack_download(env, product());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(again->reused_chunks, 3u);
  EXPECT_EQ(chunk_requests().size(), before);
  // manifest.json stays in place while one chunk goes missing, so a run that trusted the manifest
  // alone would wrongly report everything as present.
  stdfs::remove(folder() / "ticks" / "EURUSD_2024_02.qxchunk");
  auto repaired = run_tickpack_download(env, product());
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->downloaded_chunks, 1u);
  EXPECT_EQ(repaired->reused_chunks, 2u);
  // The repair asks for the .zst file, as 2024_02 is the chunk served compressed.
  EXPECT_EQ(chunk_requests().back(), "/packs/EURUSD/chunks/EURUSD_2024_02.qxchunk.zst");
}

TEST_F(TickPackDownloadTest, ResumesAChunkAfterADroppedConnection) {
  env.chunk_workers = 1;  // the two earlier chunks arrive before the third fails
  int drops = 0;
  tweak = [&](const FakeRequest& req) {
    FakeResponse r{0};
    // The counter moves only for requests that match 2024_03, because && stops early for the
    // others. The first such request is cut and the retry in the second run is served whole.
    if (req.target.find("2024_03") != std::string::npos && drops++ == 0) {
      r = net::testing::serve_bytes(files.at(req.target), req);
      r.drop_after = 1000;
    }
    return r;
  };
  auto first = run_tickpack_download(env, product());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "DATA_CENTER.READ: 分片 EURUSD_2024_03 传输中断，已下载的部分会在下次继续");
  // The manifest must not appear while a chunk is missing, since it is what marks the folder as a
  // complete product.
  EXPECT_FALSE(stdfs::exists(folder() / "manifest.json"));
  auto tasks = list_download_tasks(env.repository);
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ(tasks->front().status, "failed");
  // The task record survives the failure with the two finished chunks counted, and it carries the
  // same error text the caller got.
  EXPECT_EQ(tasks->front().completed_chunks, 2u);
  EXPECT_EQ(tasks->front().last_error, first.error());

  auto second = run_tickpack_download(env, product());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->downloaded_chunks, 1u);
  // The connection was cut after 1000 bytes, so the resumed request starts at offset 1000 instead
  // of 0.
  EXPECT_EQ(server.requests().back().range_start, 1000u);
  EXPECT_TRUE(tickbin::MarketDataSource::open(folder()));
}

TEST_F(TickPackDownloadTest, ATamperedChunkIsRefusedAndNothingIsPublished) {
  auto& served = files.at("/packs/EURUSD/chunks/EURUSD_2024_03.qxchunk");
  // Flips one bit and leaves the length alone, so a size check would pass and only the digest from
  // the manifest can tell the difference.
  served[500] ^= 0x40;
  auto r = run_tickpack_download(env, product());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "DATA_CENTER.DOWNLOAD_CHECKSUM: 分片 EURUSD_2024_03：数据包校验失败");
  EXPECT_FALSE(stdfs::exists(folder() / "ticks" / "EURUSD_2024_03.qxchunk"));
  EXPECT_FALSE(stdfs::exists(folder() / "manifest.json"));
  EXPECT_EQ(events.back()["status"], "failed");
  EXPECT_EQ(events.back()["failedChunks"], 1);
}

TEST_F(TickPackDownloadTest, AChunkFolderThatIsALinkIsRefused) {
  const auto outside = tmp.path() / "outside";
  stdfs::create_directories(outside);
  stdfs::create_directories(folder());
  // The ticks folder exists but leads outside the repository, so a plain write to ticks/ would
  // land in the other folder. The emptiness check at the end shows that nothing went through the
  // link.
  stdfs::create_directory_symlink(outside, folder() / "ticks");
  auto r = run_tickpack_download(env, product());
  ASSERT_FALSE(r);
  // The expected text stops before the month's last digit: chunks run in parallel here, and
  // whichever fails first is named. A result of 0 from rfind with position 0 means the text starts
  // with it.
  EXPECT_EQ(r.error().rfind("DATA_CENTER.TICKPACK_CHUNK_PATH: 分片 EURUSD_2024_0", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("：分片路径不安全"), std::string::npos) << r.error();
  EXPECT_TRUE(stdfs::is_empty(outside));
}

TEST_F(TickPackDownloadTest, CancelStopsBetweenChunks) {
  env.chunk_workers = 1;
  tweak = [&](const FakeRequest& req) {
    if (req.target.find("2024_02") != std::string::npos) {
      // Installs run beside transfers, and a cancel also stops installs not yet begun;
      // cancel only once the first chunk is in place, so the cancel falls between chunks.
      const auto first = folder() / "ticks" / "EURUSD_2024_01.qxchunk";
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      // Polls for the installed file rather than for its request, because an install finishes some
      // time after the transfer. The time limit keeps a broken run from blocking the server's
      // handler for good.
      while (!stdfs::exists(first) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      EXPECT_TRUE(cancel_download("EURUSD"));
    }
    // The request that triggered the cancel is still served normally, so the run must stop because
    // of the cancel and not because of a failed transfer.
    return FakeResponse{0};
  };
  auto r = run_tickpack_download(env, product());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDownloadCancelledText);
  EXPECT_TRUE(stdfs::exists(folder() / "ticks" / "EURUSD_2024_01.qxchunk"));
  EXPECT_FALSE(stdfs::exists(folder() / "ticks" / "EURUSD_2024_03.qxchunk"));
  EXPECT_EQ(events.back()["status"], "cancelled");
  // The cancel is cleared and the hook removed before the resume; the hook would otherwise cancel
  // again as soon as 2024_02 is requested.
  clear_download_cancellation("EURUSD", download_start_mark());
  tweak = nullptr;
  auto resumed = run_tickpack_download(env, product());
  ASSERT_TRUE(resumed) << resumed.error();
  // Exactly one reused chunk means that 2024_02, in transfer when the cancel came, had not been
  // installed.
  EXPECT_EQ(resumed->reused_chunks, 1u);
}

TEST_F(TickPackDownloadTest, ChunksTransferInParallelUpToTheWorkerCount) {
  struct Case {
    std::size_t workers;
    int together;
  };
  // Four workers can have at most three transfers open, as there are three chunks. With two
  // workers the gate opens at two, and a peak of three would show a worker too many.
  for (const Case k : {Case{4, 3}, Case{2, 2}}) {
    SCOPED_TRACE(k.workers);
    // Without an empty repository the second round would reuse the first round's chunks and
    // request nothing.
    stdfs::remove_all(env.repository);
    env.chunk_workers = k.workers;
    ChunkGate gate(k.together);
    tweak = [&](const FakeRequest& req) {
      // The manifest must not enter the gate. It is fetched alone, before any chunk is known, and
      // would wait the whole minute.
      if (req.target.find("/chunks/") != std::string::npos) gate.enter();
      return FakeResponse{0};
    };
    auto r = run_tickpack_download(env, product());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(gate.most(), k.together);
    EXPECT_EQ(r->downloaded_chunks, 3u);
    auto source = tickbin::MarketDataSource::open(folder());
    ASSERT_TRUE(source) << source.error().display();
    EXPECT_EQ(source->tick_count(), 9000u);
    EXPECT_EQ(events.back()["status"], "completed");
    EXPECT_EQ(events.back()["downloadedChunks"], 3);
  }
}

TEST_F(TickPackDownloadTest, ACancelDuringParallelTransfersStopsEveryWorkerAndResumes) {
  ChunkGate gate(3);
  tweak = [&](const FakeRequest& req) {
    if (req.target.find("/chunks/") == std::string::npos) return FakeResponse{0};
    // Waiting here first makes sure that three transfers are open when the cancel arrives, so the
    // test covers all of them and not just one.
    gate.enter();
    (void)cancel_download("EURUSD");
    auto r = net::testing::serve_bytes(files.at(req.target), req);
    r.drop_after = 2000;  // no chunk completes before the cancel is seen
    return r;
  };
  auto r = run_tickpack_download(env, product());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDownloadCancelledText);
  EXPECT_EQ(gate.most(), 3);
  EXPECT_FALSE(stdfs::exists(folder() / "manifest.json"));
  EXPECT_EQ(events.back()["status"], "cancelled");
  EXPECT_EQ(list_download_tasks(env.repository)->front().status, "cancelled");
  clear_download_cancellation("EURUSD", download_start_mark());
  tweak = nullptr;
  auto resumed = run_tickpack_download(env, product());
  ASSERT_TRUE(resumed) << resumed.error();
  // Only the sum is checked; how the three chunks divide between the two counts is left open.
  EXPECT_EQ(*resumed->downloaded_chunks + *resumed->reused_chunks, 3u);
  EXPECT_TRUE(tickbin::MarketDataSource::open(folder()));
}

TEST_F(TickPackDownloadTest, YearlyBundleDeliversItsChunksAndResumes) {
  publish_bundle(bundle_of(raws["EURUSD_2024_01"], raws["EURUSD_2024_02"]));
  int drops = 0;
  tweak = [&](const FakeRequest& req) {
    FakeResponse r{0};
    // Cuts only the first bundle request, after 5000 bytes. The single chunk beside it is served
    // in full.
    if (req.target.find(".qxpack") != std::string::npos && drops++ == 0) {
      r = net::testing::serve_bytes(files.at(req.target), req);
      r.drop_after = 5000;
    }
    return r;
  };
  auto first = run_tickpack_download(env, product());
  ASSERT_FALSE(first);
  auto r = run_tickpack_download(env, product());
  ASSERT_TRUE(r) << r.error();
  // The bundle's two chunks came in this run; the other chunk, fetched beside
  // the bundle, may have been installed by the first run or stopped part-way
  // when the bundle failed. It never comes from the bundle, and the bundle's
  // chunks never come one by one.
  EXPECT_GE(r->downloaded_chunks, 2u);
  EXPECT_EQ(*r->downloaded_chunks + *r->reused_chunks, 3u);
  for (const auto& target : chunk_requests()) EXPECT_EQ(target, "/packs/EURUSD/chunks/EURUSD_2024_03.qxchunk");
  bool resumed = false;
  // && binds before |=, so one request must be both for the bundle and start at byte 5000.
  for (const auto& req : server.requests()) resumed |= req.target.find(".qxpack") != std::string::npos && req.range_start == 5000u;
  EXPECT_TRUE(resumed);
  auto source = tickbin::MarketDataSource::open(folder());
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(source->tick_count(), 9000u);
  // The bundle's entry is installed in its cleaned form, the absent full package as null.
  const auto installed = ordered_json::parse(read(folder() / "manifest.json"));
  EXPECT_TRUE(installed["fullPackage"].is_null());
  ASSERT_EQ(installed["yearPackages"].size(), 1u);
  const auto& year = installed["yearPackages"][0];
  EXPECT_EQ(year["year"], 2024);
  EXPECT_EQ(year["sha256"], manifest["yearPackages"][0]["sha256"]);
  EXPECT_EQ(year["fileSize"], manifest["yearPackages"][0]["fileSize"]);
  EXPECT_TRUE(year["tickChunkIds"].is_array());
  // The installed manifest must also be readable by the program's own parser, with the bundle
  // entry and all three chunks intact.
  const auto reread = parse_tickpack_manifest(read(folder() / "manifest.json"));
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(reread->year_packages.size(), 1u);
  EXPECT_EQ(reread->chunks.size(), 3u);
}

TEST_F(TickPackDownloadTest, ABundleEntryThatIsNotTheManifestsChunkIsRefused) {
  std::string forged = raws["EURUSD_2024_02"];
  // The bundle's digest is taken over the forged content, so the bundle as a whole passes. Only
  // the check of each entry against the chunk's digest in the manifest can catch the changed byte.
  forged[100] ^= 1;
  publish_bundle(bundle_of(raws["EURUSD_2024_01"], forged));
  auto r = run_tickpack_download(env, product());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "DATA_CENTER.TICKPACK_CHUNK_CHECKSUM: 年度数据包 2024 中的分片 EURUSD_2024_02：分片校验失败");
  EXPECT_FALSE(stdfs::exists(folder() / "ticks" / "EURUSD_2024_02.qxchunk"));
  EXPECT_FALSE(stdfs::exists(folder() / "manifest.json"));
  // Two header failures that need no server: a missing file gives an error starting with "open ",
  // and a bundle cut to 30 bytes gives the invalid-bundle text.
  EXPECT_TRUE(read_qxpack_header(tmp.path() / "none").error().rfind("open ", 0) == 0);
  const std::string truncated = bundle_of("a", "b").substr(0, 30);
  write(tmp.path() / "cut.qxpack", truncated);
  EXPECT_EQ(read_qxpack_header(tmp.path() / "cut.qxpack").error(), kQxPackInvalidText);
}

// Every report passes the throttle under a clock that moves a second per
// reading, so each install step shows in the events.
TEST_F(TickPackDownloadTest, ProgressNamesTheChunkBeingInstalled) {
  // Atomic because reports come from several threads, each of which may read the clock.
  std::atomic<std::uint64_t> clock{1'000'000};
  env.clock_ms = [&] { return clock += 1000; };
  // The bundled round has to come second: publish_bundle changes the served manifest for the rest
  // of the test.
  for (const bool bundled : {false, true}) {
    SCOPED_TRACE(bundled ? "by bundle" : "by chunks");
    stdfs::remove_all(env.repository);
    events.clear();
    if (bundled) publish_bundle(bundle_of(raws["EURUSD_2024_01"], raws["EURUSD_2024_02"]));
    auto r = run_tickpack_download(env, product());
    ASSERT_TRUE(r) << r.error();
    std::set<std::string> named;
    for (const auto& e : events) {
      // Reports of the transfers under way name it too.
      if (e.contains("installingChunkId")) named.insert(e["installingChunkId"].get<std::string>());
    }
    EXPECT_EQ(named, (std::set<std::string>{"EURUSD_2024_01", "EURUSD_2024_02", "EURUSD_2024_03"}));
    // The run's total is what its transfers carry: the bundle instead of its chunks.
    std::uint64_t carried = files.at("/packs/EURUSD/chunks/EURUSD_2024_03.qxchunk").size();
    // Sizes are those of the served files, so 2024_02 counts with its compressed length when it
    // travels alone.
    if (bundled) {
      carried += files.at("/packs/EURUSD/years/2024.qxpack").size();
    } else {
      carried += files.at("/packs/EURUSD/chunks/EURUSD_2024_01.qxchunk").size() +
                 files.at("/packs/EURUSD/chunks/EURUSD_2024_02.qxchunk.zst").size();
    }
    EXPECT_EQ(events.back()["totalBytes"], carried);
    EXPECT_EQ(events.back()["networkDownloadedBytes"], carried);
    EXPECT_EQ(events.back()["status"], "completed");
    EXPECT_FALSE(events.back().contains("installingChunkId"));
  }
  // A chunk that fails its install check is no longer named as being installed.
  stdfs::remove_all(env.repository);
  // Old events are dropped so that the final checks cannot be met by the last event of an earlier
  // round.
  events.clear();
  std::string forged = raws["EURUSD_2024_02"];
  forged[100] ^= 1;
  publish_bundle(bundle_of(raws["EURUSD_2024_01"], forged));
  ASSERT_FALSE(run_tickpack_download(env, product()));
  EXPECT_EQ(events.back()["status"], "failed");
  EXPECT_FALSE(events.back().contains("installingChunkId"));
}

// The install worker is held on its first chunk until the last chunk's
// request arrives: a run whose downloads waited for installs never gets there.
TEST_F(TickPackDownloadTest, DownloadsGoOnWhileAChunkIsInstalled) {
  // With one transfer at a time, the request for 2024_03 can only come once the two earlier
  // transfers are over.
  env.chunk_workers = 1;
  std::atomic<std::uint64_t> clock{1'000'000};
  // The hold depends on the "installing" report for 2024_01 getting out, so the throttle must not
  // swallow it.
  env.clock_ms = [&] { return clock += 1000; };
  std::mutex mutex;
  std::condition_variable changed;
  bool last_requested = false;
  bool held = false;
  bool reached = false;
  tweak = [&](const FakeRequest& req) {
    if (req.target.find("2024_03") != std::string::npos) {
      std::lock_guard lock(mutex);
      last_requested = true;
      changed.notify_all();
    }
    return FakeResponse{0};
  };
  env.emit = [&](std::string_view, std::string_view payload) {
    const auto e = nlohmann::json::parse(payload);
    // The install worker's own report (the transfers report "downloading").
    if (e["status"] == "installing" && e.value("installingChunkId", "") == "EURUSD_2024_01") {
      std::unique_lock lock(mutex);
      // Blocks once only; later reports for the same chunk pass. The lock ends with this block, so
      // it is never held together with events_mutex.
      if (!held) {
        held = true;
        // Holds the predicate's result: true if the last chunk was requested in time, false if the
        // minute ran out.
        reached = changed.wait_for(lock, std::chrono::minutes(1), [&] { return last_requested; });
      }
    }
    std::lock_guard lock(events_mutex);
    events.push_back(e);
  };
  auto r = run_tickpack_download(env, product());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(held);
  EXPECT_TRUE(reached);
  EXPECT_EQ(r->downloaded_chunks, 3u);
  EXPECT_TRUE(tickbin::MarketDataSource::open(folder()));
}

// A yearly bundle and a chunk that no bundle carries are fetched side by side.
TEST_F(TickPackDownloadTest, ABundleAndAChunkTransferTogether) {
  publish_bundle(bundle_of(raws["EURUSD_2024_01"], raws["EURUSD_2024_02"]));
  // Two is the full number of transfers here: the bundle with 2024_01 and 2024_02, and 2024_03 by
  // itself.
  ChunkGate gate(2);
  tweak = [&](const FakeRequest& req) {
    if (req.target.find(".qxpack") != std::string::npos || req.target.find("/chunks/") != std::string::npos) gate.enter();
    return FakeResponse{0};
  };
  auto r = run_tickpack_download(env, product());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(gate.most(), 2);
  EXPECT_EQ(r->downloaded_chunks, 3u);
  auto source = tickbin::MarketDataSource::open(folder());
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(source->tick_count(), 9000u);
}

// A cancel seen by the install worker: the chunk in hand is finished, nothing
// after it is installed, and the next run completes the rest.
TEST_F(TickPackDownloadTest, ACancelDuringAnInstallKeepsWhatArrived) {
  env.chunk_workers = 1;
  std::atomic<std::uint64_t> clock{1'000'000};
  env.clock_ms = [&] { return clock += 1000; };
  // Replaces the fixture's callback, so it must store the events itself for the checks below.
  env.emit = [&](std::string_view, std::string_view payload) {
    const auto e = nlohmann::json::parse(payload);
    // Cancels from inside the report that announces the first install, when that chunk is already
    // in hand but the next has not begun.
    if (e["status"] == "installing" && e.value("installingChunkId", "") == "EURUSD_2024_01") (void)cancel_download("EURUSD");
    std::lock_guard lock(events_mutex);
    events.push_back(e);
  };
  auto r = run_tickpack_download(env, product());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDownloadCancelledText);
  EXPECT_TRUE(stdfs::exists(folder() / "ticks" / "EURUSD_2024_01.qxchunk"));
  EXPECT_FALSE(stdfs::exists(folder() / "ticks" / "EURUSD_2024_02.qxchunk"));
  EXPECT_FALSE(stdfs::exists(folder() / "manifest.json"));
  EXPECT_EQ(events.back()["status"], "cancelled");
  EXPECT_FALSE(events.back().contains("installingChunkId"));
  // The task record agrees with the disk: one chunk installed, whatever else had been transferred.
  EXPECT_EQ(list_download_tasks(env.repository)->front().completed_chunks, 1u);

  clear_download_cancellation("EURUSD", download_start_mark());
  // A copy of the request list; its size marks where the resumed run's requests begin.
  const auto before = server.requests();
  auto resumed = run_tickpack_download(env, product());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->reused_chunks, 1u);
  EXPECT_EQ(resumed->downloaded_chunks, 2u);
  // The installed chunk is not asked for again.
  for (std::size_t i = before.size(); i < server.requests().size(); ++i) {
    EXPECT_EQ(server.requests()[i].target.find("2024_01"), std::string::npos) << server.requests()[i].target;
  }
  auto source = tickbin::MarketDataSource::open(folder());
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(source->tick_count(), 9000u);
}

}  // namespace
}  // namespace vd::data_center
