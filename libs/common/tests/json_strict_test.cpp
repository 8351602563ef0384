/*
 * Pins down the strict JSON parser, the typed value readers and the record readers built on them,
 * mostly by exact error text, so a reworded message fails here. Text goes through the parser
 * first, which reports a message, a position and sometimes the root member at fault. The readers
 * then take parsed values and return either the value or a plain string error. Record reading has
 * two steps: the members are laid out by key index, then a field reader pulls typed values out of
 * those slots and hands over the result or the first failure at the end.
 */
#include "common/json_strict.hpp"
#include "common/json_members.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vd::json {
namespace {

TEST(ParseStrict, AcceptsOrdinaryDocumentsAndKeepsOrder) {
  // The keys stand as b, a, d, so a container that sorted them would change the dump. The blank
  // after the closing brace shows that trailing whitespace is accepted, while other trailing text
  // is refused in the next test.
  auto j = parse_strict_ordered(R"({"b": 1, "a": [1, 2, {"c": null}], "d": "x"} )");
  ASSERT_TRUE(j) << j.error().display();
  EXPECT_EQ(j->dump(), R"({"b":1,"a":[1,2,{"c":null}],"d":"x"})");
}

TEST(ParseStrict, RejectsBadDocuments) {
  struct Case { const char* text; const char* message_part; std::size_t line; };
  const Case cases[] = {
      {R"({"a": 1, "a": 2})", "duplicate field `a`", 1},
      {"{\n  \"x\": {\"k\": 1,\n \"k\": 2}}", "duplicate field `k`", 3},
      {R"({"a": 1} x)", "", 1},
      {R"({"a": )", "", 1},
      {"", "", 1},
  };
  for (const auto& c : cases) {
    auto r = parse_strict(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().line, c.line) << c.text;
  }
  auto dup = parse_strict(R"({"a": 1, "a": 2})");
  // Columns count from 1 and point at the end of the repeated key: in this text the second `a`
  // opens its quote at column 10 and closes it at column 12.
  EXPECT_EQ(dup.error().display(), "duplicate field `a` at line 1 column 12");
}

TEST(ParseStrict, NamesTheRootMemberAFailureLiesIn) {
  struct Case {
    std::string text;
    std::optional<std::string> member;
  };
  // One bracket pair more than the limit, so the text is well formed and only its depth can make
  // it fail.
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  // A member is named only when the failure lies inside that member's value. A root array has no
  // members to name, so its duplicate gives nothing.
  const Case cases[] = {
      {R"({"request": {"a": 1, "a": 2}})", "request"},
      {R"({"x": 1, "request": [{"k": {"z": 1, "z": 2}}]})", "request"},
      {R"({"request": 1, "request": 2})", std::nullopt},  // the repeat is the root's own
      {R"({"request": {"a": 1} x})", std::nullopt},       // syntax belongs to the whole text
      {R"([{"a": 1, "a": 2}])", std::nullopt},
      {R"({"bars": )" + deep + "}", "bars"},
  };
  for (const auto& c : cases) {
    auto r = parse_strict(c.text);
    ASSERT_FALSE(r) << c.text;
    // The excerpt keeps the deeply nested row from flooding a failure message.
    EXPECT_EQ(r.error().root_member, c.member) << c.text.substr(0, 60);
  }
}

TEST(ReadingErrors, QuoteLongValuesAsAnExcerptWithTheirLength) {
  // The longest text still quoted whole. The expected lengths below put the limit at 256 bytes:
  // one more byte gives 257 and an ellipsis.
  const std::string at_limit(kMaxQuotedBytes, 'a');
  EXPECT_EQ(quote_excerpt("1h"), "`1h`");
  EXPECT_EQ(quote_excerpt(at_limit), "`" + at_limit + "`");
  EXPECT_EQ(quote_excerpt(at_limit + "b"), "`" + at_limit + "\u2026` (257 bytes)");
  // The JSON form escapes the inner quote, while the excerpt form above wraps the text in
  // backticks.
  EXPECT_EQ(quote_json_string("x\"y"), "\"x\\\"y\"");
  EXPECT_EQ(quote_json_string(at_limit + "bc"), "\"" + at_limit + "\u2026\" (258 bytes)");
  // A cut never splits a character: the two-byte one straddling the limit goes.
  const std::string wide = std::string(kMaxQuotedBytes - 1, 'a') + "\u00e9" + "tail";
  // Here 255 letters, a two-byte character and "tail" make 261 bytes. A cut at 256 would keep half
  // of the character, so the excerpt ends at 255, while the stated length is still that of the
  // whole text.
  EXPECT_EQ(quote_excerpt(wide), "`" + std::string(kMaxQuotedBytes - 1, 'a') + "\u2026` (" +
                              std::to_string(wide.size()) + " bytes)");
  // The sum is 255 kept bytes, 2 quotes, 3 bytes for the ellipsis in UTF-8, and the length note.
  EXPECT_EQ(quote_json_string(wide).size(), kMaxQuotedBytes - 1 + 2 + 3 + std::string(" (261 bytes)").size());
  // The readers' own texts quote through it.
  const Json huge = std::string(10 * 1024 * 1024, 'h');
  const std::string refused = invalid_type(huge, "u64");
  // Leaves room for the 256 quoted bytes and the words around them, but not for a message that
  // grows with the value.
  EXPECT_LT(refused.size(), 400u);
  EXPECT_TRUE(refused.ends_with("\u2026\" (10485760 bytes), expected u64")) << refused.substr(refused.size() - 60);
  // Both keys are the same 100000 letters, so the parser's own duplicate message has to shorten a
  // key as the readers shorten a value.
  std::string dup_text = R"({"request": {")" + std::string(100'000, 'k') + R"(": 1, ")" + std::string(100'000, 'k') + R"(": 2}})";
  const auto dup = parse_strict(dup_text);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `" + std::string(kMaxQuotedBytes, 'k') + "\u2026` (100000 bytes)");
}

TEST(ParseStrict, BoundsNesting) {
  std::string deep(kMaxDepth + 1, '[');
  deep += std::string(kMaxDepth + 1, ']');
  auto r = parse_strict(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(ReadValue, TextsForWrongKinds) {
  struct Case { Json value; std::string u64, str; };
  // For u64, -1 is an invalid value because it is an integer out of range, whereas 1.5 is an
  // invalid type because it is no integer at all.
  const Case cases[] = {
      {Json("7"), "invalid type: string \"7\", expected u64", ""},
      {Json(1.5), "invalid type: floating point `1.5`, expected u64", "invalid type: floating point `1.5`, expected a string"},
      {Json(-1), "invalid value: integer `-1`, expected u64", "invalid type: integer `-1`, expected a string"},
      {Json(nullptr), "invalid type: null, expected u64", "invalid type: null, expected a string"},
      {Json::array(), "invalid type: sequence, expected u64", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto u = read_u64(c.value);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), c.u64);
    // An empty text marks a value that does read as a string, so there is no error to compare.
    if (!c.str.empty()) {
      EXPECT_EQ(read_string(c.value).error(), c.str);
    }
  }
  // The largest u64 has to come back exactly; a detour through a double would round it. The next
  // line takes 2^32, the first value too large for u32.
  EXPECT_EQ(*read_u64(Json(18446744073709551615ULL)), 18446744073709551615ULL);
  EXPECT_EQ(read_u32(Json(4294967296ULL)).error(), "invalid value: integer `4294967296`, expected u32");
  // An integer is accepted where a floating point number is wanted, though not the other way
  // round.
  EXPECT_EQ(*read_f64(Json(3)), 3.0);
  EXPECT_EQ(missing_field("projectId"), "missing field `projectId`");
}

// The member readers: required, optional (absent or null), and the form that
// names the member a bad value stands in.
TEST(ReadMembers, RequiredOptionalAndNamedByTable) {
  const Json doc = Json::parse(R"({"n":3,"s":"x","z":null,"bad":"3","list":["a","b"],"mixed":["a",1]})");
  struct Case {
    const char* key;
    std::string required;  // the value as text, or the error
    std::string optional;
    std::string named;
  };
  // One printer for plain and optional results. The `requires` test holds only when the value has
  // `has_value`, and then two dereferences are needed: one for the result, one for the optional.
  auto text_of = [](const auto& r) -> std::string {
    if (!r) return "error: " + r.error();
    if constexpr (requires { r->has_value(); }) {
      return r->has_value() ? std::to_string(**r) : std::string("nothing");
    } else {
      return std::to_string(*r);
    }
  };
  // Null counts as absent only for the optional reader, and a wrong kind fails in all three. The
  // named form adds the field to a value's error, but leaves the missing-field text alone since it
  // already names it.
  const Case cases[] = {
      {"n", "3", "3", "3"},
      {"missing", "error: missing field `missing`", "nothing", "error: missing field `missing`"},
      {"z", "error: invalid type: null, expected u64", "nothing", "error: invalid type: null, expected u64 for field `z`"},
      {"bad", "error: invalid type: string \"3\", expected u64", "error: invalid type: string \"3\", expected u64",
       "error: invalid type: string \"3\", expected u64 for field `bad`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(text_of(read_required_member<std::uint64_t>(doc, c.key, read_u64)), c.required);
    EXPECT_EQ(text_of(read_optional_member<std::uint64_t>(doc, c.key, read_u64)), c.optional);
    EXPECT_EQ(text_of(read_required_named<std::uint64_t>(doc, c.key, read_u64)), c.named);
  }
  EXPECT_EQ(text_of(read_optional_named<std::uint64_t>(doc, "z", read_u64)), "nothing");
  EXPECT_EQ(read_required_member(doc, "list", read_string_list).value(), (std::vector<std::string>{"a", "b"}));
  // A bad element gives the element's own error, without its index; a value that is no array, as
  // on the next line, is refused as a whole.
  EXPECT_EQ(read_required_member(doc, "mixed", read_string_list).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_required_member(doc, "s", read_string_list).error(), "invalid type: string \"x\", expected a sequence");
}

// A record as an object or as an array of its fields in order, read by each
// form's rules: unknown keys refused or skipped, a short array refused or
// read as trailing fields absent, a long one named either way.
TEST(RecordFields, ReadsBothFormsByTheirRules) {
  static constexpr std::string_view kKeys[] = {"a", "b", "c"};
  struct Case {
    const char* text;
    RecordForm form;
    const char* expected;  // the present fields by index, or the error
  };
  // With `least_elements` at 1, two elements pass and the third slot stays empty, but zero
  // elements are still refused, with the full count of 3 in the message. Four elements fail under
  // either form, and `long_names_length` only picks the wording.
  const Case cases[] = {
      {R"({"c": 3, "a": 1})", {}, "1 - 3"},
      {R"([1, 2, 3])", {}, "1 2 3"},
      {R"({"a": 1, "x": 0})", {}, "error: unknown field `x`, expected one of `a`, `b`, `c`"},
      {R"({"a": 1, "x": 0})", {.ignore_unknown = true}, "1 - -"},
      {R"([1, 2])", {}, "error: invalid length 2, expected struct R with 3 elements"},
      {R"([1, 2])", {.least_elements = 1}, "1 2 -"},
      {R"([])", {.least_elements = 1}, "error: invalid length 0, expected struct R with 3 elements"},
      {R"([1, 2, 3, 4])", {}, "error: invalid length 4, expected fewer elements in array"},
      {R"([1, 2, 3, 4])", {.long_names_length = true}, "error: invalid length 4, expected struct R with 3 elements"},
      {R"("abc")", {}, "error: invalid type: string \"abc\", expected struct R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Json doc = Json::parse(c.text);
    auto f = record_fields(doc, "struct R", kKeys, c.form);
    std::string got;
    if (!f) {
      got = "error: " + f.error();
    } else {
      // Slots follow the order of the keys, not of the text: `c` before `a` still prints as "1 -
      // 3". A null pointer means the field is absent.
      for (const Json* m : *f) got += (got.empty() ? "" : " ") + (m ? m->dump() : std::string("-"));
    }
    EXPECT_EQ(got, c.expected);
  }
  static constexpr std::string_view kTwo[] = {"a", "b"};
  // With exactly two keys the message joins them with "or" instead of listing them after "one of".
  EXPECT_EQ(record_fields(Json::parse(R"({"z": 1})"), "struct R", kTwo).error(),
            "unknown field `z`, expected `a` or `b`");
}

// Each field kind on absent, null, a value and a bad value; the first failure
// in declaration order is the record's.
TEST(FieldReader, ReadsEachKindAndKeepsTheFirstFailure) {
  static constexpr std::string_view kKeys[] = {"n"};
  struct Case {
    const char* text;
    const char* required;
    const char* with_default;
    const char* or_default;
    const char* optional;
  };
  // The default and the or-default kinds differ only on an explicit null: the first refuses it,
  // the second keeps the 7.
  const Case cases[] = {
      {R"({})", "error: missing field `n`", "7", "7", "none"},
      {R"({"n": null})", "error: invalid type: null, expected u64", "error: invalid type: null, expected u64", "7",
       "none"},
      {R"({"n": 3})", "3", "3", "3", "3"},
      {R"({"n": "3"})", "error: invalid type: string \"3\", expected u64",
       "error: invalid type: string \"3\", expected u64", "error: invalid type: string \"3\", expected u64",
       "error: invalid type: string \"3\", expected u64"},
  };
  auto text_of = [](const Result<std::uint64_t, std::string>& r) {
    return r ? std::to_string(*r) : "error: " + r.error();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Json doc = Json::parse(c.text);
    // Each call gets a new reader, since a failure sticks to the reader until `finish`. The
    // variable starts at 7, so a 7 in the result means the field left it untouched.
    auto read = [&](auto field) {
      FieldReader r(record_fields(doc, "struct R", kKeys).value(), kKeys);
      std::uint64_t n = 7;
      field(r, n);
      return text_of(r.finish(std::uint64_t{n}));
    };
    EXPECT_EQ(read([](FieldReader& r, std::uint64_t& n) { r.required(0, n, read_u64); }), c.required);
    EXPECT_EQ(read([](FieldReader& r, std::uint64_t& n) { r.with_default(0, n, read_u64); }), c.with_default);
    EXPECT_EQ(read([](FieldReader& r, std::uint64_t& n) { r.or_default(0, n, read_u64); }), c.or_default);
    FieldReader r(record_fields(doc, "struct R", kKeys).value(), kKeys);
    std::optional<std::uint64_t> o;
    r.optional(0, o, read_u64);
    auto done = r.finish(std::optional<std::uint64_t>(o));
    // The outer test is for a failed record, the inner one for a field that was absent or null.
    EXPECT_EQ(!done ? "error: " + done.error() : (*done ? std::to_string(**done) : std::string("none")), c.optional);
  }

  static constexpr std::string_view kPair[] = {"a", "b"};
  const Json doc = Json::parse(R"({"a": "x", "b": "y"})");
  FieldReader r(record_fields(doc, "struct R", kPair).value(), kPair);
  std::uint64_t a = 0, b = 0;
  // Both fields are bad, and neither call reports it directly. Only `finish` does, and the "x" in
  // its text proves that the earlier failure was kept.
  r.required(0, a, read_u64);
  r.required(1, b, read_bool);
  EXPECT_EQ(r.finish(std::move(a)).error(), "invalid type: string \"x\", expected u64");
}

}  // namespace
}  // namespace vd::json
