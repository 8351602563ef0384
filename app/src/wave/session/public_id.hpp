// Public wave ids: every object of a public wave result carries one, the same
// for the same object in every run over the same data. An id is the object
// kind, a colon and the SHA-256 (64 lower-case hexadecimal digits) over the
// domain tag, one zero byte, then the kind and each part, every one preceded
// by its length as 8 bytes little-endian, so that parts which run together to
// the same bytes but split differently never share an id.
//
// Ids scoped to one frame open their parts with the schema part (01 00 00 00)
// and the frame role text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/types.hpp"

namespace vd::wave_types {

inline constexpr std::string_view kPublicIdTag = "tarvik-wave-public-id-v1";
// The unsigned 32-bit number 1, little-endian.
inline constexpr std::string_view kIdSchemaPart{"\x01\x00\x00\x00", 4};

// Never fails; an empty part list hashes the tag, the zero byte and the kind only.
std::string public_id(std::string_view kind, std::span<const std::string_view> parts);
inline std::string public_id(std::string_view kind, std::initializer_list<std::string_view> parts) {
  return public_id(kind, std::span<const std::string_view>(parts.begin(), parts.size()));
}

// public_id(kind, {text}) of each text, their digests computed together:
// several large texts cost about the time of the longest.
std::vector<std::string> public_ids_of_texts(std::string_view kind, std::span<const std::string_view> texts);

// 8 bytes little-endian, two's complement: the binary form of a time in ms.
std::string time_ms_part(std::int64_t time_ms);
// 2 bytes little-endian: a tree node number.
std::string node_number_part(std::uint16_t node);

// "pivot" over [schema, role, scale text, time in ms, "high" | "low"].
std::string pivot_public_id(std::string_view role, const wave_core::PivotId& pivot);
// "candidate" over [schema, "primary", candidate key]: the manual count works
// on the primary frame.
std::string candidate_public_id(std::string_view candidate_key);

}  // namespace vd::wave_types
