/*
 * Follows a CSV file from encoding detection to the UTF-8 text that an import reads. Detection
 * judges a sample and lists candidates, a forced choice can override it, and transcoding either
 * returns the source path or writes a temporary copy that its result object owns. Failure and
 * cancel cases then look in the work directory to prove that no partial copy stays behind. The
 * last test drives the decoder block by block, where a character may be split between calls.
 */
#include "csv_importer/encoding.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/testing/temp_dir.hpp"

namespace vd::csv_importer {
namespace {

using E = CsvEncoding;
using namespace std::string_literals;

// The stream is a temporary, so it is flushed and closed before the path is returned. Binary mode
// keeps line endings as given, and an existing file is replaced.
std::filesystem::path write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The system's converter, as a person would run it.
std::string iconv_command(const std::filesystem::path& in, const char* from, const char* to,
                          const std::filesystem::path& out) {
  // Single quotes keep blanks in the paths from splitting the shell command.
  const std::string cmd = std::string("iconv -f ") + from + " -t " + to + " '" + in.string() + "' > '" +
                          out.string() + "'";
  // EXPECT rather than ASSERT, because the fatal form can only be used in a function that returns
  // void.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return testing::read_whole_file(out);
}

// Lists copies with the default name prefix. Copies named for an output file start differently and
// are not found by this.
std::vector<std::filesystem::path> leftovers(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    if (e.path().filename().string().rfind(".vomar-csv-utf8-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

// Case, outer blanks and some inner separators are forgiven, but utf16-le is still refused. An
// empty choice is unsupported and does not mean auto.
TEST(ParseEncodingChoice, AcceptsTheNamedFormsOnly) {
  const std::pair<const char*, E> cases[] = {
      {"auto", E::Auto},        {" Detect ", E::Auto},     {"UTF-8", E::Utf8},     {"utf 8", E::Utf8},
      {"utf8", E::Utf8},        {"UTF_16LE", E::Utf16Le},  {"utf16be", E::Utf16Be}, {"GBK", E::Gbk},
      {"cp936", E::Gbk},        {"GB18030", E::Gb18030},   {"utf16-le", E::Unsupported},
      {"latin1", E::Unsupported}, {"", E::Unsupported},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_encoding_choice(text), want) << text;
}

// Candidates are listed in order of preference, and the first one is also the expected selection.
struct DetectCase {
  const char* name;
  std::string sample;
  std::vector<E> candidates;
  bool bom;
  bool ambiguous;
  std::uint8_t confidence;
};

TEST(DetectEncoding, MarksZeroBytesUtf8ThenGb) {
  // The sample fills the probe exactly and ends in the first byte of a three-byte character. That
  // rules UTF-8 out, while both GB encodings remain.
  const std::string ascii_then_cut = std::string(kEncodingProbeBytes - 1, 'a') + "\xE4";  // a cut character
  // The s suffix keeps the zero bytes inside the UTF-16 samples; a plain C string would end at the
  // first one. The four-byte case leaves GB18030 alone because GBK has no four-byte characters.
  const DetectCase cases[] = {
      {"empty", "", {E::Utf8, E::Gb18030, E::Gbk}, false, true, 65},
      {"utf-8 mark only", "\xEF\xBB\xBF", {E::Utf8}, true, false, 100},
      {"utf-16le mark", "\xFF\xFEx\0"s, {E::Utf16Le}, true, false, 100},
      {"utf-16be mark", "\xFE\xFF\0x"s, {E::Utf16Be}, true, false, 100},
      {"utf-16le without mark", "A\0B\0C\0D\0"s, {E::Utf16Le}, false, false, 88},
      {"utf-16be without mark", "\0A\0B\0C\0D"s, {E::Utf16Be}, false, false, 88},
      {"seven bytes skip the utf-16 step", "A\0B\0C\0D"s, {E::Utf8, E::Gb18030, E::Gbk}, false, true, 65},
      {"utf-8 chinese", "时间,买价\n", {E::Utf8}, false, false, 96},
      {"gb text fits both", "\xCA\xB1\xBC\xE4,\xC2\xF2\xBC\xDB\n", {E::Gb18030, E::Gbk}, false, true, 58},
      {"four-byte gb18030", "x\x95\x32\x82\x36\n", {E::Gb18030}, false, false, 76},
      {"utf-8 cut by the probe limit", ascii_then_cut, {E::Gb18030, E::Gbk}, false, true, 58},
  };
  for (const auto& c : cases) {
    // Preset to the wrong answer, so the check fails unless the call clears the flag.
    bool none = true;
    const EncodingDetection d = detect_encoding_of(c.sample, &none);
    EXPECT_FALSE(none) << c.name;
    EXPECT_EQ(d, (EncodingDetection{c.candidates, c.bom, c.ambiguous, c.candidates.front(), c.confidence})) << c.name;
  }
  bool none = false;
  detect_encoding_of("\xFF\xFF\xFF\xFF", &none);
  EXPECT_TRUE(none);
}

TEST(DetectEncoding, ReadsOnlyTheProbeAndReportsItsErrors) {
  testing::TempDir dir;
  auto d = detect_encoding(write(dir / "a.csv", ""));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->confidence, 65);
  auto missing = detect_encoding(dir / "none.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, EncodingError::Kind::Io);
  // Only the start is compared, since the rest of the message is not fixed by this test.
  EXPECT_EQ(missing.error().text.rfind("读取 CSV 编码探针失败: ", 0), 0u);
  auto bad = detect_encoding(write(dir / "b.csv", "\xFF\xFF\xFF"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_import_error().display(),
            "csv encoding: CSV 编码无法可靠识别；请手动选择 UTF-8、UTF-16、GBK 或 GB18030");
}

// Detection finds only GB18030 for the first file, with confidence 76. Forcing GB18030 keeps the
// 76, while forcing GBK, which is not a candidate, gives 100.
TEST(ResolveEncoding, ForcedChoiceKeepsTheConfidenceOnlyWhenDetectionAgrees) {
  testing::TempDir dir;
  const auto gb = write(dir / "gb.csv", "x\x95\x32\x82\x36\n");
  const auto utf8 = write(dir / "u.csv", "时间\n");
  EXPECT_EQ(resolve_encoding(gb, E::Gb18030)->confidence, 76);
  EXPECT_EQ(resolve_encoding(gb, E::Gbk)->confidence, 100);
  auto forced = resolve_encoding(utf8, E::Gbk);
  // The detected candidates are replaced by the forced one, and the ambiguity is gone.
  EXPECT_EQ(*forced, (EncodingDetection{{E::Gbk}, false, false, E::Gbk, 100}));
  // These bytes defeat detection, yet a forced choice still resolves; bad bytes then surface when
  // the file is transcoded.
  auto unreadable = resolve_encoding(write(dir / "bad.csv", "\xFF\xFF"), E::Gbk);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->confidence, 100);
}

// Chinese and ASCII lines, long enough to cross several 64 KiB blocks with
// two-byte characters cut at block edges.
std::string chinese_csv_utf8(std::size_t lines) {
  // The growing number at the end of each row changes the row length, which shifts the two-byte
  // characters against the block edges. In GBK, 20000 rows take about 750 KB, more than eleven
  // blocks.
  std::string s = "日期,时间,买价,卖价\n";
  for (std::size_t i = 0; i < lines; ++i) s += "2024.01.02,03:04:0" + std::to_string(i % 10) + ",1.1,1.2,备注" + std::to_string(i) + "\n";
  return s;
}

TEST(TranscodeToUtf8, GbkCopyEqualsTheSystemConverter) {
  testing::TempDir dir;
  const auto utf8 = write(dir / "utf8.csv", chinese_csv_utf8(20000));
  const auto gbk = dir / "gbk.csv";
  iconv_command(utf8, "UTF-8", "GBK", gbk);
  const std::string expected = iconv_command(gbk, "GBK", "UTF-8", dir / "expected.csv");
  // The work directory does not exist yet, so the call has to create it.
  auto t = transcode_to_utf8(gbk, E::Gbk, dir / "work");
  ASSERT_TRUE(t) << t.error().text;
  ASSERT_TRUE(t->temporary);
  EXPECT_EQ(t->path, *t->temporary);
  EXPECT_EQ(t->path.parent_path(), dir / "work");
  EXPECT_EQ(testing::read_whole_file(t->path), expected);
  // Comparing with the first file as well shows that the round trip through GBK lost nothing.
  EXPECT_EQ(testing::read_whole_file(t->path), testing::read_whole_file(utf8));
  // The path is saved first because cleanup clears the temporary.
  const auto copy = t->path;
  t->cleanup();
  EXPECT_FALSE(std::filesystem::exists(copy));
  t->cleanup();  // a second call does nothing
  EXPECT_FALSE(t->temporary);
}

TEST(TranscodeToUtf8, StrayByteStopsAndLeavesNoCopy) {
  testing::TempDir dir;
  const auto utf8 = write(dir / "utf8.csv", chinese_csv_utf8(60000));
  const auto gbk = dir / "gbk.csv";
  std::string bytes = iconv_command(utf8, "UTF-8", "GBK", gbk);
  // Makes sure the insertion point below lies well inside the text.
  ASSERT_GT(bytes.size(), 1'500'000u);
  // 0xFF is neither a first nor a second byte in GBK, so it fails wherever it lands, even in the
  // middle of a character. More than a megabyte of good text comes before it.
  bytes.insert(1'200'000, "\xFF");  // in the second megabyte, far past the probe
  write(gbk, bytes);
  auto t = transcode_to_utf8(gbk, E::Gbk, dir.path());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_import_error().display(), "csv encoding: GBK CSV 包含无法解码的字节，未继续导入");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(TranscodeToUtf8, MarksPlainUtf8OddUtf16AndCancel) {
  testing::TempDir dir;
  // Plain UTF-8: read in place, no copy.
  const auto plain = write(dir / "plain.csv", "a,b\n");
  auto t = transcode_to_utf8(plain, E::Auto, dir.path());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, plain);
  // No temporary means that the path is the source file itself, so cleanup has nothing to delete.
  EXPECT_FALSE(t->temporary);
  // A mark and nothing else: an empty copy.
  t = transcode_to_utf8(write(dir / "bom.csv", "\xEF\xBB\xBF"), E::Auto, dir.path());
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->temporary);
  EXPECT_EQ(testing::read_whole_file(t->path), "");
  t->cleanup();
  // UTF-16 with its mark dropped.
  t = transcode_to_utf8(write(dir / "le.csv", "\xFF\xFE" "a\0,\0\xF6\x65\n\0"s), E::Auto, dir.path());
  ASSERT_TRUE(t);
  // The bytes F6 65 are U+65F6 in little-endian order, the character 时.
  EXPECT_EQ(testing::read_whole_file(t->path), "a,时\n");
  t->cleanup();
  // A UTF-16 file ending in half a code unit fails at the final call.
  t = transcode_to_utf8(write(dir / "odd.csv", "\xFF\xFE" "a\0b\0c"s), E::Auto, dir.path());
  // After the mark come five bytes: two whole code units and one half. The half can only be judged
  // once no more input follows.
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text, "UTF-16LE CSV 包含无法解码的字节，未继续导入");
  // A cancelled import removes its partial copy.
  std::atomic<bool> cancel{true};
  // The mark matters here: without it this UTF-8 file would be read in place and no copy would be
  // started. The flag is set before the call, so the cancel does not depend on timing.
  t = transcode_to_utf8(write(dir / "big.csv", "\xEF\xBB\xBF" + chinese_csv_utf8(10000)), E::Auto, dir.path(), &cancel);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_import_error().kind(), ImportError::Kind::Cancelled);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(TranscodeToUtf8, CopyOwnerDeletesItWhenDropped) {
  testing::TempDir dir;
  std::filesystem::path copy;
  {
    auto t = transcode_to_utf8(write(dir / "bom.csv", "\xEF\xBB\xBF" "a\n"), E::Auto, dir.path());
    ASSERT_TRUE(t);
    // Saved outside the block because the result object, and the copy with it, is gone at the
    // closing brace.
    copy = *t->temporary;
    EXPECT_TRUE(std::filesystem::exists(copy));
  }
  EXPECT_FALSE(std::filesystem::exists(copy));
  // Named for the output it serves, the copy is one of that output's temporary siblings.
  auto t = transcode_to_utf8(dir / "bom.csv", E::Auto, dir.path(), nullptr, "EURUSD_t_1.tickbin");
  ASSERT_TRUE(t);
  const std::string name = t->temporary->filename().string();
  EXPECT_EQ(name.rfind(".EURUSD_t_1.tickbin.utf8-", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
}

TEST(DecodeToString, CutSequencesWaitForTheNextBlock) {
  auto d = TextDecoder::open(E::Utf8);
  ASSERT_TRUE(d);
  std::string out;
  // The block ends after two of the three bytes of 时. The decoder holds them back and still
  // reports Complete.
  EXPECT_EQ(decode_to_string(*d, "a\xE6\x97", false, out), DecodeOutcome::Complete);
  // The literal is split because b is a hex digit and would join the escape. Output is appended,
  // so the text of both calls stands in out.
  EXPECT_EQ(decode_to_string(*d, "\xB6" "b", false, out), DecodeOutcome::Complete);
  EXPECT_EQ(out, "a时b");
  EXPECT_EQ(decode_to_string(*d, "\xE6", false, out), DecodeOutcome::Complete);
  // An empty final block still has to be sent: it turns the byte left waiting by the previous call
  // into an error.
  EXPECT_EQ(decode_to_string(*d, "", true, out), DecodeOutcome::Undecodable);
  auto g = TextDecoder::open(E::Gb18030);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name(), "gb18030");
}

}  // namespace
}  // namespace vd::csv_importer
