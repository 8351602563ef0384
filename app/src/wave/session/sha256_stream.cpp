#include "wave/session/sha256_stream.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace vd::wave_session {
namespace {

// Fetched once: an implicit fetch on every init costs more than hashing a
// short id.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex2(as_ctx(ctx_), sha256_md(), nullptr) != 1) throw std::bad_alloc();
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(as_ctx(ctx_)); }

void Sha256Stream::update(const void* data, std::size_t size) {
  if (size != 0) EVP_DigestUpdate(as_ctx(ctx_), data, size);
}

void Sha256Stream::update_u64_le(std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  update(b, sizeof b);
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &len);
  return out;
}

void Sha256Stream::finish_hex_into(std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto digest = finish();
  const std::size_t at = out.size();
  out.resize(at + 64);
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[at + 2 * i] = kHex[digest[i] >> 4];
    out[at + 2 * i + 1] = kHex[digest[i] & 15];
  }
}

std::string Sha256Stream::finish_hex() {
  std::string out;
  finish_hex_into(out);
  return out;
}

}  // namespace vd::wave_session
