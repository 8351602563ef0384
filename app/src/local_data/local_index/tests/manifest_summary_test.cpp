/*
 * Most tests write a manifest.json into a temporary package folder and check the summary or the
 * error that read_tickpack_manifest_summary returns. The others give JSON or strings straight to
 * the helpers for chunk records, chunk paths, date ranges and bar timeframes. Tables of cases
 * carry the rules, above all which of several key spellings wins and when a bad value is passed
 * over or ends the search.
 */
#include "local_data/local_index/manifest_summary.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "package_fixture.hpp"

namespace vd::local_index {
namespace {

using nlohmann::json;
using test::write_text;

// The package folder always has the same name, so tests that check an error text can rebuild the
// manifest path from dir.
Result<TickPackManifestSummary, std::string> summary_of(const testing::TempDir& dir, const std::string& text) {
  write_text(dir.path() / "p.tickpack" / "manifest.json", text);
  return read_tickpack_manifest_summary(dir.path() / "p.tickpack");
}

TEST(ManifestSummary, KeyAliasesAndPrecedence) {
  struct Case {
    const char* name;
    const char* manifest;
    std::optional<std::string> version;
  };
  // The order is tickpackVersion, tickpack_version, version. A key counts only when it holds a
  // string that is not blank; otherwise the next one is tried, and with none left the version is
  // empty without an error.
  const Case cases[] = {
      {"snake case only", R"({"symbol":"EURUSD","tickpack_version":"v4-local"})", "v4-local"},
      {"only version", R"({"symbol":"EURUSD","version":"tickpack-v1"})", "tickpack-v1"},
      {"blank camel passed over", R"({"symbol":"EURUSD","tickpackVersion":"  ","tickpack_version":"v4-local","version":"x"})",
       "v4-local"},
      {"mistyped camel passed over", R"({"symbol":"EURUSD","tickpackVersion":4,"version":"x"})", "x"},
      {"none", R"({"symbol":"EURUSD"})", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto s = summary_of(dir, c.manifest);
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    EXPECT_EQ(s->tickpack_version, c.version) << c.name;
  }

  testing::TempDir dir;
  // This manifest mixes both key styles, padded strings and a number stored as text, to show that
  // each field picks its alias separately.
  auto s = summary_of(dir, R"({"symbol":"  GBPUSD ","digits":5,"catalog_version":"7","localInstall":{"total_chunks":3},
    "chunks":[{"id":" a ","install_file":" ticks/a.qxchunk ","rawSize":"12","raw_size":34,"raw_sha256":"r","sha256":"s",
               "compressed_size":9}],
    "bars":{"chunks":[{"id":"b","file":"bars/M1/b.qxbars","barCount":5}]}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->symbol, "GBPUSD");
  EXPECT_EQ(s->digits, 5u);
  EXPECT_EQ(s->catalog_version, "7");
  // The total is the 3 declared under localInstall, although only two entries are listed;
  // entry_count reports those two.
  EXPECT_EQ(s->total_chunks, 3u);
  EXPECT_EQ(s->entry_count, 2u);
  ASSERT_EQ(s->chunk_entries.size(), 2u);
  const auto& a = s->chunk_entries[0];
  EXPECT_EQ(a.kind, "tick");
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.install_path, "ticks/a.qxchunk");
  EXPECT_EQ(a.raw_size, 34u);  // the string is passed over
  EXPECT_EQ(a.compressed_size, 9u);
  EXPECT_EQ(a.raw_sha256, "r");
  EXPECT_EQ(a.sha256, "s");
  // Entries under bars.chunks follow the tick entries in the same list and get their kind from
  // where they were found.
  EXPECT_EQ(s->chunk_entries[1].kind, "bar");
  // A SHA-256 digest in hexadecimal has 64 digits.
  EXPECT_EQ(s->manifest_sha256.size(), 64u);

  // The summary keeps the parsed document, so full records can be read without opening the file
  // again. They follow the same order, which makes index 1 the bar chunk.
  auto records = read_tickpack_chunk_records(*s->document);
  ASSERT_TRUE(records) << records.error();
  EXPECT_EQ((*records)[1].record_count, 5u);  // barCount when there is no tick count
}

TEST(ManifestSummary, RecordTimesFollowTheFirstKeyWhenPresent) {
  struct Case {
    const char* entry;
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
  };
  // Times follow a stricter rule than sizes: once firstNs is present, startNs is ignored even if
  // firstNs is unusable. A fraction, a string and 9223372036854775808, one above the largest
  // signed 64-bit value, all give an empty time.
  const Case cases[] = {
      {R"({"id":"a","file":"f","firstNs":10,"startNs":5,"lastNs":20,"endNs":30})", 10, 20},
      {R"({"id":"a","file":"f","startNs":5,"endNs":30})", 5, 30},
      {R"({"id":"a","file":"f","firstNs":1.5,"startNs":5})", std::nullopt, std::nullopt},
      {R"({"id":"a","file":"f","firstNs":"10","startNs":5})", std::nullopt, std::nullopt},
      {R"({"id":"a","file":"f","firstNs":9223372036854775808,"startNs":5})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_tickpack_chunk_record(json::parse(c.entry), "tick");
    // An unusable time does not make the record fail; it only leaves the field empty.
    ASSERT_TRUE(r) << c.entry;
    EXPECT_EQ(r->first_ns, c.first) << c.entry;
    EXPECT_EQ(r->last_ns, c.last) << c.entry;
  }
}

TEST(ManifestSummary, RefusesWhatIsNotASmallRegularFile) {
  // At the size limit and one byte past it.
  for (std::uint64_t size : {kMaxSummaryManifestBytes, kMaxSummaryManifestBytes + 1}) {
    testing::TempDir dir;
    std::string text = R"({"symbol":"EURUSD"})";
    // JSON allows trailing spaces, so the padded text stays valid and the size alone decides the
    // outcome.
    text.resize(size, ' ');
    auto s = summary_of(dir, text);
    if (size == kMaxSummaryManifestBytes) {
      EXPECT_TRUE(s) << s.error();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), "TickPack manifest 不可用: " + (dir.path() / "p.tickpack" / "manifest.json").string());
    }
  }
  testing::TempDir dir;
  write_text(dir.path() / "real.json", R"({"symbol":"EURUSD"})");
  stdfs::create_directories(dir.path() / "p.tickpack");
  // The link's target is a valid manifest, so the refusal can only come from the link itself.
  stdfs::create_symlink(dir.path() / "real.json", dir.path() / "p.tickpack" / "manifest.json");
  auto linked = read_tickpack_manifest_summary(dir.path() / "p.tickpack");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "TickPack manifest 不可用: " + (dir.path() / "p.tickpack" / "manifest.json").string());

  auto missing = read_tickpack_manifest_summary(dir.path() / "none");
  ASSERT_FALSE(missing);
  // A missing file gets a different message from an unsuitable one. Only the start is compared,
  // because the rest is not fixed by this test.
  EXPECT_TRUE(missing.error().starts_with("metadata " + (dir.path() / "none" / "manifest.json").string() + ": "));
}

TEST(ManifestSummary, DocumentErrors) {
  struct Case {
    const char* manifest;
    const char* error;
  };
  // The cases also show the order of checks: an entry with a blank id and no file at all is
  // reported for its id. A top-level array counts as a document without a symbol.
  const Case cases[] = {
      {R"([{"symbol":"EURUSD"}])", "TickPack manifest 缺少 symbol"},
      {R"({"symbol":"   "})", "TickPack manifest 缺少 symbol"},
      {R"({"symbol":"X","chunks":[{"file":"a"}]})", "TickPack tick 分片缺少 id"},
      {R"({"symbol":"X","bars":{"chunks":[{"id":" "}]}})", "TickPack bar 分片缺少 id"},
      {R"({"symbol":"X","chunks":[{"id":"c1","installFile":" "}]})", "TickPack 分片 c1 缺少 installFile"},
      {R"({"symbol":"X","chunks":[{"id":"c1","installFile":"../x"}]})", "TickPack 分片 c1 本地路径不安全"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto s = summary_of(dir, c.manifest);
    ASSERT_FALSE(s) << c.manifest;
    EXPECT_EQ(s.error(), c.error) << c.manifest;
  }
  testing::TempDir dir;
  auto bad = summary_of(dir, "{");
  ASSERT_FALSE(bad);
  // What follows the prefix is the detail of the parse failure, so it is left out of the
  // comparison.
  EXPECT_TRUE(bad.error().starts_with("parse manifest: "));
}

TEST(ManifestSummary, ChunkPathRules) {
  struct Case {
    std::optional<std::string> path;
    const char* result;  // the path, or the error's tail
  };
  // Accepted paths are relative, use forward slashes and come back trimmed. A blank path and an
  // absent one give the same error.
  const Case cases[] = {
      {" ticks/2024/a.qxchunk ", "ticks/2024/a.qxchunk"},
      {"a", "a"},
      {"ticks/a..b.qxchunk", "本地路径不安全"},  // two dots in a row anywhere
      {"ticks/../a", "本地路径不安全"},
      {"ticks\\a", "本地路径不安全"},
      {"file://x/a", "本地路径不安全"},
      {"//server/a", "本地路径不安全"},
      {"C:/a", "本地路径不安全"},
      {"/etc/passwd", "本地路径不安全"},  // rooted: would leave the package
      {"C:a", "本地路径不安全"},           // drive-relative
      {"  ", "缺少 installFile"},
      {std::nullopt, "缺少 installFile"},
  };
  for (const auto& c : cases) {
    auto r = check_safe_chunk_path(c.path, "id1");
    // The accepted path and the error text share one string, so a single comparison serves both
    // outcomes.
    const std::string got = r ? *r : r.error();
    const std::string want = std::string(c.result);
    // The expected string doubles as a marker: either of these two tails means an error, and the
    // prefix with the id is added before comparing.
    if (want == "本地路径不安全" || want == "缺少 installFile") {
      EXPECT_EQ(got, "TickPack 分片 id1 " + want) << c.path.value_or("<none>");
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

TEST(ManifestSummary, DataRange) {
  const std::int64_t jan1 = 1704067200LL * 1'000'000'000;  // 2024-01-01 00:00 UTC
  const std::int64_t day = 86'400LL * 1'000'000'000;
  // The range runs from the earliest firstNs to the latest lastNs. The second chunk ends on
  // January 3, inside the first, so it must not shorten the range that ends 30 days after January
  // 1.
  EXPECT_EQ(manifest_data_range(json{{"chunks", {{{"firstNs", jan1 + 5}, {"lastNs", jan1 + 30 * day + 7}},
                                                 {{"firstNs", jan1 + day}, {"lastNs", jan1 + 2 * day}}}}}),
            "2024.01.01 至 2024.01.31");
  // The end is the last nanosecond of January 1. Both ends fall on one day, so a single date is
  // written instead of a range.
  EXPECT_EQ(manifest_data_range(json{{"chunks", {{{"firstNs", jan1 + 5}, {"lastNs", jan1 + day - 1}}}}}), "2024.01.01");
  // Only firstNs and lastNs count, without aliases.
  EXPECT_EQ(manifest_data_range(json{{"chunks", {{{"startNs", jan1}, {"lastNs", jan1}}}}}), std::nullopt);
  EXPECT_EQ(manifest_data_range(json{{"chunks", json::array()}}), std::nullopt);
}

TEST(ManifestSummary, BarCacheTimeframes) {
  struct Case {
    const char* path;
    const char* id;
    const char* timeframe;
  };
  // The timeframe comes from a folder in the path, with either kind of slash and in any case, then
  // from a part of the id, and is "UNKNOWN" if neither has one.
  const Case cases[] = {
      {"bars/m15/full/X.qxbars", "x", "M15"},
      {"bars\\MN1\\x.qxbars", "x", "MN1"},
      {"bars/full/X.qxbars", "EURUSD_h4_full", "H4"},
      {"bars/full/X.qxbars", "EURUSD_full", "UNKNOWN"},
      {"bars/M5/full/X.qxbars", "EURUSD_H4", "M5"},  // the path wins
  };
  for (const auto& c : cases) EXPECT_EQ(bar_cache_timeframe(c.path, c.id), c.timeframe) << c.path << " " << c.id;
  // This variant sees only the path and returns an enum value. With no id to fall back on, an
  // unrecognised folder such as "2h" gives an empty result.
  EXPECT_EQ(bar_cache_timeframe_label("bars/w1/a"), tickbin::Granularity::W1);
  EXPECT_EQ(bar_cache_timeframe_label("bars/2h/a"), std::nullopt);
}

}  // namespace
}  // namespace vd::local_index
