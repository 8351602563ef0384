// Smoke test of the desktop window under Xvfb: the WebKitGTK window opens on
// the embedded page, the page's own command layer gets an answer, and what
// the page keeps in localStorage is still there after a restart. Each launch
// runs in a child process, as a restart of the program would.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "common/testing/temp_dir.hpp"
#include "shell/command_server.hpp"
#include "shell/page_assets.hpp"
#include "shell/shell_config.hpp"
#include "shell/window_host.hpp"

namespace vd::shell {
namespace {

class VersionCommands : public CommandHandler {
 public:
  bool handle(std::string_view label, std::string_view name, std::string_view, Reply& reply) override {
    if (name != "app_version") return false;
    if (label == "main") answered_main = true;
    reply.send(CommandOutcome::json("\"0.2.159\""));
    return true;
  }
  std::atomic<bool> answered_main{false};
};

struct Launch {
  int exit_code = -1;
  std::string result;
};

// Runs the app once with `body` evaluated in the main window after the
// frame's own start-up call was answered.
Launch launch(const std::filesystem::path& web_data, const std::string& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    VersionCommands commands;
    auto host = WindowHost::create({.assets = &embedded_page_assets(), .web_data_dir = web_data,
                                    .expose_commands_for_tests = true});
    if (!host) _exit(10);
    auto server = CommandServer::start({.assets = &embedded_page_assets(), .commands = &commands,
                                        .shell = host->get(), .extra_origins = {std::string(kPageOrigin)}});
    if (!server) _exit(11);
    (*host)->attach(**server);
    WindowHost* h = host->get();
    struct Poll {
      WindowHost* host;
      VersionCommands* commands;
      std::string body;
      int fd;
    } poll{h, &commands, body, fds[1]};
    h->on_loaded([&poll](const std::string& label) {
      if (label != "main") return;
      g_timeout_add(50, +[](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        if (!p->commands->answered_main) return G_SOURCE_CONTINUE;
        p->host->call_in_page("main", p->body, [p](Result<std::string> r) {
          std::string text = r ? *r : "error: " + r.error();
          (void)!write(p->fd, text.data(), text.size());
          p->host->quit(r ? 0 : 4);
        });
        return G_SOURCE_REMOVE;
      }, &poll);
    });
    g_timeout_add_seconds(60, +[](gpointer data) -> gboolean {
      static_cast<WindowHost*>(data)->quit(3);
      return G_SOURCE_REMOVE;
    }, h);
    int code = h->run_main_window();
    close(fds[1]);
    host->reset();
    (*server)->stop();
    _exit(code);
  }
  close(fds[1]);
  Launch out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.result.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  return out;
}

TEST(WindowSmoke, PageAnswersCommandsAndKeepsStorageAcrossRestarts) {
  if (!display_available()) GTEST_SKIP() << "no display (run under xvfb-run)";
  vd::testing::TempDir dir;
  auto web_data = dir.path() / "webview";

  Launch first = launch(web_data,
                        "localStorage.setItem('vd-smoke', 'kept');"
                        "return await window.__vdCommands.callCommand('app_version');");
  EXPECT_EQ(first.exit_code, 0) << first.result;
  EXPECT_EQ(first.result, "\"0.2.159\"");

  Launch second = launch(web_data, "return localStorage.getItem('vd-smoke');");
  EXPECT_EQ(second.exit_code, 0) << second.result;
  EXPECT_EQ(second.result, "\"kept\"");
}

}  // namespace
}  // namespace vd::shell
