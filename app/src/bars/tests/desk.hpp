// A desk for command tests: the replay and bar commands on inline executors,
// with a temporary application data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bars/bar_commands.hpp"
#include "common/testing/temp_dir.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"

namespace vd::bars {

namespace stdfs = std::filesystem;

// The replay and bar commands on inline executors.
class Desk {
 public:
  // `more` attaches further commands (and their types) beside the bar command.
  explicit Desk(std::function<Status(dispatch::Dispatcher&)> more = {}) {
    (void)states_.add(dispatch::kEngineState, engine_);
    (void)states_.add(dispatch::kSessionsState, std::make_shared<replay::NoWaveSessions>());
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(states_, serial_, pool_);
    replay::ReplayCommandContext ctx;
    ctx.app_data_dir = [dir = dir_.path()]() -> Result<stdfs::path, std::string> { return dir; };
    ctx.fresh_record_settings = [] { return project::FreshRecordSettings{}; };
    EXPECT_TRUE(replay::attach_replay_commands(*dispatcher_, std::move(ctx)));
    EXPECT_TRUE(attach_bar_commands(*dispatcher_));
    if (more) {
      EXPECT_TRUE(more(*dispatcher_));
    }
  }

  // Opens a tick file as a session; its project id.
  std::uint64_t open(const std::filesystem::path& path) {
    const auto opened = call("jvr_open_tickbin", {{"path", path.string()}});
    EXPECT_TRUE(opened.ok()) << opened.data;
    return opened.ok() ? nlohmann::json::parse(opened.data).at("id").get<std::uint64_t>() : 0;
  }

  const replay::ReplayEngine& engine() const { return *engine_; }

  // `at_reply` runs as the reply is handed over.
  dispatch::Reply call(std::string_view command, const nlohmann::json& args,
                       const std::function<void()>& at_reply = {}) {
    std::optional<dispatch::Reply> reply;
    dispatcher_->call(command, args.dump(), [&](dispatch::Reply r) {
      if (at_reply) at_reply();
      reply = std::move(r);
    });
    return std::move(reply).value();
  }

 private:
  vd::testing::TempDir dir_;
  std::shared_ptr<replay::ReplayEngine> engine_ = std::make_shared<replay::ReplayEngine>();
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

}  // namespace vd::bars
