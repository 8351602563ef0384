// Downloads against a data service on 127.0.0.1 that misbehaves: stalls,
// cut connections, decompression bombs and a bad digest in the middle of an
// update. Each case runs through the real download entry and then checks
// what a user would find: the error text, the files on disk, the task row
// and the local data list; then a well-behaved service completes the job.
#include "data_center/download.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/testing/temp_dir.hpp"
#include "data_center/repository.hpp"
#include "fake_http_server.hpp"
#include "local_data/local_list/local_lists.hpp"
#include "test_files.hpp"
#include "tick_bin/market_data_source.hpp"
#include "tickpack_fixture.hpp"

namespace vd::data_center {
namespace {

namespace stdfs = std::filesystem;
using net::testing::FakeRequest;
using net::testing::FakeResponse;
using testing::digest;
using testing::read;
using testing::zstd_of;

const std::vector<std::string> kMonths = {"EURUSD_2024_01", "EURUSD_2024_02", "EURUSD_2024_03", "EURUSD_2024_04",
                                          "EURUSD_2024_05", "EURUSD_2024_06", "EURUSD_2024_07"};
constexpr int kV1Ticks = 2000;
constexpr int kV2Ticks = 2100;  // every chunk of the second version differs

// Every file under `root` with its bytes.
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out[it->path().lexically_relative(root).string()] = read(it->path());
  }
  return out;
}

// Samples the repository while a download runs: the largest file and the
// most bytes held at once (the catalog aside).
class DiskWatch {
 public:
  explicit DiskWatch(stdfs::path root)
      : root_(std::move(root)), thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) sample();
        }) {}
  ~DiskWatch() { finish(); }
  void finish() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    sample();
  }
  std::uint64_t largest_file() const { return largest_file_; }
  std::uint64_t largest_total() const { return largest_total_; }

 private:
  void sample() {
    std::uint64_t total = 0;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code size_ec;
      if (!it->is_regular_file(size_ec) || it->path().filename().string().rfind("catalog.sqlite", 0) == 0) continue;
      const auto size = it->file_size(size_ec);
      if (size_ec) continue;
      total += size;
      largest_file_ = std::max<std::uint64_t>(largest_file_, size);
    }
    largest_total_ = std::max(largest_total_, total);
  }

  stdfs::path root_;
  std::uint64_t largest_file_ = 0;
  std::uint64_t largest_total_ = 0;
  std::jthread thread_;
};

class HostileServiceTest : public ::testing::Test {
 public:  // the case table reaches in through the fixture
  void SetUp() override {
    v1 = testing::publish_tickpack(tmp.path() / "v1", "/packs/EURUSD/", kMonths, kV1Ticks, {2});
    v2 = testing::publish_tickpack(tmp.path() / "v2", "/packs/EURUSD/", kMonths, kV2Ticks, {2});
    ASSERT_FALSE(v1.files.empty());
    ASSERT_FALSE(v2.files.empty());
    tick_file = testing::tick_file_bytes(tmp.path(), 4000);
    use_repository("start");
  }

  // A fresh repository and application folder for each case.
  void use_repository(const std::string& name) {
    env = {};
    env.app_dir = tmp.path() / name / "app";
    env.repository = tmp.path() / name / "repo";
    env.official_host = "127.0.0.1";
    env.emit = [](std::string_view, std::string_view) {};
    env.chunk_workers = 1;  // one transfer at a time: the failing chunk is always the one reached
    env.stall_timeout = std::chrono::seconds(1);
    publish(v1.files);
    set_tweak(nullptr);
  }

  DataCenterProduct tickpack() const {
    DataCenterProduct p;
    p.symbol = "EURUSD";
    p.format = "tickpack";
    p.download_url = server.url("/packs/EURUSD/manifest.json");
    return p;
  }
  // A single-file product served at /files/<name>.
  DataCenterProduct single(const std::string& name, const std::string& bytes) {
    {
      std::lock_guard lock(mutex);
      files["/files/" + name] = bytes;
    }
    DataCenterProduct p;
    p.symbol = "EURUSD";
    p.download_url = server.url("/files/" + name);
    p.file_size = bytes.size();
    p.sha256 = digest(bytes);
    return p;
  }
  void set_tweak(std::function<FakeResponse(const FakeRequest&, const std::string& body)> t) {
    std::lock_guard lock(mutex);
    tweak = std::move(t);
  }
  void publish(std::map<std::string, std::string> served) {
    std::lock_guard lock(mutex);
    files = std::move(served);
  }
  stdfs::path folder() const { return env.repository / "chunks" / "EURUSD.tickpack"; }
  stdfs::path tickbin() const { return env.repository / "chunks" / "EURUSD_2024.tickbin"; }

  // The status of the symbol's latest task row as stored, or "" without one.
  std::string task_status() const {
    auto db = connect_replay_catalog(env.repository);
    if (!db) return "catalog: " + db.error();
    auto st = db->prepare("SELECT status FROM download_tasks WHERE symbol = 'EURUSD' ORDER BY created_at_ms DESC LIMIT 1");
    if (!st || !st->step().value_or(false)) return "";
    return st->column_text(0);
  }
  // What the local data list says of `path`: its install status, or "" when not listed.
  std::string verdict(const stdfs::path& path) const {
    auto listed = local_list::list_local_data_deep({{env.app_dir, 10000, 5}, {}, env.repository});
    if (!listed) return "list: " + listed.error();
    for (const auto& f : *listed) {
      if (stdfs::path(f.tickbin_path) == path) return f.install_status.value_or("(none)");
    }
    return "";
  }
  // Files a failed run must never leave: decompression output and empty parts.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(env.repository, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!it->is_regular_file() || name.rfind("catalog.sqlite", 0) == 0) continue;
      const bool raw = name.ends_with(".raw") || name.ends_with(".installing");
      if (raw || it->file_size() == 0) out.push_back(it->path().lexically_relative(env.repository).string());
    }
    return out;
  }

  vd::testing::TempDir tmp;
  testing::PublishedTickPack v1, v2;
  std::string tick_file;
  std::mutex mutex;  // guards files and tweak against the server's threads
  std::map<std::string, std::string> files;
  std::function<FakeResponse(const FakeRequest&, const std::string& body)> tweak;
  net::testing::FakeHttpServer server{[this](const FakeRequest& req) {
    std::lock_guard lock(mutex);
    auto it = files.find(req.target);
    if (it == files.end()) return FakeResponse{404};
    if (tweak) {
      auto r = tweak(req, it->second);
      if (r.status != 0) return r;
    }
    return net::testing::serve_bytes(it->second, req);
  }};
  DownloadEnvironment env;
};

// The served bytes of `target`, sent up to half and then held (or cut).
std::function<FakeResponse(const FakeRequest&, const std::string&)> halfway(std::string target, bool stall) {
  return [target, stall, first = true](const FakeRequest& req, const std::string& body) mutable {
    if (req.target.find(target) == std::string::npos || !first) return FakeResponse{0};
    first = false;
    auto r = net::testing::serve_bytes(body, req);
    if (stall) r.stall_after = body.size() / 2;
    else r.drop_after = body.size() / 2;
    return r;
  };
}

// `head` followed by 64 MiB of zeros: a few kilobytes on the wire.
std::string bomb(const std::string& head) { return zstd_of(head + std::string(64u << 20, '\0')); }

TEST_F(HostileServiceTest, EachHostileAnswerEndsInAStateTheUserCanTrust) {
  const std::string chunk3 = "/packs/EURUSD/chunks/EURUSD_2024_03.qxchunk.zst";
  const std::uint64_t half3 = v1.files.at(chunk3).size() / 2;
  const std::string part3 = "EURUSD_2024_03.qxchunk.zst.t.eurusd_2024_03.part";
  const std::string tick_header = tick_file.substr(0, 128);  // claims 4000 ticks

  struct Case {
    std::string name;
    // Sets up the service (and what is installed before) and gives the product to download.
    std::function<DataCenterProduct(HostileServiceTest&)> arrange;
    std::string error;
    std::string task_status;  // "" for a single file, which keeps no task row
    std::function<stdfs::path(HostileServiceTest&)> data_path;
    std::string verdict;  // of the data path in the local data list, "" when not listed
    std::function<void(HostileServiceTest&)> check_disk;
    // A well-behaved service again: the product to download, which completes.
    std::function<DataCenterProduct(HostileServiceTest&)> heal;
    // The request (by target) that must continue the kept part, and where.
    std::string resumed_target = {};
    std::uint64_t resumed_at = 0;
    int versions = 1;  // versions of the package the disk may hold at once
  };
  auto pack_folder = [](HostileServiceTest& t) { return t.folder(); };
  auto single_file = [](HostileServiceTest& t) { return t.tickbin(); };
  auto heal_pack = [](HostileServiceTest& t) {
    t.set_tweak(nullptr);
    t.publish(t.v1.files);
    return t.tickpack();
  };
  std::map<std::string, std::string> installed_v1;
  const Case cases[] = {
      {"stall mid-chunk",
       [&](HostileServiceTest& t) {
         t.set_tweak(halfway("EURUSD_2024_03", true));
         return t.tickpack();
       },
       "DATA_CENTER.READ: 分片 EURUSD_2024_03 下载超时：1 秒内没有收到数据，已下载的部分会在下次继续", "failed", pack_folder, "failed",
       [&](HostileServiceTest& t) {
         EXPECT_EQ(stdfs::file_size(t.folder() / ".downloads" / part3), half3);
         EXPECT_FALSE(stdfs::exists(t.folder() / "manifest.json"));
       },
       heal_pack, chunk3, half3},
      {"stall mid-file",
       [&](HostileServiceTest& t) {
         t.set_tweak(halfway("EURUSD_2024.tickbin", true));
         return t.single("EURUSD_2024.tickbin", t.tick_file);
       },
       "DATA_CENTER.READ: 数据包 EURUSD_2024.tickbin 下载超时：1 秒内没有收到数据，已下载的部分会在下次继续", "", single_file, "",
       [&](HostileServiceTest& t) {
         EXPECT_EQ(stdfs::file_size(t.env.repository / "temp" / "EURUSD_2024.tickbin.part"), t.tick_file.size() / 2);
         EXPECT_FALSE(stdfs::exists(t.tickbin()));
       },
       [&](HostileServiceTest& t) {
         t.set_tweak(nullptr);
         return t.single("EURUSD_2024.tickbin", t.tick_file);
       },
       "/files/EURUSD_2024.tickbin", tick_file.size() / 2},
      {"cut connection mid-chunk",
       [&](HostileServiceTest& t) {
         t.set_tweak(halfway("EURUSD_2024_03", false));
         return t.tickpack();
       },
       "DATA_CENTER.READ: 分片 EURUSD_2024_03 传输中断，已下载的部分会在下次继续", "failed", pack_folder, "failed",
       [&](HostileServiceTest& t) {
         EXPECT_EQ(stdfs::file_size(t.folder() / ".downloads" / part3), half3);
       },
       heal_pack, chunk3, half3},
      {"decompression bomb in a chunk",
       [&](HostileServiceTest& t) {
         auto served = t.v1.files;
         auto manifest = t.v1.manifest;
         const std::string packed = bomb("");
         served[chunk3] = packed;
         manifest["chunks"][2]["compressedSize"] = packed.size();
         manifest["chunks"][2]["sha256"] = digest(packed);
         served["/packs/EURUSD/manifest.json"] = manifest.dump();
         t.publish(served);
         return t.tickpack();
       },
       "DATA_CENTER.TICKPACK_CHUNK_SIZE: 分片 EURUSD_2024_03：分片大小不一致，解压后超过 " +
           std::to_string(v1.raws.at("EURUSD_2024_03").size()) + " 字节",
       "failed", pack_folder, "failed",
       [&](HostileServiceTest& t) {
         // The part that failed its check is gone: the next run fetches it anew.
         EXPECT_FALSE(stdfs::exists(t.folder() / ".downloads" / part3));
       },
       heal_pack},
      {"decompression bomb in a single file",
       [&](HostileServiceTest& t) { return t.single("EURUSD_2024.tickbin.zst", bomb(tick_header)); },
       "DATA_CENTER.DOWNLOAD_SIZE: 数据包 EURUSD_2024.tickbin.zst 解压后超过 tick 文件头声明的大小", "", single_file, "",
       [&](HostileServiceTest& t) { EXPECT_TRUE(stdfs::is_empty(t.env.repository / "temp")); },
       [&](HostileServiceTest& t) { return t.single("EURUSD_2024.tickbin.zst", zstd_of(t.tick_file)); }},
      {"zeros that are no tick file",
       [&](HostileServiceTest& t) { return t.single("EURUSD_2024.tickbin.zst", bomb("")); },
       "DATA_CENTER.PACKAGE_INVALID: bad magic: not a tickbin file or wrong endianness", "", single_file, "",
       [&](HostileServiceTest& t) { EXPECT_TRUE(stdfs::is_empty(t.env.repository / "temp")); },
       [&](HostileServiceTest& t) { return t.single("EURUSD_2024.tickbin.zst", zstd_of(t.tick_file)); }},
      {"bad digest on chunk 6 of an update",
       [&](HostileServiceTest& t) {
         auto installed = download_product(t.env, t.tickpack());
         EXPECT_TRUE(installed) << installed.error();
         installed_v1 = snapshot(t.folder());
         auto served = t.v2.files;
         served["/packs/EURUSD/chunks/EURUSD_2024_07.qxchunk"][300] ^= 0x20;
         t.publish(served);
         return t.tickpack();
       },
       "DATA_CENTER.DOWNLOAD_CHECKSUM: 分片 EURUSD_2024_07：数据包校验失败", "failed", pack_folder, "complete",
       [&](HostileServiceTest& t) {
         // The installed version is exactly as it was and still opens as itself.
         EXPECT_TRUE(snapshot(t.folder()) == installed_v1);
         auto source = tickbin::MarketDataSource::open(t.folder());
         ASSERT_TRUE(source) << source.error().display();
         EXPECT_EQ(source->tick_count(), kMonths.size() * kV1Ticks);
       },
       [&](HostileServiceTest& t) {
         t.publish(t.v2.files);
         return t.tickpack();
       },
       "", 0, 2},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_repository(c.name);
    const DataCenterProduct product = c.arrange(*this);
    DiskWatch watch(env.repository);
    auto r = download_product(env, product);
    watch.finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(task_status(), c.task_status);
    EXPECT_EQ(verdict(c.data_path(*this)), c.verdict);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    c.check_disk(*this);
    // Nothing on disk outgrows what the service declared: the largest
    // declared file (a raw chunk or the tick file the header claims) and at
    // most the declared sizes of everything plus one chunk at once.
    std::uint64_t declared = 0, largest = tick_file.size();
    for (const auto& [name, raw] : v2.raws) {
      declared += raw.size() + v2.files.at("/packs/EURUSD/chunks/" + name + (name == "EURUSD_2024_03" ? ".qxchunk.zst" : ".qxchunk")).size();
      largest = std::max<std::uint64_t>(largest, raw.size());
    }
    EXPECT_LE(watch.largest_file(), largest);
    EXPECT_LE(watch.largest_total(), c.versions * declared + largest);

    auto healed = download_product(env, c.heal(*this));
    ASSERT_TRUE(healed) << healed.error();
    EXPECT_EQ(verdict(c.data_path(*this)), "complete");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    if (!c.task_status.empty()) {
      EXPECT_EQ(task_status(), "completed");
    }
    if (!c.resumed_target.empty()) {
      const auto requests = server.requests();
      EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const FakeRequest& q) {
        return q.target == c.resumed_target && q.range_start == c.resumed_at;
      }));
    }
  }
}

// The catalog row is what the local data list knows an installed package
// by: a complete TickPack download records it with its chunk counts, and the
// earlier unfinished run of the product is no longer offered to resume.
TEST_F(HostileServiceTest, ACompleteTickPackIsListedAsInstalledWithItsAssetRow) {
  set_tweak(halfway("EURUSD_2024_05", false));
  ASSERT_FALSE(download_product(env, tickpack()));
  ASSERT_EQ(list_download_tasks(env.repository)->size(), 1u);
  set_tweak(nullptr);
  auto r = download_product(env, tickpack());
  ASSERT_TRUE(r) << r.error();

  auto db = connect_replay_catalog(env.repository);
  ASSERT_TRUE(db) << db.error();
  auto st = db->prepare("SELECT data_format, local_path, total_chunks, downloaded_chunks, reused_chunks, file_size FROM assets WHERE symbol = 'EURUSD'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->column_text(0), "tickpack");
  EXPECT_EQ(st->column_text(1), folder().string());
  EXPECT_EQ(st->column_int64(2), 7);
  EXPECT_EQ(st->column_int64(3), static_cast<std::int64_t>(*r->downloaded_chunks));
  EXPECT_EQ(st->column_int64(4), static_cast<std::int64_t>(*r->reused_chunks));
  EXPECT_GT(st->column_int64(5), 0);

  auto listed = local_list::list_local_data_deep({{env.app_dir, 10000, 5}, {}, env.repository});
  ASSERT_TRUE(listed) << listed.error();
  auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& f) { return stdfs::path(f.tickbin_path) == folder(); });
  ASSERT_NE(it, listed->end());
  EXPECT_EQ(it->install_status, "complete");
  EXPECT_EQ(it->warehouse_status, "complete");
  EXPECT_EQ(it->warehouse_issues, std::vector<std::string>{});
  EXPECT_EQ(list_download_tasks(env.repository)->size(), 0u);
}

// The network library's words (and the address) go to the log; the user
// reads a sentence.
std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}

// Answers every connection on 127.0.0.1 with a line of plain HTTP at once
// and closes it, whatever the client sent.
class PlainTextReplier {
 public:
  PlainTextReplier() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~PlainTextReplier() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(HostileServiceTest, NetworkFailuresReadAsASentenceWithTheDetailLogged) {
  log::set_backend({[](log::Level, std::string_view) { return true; },
                    [](log::Level, std::string_view, std::string_view message) { logged().emplace_back(message); }});
  // A port nothing listens on: the server's own port once it has gone.
  std::string closed;
  {
    net::testing::FakeHttpServer gone([](const FakeRequest&) { return FakeResponse{404}; });
    closed = gone.url("/files/EURUSD_2024.tickbin");
  }
  DataCenterProduct refused = single("EURUSD_2024.tickbin", tick_file);
  refused.download_url = closed;
  // A secure connection to a server that answers in plain text fails in the handshake.
  PlainTextReplier plain;
  DataCenterProduct handshake = single("EURUSD_2024.tickbin", tick_file);
  handshake.download_url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/files/EURUSD_2024.tickbin";
  struct Case {
    DataCenterProduct product;
    std::string error;
  };
  for (const Case& c : {Case{refused, "DATA_CENTER.NETWORK: 无法连接数据服务，请检查网络后重试"},
                        Case{handshake, "DATA_CENTER.NETWORK: 无法与数据服务建立安全连接（证书或加密握手失败），请检查系统时间和网络代理后重试"}}) {
    SCOPED_TRACE(c.error);
    logged().clear();
    auto r = download_product(env, c.product);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    ASSERT_FALSE(logged().empty());
    EXPECT_EQ(logged().back().rfind("transfer of 数据包 EURUSD_2024.tickbin failed: ", 0), 0u) << logged().back();
    EXPECT_GT(logged().back().size(), std::string("transfer of 数据包 EURUSD_2024.tickbin failed: ").size());
  }
  log::set_backend({});
}

}  // namespace
}  // namespace vd::data_center
