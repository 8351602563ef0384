/*
 * Checks that a result holds either a value or an error, never confuses the two, and passes errors
 * up through the try macro.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vd {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return unexpected(std::string("not positive"));
  return v;
}

Status chain(int v) {
  // On an error the macro returns it from `chain` at once; a good value is dropped and the empty
  // status means success.
  VD_TRY(parse_positive(v));
  return {};
}

TEST(Result, CarriesValueOrError) {
  auto ok = parse_positive(3);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  auto bad = parse_positive(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not positive");
  EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Result, SameTypeForValueAndErrorStaysDistinct) {
  Result<std::string, std::string> v = std::string("value");
  Result<std::string, std::string> e = unexpected(std::string("error"));
  EXPECT_TRUE(v.has_value());
  EXPECT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "error");
}

TEST(Result, MoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r);
  // The result must be moved from, since a `unique_ptr` cannot be copied out.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
}

TEST(Result, TryPropagatesTheError) {
  EXPECT_TRUE(chain(1));
  auto s = chain(0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "not positive");
}

}  // namespace
}  // namespace vd
