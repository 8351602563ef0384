// Developer harness: exercises attached commands without a window. Reads one
// request per line on standard input, {"command": "greet", "args": {"name": "Ann"}},
// and prints one reply per line: {"ok": true, "value": ...},
// {"ok": false, "error": ...}, or {"ok": true, "bytes": <size>, "base64": "..."}.
// Each request's reply is awaited before the next line is read. Logs go to
// standard error (filter: VOMARDESK_LOG).
#include <future>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "bars/bar_commands.hpp"
#include "diagnostics/crash_hook.hpp"
#include "diagnostics/logger.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/shell_commands.hpp"
#include "platform/app_dirs.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"
#include "settings/app_settings.hpp"

namespace {

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string render(const vd::dispatch::Reply& r) {
  using Kind = vd::dispatch::Reply::Kind;
  switch (r.kind) {
    case Kind::Json: return "{\"ok\":true,\"value\":" + r.data + "}";
    case Kind::Bytes:
      return "{\"ok\":true,\"bytes\":" + std::to_string(r.data.size()) + ",\"base64\":\"" + base64(r.data) + "\"}";
    case Kind::Error:
    case Kind::ErrorRecord: return "{\"ok\":false,\"error\":" + r.data + "}";
  }
  return "{}";
}

// A fresh project record takes the defaults of the application settings,
// read anew each time (their own defaults when the file cannot be read).
vd::project::FreshRecordSettings fresh_record_settings() {
  vd::project::FreshRecordSettings out;
  auto dir = vd::platform::app_local_data_dir();
  if (!dir) return out;
  auto settings = vd::settings::load_app_settings(*dir);
  if (!settings) return out;
  out.default_initial_balance = settings->default_initial_balance;
  out.default_position_mode =
      settings->default_position_mode == "netting" ? vd::broker::PositionMode::Netting : vd::broker::PositionMode::Hedging;
  out.default_granularity = settings->default_granularity;
  out.sound_enabled = settings->sound_enabled;
  return out;
}

// Subsystems add their managed states and attach calls here as they land.
vd::Status attach_all(vd::dispatch::StateRegistry& states, vd::dispatch::Dispatcher& d) {
  VD_TRY(states.add(vd::dispatch::kEngineState, std::make_shared<vd::replay::ReplayEngine>()));
  VD_TRY(states.add(vd::dispatch::kSessionsState, std::make_shared<vd::replay::NoWaveSessions>()));
  VD_TRY(vd::dispatch::attach_shell_commands(d));
  vd::replay::ReplayCommandContext replay;
  replay.app_data_dir = [] { return vd::platform::app_local_data_dir(); };
  replay.fresh_record_settings = &fresh_record_settings;
  VD_TRY(vd::replay::attach_replay_commands(d, std::move(replay)));
  return vd::bars::attach_bar_commands(d);
}

}  // namespace

int main() {
  vd::diagnostics::install_diagnostics_capture();
  vd::diagnostics::install_logger_from_environment();

  vd::dispatch::StateRegistry states;
  vd::dispatch::CommandRuntime runtime;
  vd::dispatch::Dispatcher dispatcher(states, runtime.serial(), runtime.pool());
  if (auto s = attach_all(states, dispatcher); !s) {
    std::cerr << "attaching commands failed: " << s.error() << "\n";
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string command;
    std::string payload;
    try {
      const auto request = nlohmann::json::parse(line);
      command = request.at("command").get<std::string>();
      payload = request.contains("args") ? request["args"].dump() : "{}";
    } catch (const std::exception& e) {
      std::cout << "{\"ok\":false,\"error\":" << vd::dispatch::json_quote(std::string("invalid request line: ") + e.what())
                << "}" << std::endl;
      continue;
    }
    std::promise<vd::dispatch::Reply> done;
    auto reply = done.get_future();
    dispatcher.call(command, std::move(payload), [&done](vd::dispatch::Reply r) { done.set_value(std::move(r)); });
    std::cout << render(reply.get()) << std::endl;
  }
  return 0;
}
