#include <gtest/gtest.h>

#include "project/record.hpp"

namespace vd::project {
namespace {

// One record whose trade log holds the given JSON array text.
Result<ProjectDiskState, RecordReadError> read_log(const std::string& log) {
  return ProjectDiskState::deserialize(R"({"tickbinPath":"x","tradeLog":)" + log + "}");
}

std::string write_action(const TradeAction& a, JsonLayout layout = JsonLayout::Compact) {
  JsonWriter w(layout);
  serialize_trade_action(w, a);
  return *std::move(w).finish();
}

TEST(TradeActionRecord, EveryVariantWritesItsKeysInOrderAndReadsBack) {
  const std::pair<TradeAction, const char*> cases[] = {
      {{TradeAction::PlaceMarket{1, Side::Buy, 1.0, -5}},
       R"({"type":"placeMarket","cursor":1,"side":"buy","volume":1.0,"createdAtNs":-5})"},
      {{TradeAction::PlaceProtectedMarket{2, Side::Sell, 0.5, 1.1, std::nullopt, 7}},
       R"({"type":"placeProtectedMarket","cursor":2,"side":"sell","volume":0.5,"sl":1.1,"tp":null,"createdAtNs":7})"},
      {{TradeAction::PlaceProtectedLimit{3, Side::Buy, 1.0, 1.2, std::nullopt, 1.3, 0}},
       R"({"type":"placeProtectedLimit","cursor":3,"side":"buy","volume":1.0,"limitPrice":1.2,"sl":null,"tp":1.3,"createdAtNs":0})"},
      {{TradeAction::PlaceProtectedStop{4, Side::Sell, 2.0, 1.4, 1.5, 1.0, 9}},
       R"({"type":"placeProtectedStop","cursor":4,"side":"sell","volume":2.0,"stopPrice":1.4,"sl":1.5,"tp":1.0,"createdAtNs":9})"},
      {{TradeAction::PlaceLimit{5, Side::Buy, 0.01, 1.08, 1}},
       R"({"type":"placeLimit","cursor":5,"side":"buy","volume":0.01,"limitPrice":1.08,"createdAtNs":1})"},
      {{TradeAction::PlaceLinkedLimit{6, Side::Buy, 1.0, 1.0, 42, 2}},
       R"({"type":"placeLinkedLimit","cursor":6,"side":"buy","volume":1.0,"limitPrice":1.0,"linkedPosition":42,"createdAtNs":2})"},
      {{TradeAction::PlaceStop{7, Side::Sell, 1.0, 0.9, 3}},
       R"({"type":"placeStop","cursor":7,"side":"sell","volume":1.0,"stopPrice":0.9,"createdAtNs":3})"},
      {{TradeAction::PlaceLinkedStop{8, Side::Sell, 1.0, 0.9, 43, 4}},
       R"({"type":"placeLinkedStop","cursor":8,"side":"sell","volume":1.0,"stopPrice":0.9,"linkedPosition":43,"createdAtNs":4})"},
      {{TradeAction::Cancel{9, 11}}, R"({"type":"cancel","cursor":9,"orderId":11})"},
      {{TradeAction::SetOcoPair{10, 12, 13}}, R"({"type":"setOcoPair","cursor":10,"a":12,"b":13})"},
      {{TradeAction::ClearOcoPair{11, 13, 12}}, R"({"type":"clearOcoPair","cursor":11,"a":13,"b":12})"},
      {{TradeAction::ModifyOrder{12, 14, 1.5}}, R"({"type":"modifyOrder","cursor":12,"orderId":14,"price":1.5})"},
      {{TradeAction::ReplaceSl{13, 15, 1e-7, 5}},
       R"({"type":"replaceSl","cursor":13,"positionId":15,"price":1e-7,"createdAtNs":5})"},
      {{TradeAction::ReplaceTp{14, 16, 2.0, 6}},
       R"({"type":"replaceTp","cursor":14,"positionId":16,"price":2.0,"createdAtNs":6})"},
      {{TradeAction::CloseAll{15, std::nullopt, 7}}, R"({"type":"closeAll","cursor":15,"positionId":null,"createdAtNs":7})"},
      {{TradeAction::ClosePartial{18446744073709551615ULL, 17, 0.3, -9223372036854775807LL - 1}},
       R"({"type":"closePartial","cursor":18446744073709551615,"positionId":17,"volume":0.3,"createdAtNs":-9223372036854775808})"},
  };
  std::string log = "[";
  std::vector<TradeAction> all;
  for (const auto& [action, text] : cases) {
    EXPECT_EQ(write_action(action), text);
    log += (all.empty() ? "" : ",") + std::string(text);
    all.push_back(action);
  }
  log += "]";
  auto r = read_log(log);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->trade_log, all);
  EXPECT_EQ(write_action(cases[8].first, JsonLayout::Pretty),
            "{\n  \"type\": \"cancel\",\n  \"cursor\": 9,\n  \"orderId\": 11\n}");
}

TEST(TradeActionRecord, ReaderToleratesOrderNullsAndForeignKeys) {
  const std::pair<const char*, TradeAction> cases[] = {
      {R"({"cursor":3,"orderId":7,"type":"cancel"})", {TradeAction::Cancel{3, 7}}},
      {R"({"type":"cancel","cursor":3,"orderId":7,"side":"nope","volume":[1],"zz":1,"zz":2})", {TradeAction::Cancel{3, 7}}},
      {R"({"type":"placeProtectedMarket","cursor":1,"side":"buy","volume":1,"createdAtNs":0})",
       {TradeAction::PlaceProtectedMarket{1, Side::Buy, 1.0, std::nullopt, std::nullopt, 0}}},
      {R"({"type":"closeAll","cursor":1,"createdAtNs":0})", {TradeAction::CloseAll{1, std::nullopt, 0}}},
      {R"({"type":"placeMarket","cursor":1,"side":{"sell":null},"volume":1,"createdAtNs":0})",
       {TradeAction::PlaceMarket{1, Side::Sell, 1.0, 0}}},
      {R"({"type":"placeMarket","cursor":1,"side":{"buy":{}},"volume":1,"createdAtNs":0})",
       {TradeAction::PlaceMarket{1, Side::Buy, 1.0, 0}}},
      {R"(["cancel",3,7])", {TradeAction::Cancel{3, 7}}},
      {R"(["closeAll",3,null,5])", {TradeAction::CloseAll{3, std::nullopt, 5}}},
  };
  for (const auto& [text, action] : cases) {
    auto r = read_log(std::string("[") + text + "]");
    ASSERT_TRUE(r) << text << ": " << r.error().display();
    ASSERT_EQ(r->trade_log.size(), 1u);
    EXPECT_EQ(r->trade_log[0], action) << text;
  }
}

TEST(TradeActionRecord, ReaderMessages) {
  const std::string all16 =
      "`placeMarket`, `placeProtectedMarket`, `placeProtectedLimit`, `placeProtectedStop`, `placeLimit`, "
      "`placeLinkedLimit`, `placeStop`, `placeLinkedStop`, `cancel`, `setOcoPair`, `clearOcoPair`, `modifyOrder`, "
      "`replaceSl`, `replaceTp`, `closeAll`, `closePartial`";
  const std::pair<std::string, std::string> cases[] = {
      {"5", "invalid type: integer `5`, expected internally tagged enum TradeAction"},
      {"null", "invalid type: null, expected internally tagged enum TradeAction"},
      {R"({"cursor":1})", "missing field `type`"},
      {R"({"type":"cancel","type":"cancel"})", "duplicate field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"Cancel"})", "unknown variant `Cancel`, expected one of " + all16},
      {R"({"type":"cancel","cursor":1,"cursor":2,"orderId":1})", "duplicate field `cursor`"},
      {R"({"type":"placeMarket","side":"buy","volume":1})", "missing field `cursor`"},
      {R"({"type":"placeMarket","cursor":1,"side":"buy","volume":1})", "missing field `createdAtNs`"},
      {R"({"type":"cancel","cursor":-1,"orderId":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"cancel","cursor":1.5,"orderId":1})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"replaceSl","cursor":1,"positionId":null,"price":1,"createdAtNs":0})",
       "invalid type: null, expected u64"},
      {R"({"type":"modifyOrder","cursor":1,"orderId":1,"price":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"type":"placeMarket","cursor":1,"side":"buy","volume":1,"createdAtNs":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"placeMarket","cursor":1,"side":"buy","volume":1,"createdAtNs":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"placeMarket","cursor":1,"side":"Buy","volume":1,"createdAtNs":0})",
       "unknown variant `Buy`, expected `buy` or `sell`"},
      {R"({"type":"placeMarket","cursor":1,"side":5,"volume":1,"createdAtNs":0})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"type":"placeMarket","cursor":1,"side":{},"volume":1,"createdAtNs":0})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"placeMarket","cursor":1,"side":{"buy":1},"volume":1,"createdAtNs":0})",
       "invalid type: integer `1`, expected unit"},
      {"[]", "missing field `type`"},
      {R"(["cancel",3])", "invalid length 1, expected struct variant TradeAction::Cancel with 2 elements"},
      {R"(["cancel",3,7,9])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["placeMarket",1])", "invalid length 1, expected struct variant TradeAction::PlaceMarket with 4 elements"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_log("[" + text + "]");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
    EXPECT_EQ(r.error().line, 1u);
  }
}

}  // namespace
}  // namespace vd::project
