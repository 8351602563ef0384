// The application's shell in one call: starts the command server and then
// either the desktop windows (when a display is present) or browser mode
// (the server alone, printing the page's address), and returns the exit code
// when the main window closes or the process is asked to stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/command_seam.hpp"

namespace vd::shell {

class CommandServer;

struct AppShellOptions {
  CommandHandler* commands = nullptr;
  // The application data folder; the web view keeps its data in "webview".
  std::filesystem::path app_data_dir;
  bool browser_mode = false;  // no window even when a display is present
  // Browser mode: the launch token is written here (mode 0600) for test
  // harnesses; it is never printed.
  std::string token_file;
  std::uint16_t port = 0;
  // Called once the server runs, before any window opens: the place to
  // connect the backend's events (CommandServer::emit_to_all).
  std::function<void(CommandServer&)> on_server_ready;
  // Called when the server stops, before it is destroyed.
  std::function<void()> on_server_stopping;
};

// Browser mode waits for SIGINT or SIGTERM: block both in every thread (call
// block_stop_signals() before starting threads) so that they reach it.
int run_app_shell(const AppShellOptions& options);
void block_stop_signals();

}  // namespace vd::shell
