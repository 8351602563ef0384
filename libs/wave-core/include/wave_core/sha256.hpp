// SHA-256 written into incrementally, for the engine's identities (grammar,
// constraint set): the digest text is 64 lower-case hexadecimal digits.
// Computed by the system's libcrypto (which uses the processor's SHA
// instructions where there are any); its state lives inside the object, so
// a digest allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vd::wave_core {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  void update_byte(std::uint8_t b) { update(&b, 1); }
  // Little-endian, two's complement for signed values.
  void update_le(std::uint64_t value, int bytes);
  // Ends the stream; the object must not be written to afterwards.
  std::array<std::uint8_t, 32> finish();
  std::string finish_hex();

 private:
  // libcrypto's context, kept opaque so its header stays out of the engine's.
  alignas(std::uint64_t) std::array<unsigned char, 112> context_;
};

// Lower-case hexadecimal, most significant nibble of each byte first.
std::string hex_digest(const std::array<std::uint8_t, 32>& digest);

}  // namespace vd::wave_core
