// Shared by the replay tests: tick files made by code, and a dispatcher with
// the replay commands on inline executors (each request runs on the calling
// thread, so several threads can drive it at once).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "dispatch/dispatcher.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"
#include "tick_bin/types.hpp"

namespace vd::replay {
using TempDir = vd::testing::TempDir;
}  // namespace vd::replay

namespace vd::replay::testing {

// n ticks from t0 (ns) every `step_ns`, bid 1.1000 + 0.0001 * (i % 50), spread 0.0002.
std::vector<tickbin::Tick> make_ticks(std::size_t n, std::int64_t t0 = 1'700'000'000'000'000'000,
                                      std::int64_t step_ns = 1'000'000'000);
void write_tick_file(const std::filesystem::path& path, const std::vector<tickbin::Tick>& ticks,
                     const std::string& symbol = "EURUSD", std::uint32_t digits = 5);

// One reply as {"ok": bool, "value" | "error": ...}.
struct Answer {
  bool ok = false;
  nlohmann::json value;  // the success value, or the error text
  std::string text;      // the raw reply
};

class ReplayDesk {
 public:
  ReplayDesk();
  explicit ReplayDesk(const std::filesystem::path& app_dir);

  Answer call(std::string_view command, const nlohmann::json& args = nlohmann::json::object());
  // Opens `path` with jvr_open_tickbin and gives the id.
  std::uint64_t open(const std::filesystem::path& path);

  ReplayEngine& engine() { return *engine_; }
  const std::filesystem::path& app_dir() const { return app_dir_; }

 private:
  TempDir own_dir_;
  std::filesystem::path app_dir_;
  std::shared_ptr<ReplayEngine> engine_ = std::make_shared<ReplayEngine>();
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

}  // namespace vd::replay::testing
