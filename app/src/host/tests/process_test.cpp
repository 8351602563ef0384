// The application executable as a person or a script starts it: the usage
// text and its exit codes, and an end by SIGTERM while background work runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <chrono>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "platform/app_dirs.hpp"
#include "settings/app_settings.hpp"
#include "ws_test_client.hpp"

#ifndef VD_APP_EXE
#error "VD_APP_EXE names the application executable"
#endif

namespace vd::host {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// A started copy of the application with its data and runtime folders in
// `dir`; standard output comes through a pipe, standard error goes to a file.
struct Launched {
  pid_t pid = -1;
  int out = -1;

  // Reads standard output until `pattern` matches what came so far, or the
  // process closes it; answers everything read.
  std::string read_until(const std::regex* pattern, int timeout_ms = 60000) {
    std::string text;
    char buf[4096];
    while (pattern == nullptr || !std::regex_search(text, *pattern)) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) break;
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

  // The exit code, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out >= 0) ::close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

Launched launch(const stdfs::path& dir, const std::vector<std::string>& args) {
  for (const char* sub : {"data", "runtime"}) stdfs::create_directories(dir / sub);
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const std::string err_path = (dir / "stderr.txt").string();
  const std::string data = "XDG_DATA_HOME=" + (dir / "data").string();
  const std::string runtime = "XDG_RUNTIME_DIR=" + (dir / "runtime").string();
  const std::string home = "HOME=" + dir.string();
  std::vector<std::string> argv_text{VD_APP_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    ::close(pipe_fds[0]);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No display: browser mode is the only way this test starts it.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::putenv(const_cast<char*>(data.c_str()));
    ::putenv(const_cast<char*>(runtime.c_str()));
    ::putenv(const_cast<char*>(home.c_str()));
    ::putenv(const_cast<char*>("VOMARDESK_LOG=info"));
    ::execv(VD_APP_EXE, argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

bool folder_empty(const stdfs::path& p) { return stdfs::is_empty(p); }

TEST(ApplicationProcess, HelpPrintsTheUsageAndStartsNothing) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool usage_on_stdout;
    const char* stderr_has;
  };
  const Case cases[] = {
      {{"--help"}, 0, true, ""},
      {{"-h"}, 0, true, ""},
      {{"--browser-mode", "--help"}, 0, true, ""},
      {{"--frobnicate"}, 2, false, "unknown option --frobnicate"},
      {{"--browser-mode", "--port", "http"}, 2, false, "--port needs a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    testing::TempDir dir;
    Launched app = launch(dir.path(), c.args);
    const std::string out = app.read_until(nullptr);  // until the process closes it
    EXPECT_EQ(app.wait(), c.exit_code);
    const std::string err = fs::read_file(dir.path() / "stderr.txt", 1 << 20).value_or("");
    EXPECT_EQ(out.find("Usage: vomardesk") != std::string::npos, c.usage_on_stdout) << out;
    EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
    if (!c.usage_on_stdout) {
      EXPECT_NE(err.find("Usage: vomardesk"), std::string::npos) << err;
    }
    // Neither the data folder nor the single-instance lock was touched.
    EXPECT_TRUE(folder_empty(dir.path() / "data"));
    EXPECT_TRUE(folder_empty(dir.path() / "runtime"));
  }
}

// Ticks two seconds apart (5,000 of them: about three hours), in the fixed-column layout.
std::string qdm_csv(int rows) {
  std::string text = "DateTime,Bid,Ask,Volume\n";
  char line[96];
  for (int i = 0; i < rows; ++i) {
    const int s = i * 2;
    const double bid = 1.1 + 0.0001 * (i % 97);
    const int day = s / 86400;  // from the 31st of January on
    std::snprintf(line, sizeof line, "2024%02d%02d %02d:%02d:%02d.000,%.5f,%.5f,1\n", day == 0 ? 1 : 2,
                  day == 0 ? 31 : day, s / 3600 % 24, s / 60 % 60, s % 60, bid, bid + 0.0001);
    text += line;
  }
  return text;
}

// A SIGTERM that arrives while the background bar-cache builds of fresh
// imports still run must end the process cleanly: the builds log and write
// the catalog to their end, so shut-down waits for them before the process's
// statics go.
TEST(ApplicationProcess, TerminationDuringBackgroundBarBuildsExitsCleanly) {
  testing::TempDir dir;
  const stdfs::path csv = dir.path() / "EURUSD ticks.csv";
  std::ofstream(csv) << qdm_csv(5000);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const stdfs::path run = dir.path() / ("run" + std::to_string(round));
    Launched app = launch(run, {"--browser-mode", "--token-file", (run / "token").string()});
    const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\S*\n)");
    const std::string out = app.read_until(&address);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) << out;
    const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
    const std::string token = fs::read_file(run / "token", 1024).value_or("");
    auto client = shell::testing::WsTestClient::connect({.port = port, .token = token});
    ASSERT_TRUE(client) << client.error();
    for (int i = 0; i < 5; ++i) {
      const json args{{"csvPath", csv.string()}, {"symbol", "EURUSD"}, {"digits", 5},
                      {"importId", "shutdown-" + std::to_string(i)}};
      (*client)->send(json{{"kind", "invoke"}, {"cmd", "jvr_import_qdm_csv_v4_local"}, {"args", args}}.dump());
    }
    for (int i = 0; i < 5; ++i) ASSERT_TRUE((*client)->next_reply(120000)) << "import " << i << " unanswered";
    ASSERT_EQ(::kill(app.pid, SIGTERM), 0);
    const int code = app.wait();
    EXPECT_EQ(code, 0) << fs::read_file(run / "stderr.txt", 1 << 20).value_or("");
    if (code != 0) break;
    stdfs::remove_all(run);
  }
}

// A started browser-mode copy with its address and launch token.
struct Served {
  Launched app;
  std::uint16_t port = 0;
  std::string token;
};

Served serve(const stdfs::path& dir) {
  Served s{launch(dir, {"--browser-mode", "--token-file", (dir / "token").string()})};
  const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\S*\n)");
  const std::string out = s.app.read_until(&address);
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) << out;
  if (!m.empty()) s.port = static_cast<std::uint16_t>(std::stoi(m[1]));
  s.token = fs::read_file(dir / "token", 1024).value_or("");
  return s;
}

std::string import_request(const stdfs::path& csv, const std::string& import_id) {
  const json args{{"csvPath", csv.string()}, {"symbol", "EURUSD"}, {"digits", 5}, {"importId", import_id}};
  return json{{"kind", "invoke"}, {"cmd", "jvr_import_qdm_csv_v4_local"}, {"args", args}}.dump();
}

// An import sent the moment the page can reach the application must never
// be one of the cut-off imports that the start-up repairs mark interrupted,
// however long they take: a repository with many package folders keeps them
// busy for a while. A second window lists the tasks all the while the
// import runs, as the page's task list does.
TEST(ApplicationProcess, AnImportSentAtTheStartIsNeverShownInterrupted) {
  testing::TempDir dir;
  const stdfs::path csv = dir.path() / "EURUSD ticks.csv";
  std::ofstream(csv) << qdm_csv(200000);
  const stdfs::path repo = dir.path() / "data" / std::string(platform::kAppIdentifier) /
                           std::string(settings::kRepositoryFolderName);
  {
    // The first start makes the catalog through an import of its own.
    Served first = serve(dir.path());
    auto client = shell::testing::WsTestClient::connect({.port = first.port, .token = first.token});
    ASSERT_TRUE(client) << client.error();
    (*client)->send(import_request(csv, "before"));
    ASSERT_TRUE((*client)->next_reply(120000));
    ASSERT_EQ(::kill(first.app.pid, SIGTERM), 0);
    ASSERT_EQ(first.app.wait(), 0);
  }
  ASSERT_TRUE(stdfs::exists(repo / "catalog.sqlite"));
  const char* wanted = std::getenv("VD_STARTUP_RACE_PACKAGE_FOLDERS");  // a larger repository by hand
  const int folders = wanted != nullptr ? std::atoi(wanted) : 2000;
  for (int i = 0; i < folders; ++i) stdfs::create_directories(repo / "imports" / ("pkg-" + std::to_string(i) + ".tickpack"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Served app = serve(dir.path());
    auto importer = shell::testing::WsTestClient::connect({.port = app.port, .token = app.token});
    auto lister = shell::testing::WsTestClient::connect({.port = app.port, .token = app.token});
    ASSERT_TRUE(importer && lister);
    const std::string id = "at-start-" + std::to_string(round);
    (*importer)->send(import_request(csv, id));
    std::set<std::string> seen;
    int lists = 0;
    const auto sent = std::chrono::steady_clock::now();
    long first_list_ms = -1;
    std::optional<std::string> done;
    while (!(done = (*importer)->next_reply(1))) {
      auto listed = (*lister)->invoke("jvr_list_csv_import_tasks");
      ASSERT_TRUE(listed && listed->ok) << (listed ? listed->json : listed.error());
      if (lists++ == 0) {
        first_list_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - sent)
                                              .count());
      }
      for (const json& task : json::parse(listed->json)) {
        if (task.value("id", "") == id) seen.insert(task.value("status", ""));
      }
    }
    EXPECT_NE(done->find("\"ok\""), std::string::npos) << done->substr(0, 2000);
    EXPECT_FALSE(seen.contains("interrupted")) << "after " << lists << " listings";
    std::printf("round %d, %d package folders: first listing after %ld ms, %d listings while the import ran, statuses seen:",
                round, folders, first_list_ms, lists);
    for (const auto& status : seen) std::printf(" %s", status.c_str());
    std::printf("\n");
    ASSERT_EQ(::kill(app.app.pid, SIGTERM), 0);
    EXPECT_EQ(app.app.wait(), 0) << fs::read_file(dir.path() / "stderr.txt", 1 << 20).value_or("");
  }
}

}  // namespace
}  // namespace vd::host
