/*
 * Turns a count's rule set, pattern, direction and points into three stable text ids by hashing
 * one stream of length-prefixed parts, cut at three places. Counts with equal lineage ids agree in
 * everything but the last point, and counts with equal scope ids agree in the head and the first
 * point. Order matters, and a point enters by its scale, time and kind, not by its price.
 */
#include <algorithm>
#include <array>
#include <charconv>

#include "wave_core/current_wave.hpp"
#include "common/sha256.hpp"

namespace vd::wave_core::current_wave {

namespace {

// One part: its byte length as 8 little-endian bytes, then its bytes.
void append_part(std::string& out, std::string_view part) {
  // The length in front keeps the split between parts visible: "ab","c" and "a","bc" give
  // different streams.
  std::uint64_t n = part.size();
  for (int i = 0; i < 8; ++i, n >>= 8) out.push_back(static_cast<char>(n & 0xff));
  out += part;
}

// "standard:60000:high"
void append_point_part(std::string& out, const WavePivot& p) {
  // A 64-bit time needs at most 20 characters and the kind at most 5, so with the colon 22 remain
  // for the scale text.
  std::array<char, 48> text{};
  char* at = text.data();
  const std::string_view scale = scale_text(p.scale);
  at = std::copy(scale.begin(), scale.end(), at);
  *at++ = ':';
  at = std::to_chars(at, text.data() + text.size(), p.time_ms).ptr;
  const std::string_view kind = p.kind == PivotKind::High ? ":high" : ":low";
  at = std::copy(kind.begin(), kind.end(), at);
  append_part(out, std::string_view(text.data(), static_cast<std::size_t>(at - text.data())));
}

std::string digest_id(std::string_view prefix, std::string_view body) {
  Sha256 hash;
  hash.update(prefix);
  hash.update_byte(0);
  hash.update(body);
  std::string out;
  // The 65 extra bytes are the colon and 64 hex digits.
  out.reserve(prefix.size() + 65);
  out += prefix;
  out += ':';
  out += hash.finish_hex();
  return out;
}

}  // namespace

std::string hypothesis_digest_id(std::string_view prefix, std::span<const std::string> parts) {
  std::string body;
  for (const std::string& part : parts) append_part(body, part);
  return digest_id(prefix, body);
}

CurrentWaveIds current_wave_ids(const RuleSet& rule_set, WavePattern pattern, WaveDirection direction,
                                std::span<const WavePivot> points) {
  // The three identities hash leading pieces of one byte stream: everything,
  // all but the last point, and the head with the first point only.
  std::string body;
  body.reserve(64 + 40 * points.size());
  append_part(body, rule_set.id_text());
  append_part(body, pattern_name(pattern));
  append_part(body, direction_text(direction));
  const std::size_t head = body.size();
  std::size_t first_end = head;
  std::size_t before_last = head;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Overwritten on each pass, so it ends as the start of the last point. With one point the
    // lineage covers the head alone; with none all three cuts are equal.
    before_last = body.size();
    append_point_part(body, points[i]);
    if (i == 0) first_end = body.size();
  }
  const std::string_view all(body);
  return CurrentWaveIds{digest_id(kCurrentPrefix, all), digest_id(kLineagePrefix, all.substr(0, before_last)),
                        digest_id(kScopePrefix, all.substr(0, first_end))};
}

}  // namespace vd::wave_core::current_wave
