/*
 * Makes tick files from code and runs replay commands synchronously against an engine of its own.
 * A test writes its ticks, then builds a desk, which registers the engine and session states,
 * builds the dispatcher on inline executors and attaches the commands. Later calls turn a
 * dispatcher reply into an Answer. Setup failures are thrown, so a broken fixture stops the test
 * at once.
 */
#include "support.hpp"

#include <stdexcept>

#include "tick_bin/tickbin_writer.hpp"

namespace vd::replay::testing {

std::vector<tickbin::Tick> make_ticks(std::size_t n, std::int64_t t0, std::int64_t step_ns) {
  std::vector<tickbin::Tick> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The bid is a sawtooth: tick 49 has 1.1049 and tick 50 is back at 1.1000.
    const double bid = 1.1 + 0.0001 * static_cast<double>(i % 50);
    out.push_back({t0 + static_cast<std::int64_t>(i) * step_ns, bid, bid + 0.0002});
  }
  return out;
}

void write_tick_file(const std::filesystem::path& path, const std::vector<tickbin::Tick>& ticks,
                     const std::string& symbol, std::uint32_t digits) {
  auto w = tickbin::TickbinWriter::create(path, symbol, digits);
  if (!w) throw std::runtime_error(w.error().display());
  // An empty list skips the append but still gives a finished file.
  if (!ticks.empty()) {
    if (auto r = w->append_ticks(ticks); !r) throw std::runtime_error(r.error().display());
  }
  if (auto r = std::move(*w).finish(); !r) throw std::runtime_error(r.error().display());
}

ReplayDesk::ReplayDesk() : ReplayDesk(std::filesystem::path()) {}

// own_dir_ is declared before app_dir_, so its path already exists when an empty argument selects
// it.
ReplayDesk::ReplayDesk(const std::filesystem::path& app_dir) : app_dir_(app_dir.empty() ? own_dir_.path() : app_dir) {
  (void)states_.add(dispatch::kEngineState, engine_);
  (void)states_.add(dispatch::kSessionsState, std::make_shared<NoWaveSessions>());
  dispatcher_ = std::make_unique<dispatch::Dispatcher>(states_, serial_, pool_);
  ReplayCommandContext ctx;
  // The lambda holds a copy of the path and does not refer back to the desk.
  ctx.app_data_dir = [dir = app_dir_]() -> Result<std::filesystem::path, std::string> { return dir; };
  ctx.fresh_record_settings = [] { return project::FreshRecordSettings{}; };
  if (auto s = attach_replay_commands(*dispatcher_, std::move(ctx)); !s) throw std::runtime_error(s.error());
}

Answer ReplayDesk::call(std::string_view command, const nlohmann::json& args) {
  std::optional<dispatch::Reply> reply;
  // The callback writes to a local by reference. This holds only because the inline executors
  // answer before call() returns.
  dispatcher_->call(command, args.dump(), [&](dispatch::Reply r) { reply = std::move(r); });
  if (!reply) throw std::runtime_error("no reply");
  Answer a;
  a.ok = reply->ok();
  a.text = reply->data;
  // Error replies are parsed too, so they must also be valid JSON.
  a.value = nlohmann::json::parse(reply->data);
  return a;
}

std::uint64_t ReplayDesk::open(const std::filesystem::path& path) {
  Answer a = call("jvr_open_tickbin", {{"path", path.string()}});
  if (!a.ok) throw std::runtime_error("open failed: " + a.text);
  return a.value.at("id").get<std::uint64_t>();
}

}  // namespace vd::replay::testing
