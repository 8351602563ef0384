#include "tick_bin/tickpack_reader.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <thread>

#include "common/testing/temp_dir.hpp"
#include "tickpack_fixtures.hpp"

namespace vd::tickbin {
namespace {

using packtest::ordered_json;

constexpr std::int64_t kReaderT0 = 1'700'000'000'000'000'000;
constexpr double kPriceScale = 100000.0;

Tick expected_tick(const V4TickRecord& r) {
  return {r.time_ns, static_cast<double>(r.bid) / kPriceScale, static_cast<double>(r.ask) / kPriceScale};
}

TickPackReader open_ok(const std::filesystem::path& p, TickPackReaderOptions o = {}) {
  auto r = TickPackReader::open(p, o);
  if (!r) {
    ADD_FAILURE() << r.error().display();
    std::abort();
  }
  return std::move(r).value();
}

// Every tick and the seek of every interesting time agree with the input.
void expect_same_as_input(const TickPackReader& reader, const std::vector<V4TickRecord>& ticks, const std::string& what) {
  ASSERT_EQ(reader.tick_count(), ticks.size()) << what;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    auto t = reader.tick_at(i);
    ASSERT_TRUE(t) << what << " index " << i;
    ASSERT_EQ(*t, expected_tick(ticks[i])) << what << " index " << i;
  }
  EXPECT_FALSE(reader.tick_at(ticks.size())) << what;
  // A cursor reads the same ticks in order, and again after a seek back into an earlier block.
  TickPackCursor cursor(reader);
  for (std::size_t i = 0; i < ticks.size(); ++i) ASSERT_EQ(cursor.next(), expected_tick(ticks[i])) << what << " cursor " << i;
  EXPECT_FALSE(cursor.next()) << what;
  cursor.seek(ticks.size() / 3);
  for (std::size_t i = ticks.size() / 3; i < ticks.size() / 2; ++i) ASSERT_EQ(cursor.next(), expected_tick(ticks[i])) << what;
  EXPECT_EQ(cursor.position(), ticks.size() / 2) << what;
  std::vector<std::int64_t> times;
  for (const auto& t : ticks) times.push_back(t.time_ns);
  std::vector<std::int64_t> probes = {std::numeric_limits<std::int64_t>::min(), times.front() - 1, times.back() + 1,
                                      std::numeric_limits<std::int64_t>::max()};
  for (std::size_t i = 0; i < times.size(); i += 3) {
    probes.insert(probes.end(), {times[i] - 1, times[i], times[i] + 1});
  }
  for (std::int64_t p : probes) {
    const auto want = static_cast<std::uint64_t>(std::lower_bound(times.begin(), times.end(), p) - times.begin());
    ASSERT_EQ(reader.seek_ms(p), want) << what << " seek " << p;
  }
}

TEST(TickPackReader, DifferentialRoundTrip) {
  std::mt19937_64 rng(20240611);
  for (const V4Compression compression : {V4Compression::None, V4Compression::Zstd}) {
    for (const std::uint64_t block_ticks : {1, 7, 125000}) {
      auto ticks = packtest::random_ticks(rng, 1500, kReaderT0 + static_cast<std::int64_t>(rng() % 1000));
      // Chunk cuts: an empty chunk after tick 199, and tick 640 alone in a
      // chunk at the same time as the last tick of the chunk before it. The
      // shifts keep every other chunk boundary strictly increasing, so the
      // time order of the chunks is not ambiguous.
      std::vector<std::size_t> cuts = {200, 200, 640, 641, 1100};
      for (std::size_t i = 200; i < ticks.size(); ++i) ticks[i].time_ns += 1'000'000;
      ticks[640].time_ns = ticks[639].time_ns;
      for (std::size_t i = 641; i < ticks.size(); ++i) ticks[i].time_ns += 1'000'000;
      std::vector<std::size_t> listing(cuts.size() + 1);
      std::iota(listing.begin(), listing.end(), 0);
      std::shuffle(listing.begin(), listing.end(), rng);
      vd::testing::TempDir dir;
      packtest::write_pack(dir.path(), ticks, cuts, {compression, 3, block_ticks, 10}, listing);
      const std::string what = std::string(compression == V4Compression::Zstd ? "zstd" : "plain") + " blocks of " +
                               std::to_string(block_ticks);
      const TickPackReader reader = open_ok(dir.path());
      EXPECT_EQ(reader.meta().format, MarketDataFormat::TickPack);
      EXPECT_EQ(reader.meta().symbol, "EURUSD");
      EXPECT_EQ(reader.meta().first_ns, ticks.front().time_ns);
      EXPECT_EQ(reader.meta().last_ns, ticks.back().time_ns);
      expect_same_as_input(reader, ticks, what);
      // A cache too small for any block: rows come from the held payload instead of decoded rows.
      expect_same_as_input(open_ok(dir.path(), {1}), ticks, what + ", uncached");
      // Read backwards too, so that blocks leave and re-enter the caches.
      for (std::size_t i = ticks.size(); i-- > 0;) ASSERT_EQ(reader.tick_at(i), expected_tick(ticks[i])) << what;
    }
  }
}

// Decoded rows of 2 MiB and more live in arrays that a closed reader gives
// back for the next blocks: a later reader of other ticks reads every row as
// its own input, with all its blocks held at once (no array serves two), and
// again after they were all decoded.
TEST(TickPackReader, RowArraysOfAClosedReaderServeTheNextOnesBlocks) {
  std::mt19937_64 rng(5150);
  auto write = [&](const std::filesystem::path& dir, std::size_t n, std::uint64_t block_ticks) {
    auto ticks = packtest::random_ticks(rng, n, kReaderT0 + static_cast<std::int64_t>(rng() % 1000));
    packtest::write_pack(dir, ticks, {n / 2}, {V4Compression::Zstd, 1, block_ticks, 10}, {0, 1});
    return ticks;
  };
  vd::testing::TempDir first_dir, second_dir;
  const auto first = write(first_dir.path(), 400'000, 100'000);
  const auto second = write(second_dir.path(), 360'000, 90'000);
  {
    const TickPackReader reader = open_ok(first_dir.path());
    expect_same_as_input(reader, first, "first pack");
  }
  const TickPackReader reader = open_ok(second_dir.path());
  for (std::size_t i = 0; i < second.size(); ++i) ASSERT_EQ(reader.tick_at(i), expected_tick(second[i])) << i;
  for (std::size_t i = second.size(); i-- > 0;) ASSERT_EQ(reader.tick_at(i), expected_tick(second[i])) << i;
  EXPECT_GE(reader.cached_bytes(), second.size() * sizeof(Tick));
}

// Each thread keeps the block it read last: two readers interleaved on one
// thread, and threads walking one reader in order from different places,
// still read exactly the input.
TEST(TickPackReader, ThreadsAndReadersKeepTheirOwnBlocks) {
  std::mt19937_64 rng(77);
  const auto ticks = packtest::random_ticks(rng, 3000, kReaderT0);
  vd::testing::TempDir dir;
  packtest::write_pack(dir.path(), ticks, {1000, 2000}, {V4Compression::Zstd, 3, 7, 10}, {0, 1, 2});
  const TickPackReader first = open_ok(dir.path());
  const TickPackReader uncached = open_ok(dir.path(), {1});
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    ASSERT_EQ(first.tick_at(i), expected_tick(ticks[i])) << i;
    const std::size_t j = ticks.size() - 1 - i;
    ASSERT_EQ(uncached.tick_at(j), expected_tick(ticks[j])) << j;
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < ticks.size(); ++k) {
        const std::size_t i = (t * 701 + k) % ticks.size();
        if (first.tick_at(i) != expected_tick(ticks[i])) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A read in order has the next blocks decompressed ahead on another thread.
// Those payloads belong to the reader that asked: a reader left after its
// first tick, and readers of packs laid out the same way (same chunks and
// blocks, other ticks) opened after it and beside each other, read exactly
// their own input, in order and in reverse.
// Two packs of random ticks laid out alike, in blocks of 40,000 ticks:
// payloads large enough to be decoded ahead.
struct SameLayoutPacks {
  vd::testing::TempDir a_dir, b_dir;
  std::vector<V4TickRecord> a, b;
  SameLayoutPacks(std::uint64_t seed, std::size_t n, const std::vector<std::size_t>& cuts,
                  const std::vector<std::size_t>& listing) {
    std::mt19937_64 rng(seed);
    a = packtest::random_ticks(rng, n, kReaderT0);
    b = packtest::random_ticks(rng, n, kReaderT0);
    for (const auto& [dir, ticks] : {std::pair{&a_dir, &a}, std::pair{&b_dir, &b}}) {
      packtest::write_pack(dir->path(), *ticks, cuts, {V4Compression::Zstd, 1, 40'000, 10}, listing);
    }
  }
};

TEST(TickPackReader, BlocksDecompressedAheadServeOnlyTheirReader) {
  const SameLayoutPacks packs(2024, 240'000, {120'000}, {0, 1});
  const auto& [a_dir, b_dir, a, b] = packs;
  for (int round = 0; round < 3; ++round) {
    {
      const TickPackReader left = open_ok(a_dir.path());
      ASSERT_EQ(left.tick_at(0), expected_tick(a[0]));
    }
    const TickPackReader reader_b = open_ok(b_dir.path());
    const TickPackReader reader_a = open_ok(a_dir.path());
    TickPackCursor cursor(reader_a);
    for (std::size_t i = 0; i < b.size(); ++i) {
      ASSERT_EQ(reader_b.tick_at(i), expected_tick(b[i])) << round << " b " << i;
      ASSERT_EQ(cursor.next(), expected_tick(a[i])) << round << " a " << i;
    }
    for (std::size_t i = a.size(); i-- > 0;) ASSERT_EQ(reader_a.tick_at(i), expected_tick(a[i])) << round << " a " << i;
  }
}

// Chunks ending in a block too small to be decoded ahead: the blocks after
// it, in the next chunk, are decoded ahead too, and each serves only its own
// reader, whether it is taken, dropped or decoded again by the reader.
TEST(TickPackReader, BlocksPastASmallLastBlockAreDecodedAheadForTheirReader) {
  // Chunks of 82,000 ticks: each ends in a block of 2,000.
  const SameLayoutPacks packs(77, 246'000, {82'000, 164'000}, {0, 1, 2});
  const auto& [a_dir, b_dir, a, b] = packs;
  for (int round = 0; round < 3; ++round) {
    const TickPackReader reader_a = open_ok(a_dir.path());
    const TickPackReader reader_b = open_ok(b_dir.path());
    // Round 1 skips the first block of every chunk of a, round 2 starts both
    // in the middle of a block: asks are left behind and dropped.
    const std::size_t from = round == 2 ? 100'000 : 0;
    TickPackCursor cursor(reader_b, from);
    for (std::size_t i = from; i < a.size(); ++i) {
      ASSERT_EQ(cursor.next(), expected_tick(b[i])) << round << " b " << i;
      if (round == 1 && i % 82'000 < 40'000) continue;
      ASSERT_EQ(reader_a.tick_at(i), expected_tick(a[i])) << round << " a " << i;
    }
  }
}

TEST(TickPackReader, ChunksWithAndWithoutTicks) {
  vd::testing::TempDir dir;
  std::vector<V4TickRecord> ticks;
  for (int i = 0; i < 8; ++i) ticks.push_back({kReaderT0 + i * 1000, 100 + i, 110 + i, 0});
  packtest::write_pack(dir.path(), ticks, {5, 5}, {}, {2, 1, 0});
  const TickPackReader reader = open_ok(dir / "manifest.json");
  ASSERT_EQ(reader.chunks().size(), 3u);
  EXPECT_EQ(chunk_tick_count(reader.chunks()[1]), 0u);
  for (std::uint64_t i = 5; i < 8; ++i) EXPECT_EQ(reader.tick_at(i)->time_ns, kReaderT0 + static_cast<std::int64_t>(i) * 1000);
  EXPECT_EQ(reader.tick_at(0)->time_ns, kReaderT0);

  vd::testing::TempDir empty;
  ordered_json chunks = ordered_json::array();
  chunks.push_back(packtest::write_chunk(empty.path(), "a", {}, {}, 10, 20));
  chunks.push_back(packtest::write_chunk(empty.path(), "b", {}, {}, 30, 40));
  packtest::write_text(empty / "manifest.json", packtest::columnar_manifest(chunks).dump());
  const TickPackReader none = open_ok(empty.path());
  EXPECT_EQ(none.tick_count(), 0u);
  EXPECT_FALSE(none.tick_at(0));
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{25}, std::int64_t{1} << 62}) EXPECT_EQ(none.seek_ms(t), 0u);
}

TEST(TickPackReader, ChunkOrderRule) {
  struct Case {
    std::int64_t second_first;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{kReaderT0 + 5000, "ok"}, {kReaderT0 + 4000, "ok"},
                                         {kReaderT0 + 3999, "invalid tickpack: chunk late overlaps or is out of order"}}) {
    vd::testing::TempDir dir;
    ordered_json chunks = ordered_json::array();
    chunks.push_back(packtest::write_chunk(dir.path(), "late", {{c.second_first, 5, 6, 0}, {c.second_first + 10, 5, 6, 0}}, {}, 0, 0));
    chunks.push_back(packtest::write_chunk(dir.path(), "early", {{kReaderT0, 5, 6, 0}, {kReaderT0 + 4000, 5, 6, 0}}, {}, 0, 0));
    packtest::write_text(dir / "manifest.json", packtest::columnar_manifest(chunks).dump());
    auto r = TickPackReader::open(dir.path());
    EXPECT_EQ(r ? "ok" : r.error().display(), c.want);
    if (r) {
      EXPECT_EQ(chunk_id(r->chunks()[0]), "early");
    }
  }
}

// Blocks stored plain but labelled with the zstd codec (as some producers
// write them) are read as stored.
TEST(TickPackReader, PlainBlocksNamingTheZstdCodecAreReadAsStored) {
  vd::testing::TempDir dir;
  std::vector<V4TickRecord> ticks;
  for (int i = 0; i < 7; ++i) ticks.push_back({kReaderT0 + i * 1000, 110000 + i, 110010 + i, 0});
  ordered_json entry = packtest::write_chunk(dir.path(), "c", ticks, {V4Compression::None, 0, 3, 100}, kReaderT0, kReaderT0);
  auto parts = packtest::ChunkParts::parse(packtest::read_file_bytes(dir / "c.qxchunk"));
  ASSERT_EQ(parts.blocks.size(), 3u);
  for (auto& block : parts.blocks) {
    block.header["compression"] = " NONE ";
    block.header["payloadCodec"] = "zstd_block_payload";
  }
  packtest::write_bytes(dir / "c.qxchunk", parts.assemble());
  entry.erase("rawSize");
  packtest::write_text(dir / "manifest.json", packtest::columnar_manifest(ordered_json::array({entry})).dump());
  expect_same_as_input(open_ok(dir.path()), ticks, "relabelled");
}

TEST(TickPackReader, CheckedOpenMessages) {
  vd::testing::TempDir dir;
  auto missing = open_tickpack_checked(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("DATA_CENTER.TICKPACK_INVALID: io: ", 0), 0u) << missing.error();
  ordered_json m = packtest::columnar_manifest(ordered_json::array());
  packtest::write_text(dir / "manifest.json", m.dump());
  EXPECT_EQ(open_tickpack_checked(dir.path()).error(),
            "DATA_CENTER.TICKPACK_INVALID: invalid tickpack: manifest has no chunks");
}

TEST(TickPackReader, RowChunkPack) {
  vd::testing::TempDir dir;
  const std::string header = ordered_json{{"magic", "QXPACKC1"}, {"formatVersion", 1}, {"symbol", "EURUSD"},
                                          {"digits", 5},         {"chunkId", "r1"},     {"chunkStartNs", 1000},
                                          {"chunkEndNs", 2000},  {"tickCount", 3},      {"recordSize", 32},
                                          {"lastNs", 1005}}
                                 .dump();
  packtest::write_bytes(dir / "r1.qxchunk", packtest::row_chunk_bytes(header, {{0, 110250, 110260}, {5, 110251, 110262}, {5, 1, 2}}));
  ordered_json m = {{"version", "tickpack-v1"}, {"symbol", "EURUSD"}, {"digits", 5},
                    {"chunks", {{{"id", "r1"}, {"file", "r1.qxchunk"}, {"startNs", 1000}, {"endNs", 2000}, {"tickCount", 3}}}}};
  packtest::write_text(dir / "manifest.json", m.dump());
  const TickPackReader reader = open_ok(dir.path());
  EXPECT_EQ(reader.tick_at(0), (Tick{1000, 1.1025, 1.1026}));
  EXPECT_EQ(reader.tick_at(2)->time_ns, 1005);
  EXPECT_EQ(reader.seek_ms(1005), 1u);
  EXPECT_EQ(reader.seek_ms(1006), 3u);
  EXPECT_EQ(reader.seek_ms(0), 0u);
}

TEST(TickPackReader, BitPackedAndU16Rows) {
  // Bits of 5, 2, 7 at width 3 are 0xD5 0x01; a u16 of 250 over base 110000.
  TickPackV4Block b;
  b.tick_count = 3;
  b.min_ts = 100;
  b.time_encoding = V4TimeEncoding::U32Ns;
  b.bid_offset = 12;
  b.bid_encoding = {V4PriceEncoding::Kind::BitPacked, 3};
  b.bid_base = 1000;
  b.ask_offset = 14;
  b.ask_encoding = {V4PriceEncoding::Kind::U16, 0};
  b.ask_base = 110000;
  std::vector<std::byte> payload(20);
  const std::uint8_t fixed[] = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xD5, 0x01, 250, 0, 251, 0, 252, 0};
  std::memcpy(payload.data(), fixed, sizeof(fixed));
  const std::int64_t bids[] = {1005, 1002, 1007};
  for (std::uint64_t r = 0; r < 3; ++r) {
    auto t = decode_v4_row(b, payload, r, 100000);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->time_ns, 100 + static_cast<std::int64_t>(r));
    EXPECT_DOUBLE_EQ(t->bid, static_cast<double>(bids[r]) / 100000.0);
  }
  EXPECT_DOUBLE_EQ(decode_v4_row(b, payload, 0, 100000)->ask, 1.1025);
  EXPECT_FALSE(decode_v4_row(b, payload, 3, 100000));  // past the payload
  b.min_ts = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(decode_v4_row(b, payload, 1, 100000));  // time overflows
}

// A block decoded once reads every row as the row decoder reads it from the
// payload: random encodings, column offsets in and past the payload, short
// payloads, and bases and times next to the overflow edge.
TEST(TickPackReader, DecodedBlockReadsEveryRowAsTheRowDecoder) {
  std::mt19937_64 rng(31337);
  using K = V4PriceEncoding::Kind;
  const K kinds[] = {K::Const, K::U8, K::U16, K::U32, K::I64, K::BitPacked};
  const V4TimeEncoding times[] = {V4TimeEncoding::I64Ns, V4TimeEncoding::U32Ns, V4TimeEncoding::U32Us,
                                  V4TimeEncoding::U32Ms};
  const std::int64_t edge = std::numeric_limits<std::int64_t>::max();
  auto near_edge = [&](std::int64_t ordinary) {
    switch (rng() % 6) {
      case 0:
        return edge - static_cast<std::int64_t>(rng() % 5'000'000'000'000'000);
      case 1:
        return std::numeric_limits<std::int64_t>::min() + static_cast<std::int64_t>(rng() % 1000);
      default:
        return ordinary;
    }
  };
  std::uint64_t readable = 0, unreadable = 0, time_only = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::byte> payload(rng() % 400);
    for (auto& b : payload) b = static_cast<std::byte>(rng());
    TickPackV4Block b;
    b.tick_count = rng() % 70;
    b.min_ts = near_edge(kReaderT0);
    b.time_encoding = times[rng() % 4];
    auto offset = [&] { return rng() % 8 == 0 ? payload.size() + rng() % 4 : rng() % (payload.size() + 1); };
    b.time_offset = offset();
    b.bid_offset = offset();
    b.ask_offset = offset();
    b.bid_encoding = {kinds[rng() % 6], static_cast<std::uint8_t>(rng() % 33)};
    b.ask_encoding = {kinds[rng() % 6], static_cast<std::uint8_t>(rng() % 33)};
    b.bid_base = near_edge(110000);
    b.ask_base = near_edge(110020);
    const std::uint64_t scale = rng() % 2 ? 100000 : 1000;
    const DecodedV4Block d = decode_v4_block(b, payload, scale);
    for (std::uint64_t r = 0; r < b.tick_count; ++r) {
      const auto row = decode_v4_row(b, payload, r, scale);
      ASSERT_EQ(d.row(r), row) << "round " << round << " row " << r;
      ASSERT_EQ(d.time(r), decode_v4_time(b, payload, r)) << "round " << round << " row " << r;
      ++(row ? readable : decode_v4_time(b, payload, r) ? time_only : unreadable);
    }
  }
  // Every kind of row turns up, so no branch goes untried.
  EXPECT_GT(readable, 1000u);
  EXPECT_GT(time_only, 1000u);
  EXPECT_GT(unreadable, 1000u);
}

// Blocks of whole tiles and more, with every row readable or nearly so: the
// decoded rows are the row decoder's, bit for bit. Cases cover each column
// encoding and time unit, bit-packed columns that end the payload (their last
// rows' eight-byte windows pass its end), bases at the edge of ±2^51 where
// prices stop converting through their bits, and a 64-bit cell that
// overflows its base in the last row.
TEST(TickPackReader, DecodedBlockOfManyRowsMatchesTheRowDecoderBitForBit) {
  using K = V4PriceEncoding::Kind;
  constexpr std::int64_t kEdge = std::int64_t{1} << 51;
  struct Case {
    V4TimeEncoding time;
    V4PriceEncoding bid;
    V4PriceEncoding ask;  // the payload's last column
    std::int64_t bid_base;
    std::int64_t ask_base;
    std::uint64_t rows;
  };
  const Case cases[] = {
      {V4TimeEncoding::U32Ms, {K::BitPacked, 12}, {K::BitPacked, 11}, 110000, 110002, 125000},
      {V4TimeEncoding::U32Us, {K::BitPacked, 1}, {K::BitPacked, 32}, 0, -5, 257},
      {V4TimeEncoding::U32Ns, {K::BitPacked, 7}, {K::BitPacked, 31}, -kEdge, kEdge - (std::int64_t{1} << 31), 1000},
      {V4TimeEncoding::U32Ms, {K::BitPacked, 20}, {K::BitPacked, 9}, kEdge - 1, -kEdge - 1, 513},
      {V4TimeEncoding::I64Ns, {K::U8, 0}, {K::U16, 0}, 1, 2, 256},
      {V4TimeEncoding::U32Ms, {K::U32, 0}, {K::Const, 0}, 99, 100, 255},
      {V4TimeEncoding::U32Us, {K::I64, 0}, {K::I64, 0}, 0, 7, 300},
      {V4TimeEncoding::U32Ns, {K::BitPacked, 0}, {K::BitPacked, 5}, 42, kEdge - 31, 9},
      {V4TimeEncoding::U32Ms, {K::I64, 0}, {K::I64, 0}, std::numeric_limits<std::int64_t>::max() - 2, 0, 700},
  };
  auto cell_bytes = [](V4PriceEncoding e, std::uint64_t rows) -> std::uint64_t {
    switch (e.kind) {
      case K::U8: return rows;
      case K::U16: return rows * 2;
      case K::U32: return rows * 4;
      case K::I64: return rows * 8;
      case K::BitPacked: return (rows * e.width + 7) / 8;
      case K::Const: return 0;
    }
    return 0;
  };
  std::mt19937_64 rng(8128);
  for (const Case& c : cases) {
    TickPackV4Block b;
    b.tick_count = c.rows;
    b.min_ts = kReaderT0;
    b.time_encoding = c.time;
    b.bid_encoding = c.bid;
    b.ask_encoding = c.ask;
    b.bid_base = c.bid_base;
    b.ask_base = c.ask_base;
    b.time_offset = 3;  // columns need not be aligned
    b.bid_offset = b.time_offset + c.rows * (c.time == V4TimeEncoding::I64Ns ? 8 : 4);
    b.ask_offset = b.bid_offset + cell_bytes(c.bid, c.rows);
    std::vector<std::byte> payload(b.ask_offset + cell_bytes(c.ask, c.rows));
    for (auto& byte : payload) byte = static_cast<std::byte>(rng());
    if (c.time == V4TimeEncoding::I64Ns) {  // times that stay in range
      for (std::uint64_t r = 0; r < c.rows; ++r) {
        const std::int64_t t = static_cast<std::int64_t>(rng() % 1'000'000'000'000);
        std::memcpy(payload.data() + b.time_offset + r * 8, &t, 8);
      }
    }
    if (c.bid.kind == K::I64) {  // small cells, and in the last case one that overflows its base
      for (std::uint64_t r = 0; r < c.rows; ++r) {
        const bool at_edge = c.bid_base > kEdge;
        const std::int64_t v = at_edge ? (r + 1 == c.rows ? 3 : static_cast<std::int64_t>(rng() % 3))
                                       : static_cast<std::int64_t>(rng() % 100) - 50;
        std::memcpy(payload.data() + b.bid_offset + r * 8, &v, 8);
        const std::int64_t w = static_cast<std::int64_t>(rng() % (std::uint64_t{1} << 53)) - kEdge * 2;
        std::memcpy(payload.data() + b.ask_offset + r * 8, &w, 8);  // some beyond ±2^51
      }
    }
    const DecodedV4Block d = decode_v4_block(b, payload, 100000);
    std::uint64_t readable = 0;
    for (std::uint64_t r = 0; r < c.rows; ++r) {
      const auto want = decode_v4_row(b, payload, r, 100000);
      const auto got = d.row(r);
      ASSERT_EQ(got.has_value(), want.has_value()) << "rows " << c.rows << " row " << r;
      ASSERT_EQ(d.time(r), decode_v4_time(b, payload, r)) << "rows " << c.rows << " row " << r;
      if (!want) continue;
      ++readable;
      ASSERT_EQ(std::memcmp(&*got, &*want, sizeof(Tick)), 0) << "rows " << c.rows << " row " << r;
    }
    EXPECT_GE(readable + 1, c.rows) << "rows " << c.rows;  // at most the overflowing row is not
  }
}

// One chunk of six one-tick zstd blocks.
struct SixBlocks {
  vd::testing::TempDir dir;
  std::vector<V4TickRecord> ticks;
  SixBlocks() {
    for (int i = 0; i < 6; ++i) ticks.push_back({kReaderT0 + i * 1'000'000, 110000 + i, 110010 + i, 0});
    packtest::write_pack(dir.path(), ticks, {}, {V4Compression::Zstd, 1, 1, 10}, {0});
  }
};

TEST(TickPackReader, DecodedBlockCacheKeepsFourPerChunkInUseOrder) {
  SixBlocks pack;
  const TickPackReader reader = open_ok(pack.dir.path());
  for (std::uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(reader.tick_at(i));
  EXPECT_EQ(reader.cached_blocks(0), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  ASSERT_TRUE(reader.tick_at(2));
  EXPECT_EQ(reader.cached_blocks(0), (std::vector<std::uint32_t>{1, 3, 4, 2}));
  ASSERT_TRUE(reader.tick_at(5));
  EXPECT_EQ(reader.cached_blocks(0), (std::vector<std::uint32_t>{3, 4, 2, 5}));
  EXPECT_EQ(reader.seek_ms(kReaderT0 + 1), 1u);  // a seek reads through the cache too
  EXPECT_EQ(reader.cached_blocks(0), (std::vector<std::uint32_t>{4, 2, 5, 1}));
}

TEST(TickPackReader, OneMemoryCapForAllChunks) {
  vd::testing::TempDir dir;
  std::mt19937_64 rng(9);
  const auto ticks = packtest::random_ticks(rng, 4000, kReaderT0);
  packtest::write_pack(dir.path(), ticks, {500, 1000, 1500, 2000, 2500, 3000, 3500}, {V4Compression::Zstd, 3, 100, 10},
                      {0, 1, 2, 3, 4, 5, 6, 7});
  const std::uint64_t cap = 5000;  // a few blocks of about 1 KiB
  const TickPackReader reader = open_ok(dir.path(), {cap});
  std::uint64_t peak = 0;
  for (std::size_t i = 0; i < ticks.size(); i += 37) {
    ASSERT_EQ(reader.tick_at(i), expected_tick(ticks[i]));
    peak = std::max(peak, reader.cached_bytes());
  }
  EXPECT_LE(peak, cap);
  EXPECT_GT(peak, 0u);
  // A cap smaller than one block still serves every tick.
  const TickPackReader tiny = open_ok(dir.path(), {1});
  EXPECT_EQ(tiny.tick_at(1234), expected_tick(ticks[1234]));
  EXPECT_EQ(tiny.cached_bytes(), 0u);
}

std::uint64_t block_payload_offset(const TickPackReader& r, std::size_t block) {
  return std::get<TickPackV4Chunk>(r.chunks()[0]).blocks[block].payload_offset;
}

TEST(TickPackReader, BrokenBlockSilencesOnlyItsRowsAndIsRetried) {
  SixBlocks pack;
  const auto path = pack.dir / "chunk-0.qxchunk";
  const TickPackReader reader = open_ok(pack.dir.path());
  const std::uint64_t at = block_payload_offset(reader, 2) + 8;  // inside the frame's data
  auto original = packtest::read_file_bytes(path);
  // Change the file in place under the mapping (a shared mapping sees it).
  auto poke = [&](std::byte value) {
    auto f = fs::File::open_read_write(path);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all_at(std::span(&value, 1), at));
  };
  poke(original[at] ^ std::byte{0x5A});
  EXPECT_FALSE(reader.tick_at(2));
  EXPECT_EQ(reader.seek_ms(pack.ticks[2].time_ns), 2u);  // unreadable rows count as at or after
  for (std::uint64_t i : {0, 1, 3, 4, 5}) EXPECT_EQ(reader.tick_at(i), expected_tick(pack.ticks[i])) << i;
  const auto cached = reader.cached_blocks(0);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), 2u), 0);
  poke(original[at]);
  EXPECT_EQ(reader.tick_at(2), expected_tick(pack.ticks[2]));
}

// zstd blocks are read from the chunk file the reader opened. One renamed
// over it later is not read (the reader keeps what it mapped); one cut short
// in place leaves the blocks past its new end unreadable and the rest as they were.
TEST(TickPackReader, ZstdBlocksComeFromTheFileTheReaderOpened) {
  SixBlocks pack;
  const auto path = pack.dir / "chunk-0.qxchunk";
  {
    const TickPackReader reader = open_ok(pack.dir.path());
    vd::testing::TempDir other;
    std::vector<V4TickRecord> ticks;
    for (int i = 0; i < 6; ++i) ticks.push_back({kReaderT0 + i * 1'000'000, 120000 + i, 120010 + i, 0});
    packtest::write_pack(other.path(), ticks, {}, {V4Compression::Zstd, 1, 2, 10}, {0});
    ASSERT_TRUE(fs::rename_replace(other / "chunk-0.qxchunk", path));
    for (std::uint64_t i = 0; i < 6; ++i) EXPECT_EQ(reader.tick_at(i), expected_tick(pack.ticks[i])) << i;
  }
  packtest::write_pack(pack.dir.path(), pack.ticks, {}, {V4Compression::Zstd, 1, 1, 10}, {0});
  const TickPackReader reader = open_ok(pack.dir.path());
  auto file = fs::File::open_read_write(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->truncate(block_payload_offset(reader, 3) + 1));
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(reader.tick_at(i), expected_tick(pack.ticks[i])) << i;
  for (std::uint64_t i = 3; i < 6; ++i) EXPECT_FALSE(reader.tick_at(i)) << i;
}

TEST(TickPackReader, FrameOfTheWrongSizeIsUnreadable) {
  SixBlocks pack;
  const auto path = pack.dir / "chunk-0.qxchunk";
  auto parts = packtest::ChunkParts::parse(packtest::read_file_bytes(path));
  for (const int delta : {-1, 1}) {
    auto altered = parts;
    auto& block = altered.blocks[3];
    std::vector<std::byte> content(static_cast<std::size_t>(block.header["uncompressedPayloadBytes"].get<int>() + delta));
    std::vector<std::byte> frame(ZSTD_compressBound(content.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 1));
    block.payload = frame;
    block.header["payloadBytes"] = frame.size();
    packtest::write_bytes(path, altered.assemble());
    ordered_json m = ordered_json::parse(std::string(
        reinterpret_cast<const char*>(packtest::read_file_bytes(pack.dir / "manifest.json").data()),
        packtest::read_file_bytes(pack.dir / "manifest.json").size()));
    m["chunks"][0].erase("rawSize");
    packtest::write_text(pack.dir / "manifest.json", m.dump());
    const TickPackReader reader = open_ok(pack.dir.path());
    EXPECT_FALSE(reader.tick_at(3)) << delta;
    EXPECT_EQ(reader.tick_at(4), expected_tick(pack.ticks[4])) << delta;
  }
}

// ---- bounded corruption fuzz ----

TEST(TickPackReader, CorruptionFuzz) {
  std::mt19937_64 rng(424242);
  const auto ticks = packtest::random_ticks(rng, 300, kReaderT0);
  const std::vector<std::string> files = {"manifest.json", "chunk-0.qxchunk", "chunk-1.qxchunk", "chunk-2.qxchunk"};
  // A zstd and a plain pack; the manifests drop rawSize so that most chunk
  // mutations get past the size check into the parsers and readers.
  std::vector<std::vector<std::vector<std::byte>>> packs;
  for (const V4Compression c : {V4Compression::Zstd, V4Compression::None}) {
    vd::testing::TempDir src;
    packtest::write_pack(src.path(), ticks, {120, 120}, {c, 3, 40, 10}, {2, 0, 1});
    auto m = ordered_json::parse(std::string(reinterpret_cast<const char*>(packtest::read_file_bytes(src / files[0]).data()),
                                             packtest::read_file_bytes(src / files[0]).size()));
    for (auto& e : m["chunks"]) e.erase("rawSize");
    packtest::write_text(src / files[0], m.dump());
    std::vector<std::vector<std::byte>> contents;
    for (const auto& f : files) contents.push_back(packtest::read_file_bytes(src / f));
    packs.push_back(std::move(contents));
  }

  constexpr std::uint64_t kCap = 64 * 1024;
  vd::testing::TempDir dir;
  int opened = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    const auto& pack = packs[static_cast<std::size_t>(iteration % 2)];
    for (std::size_t f = 0; f < files.size(); ++f) packtest::write_bytes(dir / files[f], pack[f]);
    const std::size_t target = rng() % files.size();
    auto bytes = pack[target];
    const int mutations = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < mutations && !bytes.empty(); ++k) {
      const std::size_t at = rng() % bytes.size();
      switch (rng() % 5) {
        case 0: bytes[at] ^= static_cast<std::byte>(1u << (rng() % 8)); break;
        case 1: bytes[at] = static_cast<std::byte>(rng() % 256); break;
        case 2: bytes[at] = static_cast<std::byte>('0' + rng() % 10); break;
        case 3: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: bytes.resize(at); break;
      }
    }
    packtest::write_bytes(dir / files[target], bytes);
    auto reader = TickPackReader::open(dir.path(), {kCap});
    if (!reader) continue;
    ++opened;
    const std::uint64_t n = std::min<std::uint64_t>(reader->tick_count(), 1000);
    for (std::uint64_t i = 0; i < n; ++i) (void)reader->tick_at(i);
    (void)reader->tick_at(reader->tick_count());
    for (int s = 0; s < 20; ++s) {
      const auto t = kReaderT0 + static_cast<std::int64_t>(rng() % 2'000'000'000'000ULL) - 1'000'000'000LL;
      EXPECT_LE(reader->seek_ms(t), reader->tick_count());
    }
    EXPECT_LE(reader->cached_bytes(), kCap);
  }
  EXPECT_GT(opened, 100);  // the fuzz must reach the readers, not only the parsers
}

}  // namespace
}  // namespace vd::tickbin
