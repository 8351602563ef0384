/*
 * Tests how a download plan is worked out from a product, its manifest and the files already in
 * the repository. A fake HTTP server returns whatever manifest_body holds, so a test sets that
 * string before it asks for a plan. The fixture builds a three-chunk manifest, and tests write
 * chunks or part files to disk to move the plan from full to incremental to upToDate. Name parsing
 * and chunk priority are tested on their own, without the server.
 */
#include "data_center/plan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "test_files.hpp"
#include "data_center/verify.hpp"
#include "fake_http_server.hpp"

namespace vd::data_center {
namespace {

using testing::digest;
using testing::read;
using testing::write;

namespace stdfs = std::filesystem;
using nlohmann::json;

TEST(Plan, YearAndMonthInNames) {
  // Month 0 means that a year was found without a valid month, as with 13. The scan passes over
  // 1850 as a year, and a later year with a month beats an earlier one without: 2023_x_2024-05
  // gives May 2024.
  const std::pair<const char*, std::optional<YearMonth>> cases[] = {
      {"EURUSD_2024_03", YearMonth{2024, 3}}, {"EURUSD-202403", YearMonth{2024, 3}}, {"EURUSD_2024_13", YearMonth{2024, 0}},
      {"1850-2024-07", YearMonth{2024, 7}},   {"2023_x_2024-05", YearMonth{2024, 5}}, {"ABC", std::nullopt},
      {"x2024", YearMonth{2024, 0}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(parse_year_month_from_name(name), expected) << name;
  const YearMonth ref{2024, 3};
  // Lower ranks come first: 0 for ticks and 1 for bars that match the reference month, 2 and 3 for
  // the rest. A name with only the year also matches. If the id holds no date, the file path is
  // searched instead.
  EXPECT_EQ(chunk_priority_key(false, "t_2024_03", "", ref).rank, 0);
  EXPECT_EQ(chunk_priority_key(true, "M1_2024_03", "", ref).rank, 1);
  EXPECT_EQ(chunk_priority_key(false, "t_2024", "", ref).rank, 0);
  EXPECT_EQ(chunk_priority_key(false, "t_2024_04", "", ref).rank, 2);
  EXPECT_EQ(chunk_priority_key(true, "bars", "h1.qxbars", ref).rank, 3);
  EXPECT_EQ(chunk_priority_key(false, "t", "ticks/2024-03.qxchunk", ref).month, 3);
  EXPECT_EQ(chunk_priority_key(false, "t_2024_03", "", std::nullopt).rank, 2);
  EXPECT_EQ(chunk_priority_key(true, "t_2024_03", "", std::nullopt).rank, 3);
}

class PlanTest : public ::testing::Test {
 protected:
  // Declared ahead of the server because the handler reads it through this; members are destroyed
  // in reverse order, so the string outlives the server.
  std::string manifest_body;
  net::testing::FakeHttpServer server{[this](const net::testing::FakeRequest&) {
    net::testing::FakeResponse r;
    r.body = manifest_body;
    return r;
  }};
  // Must stay above env, whose repository path is built from this folder during construction.
  vd::testing::TempDir dir;
  PlanEnvironment env{dir.path() / "repo", "127.0.0.1", "", std::chrono::seconds(20)};
  std::vector<std::string> contents{std::string(100, '1'), std::string(200, '2'), std::string(300, '3')};

  // Sizes are easy to tell apart in sums: raw 100, 200 and 300 bytes, compressed 10, 20 and 30.
  // The two digests cover different text, so mixing up the stored and the unpacked form would
  // show.
  json manifest(json years) {
    json chunks = json::array();
    const char* ids[] = {"t_2023_01", "t_2024_01", "t_2024_02"};
    for (int i = 0; i < 3; ++i) {
      chunks.push_back({{"id", ids[i]},
                        {"file", std::string("ticks/") + ids[i] + ".qxchunk.zst"},
                        {"installFile", std::string("ticks/") + ids[i] + ".qxchunk"},
                        {"sha256", digest("z" + contents[i])},
                        {"rawSha256", digest(contents[i])},
                        {"rawSize", contents[i].size()},
                        {"compressedSize", 10 * (i + 1)},
                        {"startNs", 0},
                        {"endNs", 10},
                        {"firstNs", 1},
                        {"lastNs", 9},
                        {"tickCount", 3}});
    }
    return {{"version", "tickpack-v1"}, {"symbol", "EURUSD"}, {"digits", 5}, {"chunks", chunks}, {"yearPackages", years}};
  }
  // A failed plan records the error and returns a null json; indexing that yields null values, so
  // later checks fail without crashing the test.
  json plan(const DataCenterProduct& p) {
    auto r = plan_product(env, p);
    EXPECT_TRUE(r) << r.error();
    return r ? json::parse(*r) : json();
  }
  DataCenterProduct product() {
    DataCenterProduct p;
    p.symbol = "EURUSD";
    p.format = "tickpack";
    p.download_url = server.url("/packs/EURUSD/manifest.json");
    return p;
  }
  stdfs::path folder() const { return env.repository / "chunks" / "EURUSD.tickpack"; }
};

TEST_F(PlanTest, TickPackUnitsBytesAndStatus) {
  // The 2023 bundle spells its chunk id in upper case, which must still match t_2023_01. No bundle
  // holds t_2024_02, so it has to be fetched singly.
  const json years = {{{"year", 2023}, {"file", "2023.qxpack"}, {"fileSize", 1000}, {"tickChunkIds", {"T_2023_01"}}},
                      {{"year", 2024}, {"file", "2024.qxpack"}, {"fileSize", 2000}, {"tickChunkIds", {"t_2024_01"}}}};
  manifest_body = manifest(years).dump();
  auto full = plan(product());
  EXPECT_EQ(full["status"], "full");
  EXPECT_EQ(full["dataFormat"], "tickpack");
  EXPECT_EQ(full["localPath"], folder().string());
  // The total counts raw sizes, 100 + 200 + 300, whereas downloadBytes counts what is transferred:
  // two bundles and the 30 compressed bytes of the loose chunk.
  EXPECT_EQ(full["totalBytes"], 600);
  EXPECT_EQ(full["totalChunks"], 3);
  EXPECT_EQ(full["reusedChunks"], 0);
  EXPECT_EQ(full["downloadChunkIds"], json({"yearPackage:2023", "yearPackage:2024", "t_2024_02"}));
  EXPECT_EQ(full["downloadChunks"], 3);
  EXPECT_EQ(full["downloadBytes"], 1000 + 2000 + 30);
  EXPECT_EQ(full["partialBytes"], 0);

  // The 2023 chunk installed: its bundle is no longer selected; a part file counts.
  write(folder() / "ticks/t_2023_01.qxchunk", contents[0]);
  // The name must equal the one the planner derives from the chunk's file, kind and id, or the 50
  // bytes would go unnoticed.
  write(folder() / ".downloads" / "t_2024_02.qxchunk.zst.t.t_2024_02.part", std::string(50, 'p'));
  auto incremental = plan(product());
  EXPECT_EQ(incremental["status"], "incremental");
  EXPECT_EQ(incremental["reusedChunks"], 1);
  EXPECT_EQ(incremental["downloadChunkIds"], json({"yearPackage:2024", "t_2024_02"}));
  EXPECT_EQ(incremental["partialBytes"], 30);  // capped at the chunk's download size

  // A bundle without a size falls back to the per-chunk sum.
  json sizeless = years;
  sizeless[1].erase("fileSize");
  manifest_body = manifest(sizeless).dump();
  // The 2024 bundle is still chosen, but it now counts as the 20 compressed bytes of its one
  // missing chunk.
  EXPECT_EQ(plan(product())["downloadBytes"], 20 + 30);

  write(folder() / "ticks/t_2024_01.qxchunk", contents[1]);
  write(folder() / "ticks/t_2024_02.qxchunk", contents[2]);
  auto done = plan(product());
  EXPECT_EQ(done["status"], "upToDate");
  EXPECT_EQ(done["downloadChunks"], 0);
  EXPECT_EQ(done["downloadBytes"], 0);
  EXPECT_EQ(done["downloadChunkIds"], json::array());
}

TEST_F(PlanTest, RefusalsAndSingleFilePackages) {
  manifest_body = manifest(json::array()).dump();
  auto wrong_digest = product();
  wrong_digest.sha256 = digest("other");
  EXPECT_EQ(plan_product(env, wrong_digest).error(), kManifestChecksumText);
  // This product carries no sha256, so the empty manifest gets past the digest check and fails in
  // the parser.
  manifest_body = "{}";
  EXPECT_EQ(plan_product(env, product()).error(), "DATA_CENTER.TICKPACK_MANIFEST_JSON: missing field `version`");
  // The symbol is checked before the download address: this product lacks both and reports the
  // symbol, and only once that is valid does the missing address show.
  DataCenterProduct bad;
  bad.symbol = "@@";
  EXPECT_EQ(plan_product(env, bad).error(), "DATA_CENTER.PRODUCT_INVALID: 数据包信息不完整");
  bad.symbol = "EURUSD";
  EXPECT_EQ(plan_product(env, bad).error(), "DATA_CENTER.DOWNLOAD_MISSING: 该品种暂未配置软件内下载地址");

  DataCenterProduct single;
  single.symbol = "EURUSD";
  single.download_url = "https://data.example.com/EURUSD_M1.tickbin";
  single.file_size = 1234;
  auto missing = plan_product(env, single);
  ASSERT_TRUE(missing);
  // Comparing raw text also fixes the key order and shows that partialBytes is absent. Chunk
  // counts are null instead of 0, as a single file has no chunks, and both sizes come from the
  // product's file_size.
  EXPECT_EQ(*missing,
            R"({"symbol":"EURUSD","dataFormat":"tickbin","status":"full","localPath":")" +
                (env.repository / "chunks" / "EURUSD_M1.tickbin").string() +
                R"(","totalBytes":1234,"downloadBytes":1234,"totalChunks":null,"downloadChunks":null,"reusedChunks":null,"downloadChunkIds":[]})");
}

}  // namespace
}  // namespace vd::data_center
