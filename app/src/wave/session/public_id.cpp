#include "wave/session/public_id.hpp"

#include "wave/session/sha256_stream.hpp"

namespace vd::wave_types {

std::string public_id(std::string_view kind, std::span<const std::string_view> parts) {
  wave_session::Sha256Stream sha;
  sha.update(kPublicIdTag);
  sha.update("\0", 1);
  sha.update_prefixed(kind);
  for (std::string_view part : parts) sha.update_prefixed(part);
  std::string out;
  out.reserve(kind.size() + 1 + 64);
  out += kind;
  out += ':';
  sha.finish_hex_into(out);
  return out;
}

std::string time_ms_part(std::int64_t time_ms) {
  const auto v = static_cast<std::uint64_t>(time_ms);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return out;
}

std::string node_number_part(std::uint16_t node) {
  return std::string{static_cast<char>(node & 0xff), static_cast<char>(node >> 8)};
}

std::string pivot_public_id(std::string_view role, const wave_core::PivotId& pivot) {
  const std::string time = time_ms_part(pivot.time_ms);
  return public_id("pivot", {kIdSchemaPart, role, wave_core::scale_text(pivot.scale), time,
                             pivot.kind == wave_core::PivotKind::High ? "high" : "low"});
}

std::string candidate_public_id(std::string_view candidate_key) {
  return public_id("candidate", {kIdSchemaPart, "primary", candidate_key});
}

}  // namespace vd::wave_types
