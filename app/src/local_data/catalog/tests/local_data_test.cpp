/*
 * Checks how local market data is found and described: comparing paths, recognising packages,
 * deciding which files the repository manages, reading symbols and tick counts, and adding up
 * sizes. The helpers build small inputs on disk, either a real tick file through the writer or a
 * package that is mostly a manifest. Many tests are tables whose rows each fix one rule, so a new
 * rule usually means a new row. Expected counts and times follow from the helper data, and
 * changing a helper changes those expectations too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "local_data/catalog/local_data.hpp"
#include "catalog_fixture.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::local_data {
namespace {

using catalog::test::write_text;
using nlohmann::ordered_json;

// A v4-local package described by its manifest alone (no chunk is opened).
ordered_json columnar_manifest(const std::string& symbol = "XAUUSD") {
  // Chunk b has no firstNs or lastNs, so the reader must fall back to its chunk bounds. Together
  // the chunks hold 5 + 7 = 12 ticks, running from 110 (a's firstNs) to 400 (b's endNs).
  return {{"version", "tickpack-v1"},
          {"tickpackVersion", "v4-local"},
          {"symbol", symbol},
          {"digits", 2},
          {"priceScale", 100},
          {"chunks",
           {{{"id", "a"}, {"file", "ticks/a.qxchunk"}, {"startNs", 100}, {"endNs", 200}, {"firstNs", 110}, {"lastNs", 190}, {"tickCount", 5}},
            {{"id", "b"}, {"file", "ticks/b.qxchunk"}, {"startNs", 300}, {"endNs", 400}, {"tickCount", 7}}}}};
}

void write_package(const stdfs::path& dir, const ordered_json& manifest) {
  write_text(dir / "manifest.json", manifest.dump(2));
}

// The ticks lie one nanosecond apart from 1000 on. A failed ASSERT leaves only this helper, and
// the calling test carries on.
void write_tick_file(const stdfs::path& path, const std::string& symbol, std::size_t ticks) {
  stdfs::create_directories(path.parent_path());
  auto w = tickbin::TickbinWriter::create(path, symbol, 5);
  ASSERT_TRUE(w);
  for (std::size_t i = 0; i < ticks; ++i) {
    ASSERT_TRUE(w->append({static_cast<std::int64_t>(1000 + i), 1.1, 1.2}));
  }
  ASSERT_TRUE(std::move(*w).finish());
}

void set_mtime_ms(const stdfs::path& p, std::int64_t ms, bool follow = true) {
  // Splits milliseconds into seconds and nanoseconds: 1'700'000'000'123 becomes 1'700'000'000 s
  // and 123'000'000 ns. A negative time must be a whole number of seconds, since the remainder
  // would otherwise be negative. With follow off, a link's own time is set, not its target's.
  const struct timespec t[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
  ::utimensat(AT_FDCWD, p.c_str(), t, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

TEST(LocalDataPathKey, Table) {
  // Outer blanks go, including U+3000, and a final "/manifest.json" in any letter case is dropped
  // so that a package and its manifest share one key. The name must follow a slash and end the
  // path, and a manifest in the root leaves "/" instead of an empty key.
  const std::pair<std::string, std::string> cases[] = {
      {"  /repo/EURUSD.tickpack/manifest.json \t", "/repo/EURUSD.tickpack"},
      {"\\repo\\EURUSD.tickpack\\MANIFEST.JSON", "/repo/EURUSD.tickpack"},
      {"/repo/EURUSD.tickpack", "/repo/EURUSD.tickpack"},
      {"/manifest.json", "/"},
      {"manifest.json", "manifest.json"},
      {"/repo/manifest.json.bak", "/repo/manifest.json.bak"},
      {"\u3000/repo/a.tickbin\u3000", "/repo/a.tickbin"},
  };
  for (const auto& [in, key] : cases) EXPECT_EQ(local_data_path_key(in), key) << in;
  EXPECT_NE(local_data_path_key("/repo/A.tickbin"), local_data_path_key("/repo/a.tickbin"));
}

TEST(SameLocalData, KeysOrCanonicalForms) {
  testing::TempDir dir;
  write_text(dir / "data" / "a.tickbin", "x");
  stdfs::create_directory_symlink(dir / "data", dir / "alias");
  const std::string a = (dir / "data" / "a.tickbin").string();
  // The keys differ here, so the match must come from resolving the link.
  EXPECT_TRUE(same_local_data_path(a, (dir / "alias" / "a.tickbin").string()));
  EXPECT_TRUE(same_local_data_path(a, (dir / "data" / "." / "a.tickbin").string()));
  EXPECT_TRUE(same_local_data_path((dir / "data").string() + "/", (dir / "alias").string()));
  // No file of that name exists beside a.tickbin on a case-sensitive file system, and the keys
  // keep their case.
  EXPECT_FALSE(same_local_data_path(a, (dir / "data" / "A.tickbin").string()));
  // A file that no longer exists is the same only by its key.
  EXPECT_TRUE(same_local_data_path("/gone/x.tickbin", " /gone/x.tickbin"));
  // Keys do not fold "/./", and a missing file cannot be resolved to settle the matter.
  EXPECT_FALSE(same_local_data_path("/gone/x.tickbin", "/gone/./x.tickbin"));
}

TEST(LocalTickpackDir, Table) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string manifest;  // empty: no manifest file
    bool expected;
  };
  // A package needs one recognised format mark and a symbol that is not blank. Marks are compared
  // without regard to case, outer blanks or dashes against underscores. When both spellings of a
  // key are present the camel-case one decides, so "v3" hides a valid snake-case "v4-local".
  const Case cases[] = {
      {"row package", R"({"version":"TickPack-V1","symbol":"EURUSD"})", true},
      {"v4-local", R"({"version":"x","tickpack_version":"V4-LOCAL","symbol":"EURUSD"})", true},
      {"chunk format with dashes", R"({"chunk_format":" QXCHUNK-V4-COLUMNAR ","symbol":"EURUSD"})", true},
      {"camel key wins over snake", R"({"tickpackVersion":"v3","tickpack_version":"v4-local","symbol":"X"})", false},
      {"no symbol", R"({"version":"tickpack-v1"})", false},
      {"blank symbol", R"({"version":"tickpack-v1","symbol":" "})", false},
      {"unknown format", R"({"version":"v9","chunkFormat":"zip","symbol":"X"})", false},
      {"not an object", R"([1])", false},
      {"not JSON", "{", false},
      {"no manifest", "", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder, so the one without a manifest cannot find an earlier case's
    // file.
    const auto pkg = dir / ("p" + std::to_string(i++));
    stdfs::create_directories(pkg);
    if (!c.manifest.empty()) write_text(pkg / "manifest.json", c.manifest);
    EXPECT_EQ(is_local_tickpack_dir(pkg), c.expected) << c.name;
  }
  write_text(dir / "real" / "manifest.json", R"({"version":"tickpack-v1","symbol":"X"})");
  stdfs::create_directory_symlink(dir / "real", dir / "link");
  // The real folder passes, which shows that the refusal of the link below is due to the link and
  // not to the manifest.
  EXPECT_TRUE(is_local_tickpack_dir(dir / "real"));
  EXPECT_FALSE(is_local_tickpack_dir(dir / "link"));
  EXPECT_FALSE(is_local_tickpack_dir(dir / "real" / "manifest.json"));
}

TEST(RepositoryManagedData, Table) {
  testing::TempDir app;
  // A second temporary folder keeps the repository outside the app folder, so two separate roots
  // result.
  testing::TempDir outside;
  const auto repo = outside.path() / "VomarReplayData";
  write_text(repo / "EURUSD.TICKBIN", "x");
  write_text(repo / "sub" / ".tickbin", "x");
  write_text(repo / "notes.txt", "x");
  write_package(repo / "XAU.tickpack", columnar_manifest());
  write_text(repo / "plain" / "file", "x");
  write_text(outside / "elsewhere.tickbin", "x");
  write_text(app / "projects" / "old.tickbin", "x");
  const auto roots = local_data_roots(app.path(), repo);
  ASSERT_EQ(roots.size(), 2u);
  // Managed data must exist, lie below a root and be a tick file or a package. The extension may
  // be upper case, but ".tickbin" alone is a name without an extension. The root itself is not
  // data, and a proper tick file outside both roots stays unmanaged.
  const std::pair<stdfs::path, bool> cases[] = {
      {repo / "EURUSD.TICKBIN", true},
      {repo / "XAU.tickpack", true},
      {app / "projects" / "old.tickbin", true},
      {repo / "missing.tickbin", false},
      {repo / "sub" / ".tickbin", false},
      {repo / "notes.txt", false},
      {repo / "plain", false},
      {repo, false},
      {outside / "elsewhere.tickbin", false},
  };
  for (const auto& [path, managed] : cases) EXPECT_EQ(is_repository_managed_data(roots, path), managed) << path;
}

TEST(LocalDataRoots, RepositoryInsideTheAppFolderGivesOneRoot) {
  EXPECT_EQ(local_data_roots("/home/u/app", "/home/u/app/VomarReplayData"), std::vector<stdfs::path>{"/home/u/app"});
  EXPECT_EQ(local_data_roots("/home/u/app", "/home/u/app/"), std::vector<stdfs::path>{"/home/u/app"});
  // "/home/u/application" begins with the text "/home/u/app" but is no folder inside it, so paths
  // must be compared by whole components.
  EXPECT_EQ(local_data_roots("/home/u/app", "/home/u/application"),
            (std::vector<stdfs::path>{"/home/u/app", "/home/u/application"}));
}

TEST(MarketDataMeta, TickFilesAndPackages) {
  testing::TempDir dir;
  write_tick_file(dir / "EURUSD.tickbin", "EURUSD", 3);
  auto tick = read_market_data_meta(dir / "EURUSD.tickbin");
  ASSERT_TRUE(tick) << tick.error();
  EXPECT_EQ(tick->meta.format, tickbin::MarketDataFormat::TickBin);
  EXPECT_EQ(tick->meta.symbol, "EURUSD");
  EXPECT_EQ(tick->meta.tick_count, 3u);
  EXPECT_EQ(tick->meta.first_ns, 1000);
  // A header of 128 bytes plus three ticks of 24 bytes each (a 64-bit time and two doubles) makes
  // 200 bytes.
  EXPECT_EQ(tick->size_bytes, 128u + 3 * 24);

  const auto pkg = dir / "XAU.tickpack";
  write_package(pkg, columnar_manifest());
  // Only chunk a gets a file, and its content is no real chunk. The facts must therefore come from
  // the manifest, without opening chunks.
  write_text(pkg / "ticks" / "a.qxchunk", std::string(10, 'a'));
  for (const auto& path : {pkg, pkg / "MANIFEST.JSON"}) {
    // The first pass reads the folder with the lower-case name. The rename comes only in the
    // second, so the order of the two paths matters.
    if (path.filename() == "MANIFEST.JSON") stdfs::rename(pkg / "manifest.json", path);
    auto facts = read_market_data_meta(path);
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(facts->meta.format, tickbin::MarketDataFormat::TickPack);
    EXPECT_EQ(facts->meta.symbol, "XAUUSD");
    EXPECT_EQ(facts->meta.digits, 2u);
    EXPECT_EQ(facts->meta.tick_count, 12u);
    EXPECT_EQ(facts->meta.first_ns, 110);
    EXPECT_EQ(facts->meta.last_ns, 400);
  }
}

TEST(MarketDataMeta, Failures) {
  testing::TempDir dir;
  write_text(dir / "short.tickbin", "abc");
  write_text(dir / "bad" / "manifest.json", R"({"version":"tickpack-v1","symbol":"X","digits":5,"chunks":[]})");
  // Each text names the failing step and the path before the cause, and only this beginning is
  // compared.
  const std::pair<stdfs::path, std::string> cases[] = {
      {dir / "missing.tickbin", "open tickbin " + (dir / "missing.tickbin").string() + ": io: No such file or directory"},
      {dir / "short.tickbin", "open tickbin " + (dir / "short.tickbin").string() + ": invalid header: file smaller than header"},
      {dir / "bad" / "manifest.json",
       "inspect tickpack " + (dir / "bad" / "manifest.json").string() + ": invalid tickpack: manifest has no chunks"},
  };
  for (const auto& [path, start] : cases) {
    auto r = read_market_data_meta(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().rfind(start, 0), 0u) << r.error();
  }
  // The symbol falls back to the file name.
  EXPECT_EQ(symbol_for_data_path(dir / "short_gbpjpy.tickbin"), "GBPJPY");
  // The header says USDCHF and the name AUDUSD; a readable header wins.
  write_tick_file(dir / "x_audusd.tickbin", "USDCHF", 1);
  EXPECT_EQ(symbol_for_data_path(dir / "x_audusd.tickbin"), "USDCHF");
}

TEST(SymbolFromFileName, Table) {
  // Digits and punctuation end a run of letters: "ger30" gives GER and "usd-jpy" gives USD. Single
  // letters are too short and thirteen are too many, so "abcdefghijklm_usd" moves on to USD. With
  // no usable run the answer is EURUSD. The leading dot of ".hidden" is ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"eurusd_ticks_2023.csv", "EURUSD"}, {"data_gbpjpy.csv", "GBPJPY"},   {"btc.csv", "BTC"},
      {"ger30_2024.csv", "GER"},           {"a1b2.csv", "EURUSD"},          {"abcdefghijklm_usd.csv", "USD"},
      {"20240101.csv", "EURUSD"},          {"abcdefghijklm.csv", "EURUSD"}, {"/dir/xauusd", "XAUUSD"},
      {".hidden", "HIDDEN"},               {"/", "EURUSD"},                 {"usd-jpy.csv", "USD"},
  };
  for (const auto& [name, symbol] : cases) EXPECT_EQ(symbol_from_file_name(name), symbol) << name;
}

TEST(PathSize, FilesFoldersAndLinks) {
  testing::TempDir dir;
  const auto pkg = dir / "pkg";
  write_text(pkg / "a", std::string(10, 'a'));
  write_text(pkg / "sub" / "b", std::string(5, 'b'));
  write_text(dir / "big" / "huge", std::string(1000, 'h'));
  // The link leads to 1000 bytes outside the package. Following it would inflate the size, and a
  // link back to a parent folder could recurse without end.
  stdfs::create_directory_symlink(dir / "big", pkg / "junction");
  set_mtime_ms(pkg / "a", 1'700'000'000'123);
  set_mtime_ms(pkg / "sub" / "b", 1'600'000'000'000);
  set_mtime_ms(pkg / "junction", 1'500'000'000'000, false);
  set_mtime_ms(pkg, 1'800'000'000'000);  // the folder's own time does not count

  auto size = path_size_bytes(pkg);
  ASSERT_TRUE(size) << size.error();
  // A symbolic link's own size is the length of the target path stored in it.
  const auto link_size = stdfs::read_symlink(pkg / "junction").string().size();
  // 10 bytes from a, 5 from sub/b, and the link itself.
  EXPECT_EQ(size->size_bytes, 15u + link_size);
  // The newest entry counts: a's time is later than those of b and the link.
  EXPECT_EQ(size->modified_ms, 1'700'000'000'123u);

  auto file = path_size_bytes(pkg / "a");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, (PathSize{10, 1'700'000'000'123}));

  stdfs::create_directories(dir / "empty");
  // Without entries there is no size and no time to take over, so both stay zero.
  EXPECT_EQ(path_size_bytes(dir / "empty").value(), PathSize{});

  set_mtime_ms(pkg / "a", -5000);
  // Five seconds before 1970 cannot be held in an unsigned value, so it becomes 0 instead of
  // wrapping to a huge time.
  EXPECT_EQ(path_size_bytes(pkg / "a").value().modified_ms, 0u);

  auto missing = path_size_bytes(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("metadata " + (dir / "nope").string() + ": No such file", 0), 0u) << missing.error();
}

TEST(PathSize, SizesSaturate) {
  // Three below the maximum, so adding the file's five bytes would wrap round to 1; the total must
  // stop at the maximum instead.
  PathSize total{std::numeric_limits<std::uint64_t>::max() - 3, 0};
  testing::TempDir dir;
  write_text(dir / "f", "12345");
  ASSERT_TRUE(add_directory_size(dir.path(), total));
  EXPECT_EQ(total.size_bytes, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace vd::local_data
