#include "wave/session/public_id.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/sha256.hpp"

namespace vd::wave_types {
namespace {

// The id rebuilt from its definition with the engine's own SHA-256: one
// joined buffer of tag, zero byte and length-prefixed kind and parts.
std::string id_by_hand(std::string_view kind, const std::vector<std::string>& parts) {
  std::string bytes = "tarvik-wave-public-id-v1";
  bytes.push_back('\0');
  const auto prefixed = [&bytes](std::string_view s) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((s.size() >> (8 * i)) & 0xff));
    bytes += s;
  };
  prefixed(kind);
  for (const auto& p : parts) prefixed(p);
  vd::Sha256 sha;
  sha.update(bytes);
  return std::string(kind) + ":" + sha.finish_hex();
}

TEST(PublicWaveId, PivotIdEqualsTheDigestBuiltByHand) {
  const std::string schema("\x01\x00\x00\x00", 4);
  struct Row {
    std::string role;
    wave_core::PivotId pivot;
    std::string time_bytes;
    std::string scale;
    std::string kind;
  };
  const Row rows[] = {
      {"primary", {wave_core::PivotScale::Standard, 1'704'067'200'000, wave_core::PivotKind::High},
       std::string("\x00\xf4\x51\xc2\x8c\x01\x00\x00", 8), "standard", "high"},
      // Before 1970: two's complement bytes.
      {"higher", {wave_core::PivotScale::Slow, -1, wave_core::PivotKind::Low}, std::string(8, '\xff'), "slow", "low"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(time_ms_part(row.pivot.time_ms), row.time_bytes);
    const std::string id = pivot_public_id(row.role, row.pivot);
    EXPECT_EQ(id, id_by_hand("pivot", {schema, row.role, row.scale, row.time_bytes, row.kind}));
    EXPECT_EQ(id.size(), 6u + 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  }
  // The same swing in another frame role is another object.
  const wave_core::PivotId p{wave_core::PivotScale::Fast, 5, wave_core::PivotKind::High};
  EXPECT_NE(pivot_public_id("primary", p), pivot_public_id("higher", p));
  EXPECT_EQ(pivot_public_id("primary", p), pivot_public_id("primary", p));
}

TEST(PublicWaveId, EveryLengthIsHashedSoSplitsNeverCollide) {
  EXPECT_NE(public_id("k", {"ab", "c"}), public_id("k", {"a", "bc"}));
  EXPECT_NE(public_id("k", {"ab"}), public_id("k", {"a", "b"}));
  EXPECT_NE(public_id("kind", {"x"}), public_id("kindx", {}));
  EXPECT_NE(public_id("k", {""}), public_id("k", {}));
  EXPECT_EQ(public_id("result", {}), id_by_hand("result", {}));
  EXPECT_EQ(public_id("mtf-parent-to-child-constraint", {"a", "", std::string_view("\0z", 2)}),
            id_by_hand("mtf-parent-to-child-constraint", {"a", "", std::string("\0z", 2)}));
  EXPECT_EQ(candidate_public_id("key-1"),
            id_by_hand("candidate", {std::string("\x01\x00\x00\x00", 4), "primary", "key-1"}));
  EXPECT_EQ(node_number_part(0x1234), std::string("\x34\x12", 2));
}

}  // namespace
}  // namespace vd::wave_types
