#include "data_center/progress.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

namespace vd::data_center {
namespace {

using nlohmann::json;

TEST(Progress, PayloadKeysAndPercent) {
  EXPECT_EQ(download_progress_payload("EURUSD", 5, std::nullopt, "downloading", nullptr),
            R"({"symbol":"EURUSD","downloadedBytes":5,"totalBytes":null,"percent":null,"status":"downloading"})");
  EXPECT_EQ(json::parse(download_progress_payload("X", 5, 0, "s", nullptr))["percent"], nullptr);
  EXPECT_EQ(json::parse(download_progress_payload("X", 15, 10, "s", nullptr))["percent"], 100.0);
  DownloadProgressDetail d;
  d.total_bytes = 20;
  d.data_format = "tickpack";
  d.failed_chunks = 0;
  EXPECT_EQ(download_progress_payload("X", 5, 10, "s", &d),
            R"({"symbol":"X","downloadedBytes":5,"totalBytes":20,"percent":25.0,"status":"s","dataFormat":"tickpack","failedChunks":0})");
}

class TrackerTest : public ::testing::Test {
 protected:
  std::vector<json> events;
  DownloadProgressTracker tracker{[this](std::string_view, std::string_view p) { events.push_back(json::parse(p)); },
                                  "EURUSD", 1000, 1000, 4, 0, 1, 10000};
};

TEST_F(TrackerTest, ThrottlesAndForces) {
  tracker.report("downloading", false, 10100);  // the first report always goes out
  tracker.report("downloading", false, 10200);  // 100 ms later: dropped
  tracker.report("downloading", true, 10201);   // forced
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["processedChunks"], 1);
  EXPECT_EQ(events[0]["installTotalChunks"], 4);
  EXPECT_EQ(events[0]["dataFormat"], "tickpack");
  EXPECT_FALSE(events[0].contains("networkSpeedBytesPerSec"));
  EXPECT_FALSE(events[0].contains("installingChunkId"));
}

TEST_F(TrackerTest, SpeedFromTheStartThenBlendedSamples) {
  tracker.update([](auto& f) { f.last_sample_at_ms = 0; });  // no sample yet
  tracker.report("downloading", true, 10000);                 // takes the first sample
  tracker.update([](auto& f) { f.chunk_network_bytes["c1"] = 2000000; });
  tracker.report("downloading", true, 10400);
  EXPECT_EQ(events.back()["networkSpeedBytesPerSec"], 5000000.0);  // 2,000,000 x 1000 / 400
  EXPECT_EQ(events.back()["networkDownloadedBytes"], 2000000);

  tracker.update([](auto& f) {
    f.speed_bytes_per_sec = 1000000.0;
    f.last_sample_at_ms = 20000;
    f.last_sample_bytes = 2000000;
    f.chunk_network_bytes["c2"] = 1000000;
  });
  tracker.report("downloading", true, 22000);
  EXPECT_EQ(events.back()["networkSpeedBytesPerSec"], 825000.0);  // 0.35 x 500,000 + 0.65 x 1,000,000

  tracker.update([](auto& f) { f.chunk_network_bytes.clear(); });  // counts reset lower: rate 0
  tracker.report("downloading", true, 24000);
  EXPECT_DOUBLE_EQ(events.back()["networkSpeedBytesPerSec"].get<double>(), 0.65 * 825000.0);
}

TEST_F(TrackerTest, ChunkFailureIsForcedAndClearsTheInstallingChunk) {
  tracker.update([](auto& f) { f.installing_chunk_id = "c9"; });
  tracker.report("installing", false, 10100);
  EXPECT_EQ(events.back()["installingChunkId"], "c9");
  tracker.record_chunk_failure("c9", 10101);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back()["status"], "chunk_failed");
  EXPECT_EQ(events.back()["failedChunks"], 1);
  EXPECT_FALSE(events.back().contains("installingChunkId"));
}

}  // namespace
}  // namespace vd::data_center
