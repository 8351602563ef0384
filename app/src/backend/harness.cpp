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

#include "diagnostics/crash_hook.hpp"
#include "diagnostics/logger.hpp"
#include "backend/backend.hpp"
#include "common/base64.hpp"
#include "dispatch/dispatcher.hpp"

namespace {

std::string render(const vd::dispatch::Reply& r) {
  using Kind = vd::dispatch::Reply::Kind;
  switch (r.kind) {
    case Kind::Json: return "{\"ok\":true,\"value\":" + r.data + "}";
    case Kind::Bytes:
      return "{\"ok\":true,\"bytes\":" + std::to_string(r.data.size()) + ",\"base64\":\"" +
             vd::encode_base64(r.data) + "\"}";
    case Kind::Error:
    case Kind::ErrorRecord: return "{\"ok\":false,\"error\":" + r.data + "}";
  }
  return "{}";
}

}  // namespace

int main() {
  vd::diagnostics::install_diagnostics_capture();
  vd::diagnostics::install_logger_from_environment();

  // The application's own states and bodies (backend::attach_all).
  auto backend = vd::backend::start_backend(vd::backend::process_deps(nullptr));
  if (!backend) {
    std::cerr << "attaching commands failed: " << backend.error() << "\n";
    return 1;
  }
  vd::dispatch::Dispatcher& dispatcher = (*backend)->dispatcher();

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
