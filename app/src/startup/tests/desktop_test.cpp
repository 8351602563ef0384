/*
 * Runs run_desktop and SingleInstance against a fake window host and checks call order, log text
 * and exit codes. A Fixture supplies a DesktopPlan whose callbacks note each step; run_desktop
 * builds the FakeShell from it, registers its handler and calls run, where the test's scenario
 * plays window events. Log lines land in one global buffer, so a LogCapture has to exist before
 * start-up begins. The SingleInstance tests use real lock files in temporary folders, one of them
 * with a forked process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <algorithm>
#include <chrono>

#include "common/log.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/testing/wait.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/runtime.hpp"
#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "startup/desktop.hpp"
#include "startup/single_instance.hpp"

namespace vd::startup {
namespace {

namespace stdfs = std::filesystem;

// Guards g_log, because the start-up repairs run on another thread and may log beside the test.
std::mutex g_log_mutex;
std::vector<std::string> g_log;  // "LEVEL target: message"

// Captures every record while a test runs.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(g_log_mutex);
    // Cleared before the backend is installed, so lines of an earlier test cannot match here.
    g_log.clear();
    log::set_backend({[](log::Level, std::string_view) { return true; },
                      [](log::Level level, std::string_view target, std::string_view message) {
                        std::lock_guard l(g_log_mutex);
                        // Copies the views into one string such as "INFO tarvik_lib: main window
                        // destroyed", the form the tests compare.
                        g_log.push_back(std::string(log::level_name(level)) + " " + std::string(target) + ": " +
                                        std::string(message));
                      }});
  }
  // Removes the capturing backend but leaves g_log as it is; the next LogCapture empties it.
  ~LogCapture() { log::set_backend({}); }
  std::vector<std::string> lines() const {
    // Returns a copy made under the lock, so the caller can search it while other threads still
    // log.
    std::lock_guard lock(g_log_mutex);
    return g_log;
  }
};

// A window host that records what start-up asks of it and plays a scenario
// inside its run loop.
// The host is destroyed when start-up ends, so what it saw is kept here.
struct ShellRecord {
  std::vector<std::string> calls;
  int presented = 0;
};

// Keeps windows as a set of labels and writes each request into the ShellRecord. calls and
// presented are references into that record, which therefore has to outlive the shell.
class FakeShell : public ShellHost {
 public:
  explicit FakeShell(ShellRecord& record) : calls(record.calls), presented(record.presented) {}
  std::vector<std::string>& calls;
  std::set<std::string> windows = {"main"};
  // Labels that destroy_window refuses; such a window stays in windows.
  std::set<std::string> undestroyable;
  // Plays the user's part on the thread that called run. If unset, run returns its outcome at
  // once.
  std::function<void(FakeShell&)> scenario;
  std::function<void(std::string_view, WindowEvent)> handler;
  std::function<void()> ready;
  // Posted tasks stay here until a scenario calls drain_ui; nothing else runs them.
  std::vector<std::function<void()>> ui_queue;
  int& presented;
  Result<int, std::string> outcome = 0;

  Status manage(std::string_view key, std::shared_ptr<void>) override {
    // The call log doubles as the list of managed keys: a second "engine" finds "manage engine"
    // and returns an error without recording another call.
    for (const auto& c : calls) {
      if (c == "manage " + std::string(key)) return unexpected("state " + std::string(key) + " is already managed");
    }
    calls.push_back("manage " + std::string(key));
    return {};
  }
  void set_window_handler(std::function<void(std::string_view, WindowEvent)> h) override {
    calls.push_back("window handler");
    handler = std::move(h);
  }
  void set_ready_hook(std::function<void()> hook) override {
    calls.push_back("ready hook");
    ready = std::move(hook);
  }
  bool has_window(std::string_view label) override { return windows.count(std::string(label)) > 0; }
  Status destroy_window(std::string_view label) override {
    // Tested before the erase, so a refused window stays listed and leaves no "destroy" entry in
    // calls.
    if (undestroyable.count(std::string(label))) return unexpected(std::string("window is busy"));
    windows.erase(std::string(label));
    calls.push_back("destroy " + std::string(label));
    return {};
  }
  void present_main_window() override { ++presented; }
  void post_to_ui(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    ui_queue.push_back(std::move(task));
  }
  void hold_commands_until(const std::shared_ptr<StartupRepairGate>& gate) override {
    calls.push_back("hold commands");
    if (hold) hold(gate);
  }
  // Set by a test that wants the gate to act on a dispatcher; unset, the gate is only recorded as
  // "hold commands".
  std::function<void(const std::shared_ptr<StartupRepairGate>&)> hold;
  Result<int, std::string> run(ShellContext context) override {
    calls.push_back("run " + context.version);
    // The ready hook comes before the scenario, so a scenario sees a host whose start-up hook has
    // already run.
    if (ready) ready();
    if (scenario) scenario(*this);
    return outcome;
  }
  // Needs the handler from set_window_handler. The label is erased between the two events, so
  // has_window("main") is already false when Destroyed arrives.
  void close_main() {
    handler("main", WindowEvent::CloseRequested);
    windows.erase("main");
    handler("main", WindowEvent::Destroyed);
  }
  void drain_ui() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      // Takes the tasks out under the lock and runs them after releasing it. A task that posts
      // again would otherwise lock the same non-recursive mutex twice; its new task waits for the
      // next drain.
      tasks.swap(ui_queue);
    }
    for (auto& t : tasks) t();
  }
  std::mutex mutex;
};

// A default plan that runs to exit code 0. Its lambdas capture this, so a Fixture must not be
// copied or moved once built.
struct Fixture {
  ShellRecord record;
  // Not owned, and dangling once start-up has destroyed the shell; after run_desktop, read record
  // instead.
  FakeShell* shell = nullptr;
  DesktopPlan plan;
  // Holds only the steps up to making the shell; later steps go to record.calls. A test that
  // replaces make_shell must push "shell" itself if it checks this list.
  std::vector<std::string> order;

  Fixture() {
    plan.install_diagnostics = [this] { order.push_back("diagnostics"); };
    plan.install_logger = [this] { order.push_back("logger"); };
    plan.make_shell = [this] {
      auto s = std::make_unique<FakeShell>(record);
      shell = s.get();
      order.push_back("shell");
      return s;
    };
    for (const char* key : {"engine", "sessions", "handoffState"}) {
      plan.states.push_back({key, [] { return std::make_shared<int>(0); }});
    }
    // Written to record.calls rather than order, so its place between the window handler and the
    // command hold can be checked.
    plan.install_commands = [this](ShellHost&) { record.calls.push_back("commands"); };
    plan.build_context = [] { return ShellContext{"9.8.7", nullptr}; };
  }
};

TEST(Desktop, StartsInOrderAndShutsDownWithTheMainWindow) {
  LogCapture capture;
  Fixture f;
  // The folder does not exist, so the repairs find no catalog and the exact log list below has no
  // line from them.
  f.plan.repository_dir = [] { return Result<std::filesystem::path, std::string>(std::filesystem::path("/nonexistent/repo")); };
  // Kept from before the run, so that the test can still wait on the gate after run_desktop
  // returns.
  auto gate = f.plan.repair_gate;
  f.plan.make_shell = [&f] {
    auto s = std::make_unique<FakeShell>(f.record);
    f.shell = s.get();
    f.order.push_back("shell");
    s->windows = {"main", "analysis", "wave-inspector"};
    s->scenario = [](FakeShell& shell) {
      shell.handler("analysis", WindowEvent::CloseRequested);  // a detached window closing does nothing
      shell.close_main();
    };
    return s;
  };
  EXPECT_EQ(run_desktop(f.plan), 0);
  gate->wait();
  EXPECT_EQ(f.order, (std::vector<std::string>{"diagnostics", "logger", "shell"}));
  // The detached windows go when the main window asks to close. There is no "destroy main", and
  // the earlier close request of "analysis" added no entry of its own.
  EXPECT_EQ(f.record.calls, (std::vector<std::string>{"manage engine", "manage sessions", "manage handoffState",
                                                       "window handler", "commands", "hold commands", "ready hook", "run 9.8.7",
                                                       "destroy analysis", "destroy wave-inspector"}));
  const auto lines = capture.lines();
  const std::vector<std::string> expected = {
      "INFO tarvik_lib: Vomardesk v9.8.7 booted on \"linux\"",
      "INFO tarvik_lib: main window close requested; shutting down application",
      "INFO tarvik_lib: main window destroyed",
  };
  // Compares the whole list, so an extra warning fails the test as much as a missing line.
  EXPECT_EQ(lines, expected);
}

// The page's first commands wait for the start-up repairs however long they
// take: a task list sent meanwhile shows the import a killed run left
// behind as interrupted, never as running, and an import that starts
// meanwhile is not among those the repairs mark.
TEST(Desktop, CommandsSentDuringTheRepairsStartAfterThem) {
  LogCapture capture;
  testing::TempDir repo;
  const stdfs::path catalog_file = repo.path() / "catalog.sqlite";
  ASSERT_TRUE(catalog::prepare_catalog(catalog_file));
  auto db = catalog::open_catalog(catalog_file);
  ASSERT_TRUE(db);
  ASSERT_TRUE(catalog::init_local_data_catalog_schema(*db));
  // Both the leftover task and the one started later are inserted as 'running', so only the moment
  // of insertion, before or after the repairs, decides which one becomes "interrupted".
  const auto add_task = [](sqlite::Connection& c, const std::string& id) {
    auto stmt = c.prepare(
        "INSERT INTO import_tasks (id, source_path, symbol, status, created_at_ms, updated_at_ms) "
        "VALUES (?1, '/in.csv', 'EURUSD', 'running', 1, 1)");
    return stmt && stmt->bind(1, id) && stmt->run();
  };
  ASSERT_TRUE(add_task(*db, "left-by-a-killed-run"));
  // Opens its own connection per call, since it is used by a command handler as well as by the
  // test body. Each row reads "id|status;".
  const auto statuses = [&catalog_file] {
    auto c = catalog::open_catalog(catalog_file);
    return c ? catalog::test::rows_text(*c, "SELECT id, status FROM import_tasks ORDER BY id") : std::string("no catalog");
  };

  dispatch::StateRegistry states;
  ASSERT_TRUE(states.add("engine", std::make_shared<int>(0)));  // declared by the resume command, unused here
  dispatch::CommandRuntime runtime(2);
  dispatch::Dispatcher dispatcher(states, runtime.serial(), runtime.pool());
  ASSERT_TRUE(dispatcher.attach("jvr_list_csv_import_tasks", [&](const dispatch::Args&, const dispatch::States&) {
    return dispatch::Reply::json_string(statuses());
  }));
  ASSERT_TRUE(dispatcher.attach("jvr_resume_csv_import_task", [&](const dispatch::Args& a, const dispatch::States&) {
    auto c = catalog::open_catalog(catalog_file);
    return c && add_task(*c, a.str("importId")) ? dispatch::Reply::json("null") : dispatch::Reply::error("insert failed");
  }));

  // The repairs take as long as the page needs to send its first commands.
  std::promise<void> sent;
  std::shared_future<void> all_sent = sent.get_future().share();
  std::promise<std::string> listed;
  std::promise<std::string> started;
  Fixture f;
  // Blocks the repairs until both commands are sent. It must not be called on the thread that runs
  // the shell: the scenario that fulfils the promise would then never start.
  f.plan.repository_dir = [&]() -> Result<stdfs::path, std::string> {
    all_sent.wait();
    return repo.path();
  };
  f.plan.make_shell = [&] {
    auto s = std::make_unique<FakeShell>(f.record);
    f.shell = s.get();
    // As the application's shell does: the dispatcher holds the page's
    // calls until the gate opens.
    s->hold = [&dispatcher](const std::shared_ptr<StartupRepairGate>& gate) {
      dispatcher.hold_requests();
      gate->when_open([&dispatcher] { dispatcher.release_requests(); });
    };
    s->scenario = [&](FakeShell& shell) {
      dispatcher.dispatch("jvr_list_csv_import_tasks", "{}", [&](dispatch::Reply r) { listed.set_value(r.data); });
      dispatcher.dispatch("jvr_resume_csv_import_task", R"({"importId":"started-at-once"})",
                          [&](dispatch::Reply r) { started.set_value(r.data); });
      // Set only after both dispatch calls, so both requests are already waiting when the repairs
      // begin.
      sent.set_value();
      auto list = listed.get_future();
      auto start = started.get_future();
      // The time limit turns a gate that never opens into a failure instead of a hang. A failed
      // ASSERT leaves just this lambda, and run then still returns its outcome.
      ASSERT_EQ(list.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      ASSERT_EQ(start.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      // The import runs on the pool beside the list: listed or not yet.
      const std::string seen = list.get();
      EXPECT_TRUE(seen == "\"left-by-a-killed-run|interrupted;\"" ||
                  seen == "\"left-by-a-killed-run|interrupted;started-at-once|running;\"")
          << seen;
      EXPECT_EQ(start.get(), "null");
      shell.close_main();
    };
    return s;
  };
  EXPECT_EQ(run_desktop(f.plan), 0);
  EXPECT_EQ(statuses(), "left-by-a-killed-run|interrupted;started-at-once|running;");
}

// Calls the event function directly, without run_desktop. The refusal for "analysis" must not stop
// the loop: "indicators" is still destroyed.
TEST(Desktop, DetachedWindowThatCannotBeDestroyedIsOnlyAWarning) {
  LogCapture capture;
  ShellRecord record;
  FakeShell shell(record);
  shell.windows = {"main", "analysis", "indicators"};
  shell.undestroyable = {"analysis"};
  on_main_window_event(shell, "main", WindowEvent::CloseRequested);
  EXPECT_EQ(record.calls, std::vector<std::string>{"destroy indicators"});
  EXPECT_EQ(capture.lines().back(), "WARN tarvik_lib: failed to destroy child window analysis: window is busy");
}

// An exception from build_context gives 101; an error from the run loop or from registering a
// state gives 1.
TEST(Desktop, ContextAndRunFailuresGiveTheirExitCodes) {
  LogCapture capture;
  {
    Fixture f;
    f.plan.build_context = []() -> ShellContext { throw std::runtime_error("broken assets"); };
    EXPECT_EQ(run_desktop(f.plan), 101);
  }
  {
    Fixture f;
    f.plan.make_shell = [&f] {
      auto s = std::make_unique<FakeShell>(f.record);
      s->outcome = unexpected(std::string("no display"));
      f.shell = s.get();
      return s;
    };
    EXPECT_EQ(run_desktop(f.plan), 1);
    EXPECT_EQ(capture.lines().back(), "ERROR tarvik_lib: error while running Vomardesk: no display");
  }
  {
    Fixture f;
    // The fixture already has a state named "engine", so the fake's manage refuses this fourth
    // one.
    f.plan.states.push_back({"engine", [] { return std::make_shared<int>(1); }});
    EXPECT_EQ(run_desktop(f.plan), 1);
  }
}

// The second start runs inside the first one's scenario, so the first instance is certain to be
// alive during the hand-over.
TEST(Desktop, SecondInstanceHandsOverAndExitsZero) {
  LogCapture capture;
  testing::TempDir runtime;
  Fixture first;
  first.plan.runtime_dir = runtime.path();
  int second_exit = -1;
  bool second_shell_ran = false;
  first.plan.make_shell = [&] {
    auto s = std::make_unique<FakeShell>(first.record);
    first.shell = s.get();
    s->scenario = [&](FakeShell& shell) {
      // While the first instance runs, a second start hands over.
      Fixture second;
      // The shared runtime folder is what lets the second start find the first.
      second.plan.runtime_dir = runtime.path();
      second.plan.args = {"vd", "--ignored"};
      second.plan.make_shell = [&] {
        auto s2 = std::make_unique<FakeShell>(second.record);
        s2->scenario = [&](FakeShell&) { second_shell_ran = true; };
        return s2;
      };
      second_exit = run_desktop(second.plan);
      // The scenario occupies the run loop, so it has to drain the queue itself until the posted
      // hand-over has presented the main window.
      vd::testing::wait_until([&] {
        shell.drain_ui();
        return shell.presented != 0;
      });
      shell.close_main();
    };
    return s;
  };
  EXPECT_EQ(run_desktop(first.plan), 0);
  EXPECT_EQ(second_exit, 0);
  EXPECT_FALSE(second_shell_ran);
  EXPECT_EQ(first.record.presented, 1);
  const auto lines = capture.lines();
  // Searched for rather than expected at a fixed place, because both instances log into the same
  // buffer.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO tarvik_lib: secondary application instance redirected to the primary instance"),
            lines.end());
}

TEST(SingleInstance, PassesArgumentsAndFreesTheLockWhenDone) {
  testing::TempDir runtime;
  std::mutex m;
  std::vector<std::string> got_args;
  std::string got_cwd;
  {
    // The callback writes to locals declared outside this block, so they outlive the primary that
    // may call it.
    auto primary = SingleInstance::acquire(runtime.path(), "t", {}, "/", [&](std::vector<std::string> a, std::string c) {
      std::lock_guard lock(m);
      got_args = std::move(a);
      got_cwd = std::move(c);
    });
    ASSERT_TRUE(primary) << primary.error();
    ASSERT_TRUE(*primary);
    // The space and the empty argument show that arguments arrive neither split nor dropped.
    auto second = SingleInstance::acquire(runtime.path(), "t", {"vd", "a b", ""}, "/work dir", nullptr);
    ASSERT_TRUE(second) << second.error();
    // Acquire has three results: an error, a null pointer when the start was handed over, and an
    // instance when this start is the primary.
    EXPECT_FALSE(*second);
    // The callback sets got_cwd last and under the same lock, so a non-empty value means got_args
    // is complete.
    vd::testing::wait_until([&] {
      std::lock_guard lock(m);
      return !got_cwd.empty();
    });
    std::lock_guard lock(m);
    EXPECT_EQ(got_args, (std::vector<std::string>{"vd", "a b", ""}));
    EXPECT_EQ(got_cwd, "/work dir");
  }
  // The first instance ended: the next start becomes the primary.
  auto next = SingleInstance::acquire(runtime.path(), "t", {}, "/", nullptr);
  ASSERT_TRUE(next);
  EXPECT_TRUE(*next);
}

// The two starts share only the data folder, so its lock file has to lead the second to the first.
// The test goes through a live holder, a holder that does not answer, and a free folder.
TEST(SingleInstance, TwoProcessesOnOneDataFolderHandOverOrRefuse) {
  testing::TempDir runtime1;
  testing::TempDir runtime2;
  testing::TempDir data;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The first instance, with its own runtime folder.
    std::atomic<bool> got{false};
    std::atomic<bool> right{false};
    auto primary = SingleInstance::acquire(
        runtime1.path(), "t", {}, "/",
        [&](std::vector<std::string> a, std::string) {
          // Stored before got, so once the loop below sees got, right has its final value.
          right = a == std::vector<std::string>{"vd", "--open", "x"};
          got = true;
        },
        data.path());
    // _exit skips destructors, so the child does not delete the temporary folders it shares with
    // the parent. Code 2 means it was not the primary, 4 a failed pipe write, 3 missing or wrong
    // arguments.
    if (!primary || !*primary) ::_exit(2);
    if (::write(ready[1], "r", 1) != 1) ::_exit(4);
    // Waits at most 1000 times 10 ms, about ten seconds, for the hand-over.
    for (int i = 0; i < 1000 && !got; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::_exit(got && right ? 0 : 3);
  }
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  char r = 0;
  // Blocks until the child holds the instance. With the parent's write end closed, a child that
  // dies early makes read return 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  // A second start with another runtime folder but the same data folder.
  auto second = SingleInstance::acquire(runtime2.path(), "t", {"vd", "--open", "x"}, "/w", nullptr, data.path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second) << "the second start must hand over, not run beside the first";
  int status = 0;
  // Reaping the child also means its file lock is gone, which the non-blocking flock below depends
  // on.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // A holder that cannot take the start over: the second one ends with the message.
  const auto lock_path = data / ".t-instance.lock";
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // flock belongs to the open file description, so this lock also shuts out an acquire made in the
  // same process.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string gone = (runtime1 / "gone.sock").string();
  // The lock file holds the socket path of its owner; this one names a socket that does not exist,
  // so the hand-over cannot succeed.
  ASSERT_EQ(::pwrite(held, gone.data(), gone.size(), 0), static_cast<ssize_t>(gone.size()));
  auto refused = SingleInstance::acquire(runtime2.path(), "t", {}, "/", nullptr, data.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), data_folder_in_use_text(data.path()));
  ::close(held);

  // Free again: the next start holds the data folder and names its socket there.
  auto next = SingleInstance::acquire(runtime2.path(), "t", {}, "/", nullptr, data.path());
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
  std::ifstream in(lock_path);
  // The file last held the path ending in "gone.sock"; comparing its whole content also catches
  // bytes left over from that text.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), (runtime2 / "t.sock").string());
}

}  // namespace
}  // namespace vd::startup
