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
#include <vector>

#include "common/testing/temp_dir.hpp"
#include "shell/command_server.hpp"
#include "shell/page_assets.hpp"
#include "shell/shell_config.hpp"
#include "shell/window_host.hpp"

namespace vd::shell {
namespace {

class VersionCommands : public CommandHandler {
 public:
  explicit VersionCommands(std::string settings_json) : settings_json_(std::move(settings_json)) {}
  bool handle(std::string_view label, std::string_view name, std::string_view, Reply& reply) override {
    // The application settings, when the launch has any: the page takes its language and theme from them.
    if (name == "jvr_get_app_settings" && !settings_json_.empty()) {
      reply.send(CommandOutcome::json(settings_json_));
      return true;
    }
    if (name != "app_version") return false;
    if (label == "main") answered_main = true;
    reply.send(CommandOutcome::json("\"0.2.159\""));
    return true;
  }
  std::atomic<bool> answered_main{false};

 private:
  std::string settings_json_;
};

struct Launch {
  int exit_code = -1;
  std::string result;
};

struct Step {
  std::string label;
  std::string body;
};

// Runs the app once with each step's body evaluated in its window, one after
// the other, once the main frame's own start-up call was answered. The
// result is the steps' results, one a line; the first failure ends the run.
Launch launch(const std::filesystem::path& web_data, std::vector<Step> steps, std::string settings_json = {}) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    VersionCommands commands(std::move(settings_json));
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
      std::vector<Step> steps;
      std::size_t next = 0;
      int fd;
      bool started = false;

      void run_next() {
        if (next == steps.size()) return host->quit(0);
        const Step& step = steps[next++];
        host->call_in_page(step.label, step.body, [this](Result<std::string> r) {
          std::string text = (r ? *r : "error: " + r.error()) + (next < steps.size() && r ? "\n" : "");
          (void)!write(fd, text.data(), text.size());
          if (!r) return host->quit(4);
          run_next();
        });
      }
    } poll{h, &commands, std::move(steps), 0, fds[1]};
    h->on_loaded([&poll](const std::string& label) {
      if (label != "main" || poll.started) return;
      poll.started = true;
      g_timeout_add(50, +[](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        if (!p->commands->answered_main) return G_SOURCE_CONTINUE;
        p->run_next();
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

  Launch first = launch(web_data, {{"main",
                                    "localStorage.setItem('vd-smoke', 'kept');"
                                    "return await window.__vdCommands.callCommand('app_version');"}});
  EXPECT_EQ(first.exit_code, 0) << first.result;
  EXPECT_EQ(first.result, "\"0.2.159\"");

  Launch second = launch(web_data, {{"main", "return localStorage.getItem('vd-smoke');"}});
  EXPECT_EQ(second.exit_code, 0) << second.result;
  EXPECT_EQ(second.result, "\"kept\"");
}

// The language the main window's sidebar speaks once it shows, and the page's stored one.
constexpr const char* kSidebarLanguage = R"JS(
  for (let i = 0; i < 1200; i++) {
    const nav = document.querySelector('[data-nav="/settings"]');
    const name = nav?.getAttribute("title") || nav?.textContent;
    if (name) return name + " " + localStorage.getItem("tarvik-lang") + " " + document.documentElement.classList.contains("dark");
    await new Promise((r) => setTimeout(r, 50));
  }
  return "no sidebar";
)JS";

// The language chosen in the settings is the window's at its next start, whatever the page's
// storage of an earlier launch says (another origin's choice never reaches it).
TEST(WindowSmoke, OpensInTheLanguageOfTheSettingsAfterARestart) {
  if (!display_available()) GTEST_SKIP() << "no display (run under xvfb-run)";
  vd::testing::TempDir dir;
  auto web_data = dir.path() / "webview";
  Launch chinese = launch(web_data, {{"main", "localStorage.setItem('tarvik-lang', 'zh'); return 'zh';"}});
  EXPECT_EQ(chinese.exit_code, 0) << chinese.result;

  const std::string english = R"({"version":1,"lang":"en","theme":"dark"})";
  Launch first = launch(web_data, {{"main", kSidebarLanguage}}, english);
  EXPECT_EQ(first.exit_code, 0) << first.result;
  EXPECT_EQ(first.result, "\"Settings en true\"");
  // Restarted: English at start, and kept in the window's own storage too.
  Launch again = launch(web_data, {{"main", kSidebarLanguage}}, english);
  EXPECT_EQ(again.exit_code, 0) << again.result;
  EXPECT_EQ(again.result, "\"Settings en true\"");
  Launch without_settings = launch(web_data, {{"main", kSidebarLanguage}});
  EXPECT_EQ(without_settings.exit_code, 0) << without_settings.result;
  EXPECT_EQ(without_settings.result, "\"Settings en true\"");
}

// The main window's side, spoken directly over the command socket (the home
// view mounts no desk, so nothing else answers the window): a helper object
// on window that sends, listens and waits for events.
constexpr const char* kMainSide = R"JS(
  const b = window.__VOMAR_IPC__;
  const ws = new WebSocket(b.endpoint + "?label=main", ["vomar-ipc", "vomar-token." + b.token]);
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
  const t = { ws, id: 0, pending: new Map(), events: [] };
  ws.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.event) t.events.push(msg);
    else if (t.pending.has(msg.id)) { t.pending.get(msg.id)(msg); t.pending.delete(msg.id); }
  };
  t.send = (o) => new Promise((resolve) => { const id = ++t.id; t.pending.set(id, resolve); ws.send(JSON.stringify({ ...o, id })); });
  t.waitFor = async (pred) => {
    for (let i = 0; i < 1200; i++) {
      const e = t.events.find(pred);
      if (e) return e;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error("no such event: " + JSON.stringify(t.events));
  };
  window.__t = t;
  await t.send({ kind: "listen", event: "replay-analysis://control" });
  const created = await t.send({ kind: "shell", op: "window.create", args: { label: "analysis", url: "/analysis-window", title: "复盘分析",
    width: 1120, height: 760, center: true, minWidth: 820, minHeight: 560, resizable: true, decorations: false, shadow: true, focus: true } });
  if (!("ok" in created)) throw new Error(JSON.stringify(created));
  await t.waitFor((e) => e.payload && e.payload.type === "ready");
  const snapshot = { version: 1, emittedAtMs: Date.now(), activeTab: "journal",
    project: { id: 1, symbol: "EURUSD", digits: 5, tickCount: 100, firstMs: 0, lastMs: 0 },
    playback: { status: "paused", cursor: 25, tickCount: 100, progress: 0.25, speed: 1, playing: false, timeMs: null },
    account: {}, report: {}, counts: { journal: 2 },
    journalPreview: [{ id: 2, timeMs: 0, title: "second", note: "", tags: [] }, { id: 1, timeMs: 0, title: "", note: "n", tags: ["a"] }] };
  const sent = await t.send({ kind: "emit", event: "replay-analysis://snapshot", payload: snapshot, target: "analysis" });
  return "ok" in sent ? "ready" : JSON.stringify(sent);
)JS";

// The detached window's page, once the snapshot shows: its title, badge and
// journal preview; then, once that is answered, its own "关闭" button.
constexpr const char* kWindowSide = R"JS(
  const text = (sel) => document.querySelector(sel)?.textContent ?? "";
  for (let i = 0; i < 1200 && !text("[data-window-title]").includes("EURUSD"); i++) await new Promise((r) => setTimeout(r, 50));
  const shown = [text("[data-window-title]"), text("[data-sync-badge]"), text("[data-window-module]"),
    [...document.querySelectorAll("[data-journal-preview]")].length].join(" | ");
  // Clicked after this script has answered: a window that closes while its script's result is
  // on the way loses that result.
  setTimeout(() => document.querySelector("[data-window-close]").click(), 0);
  return shown;
)JS";

// Back in the main window: the window said it closed, is gone and left its bounds.
constexpr const char* kMainAfter = R"JS(
  const t = window.__t;
  await t.waitFor((e) => e.payload && e.payload.type === "closed");
  for (let i = 0; i < 1200; i++) {
    const r = await t.send({ kind: "shell", op: "window.exists", args: { label: "analysis" } });
    const stored = localStorage.getItem("qx-replay-analysis-window-bounds");
    if (r.ok === false && stored) {
      const b = JSON.parse(stored);
      return "closed " + b.width + "x" + b.height;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return "still open or no bounds: " + localStorage.getItem("qx-replay-analysis-window-bounds");
)JS";

TEST(WindowSmoke, DetachedAnalysisWindowOpensShowsItsSnapshotAndCloses) {
  if (!display_available()) GTEST_SKIP() << "no display (run under xvfb-run)";
  vd::testing::TempDir dir;
  Launch run = launch(dir.path() / "webview", {{"main", kMainSide}, {"analysis", kWindowSide}, {"main", kMainAfter}});
  EXPECT_EQ(run.exit_code, 0) << run.result;
  EXPECT_EQ(run.result,
            "\"ready\"\n"
            "\"复盘分析 · EURUSD · 未载入区间 | 主窗口已暂停 | 日志 | 2\"\n"
            "\"closed 1120x760\"");
}

}  // namespace
}  // namespace vd::shell
