// A list that copies share: a change reaches only the list it is made through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wave_core/shared_list.hpp"

namespace vd::wave_core {
namespace {

using Texts = SharedList<std::string>;

TEST(SharedList, ACopySharesUntilOneOfThemChanges) {
  const Texts made(std::vector<std::string>{"a long text that does not fit in place", "b"});
  Texts copy = made;
  EXPECT_TRUE(copy.shares_with(made));
  EXPECT_EQ(copy.data(), made.data());

  copy.edit()[1] = "c";
  EXPECT_FALSE(copy.shares_with(made));
  EXPECT_EQ(made.items(), (std::vector<std::string>{"a long text that does not fit in place", "b"}));
  EXPECT_EQ(copy.items(), (std::vector<std::string>{"a long text that does not fit in place", "c"}));

  // Alone again, a list changes its items where they are.
  const std::string* items = copy.data();
  copy.edit()[0] = "e";
  EXPECT_EQ(copy.data(), items);
  copy.push_back("d");
  EXPECT_EQ(copy.items(), (std::vector<std::string>{"e", "c", "d"}));
  EXPECT_EQ(made.size(), 2u);
}

TEST(SharedList, EqualByItemsWhetherSharedOrMadeApart) {
  struct Case {
    Texts a, b;
    bool equal;
  };
  const Texts shared(std::vector<std::string>{"x", "y"});
  const Case cases[] = {
      {Texts{}, Texts{}, true},
      {Texts{}, Texts(std::vector<std::string>{}), true},
      {shared, shared, true},
      {shared, Texts{"x", "y"}, true},
      {shared, Texts{"x"}, false},
      {shared, Texts{"x", "z"}, false},
      {Texts{}, Texts{"x"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.size() << " " << c.b.size();
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a == c.b.items(), c.equal);
  }
  const Texts none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
}

}  // namespace
}  // namespace vd::wave_core
