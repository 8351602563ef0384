#include "structures/structure_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "bars/page_bars.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/runtime.hpp"

namespace vd::structures {
namespace {

using bars::read_bars;
using nlohmann::json;

class Desk {
 public:
  Desk() {
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(states_, serial_, pool_);
    EXPECT_TRUE(attach_structure_commands(*dispatcher_));
  }
  dispatch::Reply call(std::string_view command, const std::string& payload) {
    std::optional<dispatch::Reply> reply;
    dispatcher_->call(command, payload, [&](dispatch::Reply r) { reply = std::move(r); });
    return std::move(reply).value();
  }
  dispatch::Reply call(std::string_view command, const json& args) { return call(command, args.dump()); }

 private:
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

// The supply fixture of the analysis tests, as the page sends it.
json supply_bars() {
  json bars = json::array();
  for (int i = 0; i < 20; ++i) {
    const double t = 1'700'000'000'000.0 + i * 60'000.0;
    if (i < 10) bars.push_back({t, 100, 100.5, 99.5, 100});
    else if (i == 10) bars.push_back({{"timeMs", t}, {"open", 100}, {"high", 101}, {"low", 99.8}, {"close", 100.2}, {"tickCount", 7}});
    else if (i == 11) bars.push_back({t, 100, 100.2, 97.8, 98, 3});
    else bars.push_back({t, 98, 98.5, 97.5, 98});
  }
  return bars;
}

// One flat one-minute bar at index i, as the page sends it.
std::string flat_bar(std::size_t i) { return "[" + std::to_string(i * 60'000) + ",1,1,1,1]"; }

TEST(StructureCommands, SupplyDemandGolden) {
  Desk desk;
  const auto r = desk.call("jvr_compute_supply_demand_zones",
                           json{{"bars", supply_bars()}, {"granularity", "1h"}, {"settings", json::object()}});
  ASSERT_TRUE(r.ok()) << r.data;
  EXPECT_EQ(r.data,
            R"([{"id":"supply-1700000600000","kind":"supply","source":"supply-demand","timeframe":"H1",)"
            R"("startMs":1700000600000.0,"endMs":1700001140000.0,"top":101.0,"bottom":100.0,"status":"fresh",)"
            R"("strength":"premium","grade":"A","score":83,"touches":0,"breaks":0,"width":1.0,"atr":1.11428571,)"
            R"("departureMove":2.5,"invalidationPrice":101.18}])");
}

// A price path through the knots, linear in between, each bar spanning its
// price +-0.02, one minute apart.
json path_bars(const std::vector<std::pair<int, double>>& knots) {
  json bars = json::array();
  for (std::size_t k = 0; k + 1 < knots.size(); ++k) {
    const auto [i0, p0] = knots[k];
    const auto [i1, p1] = knots[k + 1];
    for (int i = i0; i < i1 || (k + 2 == knots.size() && i == i1); ++i) {
      const double p = std::round((p0 + (p1 - p0) * (i - i0) / (i1 - i0)) * 1000) / 1000;
      bars.push_back({1'700'000'000'000.0 + i * 60'000.0, p, p + 0.02, p - 0.02, p});
    }
  }
  return bars;
}

// The reply must equal tests/golden/<name>.json. With VD_UPDATE_GOLDENS set
// the file is written instead (review the change before committing it).
void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(VD_STRUCTURE_GOLDEN_DIR) + "/" + name + ".json";
  if (std::getenv("VD_UPDATE_GOLDENS") != nullptr) {
    std::ofstream(path) << actual << "\n";
    return;
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(actual + "\n", text.str()) << name;
}

TEST(StructureCommands, GoldenRepliesOfEveryCommand) {
  Desk desk;
  const json gartley = path_bars({{0, 104}, {5, 100}, {12, 110}, {19, 103.82}, {26, 107.64}, {33, 102.14}, {40, 106}});
  const json zigzag = path_bars({{0, 100}, {6, 110}, {12, 103}, {18, 112}, {24, 105}, {30, 115}, {36, 108}, {42, 118},
                                 {48, 104}, {54, 109}, {60, 98}});
  auto ok = [&](std::string_view command, const json& args) {
    const auto r = desk.call(command, args);
    EXPECT_TRUE(r.ok()) << command << r.data;
    return r.data;
  };
  expect_golden("smc", ok("jvr_compute_smc_structures", {{"bars", zigzag}, {"granularity", "1h"}, {"settings", json::object()}}));
  expect_golden("harmonic",
                ok("jvr_compute_harmonic_patterns", {{"bars", gartley}, {"granularity", "1h"}, {"settings", json::object()}}));
  const std::string chanlun =
      ok("jvr_compute_chanlun_structures", {{"bars", zigzag}, {"granularity", "1h"}, {"settings", json::object()}});
  expect_golden("chanlun", chanlun);
  const std::string upper = ok("jvr_compute_chanlun_structures",
                               {{"bars", path_bars({{0, 100}, {8, 110}, {16, 104}, {24, 120}})},
                                {"granularity", "4h"},
                                {"settings", json::object()}});
  expect_golden("linkage", ok("jvr_compute_chanlun_level_linkage", {{"primary", json::parse(upper)},
                                                                    {"secondary", json::parse(chanlun)},
                                                                    {"primaryGranularity", "4h"},
                                                                    {"secondaryGranularity", "15m"}}));
  expect_golden("batch", ok("jvr_compute_structures_batch",
                            {{"bars", zigzag},
                             {"granularity", "1h"},
                             {"request", {{"supplyDemand", true}, {"smc", false}, {"harmonic", true}, {"chanlun", false}}}}));
}

TEST(StructureCommands, BatchMembersEqualTheirSingleCommands) {
  Desk desk;
  const json bars = path_bars({{0, 100}, {6, 110}, {12, 103}, {18, 112}, {24, 105}, {30, 115}, {36, 108}, {42, 118}});
  const json all_on = {{"supplyDemand", true}, {"smc", true}, {"harmonic", true}, {"chanlun", true}, {"smcSettings", nullptr}};
  const auto batch = desk.call("jvr_compute_structures_batch", json{{"bars", bars}, {"granularity", "1m"}, {"request", all_on}});
  ASSERT_TRUE(batch.ok()) << batch.data;
  const json b = json::parse(batch.data);
  const std::pair<std::string_view, std::string_view> members[] = {{"jvr_compute_supply_demand_zones", "supplyDemandZones"},
                                                                  {"jvr_compute_smc_structures", "smc"},
                                                                  {"jvr_compute_harmonic_patterns", "harmonic"},
                                                                  {"jvr_compute_chanlun_structures", "chanlun"}};
  for (const auto& [command, key] : members) {
    const auto single = desk.call(command, json{{"bars", bars}, {"granularity", "1m"}, {"settings", json::object()}});
    ASSERT_TRUE(single.ok());
    EXPECT_EQ(json::parse(single.data), b.at(std::string(key))) << key;
  }
  const auto off = desk.call("jvr_compute_structures_batch",
                             json{{"bars", json::array()}, {"granularity", "1m"},
                                  {"request", json::array({false, false, false, false})}});
  EXPECT_EQ(off.data,
            R"({"supplyDemandZones":[],"smc":{"swings":[],"events":[],"zones":[]},"harmonic":{"patterns":[],)"
            R"("forming":[],"pivots":[]},"chanlun":{"fractals":[],"strokes":[],"centers":[],"segments":[],)"
            R"("trends":[],"signals":[]}})");
}

TEST(StructureCommands, BatchAndLinkageArgumentErrors) {
  Desk desk;
  const std::string batch = "jvr_compute_structures_batch";
  auto error = [&](std::string_view command, const json& args) {
    const auto r = desk.call(command, args);
    EXPECT_FALSE(r.ok());
    return json::parse(r.data).get<std::string>();
  };
  auto batch_args = [](json request) { return json{{"bars", json::array()}, {"granularity", "1m"}, {"request", request}}; };
  const std::string prefix = "invalid args `request` for command `" + batch + "`: ";
  EXPECT_EQ(error(batch, batch_args({{"supplyDemand", true}, {"smc", true}, {"harmonic", true}})),
            prefix + "missing field `chanlun`");
  EXPECT_EQ(error(batch, batch_args({{"harmonic", true}, {"chanlun", true}})), prefix + "missing field `supplyDemand`");
  EXPECT_EQ(error(batch, batch_args({{"supplyDemand", nullptr}, {"smc", true}, {"harmonic", true}, {"chanlun", true}})),
            prefix + "invalid type: null, expected a boolean");
  EXPECT_EQ(error(batch, batch_args({{"supplyDemand", true}, {"smc", true}, {"harmonic", true}, {"chanlun", true},
                                     {"chanlunSettings", 3}})),
            prefix + "invalid type: integer `3`, expected struct ChanlunSettings");
  EXPECT_EQ(error(batch, batch_args(json::array({true, true, true}))),
            prefix + "invalid length 3, expected struct StructureBatchRequest with 8 elements");
  EXPECT_EQ(error("jvr_compute_chanlun_structures",
                  {{"bars", json::array()}, {"granularity", "1m"}, {"settings", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9})}}),
            "invalid args `settings` for command `jvr_compute_chanlun_structures`: invalid length 9, expected struct "
            "ChanlunSettings with 10 elements");

  json chan = {{"fractals", json::array()}, {"strokes", json::array({{{"id", "s"}}})}, {"centers", json::array()},
               {"segments", json::array()}, {"trends", json::array()}, {"signals", json::array()}};
  const json link_args = {{"primary", chan}, {"secondary", chan}, {"primaryGranularity", "4h"}, {"secondaryGranularity", "1h"}};
  EXPECT_EQ(error("jvr_compute_chanlun_level_linkage", link_args),
            "invalid args `primary` for command `jvr_compute_chanlun_level_linkage`: missing field `direction`");
  chan["strokes"] = json::array();
  chan["fractals"] = json::array({json::array({"f", 3.0, "top", 1, 1, 1, 1})});
  EXPECT_EQ(error("jvr_compute_chanlun_level_linkage", {{"primary", chan}, {"secondary", chan},
                                                        {"primaryGranularity", "4h"}, {"secondaryGranularity", "1h"}}),
            "invalid args `primary` for command `jvr_compute_chanlun_level_linkage`: invalid type: floating point "
            "`3.0`, expected i64");

  // No count limit of the command's own: more than 100,000 bars.
  std::string many = R"({"granularity":"1m","request":[true,true,true,true],"bars":[)";
  for (std::size_t i = 0; i <= 150'000; ++i) many += (i ? "," : "") + flat_bar(i);
  many += "]}";
  const auto big = desk.call(batch, many);
  EXPECT_TRUE(big.ok()) << big.data.substr(0, 200);
}

TEST(StructureCommands, EmptyBarsGiveEmptyResults) {
  Desk desk;
  const json args{{"bars", json::array()}, {"granularity", "1m"}, {"settings", json::object()}};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"jvr_compute_supply_demand_zones", "[]"},
      {"jvr_compute_smc_structures", R"({"swings":[],"events":[],"zones":[]})"},
      {"jvr_compute_harmonic_patterns", R"({"patterns":[],"forming":[],"pivots":[]})"},
  };
  for (const auto& [command, expected] : cases) {
    const auto r = desk.call(command, args);
    ASSERT_TRUE(r.ok()) << command << r.data;
    EXPECT_EQ(r.data, expected) << command;
  }
}

TEST(StructureCommands, ArgumentErrors) {
  Desk desk;
  const json bar = {1, 1, 2, 0, 1};
  struct Case {
    std::string_view command;
    json args;
    std::string error;
  };
  const std::string sd = "jvr_compute_supply_demand_zones";
  const std::string prefix_bars = "invalid args `bars` for command `" + sd + "`: ";
  const std::string prefix_settings = "invalid args `settings` for command `" + sd + "`: ";
  const Case cases[] = {
      {sd, {{"granularity", "1m"}, {"settings", json::object()}},
       prefix_bars + "command " + sd + " missing required key bars"},
      {sd, {{"bars", json::array({{{"timeMs", 1}, {"open", 1}, {"high", 1}, {"low", 1}, {"close", 1}, {"tickCount", "5"}}})},
            {"granularity", "1m"}, {"settings", json::object()}},
       prefix_bars + "invalid type: string \"5\", expected f64"},
      {sd, {{"bars", json::array({{{"timeMs", 1}, {"open", 1}, {"low", 1}, {"close", 1}}})}, {"granularity", "1m"},
            {"settings", json::object()}},
       prefix_bars + "missing field `high`"},
      {sd, {{"bars", json::array({json::array({1, 2, 3, 4, 5, 6, 7})})}, {"granularity", "1m"}, {"settings", json::object()}},
       prefix_bars + "invalid length 7, expected struct BarDto with 6 elements"},
      {sd, {{"bars", json::array({"x"})}, {"granularity", "1m"}, {"settings", json::object()}},
       prefix_bars + "invalid type: string \"x\", expected struct BarDto"},
      {sd, {{"bars", json::array({bar, json::array({0, 1, 2, 0, 1})})}, {"granularity", "1m"}, {"settings", json::object()}},
       prefix_bars + "bar 1: timeMs is earlier than the bar before it"},
      {sd, {{"bars", json::array({bar})}, {"granularity", "1m"}, {"settings", nullptr}},
       prefix_settings + "invalid type: null, expected struct SupplyDemandSettings"},
      {sd, {{"bars", json::array({bar})}, {"granularity", "1m"}, {"settings", json::array({nullptr})}},
       prefix_settings + "invalid length 1, expected struct SupplyDemandSettings with 6 elements"},
      {sd, {{"bars", json::array({bar})}, {"granularity", "1m"}, {"settings", {{"maxZones", "3"}}}},
       prefix_settings + "invalid type: string \"3\", expected f64"},
      {"jvr_compute_smc_structures", {{"bars", json::array()}, {"granularity", "1m"}, {"settings", json::array({1, 2})}},
       "invalid args `settings` for command `jvr_compute_smc_structures`: invalid length 2, expected struct SmcSettings "
       "with 9 elements"},
      {"jvr_compute_harmonic_patterns", {{"bars", json::array()}, {"granularity", "1m"}, {"settings", 5}},
       "invalid args `settings` for command `jvr_compute_harmonic_patterns`: invalid type: integer `5`, expected "
       "struct HarmonicSettings"},
  };
  for (const Case& c : cases) {
    const auto r = desk.call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(json::parse(r.data).get<std::string>(), c.error);
  }
}

TEST(StructureCommands, NonFiniteAndOversizedBarListsAreRefusedWithTheirOwnTexts) {
  // The page's JSON cannot carry NaN (a too-large literal fails at parsing); the
  // reader still refuses a non-finite value that reaches it.
  const auto nan_bar = read_bars(json::array({json::array({1.0, 1.0, std::nan(""), 0.0, 1.0})}));
  ASSERT_FALSE(nan_bar);
  EXPECT_EQ(nan_bar.error(), "bar 0: high is not a finite number");
  const auto inf_time = read_bars(json::array({json::array({1.0, 1.0, 1.0, 0.0, 1.0}),
                                               json::array({HUGE_VAL, 1.0, 1.0, 0.0, 1.0})}));
  ASSERT_FALSE(inf_time);
  EXPECT_EQ(inf_time.error(), "bar 1: timeMs is not a finite number");

  Desk desk;
  // No count limit of the command's own: more than 200,000 bars.
  std::string many = R"({"granularity":"1m","settings":{},"bars":[)";
  for (std::size_t i = 0; i <= 250'000; ++i) many += (i ? "," : "") + flat_bar(i);
  many += "]}";
  const auto big = desk.call("jvr_compute_harmonic_patterns", many);
  EXPECT_TRUE(big.ok()) << big.data.substr(0, 200);
}

TEST(StructureCommands, ArrayFormsAndNullsMeanAbsent) {
  Desk desk;
  const json bars = supply_bars();
  auto zones = [&](const json& settings) {
    const auto r = desk.call("jvr_compute_supply_demand_zones",
                             json{{"bars", bars}, {"granularity", "1h"}, {"settings", settings}});
    EXPECT_TRUE(r.ok()) << r.data;
    return r.data;
  };
  const std::string defaults = zones(json::object());
  EXPECT_EQ(zones(json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})), defaults);
  EXPECT_EQ(zones({{"zoneSide", nullptr}, {"unknownKey", 1}}), defaults);
  EXPECT_EQ(zones({{"zoneSide", "Supply"}}), "[]");
  EXPECT_EQ(zones(json::array({nullptr, "demand", nullptr, nullptr, nullptr, nullptr})), "[]");
}

}  // namespace
}  // namespace vd::structures

namespace vd::structures {
namespace {

// A random JSON value of bounded depth: the shapes the readers must refuse or accept.
json random_value(std::uint64_t& s, int depth) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  const auto pick = (s >> 33) % (depth > 0 ? 9 : 6);
  const double x = static_cast<double>((s >> 20) % 2001) / 10.0 - 100;
  switch (pick) {
    case 0: return nullptr;
    case 1: return (s >> 40) % 2 == 0;
    case 2: return x;
    case 3: return static_cast<std::int64_t>(x);
    case 4: return std::string(1 + (s >> 45) % 4, 'a');
    case 5: return json::array({0, x, x + 1, x - 1, x});  // a bar at time 0
    case 6: {
      json a = json::array();
      for (int i = 0; i < static_cast<int>((s >> 50) % 12); ++i) a.push_back(random_value(s, depth - 1));
      return a;
    }
    default: {
      static const char* kKeys[] = {"timeMs", "open", "high", "low", "close", "tickCount", "mode", "zoneSide",
                                    "maxZones", "swingLeft", "supplyDemand", "smc", "harmonic", "chanlun",
                                    "fractals", "strokes", "centers", "segments", "trends", "signals", "direction"};
      json o = json::object();
      for (int i = 0; i < static_cast<int>((s >> 50) % 8); ++i) o[kKeys[(s >> (i + 3)) % std::size(kKeys)]] = random_value(s, depth - 1);
      return o;
    }
  }
}

TEST(StructureCommandsFuzz, RandomArgumentsAlwaysGetOneReply) {
  Desk desk;
  const std::pair<std::string_view, std::vector<std::string>> commands[] = {
      {"jvr_compute_supply_demand_zones", {"bars", "granularity", "settings"}},
      {"jvr_compute_smc_structures", {"bars", "granularity", "settings"}},
      {"jvr_compute_harmonic_patterns", {"bars", "granularity", "settings"}},
      {"jvr_compute_chanlun_structures", {"bars", "granularity", "settings"}},
      {"jvr_compute_chanlun_level_linkage", {"primary", "secondary", "primaryGranularity", "secondaryGranularity"}},
      {"jvr_compute_structures_batch", {"bars", "granularity", "request"}},
  };
  std::uint64_t seed = 2024;
  for (int round = 0; round < 300; ++round) {
    for (const auto& [command, keys] : commands) {
      json args = json::object();
      for (const auto& key : keys) {
        if ((seed >> 7) % 9 != 0) args[key] = random_value(seed, 3);
      }
      const auto reply = desk.call(command, args);
      if (!reply.ok()) {
        EXPECT_TRUE(json::parse(reply.data).is_string()) << command;
      }
    }
  }
}

}  // namespace
}  // namespace vd::structures
