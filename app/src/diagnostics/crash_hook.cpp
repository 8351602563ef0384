/*
 * Records a terminating exception in the in-memory diagnostics, then lets the earlier handler end
 * the process. The installed handler runs on the failing thread, turns the exception in flight
 * into text and location, adds the thread's name and passes the result to
 * record_diagnostic_event(). A per-thread flag keeps a second failure inside the handler from
 * recording again.
 */
#include "diagnostics/crash_hook.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "common/log.hpp"
#include "diagnostics/capture.hpp"

namespace vd::diagnostics {
namespace {

std::terminate_handler g_previous = nullptr;
thread_local bool t_in_hook = false;

// The cut to 15 bytes matches what Linux keeps of a thread name: "verylongprogramname" compares as
// "verylongprogram". Uncut, it would never equal the inherited name.
std::string process_short_name() {
  // A thread that was never named carries the process's name (15 bytes at most).
  std::string name = program_invocation_short_name;
  if (name.size() > 15) name.resize(15);
  return name;
}

struct CrashPayload {
  std::string text;
  std::string location;
};

CrashPayload describe_current_exception() {
  CrashPayload p{"panic payload is not a string", "unknown"};
  std::exception_ptr ex = std::current_exception();
  if (!ex) {
    p.text = "std::terminate called without an active exception";
    return p;
  }
  // LocatedError is caught before its base std::exception, or its location would be lost. Other
  // types keep the default text.
  try {
    std::rethrow_exception(ex);
  } catch (const LocatedError& e) {
    p.text = e.what();
    p.location = std::string(e.where().file_name()) + ":" + std::to_string(e.where().line()) + ":" +
                 std::to_string(e.where().column());
  } catch (const std::exception& e) {
    p.text = e.what();
  } catch (const std::string& s) {
    p.text = s;
  } catch (const char* s) {
    p.text = s != nullptr ? s : "";
  } catch (...) {
  }
  return p;
}

[[noreturn]] void on_terminate() {
  // The flag is never cleared, so if recording itself terminates, the second entry goes straight
  // to the previous handler.
  if (!t_in_hook) {
    t_in_hook = true;
    try {
      const CrashPayload p = describe_current_exception();
      record_diagnostic_event(kCrashContext, crash_message(p.text, current_thread_name(), p.location));
    } catch (...) {
      // Recording is best effort; the previous handler must still run.
    }
  }
  if (g_previous != nullptr) g_previous();
  std::abort();
}

}  // namespace

std::string current_thread_name() {
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || buf[0] == '\0') return "unnamed";
  if (process_short_name() == buf) return "unnamed";
  return buf;
}

std::string crash_message(std::string_view payload, std::string_view thread, std::string_view location) {
  std::string m(payload);
  m += "; thread=";
  m += thread;
  m += "; location=";
  m += location;
  return m;
}

void install_crash_hook() {
  static std::once_flag once;
  // A second set_terminate would return on_terminate itself as the previous handler, which would
  // then call itself without end.
  std::call_once(once, [] { g_previous = std::set_terminate(&on_terminate); });
}

void install_diagnostics_capture() {
  install_crash_hook();
  log::set_diagnostic_event_recorder(&record_diagnostic_event);
}

}  // namespace vd::diagnostics
