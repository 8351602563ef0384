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
  std::mt19937_64 rng(20261217);
  const std::string seeds[] = {
      R"({"id":7,"kind":"invoke","cmd":"jvr_get_meta","args":{"projectId":1,"a":[1,2.5,"x\"y"]}})",
      R"({"kind":"emit","event":"replay://x","payload":[{"v":null},true],"target":"analysis","id":9})",
      R"( { "id" : 3 , "kind" : "shell" , "op" : "window.show" , "args" : { "label" : "main" } } )",
      R"({"id":4,"kind":"listen","event":"jvr://tick"})",
  };
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "-1", "1.5", "\"id\"", "\"kind\":",
                                  "\\u0000", "\xff", " ", "[[[[", "]]]]", "18446744073709551616"};
  int accepted = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = seeds[rng() % std::size(seeds)];
    vd::testing::mutate_text(text, rng, inserts, 3, 6);
    auto env = read_envelope(text);
    if (!env) {
      EXPECT_FALSE(env.error().message.empty());
      EXPECT_FALSE(Json::parse(env.error().id_json, nullptr, false).is_discarded()) << env.error().id_json;
      continue;
    }
    ++accepted;
    const Json whole = Json::parse(text, nullptr, false);
    ASSERT_TRUE(whole.is_object()) << text;
    EXPECT_EQ(whole.at("id"), Json(env->id)) << text;
    EXPECT_EQ(whole.at("kind"), Json(env->kind)) << text;
    const char* value_key = env->kind == "emit" ? "payload" : "args";
    if (!env->value.empty()) {
      ASSERT_GE(env->value.data(), text.data());
      ASSERT_LE(env->value.data() + env->value.size(), text.data() + text.size());
      EXPECT_EQ(Json::parse(env->value), whole.at(value_key)) << text;
    } else if (env->kind == "invoke" || env->kind == "shell" || env->kind == "emit") {
      EXPECT_FALSE(whole.contains(value_key)) << text;
    }
  }
  EXPECT_GT(accepted, 500);
}

}  // namespace
}  // namespace vd::shell

namespace vd::shell {
namespace {

// The parser's verdict with the same nesting bound as the quick check.
bool parser_accepts(const std::string& text, std::size_t max_depth) {
  if (!Json::accept(text)) return false;
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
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
    EXPECT_EQ(surely_valid_json(c.text, 4), c.sure);
    if (c.sure) {
      EXPECT_TRUE(parser_accepts(c.text, 4));
    }
  }
}

TEST(QuickJsonCheck, MutatedValuesAreNeverWronglySure) {
  std::mt19937_64 rng(7104);
  const std::string seed =
      R"({"request":{"projectId":7,"symbol":"X\"Y","bars":[{"timeMs":-1,"open":1.5e2,"ok":true,"n":null}],"e":[[]]}})";
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "-", "1.5", "e9", "0", "\\u0041",
                                  "\xc3\xa9", " ", "[[[[", "]]]]", "1e999", ".", "+"};
  int sure = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = seed;
    vd::testing::mutate_text(text, rng, inserts, 1, 4);
    if (!surely_valid_json(text, 6)) continue;
    ++sure;
    EXPECT_TRUE(parser_accepts(text, 6)) << text;
  }
  EXPECT_GT(sure, 50);
}

}  // namespace
}  // namespace vd::shell
