/*
 * Decides which log records pass, redacts them, keeps them in a DiagnosticsStore and optionally
 * writes them as text lines. A filter is parsed from a comma-separated specification and put, with
 * the output settings, into a state that is not changed after it is published through one atomic
 * pointer. The two backend functions read that pointer on each call, so logging threads need no
 * lock for the configuration. Installing again swaps the whole state at once.
 */
#include "diagnostics/logger.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "common/time.hpp"
#include "diagnostics/redact.hpp"

namespace vd::diagnostics {
namespace {

std::string trimmed_lower(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Maps a level word to its rank, ignoring ASCII case and outer blanks, so " WARN " gives 2. The
// ranks must agree with the numeric values of log::Level, because enabled() compares the two
// directly.
std::optional<int> parse_level(std::string_view word) {
  const std::string w = trimmed_lower(word);
  if (w == "off") return 0;
  if (w == "error") return 1;
  if (w == "warn") return 2;
  if (w == "info") return 3;
  if (w == "debug") return 4;
  if (w == "trace") return 5;
  return std::nullopt;
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The output and store pointers are borrowed. Since old states stay reachable for other threads,
// both targets must remain valid even after another logger is installed.
struct LoggerState {
  LogFilter filter;
  bool colors = false;
  std::FILE* output = nullptr;
  DiagnosticsStore* store = nullptr;
};

// Replaced only by install_logger; an old state is kept alive because another
// thread may still be reading it.
std::atomic<const LoggerState*> g_logger{nullptr};

bool logger_enabled(log::Level level, std::string_view target) {
  // The acquire load pairs with the release store in install_logger, so a reader that sees the
  // pointer also sees a fully built state.
  const LoggerState* s = g_logger.load(std::memory_order_acquire);
  return s != nullptr && s->filter.enabled(level, target);
}

// Captures the record (redacted) and writes its line. The line carries the
// redacted message as well: standard error of a desktop session ends up in
// the system journal.
void logger_write(log::Level level, std::string_view target, std::string_view message) {
  const LoggerState* s = g_logger.load(std::memory_order_acquire);
  if (s == nullptr) return;
  std::string redacted = redact_diagnostic_text(message);
  // Without an output the record is only captured, and the text can be moved instead of copied.
  if (s->output == nullptr) {
    s->store->add_log(level, target, std::move(redacted));
    return;
  }
  // The store returns the capture time, so the written line and the stored entry carry the same
  // timestamp.
  const std::uint64_t at = s->store->add_log(level, target, redacted);
  const std::string line = format_log_line(at, level, redacted, s->colors);
  // The line goes out in a single call, because stdio locks the stream per call and lines from
  // several threads would otherwise mix.
  std::fwrite(line.data(), 1, line.size(), s->output);
}

}  // namespace

LogFilter LogFilter::parse(std::string_view spec, std::vector<std::string>* warnings) {
  LogFilter f;
  std::size_t pos = 0;
  // The bound includes spec.size(), so an empty specification or a trailing comma yields one last
  // empty directive, which is skipped.
  while (pos <= spec.size()) {
    std::size_t comma = spec.find(',', pos);
    if (comma == std::string_view::npos) comma = spec.size();
    const std::string_view directive = trim(spec.substr(pos, comma - pos));
    pos = comma + 1;
    if (directive.empty()) continue;
    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(directive)) {
        f.directives_.push_back({"", *level});
      } else {
        // A bare word that is no level is taken as a target with everything up to trace enabled,
        // and gives no warning.
        f.directives_.push_back({std::string(directive), 5});
      }
      continue;
    }
    const std::string_view target = trim(directive.substr(0, eq));
    const std::string_view level_text = directive.substr(eq + 1);
    const auto level = parse_level(level_text);
    if (target.empty() || !level || level_text.find('=') != std::string_view::npos) {
      if (warnings) warnings->push_back("warning: invalid log directive '" + std::string(directive) + "', ignoring it");
      continue;
    }
    f.directives_.push_back({std::string(target), *level});
  }
  // Reached also when every directive was invalid, so a bad specification falls back to info
  // instead of silencing the log.
  if (f.directives_.empty()) f.directives_.push_back({"", 3});
  // Longest target first; among equal targets the later directive wins.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  for (std::size_t i = 0; i + 1 < f.directives_.size(); ++i) {
    for (std::size_t j = i + 1; j < f.directives_.size() && f.directives_[j].target == f.directives_[i].target; ++j) {
      f.directives_[i].level = f.directives_[j].level;
    }
  }
  for (const Directive& d : f.directives_) f.max_level_ = std::max(f.max_level_, d.level);
  return f;
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  const int l = static_cast<int>(level);
  // A record above the highest level of all directives is refused before any target is compared.
  if (l > max_level_) return false;
  for (const Directive& d : directives_) {
    // The first matching prefix decides, and the longest targets stand first. With "info,net=off",
    // a record for "net.http" meets "net" first and is refused, although info alone would let it
    // pass.
    if (target.starts_with(d.target)) return l <= d.level;
  }
  return false;
}

// The match is exact, unlike that of level words: "Always" gives Auto.
LogColors parse_log_colors(std::string_view style) {
  if (style == "never") return LogColors::Never;
  if (style == "always") return LogColors::Always;
  return LogColors::Auto;
}

void install_logger(LoggerOptions options) {
  auto* state = new LoggerState{std::move(options.filter), options.colors, options.output,
                                options.store != nullptr ? options.store : &process_diagnostics()};
  g_logger.store(state, std::memory_order_release);  // the previous state stays alive (see g_logger)
  // The backend is set after the state is stored, so its functions find a state from their first
  // call.
  log::set_backend(log::Backend{&logger_enabled, &logger_write});
}

void install_logger_from_environment() {
  const char* spec = std::getenv(kLogFilterEnv);
  std::vector<std::string> warnings;
  LoggerOptions options;
  options.filter = LogFilter::parse(spec != nullptr ? spec : "info", &warnings);
  // Warnings go straight to standard error because the logger is not installed yet.
  for (const std::string& w : warnings) std::fprintf(stderr, "%s\n", w.c_str());
  const char* style = std::getenv(kLogStyleEnv);
  switch (parse_log_colors(style != nullptr ? style : "")) {
    case LogColors::Never: options.colors = false; break;
    case LogColors::Always: options.colors = true; break;
    // Automatic mode colors only a terminal, so redirected output stays free of escape sequences.
    case LogColors::Auto: options.colors = ::isatty(STDERR_FILENO) == 1; break;
  }
  install_logger(std::move(options));
}

// Splits the time into whole days and the rest of the day, in UTC. For 90061007 that is day 1 and
// 3661007 ms, giving 1970-01-02T01:01:01.007Z.
std::string rfc3339_millis(std::uint64_t unix_ms) {
  const auto days = static_cast<std::int64_t>(unix_ms / 86'400'000ULL);
  const std::uint64_t in_day = unix_ms % 86'400'000ULL;
  const CivilDate d = civil_from_days(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(d.year), d.month,
                d.day, static_cast<unsigned>(in_day / 3'600'000), static_cast<unsigned>(in_day / 60'000 % 60),
                static_cast<unsigned>(in_day / 1000 % 60), static_cast<unsigned>(in_day % 1000));
  return buf;
}

std::string format_log_line(std::uint64_t unix_ms, log::Level level, std::string_view message, bool colors) {
  std::string line = rfc3339_millis(unix_ms);
  line += " [";
  if (colors) {
    // Indexed by the numeric level, so the order must follow log::Level. Only the level name is
    // colored, and the reset after it keeps the message plain.
    static constexpr std::string_view kColors[] = {"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[36m"};
    line += kColors[static_cast<int>(level)];
    line += log::level_name(level);
    line += "\x1b[0m";
  } else {
    line += log::level_name(level);
  }
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

}  // namespace vd::diagnostics
