// The process's logger behind common/log.hpp: a filter of directives read from
// the environment, the diagnostics capture of every record that passes it, and
// one line per record on standard error. Records that do not pass the filter
// are never formatted.
//
// Filter syntax (VOMARDESK_LOG, "info" when unset): comma-separated directives,
// each a level (error, warn, info, debug, trace, off), a target (every level
// of that target), or target=level. A directive applies to targets that start
// with its target; the longest matching one wins, a bare level is the default.
// A malformed directive is reported on standard error and ignored.
// Style (VOMARDESK_LOG_STYLE): "never", "always", anything else: colours when
// standard error is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "diagnostics/capture.hpp"

namespace vd::diagnostics {

inline constexpr const char* kLogFilterEnv = "VOMARDESK_LOG";
inline constexpr const char* kLogStyleEnv = "VOMARDESK_LOG_STYLE";

class LogFilter {
 public:
  // Parses a filter; each malformed directive adds one warning text.
  static LogFilter parse(std::string_view spec, std::vector<std::string>* warnings = nullptr);

  bool enabled(log::Level level, std::string_view target) const;
  // The most verbose level any directive lets through (0 when everything is off).
  int max_level() const { return max_level_; }

 private:
  struct Directive {
    std::string target;  // empty: every target
    int level = 0;       // 0 off, 1 error ... 5 trace
  };
  std::vector<Directive> directives_;  // longest target first
  int max_level_ = 0;
};

enum class LogColors { Never, Always, Auto };
LogColors parse_log_colors(std::string_view style);

struct LoggerOptions {
  LogFilter filter = LogFilter::parse("info");
  bool colors = false;
  std::FILE* output = stderr;  // nullptr: capture only
  DiagnosticsStore* store = nullptr;  // nullptr: the process's diagnostics
};

// Installs the logger as common/log.hpp's backend. Installing again replaces it.
void install_logger(LoggerOptions options);

// Reads the two environment variables, reports malformed directives on
// standard error, and installs the logger.
void install_logger_from_environment();

// "2025-03-01T08:15:42.123Z"
std::string rfc3339_millis(std::uint64_t unix_ms);

// The output line: time, " [LEVEL] ", the message and a line feed.
std::string format_log_line(std::uint64_t unix_ms, log::Level level, std::string_view message, bool colors);

}  // namespace vd::diagnostics
