// Before any OpenSSL header: the SHA256_* functions are deprecated in
// OpenSSL 3 (see below why they are used).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "wave_core/sha256.hpp"

#include <openssl/sha.h>

namespace vd::wave_core {

// The low-level interface keeps the context in our own storage: the digest
// interface that replaces it allocates a context and looks the algorithm up
// for every digest, which costs more than hashing an identity's few
// kilobytes with the SHA instructions.
static_assert(sizeof(SHA256_CTX) <= sizeof(std::array<unsigned char, 112>));
static_assert(alignof(SHA256_CTX) <= alignof(std::uint64_t));

namespace {
SHA256_CTX* context_of(std::array<unsigned char, 112>& storage) { return reinterpret_cast<SHA256_CTX*>(storage.data()); }
}  // namespace

Sha256::Sha256() : context_{} { SHA256_Init(context_of(context_)); }

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0) SHA256_Update(context_of(context_), data, size);
}

void Sha256::update_le(std::uint64_t value, int bytes) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  update(out.data(), static_cast<std::size_t>(bytes));
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  SHA256_Final(out.data(), context_of(context_));
  return out;
}

std::string Sha256::finish_hex() { return hex_digest(finish()); }

std::string hex_digest(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const std::uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

}  // namespace vd::wave_core
