#include "update_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include "common/fs.hpp"

namespace vd::updater {
namespace {

using net::testing::FakeRequest;
using net::testing::FakeResponse;
using nlohmann::json;

class UpdateDownload : public testing::UpdaterCommands {
 protected:
  void serve_installer(const std::string& bytes, FakeResponse shape = {}) {
    shape.body = bytes;
    serve([shape](const FakeRequest&) { return shape; });
  }
  std::string download(const json& package) { return call("jvr_download_update", {{"package", package}}); }
  std::filesystem::path updates() const { return tmp_.path() / "updates"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(updates(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string read(const std::filesystem::path& p) { return fs::read_file(p, 1 << 30).value(); }
  const std::string bytes_ = std::string(100'000, 'x') + "installer";
};

TEST_F(UpdateDownload, StreamsVerifiesAndRenamesWithProgress) {
  serve_installer(bytes_);
  json package = package_for(bytes_);
  package["sha256"] = [&] {
    std::string upper = package["sha256"];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }();
  const json reply = json::parse(download(package));
  const std::filesystem::path final_path = updates() / "vomar-setup.exe";
  EXPECT_EQ(reply["version"], "0.3.0");
  EXPECT_EQ(reply["path"], final_path.string());
  EXPECT_EQ(reply["fileName"], "vomar-setup.exe");
  EXPECT_EQ(reply["fileSize"], bytes_.size());
  EXPECT_EQ(reply["sha256"], testing::sha256_of(bytes_));  // lower case
  EXPECT_EQ(reply["signature"], package["signature"]);
  EXPECT_GT(reply["downloadedAtMs"].get<std::uint64_t>(), 0u);
  std::vector<std::string> keys;
  for (const auto& [k, _] : reply.items()) keys.push_back(k);
  EXPECT_EQ(files(), std::vector<std::string>{"vomar-setup.exe"});
  EXPECT_EQ(read(final_path), bytes_);

  const auto ev = events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.front(), json::parse(R"({"version":"0.3.0","downloadedBytes":0,"totalBytes":100009,"percent":0.0,"done":false,"error":null})"));
  EXPECT_EQ(ev.back(), json::parse(R"({"version":"0.3.0","downloadedBytes":100009,"totalBytes":100009,"percent":100.0,"done":true,"error":null})"));
  for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_GT(ev[i]["downloadedBytes"], ev[i - 1]["downloadedBytes"]);
    EXPECT_EQ(ev[i]["totalBytes"], 100009);
    EXPECT_LE(ev[i]["percent"].get<double>(), 100.0);
    EXPECT_EQ(ev[i]["done"], false);
  }
}

TEST_F(UpdateDownload, UnknownLengthReportsNoPercentUntilTheEnd) {
  FakeResponse shape;
  shape.declare_length = false;
  serve_installer(bytes_, shape);
  json package = package_for(bytes_);
  package.erase("fileSize");
  ASSERT_EQ(json::parse(download(package))["fileSize"], bytes_.size());
  const auto ev = events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_TRUE(ev.front()["totalBytes"].is_null());
  EXPECT_EQ(ev.front()["percent"], 0.0);
  EXPECT_TRUE(ev[1]["totalBytes"].is_null());
  EXPECT_TRUE(ev[1]["percent"].is_null());
  EXPECT_EQ(ev.back()["totalBytes"], bytes_.size());
  EXPECT_EQ(ev.back()["percent"], 100.0);
}

TEST_F(UpdateDownload, FailuresSendOneFailureEventAndLeaveNoNewFile) {
  const std::string other = bytes_ + "!";
  FakeResponse empty_declared;
  FakeResponse dropped;
  dropped.drop_after = 5000;
  struct Case {
    const char* name;
    std::string served;
    FakeResponse shape;
    std::function<void(json&)> change;
    std::string error;  // the text or its beginning
  } cases[] = {
      {"other bytes", other, {}, [](json& p) { p.erase("fileSize"); },
       "UPDATE.CHECKSUM_MISMATCH: expected " + testing::sha256_of(bytes_) + ", got " + testing::sha256_of(other)},
      // Digest and signature match the bytes; only the announced size is wrong.
      {"size differs", bytes_, {}, [](json& p) { p["fileSize"] = 100008; }, "UPDATE.SIZE_MISMATCH: expected 100008, got 100009"},
      {"empty body", "", empty_declared, [](json&) {}, "UPDATE.DOWNLOAD_SIZE: file size is out of range"},
      {"dropped connection", bytes_, dropped, [](json&) {}, "UPDATE.DOWNLOAD_STREAM: 127.0.0.1: "},
      {"missing file", bytes_, FakeResponse{404}, [](json&) {}, "UPDATE.DOWNLOAD_HTTP: unexpected response from 127.0.0.1: HTTP status 404"},
  };
  // An earlier installer of the same name survives a failed download.
  ASSERT_TRUE(fs::create_directories(updates()));
  std::ofstream(updates() / "vomar-setup.exe") << "earlier";
  for (auto& c : cases) {
    {
      std::lock_guard lock(events_mutex_);
      events_.clear();
    }
    FakeResponse shape = c.shape;
    if (shape.status == 200) {
      serve_installer(c.served, shape);
    } else {
      serve([shape](const FakeRequest&) { return shape; });
    }
    json package = package_for(bytes_);
    c.change(package);
    const std::string got = download(package);
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.name << ": " << got;
    const auto ev = events();
    ASSERT_FALSE(ev.empty()) << c.name;
    json failure = {{"version", "0.3.0"}, {"downloadedBytes", 0}, {"totalBytes", package.value("fileSize", json())},
                    {"percent", nullptr}, {"done", true}, {"error", got}};
    EXPECT_EQ(ev.back(), failure) << c.name;
    EXPECT_EQ(files(), std::vector<std::string>{"vomar-setup.exe"}) << c.name;
    EXPECT_EQ(read(updates() / "vomar-setup.exe"), "earlier") << c.name;
  }
}

TEST_F(UpdateDownload, RefusedPackagesSendNoEvent) {
  json not_newer = package_for(bytes_, "0.2.159");
  EXPECT_EQ(download(not_newer), "UPDATE.VERSION_NOT_NEWER: target version 0.2.159 must be newer than current version 0.2.159");
  json unsigned_package = package_for(bytes_);
  unsigned_package["signature"] = nullptr;
  EXPECT_EQ(download(unsigned_package), "UPDATE.SIGNATURE_REQUIRED: update package is missing a signature");
  json plain = package_for(bytes_);
  plain["downloadUrl"] = "http://example.com/setup.exe";
  EXPECT_EQ(download(plain), "UPDATE.URL_FORBIDDEN: update URLs must use HTTPS");
  json too_big = package_for(bytes_);
  too_big["fileSize"] = 536870913;
  EXPECT_EQ(download(too_big), "UPDATE.PACKAGE_INVALID: fileSize is out of range");
  EXPECT_EQ(download(json{{"version", "0.3.0"}}).rfind("invalid args `package` for command `jvr_download_update`: missing field", 0), 0u);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(std::filesystem::exists(updates()));
}

TEST_F(UpdateDownload, ALeftoverPartialFileIsReplacedAndNamesAreSanitised) {
  // A download torn down with the application leaves its temporary file;
  // the next download of the package starts it afresh.
  ASSERT_TRUE(fs::create_directories(updates()));
  std::ofstream(updates() / "setup.download") << "half of an older transfer";
  serve_installer(bytes_);
  json package = package_for(bytes_);
  package["fileName"] = "..\\..\\setup.exe";
  const json reply = json::parse(download(package));
  EXPECT_EQ(reply["path"], (updates() / "setup.exe").string());
  EXPECT_EQ(files(), std::vector<std::string>{"setup.exe"});
  EXPECT_EQ(read(updates() / "setup.exe"), bytes_);

  // A second download of the same version replaces the file at the end.
  const std::string newer = bytes_ + "v2";
  serve_installer(newer);
  json second = package_for(newer);
  second["fileName"] = "setup.exe";
  ASSERT_EQ(json::parse(download(second))["sha256"], testing::sha256_of(newer));
  EXPECT_EQ(read(updates() / "setup.exe"), newer);
  EXPECT_EQ(temporary_download_path("a/x"), std::filesystem::path("a/x.download"));
}

TEST_F(UpdateDownload, AnApplicationThatEndsMidTransferLeavesItsPartialFileForTheNextDownload) {
  serve_installer(bytes_);
  const json package = package_for(bytes_);
  // The application ends (here: its process dies) once some bytes are written.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    on_event_ = [](std::size_t seen) {
      if (seen == 2) ::_exit(42);
    };
    (void)download(package);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the download never reported progress";
  EXPECT_EQ(files(), std::vector<std::string>{"vomar-setup.download"});
  EXPECT_LT(read(updates() / "vomar-setup.download").size(), bytes_.size());

  const json reply = json::parse(download(package));
  EXPECT_EQ(reply["fileSize"], bytes_.size());
  EXPECT_EQ(files(), std::vector<std::string>{"vomar-setup.exe"});
  EXPECT_EQ(read(updates() / "vomar-setup.exe"), bytes_);
}

TEST_F(UpdateDownload, ATransferThatOutlastsTheTimeLimitLeavesNoFile) {
  FakeResponse slow;
  slow.bytes_per_second = 8'000;
  serve_installer(bytes_, slow);
  const std::string got = download(package_for(bytes_));
  EXPECT_EQ(got, "UPDATE.DOWNLOAD_STREAM: timeout while contacting 127.0.0.1");
  EXPECT_TRUE(files().empty());
  FakeResponse hang;
  hang.hang = true;
  serve([hang](const FakeRequest&) { return hang; });
  EXPECT_EQ(download(package_for(bytes_)), "UPDATE.DOWNLOAD_NETWORK: timeout while contacting 127.0.0.1");
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace vd::updater
