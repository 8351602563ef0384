#include "replay/data_revision.hpp"

#include <sys/stat.h>

#include <array>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/fs.hpp"
#include "common/sha256.hpp"

namespace vd::replay {
namespace {

// The value's bytes as they are in memory: the build targets little-endian
// machines only.
template <class T>
void add_le(Sha256& h, T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  h.update(&v, sizeof v);
}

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
  add_le(h, t->time_ns);
  add_le(h, t->bid);
  add_le(h, t->ask);
}

void add_file_identity(Sha256& h, const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  add_le(h, static_cast<std::uint64_t>(st.st_size));
  if (st.st_mtim.tv_sec < 0) return;
  const auto [low, high] = nanoseconds_128(static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
  add_le(h, low);
  add_le(h, high);
}

void add_manifest(Sha256& h, const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path manifest = std::filesystem::is_directory(path, ec) ? path / "manifest.json" : path;
  auto bytes = fs::read_file(manifest, kMaxRevisionManifestBytes);
  if (!bytes) return;
  add_le(h, static_cast<std::uint64_t>(bytes->size()));
  h.update(*bytes);
}

}  // namespace

std::string data_revision(const std::filesystem::path& path, const tickbin::MarketDataSource& source) {
  const tickbin::MarketDataMeta meta = source.meta();
  Sha256 h;
  h.update(std::string_view("tarvik-wave-data-revision-v1\0", 29));
  h.update(meta.format == tickbin::MarketDataFormat::TickPack ? std::string_view("TickPack") : std::string_view("TickBin"));
  h.update(std::string_view("\0", 1));
  h.update(meta.symbol);
  add_le(h, meta.digits);
  add_le(h, meta.tick_count);
  add_le(h, meta.first_ns);
  add_le(h, meta.last_ns);
  add_tick(h, source.tick_at(0));
  add_tick(h, source.tick_at(meta.tick_count == 0 ? 0 : meta.tick_count - 1));
  if (tickbin::has_manifest_json(path)) {
    add_manifest(h, path);
  } else {
    add_file_identity(h, path);
  }
  return h.finish_hex();
}

}  // namespace vd::replay
