#include "wave/commands/fast_deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vd::wave_commands {
namespace {
namespace level1 {

constexpr std::uint32_t kWindow = 32 * 1024;
constexpr std::uint32_t kMinMatch = 4;
// Bytes a lookup or an insert reads at its position (it hashes 6 of them).
constexpr std::uint32_t kLookupReach = 8;
constexpr std::uint32_t kMaxMatch = 258;
// 2^14 entries, 32 KiB: with the next position looked up on every miss, a
// table twice as large finds a little more but costs as much time as the
// second lookup saves.
constexpr unsigned kHashBits = 14;
// Every 2^kSkipShift lookups in a row without a match, one more byte (up to
// kLongestSkip) is passed over between lookups.
constexpr unsigned kSkipShift = 1;
constexpr std::uint32_t kLongestSkip = 32;
constexpr std::size_t kLargestInput = std::size_t{1} << 30;
// The window before a piece goes into the table at every kPrimingStep-th
// position, and at every one of its last kPrimedWhole bytes.
constexpr std::uint32_t kPrimingStep = 4;
constexpr std::uint32_t kPrimedWhole = 4 * 1024;
// Symbols per block: enough that a block's code tables cost little, few
// enough that the codes follow the text as it changes.
constexpr std::size_t kBlockSymbols = 1u << 15;
constexpr std::uint32_t kStoredMost = 65535;
// Output room each thread keeps: enough for the largest piece of a reply.
constexpr std::size_t kKeptRoom = 640 * 1024;

constexpr unsigned kLitLenCodes = 286;
constexpr unsigned kDistCodes = 30;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxBits = 15;
constexpr unsigned kMaxCodeLengthBits = 7;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,   2,   3,   4,   5,    7,    9,    13,   17,   25,
                                                     33,  49,  65,  97,  129,  193,  257,  385,  513,  769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// The order the code-length code's lengths are sent in.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                           11, 4, 12, 3, 13, 2, 14, 1, 15};

// The length code (0..28, sent as 257 + code) of every match length.
constexpr std::array<std::uint8_t, kMaxMatch + 1> kLengthCode = [] {
  std::array<std::uint8_t, kMaxMatch + 1> t{};
  for (std::uint32_t len = 3; len <= kMaxMatch; ++len) {
    std::size_t c = 0;
    while (c + 1 < kLengthBase.size() && kLengthBase[c + 1] <= len) ++c;
    t[len] = static_cast<std::uint8_t>(c);
  }
  return t;
}();

constexpr unsigned dist_code(std::uint32_t dist) {
  const std::uint32_t x = dist - 1;
  if (x < 4) return x;
  const auto top = static_cast<unsigned>(std::bit_width(x)) - 1;
  return 2 * top + ((x >> (top - 1)) & 1);
}
constexpr unsigned dist_extra_bits(unsigned code) { return code < 4 ? 0 : code / 2 - 1; }

std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // compared for equality and hashed only: byte order does not matter
}

std::uint64_t load64_le(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((v >> (8 * i)) & 0xff) << (8 * (7 - i));
    v = r;
  }
  return v;
}

void store64_le(unsigned char* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

// How far `a` and `b` agree past the first `from` bytes, at most `limit`.
std::uint32_t match_length(const unsigned char* a, const unsigned char* b, std::uint32_t from, std::uint32_t limit) {
  std::uint32_t len = from;
  while (len + 8 <= limit) {
    const std::uint64_t diff = load64_le(a + len) ^ load64_le(b + len);
    if (diff != 0) return len + static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// The hash of the 6 bytes at `p` (8 are read). Positions that share 6
// bytes, not 4, meet in the table: in a reply's text the one candidate a
// lookup gets is then more often the start of a long match than of a short
// one, and the greedy parse takes fewer, longer matches.
std::uint32_t hash_at(const unsigned char* p) {
  return static_cast<std::uint32_t>(((load64_le(p) << 16) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

// Bits go out least significant first; every flush stores eight bytes, so
// the output keeps eight bytes to spare past what the stream needs.
struct BitWriter {
  unsigned char* p;
  std::uint64_t buf = 0;
  unsigned count = 0;

  // At most 63 bits may wait between flushes.
  void put(std::uint64_t bits, unsigned n) {
    buf |= bits << count;
    count += n;
  }
  void flush() {
    store64_le(p, buf);
    p += count >> 3;
    buf >>= count & ~7u;
    count &= 7;
  }
  void align() {
    count = (count + 7) & ~7u;
    flush();
  }
  void bytes(const unsigned char* src, std::size_t n) {  // after align()
    std::memcpy(p, src, n);
    p += n;
  }
};

struct Code {
  std::uint16_t bits = 0;  // bit-reversed, ready to put
  std::uint8_t len = 0;
};

constexpr std::uint32_t reverse16(std::uint32_t v) {
  v = ((v >> 1) & 0x5555u) | ((v & 0x5555u) << 1);
  v = ((v >> 2) & 0x3333u) | ((v & 0x3333u) << 2);
  v = ((v >> 4) & 0x0f0fu) | ((v & 0x0f0fu) << 4);
  return ((v >> 8) & 0x00ffu) | ((v & 0x00ffu) << 8);
}

// Canonical codes of the given lengths, reversed for the bit writer.
template <std::size_t N>
void assign_codes(const std::array<std::uint8_t, N>& lens, unsigned n, std::array<Code, N>& codes) {
  std::array<std::uint16_t, kMaxBits + 2> count{};
  for (unsigned i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  std::array<std::uint16_t, kMaxBits + 2> next{};
  std::uint32_t code = 0;
  for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = static_cast<std::uint16_t>(code);
  }
  for (unsigned i = 0; i < n; ++i) {
    const unsigned len = lens[i];
    codes[i].len = static_cast<std::uint8_t>(len);
    if (len == 0) {
      codes[i].bits = 0;
      continue;
    }
    codes[i].bits = static_cast<std::uint16_t>(reverse16(next[len]++) >> (16 - len));
  }
}

// Sorts n distinct keys below 2^31 in place, least first, a byte at a time
// from the lowest: a block's few hundred counts are sorted without the
// comparison sort's unpredictable branches. Bytes that all keys share are
// passed over.
void sort_keys(std::uint32_t* keys, unsigned n) {
  std::array<std::uint32_t, 288> spare{};
  std::uint32_t* from = keys;
  std::uint32_t* to = spare.data();
  std::uint32_t differ = 0;
  for (unsigned i = 1; i < n; ++i) differ |= keys[i] ^ keys[0];
  for (unsigned shift = 0; shift < 32; shift += 8) {
    if (((differ >> shift) & 0xff) == 0) continue;
    std::array<std::uint32_t, 256> at{};
    for (unsigned i = 0; i < n; ++i) ++at[(from[i] >> shift) & 0xff];
    std::uint32_t sum = 0;
    for (std::uint32_t& a : at) {
      const std::uint32_t c = a;
      a = sum;
      sum += c;
    }
    for (unsigned i = 0; i < n; ++i) to[at[(from[i] >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys) std::copy_n(from, n, keys);
}

// Huffman code lengths of at most `limit` bits for the counts, every code
// complete: fewer than two symbols in use get two codes of one bit.
template <std::size_t N>
void build_lengths(const std::array<std::uint32_t, N>& freq, unsigned n, unsigned limit,
                   std::array<std::uint8_t, N>& lens) {
  std::array<std::uint32_t, N> sorted{};  // count << 9 | symbol, least first
  unsigned used = 0;
  for (unsigned i = 0; i < n; ++i) {
    lens[i] = 0;
    if (freq[i] != 0) sorted[used++] = std::min<std::uint32_t>(freq[i], (1u << 22) - 1) << 9 | i;
  }
  if (used < 2) {
    const unsigned only = used == 1 ? (sorted[0] & 511) : 0;
    lens[only] = 1;
    lens[only == 0 ? 1 : 0] = 1;
    return;
  }
  sort_keys(sorted.data(), used);
  // Optimal lengths in place over the ascending counts (Moffat and Katajainen).
  std::array<std::uint32_t, N> a{};
  for (unsigned i = 0; i < used; ++i) a[i] = sorted[i] >> 9;
  a[0] += a[1];
  unsigned root = 0;
  unsigned leaf = 2;
  for (unsigned next = 1; next < used - 1; ++next) {
    if (leaf >= used || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = next;
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= used || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = next;
    } else {
      a[next] += a[leaf++];
    }
  }
  a[used - 2] = 0;
  for (int next = static_cast<int>(used) - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  std::array<std::uint32_t, 64> per_len{};  // codes of each length
  {
    int avail = 1;
    int taken = 0;
    std::uint32_t depth = 0;
    int r = static_cast<int>(used) - 2;
    int next = static_cast<int>(used) - 1;
    while (avail > 0) {
      while (r >= 0 && a[r] == depth) {
        ++taken;
        --r;
      }
      while (avail > taken) {
        ++per_len[std::min<std::uint32_t>(depth, 63)];
        --next;
        --avail;
      }
      avail = 2 * taken;
      ++depth;
      taken = 0;
    }
  }
  // Codes longer than the limit are shortened to it; the code is then
  // over-full, and each step below takes one code of the longest length
  // away while moving one shorter code a bit deeper beside a new one,
  // until the lengths fill the code exactly.
  for (unsigned len = limit + 1; len < per_len.size(); ++len) {
    per_len[limit] += per_len[len];
    per_len[len] = 0;
  }
  std::uint64_t kraft = 0;
  for (unsigned len = 1; len <= limit; ++len) kraft += std::uint64_t{per_len[len]} << (limit - len);
  while (kraft > (std::uint64_t{1} << limit)) {
    --per_len[limit];
    for (unsigned len = limit - 1; len > 0; --len) {
      if (per_len[len] != 0) {
        --per_len[len];
        per_len[len + 1] += 2;
        break;
      }
    }
    --kraft;
  }
  // The most frequent symbols take the shortest codes.
  int at = static_cast<int>(used) - 1;
  for (unsigned len = 1; len <= limit; ++len) {
    for (std::uint32_t k = 0; k < per_len[len]; ++k) lens[sorted[at--] & 511] = static_cast<std::uint8_t>(len);
  }
}

struct Workspace {
  // The low 16 bits of each position: the distance back is their difference
  // modulo 65536, and a candidate is taken only when its bytes agree, so an
  // entry that is stale or never written costs a comparison and nothing else.
  // One position a hash: a second one costs more time than the bytes it
  // saves are worth here.
  std::array<std::uint16_t, std::size_t{1} << kHashBits> table;
  // A run of literals (its length), or kMatch | distance code << 25 |
  // distance extra << 9 | length; each stands for at least one symbol.
  std::array<std::uint32_t, kBlockSymbols> symbols;
  // The stream is written here and copied out at its size, which costs
  // less than clearing an input-sized string for every piece.
  std::unique_ptr<unsigned char[]> out;  // kKeptRoom bytes once used
};
constexpr std::uint32_t kMatch = 1u << 31;

Workspace& workspace() {
  static thread_local std::unique_ptr<Workspace> ws;
  if (!ws) ws = std::make_unique<Workspace>();
  return *ws;
}

struct Encoder {
  const unsigned char* base;  // the first byte of the dictionary
  BitWriter w;
  // Matches and runs of literals (their count; the bytes are the text's).
  const std::uint32_t* symbols;
  std::size_t symbol_count = 0;
  std::array<std::uint32_t, 288> lit_freq{};
  std::array<std::uint32_t, 32> dist_freq{};

  struct Rle {
    std::uint8_t symbol;
    std::uint8_t extra;
  };

  // Bits of the length and distance extras, the same in every kind of block.
  std::uint64_t extra_bits() const {
    std::uint64_t bits = 0;
    for (unsigned c = 0; c < kLengthExtra.size(); ++c) bits += std::uint64_t{lit_freq[257 + c]} * kLengthExtra[c];
    for (unsigned c = 0; c < kDistCodes; ++c) bits += std::uint64_t{dist_freq[c]} * dist_extra_bits(c);
    return bits;
  }

  template <std::size_t L, std::size_t D>
  void put_symbols(const std::array<Code, L>& lit, const std::array<Code, D>& dist, const unsigned char* text) {
    // A literal's code and its length in one entry, so that a literal costs
    // one load.
    std::array<std::uint32_t, 256> literal{};
    unsigned longest_literal = 0;
    for (unsigned b = 0; b < 256; ++b) {
      literal[b] = std::uint32_t{lit[b].bits} | std::uint32_t{lit[b].len} << 16;
      longest_literal = std::max<unsigned>(longest_literal, lit[b].len);
    }
    const bool literals_of_14_bits = longest_literal <= 14;
    // A length's code with its extra bits, by match length.
    std::array<std::uint32_t, kMaxMatch + 1> head_bits{};
    std::array<std::uint8_t, kMaxMatch + 1> head_count{};
    for (std::uint32_t len = 3; len <= kMaxMatch; ++len) {
      const unsigned lc = kLengthCode[len];
      const Code& l = lit[257 + lc];
      head_bits[len] = l.bits | (len - kLengthBase[lc]) << l.len;
      head_count[len] = static_cast<std::uint8_t>(l.len + kLengthExtra[lc]);
    }
    std::array<std::uint16_t, 32> dist_bits{};
    std::array<std::uint8_t, 32> dist_len{};
    std::array<std::uint8_t, 32> dist_count{};
    for (unsigned c = 0; c < kDistCodes; ++c) {
      dist_bits[c] = dist[c].bits;
      dist_len[c] = dist[c].len;
      dist_count[c] = static_cast<std::uint8_t>(dist[c].len + dist_extra_bits(c));
    }
    // A local writer, so that its state stays in registers: the stores of
    // the stream's bytes could alias the members of one in memory.
    BitWriter bits = w;
    auto put_literal = [&](unsigned char b) {
      const std::uint32_t e = literal[b];
      bits.put(e & 0xffff, e >> 16);
    };
    for (std::size_t i = 0; i < symbol_count; ++i) {
      const std::uint32_t s = symbols[i];
      if (s & kMatch) {
        const std::uint32_t len = s & 511;
        bits.put(head_bits[len], head_count[len]);
        const std::uint32_t dc = (s >> 25) & 31;
        bits.put(dist_bits[dc] | std::uint64_t{(s >> 9) & 0xffff} << dist_len[dc], dist_count[dc]);
        bits.flush();  // at most 48 bits a match
        text += len;
        continue;
      }
      // A run of literals, read from the text: four codes between flushes
      // when none is longer than 14 bits (7 + 4 * 14 bits wait at most),
      // three otherwise.
      const unsigned char* run_end = text + s;
      if (literals_of_14_bits) {
        for (; run_end - text >= 4; text += 4) {
          put_literal(text[0]);
          put_literal(text[1]);
          put_literal(text[2]);
          put_literal(text[3]);
          bits.flush();
        }
      }
      for (; run_end - text >= 3; text += 3) {
        put_literal(text[0]);
        put_literal(text[1]);
        put_literal(text[2]);
        bits.flush();
      }
      for (; text < run_end; ++text) {
        put_literal(text[0]);
        bits.flush();
      }
    }
    bits.put(lit[kEndOfBlock].bits, lit[kEndOfBlock].len);
    bits.flush();
    w = bits;
  }

  void put_stored(std::size_t from, std::size_t to, bool final) {
    do {
      const std::size_t n = std::min<std::size_t>(to - from, kStoredMost);
      const bool last_chunk = from + n == to;
      w.put(final && last_chunk ? 1 : 0, 3);  // stored: type 00
      w.align();
      const auto len = static_cast<std::uint32_t>(n);
      w.put(len | (~len & 0xffffu) << 16, 32);
      w.flush();
      w.bytes(base + from, n);
      from += n;
    } while (from < to);
  }

  // Ends the block of the gathered symbols, which cover input [from, to),
  // in whichever of the three kinds is shortest.
  void end_block(std::size_t from, std::size_t to, bool final) {
    lit_freq[kEndOfBlock] = 1;
    std::array<std::uint8_t, 288> lit_len{};
    std::array<std::uint8_t, 32> dist_len{};
    build_lengths(lit_freq, kLitLenCodes, kMaxBits, lit_len);
    build_lengths(dist_freq, kDistCodes, kMaxBits, dist_len);
    unsigned hlit = kLitLenCodes;
    while (hlit > 257 && lit_len[hlit - 1] == 0) --hlit;
    unsigned hdist = kDistCodes;
    while (hdist > 1 && dist_len[hdist - 1] == 0) --hdist;

    // The lengths of both codes as one sequence, runs sent as codes 16..18.
    std::array<std::uint8_t, kLitLenCodes + kDistCodes> all{};
    std::copy_n(lit_len.begin(), hlit, all.begin());
    std::copy_n(dist_len.begin(), hdist, all.begin() + hlit);
    const unsigned total = hlit + hdist;
    std::array<Rle, kLitLenCodes + kDistCodes> rle{};
    unsigned rle_count = 0;
    std::array<std::uint32_t, 19> cl_freq{};
    auto emit = [&](unsigned symbol, unsigned extra) {
      rle[rle_count++] = {static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(extra)};
      ++cl_freq[symbol];
    };
    for (unsigned i = 0; i < total;) {
      const std::uint8_t v = all[i];
      unsigned run = 1;
      while (i + run < total && all[i + run] == v) ++run;
      i += run;
      if (v == 0) {
        while (run >= 11) {
          const unsigned r = std::min(run, 138u);
          emit(18, r - 11);
          run -= r;
        }
        if (run >= 3) {
          emit(17, run - 3);
          run = 0;
        }
      } else {
        emit(v, 0);
        --run;
        while (run >= 3) {
          const unsigned r = std::min(run, 6u);
          emit(16, r - 3);
          run -= r;
        }
      }
      for (; run > 0; --run) emit(v, 0);
    }
    std::array<std::uint8_t, 19> cl_len{};
    build_lengths(cl_freq, 19, kMaxCodeLengthBits, cl_len);
    unsigned hclen = 19;
    while (hclen > 4 && cl_len[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

    const std::uint64_t extras = extra_bits();
    std::uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * hclen + extras;
    dynamic_bits += std::uint64_t{cl_freq[16]} * 2 + std::uint64_t{cl_freq[17]} * 3 + std::uint64_t{cl_freq[18]} * 7;
    for (unsigned s = 0; s < 19; ++s) dynamic_bits += std::uint64_t{cl_freq[s]} * cl_len[s];
    std::uint64_t fixed_bits = 3 + extras;
    for (unsigned s = 0; s < kLitLenCodes; ++s) {
      dynamic_bits += std::uint64_t{lit_freq[s]} * lit_len[s];
      fixed_bits += std::uint64_t{lit_freq[s]} * (s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
    }
    for (unsigned s = 0; s < kDistCodes; ++s) {
      dynamic_bits += std::uint64_t{dist_freq[s]} * dist_len[s];
      fixed_bits += std::uint64_t{dist_freq[s]} * 5;
    }
    const std::size_t bytes = to - from;
    const std::size_t chunks = bytes == 0 ? 1 : (bytes + kStoredMost - 1) / kStoredMost;
    const std::uint64_t first_pad = (8 - (w.count + 3) % 8) % 8;
    const std::uint64_t stored_bits = 8 * bytes + chunks * (3 + 32) + first_pad + (chunks - 1) * 5;

    if (stored_bits < dynamic_bits && stored_bits < fixed_bits) {
      put_stored(from, to, final);
    } else if (fixed_bits <= dynamic_bits) {
      w.put(final ? 1 : 0, 1);
      w.put(1, 2);
      put_symbols(fixed_lit(), fixed_dist(), base + from);
    } else {
      std::array<Code, 288> lit{};
      std::array<Code, 32> dist{};
      std::array<Code, 19> cl{};
      assign_codes(lit_len, kLitLenCodes, lit);
      assign_codes(dist_len, kDistCodes, dist);
      assign_codes(cl_len, 19, cl);
      w.put(final ? 1 : 0, 1);
      w.put(2, 2);
      w.put(hlit - 257, 5);
      w.put(hdist - 1, 5);
      w.put(hclen - 4, 4);
      w.flush();
      for (unsigned i = 0; i < hclen; ++i) {
        w.put(cl_len[kCodeLengthOrder[i]], 3);
        w.flush();
      }
      for (unsigned i = 0; i < rle_count; ++i) {
        const Rle r = rle[i];
        w.put(cl[r.symbol].bits, cl[r.symbol].len);
        if (r.symbol >= 16) w.put(r.extra, r.symbol == 16 ? 2 : r.symbol == 17 ? 3 : 7);
        w.flush();
      }
      put_symbols(lit, dist, base + from);
    }
    symbol_count = 0;
    lit_freq.fill(0);
    dist_freq.fill(0);
  }

  static const std::array<Code, 288>& fixed_lit() {
    static const std::array<Code, 288> codes = [] {
      std::array<std::uint8_t, 288> lens{};
      for (unsigned s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      std::array<Code, 288> c{};
      assign_codes(lens, 288, c);
      return c;
    }();
    return codes;
  }
  static const std::array<Code, 32>& fixed_dist() {
    static const std::array<Code, 32> codes = [] {
      std::array<std::uint8_t, 32> lens{};
      lens.fill(5);
      std::array<Code, 32> c{};
      assign_codes(lens, 32, c);
      return c;
    }();
    return codes;
  }
};

}  // namespace level1
}  // namespace

std::string deflate_fast_level(std::string_view text, std::size_t from, DeflateEnd end) {
  using namespace level1;
  if (from > text.size()) return {};
  const std::size_t dict = std::min<std::size_t>(from, kWindow);
  const std::size_t n = text.size() - from;
  if (n + dict >= kLargestInput) return {};
  Workspace& ws = workspace();
  // Every block is at most its stored size; blocks hold many symbols each.
  const std::size_t bound = n + n / 256 + 256;
  std::unique_ptr<unsigned char[]> once;  // room for a larger input than pieces are, not kept
  unsigned char* room = ws.out.get();
  if (bound > kKeptRoom) {
    once = std::make_unique_for_overwrite<unsigned char[]>(bound);
    room = once.get();
  } else if (room == nullptr) {
    ws.out = std::make_unique_for_overwrite<unsigned char[]>(kKeptRoom);
    room = ws.out.get();
  }
  std::fill(ws.table.begin(), ws.table.end(), std::uint16_t{0});

  Encoder e{reinterpret_cast<const unsigned char*>(text.data() + from - dict),
            BitWriter{room}, ws.symbols.data()};
  const unsigned char* base = e.base;
  const auto stop = static_cast<std::uint32_t>(dict + n);
  std::uint16_t* table = ws.table.data();
  std::uint32_t* symbols = ws.symbols.data();
  auto insert = [table, base](std::uint32_t pos) { table[hash_at(base + pos)] = static_cast<std::uint16_t>(pos); };
  // The window is primed sparsely: inserting it is a store per position into
  // a table larger than the first-level cache, while a repeat of the window
  // is still caught a byte or three into it, and the last few KiB, where
  // most matches reach, go in whole.
  const std::uint32_t primed_end = std::min(static_cast<std::uint32_t>(dict), stop >= kLookupReach ? stop - kLookupReach + 1 : 0);
  const std::uint32_t whole_from = primed_end > kPrimedWhole ? primed_end - kPrimedWhole : 0;
  std::uint32_t p = 0;
  for (; p < whole_from; p += kPrimingStep) insert(p);
  for (; p < primed_end; ++p) insert(p);

  std::uint32_t pos = static_cast<std::uint32_t>(dict);
  std::size_t block_from = pos;
  std::size_t count = 0;    // symbols of the block: literals and matches
  std::size_t entries = 0;  // matches and runs of literals of the block
  std::uint32_t run = 0;    // literals since the last match
  std::uint32_t misses = 0;
  // The distance of a match cut at the longest length: the repeat it
  // belongs to most likely goes on at the same distance, where the sparsely
  // primed window may have no entry.
  std::uint32_t carried = 0;
  // The length of the match at `at` with the text `dist` back, or 0 when
  // its first 4 bytes differ (or dist is out of reach: never past `at`, so
  // the load stays inside the input).
  auto match_at = [base, stop](std::uint32_t at, std::uint32_t dist) -> std::uint32_t {
    if ((dist - 1 < kWindow) & (load32(base + at - dist) == load32(base + at))) {
      return match_length(base + at - dist, base + at, kMinMatch, std::min(kMaxMatch, stop - at));
    }
    return 0;
  };
  while (pos < stop) {
    std::uint32_t best = 0;
    std::uint32_t best_dist = 0;
    bool looked_twice = false;
    if (pos + kLookupReach <= stop) {
      std::uint16_t& slot = table[hash_at(base + pos)];
      best_dist = carried != 0 ? carried : (pos - slot) & 0xffffu;
      carried = 0;
      best = match_at(pos, best_dist);
      slot = static_cast<std::uint16_t>(pos);
      // On a miss the next position is looked up too, before any skip:
      // a repeat that starts a byte later is then found at its start
      // rather than a skip into it. The byte passed is a literal, so the
      // block must have room for it and the match.
      if (best == 0 && pos + 1 + kLookupReach <= stop && count + 2 <= kBlockSymbols) {
        const std::uint32_t next = pos + 1;
        std::uint16_t& next_slot = table[hash_at(base + next)];
        best_dist = (next - next_slot) & 0xffffu;
        best = match_at(next, best_dist);
        next_slot = static_cast<std::uint16_t>(next);
        if (best != 0) {
          ++e.lit_freq[base[pos]];
          ++run;
          ++count;
          pos = next;
        } else {
          looked_twice = true;
        }
      }
    }
    if (best >= kMinMatch) {
      const unsigned dc = dist_code(best_dist);
      if (run != 0) {
        symbols[entries++] = run;
        run = 0;
      }
      symbols[entries++] = kMatch | dc << 25 | (best_dist - kDistBase[dc]) << 9 | best;
      ++count;
      ++e.lit_freq[257 + kLengthCode[best]];
      ++e.dist_freq[dc];
      pos += best;
      misses = 0;
      if (best == kMaxMatch) carried = best_dist;
      // The match's last positions are where the next repeat of its text
      // is likeliest to be found.
      if (pos + kLookupReach <= stop) {
        insert(pos - 2);
        insert(pos - 1);
      }
    } else {
      // Past a long stretch without matches (random ids, packed numbers)
      // positions are looked up further and further apart.
      const std::uint32_t looked = looked_twice ? 2 : 1;
      const std::uint32_t step = std::min<std::uint32_t>(
          {looked + std::min(misses >> kSkipShift, kLongestSkip), stop - pos, static_cast<std::uint32_t>(kBlockSymbols - count)});
      misses += looked;
      for (std::uint32_t k = 0; k < step; ++k) ++e.lit_freq[base[pos + k]];
      run += step;
      count += step;
      pos += step;
    }
    if (count == kBlockSymbols && pos < stop) {
      if (run != 0) symbols[entries++] = run;
      e.symbol_count = entries;
      e.end_block(block_from, pos, false);
      block_from = pos;
      count = 0;
      entries = 0;
      run = 0;
    }
  }
  if (run != 0) symbols[entries++] = run;
  e.symbol_count = entries;
  e.end_block(block_from, stop, end == DeflateEnd::Final);
  if (end == DeflateEnd::Flush) {
    e.w.put(0, 3);  // an empty stored block ends the piece on a byte boundary
    e.w.align();
    e.w.put(0xffff0000u, 32);
    e.w.flush();
  } else {
    e.w.align();
  }
  return std::string(reinterpret_cast<const char*>(room), static_cast<std::size_t>(e.w.p - room));
}

std::vector<std::uint8_t> deflate_code_lengths(const std::vector<std::uint32_t>& counts, unsigned limit) {
  std::array<std::uint32_t, 288> freq{};
  const auto n = static_cast<unsigned>(std::min<std::size_t>(counts.size(), freq.size()));
  std::copy_n(counts.begin(), n, freq.begin());
  std::array<std::uint8_t, 288> lens{};
  level1::build_lengths(freq, std::max(n, 2u), std::clamp(limit, 2u, level1::kMaxBits), lens);
  return {lens.begin(), lens.begin() + std::max(n, 2u)};
}

}  // namespace vd::wave_commands
