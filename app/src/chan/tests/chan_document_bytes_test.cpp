// The documents' text, byte for byte, against the text the writer produced
// when it appended every piece to a string one call at a time: the first and
// second generation over random walks of several sizes and the
// multi-timeframe document. A digest (64-bit FNV-1a and the length) of each
// document pins the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "chan/chan_document.hpp"
#include "chan/json_text.hpp"
#include "chan_core/analysis.hpp"
#include "chan_core/mtf.hpp"
#include "chan_core/testing/walk.hpp"

namespace vd::chan {
namespace {

using namespace chan_core;

std::string digest(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return std::to_string(text.size()) + ":" + std::to_string(h);
}

std::vector<ChanRawBar> walk(std::size_t n, std::uint64_t seed) {
  return testing::random_walk(n, seed, {.start_price = 1.2, .tick = 1e-5, .start_time_ms = 1'600'000'000'000});
}

TEST(ChanDocumentBytes, SameAsThePieceByPieceWriter) {
  struct Case {
    std::size_t bars;
    std::uint64_t seed;
    ChanGeneration generation;
    const char* expected;
  };
  // The 20,000-bar v2 digest (and the multi-timeframe one below) was taken again when v2 centres
  // began to exit on the segment that leaves the band; the v2 golden documents, written piece by
  // piece, still match the new writer.
  const Case cases[] = {
      {300, 7, ChanGeneration::V1, "157807:2255180688687850887"},
      {300, 7, ChanGeneration::V2, "157094:12990619008203824"},
      {20'000, 11, ChanGeneration::V1, "11497628:1671360446051655894"},
      {20'000, 11, ChanGeneration::V2, "11576257:11485328343417836265"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bars);
    const auto analysis = analyze(walk(c.bars, c.seed), 5, c.generation);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(digest(chan_analyze_response_json("1m", *analysis)), c.expected);
  }
}

TEST(ChanDocumentBytes, MultiTimeframeSameAsThePieceByPieceWriter) {
  const std::vector<TimeframeSpec> higher = {{"5m", 300'000}, {"15m", 900'000}};
  const auto analysis = mtf::analyze_mtf(walk(6'000, 3), {"1m", 60'000}, higher, 5, ChanGeneration::V2);
  ASSERT_TRUE(analysis);
  EXPECT_EQ(digest(chan_mtf_analyze_response_json(*analysis)), "8703417:14511767682878446103");
}

// A long section written in parts of any size, one after another, is the
// whole section: the key and bracket with the first part, the commas between
// the parts, the closing bracket with the last (and an empty list whole).
TEST(ChanDocumentBytes, SectionsWrittenInPartsJoinToTheWholeSection) {
  const auto analysis = analyze(walk(300, 7), 5, ChanGeneration::V1);
  ASSERT_TRUE(analysis);
  const auto in_parts = [](std::size_t count, std::size_t part, auto write) {
    std::string text;
    JsonOut out(text);
    std::size_t first = 0;
    do {
      const std::size_t last = std::min(count, first + part);
      write(out, ItemRange{first, last});
      first = last;
    } while (first < count);
    out.finish();
    return text;
  };
  const auto whole = [](auto write) {
    std::string text;
    JsonOut out(text);
    write(out);
    out.finish();
    return text;
  };
  const auto& a = *analysis;
  for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{100'000}}) {
    SCOPED_TRACE(part);
    EXPECT_EQ(in_parts(a.combined_bars.size(), part,
                       [&](JsonOut& o, ItemRange r) { serialize_chan_combined_bars(o, a.combined_bars, r); }),
              whole([&](JsonOut& o) { serialize_chan_combined_bars(o, a.combined_bars); }));
    EXPECT_EQ(in_parts(a.fractals.size(), part, [&](JsonOut& o, ItemRange r) { serialize_chan_fractals(o, a.fractals, r); }),
              whole([&](JsonOut& o) { serialize_chan_fractals(o, a.fractals); }));
    EXPECT_EQ(in_parts(a.bis.size(), part, [&](JsonOut& o, ItemRange r) { serialize_chan_bis(o, a.bis, r); }),
              whole([&](JsonOut& o) { serialize_chan_bis(o, a.bis); }));
    EXPECT_EQ(in_parts(a.momentum.size(), part, [&](JsonOut& o, ItemRange r) { serialize_chan_momentum(o, a.momentum, r); }),
              whole([&](JsonOut& o) { serialize_chan_momentum(o, a.momentum); }));
  }
  EXPECT_EQ(in_parts(0, 8, [](JsonOut& o, ItemRange r) { serialize_chan_bis(o, {}, r); }), "\"bis\":[]");
  // The single-frame answer (written in parts) holds the frame document as
  // the multi-timeframe document writes it (in one piece).
  EXPECT_EQ(chan_analyze_response_json("1m", a),
            "{\"timeframe\":\"1m\"," + whole([&](JsonOut& o) { serialize_chan_analysis(o, a); }) + "}");
}

// The writer's buffer: pieces of every size across its growth steps, with
// and without room set aside, give exactly the text a string's own appends
// give, and the string holds only the text afterwards.
TEST(ChanDocumentBytes, WriterBufferGrowsWithoutLosingText) {
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{100}, std::size_t{20'000'000}}) {
    std::string expected = "head";
    std::string text = "head";
    {
      JsonOut out(text);
      out.reserve(reserved);
      std::uint64_t x = 42;
      for (int i = 0; i < 200'000; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::string piece(static_cast<std::size_t>(x >> 58) * ((x >> 20) % 7 == 0 ? 400 : 1), char('a' + i % 26));
        out += piece;
        expected += piece;
        out += ',';
        expected += ',';
        json_text::integer(out, x >> 3);
        expected += std::to_string(x >> 3);
      }
    }
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
  }
}

}  // namespace
}  // namespace vd::chan
