/*
 * Gathers storage statistics and opens the data folders, and registers both as dispatcher
 * commands. For the statistics, get_storage_info resolves the folders and collect_storage_info
 * counts project records and sizes three trees with walk_dir_bounded; the first failure fails the
 * whole reply. The two folder commands share one handler shape that looks up the repository, then
 * creates and shows the folder through the opener given at registration.
 */
#include "local_data/storage/storage_commands.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "common/checked.hpp"
#include "common/fs.hpp"
#include "common/json_strict.hpp"
#include "common/path_text.hpp"
#include "platform/app_dirs.hpp"
#include "platform/text.hpp"
#include "settings/app_settings.hpp"

namespace vd::storage {
namespace {

std::string errno_text(int code) { return fs::IoError::from_errno(code).text; }

// Entries directly in the projects folder named like a project record; the
// entry's kind is not examined.
Result<std::uint64_t, std::string> count_project_files(const stdfs::path& projects) {
  // A failed stat means no projects yet and counts 0. Once the path exists, failing to open or
  // read it is an error, as when it is a regular file.
  struct stat st {};
  if (::stat(projects.c_str(), &st) != 0) return std::uint64_t{0};
  DIR* dir = ::opendir(projects.c_str());
  if (dir == nullptr) return unexpected(read_dir_error(projects, errno_text(errno)));
  std::uint64_t count = 0;
  for (;;) {
    // Null from readdir means end or failure; errno must start at 0 for the check below to tell
    // which.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      // Saved before closedir, which may overwrite errno.
      const int e = errno;
      ::closedir(dir);
      if (e != 0) return unexpected("read_dir entry: " + errno_text(e));
      return count;
    }
    const std::string_view name = entry->d_name;
    // The suffix must end the name, so "b.tarvik-project.json.tmp" is not counted, though its
    // bytes still enter project_bytes.
    if (name.ends_with(kProjectFileSuffix) && platform::is_valid_utf8(name)) ++count;
  }
}

}  // namespace

std::string StorageInfo::to_json() const {
  json::OrderedJson j;
  j["appLocalDataDir"] = app_local_data_dir;
  j["replayDataRepositoryDir"] = replay_data_repository_dir;
  j["projectsDir"] = projects_dir;
  j["importsDir"] = imports_dir;
  j["projectFiles"] = project_files;
  j["projectBytes"] = project_bytes;
  j["importBytes"] = import_bytes;
  j["replayDataBytes"] = replay_data_bytes;
  j["totalBytes"] = total_bytes;
  return j.dump();
}

Result<StorageInfo, std::string> collect_storage_info(const stdfs::path& app_dir, const stdfs::path& repository_dir,
                                                      WalkLimits limits) {
  const stdfs::path projects = app_dir / std::string(kProjectsFolderName);
  const stdfs::path imports = repository_dir / std::string(settings::kImportsFolderName);
  StorageInfo info;
  auto count = count_project_files(projects);
  if (!count) return unexpected(std::move(count).error());
  info.project_files = *count;
  auto project_bytes = walk_dir_bounded(projects, limits);
  if (!project_bytes) return unexpected(std::move(project_bytes).error());
  auto import_bytes = walk_dir_bounded(imports, limits);
  if (!import_bytes) return unexpected(std::move(import_bytes).error());
  // This walk covers the imports folder a second time when it lies in a real repository folder.
  // Each walk starts its entry count at zero, so the limit applies per walk and not to the three
  // together.
  auto data_bytes = walk_dir_bounded(repository_dir, limits);
  if (!data_bytes) return unexpected(std::move(data_bytes).error());
  info.project_bytes = *project_bytes;
  info.import_bytes = *import_bytes;
  info.replay_data_bytes = *data_bytes;
  // import_bytes is left out because the imports are already part of replay_data_bytes. With 111
  // project bytes, 1000 in imports and 1500 in the repository, the total is 1611, not 2611.
  info.total_bytes = saturating_add(info.project_bytes, info.replay_data_bytes);
  info.app_local_data_dir = path_text(app_dir);
  info.replay_data_repository_dir = path_text(repository_dir);
  info.projects_dir = path_text(projects);
  info.imports_dir = path_text(imports);
  return info;
}

Result<StorageInfo, std::string> get_storage_info() {
  auto app_dir = platform::app_local_data_dir();
  if (!app_dir) return unexpected(std::move(app_dir).error());
  return collect_storage_info(*app_dir, settings::resolve_data_repository_dir(*app_dir));
}

Result<std::string, std::string> open_replay_data_repository_dir(const stdfs::path& repository_dir,
                                                                 const platform::FolderOpener& opener) {
  // The two texts are error prefixes that tell a failed creation from a failed opener; the second
  // is followed by the folder path.
  return platform::create_and_show_folder(repository_dir, "create replay data dir: ", "open replay data dir ", opener);
}

Result<std::string, std::string> open_replay_imports_dir(const stdfs::path& repository_dir,
                                                         const platform::FolderOpener& opener) {
  return platform::create_and_show_folder(repository_dir / std::string(settings::kImportsFolderName), "create imports dir: ",
                      "open imports dir ", opener);
}

Status attach_storage_commands(dispatch::Dispatcher& d, platform::FolderOpener opener) {
  using dispatch::Args;
  using dispatch::Reply;
  using dispatch::States;
  // The handlers run after this function has returned, so they share ownership of one opener
  // instead of referring to the parameter.
  auto shared = std::make_shared<const platform::FolderOpener>(std::move(opener));
  VD_TRY(d.attach("jvr_get_storage_info", [](const Args&, const States&) {
    auto r = get_storage_info();
    // to_json already yields JSON text, whereas the folder handlers below have a bare path and use
    // json_string.
    return r ? Reply::json(r->to_json()) : Reply::error(r.error());
  }));
  // The folder of the data repository, or the "imports" folder inside it, created when missing.
  using OpenIn = Result<std::string, std::string> (*)(const stdfs::path&, const platform::FolderOpener&);
  auto open_in_repository = [shared](OpenIn open) {
    // Captures by value: both the function pointer and the shared opener must outlive the
    // enclosing lambda, which is a local.
    return [shared, open](const Args&, const States&) {
      // Looked up on each command, not at registration, so a lookup failure becomes that command's
      // error reply and does not stop the attaching.
      auto repo = settings::data_repository_dir();
      if (!repo) return Reply::error(repo.error());
      auto r = open(*repo, *shared);
      return r ? Reply::json_string(*r) : Reply::error(r.error());
    };
  };
  VD_TRY(d.attach("jvr_open_replay_data_repository_dir", open_in_repository(&open_replay_data_repository_dir)));
  return d.attach("jvr_open_replay_imports_dir", open_in_repository(&open_replay_imports_dir));
}

}  // namespace vd::storage
