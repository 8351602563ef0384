/*
 * Checks the JSON writer on numbers, strings, nesting and object values, and the agreement between
 * written and counted output. Most cases run one generic body twice, once into text and once into
 * a ByteCounter, so that a size computed ahead equals the bytes written later. Fixed tables pin
 * the exact format, while seeded random input covers the wide ranges and is checked by reading
 * numbers back or against a simple reference escaper.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "common/float_text.hpp"
#include "wave/model/json_value.hpp"
#include "wave/model/json_writer.hpp"

namespace vd::wave_types {
namespace {

template <class F>
std::string text_of(F&& body) {
  return write_json_text(body);
}

// Has to run the same body as text_of but with a different writer type, which is why the bodies
// take auto& w.
template <class F>
std::uint64_t count_of(F&& body) {
  ByteCounter counter;
  JsonWriter<ByteCounter> w(counter);
  body(w);
  return counter.size();
}

std::string number_text(double v) {
  return text_of([v](auto& w) { w.number(v); });
}

TEST(JsonWriterNumbers, FloatLayoutKeepsFractionAndSignedExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  // A whole value keeps ".0", a positive exponent carries its sign, and the sign of minus zero
  // survives. The rows on both sides of a switch matter: 0.00001 is written plainly but 1e-7 with
  // an exponent. NaN and the infinities have no JSON form and become null, which also has to be
  // counted as 4 bytes.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {1e-7, "1e-7"},
      {0.00001, "0.00001"},
      {1e16, "1e+16"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {73.5, "73.5"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_text(c.value), c.text) << c.text;
    EXPECT_EQ(count_of([&](auto& w) { w.number(c.value); }), std::string(c.text).size()) << c.text;
  }
}

TEST(JsonWriterNumbers, RandomDoublesReadBackToTheSameBitsAndCountTheSame) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261218);
  std::uint64_t checked = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    // Random bit patterns cover every exponent; every 4th value is a plain
    // decimal fraction, the common case of prices.
    double v = std::bit_cast<double>(rng());
    // Gives 0.0 to 99999.99 with at most two decimals.
    if (i % 4 == 0) v = static_cast<double>(rng() % 10'000'000) / 100.0;
    if (!std::isfinite(v)) continue;
    // Used further down to call write_json_number directly, without a writer, and to compare its
    // text with the writer's.
    char buf[kMaxJsonNumberChars];
    ByteBuffer buffer(64);
    JsonWriter<ByteBuffer> w(buffer);
    w.number(v);
    const std::string_view text = buffer.view();
    const auto back = parse_double(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Compared as bits because == would accept 0.0 for -0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(v)) << text;
    ASSERT_EQ(count_of([v](auto& cw) { cw.number(v); }), text.size()) << text;
    ASSERT_EQ(std::string_view(buf, write_json_number(buf, v)), text);
    ++checked;
  }
  // Guards against a loop that skips nearly everything. About one random pattern in 2048 is not
  // finite, so some 370 of the million values are passed over.
  EXPECT_GT(checked, 900'000u);
}

TEST(JsonWriterText, EscapesControlBytesAndReplacesInvalidUtf8) {
  // Inputs are std::string, so that a zero byte can be given with an explicit length. Invalid
  // UTF-8 is replaced byte by byte and not per sequence: the three bytes of the surrogate give
  // three replacement characters.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"\x1f\x01", "\"\\u001f\\u0001\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},                      // never a UTF-8 byte
      {"a\xC3", "\"a\xEF\xBF\xBD\""},                    // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},      // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of([&](auto& w) { w.string(c.in); }), c.out);
    EXPECT_EQ(count_of([&](auto& w) { w.string(c.in); }), c.out.size());
  }
}

// A byte-at-a-time reference of the string escaping, for the property below.
std::string reference_quoted(const std::string& in) {
  std::string out = "\"";
  // The step is left out of the loop header because a multi-byte sequence advances by its own
  // length.
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80) {
      // The remaining length is passed so that a sequence cut off by the end of the string is not
      // read past it. A result of 0 means invalid: one byte is replaced and the next one is tried
      // as a new start.
      const std::size_t len = utf8_sequence_length(reinterpret_cast<const unsigned char*>(in.data()) + i,
                                                   in.size() - i);
      out += len == 0 ? std::string("\xEF\xBF\xBD") : in.substr(i, len);
      i += len == 0 ? 1 : len;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // Six characters and the terminator fit into 8 bytes. The five short forms win over this
      // general one.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      const char* shortcut = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\b' ? "\\b"
                             : c == '\f' ? "\\f" : nullptr;
      out += shortcut != nullptr ? shortcut : esc;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

TEST(JsonWriterText, LongRandomStringsEscapeAsByteByByte) {
  // Mostly plain text with a special byte here and there, so that the
  // eight-byte blocks are taken whole and broken at every offset.
  std::mt19937_64 rng(99);
  // Holds the parts of a two-byte and a three-byte character, so random neighbours form both
  // complete and broken sequences. 0x7f is there as a control byte that is not escaped.
  const char specials[] = {'"', '\\', '\n', '\x01', '\x1f', '\x7f', '\xC3', '\xA9', '\xE2', '\x82', '\xAC', '\xFF'};
  for (int round = 0; round < 20000; ++round) {
    // Lengths from 0 to 39 cover the empty string, strings shorter than one block and several
    // blocks with a rest.
    std::string in(rng() % 40, 'a');
    for (char& c : in) {
      const auto r = rng() % 16;
      // Twelve of sixteen draws give a plain letter from a to l.
      c = r < 12 ? static_cast<char>('a' + r) : specials[rng() % sizeof specials];
    }
    const std::string written = text_of([&](auto& w) { w.string(in); });
    ASSERT_EQ(written, reference_quoted(in));
    ASSERT_EQ(count_of([&](auto& w) { w.string(in); }), written.size());
  }
}

TEST(JsonWriterStructure, CommasFollowMembersAndItemsOnly) {
  // Puts an empty object between array items and a key after a closed array, the places where a
  // comma is easily lost or doubled. The last key contains a quote and must come out escaped.
  auto body = [](auto& w) {
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.u64(1);
    w.i64(-2);
    w.begin_object();
    w.end_object();
    w.null();
    w.end_array();
    w.key("b");
    w.boolean(false);
    w.key_text("c\"");
    w.string("");
    w.end_object();
  };
  EXPECT_EQ(text_of(body), R"({"a":[1,-2,{},null],"b":false,"c\"":""})");
  EXPECT_EQ(count_of(body), text_of(body).size());
}

TEST(JsonValueObjects, KeysComeOutInByteOrderWhateverTheInsertionOrder) {
  // The order is by byte value: B (0x42), a (0x61), b (0x62), then the two-byte key starting with
  // 0xC3.
  JsonValue ab = JsonValue::object();
  ab.set("b", 1.0).set("a", std::uint64_t{2}).set("B", true).set("\xC3\xA9", nullptr);
  JsonValue ba = JsonValue::object();
  ba.set("\xC3\xA9", nullptr).set("B", true).set("a", std::uint64_t{2}).set("b", 1.0);
  EXPECT_EQ(json_text(ab), "{\"B\":true,\"a\":2,\"b\":1.0,\"\xC3\xA9\":null}");
  EXPECT_EQ(json_text(ab), json_text(ba));
  // A repeated key replaces the value instead of adding a member.
  ab.set("a", std::int64_t{-3});
  // The member keeps its place even though its value changed from unsigned to signed.
  EXPECT_EQ(json_text(ab), "{\"B\":true,\"a\":-3,\"b\":1.0,\"\xC3\xA9\":null}");
}

TEST(JsonWriterBuffer, GrowsPastItsInitialCapacity) {
  // Eight bytes are full after a few numbers, so the buffer has to grow repeatedly while the text
  // already written is kept.
  ByteBuffer buffer(8);
  JsonWriter<ByteBuffer> w(buffer);
  w.begin_array();
  for (int i = 0; i < 1000; ++i) w.number(0.1 * i);
  w.end_array();
  const std::string text = buffer.take();
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
  // The needle stops at 0.2 because 0.1 * 3 is not exactly 0.3 in a double and prints with more
  // digits.
  EXPECT_NE(text.find(",0.1,0.2,"), std::string::npos);
}

}  // namespace
}  // namespace vd::wave_types
