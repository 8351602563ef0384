// The reply's own deflate encoder: whatever the input, zlib inflates its
// stream (whole, or pieces joined after sync flushes) back to the input, and
// the bytes depend on the piece and its window alone.
#include "wave/commands/fast_deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "wave/tests/gunzip.hpp"

namespace vd::wave_commands {
namespace {

// (Compared as a whole: a failure printing megabytes of text helps nobody.)
// The raw stream inflated; "<broken>" unless it ends with its final block
// exactly at its last byte.
std::string inflate_raw(const std::string& stream) {
  return wave_session::testing::inflated(stream, -15).value_or("<broken>");
}

// The text cut at `cuts` into pieces, each primed with what comes before it,
// joined into one stream.
std::string in_pieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::string stream;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    stream += deflate_fast_level(std::string_view(text).substr(0, cut), from, DeflateEnd::Flush);
    from = cut;
  }
  return stream + deflate_fast_level(text, from, DeflateEnd::Final);
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Copies of every length 3..258 from distances 1 to 32768, the copies
// overlapping their source when the distance is shorter than the length.
std::string every_length_and_distance() {
  std::string s = random_bytes(33'000, 7);
  const std::uint32_t dists[] = {1, 2, 3, 4, 5, 8, 9, 255, 256, 257, 4096, 24'577, 32'767, 32'768};
  std::size_t k = 0;
  for (std::size_t len = 3; len <= 258; ++len) {
    const std::size_t d = dists[k++ % std::size(dists)];
    for (std::size_t i = 0; i < len; ++i) s += s[s.size() - d];
    s += random_bytes(5, len);
  }
  return s;
}

std::string json_like(std::size_t bytes) {
  std::string s = "[";
  std::mt19937_64 rng(3);
  for (int i = 0; s.size() < bytes; ++i) {
    s += R"({"id":"pivot:)" + std::to_string(rng()) + R"(","barIndex":)" + std::to_string(i) + R"(,"price":1.)" +
         std::to_string(rng() % 100'000) + R"(,"kind":")" + (rng() % 2 ? "high" : "low") + "\"},";
  }
  return s + "{}]";
}

// Byte i appears as often as the i-th Fibonacci number, shuffled.
std::string skewed_text() {
  std::string s;
  std::uint32_t a = 1;
  std::uint32_t b = 1;
  for (int sym = 0; sym < 22; ++sym) {
    s.append(a, static_cast<char>('A' + sym));
    const std::uint32_t next = a + b;
    a = b;
    b = next;
  }
  std::mt19937_64 rng(11);
  std::shuffle(s.begin(), s.end(), rng);
  return s;
}

struct Input {
  const char* name;
  std::string text;
  bool incompressible = false;
};

std::vector<Input> inputs() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"one 0xff byte", "\xff"},
      {"all one byte", std::string(700'000, 'a')},
      {"all 0xff", std::string(100'000, '\xff')},
      {"random bytes", random_bytes(200'000, 1), true},
      {"random bytes of one block less one", random_bytes(32'767, 2)},
      {"random bytes of one block", random_bytes(32'768, 3)},
      {"random bytes of one block and one", random_bytes(32'769, 4)},
      {"random bytes of one stored block", random_bytes(65'535, 5), true},
      {"random bytes of one stored block and one", random_bytes(65'536, 6), true},
      {"long runs", std::string(70'000, 'r') + random_bytes(9, 8) + std::string(1'000, '\0') + std::string(259, 's')},
      {"every length and distance", every_length_and_distance()},
      {"json", json_like(400'000)},
      {"skewed", skewed_text()},
  };
}

TEST(FastDeflate, InflatesBackWholeAndInPieces) {
  for (const Input& in : inputs()) {
    SCOPED_TRACE(in.name);
    const std::string whole = deflate_fast_level(in.text, 0, DeflateEnd::Final);
    ASSERT_FALSE(whole.empty());
    EXPECT_TRUE(inflate_raw(whole) == in.text);
    const std::size_t n = in.text.size();
    // An empty piece among them too.
    EXPECT_TRUE(inflate_raw(in_pieces(in.text, {n / 3, n / 3, 2 * n / 3})) == in.text);
    // Incompressible input is kept as stored blocks: hardly more than itself.
    if (in.incompressible) {
      EXPECT_LE(whole.size(), n + n / 1000 + 16);
    }
  }
}

std::vector<std::uint32_t> fibonacci(std::size_t n) {
  std::vector<std::uint32_t> f = {1, 1};
  while (f.size() < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
  f.resize(n);
  return f;
}

// Code lengths stay within their limit and fill the code exactly; counts
// whose best code fits are given it.
TEST(FastDeflate, CodeLengthsAreCompleteAndWithinTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> counts;
    unsigned limit;
    std::vector<std::uint8_t> best;  // the optimal lengths, when they fit
  } cases[] = {
      {"Fibonacci counts of 30 distances", fibonacci(30), 15, {}},
      {"Fibonacci counts of 19 code lengths", fibonacci(19), 7, {}},
      {"Fibonacci counts of 286 literals and lengths", fibonacci(286), 15, {}},
      {"one rare among many", [] { std::vector<std::uint32_t> c(286, 50'000); c[3] = 1; return c; }(), 15, {}},
      {"fitting Fibonacci counts", {1, 1, 2, 3, 5}, 15, {4, 4, 3, 2, 1}},
      {"counts of very different sizes", {30'080, 1, 4, 1, 2}, 15, {1, 4, 2, 4, 3}},
      {"equal counts", {7, 7, 7, 7}, 15, {2, 2, 2, 2}},
      {"unused symbols between", {0, 9, 0, 3, 3}, 15, {0, 1, 0, 2, 2}},
      {"one symbol", {0, 0, 4}, 15, {1, 0, 1}},
      {"none", {0, 0, 0}, 15, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> lens = deflate_code_lengths(c.counts, c.limit);
    ASSERT_EQ(lens.size(), c.counts.size());
    std::uint64_t kraft = 0;
    for (std::size_t i = 0; i < lens.size(); ++i) {
      EXPECT_LE(lens[i], c.limit);
      if (c.counts[i] != 0) {
        EXPECT_GT(lens[i], 0) << i;
      }
      if (lens[i] != 0) kraft += std::uint64_t{1} << (c.limit - lens[i]);
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << c.limit);
    if (!c.best.empty()) {
      EXPECT_EQ(lens, c.best);
    }
  }
}

// A piece that repeats the 32 KiB before it is all one match into them.
TEST(FastDeflate, MatchesReachIntoTheWindowBeforeThePiece) {
  const std::string window = random_bytes(32 * 1024, 9);
  const std::string text = random_bytes(50'000, 10) + window + window;
  const std::size_t from = text.size() - window.size();
  const std::string piece = deflate_fast_level(text, from, DeflateEnd::Final);
  EXPECT_LT(piece.size(), window.size() / 32);
  const std::string head = deflate_fast_level(std::string_view(text).substr(0, from), 0, DeflateEnd::Flush);
  EXPECT_TRUE(inflate_raw(head + piece) == text);
}

// A repeat longer than the longest match goes on at the same distance: the
// piece is a run of 258-byte matches, about two bytes each, wherever the
// window's sparse entries fall.
TEST(FastDeflate, ARepeatLongerThanTheLongestMatchGoesOnAtItsDistance) {
  for (const std::string& window : {random_bytes(32 * 1024, 14), json_like(32 * 1024).substr(0, 32 * 1024)}) {
    const std::string text = window + window;
    const std::string piece = deflate_fast_level(text, window.size(), DeflateEnd::Final);
    EXPECT_LT(piece.size(), window.size() / 64);
    const std::string head = deflate_fast_level(window, 0, DeflateEnd::Flush);
    EXPECT_TRUE(inflate_raw(head + piece) == text);
  }
}

// The stream of a piece depends on its bytes and the 32 KiB before them
// only: not on what lies further back, on what was encoded before, or on
// the thread.
TEST(FastDeflate, TheSamePieceAndWindowGiveTheSameBytes) {
  const std::string window_and_piece = json_like(32 * 1024) + json_like(200'000);
  const std::size_t piece_at = 32 * 1024 + 1;
  const std::string a = random_bytes(1'000, 12) + window_and_piece;
  const std::string b = std::string(70'000, 'q') + window_and_piece;
  const std::string first = deflate_fast_level(a, 1'000 + piece_at, DeflateEnd::Flush);
  (void)deflate_fast_level(random_bytes(100'000, 13), 0, DeflateEnd::Final);  // leaves its tables behind
  EXPECT_EQ(deflate_fast_level(b, 70'000 + piece_at, DeflateEnd::Flush), first);
  std::string on_thread;
  std::thread([&] { on_thread = deflate_fast_level(a, 1'000 + piece_at, DeflateEnd::Flush); }).join();
  EXPECT_EQ(on_thread, first);
}

// The encoder reads several bytes at each position it looks up: the last of
// them still lie inside the piece. Each piece sits at the very end of its own
// allocation (a read past it is an overflow for the address sanitizer), and
// the same piece followed by other bytes gives the same stream.
TEST(FastDeflate, NothingPastThePieceIsReadOrUsed) {
  struct Case {
    std::string text;
    std::size_t from;
    std::size_t least_end;
  } cases[] = {
      {json_like(40'000), 33'000, 40'000 - 24},
      {"abababababababababababab", 0, 0},  // repeats in pieces shorter than a lookup reads
  };
  for (const Case& c : cases) {
    for (std::size_t end = std::max(c.least_end, c.from); end <= c.text.size(); ++end) {
      SCOPED_TRACE(end);
      const auto exact = std::make_unique<char[]>(end);
      std::copy_n(c.text.data(), end, exact.get());
      const std::string_view text(exact.get(), end);
      const std::string stream = deflate_fast_level(text, c.from, DeflateEnd::Final);
      const std::string head = c.from == 0 ? "" : deflate_fast_level(text.substr(0, c.from), 0, DeflateEnd::Flush);
      EXPECT_TRUE(inflate_raw(head + stream) == text);
      const std::string followed = std::string(text) + "abababab{\"id\":\"pivot:";
      EXPECT_EQ(deflate_fast_level(std::string_view(followed).substr(0, end), c.from, DeflateEnd::Final), stream);
    }
  }
}

// Copies of 8-byte units of a 4 KiB window, each after one or two fresh
// bytes: the lookup at a fresh byte misses and the one after it finds the
// copy, so a byte and a match are taken at once, and the blocks' symbol
// limit falls between them as often as not. Mostly ones, twos now and then.
std::string units_after_fresh_bytes(std::size_t units, std::uint64_t seed) {
  std::string text = random_bytes(4096, seed);
  std::mt19937_64 rng(seed + 1);
  for (std::size_t i = 0; i < units; ++i) {
    text += random_bytes(rng() % 7 == 0 ? 2 : 1, rng());
    text.append(text, 8 * (rng() % 512), 8);
  }
  return text;
}

TEST(FastDeflate, ABytePassedBeforeAMatchStaysInItsBlock) {
  for (std::uint64_t seed : {21, 22, 23}) {
    SCOPED_TRACE(seed);
    const std::string text = units_after_fresh_bytes(60'000, seed);
    const std::string copies = deflate_fast_level(text, 4096, DeflateEnd::Final);
    const std::string head = deflate_fast_level(std::string_view(text).substr(0, 4096), 0, DeflateEnd::Flush);
    ASSERT_TRUE(inflate_raw(head + copies) == text);
    // every unit a match: far less than a byte a byte after the window
    EXPECT_LT(copies.size(), (text.size() - 4096) / 2);
  }
}

// Literals with codes of the longest lengths in long runs: bytes seen once
// among tens of thousands of symbols, in a row, where most of a block is
// matches of a two-letter text.
TEST(FastDeflate, RunsOfLiteralsWithTheLongestCodesInflateBack) {
  std::mt19937_64 rng(31);
  std::string rare(256, '\0');
  for (int b = 0; b < 256; ++b) rare[b] = static_cast<char>(b);
  struct Case {
    const char* name;
    std::size_t between;  // two-letter bytes around each run of rare ones
    std::size_t runs;
  } cases[] = {
      {"one run in a block", 200'000, 1},
      {"a run every 50 KB", 50'000, 6},
      {"runs close together", 3'000, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (std::size_t r = 0; r < c.runs; ++r) {
      for (std::size_t i = 0; i < c.between; ++i) text += "ab"[rng() % 2];
      std::shuffle(rare.begin(), rare.end(), rng);
      text += rare;
    }
    ASSERT_TRUE(inflate_raw(deflate_fast_level(text, 0, DeflateEnd::Final)) == text);
    const std::size_t half = text.size() / 2;
    ASSERT_TRUE(inflate_raw(deflate_fast_level(std::string_view(text).substr(0, half), 0, DeflateEnd::Flush) +
                            deflate_fast_level(text, half, DeflateEnd::Final)) == text);
  }
}

// Texts of every kind mixed: random stretches, copies from near and far,
// runs and small alphabets, cut into pieces at random places.
TEST(FastDeflate, SeededMixedTextsInflateBack) {
  std::mt19937_64 rng(2026);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::size_t target = rng() % (round % 10 == 0 ? 300'000 : 40'000);
    std::string text;
    while (text.size() < target) {
      const std::size_t len = 1 + rng() % 400;
      switch (rng() % 5) {
        case 0:
          text += random_bytes(len, rng());
          break;
        case 1:
          if (!text.empty()) {
            const std::size_t d = 1 + rng() % std::min<std::size_t>(text.size(), 40'000);
            for (std::size_t i = 0; i < len; ++i) text += text[text.size() - d];
          }
          break;
        case 2:
          text.append(len, static_cast<char>(rng()));
          break;
        case 3:
          for (std::size_t i = 0; i < len; ++i) text += "{}\":,0123456789"[rng() % 15];
          break;
        default:
          text += json_like(len);
      }
    }
    std::vector<std::size_t> cuts;
    for (std::size_t c = rng() % 4; c > 0 && !text.empty(); --c) cuts.push_back(rng() % text.size());
    std::sort(cuts.begin(), cuts.end());
    ASSERT_TRUE(inflate_raw(in_pieces(text, cuts)) == text);
  }
}

}  // namespace
}  // namespace vd::wave_commands
