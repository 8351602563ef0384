#include "shell/app_shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/log.hpp"
#include "common/shutdown.hpp"
#include "shell/browser_port.hpp"
#include "shell/command_server.hpp"
#include "shell/page_assets.hpp"
#include "shell/shell_config.hpp"
#include "shell/window_host.hpp"

namespace vd::shell {

namespace {

constexpr std::string_view kLogTarget = "tarvik_lib::shell";

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

bool write_private_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

Result<int, std::string> run_browser_mode(CommandServer& server, const AppShellOptions& options) {
  if (!options.token_file.empty() && !write_private_file(options.token_file, server.token())) {
    return unexpected("cannot write the token file " + options.token_file);
  }
  if (options.on_ready) options.on_ready();
  // The token rides in the fragment: a browser never sends that part to the server, and the page
  // takes it from there, keeps it for its tab and clears it from the address bar.
  std::printf("Vomardesk browser mode: %s/#token=%s\n", server.origin().c_str(), server.token().c_str());
  std::fflush(stdout);
  sigset_t set = stop_signals();
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<int, std::string> run_app_shell(const AppShellOptions& options) {
  const AssetTable& assets = options.assets ? *options.assets : embedded_page_assets();
  bool windowed = !options.browser_mode && display_available();
  std::unique_ptr<WindowHost> host;
  if (windowed) {
    auto created = WindowHost::create({.assets = &assets,
                                       .web_data_dir = options.app_data_dir / "webview",
                                       .on_ready = options.on_ready,
                                       .on_window_event = options.on_window_event});
    if (created) {
      host = std::move(*created);
    } else {
      log::warn(kLogTarget, created.error() + "; serving in browser mode");
    }
  }
  if (!host) block_stop_signals();

  // Browser mode keeps its port from launch to launch: the page's origin, and with it what the
  // browser stored for the page, stays the same. The desktop window's origin never changes.
  const bool keep_port = !host && options.port == 0;
  auto server = CommandServer::start({.assets = &assets,
                                      .commands = options.commands,
                                      .shell = host.get(),
                                      .port = options.port,
                                      .preferred_port = keep_port ? remembered_browser_port(options.app_data_dir) : std::uint16_t{0},
                                      .extra_origins = {std::string(kPageOrigin)}});
  if (!server) return unexpected(server.error());
  if (keep_port) remember_browser_port(options.app_data_dir, (*server)->port());
  if (options.on_server_ready) options.on_server_ready(**server);
  Result<int, std::string> code = 0;
  if (host) {
    host->attach(**server);
    if (options.on_window_host) options.on_window_host(*host);
    code = host->run_main_window();
  } else {
    code = run_browser_mode(**server, options);
  }
  // Before anything waits for running commands: long scans see this and end.
  request_shutdown();
  if (options.on_server_stopping) options.on_server_stopping();
  (*server)->stop();
  return code;
}

}  // namespace vd::shell
