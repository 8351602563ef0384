/*
 * Turns a desktop start's arguments into options and runs the application shell around one lazily
 * created backend. The plan filled in at the end builds the host, attaches the commands and
 * supplies the context. run() then wires callbacks into the shell, and through these the host
 * learns of the server, the window host and window events. Window calls go through an atomic
 * pointer that is null until the window host is announced and again once the server is stopping,
 * so they must cope with having no window.
 */
#include "host/desktop_shell.hpp"

#include <charconv>

#include "platform/app_dirs.hpp"
#include "settings/app_settings.hpp"
#include "startup/entry.hpp"
#include "update_helper/update_helper.hpp"
#include "shell/app_shell.hpp"
#include "shell/page_assets.hpp"
#include "shell/shell_config.hpp"
#include "shell/window_host.hpp"

namespace vd::host {

Result<DesktopOptions, std::string> parse_desktop_options(const std::vector<std::string>& args) {
  DesktopOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tells a switch at the very end from one followed by a value; the branches that take a value
    // step i past it, so it isn't read as an option itself.
    const bool has_value = i + 1 < args.size();
    if (arg == "--browser-mode") {
      options.browser_mode = true;
    } else if (arg == "--token-file") {
      if (!has_value || args[i + 1].empty()) return unexpected(std::string("--token-file needs a path"));
      options.token_file = args[++i];
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == update_helper::kRelaunchSwitch || arg == update_helper::kRecoverySwitch) {
      // The updater starts the new version with these; start-up reads them itself.
    } else if (arg == "--port") {
      // A trailing "--port" yields an empty value and so ends in the same error as a malformed
      // one.
      const std::string value = has_value ? args[++i] : std::string();
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // The whole text must be digits: "80x" stops before the end, "-1" does not parse as
      // unsigned, and "65536" parses but exceeds the range. The range test has to precede the
      // narrowing cast, which would turn 65536 into 0, the default.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        return unexpected("--port needs a number from 0 to 65535, not \"" + value + "\"");
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg.size() > 1 && arg.front() == '-') {
      // The size test lets a lone "-" pass as a plain argument.
      return unexpected("unknown option " + arg);
    }
  }
  return options;
}

std::string usage_text() {
  // The variable name is printed literally, not expanded, so the text is the same in any
  // environment.
  const std::string app_folder = "$XDG_DATA_HOME/" + std::string(platform::kAppIdentifier);
  return "Usage: vomardesk [--browser-mode [--token-file PATH] [--port N]]\n"
         "       vomardesk " + std::string(startup::kCsvWorkerSwitch) + " REQUEST\n"
         "       vomardesk " + std::string(update_helper::kHelperSwitch) + " ARGS...\n"
         "       vomardesk --help\n"
         "\n"
         "Market replay and trading practice. Without options it opens the desktop window\n"
         "(browser mode when no display is available).\n"
         "\n"
         "Options:\n"
         "  --browser-mode     serve the page without a window and print its address (with the\n"
         "                     launch token) for a browser on this machine\n"
         "  --token-file PATH  browser mode: also write the launch token to PATH\n"
         "  --port N           listen on 127.0.0.1 port N (0, the default: the port of the last\n"
         "                     browser-mode launch when it is free, else a free port)\n"
         "  -h, --help         print this text and exit\n"
         "\n"
         "Modes chosen by the first argument, started by the application itself:\n"
         "  " + std::string(startup::kCsvWorkerSwitch) + " REQUEST   the CSV import worker on a request file\n"
         "  " + std::string(update_helper::kHelperSwitch) + " ...   the update helper that installs a new version\n"
         "\n"
         "Folders:\n"
         "  " + app_folder + "   settings, projects, logs\n"
         "      ($XDG_DATA_HOME defaults to ~/.local/share)\n"
         "  " + app_folder + "/" + std::string(settings::kRepositoryFolderName) + "   the data repository, unless the settings\n"
         "      name another folder\n"
         "  $XDG_RUNTIME_DIR   the single-instance lock\n"
         "\n"
         "Exit status: 0 on a normal end, 2 for an unknown option or a malformed value.\n";
}

startup::ShellContext build_shell_context() {
  auto setup = std::make_shared<ShellSetup>();
  setup->assets = &shell::embedded_page_assets();
  // The setup travels untyped, and run() casts it back to ShellSetup; the type made here and the
  // type in that cast must change together.
  return {std::string(vd::kAppVersion), std::move(setup)};
}

// Reads options_ rather than the parameter, which has been moved from by then; this relies on
// options_ being declared before windowed_. With --browser-mode the display is not probed at all.
AppShellHost::AppShellHost(DesktopOptions options)
    : options_(std::move(options)), windowed_(!options_.browser_mode && shell::display_available()) {}

// Members are destroyed in reverse order of declaration, which would take commands_ and events_
// before backend_. The explicit reset makes the backend go first, while both still exist.
AppShellHost::~AppShellHost() {
  // Replies still queued go out before the handler they run through goes.
  backend_.reset();
}

// Created on first use, so states can be registered or requests held before install_commands()
// runs, and all of them reach the same backend.
backend::Backend& AppShellHost::backend() {
  if (!backend_) backend_ = std::make_unique<backend::Backend>();
  return *backend_;
}

Status AppShellHost::manage(std::string_view key, std::shared_ptr<void> state) {
  return backend().states().add(key, std::move(state));
}

void AppShellHost::set_window_handler(std::function<void(std::string_view, startup::WindowEvent)> handler) {
  window_handler_ = std::move(handler);
}

void AppShellHost::set_ready_hook(std::function<void()> hook) { ready_hook_ = std::move(hook); }

bool AppShellHost::has_window(std::string_view label) {
  // One load into a local keeps the null test and the call on the same pointer, even if the
  // stopping callback stores null in between.
  shell::WindowHost* windows = windows_.load();
  return windows != nullptr && windows->has_window(label);
}

Status AppShellHost::destroy_window(std::string_view label) {
  shell::WindowHost* windows = windows_.load();
  if (windows == nullptr) return unexpected("no window labelled " + std::string(label));
  return windows->destroy_window(label);
}

void AppShellHost::present_main_window() {
  if (shell::WindowHost* windows = windows_.load()) windows->present(startup::kMainWindow);
}

void AppShellHost::post_to_ui(std::function<void()> task) {
  // Browser mode has no UI thread and no window: the task only logs.
  if (windowed_) {
    shell::WindowHost::post(std::move(task));
  } else {
    // Runs on the caller's thread and finishes before post_to_ui returns, so the caller must not
    // hold a lock the task needs.
    task();
  }
}

void AppShellHost::hold_commands_until(const std::shared_ptr<startup::StartupRepairGate>& gate) {
  // The server takes the page's calls meanwhile; the dispatcher keeps them
  // until the gate opens. The backend outlives the repairs: run_desktop joins
  // their thread before the host goes.
  dispatch::Dispatcher& dispatcher = backend().dispatcher();
  // Hold before registering the release: in the reverse order a gate opening in between would
  // release first, and the later hold would never be lifted.
  dispatcher.hold_requests();
  // Capturing the local reference is sound after this function returns, because it refers to the
  // backend's dispatcher and not to the local name.
  gate->when_open([&dispatcher] { dispatcher.release_requests(); });
}

void AppShellHost::install_commands() {
  backend::Backend& b = backend();
  // The result is kept, not returned, since run() is where it can be reported; commands_ is set
  // even on failure, so run() does not attach a second time.
  attached_ = backend::attach_all(b.states(), b.dispatcher(), backend::process_deps(events_));
  commands_ = std::make_unique<DispatcherCommands>(b.dispatcher());
}

Result<int, std::string> AppShellHost::run(startup::ShellContext context) {
  // Covers a host that was not set up through the plan's install_commands step.
  if (!commands_) install_commands();
  if (!attached_) return unexpected("attaching commands failed: " + attached_.error());
  shell::AppShellOptions o;
  // A context without data leaves the shell's default assets in place.
  if (const auto* setup = static_cast<const ShellSetup*>(context.data.get())) o.assets = setup->assets;
  o.commands = commands_.get();
  o.browser_mode = !windowed_;
  o.token_file = options_.token_file;
  o.port = options_.port;
  // The data folder is required with windows; browser mode carries on without it and leaves
  // app_data_dir at its default.
  if (auto dir = platform::app_local_data_dir()) {
    o.app_data_dir = *dir;
  } else if (windowed_) {
    return unexpected(dir.error());
  }
  o.on_server_ready = [this](shell::CommandServer& server) { events_->connect(&server); };
  // Events are cut off while the server still exists; connect() waits for an emit in progress, so
  // none can reach the server afterwards.
  o.on_server_stopping = [this] {
    events_->connect(nullptr);
    windows_.store(nullptr);
  };
  o.on_window_host = [this](shell::WindowHost& windows) { windows_.store(&windows); };
  o.on_ready = [this] {
    // Looked up when the shell becomes ready, and tested because calling an empty std::function
    // throws.
    if (ready_hook_) ready_hook_();
  };
  o.on_window_event = [this](std::string_view label, shell::WindowEventKind event) {
    if (!window_handler_) return;
    // Every kind other than CloseRequested is reported as Destroyed, so a new kind needs its own
    // case here.
    window_handler_(label, event == shell::WindowEventKind::CloseRequested ? startup::WindowEvent::CloseRequested
                                                                           : startup::WindowEvent::Destroyed);
  };
  return shell::run_app_shell(o);
}

void configure_desktop(startup::DesktopPlan& plan, DesktopOptions options) {
  plan.make_shell = [options = std::move(options)]() -> std::unique_ptr<startup::ShellHost> {
    // Copies the options instead of moving them, so the factory can be called again with the same
    // values.
    return std::make_unique<AppShellHost>(options);
  };
  plan.install_commands = [](startup::ShellHost& host) {
    // A shell host of another type is left untouched.
    if (auto* app = dynamic_cast<AppShellHost*>(&host)) app->install_commands();
  };
  plan.build_context = build_shell_context;
}

}  // namespace vd::host
