/*
 * Attaches the three list commands to the dispatcher and turns their results into JSON or error
 * replies. The handlers share one constant copy of the repository places through a shared pointer,
 * which keeps it alive after the attaching call returns. The startup command works in a fixed
 * order, first the repair, then the open sessions, then the lists, and a failed step ends it with
 * that step's error.
 */
#include "local_data/local_list/list_commands.hpp"

#include <exception>
#include <memory>

#include "broker_core/types.hpp"
#include "local_data/local_index/local_listing.hpp"
#include "local_data/local_list/local_lists.hpp"
#include "replay/engine.hpp"
#include "settings/app_settings.hpp"

namespace vd::local_list {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

namespace {

// Runs a piece of blocking work; a failure that escapes it becomes the
// command's own thread-failure text.
template <class F>
auto guarded(std::string_view failure, F&& work) -> decltype(work()) {
  // An error that the work returns passes through unchanged; only an exception gets the prefix.
  // The work's return type must therefore be constructible from an unexpected string.
  try {
    return work();
  } catch (const std::exception& e) {
    return unexpected(std::string(failure) + e.what());
  } catch (...) {
    return unexpected(std::string(failure) + "unknown failure");
  }
}

Result<ListingContext, std::string> listing_context(const RepositoryPlaces& places) {
  auto app = places.app_data_dir();
  if (!app) return unexpected(app.error());
  auto repository = places.repository_dir();
  if (!repository) return unexpected(repository.error());
  ListingContext ctx{local_index::listing_entry_context(*app), {}, *repository};
  // The balance comes from the entry context, so it is set even when the settings below cannot be
  // loaded.
  ctx.fresh.default_initial_balance = ctx.entry.default_initial_balance;
  // Unreadable settings are no error here: the fresh record keeps its built-in defaults. Any
  // position mode other than "netting" is taken as hedging.
  if (auto s = settings::load_app_settings(*app)) {
    ctx.fresh.default_position_mode = s->default_position_mode == "netting" ? broker::PositionMode::Netting
                                                                            : broker::PositionMode::Hedging;
    ctx.fresh.default_granularity = s->default_granularity;
    ctx.fresh.sound_enabled = s->sound_enabled;
  }
  return ctx;
}

Reply files_reply(const Result<std::vector<local_index::LocalDataFile>, std::string>& files) {
  if (!files) return Reply::error(files.error());
  return Reply::json(local_index::local_data_file_json(*files));
}

Reply startup_index(const RepositoryPlaces& places, const replay::ReplayEngine& engine) {
  // A failed repair ends the command before sessions or lists are read.
  if (auto repaired = guarded(kRepairThreadFailed, [&] { return startup_local_data_repair(places); }); !repaired) {
    return Reply::error(repaired.error());
  }
  // The sessions open once the repair has finished.
  const auto sessions = engine.list_sessions();
  auto lists = guarded(kStartupListThreadFailed, [&] { return startup_listing(places); });
  if (!lists) return Reply::error(lists.error());
  // The object is put together by hand from parts that are already JSON. The comma goes before
  // each session but the first, so no sessions give an empty array.
  std::string out = "{\"openProjects\":[";
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += sessions[i].to_json();
  }
  out += "],\"projectFiles\":" + local_index::local_data_file_json(lists->project_files);
  out += ",\"localDataFiles\":" + local_index::local_data_file_json(lists->local_data_files) + "}";
  return Reply::json(std::move(out));
}

}  // namespace

Status attach_local_list_commands(dispatch::Dispatcher& d, RepositoryPlaces places_in) {
  auto places = std::make_shared<const RepositoryPlaces>(std::move(places_in));
  VD_TRY(d.attach("jvr_list_project_files", [places](const Args&, const States&) {
    auto app = places->app_data_dir();
    if (!app) return Reply::error(app.error());
    // Records marked as data only are left out here, while the local data list takes them in.
    return files_reply(scan_project_files(*app, /*include_data_only=*/false));
  }));
  VD_TRY(d.attach("jvr_list_local_data_files", [places](const Args&, const States&) {
    // Capturing by reference works because guarded runs the work before it returns.
    return files_reply(guarded(kListThreadFailed, [&]() -> Result<std::vector<local_index::LocalDataFile>, std::string> {
      auto ctx = listing_context(*places);
      if (!ctx) return unexpected(ctx.error());
      return list_local_data_deep(*ctx);
    }));
  }));
  VD_TRY(d.attach("jvr_get_startup_local_data_index", [places](const Args&, const States& s) {
    return startup_index(*places, s.get<replay::ReplayEngine>(dispatch::kEngineState));
  }));
  return {};
}

}  // namespace vd::local_list
