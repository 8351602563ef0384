/*
 * Checks the JSON records that pass between a CSV import and its worker: how they are read and
 * written, where their files lie, and how one is replaced on disk. The tests start from literal
 * JSON or small records, compare the output byte for byte, and match errors by a substring or
 * prefix where the rest may vary. The file tests work in a temporary folder and use a fault hook
 * to make chosen renames fail, then read the files back to see which version survived.
 */
#include "csv_import/worker_files.hpp"

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;

// The round trip compares against this text byte for byte, so its key order, lack of spaces and
// explicit nulls matter. The cases below also cut pieces out of it by exact match, so a change
// here must be carried into them.
const std::string kRequest =
    R"({"importId":"a","csvPath":"/x.csv","outPath":"/o.tickbin","symbol":"EURUSD","digits":5,"lenient":true,)"
    R"("maxBad":3,"timezoneOffsetMinutes":-480,"layout":{"kind":"ohlc","date":0,"time":1,"bid":null,"ask":null,)"
    R"("open":2,"high":3,"low":4,"close":5,"volume":6,"spreadPoints":20},"hasHeaders":true,"sourceEncoding":"gbk",)"
    R"("preferQdmTurbo":true,"statusPath":"/w/a.status.json","resultPath":"/w/a.result.json"})";

// Replaces the first match only. When `from` is absent the expectation records it, and replace
// then throws std::out_of_range because the position is npos.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(WorkerRequest, WritesItsKeysInOrderAndReadsThemBack) {
  auto r = parse_request(kRequest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->timezone_offset_minutes, -480);
  EXPECT_EQ(r->source_encoding, csv_importer::CsvEncoding::Gbk);
  ASSERT_TRUE(r->layout);
  EXPECT_EQ(r->layout->spread_points, 20u);
  EXPECT_EQ(r->layout->bid, std::nullopt);
  // Bid and ask were null in the text and must come back as null, not be dropped.
  EXPECT_EQ(serialize_request(*r).value(), kRequest);
}

TEST(WorkerRequest, StrictReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: reads
  };
  // Each text is the valid request with one edit, so a refusal can be traced to that edit. The
  // offset 2147483648 is one more than a signed 32-bit integer holds. The null layout case cuts
  // from the brace before "kind" through its closing brace, hence the + 1.
  const Case cases[] = {
      {"extra key", with(kRequest, R"("digits":5,)", R"("digits":5,"extra":[1],)"), nullptr},
      {"duplicate key", with(kRequest, R"("digits":5,)", R"("digits":5,"digits":5,)"), "duplicate field `digits`"},
      {"trailing bytes", kRequest + " x", "syntax error"},
      {"trailing white space", kRequest + " \n", nullptr},
      {"negative digits", with(kRequest, R"("digits":5)", R"("digits":-1)"), "invalid value"},
      {"offset beyond i32", with(kRequest, "-480", "2147483648"), "invalid value"},
      {"string for bool", with(kRequest, R"("lenient":true)", R"("lenient":"yes")"), "invalid type"},
      {"missing symbol", with(kRequest, R"("symbol":"EURUSD",)", ""), "missing field `symbol`"},
      {"encoding absent", with(kRequest, R"("sourceEncoding":"gbk",)", ""), nullptr},
      {"encoding null", with(kRequest, R"("sourceEncoding":"gbk")", R"("sourceEncoding":null)"), "invalid type"},
      {"encoding unknown", with(kRequest, R"("sourceEncoding":"gbk")", R"("sourceEncoding":"latin1")"),
       "invalid value"},
      {"layout null", with(kRequest, kRequest.substr(kRequest.find("{\"kind"), kRequest.find("},\"has") - kRequest.find("{\"kind") + 1), "null"),
       nullptr},
      {"layout without kind", with(kRequest, R"("kind":"ohlc",)", ""), "missing field `kind`"},
      {"layout without time", with(kRequest, R"("time":1,)", ""), "missing field `time`"},
      {"not an object", "[1]", "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.name;
      // A substring is enough, so the position or detail around the reason may change freely.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
  // The table only shows that a request without an encoding reads; this pins the value it gets. An
  // explicit null is refused there, so absent and null differ for this key.
  EXPECT_EQ(parse_request(with(kRequest, R"("sourceEncoding":"gbk",)", ""))->source_encoding,
            csv_importer::CsvEncoding::Auto);
}

TEST(WorkerStatusAndResult, KeyOrderNullsAndInterpretation) {
  // The counters are all different, so two swapped fields would show up in the text.
  CsvImportWorkerStatus s{"id", 1, 2, 3, 4, 5, "reading", false, std::nullopt};
  EXPECT_EQ(serialize_status(s).value(),
            R"({"importId":"id","rowsRead":1,"rowsWritten":2,"rowsSkipped":3,"bytesRead":4,"totalBytes":5,)"
            R"("phase":"reading","done":false,"error":null})");
  // Here the error key is absent, and the record still equals the one written with null.
  EXPECT_EQ(parse_status(R"({"importId":"id","rowsRead":1,"rowsWritten":2,"rowsSkipped":3,"bytesRead":4,)"
                         R"("totalBytes":5,"phase":"reading","done":false})")
                .value(),
            s);
  // Unlike error, done has no default: a status without it is refused.
  EXPECT_FALSE(parse_status(R"({"importId":"id","rowsRead":1,"rowsWritten":2,"rowsSkipped":3,"bytesRead":4,)"
                            R"("totalBytes":5,"phase":"reading"})"));
  // Distinct counters again expose a swap, and the -4 shows that a time before the epoch keeps its
  // sign.
  CsvImportWorkerResult ok{true, CsvImportWorkerSummary{1, 2, 3, -4, 5, 6, 7, 8, 9, 0}, std::nullopt};
  const std::string text = serialize_result(ok).value();
  EXPECT_EQ(text,
            R"({"ok":true,"summary":{"rowsRead":1,"rowsWritten":2,"rowsSkipped":3,"firstNs":-4,"lastNs":5,)"
            R"("tickOutOfOrderCount":6,"tickDuplicateCount":7,"invalidQuoteCount":8,"negativeSpreadCount":9,)"
            R"("barCountM1":0},"error":null})");
  EXPECT_EQ(parse_result(text).value(), ok);
  EXPECT_FALSE(parse_result(with(text, R"("barCountM1":0)", R"("x":0)")));  // a summary key missing
  // A summary key the record does not know (an earlier worker wrote one) is
  // passed over; the ten counters read as written.
  EXPECT_EQ(parse_result(with(text, R"("barCountM1":0)", R"("barCountM1":0,"blankOrHeaderLines":2)")).value(), ok);
  // A null summary and an absent one are both readable JSON; the refusal comes later, from
  // interpreting the result, with the same message.
  EXPECT_EQ(interpret_worker_result(*parse_result(R"({"ok":true,"summary":null})")).error(),
            "CSV 导入 worker 成功但缺少 summary。");
  EXPECT_EQ(interpret_worker_result(*parse_result(R"({"ok":true})")).error(), "CSV 导入 worker 成功但缺少 summary。");
  // Without an error text a fixed message stands in; with one, the worker's own words are passed
  // on unchanged.
  EXPECT_EQ(interpret_worker_result(*parse_result(R"({"ok":false})")).error(), "CSV 导入 worker 未返回成功结果。");
  EXPECT_EQ(interpret_worker_result(*parse_result(R"({"ok":false,"error":"boom"})")).error(), "boom");
}

TEST(WorkerFiles, StemsAndPaths) {
  // One underscore replaces one character, not one byte: the two Chinese characters take six bytes
  // in UTF-8 and give two underscores, and the four-byte emoji gives one.
  const std::pair<const char*, const char*> cases[] = {
      {"ab/c d", "ab_c_d"}, {"导入", "__"}, {"", "csv-import"}, {"A-1.b_2", "A-1.b_2"}, {"x\xF0\x9F\x98\x80y", "x_y"},
  };
  for (const auto& [id, stem] : cases) EXPECT_EQ(worker_file_stem(id), stem) << id;
  const auto p = worker_file_paths("/repo/catalog.sqlite", "a b");
  EXPECT_EQ(p.folder, "/repo/.csv-import-workers");
  EXPECT_EQ(p.status, "/repo/.csv-import-workers/a_b.status.json");
  // A bare file name has no parent folder, so the worker folder is placed under the current one.
  EXPECT_EQ(worker_file_paths("catalog.sqlite", "x").request, "./.csv-import-workers/x.request.json");
}

TEST(WriteWorkerJson, ReplacesThroughTemporaryAndBackup) {
  testing::TempDir dir;
  const stdfs::path target = dir / "a.status.json";
  CsvImportWorkerStatus s{"id", 0, 0, 0, 0, 9, "reading", false, std::nullopt};
  ASSERT_TRUE(write_status(target, s));
  s.rows_read = 7;
  {
    // The direct rename fails once: the old file is moved aside, the new
    // one moved in, and no backup stays.
    int calls = 0;
    // The hook returns an errno to fail an operation and 0 to let it run. The count moves only for
    // renames onto the target, because && stops earlier for the others.
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      return op == fs::FileOp::Rename && p == target && calls++ == 0 ? EBUSY : 0;
    });
    ASSERT_TRUE(write_status(target, s));
  }
  EXPECT_EQ(parse_status(fs::read_file(target, 1 << 20).value())->rows_read, 7u);
  EXPECT_FALSE(stdfs::exists(dir / "a.status.bak"));
  {
    // Every rename onto the target fails: the old record is restored and
    // the new one stays in the temporary file.
    s.rows_read = 8;
    int calls = 0;
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      // Two failures cover the direct rename and the retry after the backup. The third rename onto
      // the target puts the backup back and must pass.
      return op == fs::FileOp::Rename && p == target && calls++ < 2 ? EIO : 0;
    });
    auto r = write_status(target, s);
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix; the system's error text after it is not pinned.
    EXPECT_EQ(r.error().rfind("replace worker json " + target.string() + " failed after ", 0), 0u) << r.error();
  }
  EXPECT_EQ(parse_status(fs::read_file(target, 1 << 20).value())->rows_read, 7u);
  EXPECT_EQ(parse_status(fs::read_file(dir / "a.status.tmp", 1 << 20).value())->rows_read, 8u);
  {
    // Moving the old file aside fails.
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      // Both the direct rename and the move to the backup fail, with different codes, so the old
      // record never leaves its place.
      return op == fs::FileOp::Rename ? (p == target ? EIO : EACCES) : 0;
    });
    auto r = write_status(target, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("backup worker json ", 0), 0u) << r.error();
  }
  // A leftover temporary file is simply overwritten by the next write.
  ASSERT_TRUE(write_status(target, s));
  // The target held 7 until now, so reading 8 proves that this write landed.
  EXPECT_EQ(parse_status(fs::read_file(target, 1 << 20).value())->rows_read, 8u);
  // Not valid text cannot be serialised.
  s.import_id = "\xFF";
  // The byte FF cannot occur in UTF-8, so the write stops at serialising.
  auto bad = write_status(target, s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("serialize worker json: ", 0), 0u);
}

TEST(ReadCsvWorkerResult, NamesThePathInItsErrors) {
  testing::TempDir dir;
  auto missing = read_csv_worker_result(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("read " + (dir / "none.json").string() + ": ", 0), 0u);
  ASSERT_TRUE(write_result(dir / "r.json", CsvImportWorkerResult{false, std::nullopt, "x"}));
  // A result with ok false is still a readable record; the failure it reports is data here, not a
  // read error.
  EXPECT_EQ(read_csv_worker_result(dir / "r.json")->error, "x");
  {
    // The inner block ends the File's life before the path is read again. The text is valid JSON
    // with a number where a bool belongs, so it gets past the syntax check.
    auto f = fs::File::create_truncate(dir / "bad.json").value();
    const std::string text = "{\"ok\":1}";
    ASSERT_TRUE(f.write_all(std::as_bytes(std::span(text.data(), text.size()))));
  }
  auto bad = read_csv_worker_result(dir / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("parse " + (dir / "bad.json").string() + ": invalid type", 0), 0u) << bad.error();
}

}  // namespace
}  // namespace vd::csv_import
