#include "sha256_block.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

namespace vd::wave_core::detail {

bool sha_extensions_available() {
  static const bool available = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
  }();
  return available;
}

// The state is kept as the instructions want it, ABEF and CDGH; the message
// schedule runs four words at a time in four rotating registers.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_with_sha_extensions(std::uint32_t* state,
                                                                              const std::uint8_t* block,
                                                                              const std::uint32_t* round_constants) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);       // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);     // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);          // CDGH
  const __m128i abef = state0;
  const __m128i cdgh = state1;

  __m128i w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byte_swap);
  }
  for (int g = 0; g < 16; ++g) {
    if (g >= 4) {
      // W[g] = msg2(msg1(W[g-4], W[g-3]) + W[t-7..t-4], W[g-1])
      const __m128i previous = w[(g - 1) % 4];
      __m128i next = _mm_sha256msg1_epu32(w[g % 4], w[(g - 3) % 4]);
      next = _mm_add_epi32(next, _mm_alignr_epi8(previous, w[(g - 2) % 4], 4));
      w[g % 4] = _mm_sha256msg2_epu32(next, previous);
    }
    __m128i msg = _mm_add_epi32(w[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * g)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
  }
  state0 = _mm_add_epi32(state0, abef);
  state1 = _mm_add_epi32(state1, cdgh);

  tmp = _mm_shuffle_epi32(state0, 0x1B);          // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);       // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);    // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);       // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

}  // namespace vd::wave_core::detail

#else

namespace vd::wave_core::detail {

bool sha_extensions_available() { return false; }
void compress_with_sha_extensions(std::uint32_t*, const std::uint8_t*, const std::uint32_t*) {}

}  // namespace vd::wave_core::detail

#endif
