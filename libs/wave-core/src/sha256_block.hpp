// The SHA-256 block function twice: portable, and on the processor's SHA
// extensions where it has them (several times faster; every identity of the
// engine goes through it). Sha256 picks the second when it can.
#pragma once

#include <cstdint>

namespace vd::wave_core::detail {

// The 64 round constants of the standard.
const std::uint32_t* round_constants();

// One 64-byte block into state, in plain C++.
void compress_portable(std::uint32_t* state, const std::uint8_t* block);

// Checked once per process.
bool sha_extensions_available();
// One 64-byte block into state; round_constants are the 64 constants of the
// standard. Call only when sha_extensions_available().
void compress_with_sha_extensions(std::uint32_t* state, const std::uint8_t* block,
                                  const std::uint32_t* round_constants);

}  // namespace vd::wave_core::detail
