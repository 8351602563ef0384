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

std::string scoped_id(std::string_view kind, WaveFrameRole role, std::string_view key) {
  return PublicIdBuilder(kind).scope(role).part(key).finish();
}

std::string pivot_public_id(WaveFrameRole role, const wave_core::PivotId& pivot) {
  // A frame's result names the same few hundred pivots thousands of times
  // (candidates, legs, evidence): each thread keeps the ids it made last, a
  // digest each, so a repeated pivot costs a lookup and a copy.
  struct Key {
    std::int64_t time_ms;
    std::uint32_t code;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(k.time_ms) * 0x9E3779B97F4A7C15ull ^ k.code);
    }
  };
  constexpr std::size_t kKept = 4096;
  thread_local std::unordered_map<Key, std::string, KeyHash> made;
  const Key key{pivot.time_ms, static_cast<std::uint32_t>(static_cast<std::uint8_t>(role)) << 16 |
                                   static_cast<std::uint32_t>(static_cast<std::uint8_t>(pivot.scale)) << 8 |
                                   static_cast<std::uint8_t>(pivot.kind)};
  if (const auto it = made.find(key); it != made.end()) return it->second;
  std::string id = PublicIdBuilder("pivot")
                       .scope(role)
                       .part(scale_text(static_cast<std::uint8_t>(pivot.scale)))
                       .part_i64(pivot.time_ms)
                       .part(pivot_kind_text(pivot.kind))
                       .finish();
  if (made.size() >= kKept) made.clear();
  made.emplace(key, id);
  return id;
}

}  // namespace vd::wave_types
