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

void Sha256Stream::reset() {
  if (EVP_DigestInit_ex2(as_ctx(ctx_), sha256_md(), nullptr) != 1) throw std::bad_alloc();
}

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
  // Two digits per byte from one table read.
  static constexpr auto kPairs = [] {
    std::array<char, 512> t{};
    constexpr char kHex[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      t[static_cast<std::size_t>(2 * b)] = kHex[b >> 4];
      t[static_cast<std::size_t>(2 * b + 1)] = kHex[b & 15];
    }
    return t;
  }();
  const auto digest = finish();
  char text[64];
  for (std::size_t i = 0; i < digest.size(); ++i) std::memcpy(text + 2 * i, &kPairs[2 * digest[i]], 2);
  out.append(text, sizeof text);
}

std::string Sha256Stream::finish_hex() {
  std::string out;
  finish_hex_into(out);
  return out;
}

std::string tagged_digest_hex(std::string_view tag, std::string_view what, std::string_view text) {
  Sha256Stream sha;
  sha.update(tag);
  sha.update(std::string_view("\0", 1));
  sha.update(what);
  sha.update(std::string_view("\0", 1));
  sha.update(text);
  return sha.finish_hex();
}

}  // namespace vd::wave_session
