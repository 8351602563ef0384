// The in-memory diagnostics of this run: the last 120 log records that passed
// the logger's filter and the last 80 error events (crashes, the page's error
// reports, unreadable or quarantined project files). Every message is redacted
// before it is stored. Each list has its own mutex and no operation holds both;
// entries stand in the order of their capture times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"

namespace vd::diagnostics {

inline constexpr std::size_t kMaxRecentLogs = 120;
inline constexpr std::size_t kMaxRecentErrors = 80;

// Texts that the page sends (the context and lines of its error reports) are
// capped before they are stored, so that one report cannot flood the buffer
// or the exported bundle.
inline constexpr std::size_t kMaxPageContextBytes = 128;
inline constexpr std::size_t kMaxPageMessageBytes = 16 * 1024;

struct DiagnosticLogEntry {
  std::uint64_t at_ms = 0;
  std::string level;    // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
  std::string target;   // as logged, not redacted
  std::string message;  // redacted
};

struct DiagnosticErrorEntry {
  std::uint64_t at_ms = 0;
  std::string context;  // as given by the caller, not redacted
  std::string message;  // redacted
};

// One pair of bounded lists. The process has one (process_diagnostics());
// tests make their own.
class DiagnosticsStore {
 public:
  DiagnosticsStore();
  ~DiagnosticsStore();
  DiagnosticsStore(const DiagnosticsStore&) = delete;
  DiagnosticsStore& operator=(const DiagnosticsStore&) = delete;

  // Stores a log record whose message is already redacted; returns its time.
  std::uint64_t add_log(log::Level level, std::string_view target, std::string redacted_message);
  // Redacts the message and stores the event.
  void add_error(std::string_view context, std::string_view message);
  // Stores an event whose message is already redacted.
  void add_redacted_error(std::string_view context, std::string redacted_message);

  std::vector<DiagnosticLogEntry> recent_logs() const;
  std::vector<DiagnosticErrorEntry> recent_errors() const;
  std::size_t recent_error_count() const;

 private:
  struct Lists;
  std::unique_ptr<Lists> lists_;
};

DiagnosticsStore& process_diagnostics();

// Records one error event in the process's diagnostics; never fails and writes
// no log line. Installed as common/log.hpp's event recorder by
// install_diagnostics_capture().
void record_diagnostic_event(std::string_view context, std::string_view message);

// The same for texts that come from the page: the context is redacted too, and
// both are cut to their caps (at a character boundary, marked "…[truncated]").
void record_page_diagnostic_event(std::string_view context, std::string_view message);

std::vector<DiagnosticLogEntry> recent_diagnostic_logs();
std::vector<DiagnosticErrorEntry> recent_diagnostic_errors();
std::size_t recent_diagnostic_error_count();

// Cuts text to at most max_bytes without splitting a UTF-8 character; a cut
// text ends with the marker "…[truncated]" (counted in max_bytes).
std::string cap_text(std::string_view text, std::size_t max_bytes);

}  // namespace vd::diagnostics
