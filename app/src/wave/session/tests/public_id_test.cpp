#include "wave/session/public_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.hpp"
#include "wave/model/public_id.hpp"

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

// Texts hashed together give each text's own id, whatever their lengths:
// the id's head before a text is 53 bytes for "frame-result", so texts of 2,
// 3, 10, 11, 74 and 75 bytes end the message on either side of a padding or
// block edge.
TEST(PublicWaveId, IdsOfTextsTogetherAreEachTextsOwnId) {
  std::vector<std::string> texts;
  for (std::size_t length : {0, 2, 3, 10, 11, 74, 75, 139, 1'000'003}) {
    std::string t(length, '\0');
    for (std::size_t i = 0; i < length; ++i) t[i] = static_cast<char>('a' + (i * 7 + length) % 26);
    texts.push_back(std::move(t));
  }
  for (std::size_t count : {1u, 2u, 3u, 9u}) {
    for (std::size_t first = 0; first + count <= texts.size(); ++first) {
      SCOPED_TRACE(std::to_string(count) + " texts from " + std::to_string(first));
      const std::vector<std::string_view> batch(texts.begin() + static_cast<std::ptrdiff_t>(first),
                                                texts.begin() + static_cast<std::ptrdiff_t>(first + count));
      const auto ids = public_ids_of_texts("frame-result", batch);
      ASSERT_EQ(ids.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(ids[i], id_by_hand("frame-result", {texts[first + i]})) << texts[first + i].size();
      }
    }
  }
}

// The model's ids are kept per thread once made: each must still be the
// digest of its own parts, whatever was made before it, so that a kept id
// never stands for another object (another role, kind or key).
TEST(PublicWaveId, KeptIdsAreTheDigestsOfTheirOwnParts) {
  const std::string schema("\x01\x00\x00\x00", 4);
  struct Row {
    std::string_view kind;
    WaveFrameRole role;
    std::string key;
  };
  const Row rows[] = {
      {"candidate", WaveFrameRole::Primary, "key-1"},
      {"candidate", WaveFrameRole::Higher, "key-1"},  // another role
      {"leg", WaveFrameRole::Primary, "key-1"},       // another kind
      {"candidate", WaveFrameRole::Primary, "key-2"},  // another key
      {"projection", WaveFrameRole::Lower, ""},
      {"current-wave", WaveFrameRole::Primary, std::string("a\0b", 3)},
      {"current-wave", WaveFrameRole::Primary, std::string("a\0c", 3)},
      {"candidate", WaveFrameRole::Lower, std::string(300, 'k')},
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reads what the first kept
    for (const Row& row : rows) {
      EXPECT_EQ(scoped_id(row.kind, row.role, row.key),
                id_by_hand(row.kind, {schema, std::string(frame_role_text(row.role)), row.key}))
          << pass << " " << row.kind << " " << frame_role_text(row.role) << " " << row.key;
    }
  }
  const wave_core::PivotId p{wave_core::PivotScale::Fast, 5, wave_core::PivotKind::High};
  for (int pass = 0; pass < 2; ++pass) {
    for (const WaveFrameRole role : {WaveFrameRole::Primary, WaveFrameRole::Higher, WaveFrameRole::Lower}) {
      EXPECT_EQ(pivot_public_id(role, p),
                id_by_hand("pivot", {schema, std::string(frame_role_text(role)), "fast", time_ms_part(5), "high"}));
    }
  }
}

TEST(PublicWaveId, AThreadKeepsABoundedNumberOfIds) {
  std::size_t most = 0;
  std::string first, again;
  std::thread([&] {
    first = scoped_id("leg", WaveFrameRole::Primary, "0");
    for (std::size_t i = 0; i < 3 * kRecentIdsKept; ++i) {
      (void)scoped_id("leg", WaveFrameRole::Primary, std::to_string(i));
      (void)pivot_public_id(WaveFrameRole::Higher,
                            {wave_core::PivotScale::Fast, static_cast<std::int64_t>(i), wave_core::PivotKind::High});
      most = std::max(most, recent_id_count());
    }
    again = scoped_id("leg", WaveFrameRole::Primary, "0");
  }).join();
  EXPECT_LE(most, 2 * kRecentIdsKept);
  EXPECT_GT(most, kRecentIdsKept);  // the ids were kept at all
  EXPECT_EQ(again, first);
}

}  // namespace
}  // namespace vd::wave_types
