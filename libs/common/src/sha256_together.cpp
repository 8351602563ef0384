#include "common/sha256_together.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VD_SHA256_LANES 1
#endif

namespace vd {

std::span<const std::byte> Sha256Pieces::next() {
  while (at_ < pieces_.size()) {
    const std::string_view piece = pieces_[at_++];
    if (!piece.empty()) return std::as_bytes(std::span<const char>(piece.data(), piece.size()));
  }
  return {};
}

namespace {

void hash_in_turn(std::span<Sha256Source* const> messages, std::span<Sha256::Digest> out) {
  Sha256 sha;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    sha.reset();
    for (auto piece = messages[i]->next(); !piece.empty(); piece = messages[i]->next()) sha.update(piece);
    out[i] = sha.finish();
  }
}

#ifdef VD_SHA256_LANES

constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#define VD_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds (group G of 16) of every lane, one lane's instructions after
// the other's: the lanes share no data, so the processor overlaps their
// round instructions. w[k] holds message words 4k..4k+3 of the schedule
// window, expanded a group ahead of their use.
template <int G, int N>
VD_SHA_TARGET __attribute__((always_inline)) inline void round_group(__m128i (&abef)[N], __m128i (&cdgh)[N],
                                                                     __m128i (&w)[4][N],
                                                                     const unsigned char* const (&block)[N]) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * G));
#pragma GCC unroll 4
  for (int l = 0; l < N; ++l) {
    if constexpr (G < 4) {
      w[G][l] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block[l] + 16 * G)), byte_swap);
    }
    __m128i m = _mm_add_epi32(w[G & 3][l], k);
    cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], m);
    if constexpr (G >= 3 && G <= 14) {
      __m128i& ahead = w[(G + 1) & 3][l];
      ahead = _mm_add_epi32(ahead, _mm_alignr_epi8(w[G & 3][l], w[(G + 3) & 3][l], 4));
      ahead = _mm_sha256msg2_epu32(ahead, w[G & 3][l]);
    }
    m = _mm_shuffle_epi32(m, 0x0E);
    abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], m);
    if constexpr (G >= 1 && G <= 12) w[(G + 3) & 3][l] = _mm_sha256msg1_epu32(w[(G + 3) & 3][l], w[G & 3][l]);
  }
}

template <int N, std::size_t... G>
VD_SHA_TARGET __attribute__((always_inline)) inline void all_rounds(__m128i (&abef)[N], __m128i (&cdgh)[N],
                                                                    const unsigned char* const (&block)[N],
                                                                    std::index_sequence<G...>) {
  __m128i w[4][N];
  (round_group<static_cast<int>(G), N>(abef, cdgh, w, block), ...);
}

// `blocks` 64-byte blocks of each of N messages into their states (the eight
// words in their usual order), lane l reading from data[l].
template <int N>
VD_SHA_TARGET void compress_lanes(std::uint32_t* const (&state)[N], const unsigned char* const (&data)[N],
                                  std::size_t blocks) {
  __m128i abef[N];
  __m128i cdgh[N];
  const unsigned char* block[N];
#pragma GCC unroll 4
  for (int l = 0; l < N; ++l) {
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[l])), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[l] + 4)), 0x1B);
    abef[l] = _mm_alignr_epi8(dcba, efgh, 8);
    cdgh[l] = _mm_blend_epi16(efgh, dcba, 0xF0);
    block[l] = data[l];
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    __m128i abef_before[N];
    __m128i cdgh_before[N];
#pragma GCC unroll 4
    for (int l = 0; l < N; ++l) {
      abef_before[l] = abef[l];
      cdgh_before[l] = cdgh[l];
    }
    all_rounds<N>(abef, cdgh, block, std::make_index_sequence<16>{});
#pragma GCC unroll 4
    for (int l = 0; l < N; ++l) {
      abef[l] = _mm_add_epi32(abef[l], abef_before[l]);
      cdgh[l] = _mm_add_epi32(cdgh[l], cdgh_before[l]);
      block[l] += 64;
    }
  }
#pragma GCC unroll 4
  for (int l = 0; l < N; ++l) {
    const __m128i feba = _mm_shuffle_epi32(abef[l], 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[l], 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[l]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[l] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}

// One message cut into whole blocks for a lane: straight from the source's
// piece where a piece holds whole blocks, else gathered into a block of its
// own (across pieces, and the padded end).
class LaneFeed {
 public:
  void start(Sha256Source* source) {
    source_ = source;
    piece_ = {};
    bytes_ = 0;
    gathered_ = 0;
    held_ = 0;
    held_from_ = 0;
    ended_ = false;
    finished_ = false;
    state_ = kInitialState;
  }

  // The blocks at hand, from *at on (contiguous); 0 once the message is hashed.
  std::size_t ready(const unsigned char** at) {
    if (finished_) return 0;
    while (held_ == 0) {
      if (gathered_ == 0 && piece_.size() >= 64) {
        *at = reinterpret_cast<const unsigned char*>(piece_.data());
        return piece_.size() / 64;
      }
      if (!piece_.empty()) {
        const std::size_t n = std::min(64 - gathered_, piece_.size());
        std::memcpy(buffer_.data() + gathered_, piece_.data(), n);
        gathered_ += n;
        bytes_ += n;
        piece_ = piece_.subspan(n);
        if (gathered_ == 64) held_ = 1;
        continue;
      }
      piece_ = source_->next();  // the piece before is used up: the source may reuse its memory
      if (piece_.empty()) pad();
    }
    *at = buffer_.data() + 64 * held_from_;
    return held_;
  }

  // Marks `blocks` of those ready() gave as compressed.
  void consume(std::size_t blocks) {
    if (held_ == 0) {
      piece_ = piece_.subspan(64 * blocks);
      bytes_ += 64 * blocks;
      return;
    }
    held_ -= blocks;
    held_from_ += blocks;
    if (held_ > 0) return;
    held_from_ = 0;
    gathered_ = 0;
    finished_ = ended_;
  }

  bool finished() const { return finished_; }
  std::uint32_t* state() { return state_.data(); }

  Sha256::Digest digest() const {
    Sha256::Digest d{};
    for (std::size_t i = 0; i < 8; ++i) {
      for (std::size_t b = 0; b < 4; ++b) d[4 * i + b] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * b));
    }
    return d;
  }

 private:
  // The end of the message: 0x80, zeros, the length in bits (big-endian) in
  // the last 8 bytes of one or two blocks.
  void pad() {
    ended_ = true;
    buffer_[gathered_] = 0x80;
    held_ = gathered_ + 1 + 8 <= 64 ? 1 : 2;
    const std::size_t end = 64 * held_;
    std::memset(buffer_.data() + gathered_ + 1, 0, end - gathered_ - 1);
    const std::uint64_t bits = bytes_ * 8;
    for (std::size_t b = 0; b < 8; ++b) buffer_[end - 1 - b] = static_cast<unsigned char>(bits >> (8 * b));
  }

  Sha256Source* source_ = nullptr;
  std::span<const std::byte> piece_;
  std::uint64_t bytes_ = 0;     // of the message, so far
  std::size_t gathered_ = 0;    // bytes in the buffer's block
  std::size_t held_ = 0;        // whole blocks in the buffer, waiting
  std::size_t held_from_ = 0;   // the first of them
  bool ended_ = false;
  bool finished_ = false;
  std::array<std::uint32_t, 8> state_ = kInitialState;
  std::array<unsigned char, 128> buffer_{};
};

// K lanes of feeds, the same number of blocks from each.
template <int K>
void compress_feeds(LaneFeed* const (&feeds)[K], const unsigned char* const (&at)[K], std::size_t blocks) {
  std::uint32_t* state[K];
  for (int i = 0; i < K; ++i) state[i] = feeds[i]->state();
  compress_lanes<K>(state, at, blocks);
}

template <int N>
void hash_in_lanes(std::span<Sha256Source* const> messages, std::span<Sha256::Digest> out) {
  LaneFeed feeds[N];
  std::size_t message_of[N];
  bool busy[N];
  std::size_t next = 0;
  const auto take = [&](int l) {
    busy[l] = next < messages.size();
    if (!busy[l]) return;
    message_of[l] = next;
    feeds[l].start(messages[next++]);
  };
  for (int l = 0; l < N; ++l) take(l);
  for (;;) {
    LaneFeed* active[N] = {};
    const unsigned char* at[N] = {};
    std::size_t blocks = SIZE_MAX;
    int count = 0;
#pragma GCC unroll 4
    for (int l = 0; l < N; ++l) {
      if (!busy[l]) continue;
      const std::size_t n = feeds[l].ready(&at[count]);
      active[count++] = &feeds[l];
      blocks = std::min(blocks, n);
    }
    if (count == 0) return;
    if constexpr (N == 3) {
      if (count == 3) compress_feeds<3>({active[0], active[1], active[2]}, {at[0], at[1], at[2]}, blocks);
    }
    if (count == 2) {
      compress_feeds<2>({active[0], active[1]}, {at[0], at[1]}, blocks);
    } else if (count == 1) {
      compress_feeds<1>({active[0]}, {at[0]}, blocks);
    }
#pragma GCC unroll 4
    for (int l = 0; l < N; ++l) {
      if (!busy[l]) continue;
      feeds[l].consume(blocks);
      if (!feeds[l].finished()) continue;
      out[message_of[l]] = feeds[l].digest();
      take(l);
    }
  }
}

#undef VD_SHA_TARGET

#endif  // VD_SHA256_LANES

}  // namespace

bool sha256_lanes_supported() {
#ifdef VD_SHA256_LANES
  static const bool supported =
      __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  return supported;
#else
  return false;
#endif
}

void sha256_together(std::span<Sha256Source* const> messages, std::span<Sha256::Digest> out, Sha256Lanes lanes) {
  if (out.size() != messages.size()) throw std::invalid_argument("sha256_together: one digest per message");
  // A single message gains nothing from lanes; the library's digest is as fast.
  const bool in_lanes = lanes != Sha256Lanes::Library && sha256_lanes_supported() &&
                        (messages.size() > 1 || lanes != Sha256Lanes::Best);
#ifdef VD_SHA256_LANES
  if (in_lanes) {
    // Three lanes where the choice is free: measured faster than two for two
    // messages as well as for three (bench_sha256).
    if (lanes == Sha256Lanes::Two) {
      hash_in_lanes<2>(messages, out);
    } else {
      hash_in_lanes<3>(messages, out);
    }
    return;
  }
#else
  (void)in_lanes;
#endif
  hash_in_turn(messages, out);
}

}  // namespace vd
