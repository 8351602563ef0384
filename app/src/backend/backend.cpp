#include "backend/backend.hpp"

#include "diagnostics_export/process_feed.hpp"
#include "dispatch/shell_commands.hpp"

namespace vd::backend {

BackendDeps process_deps(std::shared_ptr<dispatch::EventSink> events) {
  BackendDeps deps;
  if (events) deps.events = std::move(events);
  deps.app.diagnostics = diagnostics_export::process_diagnostics_feed();
  return deps;
}

Status attach_all(dispatch::StateRegistry& states, dispatch::Dispatcher& d, const BackendDeps& deps) {
  // Managed states, in start-up order ("engine", "sessions", "handoffState"),
  // go here as their subsystems land; then the bodies.
  (void)states;
  VD_TRY(dispatch::attach_shell_commands(d));
  VD_TRY(app_commands::attach_app_commands(d, deps.app));
  return {};
}

Backend::Backend(unsigned pool_threads)
    : runtime_(std::make_unique<dispatch::CommandRuntime>(pool_threads)),
      dispatcher_(std::make_unique<dispatch::Dispatcher>(states_, runtime_->serial(), runtime_->pool())) {}

Backend::~Backend() {
  runtime_.reset();
  dispatcher_.reset();
}

Result<std::unique_ptr<Backend>, std::string> start_backend(const BackendDeps& deps) {
  auto backend = std::make_unique<Backend>();
  VD_TRY(attach_all(backend->states(), backend->dispatcher(), deps));
  return backend;
}

}  // namespace vd::backend
