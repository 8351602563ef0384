/*
 * Builds small tick chunk files, breaks chosen properties of them and checks the text
 * open_tickpack_chunk returns. ChunkFixture holds a temporary folder and the manifest and entry
 * the bytes are opened against; its open() turns the result into one string. Row chunks come from
 * row_header plus a record list, while columnar chunks start from one valid file that
 * run_parts_cases parses, edits and reassembles for each case. An open reports a single error, so
 * an edit has to keep the values compared earlier in agreement or a different message appears.
 */
#include "tick_bin/chunk.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "common/testing/temp_dir.hpp"
#include "tickpack_fixtures.hpp"

namespace vd::tickbin {
namespace {

using packtest::ChunkParts;
using packtest::ordered_json;

using packtest::kChunkT0;

// The manifest and entry describe the file made by valid_columnar. They are read when the chunk is
// opened, so a test creates a mismatch on the manifest side by changing them before that call.
struct ChunkFixture {
  vd::testing::TempDir dir;
  Manifest manifest;
  ManifestChunk entry;

  ChunkFixture() {
    manifest.version = "tickpack-v1";
    manifest.symbol = "EURUSD";
    manifest.digits = 5;
    manifest.price_scale = 100000;
    entry.id = "c1";
    entry.file = "c1.qxchunk";
    // Has to equal the tick count in the columnar index. The row tests replace it with 2 or 0 to
    // fit their own records.
    entry.tick_count = 6;
  }

  // Six ticks in two plain blocks of three.
  static std::vector<std::byte> valid_columnar() {
    // The function is static and has no fixture folder, so it writes to one of its own and reads
    // the bytes back before that folder goes out of scope.
    vd::testing::TempDir tmp;
    std::vector<V4TickRecord> ticks;
    // One second apart, so block 0 covers kChunkT0 to +2 s and block 1 covers +3 s to +5 s. The
    // block cases below rely on these limits.
    for (int i = 0; i < 6; ++i) ticks.push_back({kChunkT0 + i * 1'000'000'000LL, 110000 + i, 110010 + i, 1u + i});
    // Blocks of at most 3 ticks, and a required saving of 100 percent, which keeps bit-packing
    // out. Each block payload is then 12 bytes of u32 times plus 3 bytes each of bid, ask and
    // volume, the 21 that the size messages name.
    packtest::write_chunk(tmp.path(), "c1", ticks, {V4Compression::None, 0, 3, 100}, kChunkT0, kChunkT0);
    return packtest::read_file_bytes(tmp / "c1.qxchunk");
  }

  // Returns "ok" or the error text, so a case table needs one expected string for both outcomes.
  // The bytes go to c1.qxchunk whatever entry.file says; a test that changes entry.file has to
  // write its own file and call the reader directly.
  std::string open(const std::vector<std::byte>& bytes, bool columnar) {
    packtest::write_bytes(dir / "c1.qxchunk", bytes);
    auto r = open_tickpack_chunk(dir.path(), manifest, entry, columnar);
    return r ? "ok" : r.error().display();
  }
};

// JSON header of a row chunk that matches the fixture once the entry has the range 100 to 200 and
// 2 ticks. The edit runs on the object before it is serialized, so it can change, add or erase
// keys.
std::string row_header(const std::function<void(ordered_json&)>& edit = {}) {
  ordered_json h = {{"magic", "QXPACKC1"}, {"formatVersion", 1}, {"symbol", "EURUSD"}, {"digits", 5},
                    {"chunkId", "c1"},     {"chunkStartNs", 100}, {"chunkEndNs", 200}, {"tickCount", 2},
                    {"recordSize", 32}};
  // An empty std::function throws when called, and the default argument is an empty one.
  if (edit) edit(h);
  return h.dump();
}

// Every case is the same two-record chunk, or a replacement for it, opened as a row chunk. White
// space between the JSON and the records is accepted, while another byte there makes the header
// invalid JSON.
TEST(ChunkOpen, RowChunkMessages) {
  const std::vector<std::array<std::int64_t, 3>> two = {{0, 110000, 110010}, {5, 110001, 110011}};
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    std::string want;
  };
  // Builds the file by hand because the extra text has to lie inside the header: the length field
  // must count it, or it would be read as the start of the first record.
  auto with_tail = [&](std::string tail) {
    auto b = packtest::row_chunk_bytes(row_header(), {});
    std::vector<std::byte> out;
    packtest::put_text(out, "QXPACKC1");
    // With the tail " x" the header text ends in a stray letter after the closing brace.
    const std::string h = row_header() + tail;
    packtest::put_u32(out, static_cast<std::uint32_t>(h.size()));
    packtest::put_text(out, h);
    // A record is 32 bytes: three 64-bit values for time offset, bid and ask, then 8 zero bytes.
    // That matches the recordSize in the header.
    for (const auto& r : two) {
      const std::int64_t z = 0;
      packtest::put_bytes(out, r.data(), 24);
      packtest::put_bytes(out, &z, 8);
    }
    return out;
  };
  // The payload becomes 2 * 32 + 1 = 65 bytes, which is no multiple of the record size.
  auto extra_byte = packtest::row_chunk_bytes(row_header(), two);
  extra_byte.push_back(std::byte{0});
  // The tick count is compared three ways: the manifest entry, the header and the number of
  // records that the payload length gives. Setting the header to 3 leaves the other two at 2, and
  // the message names all three.
  const std::vector<Case> cases = {
      {"valid", packtest::row_chunk_bytes(row_header(), two), "ok"},
      {"white space after header", with_tail(" \n\t\r"), "ok"},
      {"other byte after header", with_tail(" x"), "json"},
      {"empty file", {}, "invalid tickpack: chunk too small"},
      {"11 bytes", std::vector<std::byte>(11), "invalid tickpack: chunk too small"},
      {"columnar file", ChunkFixture::valid_columnar(), "invalid tickpack: bad tickpack chunk magic"},
      {"header truncated",
       [] {
         // With no records the file ends with the header, so dropping one byte makes the length
         // field claim one byte more than is there.
         auto b = packtest::row_chunk_bytes(row_header(), {});
         b.resize(b.size() - 1);
         return b;
       }(),
       "invalid tickpack: chunk header truncated"},
      {"header magic", packtest::row_chunk_bytes(row_header([](auto& h) { h["magic"] = "qxpackc1"; }), two),
       "invalid tickpack: chunk c1 header magic mismatch qxpackc1"},
      {"format version", packtest::row_chunk_bytes(row_header([](auto& h) { h["formatVersion"] = 2; }), two),
       "invalid tickpack: chunk c1 unsupported formatVersion 2"},
      {"symbol", packtest::row_chunk_bytes(row_header([](auto& h) { h["symbol"] = "GBPUSD"; }), two),
       "invalid tickpack: chunk c1 symbol mismatch GBPUSD != EURUSD"},
      {"digits", packtest::row_chunk_bytes(row_header([](auto& h) { h["digits"] = 3; }), two),
       "invalid tickpack: chunk c1 digits mismatch 3 != 5"},
      {"chunk id", packtest::row_chunk_bytes(row_header([](auto& h) { h["chunkId"] = "C1"; }), two),
       "invalid tickpack: chunk id mismatch C1 != c1"},
      {"range", packtest::row_chunk_bytes(row_header([](auto& h) { h["chunkEndNs"] = 201; }), two),
       "invalid tickpack: chunk c1 range mismatch"},
      {"record size", packtest::row_chunk_bytes(row_header([](auto& h) { h["recordSize"] = 24; }), two),
       "invalid tickpack: chunk c1 record size mismatch 24"},
      {"not aligned", extra_byte, "invalid tickpack: chunk c1 payload is not record aligned"},
      {"tick count", packtest::row_chunk_bytes(row_header([](auto& h) { h["tickCount"] = 3; }), two),
       "invalid tickpack: chunk c1 tick count mismatch manifest=2 header=3 physical=2"},
      {"missing key", packtest::row_chunk_bytes(row_header([](auto& h) { h.erase("recordSize"); }), two),
       "json: missing field `recordSize`"},
  };
  for (const Case& c : cases) {
    ChunkFixture f;
    // These three values agree with row_header, so an unedited header passes and a failure comes
    // from the edit of the case.
    f.entry.tick_count = 2;
    f.entry.start_ns = 100;
    f.entry.end_ns = 200;
    const std::string got = f.open(c.bytes, false);
    // The text after "json: " comes from the parser, so just the prefix is pinned for this case.
    if (c.want == "json") {
      EXPECT_EQ(got.rfind("json: ", 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

// Shows where the time bounds of an opened row chunk come from. They are taken from the header or
// the manifest entry, with chunkStartNs as the fallback, and not from the records.
TEST(ChunkOpen, RowChunkBoundsAndEmptyChunk) {
  ChunkFixture f;
  f.entry.start_ns = 100;
  f.entry.end_ns = 200;
  f.entry.tick_count = 0;
  packtest::write_bytes(f.dir / "c1.qxchunk", packtest::row_chunk_bytes(row_header([](auto& h) { h["tickCount"] = 0; }), {}));
  auto r = open_tickpack_chunk(f.dir.path(), f.manifest, f.entry, false);
  ASSERT_TRUE(r) << r.error().display();
  // Opening with columnar false yields the V3 alternative of the variant; std::get throws if it
  // holds another one.
  const auto& c = std::get<TickPackV3Chunk>(*r);
  EXPECT_EQ(c.tick_count, 0u);
  EXPECT_EQ(c.first_ns, 100);  // chunkStartNs without firstNs anywhere
  EXPECT_EQ(c.last_ns, 100);

  // The entry now supplies lastNs and the header below supplies firstNs, so each source is seen to
  // be used when the other has no value set here.
  f.entry.tick_count = 2;
  f.entry.last_ns = 150;
  packtest::write_bytes(f.dir / "c1.qxchunk",
                       packtest::row_chunk_bytes(row_header([](auto& h) { h["firstNs"] = 120; }),
                                                {{0, 110250, 110300}, {5, 1, 2}}));
  auto two = open_tickpack_chunk(f.dir.path(), f.manifest, f.entry, false);
  ASSERT_TRUE(two);
  const auto& c2 = std::get<TickPackV3Chunk>(*two);
  // The first record has offset 0 and so lies at 100, yet the stated 120 is kept.
  EXPECT_EQ(c2.first_ns, 120);
  EXPECT_EQ(c2.last_ns, 150);
  auto tick = read_v3_tick(c2, 0);
  ASSERT_TRUE(tick);
  // Record times are offsets from chunkStartNs: 100 + 0 = 100.
  EXPECT_EQ(tick->time_ns, 100);
  // The stored integer is scaled by the five digits: 110250 / 100000 = 1.1025.
  EXPECT_DOUBLE_EQ(tick->bid, 1.1025);
  // Valid indexes are 0 and 1, so an index equal to the tick count is refused.
  EXPECT_FALSE(read_v3_tick(c2, 2));
}

// rawSize is compared with the real file size when the entry has one. The second half checks how
// the path in entry.file is resolved below the package folder.
TEST(ChunkOpen, RawSizeAndPathSafety) {
  ChunkFixture f;
  const auto bytes = ChunkFixture::valid_columnar();
  f.entry.raw_size = bytes.size();
  EXPECT_EQ(f.open(bytes, true), "ok");
  // Off by a single byte, so the comparison has to be exact.
  f.entry.raw_size = bytes.size() + 1;
  EXPECT_EQ(f.open(bytes, true), "invalid tickpack: chunk c1 rawSize mismatch manifest=" + std::to_string(bytes.size() + 1) +
                                     " actual=" + std::to_string(bytes.size()));
  // Left in place, the wrong size would make the last open below fail.
  f.entry.raw_size.reset();

  // A chunk path that is a symbolic link, or runs through one, is not followed
  // out of the package folder.
  vd::testing::TempDir outside;
  // The link target is a valid chunk, so a reader that followed the link would succeed and the
  // test would notice.
  packtest::write_bytes(outside / "c1.qxchunk", bytes);
  // The open() calls above left a regular file under this name, and create_symlink fails when the
  // name exists.
  std::filesystem::remove(f.dir / "c1.qxchunk");
  std::filesystem::create_symlink(outside / "c1.qxchunk", f.dir / "c1.qxchunk");
  auto linked = open_tickpack_chunk(f.dir.path(), f.manifest, f.entry, true);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind(), TickBinError::Kind::Io);
  // Here the last path component is a regular file and the link is the folder before it, so
  // checking the final component alone would not be enough.
  std::filesystem::create_directory_symlink(outside.path(), f.dir / "sub");
  f.entry.file = "sub/c1.qxchunk";
  auto through_dir = open_tickpack_chunk(f.dir.path(), f.manifest, f.entry, true);
  ASSERT_FALSE(through_dir);
  EXPECT_EQ(through_dir.error().kind(), TickBinError::Kind::Io);
  // A real subfolder works.
  std::filesystem::remove(f.dir / "sub");
  // The same bytes under a real folder open, which shows that the two refusals came from the links
  // and not from the subfolder or the content.
  packtest::write_bytes(f.dir / "real" / "c1.qxchunk", bytes);
  f.entry.file = "real/c1.qxchunk";
  EXPECT_TRUE(open_tickpack_chunk(f.dir.path(), f.manifest, f.entry, true));
}

// One edit of the valid columnar chunk and the outcome it must give. The edit also receives the
// fixture, since some mismatches need the manifest or entry changed.
struct PartsCase {
  const char* name;
  std::function<void(ChunkParts&, ChunkFixture&)> edit;
  // The full expected text, or "!" followed by text that must not occur in the result.
  std::string want;
  // Set for cases that write a fileOffset or blockBytes into the index by hand, or erase its block
  // list, so that assembling the file keeps those values.
  bool keep_index_layout = false;
};

void run_parts_cases(const std::vector<PartsCase>& cases) {
  const auto valid = ChunkFixture::valid_columnar();
  for (const PartsCase& c : cases) {
    ChunkFixture f;
    // Parsed again for each case because the edits change the parts in place.
    ChunkParts parts = ChunkParts::parse(valid);
    c.edit(parts, f);
    const std::string got = f.open(parts.assemble(c.keep_index_layout), true);
    // The negative form suits a case where the chunk may fail for some other reason and just one
    // message is ruled out.
    if (c.want.rfind("!", 0) == 0) {
      EXPECT_EQ(got.find(c.want.substr(1)), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

// Compares the chunk header and the index with the manifest and entry. Names are matched without
// regard to case, but magic values and ids are exact: "NONE" passes while "qxckv4c1" does not.
// Reader features may also carry outer spaces and hyphens for underscores.
TEST(ChunkOpen, ColumnarHeaderAndIndexMessages) {
  run_parts_cases({
      {"valid", [](auto&, auto&) {}, "ok"},
      {"upper-case names", [](auto& p, auto&) { p.header["compression"] = "NONE"; p.header["chunkFormat"] = "QXCHUNK_V4_COLUMNAR"; }, "ok"},
      {"header magic", [](auto& p, auto&) { p.header["magic"] = "qxckv4c1"; }, "invalid tickpack: v4 chunk c1 header magic mismatch qxckv4c1"},
      {"format version", [](auto& p, auto&) { p.header["formatVersion"] = 3; }, "invalid tickpack: v4 chunk c1 unsupported formatVersion 3"},
      {"chunk format", [](auto& p, auto&) { p.header["chunkFormat"] = "v4"; }, "invalid tickpack: v4 chunk c1 unsupported chunkFormat v4"},
      {"symbol", [](auto& p, auto&) { p.header["symbol"] = "GBPUSD"; }, "invalid tickpack: v4 chunk c1 symbol mismatch GBPUSD != EURUSD"},
      {"digits", [](auto& p, auto&) { p.header["digits"] = 4; }, "invalid tickpack: v4 chunk c1 digits mismatch 4 != 5"},
      {"price scale", [](auto&, auto& f) { f.manifest.price_scale = 1000; }, "invalid tickpack: v4 chunk c1 priceScale mismatch 100000 != Some(1000)"},
      {"no manifest price scale", [](auto&, auto& f) { f.manifest.price_scale.reset(); }, "invalid tickpack: v4 chunk c1 priceScale mismatch 100000 != None"},
      {"chunk id", [](auto& p, auto&) { p.header["chunkId"] = "c2"; }, "invalid tickpack: v4 chunk id mismatch c2 != c1"},
      {"compression", [](auto& p, auto&) { p.header["compression"] = "zstd"; }, "invalid tickpack: v4 chunk c1 compression zstd is not readable in this build"},
      {"layout version", [](auto& p, auto&) { p.header["blockLayoutVersion"] = 2; }, "invalid tickpack: v4 chunk c1 unsupported blockLayoutVersion 2"},
      {"payload codec", [](auto& p, auto&) { p.header["payloadCodec"] = "brotli"; }, "invalid tickpack: v4 c1 payloadCodec brotli is not readable in this build"},
      {"features spelled loosely", [](auto& p, auto&) { p.header["requiredReaderFeatures"] = {" ZSTD-Block-Payload ", "Plain_Block_Payload"}; }, "ok"},
      {"feature zstd", [](auto& p, auto&) { p.header["requiredReaderFeatures"] = {"qxchunk_v4_columnar", "zstd"}; }, "invalid tickpack: v4 chunk c1 requires unsupported reader feature zstd"},
      {"feature blank", [](auto& p, auto&) { p.header["requiredReaderFeatures"] = {"  "}; }, "invalid tickpack: v4 chunk c1 requires unsupported reader feature   "},
      {"features null", [](auto& p, auto&) { p.header["requiredReaderFeatures"] = nullptr; }, "json: invalid type: null, expected a sequence for field `requiredReaderFeatures`"},
      {"index id", [](auto& p, auto&) { p.index["chunkId"] = "x"; }, "invalid tickpack: v4 chunk index id mismatch x != c1"},
      {"index tick count", [](auto& p, auto&) { p.index["tickCount"] = 7; }, "invalid tickpack: v4 chunk c1 tick count mismatch manifest=6 index=7"},
      {"index missing blocks", [](auto& p, auto&) { p.index.erase("blocks"); }, "json: missing field `blocks`", true},
  });
}

// Block checks, where a value often exists twice: in the block's own header and in its index
// entry. An edit made on one side gives the header/index message, so cases aimed at a later check
// change both.
TEST(ChunkOpen, ColumnarBlockMessages) {
  // The explicit reference return type is needed: a deduced one would return a copy, and the edits
  // would never reach the assembled file.
  auto block = [](ChunkParts& p, int i) -> ordered_json& { return p.blocks[static_cast<std::size_t>(i)].header; };
  // Encodings are checked against column sizes. For 3 ticks, bitpack_08 needs 24 bits, or 3 bytes,
  // so relabelling the u8 bid column passes; u16 would need 6 bytes and fails. A missing
  // payloadCodec counts as plain, as the text zstd/plain shows.
  run_parts_cases({
      {"json magic", [&](auto& p, auto&) { block(p, 1)["magic"] = "QXBLV4C2"; }, "invalid tickpack: v4 block 1 json magic mismatch"},
      {"format version", [&](auto& p, auto&) { block(p, 0)["formatVersion"] = 5; }, "invalid tickpack: v4 block 0 format version mismatch"},
      {"chunk id", [&](auto& p, auto&) { block(p, 0)["chunkId"] = "C1"; }, "invalid tickpack: v4 block 0 chunk id mismatch"},
      {"header/index", [&](auto& p, auto&) { block(p, 0)["maxTs"] = kChunkT0 + 1; }, "invalid tickpack: v4 block 0 header/index mismatch"},
      {"time base", [&](auto& p, auto&) { block(p, 0)["timeBaseNs"] = 0; }, "invalid tickpack: v4 block 0 time base mismatch"},
      {"zstd without codec", [&](auto& p, auto&) { block(p, 0)["compression"] = "zstd"; block(p, 0).erase("payloadCodec"); },
       "invalid tickpack: v4 block 0 unsupported compression/payloadCodec zstd/plain"},
      {"none naming zstd codec", [&](auto& p, auto&) { block(p, 0)["compression"] = " NONE "; block(p, 0)["payloadCodec"] = "zstd_block_payload"; },
       "ok"},
      {"none with unknown codec", [&](auto& p, auto&) { block(p, 0)["payloadCodec"] = "lz4"; },
       "invalid tickpack: v4 block 0 payloadCodec lz4 is not readable in this build"},
      {"layout version", [&](auto& p, auto&) { block(p, 0)["blockLayoutVersion"] = 0; }, "invalid tickpack: v4 block 0 unsupported blockLayoutVersion 0"},
      {"payload layout", [&](auto& p, auto&) { block(p, 0)["payloadLayout"] = "rows"; }, "invalid tickpack: v4 block 0 unsupported payloadLayout rows"},
      {"payload bytes", [&](auto& p, auto&) { block(p, 0)["payloadBytes"] = 1; }, "invalid tickpack: v4 block 0 payloadBytes mismatch 1 != 21"},
      {"empty zstd payload", [&](auto& p, auto&) { block(p, 0)["compression"] = "zstd"; block(p, 0)["payloadCodec"] = "zstd_block_payload"; block(p, 0)["payloadBytes"] = 0; },
       "invalid tickpack: v4 block 0 compressed payload is empty"},
      {"uncompressed bytes", [&](auto& p, auto&) { block(p, 0)["uncompressedPayloadBytes"] = 28; }, "invalid tickpack: v4 block 0 uncompressedPayloadBytes mismatch 28 != 21"},
      {"time encoding", [&](auto& p, auto&) { block(p, 0)["timeColumnEncoding"] = "u16_ms"; }, "invalid tickpack: v4 block 0 unsupported time column encoding u16_ms"},
      {"time upper case", [&](auto& p, auto&) { block(p, 0)["timeColumnEncoding"] = "U32_MS"; }, "ok"},
      {"time size", [&](auto& p, auto&) { block(p, 0)["timeColumnEncoding"] = "i64"; }, "invalid tickpack: v4 block 0 time encoding/size mismatch"},
      {"bid bitpack_08", [&](auto& p, auto&) { block(p, 0)["bidColumnEncoding"] = "bitpack_08"; }, "ok"},
      {"bid bitpack_0", [&](auto& p, auto&) { block(p, 0)["bidColumnEncoding"] = "bitpack_0"; }, "invalid tickpack: v4 block 0 unsupported bid column encoding bitpack_0"},
      {"ask bitpack_33", [&](auto& p, auto&) { block(p, 0)["askColumnEncoding"] = "BITPACK_33"; }, "invalid tickpack: v4 block 0 unsupported ask column encoding bitpack_33"},
      {"bid size", [&](auto& p, auto&) { block(p, 0)["bidColumnEncoding"] = "u16"; }, "invalid tickpack: v4 block 0 bid encoding/size mismatch"},
      {"const with bytes", [&](auto& p, auto&) { block(p, 0)["askColumnEncoding"] = "const"; }, "invalid tickpack: v4 block 0 ask encoding/size mismatch"},
      {"volume bitpack_0", [&](auto& p, auto&) { block(p, 0)["volumeColumnEncoding"] = "bitpack_0"; }, "invalid tickpack: v4 block 0 volume encoding/size mismatch"},
      {"volume by size", [&](auto& p, auto&) { block(p, 0).erase("volumeColumnEncoding"); }, "ok"},
      {"volume 3n without encoding", [&](auto& p, auto&) {
         // Without a named encoding the width follows from the byte size, and 9 bytes for 3 ticks
         // is 3 bytes per tick, which no volume width has. The totals and the payload grow to 12 +
         // 3 + 3 + 9 = 27 so the size checks do not fire instead.
         block(p, 0).erase("volumeColumnEncoding");
         block(p, 0)["volumeColumnBytes"] = 9;
         block(p, 0)["uncompressedPayloadBytes"] = 27;
         block(p, 0)["payloadBytes"] = 27;
         p.blocks[0].payload.resize(27);
       }, "invalid tickpack: v4 block 0 unsupported volume column byte size 9 for 3 ticks"},
      {"minTs after maxTs", [&](auto& p, auto&) {
         // Block 0 ends at +2 s, so +3 s puts its start after its end. The time base follows
         // because it has to equal minTs.
         for (auto* j : {&block(p, 0), &p.index["blocks"][0]}) (*j)["minTs"] = kChunkT0 + 3'000'000'000;
         block(p, 0)["timeBaseNs"] = kChunkT0 + 3'000'000'000;
       }, "invalid tickpack: v4 block 0 minTs after maxTs"},
      {"not monotonic", [&](auto& p, auto&) {
         // Block 0 ends at +2 s, so a block 1 that starts at +1 s goes back in time.
         for (auto* j : {&block(p, 1), &p.index["blocks"][1]}) (*j)["minTs"] = kChunkT0 + 1'000'000'000;
         block(p, 1)["timeBaseNs"] = kChunkT0 + 1'000'000'000;
       }, "invalid tickpack: v4 block 1 time range is not monotonic"},
      {"equal boundary", [&](auto& p, auto&) {
         // Starting exactly where block 0 ends is allowed, since ticks with equal times may fall
         // on both sides of a block boundary.
         for (auto* j : {&block(p, 1), &p.index["blocks"][1]}) (*j)["minTs"] = kChunkT0 + 2'000'000'000;
         block(p, 1)["timeBaseNs"] = kChunkT0 + 2'000'000'000;
       }, "ok"},
      {"tick offset", [&](auto& p, auto&) { block(p, 1)["tickOffset"] = 4; p.index["blocks"][1]["tickOffset"] = 4; },
       "invalid tickpack: v4 block 1 tick offset mismatch"},
      {"gap inside block", [&](auto& p, auto&) { p.blocks[0].payload.push_back(std::byte{0}); },
       "invalid tickpack: v4 block 0 payload size mismatch"},
      {"declared size beyond file", [&](auto& p, auto&) { p.index["blocks"][1]["blockBytes"] = 1'000'000; },
       "invalid tickpack: v4 block 1 declared size exceeds file", true},
      {"overlap", [&](auto& p, auto&) { p.index["blocks"][1]["fileOffset"] = p.index["blocks"][0]["fileOffset"].template get<std::uint64_t>() + 20; },
       "invalid tickpack: v4 block 1 overlaps previous block", true},
      {"offset at chunk header", [&](auto& p, auto&) { p.index["blocks"][0]["fileOffset"] = 0; }, "invalid tickpack: bad v4 magic", true},
      {"tick total", [&](auto& p, auto& f) { p.index["tickCount"] = 7; f.entry.tick_count = 7; }, "invalid tickpack: v4 chunk c1 block tick total mismatch"},
      {"firstNs", [&](auto& p, auto&) { p.index["firstNs"] = kChunkT0 - 1; }, "invalid tickpack: v4 chunk c1 firstNs mismatch"},
      {"lastNs absent", [&](auto& p, auto&) { p.index.erase("lastNs"); }, "invalid tickpack: v4 chunk c1 lastNs mismatch"},
      {"no blocks, count 0", [&](auto& p, auto& f) {
         // lastNs stays in the index and the chunk still opens, so the time bounds are not
         // compared with blocks when there are none.
         p.blocks.clear(); p.index["blocks"] = ordered_json::array(); p.index["tickCount"] = 0; p.index.erase("firstNs");
         f.entry.tick_count = 0;
       }, "ok"},
      {"no blocks, count 5", [&](auto& p, auto& f) {
         // Index and entry agree on 5, which gets past the manifest comparison; the sum over zero
         // blocks is 0 and gives the mismatch.
         p.blocks.clear(); p.index["blocks"] = ordered_json::array(); p.index["tickCount"] = 5; f.entry.tick_count = 5;
       }, "invalid tickpack: v4 chunk c1 block tick total mismatch"},
      {"payload at the ceiling", [&](auto& p, auto&) {
         auto& h = block(p, 0);
         // Both totals are optional. Left at 21 they would disagree with the column sizes below
         // and hide the limit being tested.
         h.erase("payloadBytes");
         h.erase("uncompressedPayloadBytes");
         // 67108864 ticks * 4 bytes = 268435456, exactly the limit, with the other columns at 0
         // bytes. The file holds far less than that, so the case just requires that the limit is
         // not the complaint.
         h["tickCount"] = 67108864; h["timeColumnEncoding"] = "u32_ns"; h["timeColumnBytes"] = 268435456;
         h["bidColumnEncoding"] = "const"; h["bidColumnBytes"] = 0; h["askColumnEncoding"] = "const"; h["askColumnBytes"] = 0;
         h["volumeColumnEncoding"] = "zero"; h["volumeColumnBytes"] = 0;
         p.index["blocks"][0]["tickCount"] = 67108864;
       }, "!safety ceiling"},
      {"payload past the ceiling", [&](auto& p, auto&) {
         auto& h = block(p, 0);
         h.erase("payloadBytes");
         h.erase("uncompressedPayloadBytes");
         // 25873297 ticks * 8 bytes = 206986376 for the times. The volumes take 25873297 * 19
         // bits, rounded up to 61449081 bytes. Together that is 268435457, one byte past the
         // limit.
         h["tickCount"] = 25873297; h["timeColumnEncoding"] = "i64_ns"; h["timeColumnBytes"] = 206986376;
         h["bidColumnEncoding"] = "const"; h["bidColumnBytes"] = 0; h["askColumnEncoding"] = "const"; h["askColumnBytes"] = 0;
         h["volumeColumnEncoding"] = "bitpack_19"; h["volumeColumnBytes"] = 61449081;
         p.index["blocks"][0]["tickCount"] = 25873297;
         // Block 1 has to start at the new tick count of block 0 to keep the offsets continuous.
         block(p, 1)["tickOffset"] = 25873297; p.index["blocks"][1]["tickOffset"] = 25873297;
       }, "invalid tickpack: v4 block 0 uncompressed payload 268435457 exceeds 268435456-byte safety ceiling"},
  });
}

// Files whose outer framing is wrong: too short, of the row layout, or with a damaged trailer at
// the end.
TEST(ChunkOpen, LayoutMismatchAndShortFiles) {
  ChunkFixture f;
  EXPECT_EQ(f.open({}, true), "invalid tickpack: v4 json header truncated");
  // The fixed start is an 8-byte magic and a 4-byte length, so 11 bytes is the longest file that
  // cannot hold it.
  EXPECT_EQ(f.open(std::vector<std::byte>(11), true), "invalid tickpack: v4 json header truncated");
  EXPECT_EQ(f.open(packtest::row_chunk_bytes(row_header(), {}), true), "invalid tickpack: bad v4 magic");
  auto bad_index_magic = ChunkFixture::valid_columnar();
  // The file ends with the index magic, so this changes its last letter and nothing else.
  bad_index_magic.back() = std::byte{'X'};
  EXPECT_EQ(f.open(bad_index_magic, true), "invalid tickpack: bad v4 chunk index magic");
  auto long_index = ChunkFixture::valid_columnar();
  const std::uint32_t huge = 0x7FFFFFFF;
  // The trailer is 12 bytes, the index length followed by the 8-byte magic. The length now asks
  // for about 2 GiB in front of the trailer, far more than the file has.
  std::memcpy(long_index.data() + long_index.size() - 12, &huge, 4);
  EXPECT_EQ(f.open(long_index, true), "invalid tickpack: v4 chunk index truncated");
}

// The width is a decimal number from 1 to 32. Leading zeros, a plus sign and upper case are
// accepted, while a minus sign, trailing letters or missing digits give no width.
TEST(ChunkOpen, BitpackWidthNames) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"bitpack_1", 1}, {"bitpack_32", 32}, {"bitpack_08", 8}, {"bitpack_+7", 7}, {"BITPACK_3", 3},
      {"bitpack_0", {}}, {"bitpack_33", {}}, {"bitpack_", {}}, {"bitpack_+", {}}, {"bitpack_-1", {}},
      {"bitpack_256", {}}, {"bitpack_1x", {}}, {"u8", {}},
  };
  for (const auto& [name, want] : cases) {
    auto k = parse_bitpack_width(name);
    // Converted to optional<int> so that a refused name compares equal to the empty value in the
    // table.
    EXPECT_EQ(k ? std::optional<int>(*k) : std::nullopt, want) << name;
  }
}

}  // namespace
}  // namespace vd::tickbin
