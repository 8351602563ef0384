/*
 * Checks the text and the in-place editing of the v4 manifest. The first test builds a manifest
 * from options and one chunk record and looks for exact fragments, then runs the label functions
 * over option combinations. The second feeds hand-written JSON with odd entries to the bar
 * lookups, replaces entries, and compares the document in memory with the file that was written.
 */
#include "csv_importer/v4_manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/testing/temp_dir.hpp"
#include "csv_importer/v4_manifest_json.hpp"

namespace vd::csv_importer::v4_import {
namespace {

using nlohmann::json;

// Binary mode keeps the bytes as they are on disk, which the exact comparison with dump(2) relies
// on.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(V4Manifest, NullsEmptyBarsAndModeLabels) {
  QdmV4ImportOptions o;
  o.symbol = "eurusd";
  // An unset optional has to appear as a JSON null; the key is not left out.
  o.import_task_id.reset();
  o.segment_batch_bytes.reset();
  ManifestChunkRecord one{{"EURUSD", "1969-12", "EURUSD_1969-12_0000", "ticks/month/1969/EURUSD_1969-12_0000.qxchunk",
                           -5, -5, 1, 0},
                          77};
  auto text = manifest_text(o, {one}, {});
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"importTaskId\": null"), std::string::npos);
  EXPECT_NE(text->find("\"segmentBatchBytes\": null"), std::string::npos);
  EXPECT_NE(text->find("\"bars\": {\n    \"chunks\": []\n  }"), std::string::npos);
  EXPECT_NE(text->find("\"startNs\": -5"), std::string::npos);
  EXPECT_NE(text->find("\"symbol\": \"eurusd\""), std::string::npos);
  EXPECT_EQ(text->back(), '}');

  struct Mode {
    bool spooled, segment_parallel;
    std::uint64_t workers;
    const char* mode;
    const char* writer;
  };
  // Spooled wins when both switches are on. With spooled off, segment_parallel counts only from
  // two workers up, so one worker gives "direct".
  for (const Mode m : {Mode{true, true, 4, "parallelSpooled", "worker_spool_then_merge"},
                       Mode{false, true, 1, "direct", "single_thread_streaming_writer"},
                       Mode{true, false, 1, "singleSpooled", "worker_spool_then_merge"},
                       Mode{false, true, 2, "segmentParallel", "batch_read_worker_qxchunk_write"}}) {
    o.spooled = m.spooled;
    o.segment_parallel = m.segment_parallel;
    o.parallel_workers = m.workers;
    EXPECT_EQ(performance_mode_label(o), m.mode);
    EXPECT_EQ(writer_strategy_label(o), m.writer);
  }
}

TEST(V4Manifest, BarEntryLookupsAndReplacement) {
  testing::TempDir dir;
  const auto path = dir / "manifest.json";
  json doc = json::parse(R"({"bars": {"chunks": [
      {"timeframe": "M5", "file": "a"}, {"timeframe": "h1", "file": "b"}, {"timeframe": " M5 ", "file": "c"},
      {"timeframe": "m1", "installFile": "  bars/M1/x.qxbars ", "file": "ignored"}, 7]}, "other": {"kept": true}})");
  EXPECT_EQ(find_manifest_bar_file(doc), "bars/M1/x.qxbars");
  // Timeframes are trimmed but keep their case: "M5" and " M5 " fall together, while "h1" stays
  // lower case. The number 7 is passed over.
  EXPECT_EQ(manifest_bar_timeframes(doc), (std::set<std::string>{"M5", "h1", "m1"}));

  ASSERT_TRUE(replace_manifest_bar_entries(doc, path, "EURUSD", {{"m5", "bars/M5/f", 3}, {"H1", "bars/H1/f", 2}})
                  .has_value());
  const json written = json::parse(read_text(path));
  EXPECT_EQ(written, doc);
  const json& chunks = written["bars"]["chunks"];
  // Matching ignores case but does not trim: "M5" and "h1" go, " M5 " stays. Five entries less
  // two, plus two appended, are five again.
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[0]["timeframe"], " M5 ");
  EXPECT_EQ(chunks[2], 7);
  EXPECT_EQ(chunks[3], json::parse(R"({"barCount": 3, "file": "bars/M5/f", "id": "EURUSD_m5_full",
                                       "installFile": "bars/M5/f", "timeframe": "m5"})"));
  EXPECT_EQ(chunks[4]["id"], "EURUSD_H1_full");
  EXPECT_TRUE(written["other"]["kept"]);
  EXPECT_EQ(read_text(path), written.dump(2));

  json blank = json::parse(R"({"bars": {"chunks": [{"timeframe": "M1", "installFile": "   ", "file": "ok"}]}})");
  // A blank installFile does not fall back to file.
  EXPECT_EQ(find_manifest_bar_file(blank), std::nullopt);

  json bad = json::parse(R"({"bars": []})");
  auto r = replace_manifest_bar_entries(bad, dir / "untouched.json", "X", {{"M5", "f", 1}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "worker spool: v4-local manifest bars must be object");
  // The shape of bars is checked before anything is written.
  EXPECT_FALSE(std::filesystem::exists(dir / "untouched.json"));
}

}  // namespace
}  // namespace vd::csv_importer::v4_import
