// The application's command backend: the managed states and every
// subsystem's command bodies on one dispatcher, with the threads they run on.
// The desktop window, the browser mode and the developer harness all build
// it through attach_all(), so the list of what the application serves lives
// in one place.
#pragma once

#include <functional>
#include <memory>

#include "common/result.hpp"
#include "diagnostics_export/diagnostics_export.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/events.hpp"
#include "dispatch/runtime.hpp"
#include "platform/open_folder.hpp"

namespace vd::backend {

// What the bodies need from outside the dispatcher.
struct BackendDeps {
  // Where bodies send backend events (the command server in the application).
  std::shared_ptr<dispatch::EventSink> events = std::make_shared<dispatch::NoEvents>();
  // Shows a folder to the user (the storage and diagnostics commands).
  platform::FolderOpener open_folder = platform::open_folder;
  // What the diagnostics bundle reads of this process.
  diagnostics_export::DiagnosticsFeed diagnostics;
  // Ends the application after an update hand-off; empty: this process's own
  // exit request.
  std::function<void(int code)> request_exit;
};

// The process's own deps: the system folder opener, this process's
// diagnostics feed and `events`.
BackendDeps process_deps(std::shared_ptr<dispatch::EventSink> events);

// Registers the managed states in their start-up order, then attaches every
// available subsystem's bodies. Each subsystem adds its lines here.
Status attach_all(dispatch::StateRegistry& states, dispatch::Dispatcher& dispatcher, const BackendDeps& deps);

// The states, the command threads and the dispatcher, built together. On
// destruction the threads first run what is still queued (those jobs use the
// dispatcher), then the dispatcher goes.
class Backend {
 public:
  // pool_threads 0: the machine's hardware threads (at least 4).
  explicit Backend(unsigned pool_threads = 0);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  dispatch::StateRegistry& states() { return states_; }
  dispatch::Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  dispatch::StateRegistry states_;
  std::unique_ptr<dispatch::CommandRuntime> runtime_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

// A Backend with attach_all() done: what every entry point serves.
Result<std::unique_ptr<Backend>, std::string> start_backend(const BackendDeps& deps);

}  // namespace vd::backend
