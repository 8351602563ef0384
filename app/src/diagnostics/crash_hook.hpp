// Turns a crash into an error event: an exception that nobody catches, or any
// other call of std::terminate, is recorded in the diagnostics under
// kCrashContext with its text, the thread's name and, when the exception
// carries one, its source location; the handler that was installed before
// then runs as usual (the default one prints and aborts).
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vd::diagnostics {

inline constexpr std::string_view kCrashContext = "diagnostics.panic";

// Installs the terminate handler once per process; later calls do nothing.
void install_crash_hook();

// The crash hook, and the diagnostics as common/log.hpp's event recorder.
void install_diagnostics_capture();

// An exception for broken invariants that remembers where it was raised, so
// that its crash record names the place.
class LocatedError : public std::logic_error {
 public:
  explicit LocatedError(const std::string& what, std::source_location where = std::source_location::current())
      : std::logic_error(what), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// This thread's name: "main" for the process's main thread, "unnamed" for a
// thread that never got a name of its own.
std::string current_thread_name();

// The crash record's message: "{payload}; thread={name}; location={location}".
std::string crash_message(std::string_view payload, std::string_view thread, std::string_view location);

}  // namespace vd::diagnostics
