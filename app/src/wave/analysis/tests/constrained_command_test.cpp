// The constrained analysis as the page calls it: a JSON request through the
// command dispatcher, a gzip reply, over a replay session of generated ticks.
//
// The golden document changes whenever the engine or the result model
// changes what an analysis says; renew it by running this test with
// VD_WAVE_GOLDEN_OUT=<file>, checking the difference, and copying the file
// over fixtures/constrained_analysis.json with its data revision replaced
// by "<data revision>".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/runtime.hpp"
#include "wave/analysis/command.hpp"
#include "wave/commands/register.hpp"
#include "wave/session/session_manager.hpp"
#include "wave/tests/analysis_fixture.hpp"
#include "wave/tests/gunzip.hpp"

namespace vd::wave_session {
namespace {

using nlohmann::json;

constexpr std::string_view kGoldenPath = VD_WAVE_TEST_SOURCE_DIR "/analysis/tests/fixtures/constrained_analysis.json";

std::string read_text(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ConstrainedCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = dir_ / "EURUSD.tickbin";
    auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
    ASSERT_TRUE(w && w->append_ticks(testing::minute_ticks(10)) && std::move(*w).finish());
    auto opened = replay_->open_session(path, std::nullopt);
    ASSERT_TRUE(opened);
    project_ = opened->id;
    tickbin::wait_for_bar_cache_warmups();
    ASSERT_TRUE(states_.add(dispatch::kEngineState, replay_));
    ASSERT_TRUE(states_.add(dispatch::kSessionsState, sessions_));
    ASSERT_TRUE(wave_commands::define_wave_request_types(dispatcher_));
    ASSERT_TRUE(attach_wave_analyze_command(dispatcher_, counting_.engine()));
  }
  void TearDown() override { tickbin::wait_for_bar_cache_warmups(); }

  void at(std::uint64_t cursor) { ASSERT_TRUE(replay_->set_cursor(project_, cursor)); }

  json analysis_request() const {
    return {{"projectId", project_},
            {"primaryGranularity", "1h"},
            {"ruleSet", "classic-v1"},
            {"overrides", {{"multiTimeframeEnabled", false}, {"maxPrimaryBars", 120}, {"maxCandidatesPerFrame", 2}}}};
  }
  // A hard direction and a soft point on a pivot the analysis finds. (The
  // pinned count and the conflicts are the builder's, tested with it.)
  json constrained_request(std::uint64_t revision) const {
    json r = analysis_request();
    r["constraintsVersion"] = 1;
    r["constraintsRevision"] = revision;
    r["constraints"] = json::array(
        {{{"id", "direction"}, {"strength", "hard"}, {"target", {{"kind", "direction"}, {"direction", "up"}}}},
         {{"id", "on-a-pivot"},
          {"strength", "soft"},
          {"target", {{"kind", "point"}, {"timeMs", pivot_["timeMs"]}, {"price", pivot_["price"]}}}}});
    return r;
  }

  dispatch::Reply call(std::string_view command, const json& request) {
    std::optional<dispatch::Reply> reply;
    dispatcher_.call(command, json{{"request", request}}.dump(), [&](dispatch::Reply r) { reply = std::move(r); });
    return std::move(reply).value();
  }
  // The document of a gzip reply.
  std::string document(std::string_view command, const json& request) {
    const auto reply = call(command, request);
    EXPECT_EQ(reply.kind, dispatch::Reply::Kind::Bytes) << reply.data;
    EXPECT_EQ(reply.data.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
    return testing::gunzip(reply.data);
  }

  vd::testing::TempDir dir_;
  std::shared_ptr<replay::ReplayEngine> replay_ = std::make_shared<replay::ReplayEngine>();
  std::shared_ptr<WaveSessionManager> sessions_ = std::make_shared<WaveSessionManager>();
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_, pool_;
  dispatch::Dispatcher dispatcher_{states_, serial_, pool_};
  testing::CountingEngine counting_;
  std::uint64_t project_ = 0;
  json pivot_ = {{"timeMs", 0}, {"price", 0.0}};
};

// The data revision names the tick file's place and time, so it is the one
// member of the golden that is not fixed.
std::string without_data_revision(std::string text) {
  const std::string key = R"("dataRevision":")";
  const auto from = text.find(key);
  if (from == std::string::npos) return text;
  const auto start = from + key.size();
  return text.replace(start, text.find('"', start) - start, "<data revision>");
}

// The same, parsed, and without the generation either.
json comparable(std::string_view text) {
  json doc = json::parse(text);
  doc["analysis"]["context"]["dataRevision"] = "<data revision>";
  doc["analysis"]["context"].erase("generation");
  return doc;
}

bool has_parent_to_child_evidence(const json& doc) {
  for (const auto& e : doc["analysis"]["synthesis"]["evidence"]) {
    if (e["registryId"].get<std::string>().find("parent-to-child") != std::string::npos) return true;
  }
  return false;
}

TEST_F(ConstrainedCommand, RepliesTheGoldenDocumentAndNeverStartsFromEarlierRuns) {
  at(8'000);
  // An automatic analysis leaves frame runs that a later automatic request
  // of the same key would continue from.
  const json automatic = json::parse(document("jvr_wave_analyze", analysis_request()));
  ASSERT_EQ(counting_.calls, 1);
  ASSERT_GE(automatic["primary"]["pivots"].size(), 3u);
  pivot_ = automatic["primary"]["pivots"][2];

  const std::string first = document("jvr_wave_analyze_constrained", constrained_request(3));
  EXPECT_EQ(counting_.calls, 2);
  EXPECT_EQ(counting_.seeded, 0) << "the constrained run is not seeded from the automatic one";
  // A developer renewing the golden gets the document and, to drive the
  // same request through the running application, its tick file.
  if (const char* out = std::getenv("VD_WAVE_GOLDEN_OUT")) {
    std::ofstream(out, std::ios::binary) << first;
    std::filesystem::copy_file(dir_ / "EURUSD.tickbin", std::string(out) + ".tickbin",
                               std::filesystem::copy_options::overwrite_existing);
  }
  const std::string golden = read_text(kGoldenPath);
  ASSERT_FALSE(golden.empty()) << kGoldenPath;
  // Byte for byte: member order and number forms are part of the document.
  EXPECT_EQ(without_data_revision(first), golden);
  EXPECT_FALSE(has_parent_to_child_evidence(json::parse(first)));

  // The same request again: the cached answer under the new generation.
  const std::string second = document("jvr_wave_analyze_constrained", constrained_request(3));
  EXPECT_EQ(counting_.calls, 2);
  EXPECT_GT(json::parse(second)["analysis"]["context"]["generation"],
            json::parse(first)["analysis"]["context"]["generation"]);
  EXPECT_EQ(comparable(second), comparable(first));

  // One tick on: a fresh run, still from nothing.
  at(8'001);
  const std::string moved = document("jvr_wave_analyze_constrained", constrained_request(3));
  EXPECT_EQ(counting_.calls, 3);
  EXPECT_EQ(counting_.seeded, 0);
  EXPECT_FALSE(has_parent_to_child_evidence(json::parse(moved)));
}

TEST_F(ConstrainedCommand, RefusalsComeAsErrorRecords) {
  at(8'000);
  ASSERT_EQ(call("jvr_wave_analyze_constrained", constrained_request(5)).kind, dispatch::Reply::Kind::Bytes);
  json bad_version = constrained_request(6);
  bad_version["constraintsVersion"] = 2;
  json bad_scope = constrained_request(6);
  bad_scope["analysisScope"] = "a b";
  struct Case {
    const char* name;
    json request;
    std::string reply;
  };
  const Case cases[] = {
      {"an older revision than the scope's", constrained_request(4),
       R"({"code":"STALE_CONSTRAINT_REVISION","correlationId":null,"details":null,"handling":"discard","message":"wave constraint revision is stale"})"},
      {"a bad scope comes before the constraints", bad_scope,
       R"({"code":"INVALID_ANALYSIS_SCOPE","correlationId":null,"details":null,"handling":"userAction","message":"analysis scope must be 1-64 ASCII letters, digits, dot, underscore, or hyphen"})"},
  };
  for (const auto& c : cases) {
    const auto reply = call("jvr_wave_analyze_constrained", c.request);
    EXPECT_EQ(reply.kind, dispatch::Reply::Kind::ErrorRecord) << c.name;
    EXPECT_EQ(reply.data, c.reply) << c.name;
  }
  const auto version = call("jvr_wave_analyze_constrained", bad_version);
  ASSERT_EQ(version.kind, dispatch::Reply::Kind::ErrorRecord);
  EXPECT_EQ(json::parse(version.data)["code"], "INVALID_WAVE_CONSTRAINT");
  EXPECT_EQ(counting_.calls, 1) << "no refused request reached the engine";
  // The stale request left the scope's revision where it was.
  EXPECT_EQ(sessions_->constraint_scope(analysis_key("main", project_, tickbin::granularity_code(tickbin::Granularity::H1)))
                ->revision,
            5u);
}

}  // namespace
}  // namespace vd::wave_session
