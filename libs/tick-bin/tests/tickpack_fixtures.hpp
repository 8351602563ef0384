// Small tick packages built by code, for the tick-package tests.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "tick_bin/chunk_writer.hpp"

namespace vd::tickbin::packtest {

using nlohmann::ordered_json;
namespace stdfs = std::filesystem;

// The first tick time of the chunk fixtures.
inline constexpr std::int64_t kChunkT0 = 1'700'000'000'000'000'000;

// A failed read gives an empty vector, the same result as an empty file, so callers that need data
// must check for themselves.
inline std::vector<std::byte> read_file_bytes(const stdfs::path& p) {
  auto text = fs::read_file(p, 1ull << 30);
  if (!text) return {};
  std::vector<std::byte> out(text->size());
  std::memcpy(out.data(), text->data(), text->size());
  return out;
}

// Makes the parent directories first, because an ofstream does not create them. Truncation matters
// when a test rewrites a chunk with fewer bytes: no tail of the old file stays behind.
inline void write_bytes(const stdfs::path& p, const std::vector<std::byte>& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// `p` must not point into `out`: the insert may reallocate the vector while it is still copying
// from the source range.
inline void put_bytes(std::vector<std::byte>& out, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::byte*>(p);
  out.insert(out.end(), b, b + n);
}
inline void put_text(std::vector<std::byte>& out, std::string_view s) { put_bytes(out, s.data(), s.size()); }
// Appends the value in the host's byte order; `ChunkParts::parse` reads it back the same way.
inline void put_u32(std::vector<std::byte>& out, std::uint32_t v) { put_bytes(out, &v, 4); }

// Writes one columnar chunk file and returns its manifest entry.
inline ordered_json write_chunk(const stdfs::path& dir, const std::string& id, const std::vector<V4TickRecord>& ticks,
                                V4ChunkWriterOptions options, std::int64_t start_ns, std::int64_t end_ns,
                                const std::string& symbol = "EURUSD", std::uint32_t digits = 5,
                                std::uint64_t price_scale = 100000) {
  const std::string file = id + ".qxchunk";
  auto w = V4ChunkWriter::create(dir / file, symbol, digits, price_scale, id, options);
  // These checks are EXPECT because gtest's ASSERT macros return without a value and so fit only
  // void functions.
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().display());
  for (const auto& t : ticks) {
    auto r = w->push_checked(t);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  }
  auto s = w->finish();
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
  // `startNs` and `endNs` are the caller's and need not match the ticks; the chunk order test
  // passes 0 for both.
  ordered_json e = {{"id", id}, {"file", file}, {"startNs", start_ns}, {"endNs", end_ns}, {"tickCount", ticks.size()}};
  if (!ticks.empty()) {
    e["firstNs"] = ticks.front().time_ns;
    e["lastNs"] = ticks.back().time_ns;
  }
  // The size as written. A test that later changes the file's length has to erase this entry to
  // get past the size check.
  e["rawSize"] = s->file_bytes;
  return e;
}

inline ordered_json columnar_manifest(const ordered_json& chunks, const std::string& symbol = "EURUSD",
                                      std::uint32_t digits = 5, std::uint64_t price_scale = 100000) {
  // nlohmann turns a braced list into an object only when each element is a pair starting with a
  // string; one odd element would make the whole manifest an array.
  return {{"version", "tickpack-v1"}, {"formatVersion", 1},       {"tickpackVersion", "v4-local"},
          {"chunkFormat", "qxchunk_v4_columnar"}, {"priceScale", price_scale}, {"symbol", symbol},
          {"digits", digits},       {"chunks", chunks}};
}

// A random non-decreasing stream with runs of equal times and varied steps.
inline std::vector<V4TickRecord> random_ticks(std::mt19937_64& rng, std::size_t n, std::int64_t start) {
  std::vector<V4TickRecord> out;
  std::int64_t t = start;
  std::int64_t bid = 110000;
  for (std::size_t i = 0; i < n; ++i) {
    // Cases 1 to 3 can also draw a zero step, so equal times are somewhat more frequent than one
    // in six. No step is negative, which keeps the stream non-decreasing.
    switch (rng() % 6) {
      case 0: break;                                                           // equal time
      case 1: t += 1'000'000 * static_cast<std::int64_t>(rng() % 3000); break;  // whole ms
      case 2: t += 1'000 * static_cast<std::int64_t>(rng() % 5000); break;      // whole µs
      case 3: t += static_cast<std::int64_t>(rng() % 100000); break;            // any ns
      case 4: t += 5'000'000'000LL; break;                                     // 5 s
      default: t += 250'000'000; break;
    }
    // Moves by -20 to 20 and stops at 1: from a bid of 10, a draw of 0 would give -10 and is
    // raised to 1.
    bid = std::max<std::int64_t>(1, bid + static_cast<std::int64_t>(rng() % 41) - 20);
    // The spread is never negative. It is usually 0 to 29, but about one tick in four draws from 0
    // to 69,999, which can exceed the 65,535 that 16 bits hold.
    const std::int64_t ask = bid + static_cast<std::int64_t>(rng() % (rng() % 4 == 0 ? 70000 : 30));
    out.push_back({t, bid, ask, rng() % 3 == 0 ? 0 : rng() % 1000});
  }
  return out;
}

// A columnar chunk file taken apart, to be altered and put back together.
struct ChunkParts {
  ordered_json header;
  struct Block {
    ordered_json header;
    // Kept apart from the header's size fields: a test that replaces the payload must update
    // `payloadBytes` itself.
    std::vector<std::byte> payload;
  };
  std::vector<Block> blocks;
  ordered_json index;

  // Expects a complete chunk file: the magics are skipped and the lengths are used as they stand.
  static ChunkParts parse(const std::vector<std::byte>& file) {
    auto u32 = [&](std::size_t at) {
      std::uint32_t v;
      std::memcpy(&v, file.data() + at, 4);
      return v;
    };
    auto text = [&](std::size_t at, std::size_t n) { return std::string(reinterpret_cast<const char*>(file.data() + at), n); };
    ChunkParts p;
    p.header = ordered_json::parse(text(12, u32(8)));
    // The file ends with the index JSON, its 4-byte length and an 8-byte magic. In a 1000-byte
    // file with a 200-byte index, the length is at 988 and the index starts at 788.
    const std::uint32_t li = u32(file.size() - 12);
    p.index = ordered_json::parse(text(file.size() - 12 - li, li));
    // Blocks are taken in index order, so `blocks[i]` belongs to index entry i, a pairing that
    // `assemble` relies on.
    for (const auto& e : p.index["blocks"]) {
      const std::size_t off = e["fileOffset"].get<std::size_t>();
      const std::uint32_t lb = u32(off + 8);
      Block b;
      b.header = ordered_json::parse(text(off + 12, lb));
      const std::size_t start = off + 12 + lb;
      // `blockBytes` counts from the block's magic, not from its payload. With off 300, a 150-byte
      // header and 500 block bytes, the payload runs from 462 up to 800.
      const std::size_t end = off + e["blockBytes"].get<std::size_t>();
      b.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(start), file.begin() + static_cast<std::ptrdiff_t>(end));
      p.blocks.push_back(std::move(b));
    }
    return p;
  }

  // Lays the parts out again; the index's fileOffset and blockBytes follow the
  // new layout unless `keep_index_layout`.
  std::vector<std::byte> assemble(bool keep_index_layout = false) const {
    std::vector<std::byte> out;
    put_text(out, "QXCKV4C1");
    const std::string h = header.dump();
    // Lengths come from the fresh dump, so a test may edit a header without caring how long its
    // text becomes.
    put_u32(out, static_cast<std::uint32_t>(h.size()));
    put_text(out, h);
    // Patches a copy, which leaves the parts unchanged and lets one object be assembled
    // repeatedly.
    ordered_json idx = index;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::size_t off = out.size();
      put_text(out, "QXBLV4C1");
      const std::string bh = blocks[i].header.dump();
      put_u32(out, static_cast<std::uint32_t>(bh.size()));
      put_text(out, bh);
      out.insert(out.end(), blocks[i].payload.begin(), blocks[i].payload.end());
      // The bound matters: indexing past the end of a JSON array would append entries to it.
      // Blocks beyond the index are written but not listed.
      if (!keep_index_layout && i < idx["blocks"].size()) {
        idx["blocks"][i]["fileOffset"] = off;
        idx["blocks"][i]["blockBytes"] = out.size() - off;
      }
    }
    // Dumped only after the loop, once every block's offset and size are known.
    const std::string it = idx.dump();
    put_text(out, it);
    put_u32(out, static_cast<std::uint32_t>(it.size()));
    put_text(out, "QXIXV4C1");
    return out;
  }
};

// A row chunk file: header JSON then 32-byte records (offset, bid, ask, 0).
inline std::vector<std::byte> row_chunk_bytes(const std::string& header_json,
                                              const std::vector<std::array<std::int64_t, 3>>& records) {
  std::vector<std::byte> out;
  put_text(out, "QXPACKC1");
  put_u32(out, static_cast<std::uint32_t>(header_json.size()));
  put_text(out, header_json);
  // The first field is relative to the header's `chunkStartNs`: 5 in a chunk starting at 1000
  // means time 1005.
  for (const auto& r : records) {
    const std::int64_t zero = 0;
    put_bytes(out, &r[0], 8);
    put_bytes(out, &r[1], 8);
    put_bytes(out, &r[2], 8);
    put_bytes(out, &zero, 8);
  }
  return out;
}

}  // namespace vd::tickbin::packtest

namespace vd::tickbin::packtest {

// Cuts `ticks` at `cuts` (ascending indices) into chunks, writes them and a
// manifest listing them in the order of `listing` (a permutation of chunk
// numbers). An empty chunk lies at the time of the tick before it.
inline void write_pack(const stdfs::path& dir, const std::vector<V4TickRecord>& ticks, const std::vector<std::size_t>& cuts,
                       V4ChunkWriterOptions options, const std::vector<std::size_t>& listing) {
  stdfs::create_directories(dir);
  std::vector<ordered_json> entries;
  std::size_t begin = 0;
  // Runs once more than there are cuts, the last part ending at the last tick. Eight ticks cut at
  // {5, 5} give [0,5), [5,5) and [5,8), so a repeated cut makes an empty chunk.
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t end = k < cuts.size() ? cuts[k] : ticks.size();
    std::vector<V4TickRecord> part(ticks.begin() + static_cast<std::ptrdiff_t>(begin),
                                   ticks.begin() + static_cast<std::ptrdiff_t>(end));
    // An empty chunk with no tick before it lies 1 ns before the first tick, so `ticks` itself
    // must not be empty.
    const std::int64_t at = part.empty() ? (begin > 0 ? ticks[begin - 1].time_ns : ticks.front().time_ns - 1)
                                         : part.front().time_ns;
    const std::int64_t until = part.empty() ? at : part.back().time_ns;
    entries.push_back(write_chunk(dir, "chunk-" + std::to_string(k), part, options, at, until));
    begin = end;
  }
  ordered_json listed = ordered_json::array();
  // Only the manifest's order changes; ids and files keep their time order, so "chunk-0" holds the
  // earliest ticks wherever it is listed.
  for (std::size_t i : listing) listed.push_back(entries.at(i));
  write_text(dir / "manifest.json", columnar_manifest(listed).dump(2));
}

}  // namespace vd::tickbin::packtest
