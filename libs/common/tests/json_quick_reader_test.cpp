// The quick reader's numbers against the JSON library's own reading of the
// same texts: the same class (unsigned, signed, float) and, for floats, the
// same bits, over decimals of every length around the quick path's limits.
#include "common/json_quick_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace vd::json {
namespace {

void expect_as_library(const std::string& text) {
  QuickReader in(text);
  Number n;
  const nlohmann::json library = nlohmann::json::parse(text, nullptr, false);
  if (!in.number(n) || !in.at_end()) {
    ADD_FAILURE() << "refused " << text;
    return;
  }
  ASSERT_FALSE(library.is_discarded()) << text;
  switch (n.kind) {
    case Number::Unsigned: EXPECT_TRUE(library.is_number_unsigned()) << text; break;
    case Number::Signed: EXPECT_TRUE(library.is_number_integer() && !library.is_number_unsigned()) << text; break;
    case Number::Float:
      ASSERT_TRUE(library.is_number_float()) << text;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(n.d), std::bit_cast<std::uint64_t>(library.get<double>())) << text;
      break;
  }
}

TEST(QuickReaderNumbers, FloatsReadToTheLibrarysBits) {
  for (const char* text : {"0.0", "-0.0", "0.5", "1.1", "-1.1", "0.1", "0.3", "1.20001", "123456789012345.0",
                           "1234567890123456.0", "0.000000000000001", "9007199254740993.0", "1.0000000000000002",
                           "0.1234567890123456789012", "5e-324", "1.7976931348623157e308", "1e22", "12.5E-1",
                           "-7", "18446744073709551615", "-9223372036854775808"}) {
    expect_as_library(text);
  }
  // Random decimals of 1 to 20 digits split at every place, prices and
  // times alike.
  std::mt19937_64 rng(89);
  for (int round = 0; round < 200000; ++round) {
    const int digits = 1 + static_cast<int>(rng() % 20);
    std::string m;
    for (int d = 0; d < digits; ++d) m += static_cast<char>('0' + rng() % 10);
    const std::size_t at = 1 + rng() % static_cast<std::size_t>(digits);
    std::string whole = m.substr(0, at);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));  // no leading zeros
    std::string text = (rng() % 4 == 0 ? "-" : "") + whole;
    if (at < m.size()) {
      text += "." + m.substr(at);
    } else {
      text += ".0";
    }
    expect_as_library(text);
  }
}

// Integers read to the library's values, around the lengths that fit as read
// (19 digits, 18 with a sign) and the type's own ends.
TEST(QuickReaderNumbers, IntegersReadToTheLibrarysValues) {
  const auto expect_value = [](const std::string& text) {
    expect_as_library(text);
    QuickReader in(text);
    Number n;
    ASSERT_TRUE(in.number(n)) << text;
    const nlohmann::json library = nlohmann::json::parse(text);
    if (n.kind == Number::Unsigned) {
      EXPECT_EQ(n.u, library.get<std::uint64_t>()) << text;
    }
    if (n.kind == Number::Signed) {
      EXPECT_EQ(n.i, library.get<std::int64_t>()) << text;
    }
  };
  for (const char* text : {"0", "-0", "7", "-7", "1600000000000", "999999999999999999", "-999999999999999999",
                           "1000000000000000000", "-1000000000000000000", "9999999999999999999",
                           "10000000000000000000", "18446744073709551615", "-9223372036854775808",
                           "9223372036854775807", "-9223372036854775807"}) {
    expect_value(text);
  }
  std::mt19937_64 rng(8989);
  for (int round = 0; round < 200000; ++round) {
    const int digits = 1 + static_cast<int>(rng() % 19);
    std::string text = rng() % 3 == 0 && digits < 19 ? "-" : "";
    text += static_cast<char>('1' + rng() % 9);
    for (int d = 1; d < digits; ++d) text += static_cast<char>('0' + rng() % 10);
    expect_value(text);
  }
}

}  // namespace
}  // namespace vd::json
