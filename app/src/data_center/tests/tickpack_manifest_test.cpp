/*
 * Checks the TickPack manifest rules by editing one valid document and comparing the exact error
 * text. The builder functions make that document, validate() sends it as text through the parser
 * and then the validator, and the table test applies one edit per row to a fresh copy. A second
 * test covers the conversion of bar timeframe labels to minutes.
 */
#include "data_center/tickpack_manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace vd::data_center {
namespace {

using nlohmann::json;

// Has the form of a digest, 64 hex digits, and that is enough here: no chunk bytes exist to
// compare it with.
const std::string kDigest(64, 'a');

// The defaults sit well inside the limits: ticks at 10 to 990 within a chunk range of 0 to 1000.
// An edit can therefore break one rule at a time.
json tick_chunk(const std::string& id, const std::string& file) {
  return {{"id", id},        {"file", file},        {"sha256", kDigest},     {"rawSha256", kDigest}, {"rawSize", 100},
          {"startNs", 0},    {"endNs", 1000},       {"firstNs", 10},         {"lastNs", 990},        {"tickCount", 5}};
}

// A bar chunk has no startNs or endNs; its range check concerns firstNs and lastNs alone.
json bar_chunk(const std::string& id, const std::string& file) {
  return {{"id", id},         {"timeframe", "H1"}, {"file", file},  {"sha256", kDigest}, {"rawSha256", kDigest},
          {"rawSize", 176},   {"firstNs", 0},      {"lastNs", 3600}, {"barCount", 2}};
}

// The symbol is in lower case and is still accepted for EURUSD, so the comparison ignores case.
// The tick chunk c1 and the bar chunk c1 may share an id, because duplicates are looked for within
// each kind. As built, c1 is a .zst file without compressedSize, which the table test adds.
json manifest() {
  return {{"version", "tickpack-v1"},
          {"symbol", "eurusd"},
          {"digits", 5},
          {"chunks", {tick_chunk("c1", "ticks/2024-01.qxchunk.zst"), tick_chunk("c2", "ticks/2024-02.qxchunk")}},
          {"bars", {{"timeframes", {"H1"}}, {"chunks", {bar_chunk("c1", "bars/h1.qxbars")}}}}};
}

// Gives the empty string for a valid document, otherwise the first error from either stage.
// Passing through dump() makes the parser see real text, so missing fields and wrong number types
// are tested too.
std::string validate(const json& doc) {
  auto m = parse_tickpack_manifest(doc.dump());
  if (!m) return m.error();
  auto r = validate_tickpack_manifest("EURUSD", *m);
  return r ? std::string() : r.error();
}

TEST(TickPackManifest, ValidationTable) {
  json base = manifest();
  // Required because c1 is served as .zst; c2 is plain and needs no such member.
  base["chunks"][0]["compressedSize"] = 50;
  // Gives c1 a known install path, which the row with TICKS/2024-01.QXCHUNK then repeats in other
  // letter case.
  base["chunks"][0]["installFile"] = "ticks/2024-01.qxchunk";
  // The unedited document must pass, otherwise a row's error could come from the base and not from
  // its edit.
  EXPECT_EQ(validate(base), "");
  using Edit = std::function<void(json&)>;
  // Many rows come in pairs around a limit: 12 digits pass and 13 fail, an id of 120 characters
  // passes and 121 fails, and a rawSize of 128 * 2^30 = 137438953472 passes while one more fails.
  // Ranges include both ends, so ticks at 0 and 1000 are accepted and 1001 is not. Without
  // installFile the install path comes from file, so a .gz name fails on the install path first;
  // the next row sets installFile to reach the check on file itself.
  const std::pair<Edit, std::string> cases[] = {
      {[](json& m) { m["version"] = "TickPack-v1"; }, "DATA_CENTER.TICKPACK_VERSION: 不支持的 TickPack 版本"},
      {[](json& m) { m["formatVersion"] = 2; }, "DATA_CENTER.TICKPACK_VERSION: 不支持的 TickPack 版本"},
      {[](json& m) { m["formatVersion"] = 1; }, ""},
      {[](json& m) { m["symbol"] = "XAUUSD"; }, "DATA_CENTER.TICKPACK_SYMBOL: 清单品种与产品不一致"},
      {[](json& m) { m["digits"] = 12; }, ""},
      {[](json& m) { m["digits"] = 13; }, "DATA_CENTER.TICKPACK_DIGITS: 价格精度异常"},
      {[](json& m) { m["chunks"] = json::array(); }, "DATA_CENTER.TICKPACK_EMPTY: 清单没有任何分片"},
      {[](json& m) { m["chunks"][1]["id"] = std::string(120, 'x'); }, ""},
      {[](json& m) { m["chunks"][1]["id"] = std::string(121, 'x'); }, "DATA_CENTER.TICKPACK_CHUNK_ID: 分片 id 不安全"},
      {[](json& m) { m["chunks"][1]["id"] = ".."; }, "DATA_CENTER.TICKPACK_CHUNK_ID: 分片 id 不安全"},
      {[](json& m) { m["chunks"][1]["id"] = "a b"; }, "DATA_CENTER.TICKPACK_CHUNK_ID: 分片 id 不安全"},
      {[](json& m) { m["chunks"][1]["id"] = " C1 "; }, "DATA_CENTER.TICKPACK_CHUNK_DUPLICATE: 分片 id 重复  C1 "},
      {[](json& m) { m["chunks"][1]["installFile"] = "TICKS/2024-01.QXCHUNK"; },
       "DATA_CENTER.TICKPACK_CHUNK_DUPLICATE: 分片安装路径重复 TICKS/2024-01.QXCHUNK"},
      {[](json& m) { m["chunks"][1]["file"] = "x.qxchunk.gz"; }, "DATA_CENTER.TICKPACK_CHUNK_PATH: c2 installFile 必须是 .qxchunk"},
      {[](json& m) { m["chunks"][1]["installFile"] = "x.QXCHUNK"; m["chunks"][1]["file"] = "x.qxchunk.gz"; },
       "DATA_CENTER.TICKPACK_CHUNK_FILE: c2 file 必须是 .qxchunk 或 .qxchunk.zst"},
      {[](json& m) { m["chunks"][1]["file"] = "../x.qxchunk"; }, "DATA_CENTER.TICKPACK_CHUNK_URL: 分片下载路径不安全"},
      {[](json& m) { m["chunks"][1]["installFile"] = "/abs.qxchunk"; }, "DATA_CENTER.TICKPACK_CHUNK_PATH: 分片路径不安全"},
      {[](json& m) { m["chunks"][1].erase("sha256"); }, "DATA_CENTER.TICKPACK_CHUNK_SHA: c2 缺少压缩包 SHA"},
      {[](json& m) { m["chunks"][1]["sha256"] = "  " + std::string(64, 'F') + " "; }, ""},
      {[](json& m) { m["chunks"][1]["rawSha256"] = "xyz"; }, "DATA_CENTER.TICKPACK_CHUNK_SHA: c2 缺少原始分片 SHA"},
      {[](json& m) { m["chunks"][1]["firstNs"] = 0; m["chunks"][1]["lastNs"] = 1000; }, ""},
      {[](json& m) { m["chunks"][1]["endNs"] = 0; }, "DATA_CENTER.TICKPACK_CHUNK_RANGE: c2 时间范围无效"},
      {[](json& m) { m["chunks"][1].erase("startNs"); }, "DATA_CENTER.TICKPACK_CHUNK_RANGE: c2 缺少 startNs"},
      {[](json& m) { m["chunks"][1]["tickCount"] = 0; }, "DATA_CENTER.TICKPACK_CHUNK_RANGE: c2 tickCount 不能为 0"},
      {[](json& m) { m["chunks"][1]["lastNs"] = 1001; }, "DATA_CENTER.TICKPACK_CHUNK_RANGE: c2 tick 时间超出分片范围"},
      {[](json& m) { m["chunks"][1]["rawSize"] = 137438953472ULL; }, ""},
      {[](json& m) { m["chunks"][1]["rawSize"] = 137438953473ULL; }, "DATA_CENTER.TICKPACK_CHUNK_SIZE: c2 rawSize 超过 128GB 安全上限"},
      {[](json& m) { m["chunks"][1].erase("rawSize"); }, "DATA_CENTER.TICKPACK_CHUNK_SIZE: c2 缺少 rawSize"},
      {[](json& m) { m["chunks"][0].erase("compressedSize"); }, "DATA_CENTER.TICKPACK_CHUNK_SIZE: c1 缺少 compressedSize"},
      {[](json& m) { m["chunks"][1]["compressedSize"] = 0; }, "DATA_CENTER.TICKPACK_CHUNK_SIZE: c2 compressedSize 不能为 0"},
      {[](json& m) { m["bars"]["chunks"][0]["timeframe"] = "15m"; }, "DATA_CENTER.TICKPACK_BAR_TIMEFRAME: c1 周期不受支持"},
      {[](json& m) { m["bars"]["chunks"][0]["timeframe"] = " mn1 "; }, ""},
      {[](json& m) { m["bars"]["chunks"][0]["rawSize"] = 0; }, "DATA_CENTER.TICKPACK_CHUNK_SIZE: c1 rawSize 不能为 0"},
      {[](json& m) { m["bars"]["chunks"][0]["firstNs"] = 3600; }, ""},
      {[](json& m) { m["bars"]["chunks"][0]["firstNs"] = 3601; }, "DATA_CENTER.TICKPACK_BAR_RANGE: c1 Bar 时间范围无效"},
      {[](json& m) { m["bars"]["chunks"][0]["barCount"] = 0; }, "DATA_CENTER.TICKPACK_BAR_RANGE: c1 barCount 不能为 0"},
      {[](json& m) { m["bars"]["chunks"][0]["file"] = "b.qxbars.zst"; m["bars"]["chunks"][0]["installFile"] = "b.qxbars"; }, "DATA_CENTER.TICKPACK_BAR_SIZE: c1 缺少 compressedSize"},
      {[](json& m) { m["bars"]["chunks"][0]["installFile"] = "b.qxchunk"; }, "DATA_CENTER.TICKPACK_BAR_PATH: c1 installFile 必须是 .qxbars"},
      {[](json& m) { m["bars"]["chunks"][0]["rawSha256"] = nullptr; }, "DATA_CENTER.TICKPACK_BAR_SHA: c1 缺少原始 Bar SHA"},
      {[](json& m) { m["bars"]["chunks"].push_back(bar_chunk("C1", "bars/h1b.qxbars")); },
       "DATA_CENTER.TICKPACK_BAR_DUPLICATE: Bar 分片 id 重复 C1"},
      {[](json& m) { m.erase("bars"); }, ""},
      {[](json& m) { m.erase("digits"); }, "DATA_CENTER.TICKPACK_MANIFEST_JSON: missing field `digits`"},
      {[](json& m) { m["chunks"][0].erase("id"); }, "DATA_CENTER.TICKPACK_MANIFEST_JSON: missing field `id`"},
      {[](json& m) { m["chunks"][0]["rawSize"] = -1; }, "DATA_CENTER.TICKPACK_MANIFEST_JSON: invalid value: integer `-1`, expected u64"},
      {[](json& m) { m["yearPackages"] = {{{"year", 2024}}}; }, ""},
      {[](json& m) { m["yearPackages"] = {{{"file", "x"}}}; }, "DATA_CENTER.TICKPACK_MANIFEST_JSON: missing field `year`"},
  };
  for (const auto& [edit, expected] : cases) {
    // Each row starts from a copy, so edits do not add up and rows can be added or moved freely.
    json m = base;
    edit(m);
    EXPECT_EQ(validate(m), expected) << m.dump();
  }
  // Written as raw text because a json object holds each key once and could not express the
  // repeated field.
  auto dup = parse_tickpack_manifest(R"({"version":"tickpack-v1","version":"x"})");
  ASSERT_FALSE(dup);
  // Only the start of the message is compared, so whatever follows the field name may vary.
  EXPECT_EQ(dup.error().rfind("DATA_CENTER.TICKPACK_MANIFEST_JSON: duplicate field `version`", 0), 0u) << dup.error();
}

TEST(TickPackManifest, BarTimeframes) {
  // Values are minutes: h4 is 4 * 60 = 240, w1 is 7 * 1440 = 10080 and MN1 counts as 30 days,
  // 43200. Case and surrounding spaces do not matter, but the letter must come first, so 15m gives
  // no value, and neither does an empty label.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"M1", 1}, {" m15 ", 15}, {"h4", 240}, {"D1", 1440}, {"w1", 10080}, {"MN1", 43200}, {"15m", std::nullopt}, {"", std::nullopt}};
  for (const auto& [label, minutes] : cases) EXPECT_EQ(parse_bar_timeframe(label), minutes) << label;
}

}  // namespace
}  // namespace vd::data_center
