/*
 * Feeds raw catalogue values through the normalisers and pins what is cleaned, cut, replaced or
 * refused. Single values come first: a symbol, digest or path yields either its cleaned form or
 * nullopt. Whole products follow, where a bad optional field is merely emptied but an unusable
 * symbol rejects the product. The last tests cover list clean-up, the score computed from a
 * product's fields, and file names, which always get some usable result.
 */
#include "data_center/normalize.hpp"

#include <gtest/gtest.h>

namespace vd::data_center {
namespace {

using Opt = std::optional<std::string>;

TEST(Normalize, SymbolDigestAndBundlePathRules) {
  // Characters outside the accepted set are removed, not refused, so "EUR USD" gives EURUSD;
  // nullopt means that nothing was left or that the text exceeded 32 characters.
  const std::pair<std::string, Opt> symbols[] = {
      {"  eur/usd ", "EUR/USD"}, {"EUR USD", "EURUSD"},   {"xau-usd.m#1", "XAU-USD.M#1"},
      {"\u3000 \t", std::nullopt}, {"€@!", std::nullopt}, {std::string(33, 'a'), std::nullopt},
      {std::string(32, 'a'), std::string(32, 'A')}, {"欧元usd", "USD"},
  };
  for (const auto& [in, out] : symbols) EXPECT_EQ(normalize_symbol(in), out) << in;

  const std::string hex(64, 'a');
  // Spaces and hyphens may split a digest, but 64 hex digits must remain. The "0x" row has 64
  // characters too and fails because x is not a hex digit.
  const std::pair<std::string, Opt> digests[] = {
      {hex, std::string(64, 'A')},
      {" " + hex.substr(0, 32) + " - " + hex.substr(32) + " ", std::string(64, 'A')},
      {hex.substr(1), std::nullopt},
      {hex + "a", std::nullopt},
      {"0x" + hex.substr(2), std::nullopt},
      {hex.substr(1) + "g", std::nullopt},
  };
  for (const auto& [in, out] : digests) EXPECT_EQ(normalize_sha256(in), out) << in;

  // The last two rows fix the length limit: 393 + 7 characters makes 400 and passes, 401 is
  // refused. Any ".." is refused, even inside a name.
  const std::pair<std::string, Opt> paths[] = {
      {"data\\2024\\EURUSD-2024.QXPACK", "data/2024/EURUSD-2024.QXPACK"},
      {"  2024/x.qxpack ", "2024/x.qxpack"},
      {"../x.qxpack", std::nullopt},
      {"a..b.qxpack", std::nullopt},
      {"/x.qxpack", std::nullopt},
      {"C:/x.qxpack", std::nullopt},
      {"x.qxpack?sig=1", std::nullopt},
      {"x#.qxpack", std::nullopt},
      {"x.zip", std::nullopt},
      {"a\x01/x.qxpack", std::nullopt},
      {std::string(393, 'a') + ".qxpack", std::string(393, 'a') + ".qxpack"},
      {std::string(394, 'a') + ".qxpack", std::nullopt},
  };
  for (const auto& [in, out] : paths) EXPECT_EQ(normalize_qxpack_rel_path(in), out) << in;
}

TEST(Normalize, ProductFieldsAreCleanedAndBounded) {
  DataCenterProduct p;
  p.symbol = " eurusd ";
  p.display_name = "   ";
  p.group = "";
  p.source = " server";
  p.digits = 15;
  p.tick_count = 0;
  p.first_ms = 0.0;
  p.last_ms = -5.0;
  p.file_size = 0;
  p.sha256 = "xyz";
  p.format = "  " + std::string(40, 'f');
  p.download_url = "  ";
  p.full_package = DataCenterFullPackage{};
  p.full_package->file_size = 10;
  p.full_package->sha256 = std::string(64, '0');
  p.coverage = DataCoverageMeta{0, 0, 0, {}, std::nullopt, std::nullopt};
  auto n = normalize_product(p);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->symbol, "EURUSD");
  EXPECT_EQ(n->display_name, "EURUSD");
  EXPECT_EQ(n->group, kDefaultGroup);
  EXPECT_EQ(n->source, "manual");
  EXPECT_EQ(n->digits, 12u);
  // These fields are optionals, so the test is for presence: zero, negative or malformed input
  // must become an empty field, not a stored zero.
  EXPECT_FALSE(n->tick_count || n->first_ms || n->last_ms || n->file_size || n->sha256 || n->download_url);
  EXPECT_EQ(n->format, std::string(32, 'f'));
  EXPECT_FALSE(n->full_package);  // a size and a digest alone name no bundle
  EXPECT_FALSE(n->coverage);
  EXPECT_GT(n->updated_at_ms, 0u);
  EXPECT_EQ(n->preference_score(), 0u);

  p.symbol = "@@";
  EXPECT_FALSE(normalize_product(p));
  DataCenterProduct kept;
  kept.symbol = "X";
  kept.source = "free-m1";
  kept.first_ms = 5e-324;  // subnormal, still positive
  kept.updated_at_ms = 7;
  auto k = normalize_product(kept);
  EXPECT_EQ(k->source, "free-m1");
  EXPECT_EQ(k->first_ms, 5e-324);
  EXPECT_EQ(k->updated_at_ms, 7u);
}

TEST(Normalize, YearPackagesChunkIdsAndCoverage) {
  auto year = [](std::int32_t y, std::string file, std::vector<std::string> ticks) {
    DataCenterYearPackage p;
    p.year = y;
    p.file = std::move(file);
    p.tick_chunk_ids = std::move(ticks);
    return p;
  };
  // 1989 and 2101 fall outside the year range, 1990 has no tick chunks and 1995 has an unsafe
  // path. For the repeated 2023 the later entry wins, and the result is sorted by year.
  auto list = normalize_year_packages({year(1989, "a.qxpack", {"c"}), year(2024, "b.qxpack", {"c"}), year(2022, "c.qxpack", {"c"}),
                                       year(2023, "first.qxpack", {"c"}), year(2023, "second.qxpack", {"c"}),
                                       year(2100, "d.qxpack", {"c"}), year(2101, "e.qxpack", {"c"}), year(1990, "f.qxpack", {}),
                                       year(1995, "../g.qxpack", {"c"})});
  std::vector<std::pair<int, std::string>> got;
  for (const auto& p : list) got.emplace_back(p.year, *p.file);
  const std::vector<std::pair<int, std::string>> expected{{2022, "c.qxpack"}, {2023, "second.qxpack"}, {2024, "b.qxpack"}, {2100, "d.qxpack"}};
  EXPECT_EQ(got, expected);

  // Duplicates are found without regard to case and the first spelling stays; ids with a slash are
  // dropped, while overlong ones are cut to 120.
  EXPECT_EQ(normalize_chunk_ids({"A1", "a1", "  b-2  ", "c/3", "", std::string(130, 'z')}),
            (std::vector<std::string>{"A1", "b-2", std::string(120, 'z')}));

  DataCoverageMeta c;
  for (int i = 0; i < 13; ++i) c.missing_ranges.push_back(" r" + std::to_string(i) + " ");
  // The blank entry shows that empties go before the limit of 12 applies; cutting first would
  // leave only r0 to r10.
  c.missing_ranges.insert(c.missing_ranges.begin(), "   ");
  auto cov = normalize_coverage(c);
  ASSERT_TRUE(cov);
  ASSERT_EQ(cov->missing_ranges.size(), 12u);
  EXPECT_EQ(cov->missing_ranges.front(), "r0");
  EXPECT_EQ(cov->missing_ranges.back(), "r11");
}

TEST(Normalize, PreferenceScoreAddsItsTerms) {
  DataCenterProduct p;
  p.symbol = "EURUSD";
  p.download_url = "https://x/y.tickbin";
  p.full_package = DataCenterFullPackage{};
  p.year_packages.resize(1);
  p.format = "TickPack v2";
  p.sha256 = "A";
  p.package_name = "n";
  p.coverage = DataCoverageMeta{};
  // This size is 800 times the 25000000 used below, which scores 2, so without a ceiling its term
  // would pass 1000.
  p.file_size = 20000000000ULL;
  EXPECT_EQ(p.preference_score(), 10000u + 2000 + 2500 + 3000 + 500 + 200 + 100 + 1000);
  p.file_size = 25000000;
  EXPECT_EQ(p.preference_score(), 10000u + 2000 + 2500 + 3000 + 500 + 200 + 100 + 2);
}

TEST(Normalize, FileComponentIsAlwaysASafeName) {
  // Order matters here: underscores are trimmed before the dot check, so "_.._" becomes ".." and
  // then "data". The cut to 120 comes after trimming, which is why the last row may end in an
  // underscore.
  const std::pair<std::string, std::string> cases[] = {
      {"EUR/USD", "EUR_USD"}, {"__a_b__", "a_b"}, {"", "data"}, {"///", "data"}, {"欧元", "data"},
      {"a  b", "a__b"},       {"...", "..."},     {".", "data"}, {"..", "data"},  {"_.._", "data"},
      {std::string(130, 'x'), std::string(120, 'x')},
      {std::string(119, 'x') + " y", std::string(119, 'x') + "_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_component(in), out) << in;
}

}  // namespace
}  // namespace vd::data_center
