// The import, task and replay commands on inline executors, as the page
// reaches them, with the repository under one folder: the application data
// folder holds "VomarReplayData". Events are recorded under a lock (the
// standard import sends them from its launcher) and handed to `on_event`
// outside it.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/testing/temp_dir.hpp"
#include "csv_import/v4_import_command.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"

namespace vd::csv_import::test {

namespace stdfs = std::filesystem;
using nlohmann::json;

class ImportDesk {
 public:
  // `worker`: the program run as the standard import's worker; `folder`: the
  // application data folder (a fresh temporary one when absent).
  explicit ImportDesk(std::optional<stdfs::path> worker = std::nullopt, std::optional<stdfs::path> folder = std::nullopt)
      : folder_(folder ? *folder : own_.emplace().path()) {
    (void)states_.add(dispatch::kEngineState, engine_);
    (void)states_.add(dispatch::kSessionsState, std::make_shared<replay::NoWaveSessions>());
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(states_, serial_, pool_);
    replay::ReplayCommandContext ctx;
    ctx.app_data_dir = [dir = folder_]() -> Result<stdfs::path, std::string> { return dir; };
    ctx.fresh_record_settings = [] { return project::FreshRecordSettings{}; };
    (void)replay::attach_replay_commands(*dispatcher_, std::move(ctx));
    CsvImportDeps deps;
    deps.repository_dir = [this]() -> Result<stdfs::path, std::string> { return repo(); };
    deps.app_data_dir = [dir = folder_]() -> Result<stdfs::path, std::string> { return dir; };
    deps.fresh_record_settings = [] { return project::FreshRecordSettings{}; };
    deps.emit_event = [this](std::string_view name, std::string_view payload) {
      json event = json::parse(payload);
      {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        names_.emplace_back(name);
      }
      if (on_event) on_event(event);
    };
    deps.worker_program = std::move(worker);
    (void)attach_csv_import_commands(*dispatcher_, std::move(deps));
  }

  // {"ok": ..., "value"|"error": ...} as the page receives it.
  json call(std::string_view command, const json& args) {
    std::optional<dispatch::Reply> reply;
    dispatcher_->call(command, args.dump(), [&](dispatch::Reply r) { reply = std::move(r); });
    const json data = json::parse(reply->data);
    return reply->ok() ? json{{"ok", true}, {"value", data}} : json{{"ok", false}, {"error", data}};
  }

  const stdfs::path& dir() const { return folder_; }
  stdfs::path repo() const { return folder_ / "VomarReplayData"; }
  stdfs::path catalog() const { return repo() / "catalog.sqlite"; }
  stdfs::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  }
  // The rows of a catalog query as "a|b;c|d;".
  std::string query(const std::string& sql) const {
    auto db = catalog::open_catalog(catalog());
    return catalog::test::rows_text(*db, sql);
  }
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex_);
    return names_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
    names_.clear();
  }
  // Called (outside the lock) after each event is recorded.
  std::function<void(const json&)> on_event;

 protected:
  dispatch::Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  std::optional<testing::TempDir> own_;
  stdfs::path folder_;
  std::shared_ptr<replay::ReplayEngine> engine_ = std::make_shared<replay::ReplayEngine>();
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
  std::mutex mutex_;
  std::vector<json> events_;
  std::vector<std::string> names_;
};

}  // namespace vd::csv_import::test
