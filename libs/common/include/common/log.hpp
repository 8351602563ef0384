// The logging facade for libraries: levels, a module-path target and a
// message. The application installs the real backend (filtering, formatting,
// the diagnostics buffer); until then records at warn and above go to
// standard error. Libraries never depend on the backend.
#pragma once

#include <string>
#include <string_view>

namespace vd::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Backend {
  // Whether a record of this level and target would be kept; formatting is
  // skipped when it would not.
  bool (*enabled)(Level level, std::string_view target) = nullptr;
  void (*write)(Level level, std::string_view target, std::string_view message) = nullptr;
};

void set_backend(Backend backend);
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Records one error event (context such as "project_state.quarantine", and a
// message) in the in-memory diagnostics; never fails, writes no log line. The
// application's diagnostics install the real recorder; without it the event
// is dropped.
using DiagnosticEventRecorder = void (*)(std::string_view context, std::string_view message);
void set_diagnostic_event_recorder(DiagnosticEventRecorder recorder);
void record_diagnostic_event(std::string_view context, std::string_view message);

inline void error(std::string_view target, std::string_view msg) { write(Level::Error, target, msg); }
inline void warn(std::string_view target, std::string_view msg) { write(Level::Warn, target, msg); }
inline void info(std::string_view target, std::string_view msg) { write(Level::Info, target, msg); }
inline void debug(std::string_view target, std::string_view msg) { write(Level::Debug, target, msg); }

}  // namespace vd::log
