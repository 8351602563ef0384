// Ed25519 signature check over the system's libcrypto. Not available to the
// page's WebAssembly builds (no libcrypto there).
#pragma once

#include <span>
#include <string_view>

namespace vd {

enum class SignatureCheck {
  Valid,
  // The signature is not the key's signature of the message.
  Mismatch,
  // The 32 bytes are not an Ed25519 public key.
  BadKey,
};

// Checks a 64-byte signature of `message` against a 32-byte public key; other
// sizes are a mismatch (a key of another size is a bad key).
SignatureCheck ed25519_check(std::span<const unsigned char> public_key, std::string_view message,
                             std::span<const unsigned char> signature);

}  // namespace vd
