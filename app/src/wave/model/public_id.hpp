// Public ids: the stable text every object of a public wave result carries,
// "<kind>:<64 hex digits>", the digest being a SHA-256 over the domain tag,
// one zero byte, then the kind and each part, every one preceded by its byte
// length as an unsigned 64-bit little-endian number. Hashing every length
// keeps ids apart whose bytes merely run together the same way. Ids are
// made by the thousand per frame, so the parts are fed straight into one
// running digest; only the final text is allocated.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "wave_core/types.hpp"

namespace vd::wave_types {

// The frame a public object belongs to; its text is a part of every id that
// is scoped to one frame.
enum class WaveFrameRole : std::uint8_t { Primary = 0, Higher = 1, Lower = 2 };
std::string_view frame_role_text(WaveFrameRole role);  // "primary", "higher", "lower"

inline constexpr std::string_view kPublicIdTag = "tarvik-wave-public-id-v1";

class PublicIdBuilder {
 public:
  // kind must outlive the builder (in practice a literal).
  explicit PublicIdBuilder(std::string_view kind);
  PublicIdBuilder(const PublicIdBuilder&) = delete;
  PublicIdBuilder& operator=(const PublicIdBuilder&) = delete;

  PublicIdBuilder& part(std::string_view bytes);
  // The id schema part: the unsigned 32-bit number 1, little-endian.
  PublicIdBuilder& schema() { return part(std::string_view("\x01\x00\x00\x00", 4)); }
  // The schema part, then the frame role text: the opening of every frame-scoped id.
  PublicIdBuilder& scope(WaveFrameRole role) { return schema().part(frame_role_text(role)); }
  PublicIdBuilder& part_i64(std::int64_t value);  // 8 bytes, two's complement, little-endian
  PublicIdBuilder& part_u16(std::uint16_t value);  // 2 bytes, little-endian

  // "<kind>:<hex>". The builder must not be used afterwards.
  std::string finish();

 private:
  void feed(const void* data, std::size_t size);
  void feed_length(std::uint64_t n);

  // The digest state, a plain record of the hashing library (its size is
  // checked where it is used), so the header needs none of its declarations.
  alignas(8) unsigned char state_[128];
  std::string_view kind_;
};

std::string public_id(std::string_view kind, std::initializer_list<std::string_view> parts);

// kind over [schema, role, key]: candidates, legs, hypotheses, projections ...
std::string scoped_id(std::string_view kind, WaveFrameRole role, std::string_view key);
// "pivot" over [schema, role, scale text, time (8 bytes), kind text].
std::string pivot_public_id(WaveFrameRole role, const wave_core::PivotId& pivot);
// "candidate" over [schema, "primary", key]: the manual-count worker's form.
std::string candidate_public_id(std::string_view candidate_key);

std::string_view pivot_kind_text(wave_core::PivotKind kind);  // "high", "low"

}  // namespace vd::wave_types
