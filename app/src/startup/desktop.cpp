/*
 * Runs the desktop application from start to exit code, and provides the gate that holds page
 * commands until the startup repairs are over. run_desktop() installs logging, makes the shell,
 * claims the single instance, registers states and commands, builds the context and then blocks in
 * the shell's run(). The ready hook starts a repair thread, which opens the gate when the repairs
 * end and then sweeps temporaries. The window and second-instance handlers act on the shell
 * through the ShellHost interface.
 */
#include "startup/desktop.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "common/log.hpp"
#include "common/app_version.hpp"
#include "startup/single_instance.hpp"

namespace vd::startup {
namespace {

constexpr std::string_view kTarget = "tarvik_lib";

// Shared with the builder thread without a lock, which works because the parent reads the results
// after pthread_join().
struct ContextJob {
  const std::function<ShellContext()>* build = nullptr;
  ShellContext context;
  bool panicked = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    // An exception that left the thread function would end the process, so it is caught here and
    // passed on as a flag.
    job->context = (*job->build)();
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it;
// the exit code 101 when that fails.
Result<ShellContext, int> build_context(const std::function<ShellContext()>& build) {
  ContextJob job{&build, {}, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
  pthread_t thread{};
  const int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // Thread creation failing gives the same code, 101, but without the message printed for a failed
  // build.
  if (rc != 0) return unexpected(101);
  pthread_join(thread, nullptr);
  if (job.panicked) {
    std::fputs("error: the generated shell context panicked during creation\n", stderr);
    return unexpected(101);
  }
  return std::move(job.context);
}

}  // namespace

// done_ is built from promise_, so promise_ must be declared first in the class. The shared future
// allows several threads to wait.
StartupRepairGate::StartupRepairGate() : done_(promise_.get_future().share()) {}
void StartupRepairGate::open() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    // Makes a repeated open() harmless; a second set_value() on the promise would throw.
    if (opened_) return;
    opened_ = true;
    waiting.swap(waiting_);
  }
  promise_.set_value();
  // The callbacks run outside the lock, so one of them may call when_open() again without a
  // deadlock.
  for (auto& then : waiting) then();
}

void StartupRepairGate::wait() const { done_.wait(); }

// Testing opened_ and queueing under one lock means a callback cannot slip in after open() has
// taken the list. It runs on the thread that opens the gate, or on the caller's if already open.
void StartupRepairGate::when_open(std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    if (!opened_) {
      waiting_.push_back(std::move(then));
      return;
    }
  }
  then();
}

void on_main_window_event(ShellHost& shell, std::string_view label, WindowEvent event) {
  if (label != kMainWindow) return;
  if (event == WindowEvent::CloseRequested) {
    log::info(kTarget, "main window close requested; shutting down application");
    for (auto child : kDetachedWindows) {
      if (!shell.has_window(child)) continue;
      // A failure is logged and the loop goes on, so one stubborn window does not keep the others
      // open.
      if (auto r = shell.destroy_window(child); !r) {
        log::warn(kTarget, "failed to destroy child window " + std::string(child) + ": " + r.error());
      }
    }
  } else if (event == WindowEvent::Destroyed) {
    log::info(kTarget, "main window destroyed");
  }
}

void on_second_instance(ShellHost& shell) {
  log::info(kTarget, "secondary application instance redirected to the primary instance");
  if (shell.has_window(kMainWindow)) shell.present_main_window();
}

int run_desktop(DesktopPlan plan) {
  if (plan.install_diagnostics) plan.install_diagnostics();
  if (plan.install_logger) plan.install_logger();
  if (!plan.make_shell) {
    log::error(kTarget, "error while running Vomardesk: no window host in this build");
    return 1;
  }
  std::unique_ptr<ShellHost> shell = plan.make_shell();
  ShellHost& host = *shell;

  // Declared after the shell, so it is destroyed first; its callback holds a reference to the
  // host.
  std::unique_ptr<SingleInstance> instance;
  if (!plan.runtime_dir.empty()) {
    std::filesystem::path data_dir;
    if (plan.app_data_dir) {
      if (auto dir = plan.app_data_dir(); dir) data_dir = *dir;
    }
    auto acquired = SingleInstance::acquire(
        plan.runtime_dir, "vomardesk", plan.args, plan.cwd,
        [&host](std::vector<std::string>, std::string) { host.post_to_ui([&host] { on_second_instance(host); }); },
        data_dir);
    if (!acquired) {
      log::error(kTarget, "error while running Vomardesk: " + acquired.error());
      return 1;
    }
    // Success with a null pointer means another instance has taken over the request, so this
    // process ends with code 0.
    if (!*acquired) return 0;  // handed over to the running instance
    instance = std::move(*acquired);
  }

  for (const auto& state : plan.states) {
    if (auto r = host.manage(state.key, state.create()); !r) {
      log::error(kTarget, "error while running Vomardesk: " + r.error());
      return 1;
    }
  }
  host.set_window_handler([&host](std::string_view label, WindowEvent event) { on_main_window_event(host, label, event); });
  if (plan.install_commands) plan.install_commands(host);
  host.hold_commands_until(plan.repair_gate);

  std::thread repairs;
  // The hook captures this by reference; it is filled in further down, before host.run().
  std::string version;
  host.set_ready_hook([&] {
    log::info(kTarget, "Vomardesk v" + version + " booted on \"linux\"");
    // The repairs touch the catalog and may be slow: they run off the UI
    // thread, and the page's commands wait on the gate, so an import sent
    // at once is never one of those marked interrupted. The sweep leaves
    // alone what a live process writes, so commands need not wait for it.
    repairs = std::thread([&plan] {
      pthread_setname_np(pthread_self(), "vd-startup-fix");
      std::optional<std::filesystem::path> repository;
      if (plan.repository_dir) {
        if (auto repo = plan.repository_dir(); repo) {
          repository = *repo;
        } else {
          log::warn("tarvik_lib::commands::csv_import", "failed to mark interrupted csv import tasks on startup: " + repo.error());
        }
      }
      if (repository) run_startup_repairs(*repository, plan.catalog);
      // Opened even when no repository was found and the repairs were skipped, since held commands
      // would otherwise keep waiting.
      plan.repair_gate->open();
      if (plan.app_data_dir) {
        if (auto app = plan.app_data_dir(); app) sweep_abandoned_temporaries(*app, repository);
      }
    });
  });

  ShellContext context;
  if (plan.build_context) {
    auto built = build_context(plan.build_context);
    if (!built) return built.error();
    context = std::move(*built);
  }
  version = context.version.empty() ? std::string(kAppVersion) : context.version;

  auto ran = host.run(std::move(context));
  // Joined before the result is examined, because destroying a joinable std::thread ends the
  // process and the thread uses plan. It is not joinable if the ready hook never ran.
  if (repairs.joinable()) repairs.join();
  if (!ran) {
    log::error(kTarget, "error while running Vomardesk: " + ran.error());
    return 1;
  }
  return *ran;
}

}  // namespace vd::startup
