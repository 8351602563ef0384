// Data protection for the current user: bytes sealed so that only this user
// account can open them again, as the desktop platform's per-user protection
// service does elsewhere.
//
// Sealing is AES-256-GCM under a random 32-byte key kept in one file that only
// the user may read (mode 0600, in a folder of mode 0700). A sealed blob is
// "VDP1", a 12-byte random nonce, the ciphertext and the 16-byte tag; the
// header is authenticated with it. The key never leaves this module, nothing
// here logs, and the buffers that held a key or an opened secret are wiped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace vd::platform {

// Bytes that held a secret; wiped when dropped. Move-only.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  std::span<const unsigned char> bytes() const { return bytes_; }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  void wipe();
  std::vector<unsigned char> bytes_;
};

// The key file under an application data folder: "protection/user.key".
std::filesystem::path user_protection_key_file(const std::filesystem::path& app_dir);

class UserDataProtection {
 public:
  explicit UserDataProtection(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  // Seals the bytes; makes the key on first use (two first uses at once agree
  // on one key). Errors name the key file and carry the system's error text.
  Result<std::vector<unsigned char>, std::string> protect(std::span<const unsigned char> plain) const;

  // Opens a sealed blob; never makes a key. Errors read like the system's own
  // texts: a missing or unreadable key file gives "protection key <path>: "
  // and its error ("No such file or directory (os error 2)"); a key file that
  // others may read or write, or of the wrong size, is refused; a blob that
  // was not sealed with this key, or is damaged, gives "Bad message (os error 74)".
  Result<SecretBytes, std::string> unprotect(std::span<const unsigned char> sealed) const;

 private:
  std::filesystem::path key_file_;
};

}  // namespace vd::platform
