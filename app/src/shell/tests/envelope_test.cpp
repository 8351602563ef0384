// The envelope reader against the full JSON parser: mutated messages are
// either refused with a reason or read exactly as the parser reads them; the
// quick grammar check is sure only of values the parser accepts.
#include "shell/envelope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/mutate.hpp"

namespace vd::shell {
namespace {

using Json = nlohmann::json;

TEST(EnvelopeFuzz, MutatedMessagesAreRefusedOrReadAsTheParserReadsThem) {
  // The fixed seed makes each run draw the same sequence, so a failing text comes back on the next
  // run. Adding or removing a draw from rng changes all the messages after it.
  std::mt19937_64 rng(20261217);
  const std::string seeds[] = {
      R"({"id":7,"kind":"invoke","cmd":"jvr_get_meta","args":{"projectId":1,"a":[1,2.5,"x\"y"]}})",
      R"({"kind":"emit","event":"replay://x","payload":[{"v":null},true],"target":"analysis","id":9})",
      R"( { "id" : 3 , "kind" : "shell" , "op" : "window.show" , "args" : { "label" : "main" } } )",
      R"({"id":4,"kind":"listen","event":"jvr://tick"})",
  };
  // Structural characters, a broken UTF-8 byte, an escaped NUL and 18446744073709551616, one more
  // than an unsigned 64-bit integer can hold.
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "-1", "1.5", "\"id\"", "\"kind\":",
                                  "\\u0000", "\xff", " ", "[[[[", "]]]]", "18446744073709551616"};
  int accepted = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = seeds[rng() % std::size(seeds)];
    vd::testing::mutate_text(text, rng, inserts, 3, 6);
    auto env = read_envelope(text);
    if (!env) {
      EXPECT_FALSE(env.error().message.empty());
      // Even a refusal must carry an id that is JSON by itself. With false as the third argument
      // the parser returns a discarded value instead of throwing.
      EXPECT_FALSE(Json::parse(env.error().id_json, nullptr, false).is_discarded()) << env.error().id_json;
      continue;
    }
    ++accepted;
    const Json whole = Json::parse(text, nullptr, false);
    // A text the parser refuses gives a discarded value, which is no object, so this also catches
    // a message the reader accepted and the parser would not. It must stop here, since at() below
    // needs an object.
    ASSERT_TRUE(whole.is_object()) << text;
    EXPECT_EQ(whole.at("id"), Json(env->id)) << text;
    EXPECT_EQ(whole.at("kind"), Json(env->kind)) << text;
    const char* value_key = env->kind == "emit" ? "payload" : "args";
    // The value is a view into text, not a copy, so both its ends must lie within the message. An
    // empty view stands for an absent member, and the branch below then requires the parser to
    // find none; for other kinds, such as listen, nothing is required.
    if (!env->value.empty()) {
      ASSERT_GE(env->value.data(), text.data());
      ASSERT_LE(env->value.data() + env->value.size(), text.data() + text.size());
      EXPECT_EQ(Json::parse(env->value), whole.at(value_key)) << text;
    } else if (env->kind == "invoke" || env->kind == "shell" || env->kind == "emit") {
      EXPECT_FALSE(whole.contains(value_key)) << text;
    }
  }
  // Without this floor the test could pass by refusing everything: more than a tenth of the 5000
  // rounds must get as far as the comparison.
  EXPECT_GT(accepted, 500);
}

}  // namespace
}  // namespace vd::shell

namespace vd::shell {
namespace {

// The parser's verdict with the same nesting bound as the quick check.
bool parser_accepts(const std::string& text, std::size_t max_depth) {
  // This has to come first: the scan below relies on balanced brackets and closed strings. On a
  // lone "]" the unsigned depth would wrap below zero.
  if (!Json::accept(text)) return false;
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the character after a backslash, so in "x\"[" the escaped quote does not end the
      // string and the bracket is not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // The depth is raised before it is compared, so "[[]]" gives 2 and a bare number 0. Brackets
      // side by side, as in "[[],[]]", also give 2.
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest <= max_depth;
}

TEST(QuickJsonCheck, SureOnlyOfWhatTheParserAccepts) {
  struct Case {
    std::string text;
    bool sure;
  };
  const std::vector<Case> cases = {
      {R"({"a":[1,-2.5e-3,true,false,null,"x\"\\\/\b\f\n\r\t"],"b":{}, "c" : [ ] })", true},
      {"  [ 0 , -0 , 1E+5 , 18446744073709551616 ]\n", true},
      {std::string(4, '[') + std::string(4, ']'), true},
      {std::string(5, '[') + std::string(5, ']'), false},  // past the bound of 4 used here
      {"\"caf\xc3\xa9\"", false},                            // valid, left to the parser
      {R"("\u00e9")", false},                                // valid, left to the parser
      {"1e300", false},                                      // valid, left to the parser
      {"1e400", false},                                      // overflow: the parser refuses it
      {std::string(400, '9'), false},
      {"", false}, {"[1,]", false}, {"{\"a\"}", false}, {"{\"a\":1,}", false}, {"[1 2]", false},
      {"01", false}, {"1.", false}, {".5", false}, {"-", false}, {"+1", false}, {"tru", false},
      {"nul", false}, {"truex", false}, {"[1]]", false}, {"[[1]", false}, {"{1:2}", false},
      {"\"a\tb\"", false}, {"\"\\x\"", false}, {"\"abc", false}, {"1 2", false}, {"[\"\\\"]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The verdict is compared both ways, so a quick check that became sure of more, or of less,
    // than the table says fails here. The parser is asked only about the sure cases, because some
    // of the others are valid JSON too.
    EXPECT_EQ(surely_valid_json(c.text, 4), c.sure);
    if (c.sure) {
      EXPECT_TRUE(parser_accepts(c.text, 4));
    }
  }
}

TEST(QuickJsonCheck, MutatedValuesAreNeverWronglySure) {
  std::mt19937_64 rng(7104);
  // The seed nests 4 deep, through the outer object, the request, the bars and one bar. Under the
  // bound of 6 used below it has two levels to spare, which an inserted "[[[[" can exceed.
  const std::string seed =
      R"({"request":{"projectId":7,"symbol":"X\"Y","bars":[{"timeMs":-1,"open":1.5e2,"ok":true,"n":null}],"e":[[]]}})";
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "-", "1.5", "e9", "0", "\\u0041",
                                  "\xc3\xa9", " ", "[[[[", "]]]]", "1e999", ".", "+"};
  int sure = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = seed;
    vd::testing::mutate_text(text, rng, inserts, 1, 4);
    // Not being sure is never an error, so such texts are dropped without asking the parser. Only
    // a wrong "sure" can fail the loop.
    if (!surely_valid_json(text, 6)) continue;
    ++sure;
    EXPECT_TRUE(parser_accepts(text, 6)) << text;
  }
  EXPECT_GT(sure, 50);
}

}  // namespace
}  // namespace vd::shell

namespace vd::shell {
namespace {

// Large arguments of the page's form: enough bars to be left unchecked.
std::string large_arguments() {
  std::string bars;
  // The size is tested before each bar is added, so the list ends at 80 KiB or just above, at
  // about 1170 bars of some 70 bytes. Times start at 1600000000000 and rise by 60000 a bar.
  for (int i = 0; bars.size() < 80 * 1024; ++i) {
    if (i) bars += ',';
    bars += R"({"timeMs":)" + std::to_string(1600000000000 + 60000LL * i) + R"(,"open":1.25,"high":1.5,"low":1,"close":1.125})";
  }
  return R"({"request":{"timeframe":"1m","bars":[)" + bars + "]}}";
}

void expect_same_refusal(const EnvelopeError& a, const EnvelopeError& b, const std::string& what) {
  EXPECT_EQ(a.message, b.message) << what;
  EXPECT_EQ(a.id_json, b.id_json) << what;
}

// A message read with its large arguments left unchecked comes to what
// read_envelope makes of it: the same envelope, or, once the arguments are
// read again with the message around them, the same refusal or the same
// arguments. Arguments that are one well-formed value are delimited exactly.
void expect_as_read_in_full(const std::string& text, const std::string& what) {
  const auto full = read_envelope(text);
  const auto lean = read_envelope_leaving_arguments(text);
  // A refusal by the lean reading is final, so the full reading must refuse with the same message
  // and id. The reverse is allowed: the lean reading may accept what the full one refuses,
  // provided it marks the arguments unchecked.
  if (!lean) {
    ASSERT_FALSE(full) << what;
    expect_same_refusal(lean.error(), full.error(), what);
    return;
  }
  // Both views point into text, so offsets from its start can be compared, and the message can be
  // cut into the parts before, within and after the arguments.
  const auto at = static_cast<std::size_t>(lean->value.data() - text.data());
  if (lean->value_checked) {
    ASSERT_TRUE(full) << what;
    EXPECT_EQ(static_cast<std::size_t>(full->value.data() - text.data()), at) << what;
  } else {
    const auto reading =
        read_left_arguments(text.substr(0, at), lean->value, text.substr(at + lean->value.size()));
    if (!full) {
      ASSERT_TRUE(reading.refusal) << what;
      expect_same_refusal(*reading.refusal, full.error(), what);
      return;
    }
    EXPECT_FALSE(reading.refusal) << what;
    // An unset reading.value means that the span the lean reading delimited stands as it is; a set
    // one replaces it. Either way the result must equal the full reading's value, character for
    // character.
    EXPECT_EQ(reading.value.value_or(std::string(lean->value)), full->value) << what;
    // When the delimited span is already one well-formed value, a replacement would show that it
    // had been cut in the wrong place.
    if (Json::accept(lean->value)) {
      EXPECT_FALSE(reading.value) << what;
    }
  }
  EXPECT_EQ(lean->id, full->id) << what;
  EXPECT_EQ(lean->kind, full->kind) << what;
  EXPECT_EQ(lean->name, full->name) << what;
  // Unchecked arguments were compared above, after the second reading. Here the lean span could
  // still differ from the full one, so only a checked value is compared directly.
  if (lean->value_checked) {
    EXPECT_EQ(lean->value, full->value) << what;
  }
}

TEST(EnvelopeLeavingArguments, ComesToWhatTheFullReadingMakesOfTheMessage) {
  const std::string args = large_arguments();
  // The id stands after the arguments in this form. The cases below that put an id before them
  // expect the arguments not to be left unchecked, however large they are.
  const std::string head = R"({"kind":"invoke","cmd":"jvr_compute_chan_v1","args":)";
  const std::string tail = R"(,"id":7})";
  // The text ends in "]}}", so dropping one brace leaves the outer object open. A case can then
  // add a member beside "request" and close it again, or leave it unclosed.
  const std::string inner = args.substr(0, args.size() - 1);  // without its closing brace
  struct Case {
    const char* name;
    std::string text;
    bool left;  // the arguments are left unchecked
  };
  const std::vector<Case> cases = {
      {"the page's form", head + args + tail, true},
      {"white space around the arguments", head + " \n" + args + "\t " + tail, true},
      {"an id with a leading zero", head + args + R"(,"id":07})", false},
      {"an id above u64", head + args + R"(,"id":18446744073709551616})", false},
      {"the id first", R"({"id":7,"kind":"invoke","cmd":"c","args":)" + args + "}", false},
      {"an id before the arguments too", R"({"id":7,"kind":"invoke","cmd":"c","args":)" + args + tail, false},
      {"small arguments", head + R"({"a":1})" + tail, false},
      {"a shell operation", R"({"kind":"shell","op":"window.show","args":)" + args + tail, false},
      {"an escaped key before the arguments", R"({"kind":"invoke","c\u006dd":"c","args":)" + args + tail, false},
      {"members going on inside the arguments", head + args + R"(,"other":[1,2])" + tail, true},
      {"the id inside the arguments", head + args + R"(,"id":5)" + tail, true},
      {"the arguments unclosed", head + inner + tail, true},
      {"the arguments too deep", head + std::string(200, '[') + args + std::string(200, ']') + tail, true},
      {"raw UTF-8 in the arguments", head + inner + ",\"s\":\"\xc3\xa9\"}" + tail, true},
      {"broken UTF-8 in the arguments", head + inner + ",\"s\":\"\xc3\"}" + tail, true},
      {"a number out of range in the arguments", head + inner + R"(,"n":1e999})" + tail, true},
      {"a second kind inside the arguments", head + args + R"(,"kind":"shell")" + tail, true},
      {"text after the arguments' object", head + args + "x" + tail, true},
      {"a key without its quotes", R"({kind":"invoke","cmd":"c","args":)" + args + tail, false},
      {"a member without a key", R"({"kind":"invoke",1,"args":)" + args + tail, false},
  };
  for (const Case& c : cases) {
    const auto lean = read_envelope_leaving_arguments(c.text);
    // False covers two outcomes, a refused message and one whose arguments were checked at once.
    // Which of them applies is settled by the comparison with the full reading that follows.
    EXPECT_EQ(lean && !lean->value_checked, c.left) << c.name;
    expect_as_read_in_full(c.text, c.name);
  }
  // Random damage to the arguments, and now and then to the message around them.
  std::mt19937_64 rng(20261228);
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "-1", "1.5", "\"id\":",
                                  "\"kind\":", "\\u0000", "\xff", " ", "[[[[", "]]]]", ",\"id\":3", "},{\""};
  for (int round = 0; round < 400; ++round) {
    // Fresh copies each round keep damage from piling up. The three parts are mutated apart, so
    // most rounds damage the large arguments alone.
    std::string a = args, h = head, t = tail;
    vd::testing::mutate_text(a, rng, inserts, 3, 6);
    // One round in five, 80 of the 400, also damages either the head or the tail. The conditional
    // yields the string itself, not a copy, so the change reaches the message built below.
    if (round % 5 == 0) vd::testing::mutate_text(rng() % 2 ? h : t, rng, inserts, 2, 3);
    expect_as_read_in_full(h + a + t, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace vd::shell
