#include "replay/data_revision.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <string_view>
#include <type_traits>

#include "common/fs.hpp"

namespace vd::replay {
namespace {

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  void add(std::string_view s) { add(s.data(), s.size()); }
  template <class T>
  void add_le(T v) {  // the build targets little-endian machines only
    static_assert(std::is_trivially_copyable_v<T>);
    add(&v, sizeof v);
  }
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md.data(), &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out.push_back(kHex[md[i] >> 4]);
      out.push_back(kHex[md[i] & 15]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

void add_tick(Sha256& h, const std::optional<tickbin::Tick>& t) {
  if (!t) return;
  h.add_le(t->time_ns);
  h.add_le(t->bid);
  h.add_le(t->ask);
}

void add_file_identity(Sha256& h, const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  h.add_le(static_cast<std::uint64_t>(st.st_size));
  if (st.st_mtim.tv_sec < 0) return;
  const unsigned __int128 ns =
      static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<unsigned>(st.st_mtim.tv_nsec);
  h.add_le(ns);
}

void add_manifest(Sha256& h, const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path manifest = std::filesystem::is_directory(path, ec) ? path / "manifest.json" : path;
  auto bytes = fs::read_file(manifest, kMaxRevisionManifestBytes);
  if (!bytes) return;
  h.add_le(static_cast<std::uint64_t>(bytes->size()));
  h.add(*bytes);
}

}  // namespace

std::string data_revision(const std::filesystem::path& path, const tickbin::MarketDataSource& source) {
  const tickbin::MarketDataMeta meta = source.meta();
  Sha256 h;
  h.add(std::string_view("tarvik-wave-data-revision-v1\0", 29));
  h.add(meta.format == tickbin::MarketDataFormat::TickPack ? std::string_view("TickPack") : std::string_view("TickBin"));
  h.add(std::string_view("\0", 1));
  h.add(meta.symbol);
  h.add_le(meta.digits);
  h.add_le(meta.tick_count);
  h.add_le(meta.first_ns);
  h.add_le(meta.last_ns);
  add_tick(h, source.tick_at(0));
  add_tick(h, source.tick_at(meta.tick_count == 0 ? 0 : meta.tick_count - 1));
  if (tickbin::has_manifest_json(path)) {
    add_manifest(h, path);
  } else {
    add_file_identity(h, path);
  }
  return h.hex();
}

}  // namespace vd::replay
