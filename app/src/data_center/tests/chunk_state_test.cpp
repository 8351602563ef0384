#include "data_center/chunk_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/testing/temp_dir.hpp"
#include "test_files.hpp"
#include "data_center/repository.hpp"
#include "data_center/verify.hpp"

namespace vd::data_center {
namespace {

using testing::digest;
using testing::read;
using testing::write;

namespace stdfs = std::filesystem;

void set_mtime(const stdfs::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class ChunkStateTest : public ::testing::Test {
 protected:
  static std::string ascii_upper_hex(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }
  vd::testing::TempDir dir;
  stdfs::path repo = dir.path() / "repo";
  stdfs::path folder = repo / "chunks" / "EURUSD.tickpack";

  std::optional<TickpackChunkCache> cache() { return load_tickpack_chunk_states(repo, "EURUSD", "EURUSD.tickpack", "m1"); }
  std::vector<bool> installed(const std::vector<TickPackCloudChunk>& chunks, const TickpackChunkCache* c) {
    auto plan = plan_tick_chunks(chunks, folder, c);
    EXPECT_TRUE(plan) << plan.error();
    std::vector<bool> out;
    for (const auto& item : *plan) out.push_back(item.installed);
    return out;
  }
};

TEST_F(ChunkStateTest, ReuseStates) {
  const std::string a(1000, 'a'), b(2000, 'b');
  auto ca = TickPackCloudChunk{};
  ca.id = "A";
  ca.file = "ticks/a.qxchunk.zst";
  ca.install_file = "ticks/a.qxchunk";
  ca.raw_size = a.size();
  ca.raw_sha256 = ascii_upper_hex(digest(a));  // digests compare ignoring case
  ca.sha256 = digest("za");
  auto cb = ca;
  cb.id = "B";
  cb.install_file = "ticks/b.qxchunk";
  cb.raw_size = b.size();
  cb.raw_sha256 = digest(b);
  auto cmissing = ca;
  cmissing.id = "C";
  cmissing.install_file = "ticks/c.qxchunk";
  write(folder / "ticks/a.qxchunk", a);
  write(folder / "ticks/b.qxchunk", std::string(2000, 'x'));  // wrong content
  set_mtime(folder / "ticks/a.qxchunk", 1700000000);
  const std::vector<TickPackCloudChunk> chunks{ca, cb, cmissing};

  // Without a cache every file is verified in full and nothing is recorded.
  EXPECT_EQ(installed(chunks, nullptr), (std::vector<bool>{true, false, false}));
  ASSERT_TRUE(open_replay_catalog(repo));
  auto empty = cache();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->states.empty());

  // With one, a proven file is recorded with its size and time.
  EXPECT_EQ(installed(chunks, &*empty), (std::vector<bool>{true, false, false}));
  auto loaded = cache();
  ASSERT_EQ(loaded->states.size(), 1u);
  const auto& row = loaded->states.at("tick:a");
  EXPECT_EQ(row.state, "completed");
  EXPECT_EQ(row.local_size, 1000);
  EXPECT_EQ(row.local_mtime_ms, 1700000000000);
  EXPECT_EQ(row.install_rel, "ticks/a.qxchunk");

  // The record vouches without reading: a rewrite that keeps size and time is not noticed.
  write(folder / "ticks/a.qxchunk", std::string(1000, 'z'));
  set_mtime(folder / "ticks/a.qxchunk", 1700000000);
  EXPECT_EQ(installed({ca}, &*loaded), std::vector<bool>{true});
  // A new modification time with the same size makes it hashed again: the rewrite is caught.
  set_mtime(folder / "ticks/a.qxchunk", 1700000100);
  EXPECT_EQ(installed({ca}, &*loaded), std::vector<bool>{false});
  // Restored content under a new time is proven again and the new time recorded.
  write(folder / "ticks/a.qxchunk", a);
  set_mtime(folder / "ticks/a.qxchunk", 1700000200);
  EXPECT_EQ(installed({ca}, &*loaded), std::vector<bool>{true});
  EXPECT_EQ(cache()->states.at("tick:a").local_mtime_ms, 1700000200000);

  // A row that failed, or lacks a size, never matches cheaply.
  auto altered = *cache();
  altered.states.at("tick:a").state = "failed";
  const auto facts = *regular_file_facts(folder / "ticks/a.qxchunk");
  EXPECT_FALSE(chunk_state_matches(altered.states.at("tick:a"), facts, "ticks/a.qxchunk", ca.raw_sha256, ca.sha256, ca.raw_size,
                                   ca.compressed_size));
  altered.states.at("tick:a").state = "completed";
  EXPECT_TRUE(chunk_state_matches(altered.states.at("tick:a"), facts, "ticks/a.qxchunk", ca.raw_sha256, ca.sha256, ca.raw_size,
                                  ca.compressed_size));
  EXPECT_TRUE(chunk_state_matches(altered.states.at("tick:a"), facts, "ticks/a.qxchunk", std::nullopt, std::nullopt, ca.raw_size,
                                  ca.compressed_size));  // digests the entry lacks are not compared
  EXPECT_FALSE(chunk_state_matches(altered.states.at("tick:a"), facts, "ticks/a.qxchunk", digest("other"), ca.sha256, ca.raw_size,
                                   ca.compressed_size));
  altered.states.at("tick:a").local_size.reset();
  EXPECT_FALSE(chunk_state_matches(altered.states.at("tick:a"), facts, "ticks/a.qxchunk", ca.raw_sha256, ca.sha256, ca.raw_size,
                                   ca.compressed_size));

  // Empty files and folders are never installed; a bad install path fails the plan.
  write(folder / "ticks/c.qxchunk", "");
  EXPECT_EQ(installed({cmissing}, &*loaded), std::vector<bool>{false});
  stdfs::remove(folder / "ticks/c.qxchunk");
  stdfs::create_directories(folder / "ticks/c.qxchunk");
  EXPECT_EQ(installed({cmissing}, &*loaded), std::vector<bool>{false});
  auto bad = ca;
  bad.install_file = "../escape.qxchunk";
  auto plan = plan_tick_chunks({ca, bad}, folder, &*loaded);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "DATA_CENTER.TICKPACK_CHUNK_PATH: 分片路径不安全");
}

std::string bar_cache(std::uint32_t minutes, std::uint64_t count, std::int64_t first, std::int64_t last) {
  std::string h(128 + 48 * count, '\0');
  std::memcpy(h.data(), "\x01JVRQXB1", 8);
  const std::uint32_t version = 1;
  std::memcpy(h.data() + 8, &version, 4);
  std::memcpy(h.data() + 12, &minutes, 4);
  std::memcpy(h.data() + 16, &count, 8);
  std::memcpy(h.data() + 24, &first, 8);
  std::memcpy(h.data() + 32, &last, 8);
  return h;
}

TEST_F(ChunkStateTest, BarCacheVerification) {
  const auto path = dir.path() / "h.qxbars";
  TickPackCloudBarChunk c;
  c.id = "h1";
  c.timeframe = "m15";
  c.bar_count = 2;
  c.first_ns = 100;
  c.last_ns = 200;
  struct Case {
    std::string bytes;
    std::string timeframe;
    std::optional<std::uint64_t> count;
    std::string expected;
  };
  const Case cases[] = {
      {bar_cache(15, 2, 100, 200), "m15", 2, ""},
      {bar_cache(60, 2, 100, 200), "M15", 2, "DATA_CENTER.TICKPACK_BAR_INVALID: invalid header: bar cache granularity mismatch"},
      {bar_cache(60, 2, 100, 200), "15m", 2, ""},
      {bar_cache(15, 3, 100, 200), "M15", 2, "DATA_CENTER.TICKPACK_BAR_COUNT: Bar 数量不一致"},
      {bar_cache(15, 2, 101, 200), "M15", 2, "DATA_CENTER.TICKPACK_BAR_RANGE: Bar 起点不一致"},
      {bar_cache(15, 2, 100, 201), "M15", 2, "DATA_CENTER.TICKPACK_BAR_RANGE: Bar 终点不一致"},
      {bar_cache(15, 0, 5, 6), "M15", 0, ""},
      {bar_cache(15, 0, 5, 6), "M15", std::nullopt, ""},
      {std::string(127, 'x'), "M15", 2, "DATA_CENTER.TICKPACK_BAR_INVALID: truncated file: header claims 0 ticks but only 127 bytes of data present"},
      {bar_cache(15, 2, 100, 200).substr(0, 150), "M15", 2,
       "DATA_CENTER.TICKPACK_BAR_INVALID: truncated file: header claims 2 ticks but only 22 bytes of data present"},
      {"", "M15", 2, "DATA_CENTER.TICKPACK_BAR_INVALID: Bar 分片文件无效"},
  };
  for (const auto& k : cases) {
    write(path, k.bytes);
    auto chunk = c;
    chunk.timeframe = k.timeframe;
    chunk.bar_count = k.count;
    auto r = verify_installed_bar_chunk(path, chunk);
    EXPECT_EQ(r ? std::string() : r.error(), k.expected) << k.bytes.size() << " " << k.timeframe;
  }
  write(path, bar_cache(15, 2, 100, 200));
  c.raw_size = 128 + 96;
  c.raw_sha256 = digest("other");
  EXPECT_EQ(verify_installed_bar_chunk(path, c).error(), "DATA_CENTER.TICKPACK_BAR_CHECKSUM: Bar 分片校验失败");
  c.raw_size = 5;
  EXPECT_EQ(verify_installed_bar_chunk(path, c).error(), "DATA_CENTER.TICKPACK_BAR_SIZE: Bar 分片大小不一致");
  EXPECT_EQ(verify_installed_bar_chunk(dir.path() / "none", c).error(), "DATA_CENTER.TICKPACK_BAR_MISSING: Bar 分片不存在");
  TickPackCloudManifest no_bars;
  EXPECT_TRUE(plan_bar_chunks(no_bars, folder, nullptr)->empty());
}

}  // namespace
}  // namespace vd::data_center
