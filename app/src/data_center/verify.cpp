/*
 * Decides whether a product may be downloaded and whether a file on disk is the expected one.
 * check_product runs before a transfer: it normalizes the record, validates the URL, settles the
 * format and applies the signed rules for free packages. For files, find_reusable_package_file
 * judges what an earlier run left, verify_file checks type, size and digest, and
 * inspect_local_tickbin also opens the package. The functions keep no state between calls and
 * report failures as text.
 */
#include "data_center/verify.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>


#include "common/path_text.hpp"
#include "common/ed25519.hpp"
#include "common/hex.hpp"
#include "data_center/normalize.hpp"
#include "net/url.hpp"
#include "platform/text.hpp"
#include "tick_bin/tick_file.hpp"

namespace vd::data_center {
namespace {

// Standard base64 with its padding; nothing else is accepted.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Padded base64 comes in groups of four. Empty text passes and gives no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' && i + 2 >= text.size()) { ++pad; continue; }
    // Once padding has begun, a further letter is refused, so "QU=I" fails.
    if (v < 0 || pad > 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool is_regular(const struct stat& st) { return S_ISREG(st.st_mode); }

std::string free_text(std::string_view code, std::string_view message) {
  return "DATA_CENTER." + std::string(code) + ": " + std::string(message);
}

}  // namespace

// Reads in blocks of 8192 bytes, so memory use does not grow with the file. An empty file is no
// error here and gives the digest of no bytes.
Result<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
  const std::string shown = path_text(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected("open " + shown + ": " + os_text(errno));
  Sha256 hash;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal may interrupt the read before any data arrives; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return unexpected("hash " + shown + ": " + os_text(err));
    }
    if (n == 0) break;
    hash.update(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return hash.finish_hex();
}

// Ignores letter case but not blanks, so callers trim a digest that comes from a record.
bool digests_match(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

// The cheap checks come first, so a file of the wrong type or size is refused without being
// hashed.
Status verify_file(const std::filesystem::path& path, std::optional<std::uint64_t> size,
                   const std::optional<std::string>& sha256) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link is refused as not being a regular file.
  if (::lstat(path.c_str(), &st) != 0) return unexpected("metadata " + path_text(path) + ": " + os_text(errno));
  if (!is_regular(st)) return unexpected(std::string(kDownloadFileText));
  const auto actual = static_cast<std::uint64_t>(st.st_size);
  if (actual == 0) return unexpected(std::string(kDownloadEmptyText));
  if (actual > kMaxDownloadBytes) return unexpected(std::string(kDownloadTooLargeText));
  if (size && *size != actual) {
    return unexpected("DATA_CENTER.DOWNLOAD_SIZE: 数据包大小不一致，期望 " + std::to_string(*size) + "，实际 " + std::to_string(actual));
  }
  // Without an expected digest, the type and size checks alone decide.
  if (!sha256) return {};
  auto digest = sha256_file_hex(path);
  if (!digest) return unexpected(std::move(digest).error());
  if (!digests_match(*digest, trim(*sha256))) return unexpected(std::string(kDownloadChecksumText));
  return {};
}

Status verify_downloaded_package_file(const std::filesystem::path& path, const DataCenterProduct& expected) {
  return verify_file(path, expected.file_size, expected.sha256);
}

// Returns the length of the part file that can be kept, where 0 means starting from the beginning.
// With 1000 bytes expected, a part of 400 gives 400; one of 1000 gives 1000 if its digest matches;
// a wrong one of 1000, or one of 1200, is removed and gives 0.
Result<std::uint64_t, std::string> find_reusable_package_file(const std::filesystem::path& part,
                                                              const DataCenterProduct& expected) {
  struct stat st {};
  if (::lstat(part.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::uint64_t{0};
    return unexpected("metadata " + path_text(part) + ": " + os_text(errno));
  }
  std::error_code ignored;
  if (!is_regular(st)) {
    ::unlink(part.c_str());
    return std::uint64_t{0};
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0 || size > kMaxDownloadBytes) {
    std::filesystem::remove(part, ignored);
    return std::uint64_t{0};
  }
  // A shorter part cannot be checked yet, as the digest covers the whole file. With no expected
  // size the length is returned unchecked too, so the finished file still needs verify_file.
  if (!expected.file_size || size < *expected.file_size) return size;
  if (size == *expected.file_size && verify_downloaded_package_file(part, expected)) return size;
  std::filesystem::remove(part, ignored);
  return std::uint64_t{0};
}

bool is_m1_package(const DataCenterProduct& p) {
  if (p.format && ascii_lower(*p.format).find("m1") != std::string::npos) return true;
  // The URL is consulted only when there is no package name at all.
  const std::optional<std::string>& source = p.package_name ? p.package_name : p.download_url;
  if (!source) return false;
  std::string run;
  // Splits the name into runs of letters and digits, so "eurusd_m1.tickbin" matches but "xm1" and
  // "m15" do not. The added blank closes a run that ends the text.
  for (char c : ascii_lower(*source) + " ") {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      run += c;
    } else {
      if (run == "m1") return true;
      run.clear();
    }
  }
  return false;
}

// Gives the digest of the unpacked tickbin. For a compressed package, `sha256` belongs to the
// downloaded file, so the separate field is used; a TickPack has no single digest because its
// chunks carry their own.
std::optional<std::string> expected_sha256(const DataCenterProduct& product, PackageFormat format) {
  switch (format) {
    case PackageFormat::Tickbin: return product.sha256;
    case PackageFormat::TickbinZst: return product.tickbin_sha256;
    case PackageFormat::TickPack: return std::nullopt;
  }
  return std::nullopt;
}

// Malformed hex or base64 and wrong lengths (32 bytes for the key, 64 for the signature) give
// false, the same as a signature that does not match.
bool ed25519_verify(std::string_view public_key_hex, std::string_view message, std::string_view signature_base64) {
  auto key = from_hex(public_key_hex);
  auto sig = from_base64(trim(signature_base64));
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  return ed25519_check(*key, message, *sig) == SignatureCheck::Valid;
}

Status verify_free_practice_package(const DataCenterProduct& p, std::string_view download_url, PackageFormat format,
                                    std::string_view official_host, std::string_view public_key_hex) {
  // Products from other sources pass here without any of the checks below.
  if (p.source != kSourceFree) return {};
  if (format != PackageFormat::Tickbin) return unexpected(free_text("FREE_PACKAGE_FORMAT", "免费数据包必须是未压缩的 .tickbin 文件"));
  auto url = net::parse_url(download_url);
  if (!url || url->host != official_host || !validate_download_url(download_url)) {
    return unexpected(free_text("FREE_PACKAGE_ORIGIN", "免费数据包必须来自官方下载地址"));
  }
  if (url->path.rfind("/vodar-replay/free-data/", 0) != 0) {
    return unexpected(free_text("FREE_PACKAGE_URL", "免费数据包地址不在官方免费数据目录下"));
  }
  // The last path segment is decoded before the comparison, so "a%20b.tickbin" in the URL matches
  // the package name "a b.tickbin".
  const std::string url_name = net::percent_decode(url->path.substr(url->path.rfind('/') + 1), false);
  if (!p.package_name || url_name != trim(*p.package_name)) {
    return unexpected(free_text("FREE_PACKAGE_NAME", "免费数据包文件名与地址不一致"));
  }
  if (!p.file_size || *p.file_size == 0 || *p.file_size > kMaxDownloadBytes) {
    return unexpected(free_text("FREE_PACKAGE_SIZE", "免费数据包缺少有效的文件大小"));
  }
  if (!p.sha256 || !normalize_sha256(*p.sha256) || trim(*p.sha256).size() != 64) {
    return unexpected(free_text("FREE_PACKAGE_SHA256", "免费数据包缺少有效的 SHA-256"));
  }
  if (!p.manifest_version || trim(*p.manifest_version).empty()) {
    return unexpected(free_text("FREE_PACKAGE_VERSION", "免费数据包缺少版本"));
  }
  // Must equal the signed text byte for byte: the trimmed version, one newline, then the digest in
  // lower case. The file's content is tied to the signature through that digest.
  const std::string message = std::string(trim(*p.manifest_version)) + "\n" + ascii_lower(trim(*p.sha256));
  if (!p.signature || !ed25519_verify(public_key_hex, message, *p.signature)) {
    return unexpected(free_text("FREE_PACKAGE_SIGNATURE", "免费数据包签名校验失败"));
  }
  return {};
}

// Takes the raw record by value and works on the normalized one from then on. The order matters:
// the URL must be present and valid before the format is detected from it, and the free package
// rules need both.
Result<CheckedProduct, std::string> check_product(DataCenterProduct raw, std::string_view official_host,
                                                  std::string_view public_key_hex) {
  auto cleaned = normalize_product(std::move(raw));
  if (!cleaned) return unexpected(std::string(kProductSymbolText));
  // Tickbin only fills the field until the detected format replaces it.
  CheckedProduct out{std::move(*cleaned), {}, PackageFormat::Tickbin};
  if (!out.product.download_url) return unexpected(std::string(kProductUrlText));
  out.url = *out.product.download_url;
  VD_TRY(validate_download_url(out.url));
  auto format = detect_package_format(out.product, out.url);
  if (!format) return unexpected(std::move(format).error());
  out.format = *format;
  // An empty key selects the built-in one.
  VD_TRY(verify_free_practice_package(out.product, out.url, out.format, official_host,
                                     public_key_hex.empty() ? kDataServicePublicKeyHex : public_key_hex));
  return out;
}

// Unlike verify_file, this follows symbolic links. The digest is compared before the package is
// opened, so a damaged file is reported as a checksum failure rather than as a format error.
Status inspect_local_tickbin(const std::filesystem::path& path, const std::optional<std::string>& sha256) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(std::string("DATA_CENTER.PACKAGE_MISSING: 本地数据包不存在"));
  if (sha256) {
    auto digest = sha256_file_hex(path);
    if (!digest) return unexpected(std::move(digest).error());
    if (!digests_match(*digest, trim(*sha256))) return unexpected(std::string("DATA_CENTER.PACKAGE_CHECKSUM: 本地数据包校验失败"));
  }
  auto file = tickbin::TickFile::open(path);
  if (!file) return unexpected("DATA_CENTER.PACKAGE_INVALID: " + file.error().display());
  return {};
}

// The first division already reaches KB, so unit 0 is KB: 1536 gives "1.5 KB". TB is the last
// unit, and larger values just grow in it.
std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (v >= 1024.0 && unit < 3) {
    v /= 1024.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

Status ensure_disk_space(const std::filesystem::path& target, std::optional<std::uint64_t> required,
                         std::optional<std::uint64_t> available_override) {
  // An unknown or zero size skips the check, and the folder is not created either.
  if (!required || *required == 0) return {};
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  if (ec) return unexpected("create " + path_text(target) + ": " + ec.message());
  struct stat st {};
  const bool folder = ::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const std::filesystem::path ask = folder || !target.has_parent_path() ? target : target.parent_path();
  std::uint64_t available = 0;
  if (available_override) {
    available = *available_override;
  } else {
    struct statvfs vfs {};
    // If the free space cannot be read, the check passes rather than blocking the download.
    if (::statvfs(ask.c_str(), &vfs) != 0) return {};
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize.
    available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
  constexpr std::uint64_t kMargin = 2147483648ULL;
  // Adds 2 GiB of headroom, so a 1 GiB download needs 3 GiB free. The sum is capped at the
  // maximum, because a wrapped one would be small and let a huge request through.
  const std::uint64_t need = *required > UINT64_MAX - kMargin ? UINT64_MAX : *required + kMargin;
  if (available >= need) return {};
  return unexpected("DATA_CENTER.DISK_SPACE: 磁盘空间不足。预计至少需要 " + human_size(need) + "，当前可用 " + human_size(available) +
                    "。请更换数据目录或清理磁盘后继续。");
}

std::string os_text(int err) { return std::generic_category().message(err); }

}  // namespace vd::data_center
