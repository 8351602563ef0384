/*
 * Lets the export look up open replay sessions through two callbacks and reduces a project record
 * to counts. The callbacks lock a weak engine pointer for the length of a call, and failures come
 * back as text.
 */
#include "diagnostics_export/session_feed.hpp"

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "project/record.hpp"
#include "replay/engine.hpp"

namespace vd::diagnostics_export {
namespace {

using nlohmann::json;

// A value that is not an array counts as empty.
std::size_t list_size(const project::OpaqueJson& value) {
  return value.value().is_array() ? value.value().size() : 0;
}

// Drops the directories: "/data/a.bin" gives "a.bin". An empty path or one ending in a slash has
// no file name and gives "market-data".
std::string data_file_name(const std::string& data_path) {
  std::string name = std::filesystem::path(data_path).filename().string();
  return name.empty() ? std::string("market-data") : name;
}

std::string not_found(std::uint64_t id) { return replay::ReplayError::not_found(id).display(); }

}  // namespace

json project_summary(const project::ProjectDiskState& record) {
  std::size_t screenshots = 0;
  const json& journal = record.ui.journal.value();
  if (journal.is_array()) {
    for (const json& entry : journal) {
      if (!entry.is_object()) continue;
      auto it = entry.find("screenshot");
      // Counts journal entries whose "screenshot" is a string; null or missing ones do not count,
      // and the image text is not copied.
      if (it != entry.end() && it->is_string()) ++screenshots;
    }
  }
  return json{{"version", record.version},
              {"dataFileName", data_file_name(record.tickbin_path)},
              {"cursor", record.cursor},
              {"updatedAtMs", record.updated_at_ms},
              {"tradeLogCount", record.trade_log.size()},
              {"journalCount", list_size(record.ui.journal)},
              {"bookmarkCount", list_size(record.ui.bookmarks)},
              {"alertCount", list_size(record.ui.price_alerts)},
              {"screenshotCount", screenshots},
              {"notesIncluded", false},
              {"screenshotsIncluded", false}};
}

void feed_open_sessions(DiagnosticsFeed& feed, const std::shared_ptr<const replay::ReplayEngine>& engine) {
  std::weak_ptr<const replay::ReplayEngine> weak = engine;
  feed.project_meta = [weak](std::uint64_t id) -> Result<json, std::string> {
    // The locked pointer keeps the engine alive until the lookup is done.
    auto e = weak.lock();
    if (!e) return unexpected(not_found(id));
    auto meta = e->meta(id);
    if (!meta) return unexpected(meta.error().display());
    // Parsing without exceptions yields a discarded value on bad text, which becomes an ordinary
    // error.
    json value = json::parse(meta->to_json(), nullptr, false);
    if (value.is_discarded()) return unexpected(std::string("session metadata is not JSON"));
    return value;
  };
  feed.project_summary = [weak](std::uint64_t id) -> Result<json, std::string> {
    auto e = weak.lock();
    if (!e) return unexpected(not_found(id));
    auto record = e->project_state_snapshot(id);
    if (!record) return unexpected(record.error().display());
    return project_summary(*record);
  };
}

}  // namespace vd::diagnostics_export
