/*
 * Tests the statistics and folder functions directly, without a dispatcher, on temporary folders.
 * The statistics tests compare counts, sums and the exact JSON; the folder test replaces the
 * opener with lambdas that record the path or fail, so no folder window is needed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.hpp"
#include "local_data/storage/storage_commands.hpp"

namespace vd::storage {
namespace {

void write_bytes_making_folders(const stdfs::path& path, std::size_t n) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << std::string(n, 'x');
}

TEST(StorageInfo, FreshInstallationIsAllZero) {
  testing::TempDir tmp;
  const auto app = tmp.path() / "app";
  auto info = collect_storage_info(app, app / "VomarReplayData");
  ASSERT_TRUE(info) << info.error();
  // Comparing the whole text pins the key order and the compact form as well as the zeros.
  EXPECT_EQ(info->to_json(),
            "{\"appLocalDataDir\":\"" + app.string() + "\",\"replayDataRepositoryDir\":\"" + app.string() +
                "/VomarReplayData\",\"projectsDir\":\"" + app.string() + "/projects\",\"importsDir\":\"" + app.string() +
                "/VomarReplayData/imports\",\"projectFiles\":0,\"projectBytes\":0,\"importBytes\":0,"
                "\"replayDataBytes\":0,\"totalBytes\":0}");
  // Collecting statistics must not create the folders it looks for.
  EXPECT_FALSE(stdfs::exists(app));
}

TEST(StorageInfo, CountsProjectRecordsAndSumsTheAreas) {
  testing::TempDir tmp;
  const auto app = tmp.path() / "app";
  const auto repo = tmp.path() / "data" / "VomarReplayData";
  write_bytes_making_folders(app / "projects" / "a.tarvik-project.json", 100);
  write_bytes_making_folders(app / "projects" / "b.tarvik-project.json.tmp", 10);
  // A folder with the record suffix counts as a record, because only the name is examined; the
  // byte in its inner file goes to project_bytes.
  stdfs::create_directories(app / "projects" / "c.tarvik-project.json");
  write_bytes_making_folders(app / "projects" / "c.tarvik-project.json" / "inner", 1);
  write_bytes_making_folders(repo / "imports" / "job" / "part", 1000);
  write_bytes_making_folders(repo / "catalog.sqlite", 500);

  auto info = collect_storage_info(app, repo);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->project_files, 2u);  // the file a and the folder c
  // 100 + 10 + 1: the ".tmp" file is no record, but its size still counts.
  EXPECT_EQ(info->project_bytes, 111u);
  EXPECT_EQ(info->import_bytes, 1000u);
  EXPECT_EQ(info->replay_data_bytes, 1500u);
  // 111 + 1500; the 1000 import bytes are already within the 1500.
  EXPECT_EQ(info->total_bytes, 1611u);

  // A repository given as a link is not followed.
  stdfs::create_directory_symlink(repo, tmp.path() / "linked");
  EXPECT_EQ(collect_storage_info(app, tmp.path() / "linked")->replay_data_bytes, 0u);

  // A limit failure fails the whole command.
  auto limited = collect_storage_info(app, repo, {.entries = 2, .depth = kWalkDepthLimit});
  // The projects folder alone has three direct entries, so its walk exceeds the limit of 2 and the
  // repository is not reached.
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().find("directory scan entry limit exceeded (2) at "), std::string::npos);
}

TEST(FolderCommands, CreateTheFolderThenShowIt) {
  testing::TempDir tmp;
  const auto repo = tmp.path() / "data" / "VomarReplayData";
  std::vector<stdfs::path> shown;
  platform::FolderOpener recorder = [&](const stdfs::path& p) -> Status {
    shown.push_back(p);
    return {};
  };
  // Runs before the repository exists, so this call has to create the parents along with
  // "imports".
  EXPECT_EQ(open_replay_imports_dir(repo, recorder).value(), (repo / "imports").string());
  EXPECT_TRUE(stdfs::is_directory(repo / "imports"));
  EXPECT_EQ(open_replay_data_repository_dir(repo, recorder).value(), repo.string());
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], repo / "imports");

  // The folder exists by now, so creation succeeds and the error comes from the opener, with the
  // path between prefix and cause.
  platform::FolderOpener failing = [](const stdfs::path&) -> Status { return unexpected(std::string("no viewer")); };
  EXPECT_EQ(open_replay_data_repository_dir(repo, failing).error(), "open replay data dir " + repo.string() + ": no viewer");

  // A regular file stands where a parent folder is needed, so "imports" cannot be created below
  // it. Just the prefix is compared, as the rest is the system's wording.
  write_bytes_making_folders(tmp.path() / "blocker", 1);
  auto blocked = open_replay_imports_dir(tmp.path() / "blocker", recorder);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("create imports dir: ", 0), 0u) << blocked.error();
}

}  // namespace
}  // namespace vd::storage
