/*
 * Sends log messages through two replaceable function pointers, a filter and a sink, which start
 * as a Warn threshold and stderr. write() asks the filter before it calls the sink. Diagnostic
 * events take a separate recorder pointer, skip the filter and are dropped while none is set.
 */
#include "common/log.hpp"

#include <atomic>
#include <cstdio>

namespace vd::log {
namespace {

bool default_enabled(Level level, std::string_view) { return level <= Level::Warn; }

void default_write(Level level, std::string_view target, std::string_view message) {
  // The precision bounds each text, since a string_view need not end in a null byte.
  std::fprintf(stderr, "[%.*s %.*s] %.*s\n", static_cast<int>(level_name(level).size()), level_name(level).data(),
               static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()), message.data());
}

std::atomic<bool (*)(Level, std::string_view)> g_enabled{&default_enabled};
std::atomic<void (*)(Level, std::string_view, std::string_view)> g_write{&default_write};

std::atomic<void (*)(std::string_view, std::string_view)> g_recorder{nullptr};

}  // namespace

void set_diagnostic_event_recorder(DiagnosticEventRecorder recorder) { g_recorder.store(recorder); }

void record_diagnostic_event(std::string_view context, std::string_view message) {
  // One load, so a concurrent reset to null cannot fall between test and call.
  if (auto r = g_recorder.load()) r(context, message);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

void set_backend(Backend backend) {
  // Null selects the default, so enabled() and write() call the loaded pointers unchecked.
  g_enabled.store(backend.enabled ? backend.enabled : &default_enabled);
  g_write.store(backend.write ? backend.write : &default_write);
}

bool enabled(Level level, std::string_view target) { return g_enabled.load()(level, target); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  g_write.load()(level, target, message);
}

}  // namespace vd::log
