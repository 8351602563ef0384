/*
 * Connects three page commands to the export functions. Attaching first registers the decoder for
 * the error report argument, then gives the handlers joint ownership of one immutable set of
 * dependencies. Handlers turn failures into error replies.
 */
#include "diagnostics_export/export_commands.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "platform/app_dirs.hpp"

namespace vd::diagnostics_export {
namespace {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

Result<ClientErrorReport, std::string> read_report(const nlohmann::json& v) { return decode_client_error_report(v); }

// Const and shared: it lives as long as a handler holds it, well past the end of the attach call.
struct CommandDeps {
  DiagnosticsFeed feed;
  platform::FolderOpener opener;
};

}  // namespace

Status attach_diagnostics_commands(dispatch::Dispatcher& d, DiagnosticsFeed feed, platform::FolderOpener opener) {
  VD_TRY(d.define_type("DiagnosticClientErrorReport", &read_report));
  auto shared = std::make_shared<const CommandDeps>(CommandDeps{std::move(feed), std::move(opener)});
  VD_TRY(d.attach("jvr_record_diagnostic_error", [shared](const Args& args, const States&) {
    record_client_error(args.get<ClientErrorReport>("report"), shared->feed);
    return Reply::null();
  }));
  VD_TRY(d.attach("jvr_export_diagnostics", [shared](const Args& args, const States&) {
    // The folder is looked up on each call, so a failure here affects this reply and not the
    // attaching.
    auto dir = platform::app_local_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto r = export_diagnostics(*dir, args.opt_uint("projectId"), shared->feed, now_ms());
    return r ? Reply::json(r->to_json()) : Reply::error(r.error());
  }));
  return d.attach("jvr_open_diagnostics_dir", [shared](const Args&, const States&) {
    auto dir = platform::app_local_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto r = open_diagnostics_dir(*dir, shared->opener);
    // The path is plain text and goes through json_string, while to_json above already returns
    // JSON text.
    return r ? Reply::json_string(*r) : Reply::error(r.error());
  });
}

}  // namespace vd::diagnostics_export
