/*
 * Turns import counters into a JSON payload and hands it to the caller's emitter, keeping a failed
 * send away from the import itself.
 */
#include "csv_import/progress_event.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "common/log.hpp"

namespace vd::csv_import {

std::string import_progress_json(std::string_view import_id, const ImportProgressCounters& p, std::string_view phase,
                                 bool done, const std::optional<std::string>& error) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["importId"] = import_id;
  j["rowsRead"] = p.rows_read;
  j["rowsWritten"] = p.rows_written;
  j["rowsSkipped"] = p.rows_skipped;
  j["bytesRead"] = p.bytes_read;
  j["totalBytes"] = p.total_bytes;
  j["phase"] = phase;
  j["done"] = done;
  // The key is present in every event, with null for no error.
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_csv_import_progress(const EmitEvent& emit, std::string_view import_id, const ImportProgressCounters& progress,
                              std::string_view phase, bool done, const std::optional<std::string>& error) {
  // An empty std::function would throw when called.
  if (!emit) return;
  // The payload is built inside the try as well, so an exception from serialising is also logged
  // and not passed on.
  try {
    emit(kProgressEvent, import_progress_json(import_id, progress, phase, done, error));
  } catch (const std::exception& e) {
    log::warn("tarvik_lib::commands", std::string("failed to emit jvr://csv_import_progress: ") + e.what());
  }
}

}  // namespace vd::csv_import
