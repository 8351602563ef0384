// vomardesk-serve: the command server and the embedded page without a window.
// It prints the page's address and serves until SIGINT or SIGTERM. With
// --token-file the launch token is written to that file (mode 0600) so that a
// test harness can act as the desktop window; it is never printed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/command_server.hpp"
#include "shell/page_assets.hpp"
#include "shell/shell_config.hpp"

namespace {

// Until the dispatcher is connected, the shell answers its own version.
class VersionOnly : public vd::shell::CommandHandler {
 public:
  bool handle(std::string_view, std::string_view name, std::string_view, vd::shell::Reply& reply) override {
    if (name != "app_version") return false;
    reply.send(vd::shell::CommandOutcome::json("\"" + std::string(vd::shell::kAppVersion) + "\""));
    return true;
  }
};

bool write_private_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string token_file;
  unsigned long port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--token-file" && i + 1 < argc) {
      token_file = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::strtoul(argv[++i], nullptr, 10);
      if (port > 65535) port = 0;
    } else {
      std::fprintf(stderr, "usage: vomardesk-serve [--port N] [--token-file PATH]\n");
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server thread starts

  VersionOnly commands;
  auto server = vd::shell::CommandServer::start({.assets = &vd::shell::embedded_page_assets(),
                                                 .commands = &commands,
                                                 .port = static_cast<std::uint16_t>(port)});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  if (!token_file.empty() && !write_private_file(token_file, (*server)->token())) {
    std::fprintf(stderr, "cannot write the token file %s\n", token_file.c_str());
    return 1;
  }
  std::printf("Vomardesk browser mode: %s/\n", (*server)->origin().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  (*server)->stop();
  return 0;
}
