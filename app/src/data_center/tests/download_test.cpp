/*
 * Runs download_product against a local HTTP server and checks the result, the progress events and
 * the files left on disk. Bytes arrive in a .part file under temp, are checked against the
 * product's digest and end up under chunks, where a later call can reuse them. The fixture serves
 * a generated tick file, and a test swaps the handler to cut, alter or compress the answer. A
 * failed or cancelled transfer is followed by a second call, which must continue from the kept
 * part.
 */
#include "data_center/download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "common/testing/temp_dir.hpp"
#include "test_files.hpp"
#include "data_center/repository.hpp"
#include "data_center/verify.hpp"
#include "fake_http_server.hpp"
#include "project/paths.hpp"
#include "project/record.hpp"
#include "signing.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::data_center {
namespace {

using testing::digest;
using testing::tick_file_bytes;
using testing::read;
using testing::write;

namespace stdfs = std::filesystem;
using net::testing::FakeHttpServer;
using net::testing::FakeRequest;
using net::testing::FakeResponse;

// The order of the members matters: the server is declared after the handler and body it uses, so
// it is destroyed before them.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    body = tick_file_bytes(tmp.path(), 4000);
    env.app_dir = tmp.path() / "app";
    env.repository = tmp.path() / "repo" / "VomarReplayData";
    env.emit = [this](std::string_view name, std::string_view payload) {
      EXPECT_EQ(name, kProgressEvent);
      events.push_back(nlohmann::json::parse(payload));
    };
    // The fake server speaks plain HTTP, which is accepted for this host; the same scheme on
    // example.com is refused with kDownloadUrlSchemeText.
    env.official_host = "127.0.0.1";
  }

  // Size and digest come from body at the time of the call, so a test that replaces body must do
  // so first. The lower-case symbol shows that results and events report it as EURUSD.
  DataCenterProduct product(const std::string& path) {
    DataCenterProduct p;
    p.symbol = "eurusd";
    p.download_url = server.url(path);
    p.file_size = body.size();
    p.sha256 = digest(body);
    p.digits = 3;
    return p;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["status"]);
    return out;
  }

  vd::testing::TempDir tmp;
  std::string body;
  // Reads body through the fixture at each request, so a replaced body is served without a new
  // handler.
  std::function<FakeResponse(const FakeRequest&)> handler = [this](const FakeRequest& req) {
    return net::testing::serve_bytes(body, req);
  };
  // The extra lambda looks up handler anew for each request, which lets a test swap it while the
  // server keeps its port. Swap it between downloads, since no lock guards it here.
  FakeHttpServer server{[this](const FakeRequest& req) { return handler(req); }};
  DownloadEnvironment env;
  std::vector<nlohmann::json> events;
};

TEST_F(DownloadTest, InstallsATickFileWritesItsProjectAndReusesIt) {
  auto r = download_product(env, product("/files/EURUSD_M1.tickbin"));
  ASSERT_TRUE(r) << r.error();
  const auto installed = env.repository / "chunks" / "EURUSD_M1.tickbin";
  EXPECT_EQ(r->tickbin_path, installed.string());
  EXPECT_EQ(read(installed), body);
  EXPECT_FALSE(r->reused);
  EXPECT_EQ(r->to_json().rfind(R"({"projectFilePath":")", 0), 0u);
  EXPECT_NE(r->to_json().find(R"("symbol":"EURUSD","reused":false,"dataFormat":"tickbin"})"), std::string::npos) << r->to_json();
  EXPECT_TRUE(tickbin::TickFile::open(installed));

  auto record = project::ProjectDiskState::deserialize(read(r->project_file_path));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->tickbin_path, installed.string());
  // The product's 3 digits give a point size of 10^-3, or 0.001.
  EXPECT_EQ(record->account_settings.cost_model.point_size, 0.001);
  EXPECT_GT(record->updated_at_ms, 0u);
  EXPECT_EQ(stdfs::path(r->project_file_path), project::project_file_path_for(env.app_dir, installed.string()));

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["percent"], 100.0);
  EXPECT_EQ(events.back()["symbol"], "EURUSD");

  // An unchanged request count proves that the second call was answered from disk without touching
  // the network.
  const auto requests = server.requests().size();
  auto again = download_product(env, product("/files/EURUSD_M1.tickbin"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->reused);
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_TRUE(stdfs::is_empty(env.repository / "temp"));
}

TEST_F(DownloadTest, ResumesAfterADroppedConnection) {
  int calls = 0;
  handler = [&](const FakeRequest& req) {
    auto r = net::testing::serve_bytes(body, req);
    // Just the first answer is cut, after 30000 bytes; the retry is served normally from the range
    // it asks for.
    if (++calls == 1) r.drop_after = 30000;
    return r;
  };
  auto first = download_product(env, product("/files/EURUSD_M1.tickbin"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().rfind("DATA_CENTER.READ: ", 0), 0u) << first.error();
  EXPECT_EQ(stdfs::file_size(env.repository / "temp" / "EURUSD_M1.tickbin.part"), 30000u);
  EXPECT_EQ(statuses().back(), "failed");

  auto second = download_product(env, product("/files/EURUSD_M1.tickbin"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(server.requests().back().range_start, 30000u);
  // Comparing the whole file shows that the two pieces were joined without a gap or an overlap.
  EXPECT_EQ(read(env.repository / "chunks" / "EURUSD_M1.tickbin"), body);
}

TEST_F(DownloadTest, AServerThatIgnoresTheRangeRestartsThePartFile) {
  // Stands in for an earlier run that stopped at 5000 bytes.
  write(env.repository / "temp" / "EURUSD_M1.tickbin.part", body.substr(0, 5000));
  handler = [&](const FakeRequest&) {
    FakeResponse r;
    r.body = body;  // 200 with everything
    return r;
  };
  auto r = download_product(env, product("/files/EURUSD_M1.tickbin"));
  ASSERT_TRUE(r) << r.error();
  // The client did ask to continue at 5000, yet got the full body. Appending it would leave a file
  // 5000 bytes too long, so the part has to be started over.
  EXPECT_EQ(server.requests().back().range_start, 5000u);
  EXPECT_EQ(read(env.repository / "chunks" / "EURUSD_M1.tickbin"), body);
}

TEST_F(DownloadTest, TamperedOrUnprovablePackagesAreRefused) {
  handler = [&](const FakeRequest& req) {
    std::string tampered = body;
    // Flipping one bit keeps the size right, so the digest is what exposes the change.
    tampered[200] ^= 1;
    return net::testing::serve_bytes(tampered, req);
  };
  auto r = download_product(env, product("/files/EURUSD_M1.tickbin"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDownloadChecksumText);
  EXPECT_FALSE(stdfs::exists(env.repository / "chunks" / "EURUSD_M1.tickbin"));
  // The part must go too: a later run would otherwise continue from bytes that already failed the
  // check.
  EXPECT_FALSE(stdfs::exists(env.repository / "temp" / "EURUSD_M1.tickbin.part"));

  auto no_digest = product("/files/EURUSD_M1.tickbin");
  no_digest.sha256.reset();
  EXPECT_EQ(download_product(env, no_digest).error(), kMissingSha256Text);
  auto plain_http = product("/x.tickbin");
  plain_http.download_url = "http://example.com/x.tickbin";
  EXPECT_EQ(download_product(env, plain_http).error(), kDownloadUrlSchemeText);
  auto missing = product("/missing.tickbin");
  handler = [](const FakeRequest&) { return FakeResponse{404}; };
  EXPECT_EQ(download_product(env, missing).error(), "DATA_CENTER.HTTP_404");
}

TEST_F(DownloadTest, CompressedPackageIsCheckedBeforeAndAfterDecompression) {
  const std::string packed = testing::zstd_of(body);
  handler = [&](const FakeRequest& req) { return net::testing::serve_bytes(packed, req); };
  auto p = product("/files/EURUSD-2024.tickbin.zst");
  p.file_size = packed.size();
  // Two digests are in play: sha256 covers the compressed bytes as sent, tickbin_sha256 the tick
  // file after unpacking. The installed name loses its .zst ending.
  p.sha256 = digest(packed);
  p.tickbin_sha256 = digest(body);
  auto r = download_product(env, p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read(env.repository / "chunks" / "EURUSD-2024.tickbin"), body);
  EXPECT_TRUE(stdfs::is_empty(env.repository / "temp"));

  p.tickbin_sha256 = digest("something else");
  // With no installed file there is nothing to reuse, so the call must unpack again and meet the
  // wrong inner digest. The absence check below also depends on this removal.
  stdfs::remove(env.repository / "chunks" / "EURUSD-2024.tickbin");
  EXPECT_EQ(download_product(env, p).error(), "DATA_CENTER.PACKAGE_CHECKSUM: 本地数据包校验失败");
  EXPECT_FALSE(stdfs::exists(env.repository / "chunks" / "EURUSD-2024.tickbin"));
}

TEST_F(DownloadTest, FreePracticePackagesNeedTheServiceSignature) {
  testing::TestSigner signer;
  env.public_key_hex = signer.public_key_hex();
  auto p = product("/vodar-replay/free-data/recent/EURUSD_M1.tickbin");
  p.source = kSourceFree;
  p.package_name = "EURUSD_M1.tickbin";
  p.manifest_version = "2026.12";
  // The signed text is the manifest version, a newline and the package digest. This signer is not
  // the one whose public key is in env, so the text is right and the key is wrong.
  p.signature = testing::TestSigner().sign("2026.12\n" + digest(body));
  auto refused = download_product(env, p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("DATA_CENTER.FREE_PACKAGE_SIGNATURE: ", 0), 0u);
  // The signature is checked before anything is fetched.
  EXPECT_TRUE(server.requests().empty());

  p.signature = signer.sign("2026.12\n" + digest(body));
  auto ok = download_product(env, p);
  ASSERT_TRUE(ok) << ok.error();
}

TEST_F(DownloadTest, CancelStopsTheTransferAndKeepsThePartFile) {
  body = tick_file_bytes(tmp.path(), 200000);  // large enough to arrive in many pieces
  // The user cancels once the first bytes have arrived.
  auto emit = env.emit;
  // The saved copy of the callback runs first, so events.back() is the event being reported.
  // Calling env.emit in here would recurse.
  env.emit = [&, emit](std::string_view name, std::string_view payload) {
    emit(name, payload);
    // The window between the first byte and half the body leaves data still to come when the
    // cancel lands. Several events may fall inside it, each cancelling again.
    if (events.back()["status"] == "downloading" && events.back()["downloadedBytes"].get<std::uint64_t>() > 0 &&
        events.back()["downloadedBytes"].get<std::uint64_t>() < body.size() / 2) {
      EXPECT_TRUE(cancel_download(" eurusd "));
    }
  };
  ASSERT_TRUE(cancel_download("EURUSD"));  // made before the request: spent when it starts
  auto r = download_product(env, product("/files/EURUSD_M1.tickbin"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDownloadCancelledText);
  EXPECT_EQ(statuses().back(), "cancelled");
  const auto part = env.repository / "temp" / "EURUSD_M1.tickbin.part";
  ASSERT_TRUE(stdfs::exists(part));
  // How much arrives before the cancel takes effect depends on timing, so the size is measured
  // here and compared with the range of the next request.
  const auto kept = stdfs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, body.size());
  // The cancelling callback must be removed, or a resumed run still below half the body would be
  // cancelled as well.
  env.emit = emit;

  auto resumed = download_product(env, product("/files/EURUSD_M1.tickbin"));
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(server.requests().back().range_start, kept);
  EXPECT_EQ(read(env.repository / "chunks" / "EURUSD_M1.tickbin"), body);
}

}  // namespace
}  // namespace vd::data_center
