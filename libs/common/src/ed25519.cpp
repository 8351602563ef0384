#include "common/ed25519.hpp"

#include <openssl/evp.h>

#include <memory>

namespace vd {

SignatureCheck ed25519_check(std::span<const unsigned char> public_key, std::string_view message,
                             std::span<const unsigned char> signature) {
  if (public_key.size() != 32) return SignatureCheck::BadKey;
  if (signature.size() != 64) return SignatureCheck::Mismatch;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
  if (!key) return SignatureCheck::BadKey;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const bool valid = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                      reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  return valid ? SignatureCheck::Valid : SignatureCheck::Mismatch;
}

}  // namespace vd
