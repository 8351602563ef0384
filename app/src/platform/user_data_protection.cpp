#include "platform/user_data_protection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/hex.hpp"

namespace vd::platform {
namespace {

namespace stdfs = std::filesystem;

constexpr std::array<unsigned char, 4> kMagic = {'V', 'D', 'P', '1'};
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kOverhead = kMagic.size() + kNonceBytes + kTagBytes;
// The seal carries lengths in the cipher's int parameters.
constexpr std::size_t kMaxPlainBytes = 0x7FFF'0000;

std::string os_text(int code) { return fs::IoError::from_errno(code).text; }

std::string key_error(const stdfs::path& file, std::string_view text) {
  return "protection key " + path_text(file) + ": " + std::string(text);
}

std::string size_error(const stdfs::path& file, std::uint64_t size) {
  return key_error(file, "holds " + std::to_string(size) + " bytes, not " + std::to_string(kKeyBytes));
}

// A key in memory: wiped when dropped.
struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Reads the key file; refuses one that another account owns or that others
// may read or write, and one of the wrong size.
Result<std::unique_ptr<Key>, std::string> read_key(const stdfs::path& file) {
  auto opened = fs::File::open_read(file);
  if (!opened) return unexpected(key_error(file, opened.error().text));
  struct stat st {};
  if (::fstat(opened->fd(), &st) != 0) return unexpected(key_error(file, os_text(errno)));
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return unexpected(key_error(file, "open to other users: " + os_text(EPERM)));
  }
  if (st.st_size != static_cast<off_t>(kKeyBytes)) {
    return unexpected(size_error(file, static_cast<std::uint64_t>(st.st_size)));
  }
  auto key = std::make_unique<Key>();
  auto n = opened->read_at(std::as_writable_bytes(std::span(key->bytes)), 0);
  if (!n) return unexpected(key_error(file, n.error().text));
  if (*n != kKeyBytes) return unexpected(size_error(file, *n));
  return key;
}

Status sync_folder(const stdfs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(os_text(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return unexpected(os_text(err));
  return {};
}

// Writes a fresh random key to a private temporary sibling, then links it to
// the final name, which fails when another caller was first: its key stands.
Status create_key(const stdfs::path& file) {
  const stdfs::path dir = file.parent_path();
  if (auto r = fs::create_directories(dir.parent_path()); !r) return unexpected(key_error(file, r.error().text));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(key_error(file, os_text(errno)));

  Key key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    return unexpected(key_error(file, "no random bytes: " + os_text(EIO)));
  }
  std::array<unsigned char, 4> tag{};  // eight hexadecimal digits
  if (RAND_bytes(tag.data(), static_cast<int>(tag.size())) != 1) {
    return unexpected(key_error(file, "no random bytes: " + os_text(EIO)));
  }
  const stdfs::path temp = dir / (file.filename().string() + ".tmp-" + hex_text(tag.data(), tag.size()));

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return unexpected(key_error(file, os_text(errno)));
  fs::File out = fs::File::adopt(fd, temp);
  auto cleanup = [&] { ::unlink(temp.c_str()); };
  if (auto w = out.write_all(std::as_bytes(std::span(key.bytes))); !w) {
    cleanup();
    return unexpected(key_error(file, w.error().text));
  }
  if (auto s = out.sync(); !s) {
    cleanup();
    return unexpected(key_error(file, s.error().text));
  }
  out.close();
  const int linked = ::link(temp.c_str(), file.c_str());
  const int link_error = errno;
  cleanup();
  if (linked != 0 && link_error != EEXIST) return unexpected(key_error(file, os_text(link_error)));
  if (auto s = sync_folder(dir); !s) return unexpected(key_error(file, s.error()));
  return {};
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

}  // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

stdfs::path user_protection_key_file(const stdfs::path& app_dir) { return app_dir / "protection" / "user.key"; }

Result<std::vector<unsigned char>, std::string> UserDataProtection::protect(
    std::span<const unsigned char> plain) const {
  if (plain.size() > kMaxPlainBytes) return unexpected(os_text(EFBIG));
  auto key = read_key(key_file_);
  if (!key) {
    // Make the key when there is none; either way read again, as another
    // caller may have made it since the first read.
    struct stat st {};
    if (::lstat(key_file_.c_str(), &st) != 0 && errno == ENOENT) VD_TRY(create_key(key_file_));
    key = read_key(key_file_);
    if (!key) return unexpected(std::move(key).error());
  }

  std::vector<unsigned char> out(kOverhead + plain.size());
  std::memcpy(out.data(), kMagic.data(), kMagic.size());
  unsigned char* nonce = out.data() + kMagic.size();
  unsigned char* body = nonce + kNonceBytes;
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return unexpected("no random bytes: " + os_text(EIO));

  auto ctx = new_context();
  int len = 0;
  int total = 0;
  const bool sealed =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, (*key)->bytes.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, kMagic.data(), static_cast<int>(kMagic.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
      (total = len, EVP_EncryptFinal_ex(ctx.get(), body + total, &len) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), body + plain.size()) == 1;
  if (!sealed) return unexpected("protection cipher failed: " + os_text(EIO));
  return out;
}

Result<SecretBytes, std::string> UserDataProtection::unprotect(std::span<const unsigned char> sealed) const {
  auto key = read_key(key_file_);
  if (!key) return unexpected(std::move(key).error());
  if (sealed.size() < kOverhead || sealed.size() - kOverhead > kMaxPlainBytes ||
      std::memcmp(sealed.data(), kMagic.data(), kMagic.size()) != 0) {
    return unexpected(os_text(EBADMSG));
  }
  const unsigned char* nonce = sealed.data() + kMagic.size();
  const unsigned char* body = nonce + kNonceBytes;
  const std::size_t body_size = sealed.size() - kOverhead;
  std::array<unsigned char, kTagBytes> tag{};
  std::memcpy(tag.data(), body + body_size, kTagBytes);

  std::vector<unsigned char> plain(body_size);
  auto ctx = new_context();
  int len = 0;
  const bool opened =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, (*key)->bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, kMagic.data(), static_cast<int>(kMagic.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body, static_cast<int>(body_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
  SecretBytes out(std::move(plain));  // wiped on every path
  if (!opened) return unexpected(os_text(EBADMSG));
  return out;
}

}  // namespace vd::platform
