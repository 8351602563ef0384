#include "replay/data_revision.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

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

// seconds * 10^9 + nanoseconds as a 128-bit unsigned value {low, high}: the
// digest keeps the time at full width, and 64 bits hold seconds * 10^9 only
// up to the year 2554. Seconds are split into 32-bit halves so that each
// partial product fits 64 bits; the carries are taken by hand.
std::pair<std::uint64_t, std::uint64_t> nanoseconds_128(std::uint64_t seconds, std::uint64_t nanos) {
  constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
  const std::uint64_t low_product = (seconds & 0xFFFF'FFFFu) * kNsPerSecond;  // < 2^62
  const std::uint64_t high_product = (seconds >> 32) * kNsPerSecond;          // < 2^62
  std::uint64_t high = high_product >> 32;
  std::uint64_t low = high_product << 32;
  for (const std::uint64_t add : {low_product, nanos}) {
    low += add;
    if (low < add) ++high;
  }
  return {low, high};
}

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
  const auto [low, high] = nanoseconds_128(static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
  h.add_le(low);
  h.add_le(high);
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
