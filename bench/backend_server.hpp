// The application's own backend behind a real command server with one
// connected window, for benchmarks of the path a page's command takes: the
// request's send over a loopback WebSocket to its reply's last byte.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "backend/backend.hpp"
#include "common/testing/temp_dir.hpp"
#include "host/page_bridge.hpp"
#include "lean_ws_client.hpp"
#include "shell/command_server.hpp"
#include "test_assets.hpp"
#include "ws_test_client.hpp"

namespace vd::bench {

struct BackendBehindServer {
  testing::TempDir data;  // the data folder (XDG_DATA_HOME)
  shell::testing::OwnedAssets assets = shell::testing::page_fixture();
  std::shared_ptr<host::ServerEvents> events = std::make_shared<host::ServerEvents>();
  std::unique_ptr<backend::Backend> backend;
  std::unique_ptr<host::DispatcherCommands> commands;
  std::unique_ptr<shell::CommandServer> server;
  std::unique_ptr<shell::testing::WsTestClient> client;
  // The timed calls' own connection: see lean_ws_client.hpp.
  std::unique_ptr<LeanWsClient> lean;

  BackendBehindServer() {
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    backend = std::move(backend::start_backend(backend::process_deps(events))).value();
    commands = std::make_unique<host::DispatcherCommands>(backend->dispatcher());
    server = std::move(shell::CommandServer::start({.assets = &assets.table(), .commands = commands.get()})).value();
    events->connect(server.get());
    client = std::move(shell::testing::WsTestClient::connect(
                           {.port = server->port(), .token = server->token(), .max_message_bytes = 1u << 30}))
                 .value();
    lean = std::make_unique<LeanWsClient>(server->port(), server->token(), "bench");
  }
  ~BackendBehindServer() { events->connect(nullptr); }

  // The message as the page writes it (the id last).
  static std::string message(std::string_view cmd, std::string_view args) {
    std::string text = R"({"kind":"invoke","cmd":")";
    text += cmd;
    text += R"(","args":)";
    text += args;
    text += R"(,"id":7})";
    return text;
  }
  // Sends the message and waits for its reply's last byte; returns the reply
  // message's size. A failure reply ends the benchmark.
  std::size_t call(const std::string& text) {
    lean->send_text(text);
    const std::string_view frame = lean->next_message();
    if (!frame.starts_with(R"({"id":7,"ok":)")) std::abort();
    return frame.size();
  }
};

}  // namespace vd::bench
