// The application's shell in one call: starts the command server and then
// either the desktop windows (when a display is present) or browser mode
// (the server alone, printing the page's address), and returns the exit code
// when the main window closes or the process is asked to stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "shell/assets.hpp"
#include "shell/command_seam.hpp"
#include "shell/window_host.hpp"

namespace vd::shell {

class CommandServer;

struct AppShellOptions {
  const AssetTable* assets = nullptr;  // null: the embedded page
  CommandHandler* commands = nullptr;
  // The application data folder: the web view keeps its data in "webview",
  // browser mode its last port in "browser-port". Empty: neither is kept.
  std::filesystem::path app_data_dir;
  bool browser_mode = false;  // no window even when a display is present
  // Browser mode: the launch token is written here (mode 0600) for test
  // harnesses; it is never printed.
  std::string token_file;
  std::uint16_t port = 0;
  // Called once the server runs, before any window opens: the place to
  // connect the backend's events (CommandServer::emit_to_all).
  std::function<void(CommandServer&)> on_server_ready;
  // Called when the server stops, before it and the window host are destroyed.
  std::function<void()> on_server_stopping;
  // Desktop windows only: called once the window host exists, before the
  // main window opens (the host lives until on_server_stopping).
  std::function<void(WindowHost&)> on_window_host;
  // Windows: on the GTK thread once the main window exists. Browser mode:
  // once the server runs, before waiting for the stop signal.
  std::function<void()> on_ready;
  // Desktop windows only, on the GTK thread (see WindowHostOptions).
  std::function<void(std::string_view label, WindowEventKind event)> on_window_event;
};

// Browser mode waits for SIGINT or SIGTERM: block both in every thread (call
// block_stop_signals() before starting threads) so that they reach it.
// Returns the exit code, or the error that kept the shell from running.
Result<int, std::string> run_app_shell(const AppShellOptions& options);
void block_stop_signals();

}  // namespace vd::shell
