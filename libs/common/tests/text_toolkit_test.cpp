// The byte-level helpers every module shares: UTF-8 checks and repair, hex
// text, SHA-256, JSON string escaping, percent-encoding and the
// assign-or-return macro.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ed25519.hpp"
#include "common/hex.hpp"
#include "common/json_string.hpp"
#include "common/percent_encode.hpp"
#include "common/quoted_text.hpp"
#include "common/result.hpp"
#include "common/sha256.hpp"
#include "common/utf8.hpp"

namespace vd {
namespace {

using namespace std::string_view_literals;

// One input with what both functions must give for it: the verdict of is_valid_utf8 and the text
// from utf8_lossy. In valid rows lossy equals bytes, so repair must leave good text untouched. The
// views come from sv literals, which keep a zero byte inside the text.
struct Utf8Case {
  const char* name;
  std::string_view bytes;
  bool valid;
  std::string_view lossy;
};

// Repair writes one U+FFFD (EF BF BD) for each byte that fits no sequence, not one for the whole
// broken sequence: the surrogate ED A0 80 becomes three marks. A good byte in between survives, so
// E4 41 AD gives mark, "A", mark. That last expected literal is split before the "A" because a hex
// escape takes every hex digit that follows, and \xBDA would be read as a single escape.
const Utf8Case kUtf8Cases[] = {
    {"empty", ""sv, true, ""sv},
    {"ascii with nul", "a\0b"sv, true, "a\0b"sv},
    {"two bytes", "\xC3\xA9"sv, true, "\xC3\xA9"sv},
    {"three bytes", "\xE4\xB8\xAD"sv, true, "\xE4\xB8\xAD"sv},
    {"four bytes, highest scalar", "\xF4\x8F\xBF\xBF"sv, true, "\xF4\x8F\xBF\xBF"sv},
    {"stray continuation", "a\x80z"sv, false, "a\xEF\xBF\xBDz"sv},
    {"overlong two bytes", "\xC0\xAF"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"overlong three bytes", "\xE0\x80\xAF"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF"sv, false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"surrogate", "\xED\xA0\x80"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"lead byte F5", "\xF5\x80"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"cut at the end", "ab\xE4\xB8"sv, false, "ab\xEF\xBF\xBD\xEF\xBF\xBD"sv},
    {"bad byte inside a sequence", "\xE4\x41\xAD"sv, false, "\xEF\xBF\xBD" "A\xEF\xBF\xBD"sv},
};

TEST(CommonUtf8, ValidityAndRepairByTable) {
  for (const Utf8Case& c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
  }
}

TEST(CommonUtf8, SequenceLengthAtAnOffset) {
  // Sequences start at offsets 0 (one byte), 1 (two), 3 (three) and 6 (four), and the lone FF sits
  // at 10. A length of 0 means that no valid sequence starts at the offset, so a caller stepping
  // by the result must handle 0 itself or it would never advance.
  const std::string_view s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xFF";
  EXPECT_EQ(utf8_sequence_length(s, 0), 1u);
  EXPECT_EQ(utf8_sequence_length(s, 1), 2u);
  EXPECT_EQ(utf8_sequence_length(s, 3), 3u);
  EXPECT_EQ(utf8_sequence_length(s, 6), 4u);
  EXPECT_EQ(utf8_sequence_length(s, 10), 0u);
  EXPECT_EQ(utf8_sequence_length(s, 2), 0u);  // a continuation byte starts nothing
}

TEST(CommonHex, LowerCaseDigitsHighNibbleFirst) {
  const std::array<std::uint8_t, 5> bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(hex_text(bytes), "000fa0ff5c");
  EXPECT_EQ(hex_text(""sv), "");
  std::string out = "id:";
  // The count is in bytes, so 2 adds four digits, and they go after the text already in the
  // string.
  append_hex(out, bytes.data(), 2);
  EXPECT_EQ(out, "id:000f");
  char buf[4];
  // The return value points just past the last digit, which lets calls be chained. The buffer has
  // room for exactly two digits per byte and no terminator, hence the explicit length when it is
  // read back.
  EXPECT_EQ(write_hex(buf, bytes.data() + 2, 2), buf + 4);
  EXPECT_EQ(std::string_view(buf, 4), "a0ff");
}

// The width is fixed at 16 with leading zeros kept, most significant digit first, so the texts
// sort in the same order as the numbers.
TEST(CommonHex, SixteenDigitsOfANumber) {
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0x0123456789abcdefULL), "0123456789abcdef");
  EXPECT_EQ(hex16(~0ULL), "ffffffffffffffff");
}

TEST(CommonHex, ReadsEitherCaseAndRefusesAnythingElse) {
  EXPECT_EQ(from_hex("00aBfF"), (std::vector<unsigned char>{0x00, 0xab, 0xff}));
  // Empty text is a success holding no bytes, which differs from the empty optional that bad input
  // gives.
  EXPECT_EQ(from_hex(""), std::vector<unsigned char>{});
  // "a" and "abc" fail for their odd length; "0g" and "0 " have an even length and fail on a
  // character that is no hex digit, a trailing space included.
  for (std::string_view bad : {"a", "0g", "0 ", "abc"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(from_hex(bad).has_value());
  }
}

// The first test vector of RFC 8032 (empty message), then the same key and
// signature with one bit changed, a message that was not signed and wrong sizes.
TEST(CommonEd25519, ChecksTheSignatureOfTheKey) {
  const auto key = *vd::from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const auto sig = *vd::from_hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_EQ(vd::ed25519_check(key, "", sig), vd::SignatureCheck::Valid);
  EXPECT_EQ(vd::ed25519_check(key, "x", sig), vd::SignatureCheck::Mismatch);
  auto flipped = sig;
  flipped[10] ^= 0x01;
  EXPECT_EQ(vd::ed25519_check(key, "", flipped), vd::SignatureCheck::Mismatch);
  // A signature of the wrong size counts as Mismatch, the same as a wrong one, while a key of the
  // wrong size has its own result, BadKey.
  EXPECT_EQ(vd::ed25519_check(key, "", std::span(sig).first(63)), vd::SignatureCheck::Mismatch);
  EXPECT_EQ(vd::ed25519_check(std::span(key).first(31), "", sig), vd::SignatureCheck::BadKey);
}

TEST(CommonSha256, KnownDigests) {
  struct Case {
    std::string_view text;
    std::string_view hex;
  };
  // The third text is 56 bytes long. With the one padding byte and the eight length bytes it needs
  // 65, more than a 64-byte block, so the padding must run into a second block.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sha256_hex(c.text), c.hex);
    EXPECT_EQ(hex_text(sha256(c.text)), c.hex);
    Sha256 h;
    // Feeding one byte per call checks that the digest depends only on the bytes and not on how
    // they were cut into updates.
    for (char ch : c.text) h.update(std::string_view(&ch, 1));
    EXPECT_EQ(h.finish_hex(), c.hex);
  }
}

TEST(CommonSha256, StreamedPiecesEqualTheOneShotDigest) {
  Sha256 h;
  h.update_byte('a');
  // Only the low three bytes are hashed, as 00 01 02; the higher 03 and 04 are dropped.
  h.update_le(0x0403020100ULL, 3);  // three bytes, little-endian
  h.update_u64_le(7);
  // The prefix is the length as eight little-endian bytes, here 02 and seven zeros, followed by
  // the text itself.
  h.update_prefixed("xy");
  const std::array<std::byte, 2> raw{std::byte{0xfe}, std::byte{0x00}};
  h.update(std::span<const std::byte>(raw));
  // The same 24 bytes laid out by hand. Each piece with zero bytes passes its length, since a
  // std::string built from a plain literal stops at the first zero.
  const std::string bytes = std::string("a\x00\x01\x02", 4) + std::string("\x07\0\0\0\0\0\0\0", 8) +
                            std::string("\x02\0\0\0\0\0\0\0", 8) + "xy" + std::string("\xfe\x00", 2);
  std::string out = "sha:";
  h.finish_hex_into(out);
  EXPECT_EQ(out, "sha:" + sha256_hex(bytes));

  // After a finish, reset brings the object back to its starting state, so the next digest owes
  // nothing to the earlier bytes.
  h.reset();
  h.update("abc");
  EXPECT_EQ(h.finish(), sha256("abc"));
}

// The two expected forms differ only for \b, \f, \n, \r and \t, which have a short escape in JSON.
// Both forms include the surrounding quotes.
struct EscapeCase {
  const char* name;
  std::string_view text;
  std::string_view short_form;
  std::string_view unicode_form;
};

// In the invalid row C3 opens a two-byte sequence but "(" cannot continue it, so C3 becomes U+FFFD
// and "(" is kept. In the last row a special byte comes right after each run of eight plain ones,
// where code that scans eight bytes at a time could lose or misplace it.
const EscapeCase kEscapeCases[] = {
    {"plain", "hello world, a long plain run", "\"hello world, a long plain run\"",
     "\"hello world, a long plain run\""},
    {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
    {"short control forms", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\"\\u0008\\u000c\\u000a\\u000d\\u0009\""},
    {"other controls lower-case", "\x01\x1f"sv, "\"\\u0001\\u001f\"", "\"\\u0001\\u001f\""},
    {"nul", "a\0b"sv, "\"a\\u0000b\"", "\"a\\u0000b\""},
    {"slash and DEL kept", "/\x7f", "\"/\x7f\"", "\"/\x7f\""},
    {"valid UTF-8 kept", "\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"",
     "\"\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
    {"invalid bytes each U+FFFD", "x\xFF\xC3(", "\"x\xEF\xBF\xBD\xEF\xBF\xBD(\"", "\"x\xEF\xBF\xBD\xEF\xBF\xBD(\""},
    {"escape after an eight-byte run", "abcdefgh\"ijklmnop\n", "\"abcdefgh\\\"ijklmnop\\n\"",
     "\"abcdefgh\\\"ijklmnop\\u000a\""},
};

TEST(CommonJsonString, EscapesByTable) {
  using json_text::ControlEscapes;
  for (const EscapeCase& c : kEscapeCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_text::quoted(c.text), c.short_form);
    EXPECT_EQ(json_text::quoted(c.text, ControlEscapes::Unicode), c.unicode_form);
    std::string out = "[";
    json_text::append_quoted(out, c.text);
    EXPECT_EQ(out, "[" + std::string(c.short_form));
  }
}

// Any sink with put and write gets the same bytes.
TEST(CommonJsonString, WritesIntoAnySink) {
  // The least a sink needs: put for one character and write for a run. It counts bytes and stores
  // none, so this test compares lengths only; the nul row, three bytes in, must count 10: two
  // quotes, two letters and a six-byte escape.
  struct Counter {
    std::size_t n = 0;
    void put(char) { ++n; }
    void write(std::string_view s) { n += s.size(); }
  };
  for (const EscapeCase& c : kEscapeCases) {
    SCOPED_TRACE(c.name);
    Counter counter;
    json_text::write_quoted(counter, c.text);
    EXPECT_EQ(counter.n, c.short_form.size());
  }
}

TEST(CommonDisplayQuoted, MessageFormByTable) {
  struct Case {
    std::string_view text;
    std::string_view braced;
    std::string_view backslash0;
  };
  const Case cases[] = {
      {"plain", "\"plain\"", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\"", "\"\\n\\r\\t\""},
      {"\x01\x1f\x7f\b", "\"\\u{1}\\u{1f}\\u{7f}\\u{8}\"", "\"\\u{1}\\u{1f}\\u{7f}\\u{8}\""},
      {"a\0b"sv, "\"a\\u{0}b\"", "\"a\\0b\""},
      {"\xe6\xb3\xa2\xff", "\"\xe6\xb3\xa2\xff\"", "\"\xe6\xb3\xa2\xff\""},  // bytes kept, UTF-8 or not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.braced);
    EXPECT_EQ(display_quoted(c.text), c.braced);
    EXPECT_EQ(display_quoted(c.text, NulForm::Backslash0), c.backslash0);
  }
}

// Each group of bytes against each set: the URL parser's parts leave the bytes
// that shape them ("/" in a path, "&" and "=" in a query), one form value
// encodes them all.
TEST(CommonPercentEncode, EachPartsSetByTable) {
  struct Case {
    std::string_view text;
    std::string_view fragment, query, special_query, path, userinfo, form_value;
  };
  // Every set but FormValue leaves "%" alone, so text that is already escaped passes through
  // unchanged, while FormValue turns "%20" into "%2520". FormValue is also the one that writes a
  // space as "+". SpecialQuery differs from Query only in the apostrophe.
  const Case cases[] = {
      {" \"<>`", "%20%22%3C%3E%60", "%20%22%3C%3E`", "%20%22%3C%3E`", "%20%22%3C%3E%60", "%20%22%3C%3E%60",
       "+%22%3C%3E%60"},
      {"#'", "#'", "%23'", "%23%27", "%23'", "%23'", "%23%27"},
      {"?^{}", "?^{}", "?^{}", "?^{}", "%3F%5E%7B%7D", "%3F%5E%7B%7D", "%3F%5E%7B%7D"},
      {"/:;=@[\\]|", "/:;=@[\\]|", "/:;=@[\\]|", "/:;=@[\\]|", "/:;=@[\\]|", "%2F%3A%3B%3D%40%5B%5C%5D%7C",
       "%2F%3A%3B%3D%40%5B%5C%5D%7C"},
      {"$%&+,!()~", "$%&+,!()~", "$%&+,!()~", "$%&+,!()~", "$%&+,!()~", "$%&+,!()~", "%24%25%26%2B%2C%21%28%29%7E"},
      {"*-._aZ9", "*-._aZ9", "*-._aZ9", "*-._aZ9", "*-._aZ9", "*-._aZ9", "*-._aZ9"},
      {"\x01\x7F\xC3\xA9", "%01%7F%C3%A9", "%01%7F%C3%A9", "%01%7F%C3%A9", "%01%7F%C3%A9", "%01%7F%C3%A9",
       "%01%7F%C3%A9"},
      {"a\0b"sv, "a%00b", "a%00b", "a%00b", "a%00b", "a%00b", "a%00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_encode(c.text, PercentSet::Fragment), c.fragment);
    EXPECT_EQ(percent_encode(c.text, PercentSet::Query), c.query);
    EXPECT_EQ(percent_encode(c.text, PercentSet::SpecialQuery), c.special_query);
    EXPECT_EQ(percent_encode(c.text, PercentSet::Path), c.path);
    EXPECT_EQ(percent_encode(c.text, PercentSet::Userinfo), c.userinfo);
    EXPECT_EQ(percent_encode(c.text, PercentSet::FormValue), c.form_value);
  }
}

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

// Needs at least two characters, because s[0] and s[1] are read without a length check; later ones
// are ignored. The first bad digit ends the function, so "xy" would report only "x".
Result<int, std::string> two_digits(std::string_view s) {
  // The first argument may be a declaration, as here, or a variable that already exists, as with
  // low below.
  VD_ASSIGN_OR_RETURN(const int high, parse_digit(s[0]));
  int low = 0;
  VD_ASSIGN_OR_RETURN(low, parse_digit(s[1]));
  return high * 10 + low;
}

Result<std::string, std::string> moved_text(bool ok) {
  auto make = [ok]() -> Result<std::string, std::string> {
    if (!ok) return unexpected(std::string("no text"));
    // A hundred characters exceed the inline buffer of the common std::string implementations, so
    // the text lives on the heap and moving it hands over that storage.
    return std::string(100, 'x');
  };
  VD_ASSIGN_OR_RETURN(auto text, make());
  VD_ASSIGN_OR_RETURN(auto again, make());  // a second use in one scope
  return text + again;
}

TEST(CommonAssignOrReturn, BindsTheValueOrReturnsTheError) {
  EXPECT_EQ(two_digits("42").value(), 42);
  EXPECT_EQ(two_digits("x2").error(), "not a digit: x");
  EXPECT_EQ(two_digits("4y").error(), "not a digit: y");
  EXPECT_EQ(moved_text(true).value().size(), 200u);
  EXPECT_EQ(moved_text(false).error(), "no text");
}

}  // namespace
}  // namespace vd
