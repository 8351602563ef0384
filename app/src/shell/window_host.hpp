// The desktop window host: WebKitGTK windows that show the embedded page
// under the fixed "vomardesk://app" origin and talk to the command server.
//
// Each window gets, at document start, a bridge object with the launch token,
// its label and the server's WebSocket address. The host carries out the
// page's shell operations (frameless windows, the open dialog, outside links
// within their scope) on the GTK thread. Closing the main window closes the
// detached windows and ends run_main_window().
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "shell/assets.hpp"
#include "shell/command_server.hpp"

namespace vd::shell {

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowHostOptions {
  const AssetTable* assets = nullptr;
  // Persistent web-view data (browser storage) lives here, so the page keeps
  // what it stored across launches.
  std::filesystem::path web_data_dir;
  // Makes the page expose its command layer on window (test harnesses only).
  bool expose_commands_for_tests = false;
  // On the GTK thread: once the main window exists, before the loop serves
  // anything else.
  std::function<void()> on_ready;
  // On the GTK thread: a close request (before the window goes) and the end
  // of each window. A close request of "main" is followed by the closing of
  // every window and the end of run_main_window().
  std::function<void(std::string_view label, WindowEventKind event)> on_window_event;
};

class WindowHost : public ShellOperations {
 public:
  // Gives the process a UTF-8 locale and initialises GTK; fails without a display.
  static Result<std::unique_ptr<WindowHost>> create(WindowHostOptions options);
  ~WindowHost() override;

  // The server whose token and address the windows use; set before run().
  void attach(CommandServer& server);
  // Opens the main window and runs the GTK loop until it closes or quit().
  int run_main_window();
  // Ends run_main_window() with `code`; callable from any thread.
  void quit(int code);

  // GTK thread only.
  bool has_window(std::string_view label) const;
  Status destroy_window(std::string_view label);
  // Un-minimises, shows and focuses the window; nothing when it does not exist.
  void present(std::string_view label);
  // Runs `task` once on the GTK thread; callable from any thread.
  static void post(std::function<void()> task);

  void run(std::string_view window_label, std::string_view op, std::string_view args_json, Reply reply) override;

  // Test seam: runs an async function body in a window's page (on the GTK
  // thread); the callback gets its result as JSON text or the error text.
  void call_in_page(const std::string& label, const std::string& body,
                    std::function<void(Result<std::string>)> done);
  // Test seam: called on the GTK thread when a window finished loading.
  void on_loaded(std::function<void(const std::string& label)> callback);

  struct Impl;

 private:
  explicit WindowHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Gives the process a UTF-8 locale when its environment has none (under
// LANG=C the web view's Intl rejects the language tag). Call before any
// thread starts.
void ensure_utf8_locale();

// Whether a display is available for windows.
bool display_available();

}  // namespace vd::shell
