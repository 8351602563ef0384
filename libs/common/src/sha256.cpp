// Before any OpenSSL header: the SHA256_* functions are deprecated in
// OpenSSL 3. They are used because they keep the context in our storage: the
// digest interface that replaces them allocates a context and looks the
// algorithm up for every digest, which costs more than hashing an id's few
// hundred bytes with the SHA instructions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "common/sha256.hpp"

#include <openssl/sha.h>

#include "common/hex.hpp"

namespace vd {

static_assert(sizeof(SHA256_CTX) <= sizeof(std::array<unsigned char, 112>));
static_assert(alignof(SHA256_CTX) <= alignof(std::uint64_t));

namespace {
SHA256_CTX* context_of(std::array<unsigned char, 112>& storage) { return reinterpret_cast<SHA256_CTX*>(storage.data()); }
}  // namespace

Sha256::Sha256() : context_{} { SHA256_Init(context_of(context_)); }

void Sha256::reset() { SHA256_Init(context_of(context_)); }

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0) SHA256_Update(context_of(context_), data, size);
}

void Sha256::update_le(std::uint64_t value, int bytes) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 0; i < bytes; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  update(out.data(), static_cast<std::size_t>(bytes));
}

Sha256::Digest Sha256::finish() {
  Digest out{};
  SHA256_Final(out.data(), context_of(context_));
  return out;
}

std::string Sha256::finish_hex() { return hex_text(finish()); }

void Sha256::finish_hex_into(std::string& out) {
  const Digest d = finish();
  append_hex(out, d.data(), d.size());
}

Sha256::Digest sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string sha256_hex(std::string_view bytes) { return hex_text(sha256(bytes)); }

std::string sha256_hex(std::span<const std::byte> bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vd
