/*
 * Covers the rules that turn a product and its URLs into a package format, a download address and
 * local file names. Format detection reads the product's format text together with a file name
 * hint, taken from the package name or else from the URL. Download addresses and chunk paths are
 * then checked before they are joined to a base or a folder, with errors that carry the caller's
 * label or the chunk kind. Smaller tests pin Content-Range parsing and the removal of empty
 * folders.
 */
#include "data_center/package_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.hpp"

namespace vd::data_center {
namespace {

// Sets only the fields that format and name detection are tested on; the download URL is passed
// separately by each test.
DataCenterProduct product(std::optional<std::string> format, std::optional<std::string> package_name = std::nullopt) {
  DataCenterProduct p;
  p.symbol = "EURUSD";
  p.format = std::move(format);
  p.package_name = std::move(package_name);
  return p;
}

TEST(PackageRules, FormatDecisionAndNameHint) {
  struct Case {
    std::optional<std::string> format;
    std::optional<std::string> name;
    std::string url;
    std::optional<PackageFormat> expected;  // nullopt: refused
    std::string_view error;
  };
  // A recognised file suffix outranks the format text: "tickpack" with X.tickbin.zst is
  // TickbinZst. A plain .json name decides nothing, so manifest.json needs the format text. Words
  // must match whole, which makes "tickbins" ambiguous. A blank package name or an empty "file="
  // query value falls through to the next source, here the last segment of the URL path.
  const Case cases[] = {
      {"TickPack release", std::nullopt, "", PackageFormat::TickPack, ""},
      {"tickbin-zstd", std::nullopt, "", PackageFormat::TickbinZst, ""},
      {"M1 tickbin", std::nullopt, "", PackageFormat::Tickbin, ""},
      {"tickbins", std::nullopt, "", std::nullopt, kPackageAmbiguousText},
      {std::nullopt, "EURUSD_2024.tickbin.zst", "", PackageFormat::TickbinZst, ""},
      {std::nullopt, "EURUSD.csv", "", std::nullopt, kPackageUnsupportedText},
      {std::nullopt, "EURUSD.zip", "", std::nullopt, kPackageUnsupportedText},
      {std::nullopt, "manifest.json", "", std::nullopt, kPackageAmbiguousText},
      {"tickpack", "manifest.json", "", PackageFormat::TickPack, ""},
      {"tickpack", "X.tickbin.zst", "", PackageFormat::TickbinZst, ""},
      {std::nullopt, "  ", "https://h/d/EURUSD.tickbin?file=", PackageFormat::Tickbin, ""},
      {std::nullopt, std::nullopt, "https://h/d/x?package=EURUSD%20M1.tickbin", PackageFormat::Tickbin, ""},
  };
  for (const auto& c : cases) {
    auto r = detect_package_format(product(c.format, c.name), c.url);
    if (c.expected) {
      ASSERT_TRUE(r) << c.format.value_or("-") << " " << c.name.value_or("-") << ": " << r.error();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The hint is percent-decoded, so %20 comes back as a space; a path ending in a slash has no
  // last segment and gives no hint.
  EXPECT_EQ(package_file_name_hint(product(std::nullopt), "https://h/d/x?package=EURUSD%20M1.tickbin"), "EURUSD M1.tickbin");
  EXPECT_EQ(package_file_name_hint(product(std::nullopt), "https://h/d/"), std::nullopt);
  EXPECT_EQ(package_file_name_hint(product(std::nullopt), "not a url"), std::nullopt);
}

TEST(PackageRules, DownloadUrlsAndResolution) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://data.example.com/x.tickbin", ""},
      {"https://", "DATA_CENTER.DOWNLOAD_URL: empty host"},
      {"ftp://data.example.com/x", kDownloadUrlSchemeText.data()},
      {"http://data.example.com/x", kDownloadUrlSchemeText.data()},
      {"http://127.0.0.1:8080/x", ""},
      {"http://LOCALHOST/x", ""},
      {"http://[::1]/x", ""},
      {"http://127.0.0.2/x", kDownloadUrlSchemeText.data()},
  };
  for (const auto& [url, error] : cases) {
    auto r = validate_download_url(url);
    EXPECT_EQ(r ? std::string() : r.error(), error) << url;
  }
  auto base = net::parse_url("https://data.example.com/packs/EURUSD/manifest.json");
  // The reference replaces the last segment of the base, so manifest.json gives way to
  // chunks/a.qxchunk; surrounding spaces are trimmed first.
  auto ok = resolve_download_url(&*base, " chunks/a.qxchunk ", "DATA_CENTER.TICKPACK_CHUNK_URL");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->serialize(), "https://data.example.com/packs/EURUSD/chunks/a.qxchunk");
  // A scheme-relative reference would keep the base's scheme but switch to another host, so it is
  // refused before any joining.
  EXPECT_EQ(resolve_download_url(&*base, "//evil.example/x", "DATA_CENTER.TICKPACK_CHUNK_URL").error(),
            "DATA_CENTER.TICKPACK_CHUNK_URL: scheme-relative URL is not allowed");
  EXPECT_EQ(resolve_download_url(nullptr, "a.qxchunk", "DATA_CENTER.QXPACK_YEAR_URL").error(),
            "DATA_CENTER.QXPACK_YEAR_URL: relative URL without a base");
  // An absolute URL ignores the base yet must still pass the https rule, and the label is put in
  // front of that error.
  EXPECT_EQ(resolve_download_url(&*base, "http://example.com/a", "DATA_CENTER.TICKPACK_CHUNK_URL").error(),
            "DATA_CENTER.TICKPACK_CHUNK_URL: 数据包地址必须使用 https（本地回环除外）");
}

TEST(PackageRules, ChunkPathsStayInsideTheirFolder) {
  struct Case {
    ChunkRef chunk;
    ChunkKind kind;
    std::string download;  // path or error
    std::string install;   // path or error
  };
  const std::string tick_url = "DATA_CENTER.TICKPACK_CHUNK_URL: 分片下载路径不安全";
  const std::string tick_path = "DATA_CENTER.TICKPACK_CHUNK_PATH: 分片路径不安全";
  // The same chunk goes through both checks because their rules differ. "/chunks/a.qxchunk" may be
  // downloaded, as it resolves from the host root, but cannot be installed, as it would leave the
  // package folder. A non-blank install_file takes precedence over file, so "C:a.qxchunk" spoils
  // only the install path, while a blank one falls back to file.
  const Case cases[] = {
      {{"c1", " 2024/a.qxchunk ", ""}, ChunkKind::Tick, "2024/a.qxchunk", "2024/a.qxchunk"},
      {{"c1", "   ", ""}, ChunkKind::Tick, "DATA_CENTER.TICKPACK_CHUNK_FILE: c1 缺少 file",
       "DATA_CENTER.TICKPACK_CHUNK_FILE: c1 缺少 installFile"},
      {{"c1", "a/../b.qxchunk", ""}, ChunkKind::Tick, tick_url, tick_path},
      {{"c1", "a..b.qxchunk", ""}, ChunkKind::Tick, tick_url, tick_path},
      {{"c1", "a\\b.qxchunk", ""}, ChunkKind::Tick, tick_url, tick_path},
      {{"c1", "https://x/a", ""}, ChunkKind::Tick, tick_url, tick_path},
      {{"c1", "//x/a", ""}, ChunkKind::Tick, tick_url, tick_path},
      {{"c1", "C:/x/a", ""}, ChunkKind::Tick, tick_url, tick_path},
      {{"c1", "/chunks/a.qxchunk", ""}, ChunkKind::Tick, "/chunks/a.qxchunk", tick_path},
      {{"c1", "a.qxchunk", "C:a.qxchunk"}, ChunkKind::Tick, "a.qxchunk", tick_path},
      {{"c1", "a.qxchunk", "  "}, ChunkKind::Tick, "a.qxchunk", "a.qxchunk"},
      {{"b1", "x/../y", ""}, ChunkKind::Bar, "DATA_CENTER.TICKPACK_BAR_URL: Bar 分片下载路径不安全",
       "DATA_CENTER.TICKPACK_BAR_PATH: Bar 分片路径不安全"},
  };
  for (const auto& c : cases) {
    // Path and error are folded into one string, so a row fails both on a wrong path and on a
    // refusal with the wrong text.
    auto d = validate_chunk_download_path(c.chunk, c.kind);
    EXPECT_EQ(d ? *d : d.error(), c.download) << c.chunk.file;
    auto i = chunk_install_rel_path(c.chunk, c.kind);
    EXPECT_EQ(i ? *i : i.error(), c.install) << c.chunk.file << " / " << c.chunk.install_file;
  }
  // A part name joins the sanitised last segment of the file, a letter for the kind (t or b), the
  // sanitised lower-case id and ".part". With file "/" there is no last segment, so the id c/1
  // serves twice: c_1.t.c_1.part.
  const std::filesystem::path dl = "/repo/chunks/EURUSD.tickpack/.downloads";
  EXPECT_EQ(*chunk_part_path(dl, {"H1", "bars/h1/EURUSD.h1.qxbars.zst", ""}, ChunkKind::Bar),
            dl / "EURUSD.h1.qxbars.zst.b.h1.part");
  EXPECT_EQ(*chunk_part_path(dl, {"c/1", "/", ""}, ChunkKind::Tick), dl / "c_1.t.c_1.part");
  // Two chunks whose file names sanitise alike keep apart part files.
  EXPECT_NE(*chunk_part_path(dl, {"a", "x/EUR USD.qxchunk", ""}, ChunkKind::Tick),
            *chunk_part_path(dl, {"b", "y/EUR_USD.qxchunk", ""}, ChunkKind::Tick));
}

// The local path names what is kept on disk, the file name what is downloaded. They differ for zst
// packages, where EURUSD-2024.tickbin.zst is stored as EURUSD-2024.tickbin, and for tickpack,
// where the download is a JSON manifest.
TEST(PackageRules, LocalAndDownloadNames) {
  auto tickpack = product("tickpack");
  EXPECT_EQ(*local_package_path(tickpack, "", PackageFormat::TickPack), "EURUSD.tickpack");
  tickpack.symbol = "XAU/USD";
  EXPECT_EQ(*local_package_path(tickpack, "", PackageFormat::TickPack), "XAU_USD.tickpack");
  EXPECT_EQ(*package_file_name(tickpack, "https://h/p/manifest.json", PackageFormat::TickPack), "XAU_USD.tickpack.json");
  // Neither the product nor the URL offers a usable name here, so the name is built from the
  // symbol with the suffix _1Y.
  auto plain = product(std::nullopt);
  EXPECT_EQ(*local_package_path(plain, "https://h/x", PackageFormat::Tickbin), "EURUSD_1Y.tickbin");
  auto zst = product(std::nullopt, "EURUSD-2024.tickbin.zst");
  EXPECT_EQ(*local_package_path(zst, "", PackageFormat::TickbinZst), "EURUSD-2024.tickbin");
  EXPECT_EQ(*package_file_name(zst, "", PackageFormat::TickbinZst), "EURUSD-2024.tickbin.zst");
  // Suffixes are recognised in any case but keep their spelling, so .TICKBIN is not doubled; the
  // zst format only appends .zst.
  auto upper = product(std::nullopt, "data.TICKBIN");
  EXPECT_EQ(*local_package_path(upper, "", PackageFormat::Tickbin), "data.TICKBIN");
  EXPECT_EQ(*package_file_name(upper, "", PackageFormat::TickbinZst), "data.TICKBIN.zst");
  // Once the suffix is taken off nothing remains to name the file, and both functions refuse.
  auto bare = product(std::nullopt, ".tickbin");
  EXPECT_EQ(local_package_path(bare, "", PackageFormat::Tickbin).error(), kPackageNameText);
  EXPECT_EQ(package_file_name(bare, "", PackageFormat::Tickbin).error(), kPackageNameText);
}

TEST(PackageRules, ContentRangeHeaders) {
  const std::pair<const char*, std::optional<ContentRange>> cases[] = {
      {"bytes 100-199/1000", ContentRange{100, 1000}},
      {"bytes 100-199/*", ContentRange{100, std::nullopt}},
      {"bytes */1000", ContentRange{0, 1000}},
      {"  bytes 1-2/3  ", ContentRange{1, 3}},
      {"bytes +5-9/+10", ContentRange{5, 10}},
      {"bytes 5-/10", ContentRange{5, 10}},
      {"Bytes 100-199/1000", std::nullopt},
      {"bytes 100-199", std::nullopt},
      {"bytes -5/1000", std::nullopt},
      {"bytes 18446744073709551616-1/2", std::nullopt},
      {"bytes 1-2/18446744073709551616", std::nullopt},
      {"bytes 1-2/+", std::nullopt},
  };
  for (const auto& [header, expected] : cases) EXPECT_EQ(parse_content_range(header), expected) << header;
}

TEST(PackageRules, RemovesOnlyEmptyFolders) {
  vd::testing::TempDir dir;
  const auto full = dir.path() / "full";
  std::filesystem::create_directory(full);
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // folder is examined.
  std::ofstream(full / "f") << "x";
  // Success means that nothing went wrong, not that the folder is gone: a filled folder and a
  // missing one both count as success, while a regular file is an error.
  EXPECT_TRUE(remove_dir_if_empty(full));
  EXPECT_TRUE(std::filesystem::exists(full / "f"));
  EXPECT_TRUE(remove_dir_if_empty(dir.path() / "missing"));
  const auto empty = dir.path() / "empty";
  std::filesystem::create_directory(empty);
  EXPECT_TRUE(remove_dir_if_empty(empty));
  EXPECT_FALSE(std::filesystem::exists(empty));
  auto file = remove_dir_if_empty(full / "f");
  EXPECT_FALSE(file);
  EXPECT_TRUE(std::filesystem::exists(full / "f"));
}

}  // namespace
}  // namespace vd::data_center
