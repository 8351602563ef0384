/*
 * Pins how a data path becomes a record file name and how a supplied record path is confined to
 * the projects folder. The name is a cleaned, shortened stem, a hash of the path as spelled, and a
 * fixed suffix, so the tables cover each part in turn. Nothing here touches the disk, as the
 * functions are checked on path text alone. A change in these results would stop existing records
 * from being found under their data paths.
 */
#include <gtest/gtest.h>

#include "project/paths.hpp"

namespace vd::project {
namespace {

const std::filesystem::path kData = "/home/u/.local/share/vomardesk";

std::string record_name(std::string_view data_path) {
  return project_file_path_for(kData, data_path).filename().string();
}

TEST(ProjectNames, RecordNameFromStemAndUnfoldedPathHash) {
  EXPECT_EQ(project_file_path_for(kData, "/d/EURUSD.tickbin").parent_path(), kData / "projects");
  // The stem is the last real path component without its final extension: backslashes separate
  // too, and "x.tar.gz" gives "x_tar". Paths with no usable name fall back to "project", while a
  // name whose characters are all dropped becomes "data". Sixty letters are cut to 48.
  const std::pair<std::string, std::string> stems[] = {
      {"/d/EURUSD.tickbin", "EURUSD_"},
      {"/d/EUR USD (1).tickbin", "EUR_USD_1_"},
      {"/d/\xe6\xac\xa7\xe5\x85\x83.tickbin", "data_"},
      {"/", "project_"},
      {"", "project_"},
      {"/d/..", "project_"},
      {"/d/XAUUSD.tickpack/", "XAUUSD_"},
      {"/d/XAUUSD.tickpack/.", "XAUUSD_"},
      {"C:\\Data\\x.tar.gz", "x_tar_"},
      {"/d/.hidden", "hidden_"},
      {"/d/\xff\xfe.tickbin", "project_"},
      {"/d/" + std::string(60, 'a') + ".tickbin", std::string(48, 'a') + "_"},
  };
  for (const auto& [path, prefix] : stems) {
    const std::string name = record_name(path);
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << path << " -> " << name;
    // The hash takes 16 characters for every path, so the name's length depends only on the stem.
    EXPECT_EQ(name.size(), prefix.size() + 16 + kProjectFileSuffix.size()) << name;
    EXPECT_TRUE(name.ends_with(kProjectFileSuffix));
  }
  // Pinned as a literal because a different hash would give every data path a new record name.
  EXPECT_EQ(record_name(""), "project_cbf29ce484222325.tarvik-project.json");
  // No case folding and no separator conversion: each spelling is its own record.
  EXPECT_NE(record_name("/d/EURUSD.tickbin"), record_name("/d/eurusd.tickbin"));
  EXPECT_NE(record_name("/d/EURUSD.tickbin"), record_name("/d//EURUSD.tickbin"));
  EXPECT_EQ(record_name("/d/EURUSD.tickbin"), record_name("/d/EURUSD.tickbin"));
  EXPECT_EQ(path_hash("a"), 0xaf63dc4c8601ec8cULL);
}

TEST(ProjectNames, SanitizeTable) {
  // Whitespace, including the no-break and ideographic spaces, and dots become one underscore,
  // while other punctuation is dropped. Edge underscores are trimmed before the cut to 48
  // characters, so 47 letters plus "_b" end in an underscore.
  const std::pair<std::string, std::string> cases[] = {
      {"EUR USD (1)", "EUR_USD_1"},   {"__a__", "a"},         {"", "data"},
      {"\xe4\xb8\xad\xe6\x96\x87", "data"}, {"a.b", "a_b"},   {"a\xe3\x80\x80" "b", "a_b"},
      {"a\xc2\xa0" "b\tc", "a_b_c"},  {"x!@#y", "xy"},        {std::string(47, 'a') + "_b", std::string(47, 'a') + "_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(ProjectNames, SuppliedPathsResolveOnlyInsideTheProjectsFolder) {
  const auto projects = kData / "projects";
  // Only the last component of the supplied path survives, so "../../etc/" and absolute folders
  // have no influence on where the result points.
  const std::pair<std::string_view, std::string_view> ok[] = {
      {"/anywhere/a.tarvik-project.json", "a.tarvik-project.json"},
      {"../../etc/a.tarvik-project.json", "a.tarvik-project.json"},
      {"..\\..\\a.tarvik-project.json", "a.tarvik-project.json"},
      {"a.tarvik-project.json/", "a.tarvik-project.json"},
      {".tarvik-project.json", ".tarvik-project.json"},
  };
  for (const auto& [in, name] : ok) {
    auto r = resolve_project_file_path(kData, in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, projects / std::string(name));
  }
  // The NUL case needs its explicit length of 22, since a plain literal would end at the NUL. The
  // suffix is compared with case and must come last.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"", "invalid project file path"},
      {"/d/..", "invalid project file path"},
      {"/", "invalid project file path"},
      {std::string_view("x\0.tarvik-project.json", 22), "invalid project file path"},
      {"a.TARVIK-project.json", "invalid project file extension"},
      {"a.tarvik-project.json.bak", "invalid project file extension"},
      {"a.json", "invalid project file extension"},
  };
  for (const auto& [in, message] : bad) {
    auto r = resolve_project_file_path(kData, in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), message);
  }
}

}  // namespace
}  // namespace vd::project
