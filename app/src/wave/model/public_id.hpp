// Public ids made part by part: the same ids as wave_types::public_id, but
// every part is fed straight into one running digest as it is produced
// (times and node numbers as their bytes, no joined buffer), because a frame
// makes them by the thousand; only the final text is allocated.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/sha256.hpp"
#include "wave/session/frame.hpp"
#include "wave/session/public_id.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_types {

// The frame a public object belongs to; its text is a part of every id that
// is scoped to one frame.
using wave_session::WaveFrameRole;
using wave_session::frame_role_text;

class PublicIdBuilder {
 public:
  // kind must outlive the builder (in practice a literal).
  explicit PublicIdBuilder(std::string_view kind);
  PublicIdBuilder(const PublicIdBuilder&) = delete;
  PublicIdBuilder& operator=(const PublicIdBuilder&) = delete;

  PublicIdBuilder& part(std::string_view bytes);
  // The id schema part: the unsigned 32-bit number 1, little-endian.
  PublicIdBuilder& schema() { return part(kIdSchemaPart); }
  // The schema part, then the frame role text: the opening of every frame-scoped id.
  PublicIdBuilder& scope(WaveFrameRole role) { return schema().part(frame_role_text(role)); }
  PublicIdBuilder& part_i64(std::int64_t value);  // 8 bytes, two's complement, little-endian
  PublicIdBuilder& part_u16(std::uint16_t value);  // 2 bytes, little-endian

  // "<kind>:<hex>". The builder must not be used afterwards.
  std::string finish();

 private:
  void feed(const void* data, std::size_t size);
  void feed_length(std::uint64_t n);

  Sha256 hash_;
  std::string_view kind_;
};

// The ids of scoped_id and pivot_public_id are kept per thread, at most this
// many of each kind of call, so that a repeated id is not hashed again.
inline constexpr std::size_t kRecentIdsKept = 4096;
// How many ids the calling thread keeps now (for tests of the bound).
std::size_t recent_id_count();

// kind over [schema, role, key]: candidates, legs, hypotheses, projections ...
std::string scoped_id(std::string_view kind, WaveFrameRole role, std::string_view key);
// "pivot" over [schema, role, scale text, time (8 bytes), kind text].
std::string pivot_public_id(WaveFrameRole role, const wave_core::PivotId& pivot);

std::string_view pivot_kind_text(wave_core::PivotKind kind);  // "high", "low"

}  // namespace vd::wave_types
