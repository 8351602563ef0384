/*
 * Checks the bytes V4ChunkWriter produces and the merging of spool files into chunks by
 * write_spooled_chunks. A writer is created for a path, takes ticks through push_checked or push,
 * and publishes the file in finish(); the tests then read it back raw or through ChunkParts. Some
 * tests compare whole files or digests, so a change in key order, padding or encoding choice shows
 * up there. Others look at block headers, error texts, or what happens to a chunk that already
 * exists at the path.
 */
#include "tick_bin/chunk_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/chunk_spool.hpp"
#include "tickpack_fixtures.hpp"

namespace vd::tickbin {
namespace {

using packtest::ChunkParts;
using packtest::ordered_json;
using packtest::read_file_bytes;

using packtest::kChunkT0;

std::vector<std::byte> bytes_of(std::string_view s) {
  std::vector<std::byte> out;
  packtest::put_text(out, s);
  return out;
}

// Writes the ticks as one chunk (with `push` when unchecked) and returns its parts.
ChunkParts write_parts(const std::vector<V4TickRecord>& ticks, V4ChunkWriterOptions options, bool checked = true) {
  vd::testing::TempDir dir;
  auto w = V4ChunkWriter::create(dir / "c.qxchunk", "EURUSD", 5, 100000, "c", options);
  EXPECT_TRUE(w);
  for (const auto& t : ticks) {
    // push skips the quote checks, which lets a test store values such as a negative bid.
    auto r = checked ? w->push_checked(t) : w->push(t);
    EXPECT_TRUE(r) << r.error().display();
  }
  // The file has to be finished before it is read: until then nothing new is at the target path.
  EXPECT_TRUE(w->finish());
  return ChunkParts::parse(read_file_bytes(dir / "c.qxchunk"));
}

// Spells out a complete file byte by byte. The spaces around the symbol and the chunk id are
// trimmed before they are stored.
TEST(ChunkWriter, GoldenThreeTickPlainChunk) {
  vd::testing::TempDir dir;
  auto w = V4ChunkWriter::create(dir / "c1.qxchunk", " EURUSD ", 5, 100000, " c1 ", {});
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->push_checked({kChunkT0, 110000, 110010, 0}));
  ASSERT_TRUE(w->push_checked({kChunkT0 + 1'000'000'000, 110005, 110012, 0}));
  ASSERT_TRUE(w->push_checked({kChunkT0 + 2'000'000'000, 110003, 110011, 0}));
  auto summary = w->finish();
  ASSERT_TRUE(summary);

  // Keys of the chunk and block headers are in alphabetical order, whereas the index further down
  // has an order of its own. Both orders are part of the expected bytes.
  const std::string header =
      R"({"blockLayout":"columnar: variable-width time_delta, variable-width bid, variable-width ask, variable-width volume",)"
      R"("blockLayoutVersion":1,"chunkFormat":"qxchunk_v4_columnar","chunkId":"c1","compression":"none","digits":5,)"
      R"("formatVersion":4,"magic":"QXCKV4C1","payloadCodec":"plain","priceScale":100000,"requiredReaderFeatures":)"
      R"(["qxchunk_v4_columnar","plain_block_payload","time_delta_unit_encoding","base_delta_price_columns",)"
      R"("bitpacked_integer_columns","variable_width_volume_column"],"symbol":"EURUSD"})";
  // The payload is 12 bytes of times, 2 of bids and 1 of asks, 15 in all. Zero volumes take no
  // bytes. Each price base is the smallest value of its column.
  const std::string block =
      R"({"askColumnBase":110010,"askColumnBytes":1,"askColumnEncoding":"bitpack_2","bidColumnBase":110000,)"
      R"("bidColumnBytes":2,"bidColumnEncoding":"bitpack_3","blockId":0,"blockLayoutVersion":1,"chunkId":"c1",)"
      R"("compression":"none","formatVersion":4,"magic":"QXBLV4C1","maxTs":1700000002000000000,)"
      R"("minTs":1700000000000000000,"payloadBytes":15,"payloadCodec":"plain","payloadLayout":"columns_v1",)"
      R"("tickCount":3,"tickOffset":0,"timeBaseNs":1700000000000000000,"timeColumnBytes":12,)"
      R"("timeColumnEncoding":"u32_ms","uncompressedPayloadBytes":15,"volumeColumnBytes":0,"volumeColumnEncoding":"zero"})";
  // Packed values fill each byte from its lowest bit. Bids: 5 << 3 is 0x28 and 3 << 6 is 0xC0,
  // together 0xE8, and the ninth bit needs a second byte. Asks: 2 << 2 plus 1 << 4 is 0x18.
  const std::uint8_t payload[] = {0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0,  // u32_ms 0, 1000, 2000
                                  0xE8, 0x00,                                       // bitpack_3: 0, 5, 3
                                  0x18};                                            // bitpack_2: 0, 2, 1
  // The first block follows the 8-byte magic, the 4-byte header length and the header itself.
  const std::size_t block_offset = 12 + header.size();
  // blockBytes counts the block's own magic and length field as well as its header and payload.
  const std::size_t block_bytes = 12 + block.size() + sizeof(payload);
  const std::string index = R"({"chunkFormat":"qxchunk_v4_columnar","formatVersion":4,"chunkId":"c1","tickCount":3,)"
                            R"("firstNs":1700000000000000000,"lastNs":1700000002000000000,"blocks":[{"blockId":0,)"
                            R"("fileOffset":)" + std::to_string(block_offset) +
                            R"(,"tickOffset":0,"tickCount":3,"minTs":1700000000000000000,"maxTs":1700000002000000000,)"
                            R"("blockBytes":)" + std::to_string(block_bytes) + "}]}";
  // File order: chunk magic, header length, header, the block in the same form with its payload,
  // then the index. The index length and magic come last, so a reader can find the index from the
  // end of the file.
  std::vector<std::byte> want = bytes_of("QXCKV4C1");
  packtest::put_u32(want, static_cast<std::uint32_t>(header.size()));
  packtest::put_text(want, header);
  packtest::put_text(want, "QXBLV4C1");
  packtest::put_u32(want, static_cast<std::uint32_t>(block.size()));
  packtest::put_text(want, block);
  packtest::put_bytes(want, payload, sizeof(payload));
  packtest::put_text(want, index);
  packtest::put_u32(want, static_cast<std::uint32_t>(index.size()));
  packtest::put_text(want, "QXIXV4C1");
  EXPECT_EQ(read_file_bytes(dir / "c1.qxchunk"), want);
  EXPECT_EQ(summary->file_bytes, want.size());
  EXPECT_EQ(summary->chunk_id, "c1");
  EXPECT_EQ(summary->block_count, 1u);
}

// Whole chunk files over the encodings a block can choose (bit-packed,
// fixed-width and 64-bit columns, several blocks, plain and zstd), pinned by
// a digest of their bytes.
TEST(ChunkWriter, GoldenChunksOfEveryColumnEncoding) {
  // Makes the same 3000 ticks on every run from a fixed seed and integer arithmetic alone. A
  // standard library distribution could give other values on another platform and so change the
  // digests.
  auto ticks_of = [](int kind) {
    std::vector<V4TickRecord> out;
    std::uint64_t x = 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(kind);
    std::int64_t t = kChunkT0;
    std::int64_t bid = 110'000;
    for (int i = 0; i < 3000; ++i) {
      // A 64-bit xorshift step. The state must not be zero, or it would stay zero.
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      switch (kind) {
        case 0:  // millisecond times, small walks: bit-packed prices and volumes
          t += static_cast<std::int64_t>(x % 500) * 1'000'000;
          // A step of -10 to +10. The ask lies 1 to 20 above the bid, so the ranges within a block
          // stay small enough to pack.
          bid += static_cast<std::int64_t>(x % 21) - 10;
          out.push_back({t, bid, bid + 1 + static_cast<std::int64_t>(x % 20), x % 7});
          break;
        case 1:  // nanosecond times, wide prices and volumes
          t += static_cast<std::int64_t>(x % 3'000'000'000ull) + 1;
          bid = 1 + static_cast<std::int64_t>(x % 4'000'000'000ull);
          // Volumes run up to just under 5000000000, which is past the largest 32-bit value.
          out.push_back({t, bid, bid + static_cast<std::int64_t>(x % 70'000), x % 5'000'000'000ull});
          break;
        default:  // huge gaps and prices: 64-bit columns
          // Steps below 2^40 ns add up to less than 3.3e15 over 3000 ticks, so the time stays far
          // from the 64-bit limit.
          t += static_cast<std::int64_t>(x % (1ull << 40));
          // The shift keeps the price below 2^62, so it is never negative as a signed value.
          bid = static_cast<std::int64_t>(x >> 2);
          out.push_back({t, bid, bid, x});
          break;
      }
    }
    return out;
  };
  // One run with the default options and one with zstd level 3 and 700 ticks per block, which
  // splits 3000 ticks into four full blocks and one of 200.
  const std::vector<std::pair<V4ChunkWriterOptions, std::string>> settings = {
      {V4ChunkWriterOptions{}, "plain"},
      {V4ChunkWriterOptions{V4Compression::Zstd, 3, 700, 10}, "zstd 3"},
  };
  std::vector<std::string> got;
  for (int kind = 0; kind < 3; ++kind) {
    for (const auto& [options, name] : settings) {
      vd::testing::TempDir dir;
      auto w = V4ChunkWriter::create(dir / "c.qxchunk", "EURUSD", 5, 100000, "c", options);
      ASSERT_TRUE(w);
      // Unchecked, so that the generated prices do not have to pass the quote check.
      for (const auto& t : ticks_of(kind)) ASSERT_TRUE(w->push(t));
      ASSERT_TRUE(w->finish());
      std::uint64_t h = 14695981039346656037ull;  // FNV-1a
      const auto bytes = read_file_bytes(dir / "c.qxchunk");
      // The multiplication is meant to wrap; unsigned overflow is well defined.
      for (std::byte b : bytes) h = (h ^ std::to_integer<std::uint8_t>(b)) * 1099511628211ull;
      got.push_back(std::to_string(kind) + " " + name + " " + std::to_string(bytes.size()) + " " + std::to_string(h));
    }
  }
  // Each entry is kind, setting, file size and digest. The zstd entries also depend on the
  // compressor: another zstd release may pack the same input differently and change them although
  // the format is the same.
  const std::vector<std::string> want = {
      "0 plain 21311 10828652743911558261", "0 zstd 3 21282 10045149963933063207",
      "1 plain 73423 15632650976577003279", "1 zstd 3 62416 17062698815190463350",
      "2 plain 97411 11385669344031959186", "2 zstd 3 74565 14017921455921715564",
  };
  // The whole list is compared at once, so a failure prints every new size and digest together.
  EXPECT_EQ(got, want);
}

// A chunk without ticks is still a complete file: header, index and trailer, with null times and
// an empty block list. The zstd feature is listed because the option asks for it, even though no
// block uses it.
TEST(ChunkWriter, GoldenEmptyChunk) {
  vd::testing::TempDir dir;
  auto w = V4ChunkWriter::create(dir / "e1.qxchunk", "XAUUSD", 2, 100, "e1", {V4Compression::Zstd, 3, 10, 10});
  ASSERT_TRUE(w);
  auto summary = w->finish();
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->first_ns);
  const std::string header =
      R"({"blockLayout":"columnar: variable-width time_delta, variable-width bid, variable-width ask, variable-width volume",)"
      R"("blockLayoutVersion":1,"chunkFormat":"qxchunk_v4_columnar","chunkId":"e1","compression":"none","digits":2,)"
      R"("formatVersion":4,"magic":"QXCKV4C1","payloadCodec":"plain","priceScale":100,"requiredReaderFeatures":)"
      R"(["qxchunk_v4_columnar","plain_block_payload","time_delta_unit_encoding","base_delta_price_columns",)"
      R"("bitpacked_integer_columns","variable_width_volume_column","zstd_block_payload"],"symbol":"XAUUSD"})";
  const std::string index = R"({"chunkFormat":"qxchunk_v4_columnar","formatVersion":4,"chunkId":"e1","tickCount":0,)"
                            R"("firstNs":null,"lastNs":null,"blocks":[]})";
  std::vector<std::byte> want = bytes_of("QXCKV4C1");
  packtest::put_u32(want, static_cast<std::uint32_t>(header.size()));
  packtest::put_text(want, header);
  packtest::put_text(want, index);
  packtest::put_u32(want, static_cast<std::uint32_t>(index.size()));
  packtest::put_text(want, "QXIXV4C1");
  EXPECT_EQ(read_file_bytes(dir / "e1.qxchunk"), want);
  // 12 bytes of magic and length in front, 12 bytes of length and magic at the end, and nothing
  // between header and index.
  EXPECT_EQ(want.size(), 12 + header.size() + index.size() + 12);
}

// Confirms that compressed payloads are ordinary zstd frames by unpacking them with a separate
// program. It needs the zstd command on the PATH.
TEST(ChunkWriter, ZstdPayloadsDecompressWithTheCommandLineTool) {
  std::mt19937_64 rng(7);
  const auto ticks = packtest::random_ticks(rng, 2000, kChunkT0);
  // Both chunks use the same ticks, block size and saving limit, so block i of one must hold the
  // unpacked content of block i of the other.
  const ChunkParts plain = write_parts(ticks, {V4Compression::None, 0, 700, 10});
  const ChunkParts packed = write_parts(ticks, {V4Compression::Zstd, 3, 700, 10});
  // The chunk header keeps saying none and plain when blocks are compressed. The seventh reader
  // feature and the block headers are what tell a reader about zstd.
  EXPECT_EQ(packed.header["compression"], "none");
  EXPECT_EQ(packed.header["payloadCodec"], "plain");
  EXPECT_EQ(packed.header["requiredReaderFeatures"].size(), 7u);
  // 2000 ticks at 700 per block give 700, 700 and 600.
  ASSERT_EQ(packed.blocks.size(), 3u);
  vd::testing::TempDir dir;
  for (std::size_t i = 0; i < packed.blocks.size(); ++i) {
    const auto& b = packed.blocks[i];
    EXPECT_EQ(b.header["compression"], "zstd");
    EXPECT_EQ(b.header["payloadCodec"], "zstd_block_payload");
    EXPECT_EQ(b.header["payloadBytes"].get<std::size_t>(), b.payload.size());
    const std::string in = (dir / ("b" + std::to_string(i) + ".zst")).string();
    const std::string out = in + ".out";
    packtest::write_bytes(in, b.payload);
    // -f allows overwriting and -d unpacks. A nonzero exit status ends the test here, before the
    // output is read.
    ASSERT_EQ(std::system(("zstd -q -d -f -o '" + out + "' '" + in + "'").c_str()), 0);
    const auto decoded = read_file_bytes(out);
    EXPECT_EQ(decoded.size(), b.header["uncompressedPayloadBytes"].get<std::size_t>());
    EXPECT_EQ(decoded, plain.blocks[i].payload) << "block " << i;
    // The frame carries a content checksum (frame header descriptor bit 2).
    EXPECT_TRUE(std::to_integer<int>(b.payload[4]) & 0x04);
  }
}

// Input ticks and the encoding expected for one column of the single block they make. The column
// name is the prefix of the header keys, as in bidColumnBytes.
struct EncodingCase {
  const char* name;
  std::vector<V4TickRecord> ticks;
  // How much smaller, in percent, a packed column has to be before it replaces the fixed-width
  // one. 0 favours packing and 100 rules it out.
  std::uint64_t savings_percent;
  const char* column;  // "time", "bid", "volume"
  std::string encoding;
  std::uint64_t bytes;
  // Left empty where the case makes no statement about the base.
  std::optional<std::int64_t> base;
};

// Times go up by 1 ns and the ask keeps a distance of 5, so the bid column alone carries the
// values of interest.
std::vector<V4TickRecord> with_bids(std::vector<std::int64_t> bids) {
  std::vector<V4TickRecord> out;
  for (std::size_t i = 0; i < bids.size(); ++i) out.push_back({kChunkT0 + static_cast<std::int64_t>(i), bids[i], bids[i] + 5, 0});
  return out;
}

// Evenly spread bids that reach both from and from + range exactly. It needs n of at least 2,
// since the step divides by n - 1.
std::vector<V4TickRecord> ramp_bids(std::size_t n, std::int64_t from, std::int64_t range) {
  std::vector<std::int64_t> bids;
  for (std::size_t i = 0; i < n; ++i) bids.push_back(from + static_cast<std::int64_t>(i) * range / static_cast<std::int64_t>(n - 1));
  return with_bids(bids);
}

// Deltas count from kChunkT0. The lists begin with 0 so that the first tick is the block's time
// base and the deltas are stored as given.
std::vector<V4TickRecord> at_deltas(std::vector<std::int64_t> deltas) {
  std::vector<V4TickRecord> out;
  for (std::int64_t d : deltas) out.push_back({kChunkT0 + d, 100, 101, 0});
  return out;
}

std::vector<V4TickRecord> with_volumes(std::vector<std::uint64_t> volumes) {
  std::vector<V4TickRecord> out;
  for (std::uint64_t v : volumes) out.push_back({kChunkT0, 100, 101, v});
  return out;
}

// Times use the coarsest unit that loses nothing: 1000.5 ms needs microseconds, and 1 ns more than
// a whole second needs nanoseconds. 4294967296001 ns is neither whole microseconds nor within 32
// bits, so it takes i64. A price range of 70000 needs 17 bits, and 1000 values then take 2125
// bytes instead of 4000. A range of 2^32 is not packed even at 0 percent, and i64 columns have
// base 0.
TEST(ChunkWriter, ChoosesTheNarrowestEncodings) {
  const std::vector<EncodingCase> cases = {
      {"whole seconds", at_deltas({0, 1'000'000'000, 2'000'000'000}), 10, "time", "u32_ms", 12, std::nullopt},
      {"500 us", at_deltas({0, 1'000'000'000, 1'000'500'000}), 10, "time", "u32_us", 12, std::nullopt},
      {"1 ns off", at_deltas({0, 1'000'000'000, 1'000'000'001}), 10, "time", "u32_ns", 12, std::nullopt},
      {"long span, not whole us", at_deltas({0, 4'294'967'296'001}), 10, "time", "i64_ns", 16, std::nullopt},
      {"u32 ms at the limit", at_deltas({0, 4'294'967'295'000'000}), 10, "time", "u32_ms", 8, std::nullopt},
      {"const bid", with_bids({123456, 123456, 123456}), 10, "bid", "const", 0, 123456},
      {"range 200", with_bids({1000, 1200, 1100}), 10, "bid", "u8", 3, 1000},
      {"range 70000 unpacked", ramp_bids(1000, 5000, 70000), 100, "bid", "u32", 4000, 5000},
      {"range 70000 packed", ramp_bids(1000, 5000, 70000), 0, "bid", "bitpack_17", 2125, 5000},
      {"small range packed", with_bids({10, 13, 11, 12, 10, 13, 11, 12}), 10, "bid", "bitpack_2", 2, 10},
      {"33-bit range", with_bids({1, 1 + (std::int64_t{1} << 32)}), 0, "bid", "i64", 16, 0},
      {"negative bid", with_bids({-5, 10, 20}), 10, "bid", "i64", 24, 0},
      {"zero volumes", with_volumes({0, 0, 0}), 10, "volume", "zero", 0, std::nullopt},
      {"u64 volume", with_volumes({1, 4'294'967'296}), 100, "volume", "u64", 16, std::nullopt},
      {"u16 volume", with_volumes({1, 40000}), 100, "volume", "u16", 4, std::nullopt},
      {"packed volume", with_volumes({1, 2, 3, 0, 1, 2, 3, 0}), 10, "volume", "bitpack_2", 2, std::nullopt},
  };
  for (const EncodingCase& c : cases) {
    // 100000 ticks per block keeps a case in one block. The ticks go in unchecked because one case
    // has a negative bid, which push_checked would refuse.
    const ChunkParts parts = write_parts(c.ticks, {V4Compression::None, 0, 100000, c.savings_percent}, false);
    ASSERT_EQ(parts.blocks.size(), 1u) << c.name;
    const ordered_json& h = parts.blocks[0].header;
    const std::string col = c.column;
    EXPECT_EQ(h[col + "ColumnEncoding"], c.encoding) << c.name;
    EXPECT_EQ(h[col + "ColumnBytes"], c.bytes) << c.name;
    if (c.base) {
      EXPECT_EQ(h[col + "ColumnBase"], *c.base) << c.name;
    }
    // Without compression the stored payload and the stated unpacked size must be the same.
    EXPECT_EQ(parts.blocks[0].payload.size(), h["uncompressedPayloadBytes"].get<std::size_t>()) << c.name;
  }
}

// Small random walks would gain from packing, but no column can save 100 percent of its bytes, so
// the fixed widths stay. Blocks of 500 repeat the choice six times.
TEST(ChunkWriter, NeverBitPacksAtOneHundredPercent) {
  std::mt19937_64 rng(3);
  const ChunkParts parts = write_parts(packtest::random_ticks(rng, 3000, kChunkT0), {V4Compression::None, 0, 500, 100});
  for (const auto& b : parts.blocks) {
    for (const char* col : {"bidColumnEncoding", "askColumnEncoding", "volumeColumnEncoding"}) {
      EXPECT_EQ(b.header[col].get<std::string>().rfind("bitpack", 0), std::string::npos);
    }
  }
}

// Walks the index and recomputes each block's position from the blocks before it. Blocks must
// follow each other without gaps in both bytes and ticks.
TEST(ChunkWriter, BlockLayoutAndIndexChain) {
  std::mt19937_64 rng(11);
  const auto ticks = packtest::random_ticks(rng, 10, kChunkT0);
  vd::testing::TempDir dir;
  auto w = V4ChunkWriter::create(dir / "c.qxchunk", "EURUSD", 5, 100000, "c", {V4Compression::None, 0, 0, 10});
  ASSERT_TRUE(w);
  for (const auto& t : ticks) ASSERT_TRUE(w->push_checked(t));
  auto summary = w->finish();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->block_count, 10u);  // max_block_ticks 0 acts as 1
  const auto file = read_file_bytes(dir / "c.qxchunk");
  const ChunkParts parts = ChunkParts::parse(file);
  std::uint32_t header_len;
  // The header length sits right after the 8-byte magic. memcpy reads it without needing an
  // aligned address.
  std::memcpy(&header_len, file.data() + 8, 4);
  std::uint64_t expected_offset = 12 + header_len;
  std::uint64_t tick_offset = 0;
  for (const auto& e : parts.index["blocks"]) {
    EXPECT_EQ(e["fileOffset"], expected_offset);
    EXPECT_EQ(e["tickOffset"], tick_offset);
    // Moved on after the comparison, so an entry is checked against the sum of the earlier ones
    // and not its own size.
    expected_offset += e["blockBytes"].get<std::uint64_t>();
    tick_offset += e["tickCount"].get<std::uint64_t>();
  }
  EXPECT_EQ(parts.index["tickCount"], 10u);
}

// Bad arguments are refused by create() before there is a writer; bad ticks are refused one by one
// while the writer stays usable.
TEST(ChunkWriter, CreateAndAppendErrors) {
  vd::testing::TempDir dir;
  // Symbol, chunk id, digits, price scale and the expected message. Blank text counts as missing
  // because it is trimmed first.
  const std::vector<std::tuple<std::string, std::string, std::uint32_t, std::uint64_t, std::string>> create_cases = {
      {"  ", "c", 5, 1, "invalid tickpack: v4 chunk writer missing symbol"},
      {"X", " ", 5, 1, "invalid tickpack: v4 chunk writer missing chunk id"},
      {"X", "c", 11, 1, "invalid tickpack: v4 chunk writer unreasonable digits 11"},
      {"X", "c", 5, 0, "invalid tickpack: v4 chunk writer requires positive price scale"},
  };
  for (const auto& [symbol, id, digits, scale, want] : create_cases) {
    auto w = V4ChunkWriter::create(dir / "x.qxchunk", symbol, digits, scale, id, {});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().display(), want);
  }

  auto w = V4ChunkWriter::create(dir / "c.qxchunk", "X", 5, 1, "c", {});
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->push_checked({100, 5, 6, 0}));
  ASSERT_TRUE(w->push_checked({100, 5, 6, 0}));  // equal time accepted
  // The message still names 100 as the previous time, the last tick that was accepted.
  EXPECT_EQ(w->push_checked({99, 5, 6, 0}).error().display(), "time_ns out of order: 100 -> 99");
  // A bid of zero is invalid, and so is a bid above the ask in the next line. Both use a later
  // time so that the order check passes.
  EXPECT_EQ(w->push_checked({101, 0, 6, 0}).error().display(), "invalid tickpack: v4 chunk writer invalid quote bid=0 ask=6");
  EXPECT_EQ(w->push_checked({101, 7, 6, 0}).error().display(), "invalid tickpack: v4 chunk writer invalid quote bid=7 ask=6");
  // The unvalidated append still refuses a tick before the block's first tick:
  // no time encoding can hold a negative delta.
  EXPECT_EQ(w->push({99, 5, 6, 0}).error().kind(), TickBinError::Kind::OutOfOrder);
  auto far = V4ChunkWriter::create(dir / "f.qxchunk", "X", 5, 1, "f", {});
  // From the smallest to the largest 64-bit time the difference is 2^64 - 1, which a signed 64-bit
  // delta cannot hold. It has to be reported instead of wrapping to -1.
  ASSERT_TRUE(far->push({std::numeric_limits<std::int64_t>::min(), 5, 6, 0}));
  EXPECT_EQ(far->push({std::numeric_limits<std::int64_t>::max(), 5, 6, 0}).error().display(),
            "invalid tickpack: v4 time delta overflows i64");
}

// Readers may have a chunk mapped while it is written again. The new content must appear as a new
// file under the same name, never by shortening or overwriting the old one in place.
TEST(ChunkWriter, NeverTruncatesThePublishedChunk) {
  vd::testing::TempDir dir;
  const auto path = dir / "c.qxchunk";
  std::mt19937_64 rng(5);
  packtest::write_chunk(dir.path(), "c", packtest::random_ticks(rng, 500, kChunkT0), {}, kChunkT0, kChunkT0);
  const auto before = read_file_bytes(path);
  // Stays open through both later writes and stands in for a reader that opened the chunk earlier.
  auto mapped = fs::MappedFile::open(path);
  ASSERT_TRUE(mapped);

  {  // an abandoned writer leaves neither the old chunk changed nor a stray file
    // Destroyed without finish() at the end of this block, so the checks below see what the
    // destructor leaves behind.
    auto w = V4ChunkWriter::create(path, "EURUSD", 5, 100000, "c", {});
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->push_checked({kChunkT0, 1, 2, 0}));
  }
  EXPECT_EQ(read_file_bytes(path), before);
  // Exactly one directory entry: the published chunk, with no temporary file next to it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  // A one-tick chunk is much shorter than the mapped one. Writing it into the old file would cut
  // pages off the live mapping.
  packtest::write_chunk(dir.path(), "c", {{kChunkT0, 1, 2, 0}}, {}, kChunkT0, kChunkT0);
  EXPECT_NE(read_file_bytes(path), before);
  // The old mapping still reads the old bytes in full.
  ASSERT_EQ(mapped->size(), before.size());
  EXPECT_EQ(std::memcmp(mapped->data(), before.data(), before.size()), 0);
}

// ---- spool merge ----

struct SpoolFixture {
  vd::testing::TempDir dir;
  SpoolImportSettings settings{"EURUSD", 5, 100000, {}, SpoolVolumeMode::Source};

  // Writes the records back to back with no header and returns the path. Extra zero bytes at the
  // end give a length that is not a multiple of the record size.
  std::filesystem::path part(const std::string& name, const std::vector<V4TickRecord>& records, std::size_t extra = 0) {
    std::vector<std::byte> bytes;
    // Copies the record's memory as it is, so V4TickRecord has to stay 32 bytes with its fields in
    // the order the merge expects.
    for (const auto& r : records) packtest::put_bytes(bytes, &r, 32);
    bytes.insert(bytes.end(), extra, std::byte{0});
    const auto p = dir / "spool" / name;
    packtest::write_bytes(p, bytes);
    return p;
  }
};

// Covers how parts are ordered, deduplicated and checked, one planned chunk per case. The prefix
// of an error tells its origin: "worker spool:" for the parts and counts, "tickbin:" for an error
// passed on from the chunk writer.
TEST(SpoolMerge, Table) {
  struct Case {
    const char* name;
    std::function<std::vector<SpoolPart>(SpoolFixture&)> parts;
    // The tick count the plan promises. A merge that writes another number fails, as in the last
    // case.
    std::uint64_t planned;
    std::string error;  // empty: success
    std::vector<std::int64_t> times;
  };
  const std::vector<Case> cases = {
      {"parts merged by order number",
       [](SpoolFixture& f) {
         // Listed in reverse: order number 2 comes first and holds the later times, so joining the
         // parts in list order would fail the time check.
         return std::vector<SpoolPart>{{f.part("b.qxpart", {{30, 5, 6, 1}, {40, 5, 6, 1}}), 2},
                                       {f.part("a.qxpart", {{10, 5, 6, 1}, {20, 5, 6, 1}}), 1}};
       },
       4, "", {10, 20, 30, 40}},
      {"same part twice merged once",
       [](SpoolFixture& f) {
         auto p = f.part("a.qxpart", {{10, 5, 6, 1}});
         // The same path with the same order number counts as one part. Merged twice, it would
         // give 2 ticks against a planned 1.
         return std::vector<SpoolPart>{{p, 1}, {p, 1}};
       },
       1, "", {10}},
      {"empty part skipped",
       [](SpoolFixture& f) {
         return std::vector<SpoolPart>{{f.part("a.qxpart", {}), 1}, {f.part("b.qxpart", {{10, 5, 6, 1}}), 2}};
       },
       1, "", {10}},
      {"conflicting order",
       [](SpoolFixture& f) {
         auto p = f.part("a.qxpart", {{10, 5, 6, 1}});
         // The same file with two order numbers has no clear place in the sequence, so it is an
         // error and not a duplicate.
         return std::vector<SpoolPart>{{p, 1}, {p, 3}};
       },
       1, "worker spool: spool part {dir}/spool/a.qxpart has conflicting order 1 vs 3", {}},
      {"bad part length",
       [](SpoolFixture& f) { return std::vector<SpoolPart>{{f.part("a.qxpart", {{10, 5, 6, 1}}, 1), 1}}; },
       1, "worker spool: spool part {dir}/spool/a.qxpart has invalid length 33; expected multiple of 32", {}},
      {"records out of order across parts",
       [](SpoolFixture& f) {
         // Each part is in order by itself; the step back from 50 to 40 is between them, so the
         // last time has to carry over from part to part.
         return std::vector<SpoolPart>{{f.part("a.qxpart", {{50, 5, 6, 1}}), 1}, {f.part("b.qxpart", {{40, 5, 6, 1}}), 2}};
       },
       2, "timestamp out of order while planning chunks: 50 -> 40", {}},
      {"invalid quote", [](SpoolFixture& f) { return std::vector<SpoolPart>{{f.part("a.qxpart", {{10, 0, 6, 1}}), 1}}; },
       1, "tickbin: invalid tickpack: v4 chunk writer invalid quote bid=0 ask=6", {}},
      {"planned count mismatch",
       [](SpoolFixture& f) { return std::vector<SpoolPart>{{f.part("a.qxpart", {{10, 5, 6, 1}}), 1}}; },
       2, "worker spool: spooled chunk c1 tick count mismatch writer=1 planner=2", {}},
  };
  for (const Case& c : cases) {
    SpoolFixture f;
    // Parts are looked up by chunk id, so the key has to match the id in the plan.
    std::map<std::string, std::vector<SpoolPart>> parts{{"c1", c.parts(f)}};
    std::vector<SpooledChunkResult> results;
    const std::vector<PlannedChunk> plan{{"c1", "chunks/c1.qxchunk", c.planned, 1, 2}};
    auto r = write_spooled_chunks(f.dir / "out", f.settings, plan, parts, results);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      std::string want = c.error;
      // The temporary folder is known at run time only, so the table has a 5-character placeholder
      // that is replaced here.
      if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, f.dir.path().string());
      EXPECT_EQ(r.error().display(), want) << c.name;
      // A failed call must not report any chunk as done.
      EXPECT_TRUE(results.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].merged_ticks, c.planned);
    // The planned range is handed back unchanged: 1 is from the plan, while the earliest tick in
    // these cases is at 10.
    EXPECT_EQ(results[0].planned.start_ns, 1);
    // The planned file name is relative to the output folder and may contain a subfolder, which
    // did not exist before the call.
    const ChunkParts out = ChunkParts::parse(read_file_bytes(f.dir / "out" / "chunks" / "c1.qxchunk"));
    EXPECT_EQ(out.index["tickCount"], c.times.size()) << c.name;
    // front() and back() need a value, so a success case must list at least one time.
    EXPECT_EQ(out.index["firstNs"], c.times.front()) << c.name;
    EXPECT_EQ(out.index["lastNs"], c.times.back()) << c.name;
  }
}

TEST(SpoolMerge, MissingPartsZeroVolumesAndEmptyPlan) {
  SpoolFixture f;
  std::vector<SpooledChunkResult> results;
  // An empty plan is a success that writes nothing.
  EXPECT_TRUE(write_spooled_chunks(f.dir / "out", f.settings, {}, {}, results));
  EXPECT_TRUE(results.empty());

  const std::vector<PlannedChunk> plan{{"c1", "c1.qxchunk", 1}, {"c2", "c2.qxchunk", 1}};
  // Chunk c1 has its part and c2 has none, so the failure concerns the second chunk of the plan.
  std::map<std::string, std::vector<SpoolPart>> parts{{"c1", {{f.part("a.qxpart", {{10, 5, 6, 77}}), 1}}}};
  auto missing = write_spooled_chunks(f.dir / "out", f.settings, plan, parts, results);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "worker spool: missing spool part for chunk c2");
  EXPECT_TRUE(results.empty());  // nothing reported unless every chunk was written

  f.settings.volume_mode = SpoolVolumeMode::ZeroReplayOnly;
  // Planned with c1 alone, because the missing part of c2 would fail the call again.
  ASSERT_TRUE(write_spooled_chunks(f.dir / "out", f.settings, {plan[0]}, parts, results));
  const ChunkParts out = ChunkParts::parse(read_file_bytes(f.dir / "out" / "c1.qxchunk"));
  // The source record has volume 77. The zero encoding shows that the mode dropped it before the
  // column was encoded.
  EXPECT_EQ(out.blocks[0].header["volumeColumnEncoding"], "zero");
}

}  // namespace
}  // namespace vd::tickbin
