/*
 * Fills a DiagnosticsFeed with callbacks that forward to the process's diagnostics functions. They
 * capture nothing, so the feed can be copied freely and reads the current records at each call.
 */
#include "diagnostics_export/process_feed.hpp"

#include <nlohmann/json.hpp>

#include "diagnostics/capture.hpp"
#include "diagnostics/redact_json.hpp"

namespace vd::diagnostics_export {

DiagnosticsFeed process_diagnostics_feed() {
  DiagnosticsFeed feed;
  feed.recent_logs = [] {
    std::vector<LogRecord> out;
    // The strings are moved out of the elements, which suits a list that belongs to the caller.
    for (auto& e : diagnostics::recent_diagnostic_logs()) {
      out.push_back({e.at_ms, std::move(e.level), std::move(e.target), std::move(e.message)});
    }
    return out;
  };
  feed.recent_errors = [] {
    std::vector<ErrorRecord> out;
    for (auto& e : diagnostics::recent_diagnostic_errors()) {
      out.push_back({e.at_ms, std::move(e.context), std::move(e.message)});
    }
    return out;
  };
  feed.recent_error_count = [] { return diagnostics::recent_diagnostic_error_count(); };
  feed.record_event = [](std::string_view context, std::string_view message) {
    diagnostics::record_diagnostic_event(context, message);
  };
  feed.record_page_event = [](std::string_view context, std::string_view message) {
    diagnostics::record_page_diagnostic_event(context, message);
  };
  // The value is a whole document or a standalone record, so there is no member name to pass
  // along.
  feed.redact = [](nlohmann::json& value) { diagnostics::redact_diagnostic_value(std::nullopt, value); };
  return feed;
}

}  // namespace vd::diagnostics_export
