/*
 * Tests the logger's parts one by one as plain functions: the filter, the colour style and the
 * line format. The last test then follows a record the whole way, from the log facade through the
 * installed backend into a store and an output file. That test uses its own store and file, and it
 * removes the backend before it reads either.
 */
#include "diagnostics/logger.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace vd::diagnostics {
namespace {

using log::Level;

TEST(LogFilter, Directives) {
  struct Case {
    const char* spec;
    Level level;
    const char* target;
    bool enabled;
  };
  // With "info,tarvik_lib::replay=trace", the target "tarvik_lib::replay::handle" starts with the
  // directive's target and gets trace, while "tarvik_lib::data_center" falls back to the default,
  // info, which stops debug.
  const Case cases[] = {
      {"info", Level::Info, "tarvik_lib", true},
      {"info", Level::Debug, "tarvik_lib", false},
      {"warn", Level::Info, "tarvik_lib::replay", false},
      {"info,tarvik_lib::replay=trace", Level::Trace, "tarvik_lib::replay::handle", true},
      {"info,tarvik_lib::replay=trace", Level::Debug, "tarvik_lib::data_center", false},
      {"tarvik_lib::replay", Level::Trace, "tarvik_lib::replay", true},
      {"tarvik_lib::replay", Level::Error, "tarvik_lib::wave", false},  // no default: other targets are off
      {"debug,tarvik_lib::wave=off", Level::Error, "tarvik_lib::wave", false},
      {"debug,tarvik_lib::wave=off", Level::Debug, "tarvik_lib::catalog", true},
      {"off", Level::Error, "tarvik_lib", false},
      {"INFO", Level::Info, "x", true},
      {"trace,x=warn,x=error", Level::Warn, "x", false},  // the later directive for a target wins
      {"", Level::Info, "x", true},                          // nothing valid: info
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogFilter::parse(c.spec).enabled(c.level, c.target), c.enabled) << c.spec << " " << c.target;
  }
}

TEST(LogFilter, MalformedDirectivesAreReportedAndIgnored) {
  std::vector<std::string> warnings;
  // "x=loud" has an unknown level and "=info" an empty target, hence two warnings. The bare
  // "debug" that remains is the default, so it applies to "x" too.
  const LogFilter f = LogFilter::parse("x=loud,=info,debug", &warnings);
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0], "warning: invalid log directive 'x=loud', ignoring it");
  EXPECT_TRUE(f.enabled(Level::Debug, "x"));
  // 4 is debug on the scale from 0 (off) to 5 (trace).
  EXPECT_EQ(f.max_level(), 4);
}

TEST(LogColors, Styles) {
  EXPECT_EQ(parse_log_colors("never"), LogColors::Never);
  EXPECT_EQ(parse_log_colors("always"), LogColors::Always);
  EXPECT_EQ(parse_log_colors("auto"), LogColors::Auto);
  // An empty style is no error; like other unknown words it leaves the choice to the terminal
  // check.
  EXPECT_EQ(parse_log_colors(""), LogColors::Auto);
}

TEST(LogLine, TimestampAndLayout) {
  EXPECT_EQ(rfc3339_millis(0), "1970-01-01T00:00:00.000Z");
  // 1740816942123 splits into 1740816942 seconds and 123 milliseconds.
  EXPECT_EQ(rfc3339_millis(1740816942123ULL), "2025-03-01T08:15:42.123Z");
  EXPECT_EQ(format_log_line(1740816942123ULL, Level::Warn, "disk low", false), "2025-03-01T08:15:42.123Z [WARN] disk low\n");
  // The colour codes enclose just the level word; the brackets, time and message stay plain.
  EXPECT_EQ(format_log_line(0, Level::Error, "x", true), "1970-01-01T00:00:00.000Z [\x1b[31mERROR\x1b[0m] x\n");
}

// With the default filter, debug records are neither captured nor written;
// the written line carries the redacted message, not the target.
TEST(Logger, CapturesAndWritesRedactedRecordsThatPassTheFilter) {
  DiagnosticsStore store;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  LoggerOptions options;
  options.output = out;
  options.store = &store;
  install_logger(options);

  log::debug("tarvik_lib", "dropped");
  log::info("tarvik_lib::commands", "saved password=hunter22");
  // Removed at once, because the backend refers to a local store and to a file that is closed
  // below.
  log::set_backend({});

  const auto logs = store.recent_logs();
  ASSERT_EQ(logs.size(), 1U);
  EXPECT_EQ(logs[0].target, "tarvik_lib::commands");
  EXPECT_EQ(logs[0].message, "saved password=[REDACTED]");

  // C requires a repositioning call between writing to a stream and reading from it; this one also
  // goes back to the first byte.
  std::rewind(out);
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  const std::string line(buf, n);
  // The expected time is built from the captured at_ms, so the test also proves that the stored
  // record and the written line carry the same timestamp.
  EXPECT_EQ(line, rfc3339_millis(logs[0].at_ms) + " [INFO] saved password=[REDACTED]\n");
}

}  // namespace
}  // namespace vd::diagnostics
