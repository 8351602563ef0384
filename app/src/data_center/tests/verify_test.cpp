/*
 * Pins down the checks that stand between a downloaded file and its installation: digests, package
 * size and file type, resumable part files, signatures and disk space. Several tests reuse one
 * product and change a field at a time, so the error that comes back also shows which check runs
 * first. Cases within a test therefore depend on the state left by the lines above them. File
 * cases work on real files in a temporary folder, while the signature cases sign their own text
 * and pass the matching public key in.
 */
#include "data_center/verify.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.hpp"
#include "test_files.hpp"
#include "data_center/normalize.hpp"
#include "signing.hpp"

namespace vd::data_center {
namespace {

using testing::digest;
using testing::read;
using testing::write;

namespace stdfs = std::filesystem;

constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";


TEST(Verify, DigestsOfBytesAndFiles) {
  vd::testing::TempDir dir;
  write(dir.path() / "empty", "");
  EXPECT_EQ(*sha256_file_hex(dir.path() / "empty"), kEmptyDigest);
  EXPECT_EQ(digest(""), kEmptyDigest);
  const std::string big(20000, 'q');
  write(dir.path() / "big", big);
  EXPECT_EQ(*sha256_file_hex(dir.path() / "big"), digest(big));
  // Searching backwards from position 0 makes this a starts-with test, so the system's own error
  // wording after the path is left open.
  EXPECT_EQ(sha256_file_hex(dir.path() / "none").error().rfind("open " + (dir.path() / "none").string() + ": ", 0), 0u);
  EXPECT_TRUE(digests_match(std::string(kEmptyDigest), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  EXPECT_FALSE(digests_match(std::string(kEmptyDigest), std::string(kEmptyDigest) + "0"));
}

TEST(Verify, PackageFileChecksInOrder) {
  vd::testing::TempDir dir;
  const auto file = dir.path() / "pkg";
  const std::string body = "0123456789";
  write(file, body);
  DataCenterProduct p;
  p.file_size = 10;
  // The digest is stored in upper case to show that the package check ignores letter case too.
  p.sha256 = ascii_upper(digest(body));
  EXPECT_TRUE(verify_downloaded_package_file(file, p));
  p.sha256 = digest("other");
  EXPECT_EQ(verify_downloaded_package_file(file, p).error(), kDownloadChecksumText);
  // The digest is still the wrong one set above, so getting the size error proves that size is
  // compared before the digest.
  p.file_size = 11;
  EXPECT_EQ(verify_downloaded_package_file(file, p).error(), "DATA_CENTER.DOWNLOAD_SIZE: 数据包大小不一致，期望 11，实际 10");
  p.file_size.reset();
  p.sha256.reset();
  EXPECT_TRUE(verify_downloaded_package_file(file, p));
  write(dir.path() / "empty", "");
  EXPECT_EQ(verify_downloaded_package_file(dir.path() / "empty", p).error(), kDownloadEmptyText);
  EXPECT_EQ(verify_downloaded_package_file(dir.path(), p).error(), kDownloadFileText);
  // The link points at a file that has just passed, so the refusal is due to the link itself.
  stdfs::create_symlink(file, dir.path() / "link");
  EXPECT_EQ(verify_downloaded_package_file(dir.path() / "link", p).error(), kDownloadFileText);
  // A sparse file just above the cap fails before any digest is computed.
  const auto huge = dir.path() / "huge";
  write(huge, "");
  stdfs::resize_file(huge, kMaxDownloadBytes + 1);
  p.sha256 = digest(body);
  EXPECT_EQ(verify_downloaded_package_file(huge, p).error(), kDownloadTooLargeText);
  stdfs::resize_file(huge, kMaxDownloadBytes);
  // The digest of the ten-byte body would fail here; without it, a file of exactly the cap passes,
  // so the limit is inclusive.
  p.sha256.reset();
  EXPECT_TRUE(verify_downloaded_package_file(huge, p));
}

TEST(Verify, PartFileReuse) {
  vd::testing::TempDir dir;
  const auto part = dir.path() / "x.part";
  const std::string full(1000, 'z');
  DataCenterProduct p;
  p.file_size = 1000;
  p.sha256 = digest(full);
  struct Case {
    std::string bytes;
    std::uint64_t keep;
    bool stays;
  };
  // Against an expected 1000 bytes, 400 are kept as the resume offset, 1200 are too many and
  // deleted, and a full 1000 stay only if the digest matches. An empty part is removed and counts
  // as 0.
  const Case cases[] = {
      {std::string(400, 'z'), 400, true},
      {std::string(1200, 'z'), 0, false},
      {full, 1000, true},
      {std::string(999, 'z') + "y", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    write(part, c.bytes);
    auto keep = find_reusable_package_file(part, p);
    ASSERT_TRUE(keep);
    EXPECT_EQ(*keep, c.keep) << c.bytes.size();
    EXPECT_EQ(stdfs::exists(part), c.stays) << c.bytes.size();
  }
  EXPECT_EQ(*find_reusable_package_file(dir.path() / "missing", p), 0u);
  // With neither size nor digest to compare against, all 5000 bytes are kept.
  DataCenterProduct unsized;
  write(part, std::string(5000, 'a'));
  EXPECT_EQ(*find_reusable_package_file(part, unsized), 5000u);
}

TEST(Verify, M1Packages) {
  auto m1 = [](std::optional<std::string> format, std::optional<std::string> name, std::optional<std::string> url) {
    DataCenterProduct p;
    p.format = std::move(format);
    p.package_name = std::move(name);
    p.download_url = std::move(url);
    return is_m1_package(p);
  };
  EXPECT_TRUE(m1("HistM1data", std::nullopt, std::nullopt));
  // As a format "m15" counts, whereas "_M15" in a package name below does not.
  EXPECT_TRUE(m1("m15", std::nullopt, std::nullopt));
  EXPECT_TRUE(m1(std::nullopt, "EURUSD_m1_2024.tickbin", std::nullopt));
  EXPECT_FALSE(m1(std::nullopt, "EURUSDm1.tickbin", std::nullopt));
  EXPECT_FALSE(m1(std::nullopt, "EURUSD_M15.tickbin", std::nullopt));
  // A name that is present but empty still hides the URL; the URL is consulted only when the name
  // is absent, as the next case shows.
  EXPECT_FALSE(m1(std::nullopt, "", "https://h/EURUSD_M1.tickbin"));
  EXPECT_TRUE(m1(std::nullopt, std::nullopt, "https://h/EURUSD_M1.tickbin"));
}

TEST(Verify, FreePracticePackageNeedsAValidSignature) {
  testing::TestSigner signer;
  const std::string key = signer.public_key_hex();
  const std::string sha = std::string(64, 'A');
  DataCenterProduct p;
  p.symbol = "EURUSD";
  p.source = kSourceFree;
  p.package_name = "EURUSD_M1.tickbin";
  p.file_size = 100;
  p.sha256 = sha;
  p.manifest_version = "v7";
  // The signed text is the version, a newline and the digest in lower case, although the product
  // carries it in upper case; the check must lower it before verifying.
  p.signature = signer.sign("v7\n" + std::string(64, 'a'));
  const std::string url = "https://dl.example.com/vodar-replay/free-data/recent/EURUSD_M1.tickbin";
  auto check = [&](const DataCenterProduct& q, const std::string& u = "https://dl.example.com/vodar-replay/free-data/recent/EURUSD_M1.tickbin",
                   PackageFormat f = PackageFormat::Tickbin) {
    auto r = verify_free_practice_package(q, u, f, "dl.example.com", key);
    // Reduces a result to the code before the first colon, with an empty string meaning success.
    return r ? std::string() : r.error().substr(0, r.error().find(':'));
  };
  EXPECT_EQ(check(p), "");
  EXPECT_EQ(check(p, url, PackageFormat::TickbinZst), "DATA_CENTER.FREE_PACKAGE_FORMAT");
  EXPECT_EQ(check(p, "https://evil.example.com/vodar-replay/free-data/recent/EURUSD_M1.tickbin"), "DATA_CENTER.FREE_PACKAGE_ORIGIN");
  EXPECT_EQ(check(p, "http://dl.example.com/vodar-replay/free-data/recent/EURUSD_M1.tickbin"), "DATA_CENTER.FREE_PACKAGE_ORIGIN");
  EXPECT_EQ(check(p, "https://dl.example.com/other/EURUSD_M1.tickbin"), "DATA_CENTER.FREE_PACKAGE_URL");
  EXPECT_EQ(check(p, "https://dl.example.com/vodar-replay/free-data/recent/GBPUSD_M1.tickbin"), "DATA_CENTER.FREE_PACKAGE_NAME");
  auto q = p;
  q.file_size.reset();
  EXPECT_EQ(check(q), "DATA_CENTER.FREE_PACKAGE_SIZE");
  q = p;
  q.sha256 = "abc";
  EXPECT_EQ(check(q), "DATA_CENTER.FREE_PACKAGE_SHA256");
  q = p;
  q.manifest_version.reset();
  EXPECT_EQ(check(q), "DATA_CENTER.FREE_PACKAGE_VERSION");
  // In turn: a signature over another version, base64 too short for a signature, text that is not
  // base64, and the right text signed by a different signer.
  for (std::string bad : {signer.sign("v8\n" + std::string(64, 'a')), std::string("AAAA"), std::string("not base64!"),
                          testing::TestSigner().sign("v7\n" + std::string(64, 'a'))}) {
    q = p;
    q.signature = bad;
    EXPECT_EQ(check(q), "DATA_CENTER.FREE_PACKAGE_SIGNATURE") << bad;
  }
  q = p;
  q.signature.reset();
  EXPECT_EQ(check(q), "DATA_CENTER.FREE_PACKAGE_SIGNATURE");
  // The built-in key is a valid key: a signature by another key fails on it.
  EXPECT_FALSE(ed25519_verify(kDataServicePublicKeyHex, "v7\n" + std::string(64, 'a'), *p.signature));
  // A source other than the free one skips these checks, so a foreign host and a missing signature
  // pass.
  q = p;
  q.source = "server";
  q.signature.reset();
  EXPECT_EQ(check(q, "https://anywhere.example.org/x.tickbin"), "");
}

TEST(Verify, DiskSpace) {
  vd::testing::TempDir dir;
  constexpr std::uint64_t kGiB = 1ULL << 30;
  // A 3 GiB package is reported as needing 5.0 GB, so 4 GiB free is refused and exactly 5 GiB is
  // accepted below.
  EXPECT_EQ(ensure_disk_space(dir.path() / "t", 3 * kGiB, 4 * kGiB).error(),
            "DATA_CENTER.DISK_SPACE: 磁盘空间不足。预计至少需要 5.0 GB，当前可用 4.0 GB。请更换数据目录或清理磁盘后继续。");
  EXPECT_NE(ensure_disk_space(dir.path() / "t", 3 * kGiB, 512).error().find("当前可用 512 B。"), std::string::npos);
  EXPECT_TRUE(ensure_disk_space(dir.path() / "t", 3 * kGiB, 5 * kGiB));
  // No free-space figure is passed here, and a zero or unknown size succeeds even for a folder
  // that does not exist.
  EXPECT_TRUE(ensure_disk_space("/proc/no/such/folder", 0));
  EXPECT_TRUE(ensure_disk_space("/proc/no/such/folder", std::nullopt));
  EXPECT_EQ(human_size(1536), "1.5 KB");
}

}  // namespace
}  // namespace vd::data_center
