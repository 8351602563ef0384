// Bounded fuzz of the record reader: mutated records must either fail with a
// positioned error or read into a record that writes and reads back the same.
#include <gtest/gtest.h>

#include <random>

#include "common/testing/mutate.hpp"
#include "project/record.hpp"
#include "test_records.hpp"

namespace vd::project {
namespace {

TEST(RecordFuzz, MutatedRecordsFailCleanlyOrRoundTrip) {
  std::mt19937_64 rng(20240601);
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "1e999", "-0", "\\u0000", "\xff",
                                  "\"type\"", "\"cursor\":", "true", "18446744073709551616", " ", "\n"};
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = *testing::random_record(rng() % 200).serialize(round % 2 ? JsonLayout::Pretty : JsonLayout::Compact);
    vd::testing::mutate_text(text, rng, inserts, 4, 8);
    auto r = ProjectDiskState::deserialize(text);
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
      EXPECT_GE(r.error().line, 1u);
      continue;
    }
    ++parsed;
    auto again = r->serialize(JsonLayout::Compact);
    ASSERT_TRUE(again) << again.error();  // whatever was read can be written
    auto back = ProjectDiskState::deserialize(*again);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, *r);
  }
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace vd::project
