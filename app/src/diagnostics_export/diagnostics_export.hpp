// The diagnostics bundle that a user hands over: one redacted JSON document
// with application and system facts, the settings file, the AI settings view,
// counts and summaries of the project records, the recent logs and errors,
// quarantined project files and fixed notes. It never holds a project's full
// state, notes or screenshots. Also the page's own error reports.
//
// The in-memory diagnostics, the redaction and the open session come in
// through DiagnosticsFeed so that the export does not depend on how they are
// kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "platform/open_folder.hpp"

namespace vd::diagnostics_export {

namespace stdfs = std::filesystem;

inline constexpr std::size_t kMaxProjectFiles = 80;
inline constexpr std::size_t kMaxImportSummaries = 80;

struct LogRecord {
  std::uint64_t at_ms = 0;
  std::string level;
  std::string target;
  std::string message;
};

struct ErrorRecord {
  std::uint64_t at_ms = 0;
  std::string context;
  std::string message;
};

struct DiagnosticsFeed {
  std::function<std::vector<LogRecord>()> recent_logs;
  std::function<std::vector<ErrorRecord>()> recent_errors;
  std::function<std::size_t()> recent_error_count;
  // Stores an error event (its message redacted by the feed).
  std::function<void(std::string_view context, std::string_view message)> record_event;
  // Stores an error event sent by the page.
  std::function<void(std::string_view context, std::string_view message)> record_page_event;
  // Redacts a whole JSON value in place (no member name).
  std::function<void(nlohmann::json&)> redact;
  // The AI assistant's settings view, or nullopt when it cannot be loaded.
  std::function<std::optional<nlohmann::json>()> ai_settings;
  // The open session's metadata and project record summary for a project id;
  // the replay error's text when there is no such session.
  std::function<Result<nlohmann::json, std::string>(std::uint64_t project_id)> project_meta;
  std::function<Result<nlohmann::json, std::string>(std::uint64_t project_id)> project_summary;
};

struct ExportResult {
  std::string path;
  std::string diagnostics_dir;
  std::uint64_t exported_at_ms = 0;
  bool project_included = false;
  std::uint64_t recent_error_count = 0;
  std::uint64_t recent_log_count = 0;
  std::uint64_t quarantined_file_count = 0;
  std::uint64_t import_summary_count = 0;

  // {"path", "diagnosticsDir", "exportedAtMs", "projectIncluded",
  //  "recentErrorCount", "recentLogCount", "quarantinedFileCount",
  //  "importSummaryCount"} in this order, compact.
  std::string to_json() const;
};

// Writes "tarvik-diagnostics-<ms>.json" into app_dir/diagnostics. Errors:
// "create diagnostics dir: ...", "serialize diagnostics: ...", "write <path>: ...".
Result<ExportResult, std::string> export_diagnostics(const stdfs::path& app_dir, std::optional<std::uint64_t> project_id,
                                                     const DiagnosticsFeed& feed, std::uint64_t exported_at_ms);

// The file's JSON document; null when it does not exist (or its metadata
// cannot be read). Errors: "read <path>: ...", "parse <path>: ...".
Result<nlohmann::json, std::string> read_json_file_value(const stdfs::path& path);

struct ClientErrorReport {
  std::string context;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> url;
  std::optional<std::string> user_agent;
};

// Reads the report argument: "context" and "message" required texts, the
// others optional texts (absent or null); other members are ignored.
Result<ClientErrorReport, std::string> decode_client_error_report(const nlohmann::json& value);

// The message, then "stack: ", "url: ", "userAgent: " lines for the members
// that are not blank, joined with line feeds.
std::string client_error_text(const ClientErrorReport& report);

// jvr_record_diagnostic_error.
void record_client_error(const ClientErrorReport& report, const DiagnosticsFeed& feed);

// jvr_open_diagnostics_dir: creates and shows the folder, replies its path.
Result<std::string, std::string> open_diagnostics_dir(const stdfs::path& app_dir, const platform::FolderOpener& opener);

}  // namespace vd::diagnostics_export
