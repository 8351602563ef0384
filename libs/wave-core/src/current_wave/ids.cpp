#include <array>
#include <charconv>

#include "wave_core/current_wave.hpp"
#include "wave_core/sha256.hpp"

namespace vd::wave_core::current_wave {

namespace {

void add_part(Sha256& hash, std::string_view part) {
  hash.update_le(part.size(), 8);
  hash.update(part);
}

Sha256 start(std::string_view prefix) {
  Sha256 hash;
  hash.update(prefix);
  hash.update_byte(0);
  return hash;
}

std::string finish(std::string_view prefix, Sha256& hash) {
  std::string out;
  out.reserve(prefix.size() + 65);
  out += prefix;
  out += ':';
  out += hash.finish_hex();
  return out;
}

// "standard:60000:high"
std::string point_text(const WavePivot& p) {
  std::string out{scale_text(p.scale)};
  out += ':';
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), p.time_ms);
  out.append(digits.data(), written.ptr);
  out += p.kind == PivotKind::High ? ":high" : ":low";
  return out;
}

}  // namespace

std::string hypothesis_digest_id(std::string_view prefix, std::span<const std::string> parts) {
  Sha256 hash = start(prefix);
  for (const std::string& part : parts) add_part(hash, part);
  return finish(prefix, hash);
}

CurrentWaveIds current_wave_ids(const RuleSet& rule_set, WavePattern pattern, WaveDirection direction,
                                std::span<const WavePivot> points) {
  // The three identities share their leading parts; each hash is fed once.
  std::array<Sha256, 3> hashes = {start(kCurrentPrefix), start(kLineagePrefix), start(kScopePrefix)};
  for (Sha256& hash : hashes) {
    add_part(hash, rule_set.id_text());
    add_part(hash, pattern_name(pattern));
    add_part(hash, direction_text(direction));
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string text = point_text(points[i]);
    add_part(hashes[0], text);
    if (i + 1 < points.size()) add_part(hashes[1], text);
    if (i == 0) add_part(hashes[2], text);
  }
  return CurrentWaveIds{finish(kCurrentPrefix, hashes[0]), finish(kLineagePrefix, hashes[1]),
                        finish(kScopePrefix, hashes[2])};
}

}  // namespace vd::wave_core::current_wave
