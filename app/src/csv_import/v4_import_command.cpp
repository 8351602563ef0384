/*
 * Connects the page's CSV import and task commands to the functions that do the work.
 * attach_csv_import_commands puts the dependencies into one Commands object, and the handlers it
 * registers share that object through copies of a shared_ptr. A handler reads its arguments, takes
 * the replay engine from the States where it needs one, and calls the matching method. That method
 * passes the call on and turns the outcome into a Reply: the JSON text on success, the error text
 * unchanged otherwise.
 */
#include "csv_import/v4_import_command.hpp"
#include "local_data/catalog/resource_locks.hpp"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "csv_import/qdm_import.hpp"
#include "local_data/maintenance/deletion.hpp"
#include "csv_import/resume.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/task_commands.hpp"
#include "csv_import/task_list.hpp"
#include "csv_import/text_rules.hpp"
#include "csv_import/tickbin_import.hpp"
#include "platform/process.hpp"
#include "csv_importer/v4_import.hpp"
#include "project/paths.hpp"
#include "replay/engine.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;
namespace v4 = csv_importer::v4_import;
using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

namespace {

// Holds nothing but the dependencies, so one command leaves no state here for the next. What a
// task needs between calls has to come from the repository folder or the engine.
class Commands {
 public:
  explicit Commands(CsvImportDeps deps) : deps_(std::move(deps)) {}

  Reply import_v4(replay::ReplayEngine& engine, const QdmImportRequest& req) {
    auto reply = run_qdm_v4_import(deps_, engine, req);
    if (!reply) return Reply::error(reply.error());
    return Reply::json(std::move(*reply));
  }

  Reply import_csv(replay::ReplayEngine& engine, const TickbinImportRequest& req) {
    auto reply = run_tickbin_import(deps_, engine, req);
    if (!reply) return Reply::error(reply.error());
    return Reply::json(std::move(*reply));
  }

  Reply resume(replay::ReplayEngine& engine, const std::string& import_id) {
    auto reply = resume_import_task(deps_, engine, import_id);
    if (!reply) return Reply::error(reply.error());
    return Reply::json(std::move(*reply));
  }

  // The repository folder is asked for on each call instead of being kept from start-up. A failure
  // to find it therefore becomes this command's error reply and does not stop the commands from
  // being attached.
  Reply list_tasks() {
    auto repo = deps_.repository_dir();
    if (!repo) return Reply::error(repo.error());
    auto listed = list_csv_import_tasks(*repo);
    if (!listed) return Reply::error(listed.error());
    return Reply::json(std::move(*listed));
  }

  Reply cancel(const std::string& import_id) {
    auto repo = deps_.repository_dir();
    if (!repo) return Reply::error(repo.error());
    auto reply = cancel_import_task(*repo, import_id);
    if (!reply) return Reply::error(reply.error());
    return Reply::json(std::move(*reply));
  }

  Reply cleanup(const replay::ReplayEngine& engine, const std::string& import_id) {
    auto repo = deps_.repository_dir();
    if (!repo) return Reply::error(repo.error());
    auto reply = cleanup_import_task(*repo, engine, import_id);
    if (!reply) return Reply::error(reply.error());
    return Reply::json(std::move(*reply));
  }

  // Deletion works from a set of places built from both the application data folder and the
  // repository folder, where cancel and cleanup need just the latter. The data folder is tested
  // first because it goes into that set. The event callback is handed on as well.
  Reply remove(const replay::ReplayEngine& engine, const std::string& import_id) {
    if (!deps_.app_data_dir) return Reply::error("application data folder unknown");
    auto places = maintenance::deletion_places({deps_.app_data_dir, deps_.repository_dir});
    if (!places) return Reply::error(places.error());
    auto reply = delete_import_task(*places, engine, import_id, deps_.emit_event);
    if (!reply) return Reply::error(reply.error());
    return Reply::json(std::move(*reply));
  }

 private:
  CsvImportDeps deps_;
};

}  // namespace

std::string v4_output_dir_name(std::string_view symbol, const stdfs::path& csv_path, std::string_view import_id) {
  std::string stem = csv_path.stem().string();
  // stem() drops the last extension only, so "/data/ticks.2024.csv" gives "ticks.2024". It is
  // empty for a path with no file name, such as "/data/", and "ticks" then keeps the middle part
  // of the name filled.
  if (stem.empty()) stem = "ticks";
  return project::sanitize_file_name(symbol) + "_" + project::sanitize_file_name(stem) + "_" +
         project::sanitize_file_name(import_id) + "_v4_local.tickpack";
}

// Registration runs in order and returns at the first step that fails; commands attached before
// that point are not taken back here.
Status attach_csv_import_commands(dispatch::Dispatcher& d, CsvImportDeps deps) {
  // The handlers outlive this function, so they capture the shared_ptr by value. A reference to a
  // local object would dangle after the return.
  auto c = std::make_shared<Commands>(std::move(deps));
  VD_TRY(d.attach("jvr_import_qdm_csv_v4_local", [c](const Args& a, const States& s) {
    QdmImportRequest req;
    req.csv_path = a.path("csvPath");
    req.symbol = a.str("symbol");
    req.digits = a.u32("digits");
    req.price_scale = a.opt_uint("priceScale");
    req.timezone_offset_minutes = a.opt_i32("timezoneOffsetMinutes");
    req.encoding = a.opt_str("encoding");
    req.import_id = a.opt_str("importId");
    req.performance_mode = a.opt_str("performanceMode");
    req.parallel_workers = a.opt_uint("parallelWorkers");
    return c->import_v4(s.get<replay::ReplayEngine>(dispatch::kEngineState), req);
  }));
  // Gives the dispatcher the same reader that parse_request and parse_stored_layout use, so a
  // layout from the page follows the same rules as one from a worker request or a stored task.
  VD_TRY(d.define_type("CsvImportLayout", &read_worker_layout));
  VD_TRY(d.attach("jvr_import_csv", [c](const Args& a, const States& s) {
    TickbinImportRequest req;
    req.csv_path = a.path("csvPath");
    req.symbol = a.str("symbol");
    req.digits = a.u32("digits");
    req.lenient = a.boolean("lenient");
    req.max_bad = a.uint("maxBad");
    req.timezone_offset_minutes = a.opt_i32("timezoneOffsetMinutes");
    // The layout is copied out of the arguments into the request. A null pointer leaves req.layout
    // empty, which keeps "no layout given" distinct from a layout with empty columns.
    if (const auto* layout = a.named<CsvImportWorkerLayout>("layout")) req.layout = *layout;
    req.has_headers = a.opt_bool("hasHeaders");
    req.encoding = a.opt_str("encoding");
    req.import_id = a.opt_str("importId");
    return c->import_csv(s.get<replay::ReplayEngine>(dispatch::kEngineState), req);
  }));
  VD_TRY(d.attach("jvr_list_csv_import_tasks", [c](const Args&, const States&) { return c->list_tasks(); }));
  VD_TRY(d.attach("jvr_resume_csv_import_task", [c](const Args& a, const States& s) {
    return c->resume(s.get<replay::ReplayEngine>(dispatch::kEngineState), a.str("importId"));
  }));
  VD_TRY(d.attach("jvr_cancel_csv_import_task", [c](const Args& a, const States&) {
    return c->cancel(a.str("importId"));
  }));
  VD_TRY(d.attach("jvr_cleanup_csv_import_task", [c](const Args& a, const States& s) {
    return c->cleanup(s.get<replay::ReplayEngine>(dispatch::kEngineState), a.str("importId"));
  }));
  VD_TRY(d.attach("jvr_delete_csv_import_task", [c](const Args& a, const States& s) {
    const std::string import_id = a.str("importId");
    return c->remove(s.get<replay::ReplayEngine>(dispatch::kEngineState), import_id);
  }));
  return {};
}

}  // namespace vd::csv_import
