// One running SHA-256 state fed piece by piece (OpenSSL's, which uses the
// processor's SHA instructions where it has them). The digests of the wave
// layer are written as 64 lower-case hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vd::wave_session {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  // Starts a new digest on the same state (cheaper than a new object).
  void reset();
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  void update_u64_le(std::uint64_t v);
  // A length-prefixed byte string: its length as 8 bytes little-endian, then the bytes.
  void update_prefixed(std::string_view bytes) {
    update_u64_le(bytes.size());
    update(bytes);
  }
  std::array<std::uint8_t, 32> finish();
  // Appends the 64 hexadecimal digits to `out`.
  void finish_hex_into(std::string& out);
  std::string finish_hex();

 private:
  void* ctx_;  // EVP_MD_CTX, kept out of this header
};

// SHA-256 over `tag`, a zero byte, `what`, a zero byte and `text`, as 64
// lower-case hexadecimal digits: the shape of the layer's cache digests.
std::string tagged_digest_hex(std::string_view tag, std::string_view what, std::string_view text);

}  // namespace vd::wave_session
