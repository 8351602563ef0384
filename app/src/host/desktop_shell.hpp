// The desktop application's shell for start-up: the command backend served
// by the command server, with the desktop windows when a display is present,
// else in browser mode (the server alone, printing the page's address).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "common/result.hpp"
#include "host/page_bridge.hpp"
#include "startup/desktop.hpp"

namespace vd::shell {
class WindowHost;
struct AssetTable;
}  // namespace vd::shell

namespace vd::host {

struct DesktopOptions {
  bool browser_mode = false;  // "--browser-mode": no window even with a display
  std::string token_file;     // "--token-file PATH": browser mode writes the launch token there
  std::uint16_t port = 0;     // "--port N": 0 picks a free port
  bool help = false;          // "--help" or "-h": print the usage, start nothing
};

// Reads the flags above from a desktop start's arguments (element 1 on). The
// updater's relaunch flags are known and passed over; any other argument that
// starts with "-" is refused ("unknown option <arg>"), as is a malformed value.
// Plain arguments (a second start's forwarded words) are passed over.
Result<DesktopOptions, std::string> parse_desktop_options(const std::vector<std::string>& args);

// The text that "--help" prints: the run modes, the options and the folders
// the application uses.
std::string usage_text();

// Exit codes of a start that ends before anything runs.
inline constexpr int kExitUsagePrinted = 0;
inline constexpr int kExitUsageError = 2;

// What the shell context carries: the page to serve.
struct ShellSetup {
  const shell::AssetTable* assets = nullptr;
};

// Builds the shell context: the package version and the embedded page.
startup::ShellContext build_shell_context();

class AppShellHost final : public startup::ShellHost {
 public:
  explicit AppShellHost(DesktopOptions options);
  ~AppShellHost() override;

  // Managed states go into the command backend's registry (untyped: a
  // command that reads one as a type gets a "has another type" failure).
  Status manage(std::string_view key, std::shared_ptr<void> state) override;
  void set_window_handler(std::function<void(std::string_view, startup::WindowEvent)> handler) override;
  void set_ready_hook(std::function<void()> hook) override;
  bool has_window(std::string_view label) override;
  Status destroy_window(std::string_view label) override;
  void present_main_window() override;
  void post_to_ui(std::function<void()> task) override;
  void hold_commands_until(const std::shared_ptr<startup::StartupRepairGate>& gate) override;
  Result<int, std::string> run(startup::ShellContext context) override;

  // Attaches every subsystem's bodies (backend::attach_all); a failure makes
  // run() fail with its text.
  void install_commands();
  // Where backend events go: the command server's windows while it runs.
  std::shared_ptr<dispatch::EventSink> events() const { return events_; }

 private:
  backend::Backend& backend();

  DesktopOptions options_;
  bool windowed_ = false;  // chosen at construction: a display and no --browser-mode
  std::unique_ptr<backend::Backend> backend_;
  std::shared_ptr<ServerEvents> events_ = std::make_shared<ServerEvents>();
  std::unique_ptr<DispatcherCommands> commands_;
  Status attached_;
  std::function<void(std::string_view, startup::WindowEvent)> window_handler_;
  std::function<void()> ready_hook_;
  std::atomic<shell::WindowHost*> windows_{nullptr};  // set and used on the GTK thread
};

// Sets the shell, the commands and the shell context of `plan`.
void configure_desktop(startup::DesktopPlan& plan, DesktopOptions options);

}  // namespace vd::host
