// "jvr://csv_import_progress": how far an import has come, one complete
// snapshot per event ({"importId", the five counters, "phase", "done",
// "error"}). Emitting never fails its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::csv_import {

inline constexpr std::string_view kProgressEvent = "jvr://csv_import_progress";

// Sends one event to every page (name, JSON payload).
using EmitEvent = std::function<void(std::string_view event, std::string_view payload_json)>;

// The five counters of a progress report, as events and task-row updates carry them.
struct ImportProgressCounters {
  std::uint64_t rows_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const ImportProgressCounters&, const ImportProgressCounters&) = default;
};

std::string import_progress_json(std::string_view import_id, const ImportProgressCounters& progress,
                                 std::string_view phase, bool done, const std::optional<std::string>& error);

// A failure to send is logged as a warning; no emitter drops the event.
// Callers persist a task's row before they send its event: the page reloads the
// task list when an import reports done, and must read the status that event ends.
void emit_csv_import_progress(const EmitEvent& emit, std::string_view import_id,
                              const ImportProgressCounters& progress, std::string_view phase, bool done,
                              const std::optional<std::string>& error);

}  // namespace vd::csv_import
