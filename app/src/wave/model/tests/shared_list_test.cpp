// A list copied by sharing must behave as a copied vector: whatever one
// holder changes, the other holders keep what they had.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wave/model/shared_list.hpp"

namespace vd::wave_types {
namespace {

using List = SharedList<std::string>;

TEST(SharedList, AChangeReachesOnlyTheHolderThatMadeIt) {
  struct Case {
    const char* name;
    std::function<void(List&)> change;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"an item written", [](List& l) { l[1] = "B"; }, {"a", "B", "c"}},
      {"an item appended", [](List& l) { l.push_back("d"); }, {"a", "b", "c", "d"}},
      {"an item appended from the list itself", [](List& l) { l.push_back(l[0]); }, {"a", "b", "c", "a"}},
      {"an item made in place", [](List& l) { l.emplace_back(2, 'e'); }, {"a", "b", "c", "ee"}},
      {"room made", [](List& l) { l.reserve(64); }, {"a", "b", "c"}},
      {"emptied", [](List& l) { l.clear(); }, {}},
      {"replaced", [](List& l) { l = std::vector<std::string>{"x"}; }, {"x"}},
  };
  const std::vector<std::string> items{"a", "b", "c"};
  for (const auto& c : cases) {
    const List original(items);
    List copy = original;
    EXPECT_TRUE(copy.shares_with(original)) << c.name;
    c.change(copy);
    EXPECT_EQ(original.items(), items) << c.name;
    EXPECT_EQ(copy.items(), c.after) << c.name;
    EXPECT_EQ(copy == original, c.after == items) << c.name;
    // The changed copy holds its own items: changing the original again
    // leaves it as it is.
    List again = original;
    again.push_back("z");
    EXPECT_EQ(copy.items(), c.after) << c.name;
  }
}

TEST(SharedList, EqualListsCompareEqualWhetherOrNotTheyShare) {
  const List a(std::vector<std::string>{"a", "b"});
  const List b = a;
  const List c{"a", "b"};
  const List d{"a"};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_FALSE(a.shares_with(c));
  EXPECT_NE(a, d);
  EXPECT_EQ(List{}, List(std::vector<std::string>{}));
  EXPECT_TRUE(List{}.empty());
  EXPECT_EQ(List{}.begin(), List{}.end());
}

}  // namespace
}  // namespace vd::wave_types
