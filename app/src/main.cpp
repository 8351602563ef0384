// The vomardesk executable: chooses the run mode from element 1 of the
// command line and runs it.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "local_data/catalog/bar_status.hpp"
#include "data_center/repository.hpp"
#include "local_data/local_index/background_bars.hpp"
#include "local_data/maintenance/maintenance_commands.hpp"
#include "local_data/maintenance/warehouse_cleanup.hpp"
#include "csv_import/task_list.hpp"
#include "csv_import/worker.hpp"
#include "diagnostics/crash_hook.hpp"
#include "diagnostics/logger.hpp"
#include "host/desktop_shell.hpp"
#include "platform/app_dirs.hpp"
#include "settings/app_settings.hpp"
#include "shell/app_shell.hpp"
#include "shell/window_host.hpp"
#include "common/app_version.hpp"
#include "startup/desktop.hpp"
#include "startup/entry.hpp"
#include "update_helper/file_version.hpp"

// The version stamp that the update helper reads from this file on disk.
extern "C" {
[[gnu::used]] const char vd_file_version_marker[] = VD_FILE_VERSION_MARKER(VD_APP_VERSION_TEXT);
}

namespace {

void report_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

std::string working_folder() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

int run_desktop(const std::vector<std::string>& args) {
  // Asking for the usage, or a mistyped option, starts nothing: no lock of
  // the data folder, no server, no window.
  auto options = vd::host::parse_desktop_options(args);
  if (!options) {
    report_line(options.error());
    std::fputs(vd::host::usage_text().c_str(), stderr);
    return vd::host::kExitUsageError;
  }
  if (options->help) {
    std::fputs(vd::host::usage_text().c_str(), stdout);
    return vd::host::kExitUsagePrinted;
  }
  // Before any thread starts: the web view needs a UTF-8 locale (set through
  // the environment, which threads must not be reading meanwhile); browser
  // mode waits for SIGINT/SIGTERM, and the window's loop takes them on its
  // own thread.
  vd::shell::ensure_utf8_locale();
  vd::shell::block_stop_signals();
  vd::startup::DesktopPlan plan;
  plan.install_diagnostics = [] { vd::diagnostics::install_diagnostics_capture(); };
  plan.install_logger = [] { vd::diagnostics::install_logger_from_environment(); };
  plan.args = args;
  plan.cwd = working_folder();
  if (auto runtime = vd::platform::runtime_dir()) plan.runtime_dir = *runtime;
  plan.repository_dir = [] { return vd::settings::data_repository_dir(); };
  plan.app_data_dir = [] { return vd::platform::app_local_data_dir(); };
  plan.catalog.set_background_bar_status = [](const std::filesystem::path& catalog, const std::filesystem::path& root,
                                              std::string_view status) -> vd::Status {
    auto written = vd::catalog::set_v4_background_bar_status(catalog, root, status);
    if (!written) return vd::unexpected(std::move(written).error());
    return {};
  };
  plan.catalog.spawn_background_bars = [](const std::filesystem::path& catalog, const std::filesystem::path& root,
                                          const std::string& import_key) {
    vd::local_index::spawn_v4_background_bars({catalog, root, import_key, vd::local_index::process_event_emitter()});
  };
  plan.catalog.resume_pending_deletions = [](const std::filesystem::path& repository) -> vd::Result<std::uint64_t, std::string> {
    auto places = vd::maintenance::deletion_places(
        {[] { return vd::platform::app_local_data_dir(); },
         [repository]() -> vd::Result<std::filesystem::path, std::string> { return repository; }});
    if (!places) return vd::unexpected(std::move(places).error());
    return vd::maintenance::resume_pending_deletions(*places);
  };
  plan.catalog.mark_interrupted_downloads = [](const std::filesystem::path& repository) {
    return vd::data_center::mark_interrupted_download_tasks(repository);
  };
  plan.catalog.prune_import_worker_files =
      [](const std::filesystem::path& repository) -> vd::Result<std::uint64_t, std::string> {
    auto removed = vd::csv_import::prune_worker_files(repository);
    if (!removed) return vd::unexpected(std::move(removed).error());
    return removed->size();
  };
  vd::host::configure_desktop(plan, std::move(*options));
  return vd::startup::run_desktop(std::move(plan));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  vd::startup::EntryHooks hooks;
  hooks.report = report_line;
  hooks.run_desktop = [&args] { return run_desktop(args); };
  hooks.run_csv_worker = vd::csv_import::run_worker;
  return vd::startup::run_entry(args, hooks);
}
