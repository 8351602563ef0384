#include "data_center/qxpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>

#include "common/atomic_file.hpp"
#include "common/path_text.hpp"

namespace vd::data_center {
namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kEntryFixedBytes = 24;

template <class T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

bool read_exact(int fd, void* buf, std::size_t n, std::uint64_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    at += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<QxPackBundleHeader, std::string> read_qxpack_header(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return unexpected("open " + path_text(path) + ": " + std::generic_category().message(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return unexpected("metadata " + path_text(path) + ": " + std::generic_category().message(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  char head[kHeaderBytes];
  if (size < kHeaderBytes || !read_exact(f.fd, head, kHeaderBytes, 0) || std::memcmp(head, kQxPackMagic, 8) != 0) {
    return unexpected(std::string(kQxPackInvalidText));
  }
  std::uint32_t count;
  std::memcpy(&count, head + 8, 4);
  if (count > kMaxQxPackEntries) return unexpected(std::string(kQxPackInvalidText));
  QxPackBundleHeader header;
  std::uint64_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char fixed[kEntryFixedBytes];
    if (at + kEntryFixedBytes > size || !read_exact(f.fd, fixed, kEntryFixedBytes, at)) return unexpected(std::string(kQxPackInvalidText));
    QxPackBundleEntry e;
    e.kind = fixed[0];
    std::uint16_t id_len;
    std::memcpy(&id_len, fixed + 2, 2);
    std::memcpy(&e.offset, fixed + 8, 8);
    std::memcpy(&e.size, fixed + 16, 8);
    at += kEntryFixedBytes;
    if (e.kind > 1 || id_len == 0 || at + id_len > size) return unexpected(std::string(kQxPackInvalidText));
    e.id.resize(id_len);
    if (!read_exact(f.fd, e.id.data(), id_len, at)) return unexpected(std::string(kQxPackInvalidText));
    at += id_len;
    if (e.offset > size || e.size > size - e.offset) return unexpected(std::string(kQxPackInvalidText));
    header.entries.push_back(std::move(e));
  }
  return header;
}

Status extract_qxpack_entry(const std::filesystem::path& bundle, const QxPackBundleEntry& entry, const std::filesystem::path& to) {
  Fd in{::open(bundle.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return unexpected("open " + path_text(bundle) + ": " + std::generic_category().message(errno));
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out.fd < 0) return unexpected("write " + path_text(to) + ": " + std::generic_category().message(errno));
  std::vector<char> buf(1 << 16);
  std::uint64_t left = entry.size, at = entry.offset;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (!read_exact(in.fd, buf.data(), n, at)) return unexpected(std::string(kQxPackInvalidText));
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return unexpected("write " + path_text(to) + ": " + std::generic_category().message(errno));
      done += static_cast<std::size_t>(w);
    }
    at += n;
    left -= n;
  }
  if (::fsync(out.fd) != 0) return unexpected("write " + path_text(to) + ": " + std::generic_category().message(errno));
  return {};
}

std::string build_qxpack(const std::vector<std::tuple<std::uint8_t, std::string, std::string>>& entries) {
  std::string out(kQxPackMagic, 8);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(entries.size()));
  put<std::uint32_t>(out, 0);
  std::uint64_t table = kHeaderBytes;
  for (const auto& [kind, id, bytes] : entries) table += kEntryFixedBytes + id.size();
  std::uint64_t offset = table;
  for (const auto& [kind, id, bytes] : entries) {
    out.push_back(static_cast<char>(kind));
    out.push_back(0);
    put<std::uint16_t>(out, static_cast<std::uint16_t>(id.size()));
    put<std::uint32_t>(out, 0);
    put<std::uint64_t>(out, offset);
    put<std::uint64_t>(out, bytes.size());
    out += id;
    offset += bytes.size();
  }
  for (const auto& [kind, id, bytes] : entries) out += bytes;
  return out;
}

}  // namespace vd::data_center
