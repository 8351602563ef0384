// vomardesk-serve: browser mode of the shell (the command server and the
// embedded page without a window), used by the end-to-end tests; with
// --window it opens the desktop window when a display is present.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/app_shell.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  vd::shell::block_stop_signals();
  vd::shell::AppShellOptions options;
  options.browser_mode = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--token-file" && i + 1 < argc) {
      options.token_file = argv[++i];
    } else if (arg == "--window") {
      options.browser_mode = false;
      options.app_data_dir = std::getenv("HOME") ? std::string(std::getenv("HOME")) + "/.local/share/" +
                                                       std::string(vd::shell::kAppIdentifier)
                                                 : std::string("/tmp/") + std::string(vd::shell::kAppIdentifier);
    } else if (arg == "--port" && i + 1 < argc) {
      unsigned long port = std::strtoul(argv[++i], nullptr, 10);
      options.port = port > 65535 ? 0 : static_cast<std::uint16_t>(port);
    } else {
      std::fprintf(stderr, "usage: vomardesk-serve [--window] [--port N] [--token-file PATH]\n");
      return 2;
    }
  }
  VersionOnly commands;
  options.commands = &commands;
  return vd::shell::run_app_shell(options);
}
