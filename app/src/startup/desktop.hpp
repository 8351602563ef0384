// Start-up and shut-down of the desktop application against an abstract
// shell (the window host and its command server implement ShellHost).
//
// Order: diagnostics capture, logger, single-instance hand-over, the managed
// states in their given order, the window handler, the commands, the set-up
// hook, the shell context (built on a thread with an 8 MiB stack), then the
// shell's run loop. The set-up hook logs the start line and runs the
// repository repairs on a thread of their own; the page's commands wait for
// them through StartupRepairGate, and the sweep of abandoned temporaries
// runs after. Closing the main window destroys the detached windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "startup/startup_repair.hpp"

namespace vd::startup {

enum class WindowEvent { CloseRequested, Destroyed, Other };

// Labels of the windows that the page opens beside the main one.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kDetachedWindows[] = {"analysis", "indicators", "wave-inspector"};
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// What the shell builds from the embedded page and its configuration.
struct ShellContext {
  std::string version;          // the package version
  std::shared_ptr<void> data;  // owned by the shell implementation
};

class StartupRepairGate;

class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // Registers one piece of managed state under its lookup key; a second
  // value under the same key is refused.
  virtual Status manage(std::string_view key, std::shared_ptr<void> state) = 0;
  virtual void set_window_handler(std::function<void(std::string_view label, WindowEvent event)> handler) = 0;
  // Called once on the UI thread after the main window exists.
  virtual void set_ready_hook(std::function<void()> hook) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Status destroy_window(std::string_view label) = 0;
  // Un-minimises, shows and focuses the main window; failures are ignored.
  virtual void present_main_window() = 0;
  // Runs `task` on the UI thread.
  virtual void post_to_ui(std::function<void()> task) = 0;
  // The page's commands are taken but none starts before `gate` opens
  // (the start-up repairs must not run beside them); no thread waits.
  virtual void hold_commands_until(const std::shared_ptr<StartupRepairGate>& gate) = 0;
  // Runs until the last window has closed; the exit code or the error.
  virtual Result<int, std::string> run(ShellContext context) = 0;
};

struct ManagedState {
  std::string key;  // "engine", "sessions", "handoffState"
  std::function<std::shared_ptr<void>()> create;
};

// Lets commands wait until the start-up repairs are done.
class StartupRepairGate {
 public:
  StartupRepairGate();
  // Once only; runs what waits through when_open(), in its order.
  void open();
  void wait() const;
  // Runs `then` when the gate opens, or at once when it is open.
  void when_open(std::function<void()> then);

 private:
  std::promise<void> promise_;
  std::shared_future<void> done_;
  std::mutex mutex_;
  bool opened_ = false;
  std::vector<std::function<void()>> waiting_;
};

struct DesktopPlan {
  std::function<void()> install_diagnostics;  // crash hook and capture
  std::function<void()> install_logger;
  std::function<std::unique_ptr<ShellHost>()> make_shell;
  std::vector<ManagedState> states;
  std::function<void(ShellHost&)> install_commands;
  std::function<ShellContext()> build_context;  // may throw; ends the start with 101
  // Single instance: the runtime folder (empty: no hand-over), this start's
  // arguments and working folder.
  std::filesystem::path runtime_dir;
  std::vector<std::string> args;
  std::string cwd;
  // Where the repairs and the sweep of abandoned temporaries look; resolved
  // when the hook runs.
  std::function<Result<std::filesystem::path, std::string>()> repository_dir;
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
  CatalogServices catalog;
  std::shared_ptr<StartupRepairGate> repair_gate = std::make_shared<StartupRepairGate>();
};

// Runs the desktop application; returns the exit code: 0 after a hand-over
// or a normal end, 1 when the shell cannot be built or run, 101 when the
// shell context cannot be built.
int run_desktop(DesktopPlan plan);

// The window handler: only events of "main" matter.
void on_main_window_event(ShellHost& shell, std::string_view label, WindowEvent event);

// The single-instance callback of the running instance.
void on_second_instance(ShellHost& shell);

}  // namespace vd::startup
