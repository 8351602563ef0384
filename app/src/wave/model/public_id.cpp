#include "wave/model/public_id.hpp"

#include <cstring>
#include <unordered_map>

#include "common/hex.hpp"
#include "wave/model/wire_texts.hpp"

namespace vd::wave_types {

std::string_view pivot_kind_text(wave_core::PivotKind kind) {
  return kind == wave_core::PivotKind::Low ? "low" : "high";
}

PublicIdBuilder::PublicIdBuilder(std::string_view kind) : kind_(kind) {
  feed(kPublicIdTag.data(), kPublicIdTag.size());
  const unsigned char zero = 0;
  feed(&zero, 1);
  part(kind);
}

void PublicIdBuilder::feed(const void* data, std::size_t size) { hash_.update(data, size); }

void PublicIdBuilder::feed_length(std::uint64_t n) { hash_.update_u64_le(n); }

PublicIdBuilder& PublicIdBuilder::part(std::string_view bytes) {
  feed_length(bytes.size());
  feed(bytes.data(), bytes.size());
  return *this;
}

PublicIdBuilder& PublicIdBuilder::part_i64(std::int64_t value) {
  const auto u = static_cast<std::uint64_t>(value);
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(u >> (8 * i));
  return part({bytes, 8});
}

PublicIdBuilder& PublicIdBuilder::part_u16(std::uint16_t value) {
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  return part({bytes, 2});
}

std::string PublicIdBuilder::finish() {
  const Sha256::Digest digest = hash_.finish();
  std::string out;
  out.resize(kind_.size() + 1 + 64);
  char* p = out.data();
  std::memcpy(p, kind_.data(), kind_.size());
  p += kind_.size();
  *p++ = ':';
  write_hex(p, digest.data(), digest.size());
  return out;
}

namespace {

// The ids one thread made last, each under the exact bytes it was made from:
// a frame names the same objects thousands of times (candidates, legs,
// pivots, evidence), and from one playback step to the next most of its ids
// repeat, so a repeated id costs a lookup and a copy instead of a digest.
// Bounded: once full it starts again empty.
template <class Key, class Hash = std::hash<Key>>
class RecentIds {
 public:
  template <class Make>
  std::string get(const Key& key, Make&& make) {
    if (const auto it = made_.find(key); it != made_.end()) return it->second;
    std::string id = make();
    if (made_.size() >= kRecentIdsKept) made_.clear();
    made_.emplace(key, id);
    return id;
  }
  std::size_t size() const { return made_.size(); }

 private:
  std::unordered_map<Key, std::string, Hash> made_;
};

struct PivotKey {
  std::int64_t time_ms;
  std::uint32_t code;
  bool operator==(const PivotKey&) const = default;
};
struct PivotKeyHash {
  std::size_t operator()(const PivotKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(k.time_ms) * 0x9E3779B97F4A7C15ull ^ k.code);
  }
};

thread_local RecentIds<std::string> recent_scoped;
thread_local RecentIds<PivotKey, PivotKeyHash> recent_pivots;

}  // namespace

std::string scoped_id(std::string_view kind, WaveFrameRole role, std::string_view key) {
  // The key holds every hashed part but the fixed schema: the kind behind
  // its length, the role, then the object's own key.
  if (kind.size() > 255) return PublicIdBuilder(kind).scope(role).part(key).finish();
  thread_local std::string parts;
  parts.clear();
  parts.push_back(static_cast<char>(kind.size()));
  parts.append(kind);
  parts.push_back(static_cast<char>(role));
  parts.append(key);
  return recent_scoped.get(parts, [&] { return PublicIdBuilder(kind).scope(role).part(key).finish(); });
}

std::string pivot_public_id(WaveFrameRole role, const wave_core::PivotId& pivot) {
  const PivotKey key{pivot.time_ms, static_cast<std::uint32_t>(static_cast<std::uint8_t>(role)) << 16 |
                                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(pivot.scale)) << 8 |
                                        static_cast<std::uint8_t>(pivot.kind)};
  return recent_pivots.get(key, [&] {
    return PublicIdBuilder("pivot")
        .scope(role)
        .part(scale_text(static_cast<std::uint8_t>(pivot.scale)))
        .part_i64(pivot.time_ms)
        .part(pivot_kind_text(pivot.kind))
        .finish();
  });
}

std::size_t recent_id_count() { return recent_scoped.size() + recent_pivots.size(); }

}  // namespace vd::wave_types
