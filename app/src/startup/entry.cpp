/*
 * Turns the command line into one exit code: the mode is chosen first, then control goes to the
 * helper, the worker or the desktop hook, and the text of a failed worker goes to the report hook
 * when one is set.
 */
#include "startup/entry.hpp"

#include "common/path_text.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "update_helper/update_helper.hpp"

namespace vd::startup {

RunMode select_mode(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return RunMode::Desktop;
  if (platform::is_valid_utf8(argv[1]) && argv[1] == update_helper::kHelperSwitch) return RunMode::UpdateHelper;
  if (argv[1] == kCsvWorkerSwitch) return RunMode::CsvImportWorker;
  return RunMode::Desktop;
}

Status csv_worker_unavailable(const std::filesystem::path& request) {
  return unexpected("csv import worker is not available in this build (request " + path_text(request) + ")");
}

int run_entry(const std::vector<std::string>& argv, const EntryHooks& hooks) {
  switch (select_mode(argv)) {
    case RunMode::UpdateHelper: {
      update_helper::HelperOptions options;
      options.parent_timeout_ms = hooks.parent_timeout_ms;
      options.report = hooks.report;
      // Element 1 matched the switch, so begin() + 2 is at most end(); with nothing after the
      // switch the helper gets an empty list.
      return update_helper::run_update_helper(std::vector<std::string>(argv.begin() + 2, argv.end()), options);
    }
    case RunMode::CsvImportWorker: {
      platform::lower_process_priority();
      // No request path, or one that is not valid text: nothing to report to.
      if (argv.size() < 3 || !platform::is_valid_utf8(argv[2])) return 2;
      // An unset hook falls back to the function that fails for every request, so the mode then
      // ends with 2.
      auto worker = hooks.run_csv_worker ? hooks.run_csv_worker : csv_worker_unavailable;
      if (auto r = worker(argv[2]); !r) {
        if (hooks.report) hooks.report(r.error());
        return 2;
      }
      return 0;
    }
    case RunMode::Desktop:
      break;
  }
  return hooks.run_desktop ? hooks.run_desktop() : 1;
}

}  // namespace vd::startup
