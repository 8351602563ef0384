// SHA-256 over the system's libcrypto (which uses the processor's SHA
// instructions where there are any), fed piece by piece or in one call. The
// state lives inside the object, so a digest allocates nothing; the digest
// text is 64 lower-case hexadecimal digits. Not available to the page's
// WebAssembly builds (no libcrypto there).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vd {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  // Starts a new digest on the same object.
  void reset();

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  void update(std::span<const std::byte> bytes) { update(bytes.data(), bytes.size()); }
  void update_byte(std::uint8_t b) { update(&b, 1); }
  // The low `bytes` bytes of value, little-endian (two's complement for
  // signed values passed through the cast).
  void update_le(std::uint64_t value, int bytes);
  void update_u64_le(std::uint64_t value) { update_le(value, 8); }
  // A length-prefixed byte string: its length as 8 bytes little-endian, then the bytes.
  void update_prefixed(std::string_view bytes) {
    update_u64_le(bytes.size());
    update(bytes);
  }

  // Each ends the digest; reset() before writing to the object again.
  Digest finish();
  std::string finish_hex();
  void finish_hex_into(std::string& out);  // appends the 64 digits

 private:
  // libcrypto's context, kept opaque so its header stays out of this one.
  alignas(std::uint64_t) std::array<unsigned char, 112> context_;
};

Sha256::Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::byte> bytes);

}  // namespace vd
