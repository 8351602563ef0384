// What the Chan command and document tests share: the commands behind a
// real dispatcher, and goldens kept under tests/golden (set
// VD_UPDATE_GOLDEN=1 to write them afresh after a deliberate change).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chan/chan_commands.hpp"
#include "dispatch/runtime.hpp"

namespace vd::chan::test {

// The Chan commands behind a real dispatcher, on inline executors.
class Desk {
 public:
  Desk() {
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(states_, serial_, pool_);
    EXPECT_TRUE(attach_chan_commands(*dispatcher_));
  }

  dispatch::Reply call(std::string_view command, const nlohmann::json& args) { return call_text(command, args.dump()); }

  dispatch::Reply call_text(std::string_view command, std::string payload) {
    std::optional<dispatch::Reply> reply;
    dispatcher_->call(command, std::move(payload), [&](dispatch::Reply r) { reply = std::move(r); });
    return std::move(reply).value();
  }

 private:
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

inline void expect_golden(const std::string& got, const std::string& name) {
  const std::string path = std::string(VD_CHAN_TEST_DIR) + "/golden/" + name;
  if (std::getenv("VD_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << got;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

}  // namespace vd::chan::test
