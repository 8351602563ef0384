// The envelope reader against the full JSON parser: mutated messages are
// either refused with a reason or read exactly as the parser reads them.
#include "shell/envelope.hpp"

#include <gtest/gtest.h>

#include <random>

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
