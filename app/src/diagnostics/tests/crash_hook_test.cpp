/*
 * Runs functions that crash on purpose in a child process and matches its exit code and standard
 * error. Each one sets previous_handler as the terminate handler first and installs the hook
 * afterwards; the hook records the exception and then passes control on to that handler, which
 * prints the records and exits with 42. In the other order, set_terminate would replace the hook
 * and nothing would be recorded.
 */
#include "diagnostics/crash_hook.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "diagnostics/capture.hpp"

namespace vd::diagnostics {
namespace {

// Stands for the handler installed before ours: prints what was recorded and
// exits with a code the test checks, proving that it still ran.
[[noreturn]] void previous_handler() {
  const auto errors = recent_diagnostic_errors();
  std::fprintf(stderr, "recorded=%zu\n", errors.size());
  for (const auto& e : errors) std::fprintf(stderr, "%s|%s\n", e.context.c_str(), e.message.c_str());
  // ::_exit flushes no stdio buffers and runs no exit handlers, so the output is flushed before
  // it.
  std::fflush(stderr);
  ::_exit(42);
}

void crash_on_named_thread() {
  std::set_terminate(&previous_handler);
  install_diagnostics_capture();
  install_crash_hook();  // a second call changes nothing
  std::thread t([] {
    // Linux allows 15 bytes for a thread name; "tarvik-crasher" has 14. The name is set before the
    // throw so that it is there when the hook runs on this thread.
    pthread_setname_np(pthread_self(), "tarvik-crasher");
    throw std::runtime_error("boom password=hunter22");
  });
  t.join();
}

TEST(CrashHookDeathTest, UncaughtExceptionIsRecordedOnceAndThePreviousHandlerRuns) {
  // The threadsafe style starts the test binary anew for the child, so events from other tests are
  // not in its list and "recorded=1" can hold.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(crash_on_named_thread(), ::testing::ExitedWithCode(42),
              "recorded=1\ndiagnostics\\.panic\\|boom password=\\[REDACTED\\]; thread=tarvik-crasher; location=unknown");
}

void crash_with_location() {
  std::set_terminate(&previous_handler);
  install_crash_hook();
  std::thread t([] { throw LocatedError("invariant broken"); });
  t.join();
}

TEST(CrashHookDeathTest, LocatedErrorNamesItsSourceAndAnUnnamedThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Line and column are matched as digits, so edits to this source do not break the expectation.
  EXPECT_EXIT(crash_with_location(), ::testing::ExitedWithCode(42),
              "invariant broken; thread=unnamed; location=.*crash_hook_test\\.cpp:[0-9]+:[0-9]+");
}

// An int has no what() text, which leads to the fixed payload message.
void throw_number() { throw 7; }

// Noexcept, so that the exception reaches std::terminate instead of the test framework.
void crash_with_number() noexcept {
  std::set_terminate(&previous_handler);
  install_crash_hook();
  throw_number();
}

TEST(CrashHookDeathTest, NonTextPayloadOnTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(crash_with_number(), ::testing::ExitedWithCode(42),
              "panic payload is not a string; thread=main; location=unknown");
}

TEST(CrashHook, ThreadNames) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string unnamed, named;
  // On Linux a new thread inherits its creator's name, so "unnamed" shows that an inherited name
  // is not reported as the thread's own. Joining at once makes the captured strings readable
  // without a lock.
  std::thread([&] { unnamed = current_thread_name(); }).join();
  std::thread([&] {
    pthread_setname_np(pthread_self(), "tarvik-x");
    named = current_thread_name();
  }).join();
  EXPECT_EQ(unnamed, "unnamed");
  EXPECT_EQ(named, "tarvik-x");
}

}  // namespace
}  // namespace vd::diagnostics
