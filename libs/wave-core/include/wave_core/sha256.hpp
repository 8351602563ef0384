// SHA-256 written into incrementally, for the engine's identities (grammar,
// constraint set): the digest text is 64 lower-case hexadecimal digits. Kept
// here so the engine needs nothing beyond the standard library.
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
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes fed so far
};

// Lower-case hexadecimal, most significant nibble of each byte first.
std::string hex_digest(const std::array<std::uint8_t, 32>& digest);

}  // namespace vd::wave_core
