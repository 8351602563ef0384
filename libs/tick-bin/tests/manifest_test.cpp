/*
 * Feeds small JSON manifests to `Manifest` and compares the results, mostly down to the exact
 * error text. Parsing checks the JSON shape, validation then applies the content rules in a fixed
 * order and reports the first broken one, and the summary condenses the chunk list. Most
 * validation cases change one thing in a valid base manifest, so the text names the rule under
 * test. Chunk paths and the row or columnar choice are tested on hand-filled structs, without
 * JSON.
 */
#include "tick_bin/manifest.hpp"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"
#include "tickpack_fixtures.hpp"

namespace vd::tickbin {
namespace {

using packtest::ordered_json;

ordered_json base_manifest() {
  return {{"version", "tickpack-v1"},
          {"symbol", "EURUSD"},
          {"digits", 5},
          {"chunks", {{{"id", "c1"}, {"file", "c1.qxchunk"}, {"startNs", 0}, {"endNs", 10}, {"tickCount", 1}}}}};
}

// Folds parse and validate into one comparable string. The parse prefix keeps a JSON shape error
// from passing for a rule error: a case that expects `invalid tickpack: ...` also proves that the
// edited manifest still parsed.
std::string validation_of(const ordered_json& m) {
  auto parsed = Manifest::parse(m.dump());
  if (!parsed) return "parse: " + parsed.error().display();
  auto r = parsed->validate();
  return r ? "ok" : r.error().display();
}

struct ManifestCase {
  const char* name;
  std::function<void(ordered_json&)> edit;
  std::string expected;  // display text, or "ok"
};

TEST(Manifest, ValidationMessagesInRuleOrder) {
  // Builds a further chunk for the duplicate cases. Both duplicates differ from c1 in letter case
  // alone (id C1, path C1.qxchunk), so they show that uniqueness ignores case while the message
  // keeps the spelling given.
  auto chunk = [](const char* id, const char* file) {
    return ordered_json{{"id", id}, {"file", file}, {"startNs", 0}, {"endNs", 1}, {"tickCount", 0}};
  };
  // Limits are tested on both sides: digits 10 passes and 11 fails, an id of 120 bytes passes and
  // one of 121 fails. Blank text is not treated alike everywhere: a blank installFile falls back
  // to file, but a chunkFormat of spaces is rejected and printed untrimmed.
  const std::vector<ManifestCase> cases = {
      {"valid", [](auto&) {}, "ok"},
      {"capital V", [](auto& m) { m["version"] = "tickpack-V1"; }, "invalid tickpack: unsupported manifest version tickpack-V1"},
      {"formatVersion null", [](auto& m) { m["formatVersion"] = nullptr; }, "ok"},
      {"formatVersion 1", [](auto& m) { m["formatVersion"] = 1; }, "ok"},
      {"formatVersion 2", [](auto& m) { m["formatVersion"] = 2; }, "invalid tickpack: unsupported formatVersion Some(2)"},
      {"blank symbol", [](auto& m) { m["symbol"] = "   "; }, "invalid tickpack: missing symbol"},
      {"ideographic space symbol", [](auto& m) { m["symbol"] = "\u3000"; }, "invalid tickpack: missing symbol"},
      {"digits 10", [](auto& m) { m["digits"] = 10; }, "ok"},
      {"digits 11", [](auto& m) { m["digits"] = 11; }, "invalid tickpack: unreasonable digits 11"},
      {"chunkFormat spaces", [](auto& m) { m["chunkFormat"] = "   "; }, "invalid tickpack: unsupported chunkFormat    "},
      {"chunkFormat v5", [](auto& m) { m["chunkFormat"] = "v5"; }, "invalid tickpack: unsupported chunkFormat v5"},
      {"chunkFormat legacy", [](auto& m) { m["chunkFormat"] = "Legacy"; }, "ok"},
      {"columnar without tickpackVersion", [](auto& m) { m["chunkFormat"] = "v4_columnar"; },
       "invalid tickpack: v4 columnar chunks require tickpackVersion v4-local"},
      {"columnar with spaced tickpackVersion",
       [](auto& m) {
         m["chunkFormat"] = "v4_columnar";
         // The version is matched without trimming, so the leading space makes it a different
         // version. Letter case does not matter, as V4-LOCAL in the next case shows.
         m["tickpackVersion"] = " v4-local";
       },
       "invalid tickpack: v4 columnar chunks require tickpackVersion v4-local"},
      {"columnar without priceScale", [](auto& m) { m["tickpackVersion"] = "V4-LOCAL"; },
       "invalid tickpack: v4-local manifest requires positive priceScale"},
      {"columnar priceScale 0",
       [](auto& m) {
         m["tickpackVersion"] = "v4-local";
         // No chunkFormat is set here; the version alone makes the chunks columnar and brings in
         // the priceScale rule. Zero is refused just like a missing value.
         m["priceScale"] = 0;
       },
       "invalid tickpack: v4-local manifest requires positive priceScale"},
      {"row without priceScale", [](auto& m) { m["tickpackVersion"] = " v4-local"; }, "ok"},
      {"no chunks", [](auto& m) { m["chunks"] = ordered_json::array(); }, "invalid tickpack: manifest has no chunks"},
      {"layout rules before empty chunks",
       [](auto& m) {
         m["chunkFormat"] = "columnar-v4";
         // Two rules are broken at once, the missing tickpackVersion and the empty chunk list. The
         // expected text fixes which of them is reported.
         m["chunks"] = ordered_json::array();
       },
       "invalid tickpack: v4 columnar chunks require tickpackVersion v4-local"},
      {"id trimmed", [](auto& m) { m["chunks"][0]["id"] = "  c1 "; }, "ok"},
      {"id with slash", [](auto& m) { m["chunks"][0]["id"] = "c/1"; }, "invalid tickpack: unsafe chunk id c/1"},
      {"id dot", [](auto& m) { m["chunks"][0]["id"] = "."; }, "invalid tickpack: unsafe chunk id ."},
      {"id dotdot", [](auto& m) { m["chunks"][0]["id"] = ".."; }, "invalid tickpack: unsafe chunk id .."},
      {"id empty", [](auto& m) { m["chunks"][0]["id"] = ""; }, "invalid tickpack: unsafe chunk id "},
      {"id 120 bytes", [](auto& m) { m["chunks"][0]["id"] = std::string(120, 'a'); }, "ok"},
      {"id 121 bytes", [](auto& m) { m["chunks"][0]["id"] = std::string(121, 'a'); },
       "invalid tickpack: unsafe chunk id " + std::string(121, 'a')},
      {"id non-ASCII", [](auto& m) { m["chunks"][0]["id"] = "c\u00e91"; }, "invalid tickpack: unsafe chunk id c\u00e91"},
      {"duplicate id",
       [&](auto& m) { m["chunks"].push_back(chunk("C1", "c2.qxchunk")); }, "invalid tickpack: duplicate chunk id C1"},
      {"no file", [](auto& m) { m["chunks"][0].erase("file"); }, "invalid tickpack: chunk c1 has no installFile/file"},
      {"installFile preferred", [](auto& m) { m["chunks"][0]["installFile"] = "sub/C1.QXCHUNK"; }, "ok"},
      {"empty installFile uses file", [](auto& m) { m["chunks"][0]["installFile"] = " "; }, "ok"},
      {"wrong extension", [](auto& m) { m["chunks"][0]["file"] = "c1.bin"; },
       "invalid tickpack: chunk c1 install path must end with .qxchunk"},
      {"duplicate path",
       [&](auto& m) { m["chunks"].push_back(chunk("c2", "C1.qxchunk")); }, "invalid tickpack: duplicate chunk path C1.qxchunk"},
      {"bar caches skipped", [](auto& m) { m["barCaches"] = ordered_json::array({"x"}); }, "ok"},
  };
  for (const ManifestCase& c : cases) {
    ordered_json m = base_manifest();
    c.edit(m);
    EXPECT_EQ(validation_of(m), c.expected) << c.name;
  }
}

TEST(Manifest, ChunkPathRules) {
  // The second value is either the path to return or one of the words unsafe, extension and
  // missing, which select the error checked below. The NUL case passes its length of 12, since a
  // plain C string would end after c1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c1.qxchunk", "c1.qxchunk"},
      {"  sub/C1.QXCHUNK ", "sub/C1.QXCHUNK"},
      {"../c1.qxchunk", "unsafe"},
      {"sub\\c1.qxchunk", "unsafe"},
      {"c:/c1.qxchunk", "unsafe"},
      {"//host/c1.qxchunk", "unsafe"},
      {"file://c1.qxchunk", "unsafe"},
      {"c1..qxchunk", "unsafe"},
      // Beyond the traversal forms: absolute POSIX paths, NUL bytes, empty components.
      {"/etc/c1.qxchunk", "unsafe"},
      {std::string("c1\0x.qxchunk", 12), "unsafe"},
      {"sub//c1.qxchunk", "unsafe"},
      {"sub/c1.qxchunk/", "unsafe"},
      {"c1.bin", "extension"},
      {"", "missing"},
  };
  for (const auto& [path, want] : cases) {
    ManifestChunk c;
    c.id = "c1";
    c.file = path;
    auto r = c.install_path();
    // An unsafe path is reported before a wrong extension: `sub/c1.qxchunk/` does not end in
    // .qxchunk, yet it must give the unsafe message.
    if (want == "unsafe") {
      ASSERT_FALSE(r) << path;
      EXPECT_EQ(r.error().message(), "chunk c1 path is unsafe") << path;
    } else if (want == "extension") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "chunk c1 install path must end with .qxchunk");
    } else if (want == "missing") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "chunk c1 has no installFile/file");
    } else {
      ASSERT_TRUE(r) << path << ": " << r.error().display();
      EXPECT_EQ(*r, want);
    }
  }
}

TEST(Manifest, ChunkLayoutNames) {
  // An absent format leaves the choice to the version, and row is the default when both are
  // absent. The format is trimmed and compared without regard to case; the version is not trimmed,
  // so ` v4-local` counts as row.
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>> cases = {
      {std::nullopt, std::nullopt, "row"},
      {std::nullopt, "V4-LOCAL", "columnar"},
      {std::nullopt, " v4-local", "row"},
      {"  QXCHUNK-V4-Columnar  ", std::nullopt, "columnar"},
      {"row-v3", std::nullopt, "row"},
      {"qxchunk_v3_row", std::nullopt, "row"},
      {"columnar_v4", std::nullopt, "columnar"},
      {"v5", std::nullopt, "invalid tickpack: unsupported chunkFormat v5"},
  };
  for (const auto& [format, version, want] : cases) {
    Manifest m;
    m.chunk_format = format;
    m.tickpack_version = version;
    auto r = m.is_columnar();
    EXPECT_EQ(r ? (*r ? "columnar" : "row") : r.error().display(), want) << format.value_or("-");
  }
}

TEST(Manifest, JsonShapeErrorsNameTheKey) {
  // Written as raw text because a json object could not hold a repeated key or text after its end.
  // A null file is a shape error here, whereas a chunk with no file key parses and is refused
  // later by validate.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version":"tickpack-v1","symbol":"X","digits":5})", "missing field `chunks`"},
      {R"({"version":"tickpack-v1","version":"x","symbol":"X","digits":5,"chunks":[]})", "duplicate field `version`"},
      {R"({"version":"tickpack-v1","symbol":"X","digits":-1,"chunks":[]})", "`digits`"},
      {R"({"version":"tickpack-v1","symbol":"X","digits":1.5,"chunks":[]})", "`digits`"},
      {R"({"version":"tickpack-v1","symbol":"X","digits":5,"chunks":[{"id":"c","file":null,"startNs":0,"endNs":0,"tickCount":0}]})",
       "`file`"},
      {R"({"version":"tickpack-v1","symbol":"X","digits":5,"chunks":[{"id":"c","startNs":0,"endNs":0}]})",
       "missing field `tickCount`"},
      {R"({"version":"tickpack-v1","symbol":"X","digits":5,"chunks":[]} x)", "json: "},
  };
  for (const auto& [text, fragment] : cases) {
    auto r = Manifest::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), TickBinError::Kind::Json);
    EXPECT_NE(r.error().display().find(fragment), std::string::npos) << r.error().display();
  }
}

TEST(Manifest, SummaryTakesEntryBoundsAndSumsTicks) {
  ordered_json m = base_manifest();
  m["symbol"] = " EURUSD ";
  m["importTaskId"] = "task-1";
  // The second chunk supplies both bounds: it has no firstNs, so its startNs of -5 is used, and
  // its lastNs of 1000 takes the place of its endNs of 20. The ticks add up to 7 + 3 = 10.
  m["chunks"][0] = {{"id", "c1"}, {"file", "c1.qxchunk"}, {"startNs", 50}, {"firstNs", 100}, {"endNs", 900}, {"tickCount", 7}};
  m["chunks"].push_back({{"id", "c2"}, {"file", "c2.qxchunk"}, {"startNs", -5}, {"endNs", 20}, {"lastNs", 1000}, {"tickCount", 3}});
  auto parsed = Manifest::parse(m.dump());
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->validate());
  auto info = parsed->summarize("/p/manifest.json");
  ASSERT_TRUE(info);
  // Validation looks at the trimmed symbol, but the summary returns it with its spaces.
  EXPECT_EQ(info->symbol, " EURUSD ");
  EXPECT_EQ(info->first_ns, -5);
  EXPECT_EQ(info->last_ns, 1000);
  EXPECT_EQ(info->tick_count, 10u);
  EXPECT_EQ(info->chunk_count, 2u);
  EXPECT_EQ(info->format_version, 1u);
  EXPECT_EQ(info->import_task_id, "task-1");
  EXPECT_FALSE(info->columnar);

  // The largest u64 plus the second chunk's 3 would wrap round to 2, so the sum must be checked.
  // Parsing still accepts the value, as it fits a single tickCount.
  m["chunks"][0]["tickCount"] = ~std::uint64_t{0};
  auto overflow = Manifest::parse(m.dump())->summarize("x");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "manifest tick count overflows u64");
}

TEST(Manifest, PathOfFolderOrFile) {
  vd::testing::TempDir dir;
  packtest::write_text(dir / "manifest.json", base_manifest().dump());
  EXPECT_EQ(manifest_path(dir.path()), dir.path() / "manifest.json");
  EXPECT_EQ(manifest_path(dir / "manifest.json"), dir.path() / "manifest.json");
  // A path that is not an existing folder comes back unchanged, even when nothing is there. The
  // failure then surfaces in `read` as an Io error.
  EXPECT_EQ(manifest_path(dir / "missing"), dir.path() / "missing");
  auto read = Manifest::read(manifest_path(dir / "missing"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), TickBinError::Kind::Io);
  EXPECT_TRUE(Manifest::read(manifest_path(dir.path())));
}

}  // namespace
}  // namespace vd::tickbin
