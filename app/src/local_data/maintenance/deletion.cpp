/*
 * Takes a request to delete one piece of market data from the first checks to the last cleanup.
 * Under the deletion lock it settles journals left behind, checks the path, finds the project
 * records that use the data and refuses if an open session holds either. It then plans the catalog
 * rows to remove, writes a journal, renames the files aside, commits the catalog and only after
 * that removes the renamed files. The journal's stage is saved between these steps, so recovery
 * can tell whether to put files back or finish removing them.
 */
#include "local_data/maintenance/deletion.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/local_data.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "common/fs.hpp"
#include "common/path_key.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "local_data/maintenance/file_texts.hpp"
#include "platform/text.hpp"
#include "project/load.hpp"
#include "project/paths.hpp"
#include "replay/engine.hpp"
#include "common/result.hpp"

namespace vd::maintenance {
namespace {

bool lookup(const stdfs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

}  // namespace

// Put together by hand without escaping, which works only while the values are numbers and
// booleans; a text field would need a JSON writer.
std::string delete_result_json(const DeleteResult& r) {
  return "{\"deletedProjectFiles\":" + std::to_string(r.deleted_project_files) +
         ",\"deletedTickbin\":" + (r.deleted_tickbin ? "true" : "false") +
         ",\"deletedCatalogAssets\":" + std::to_string(r.deleted_catalog_assets) +
         ",\"deletedChunkStates\":" + std::to_string(r.deleted_chunk_states) +
         ",\"preservedExternalFiles\":" + std::to_string(r.preserved_external_files) + "}";
}

std::vector<OpenSessionData> open_session_data_paths(const replay::ReplayEngine& engine) {
  std::vector<OpenSessionData> out;
  for (const auto& s : engine.open_session_paths()) {
    OpenSessionData d{s.id, path_text(s.data_path), std::nullopt};
    if (s.record_path) d.record_path = path_text(*s.record_path);
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<stdfs::path>, std::string> find_projects_using_data(const stdfs::path& projects,
                                                                      const std::string& data_path) {
  std::vector<stdfs::path> out;
  struct stat st {};
  if (::stat(projects.c_str(), &st) != 0) return out;
  std::error_code ec;
  stdfs::directory_iterator it(projects, ec);
  if (ec) return unexpected("read_dir " + projects.string() + ": " + os_text(ec));
  for (stdfs::directory_iterator end; it != end;) {
    const stdfs::path path = it->path();
    const std::string name = path.filename().string();
    std::error_code type_ec;
    // is_regular_file follows links, and a type that can't be read gives false, so such an entry
    // is passed over without failing the search.
    if (platform::is_valid_utf8(name) && name.ends_with(project::kProjectFileSuffix) && it->is_regular_file(type_ec)) {
      auto record = project::load_project_state(path);
      if (record && local_data::same_local_data_path(record->tickbin_path, data_path)) out.push_back(path);
    }
    it.increment(ec);
    // A listing that breaks off is an error, because a short list would let the deletion go on and
    // leave records that point at removed data.
    if (ec) return unexpected("read_dir entry: " + os_text(ec));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Status check_data_not_in_use(const std::vector<OpenSessionData>& sessions, const std::string& data_path,
                             const std::vector<stdfs::path>& records) {
  for (const auto& s : sessions) {
    if (local_data::same_local_data_path(s.data_path, data_path)) {
      return unexpected("DATA.DELETE.IN_USE: 这份行情正在项目 " + std::to_string(s.project_id) +
                        " 中使用，请先关闭对应复盘项目后再删除。");
    }
    if (!s.record_path) continue;
    for (const auto& r : records) {
      std::error_code ec;
      // The keys match two spellings of one path; equivalent also matches different names of the
      // same file, such as a hard link. If equivalent fails, ec takes the error and the result is
      // false, so that pair does not count as in use.
      if (catalog::normalized_path_key(*s.record_path) == catalog::normalized_path_key(r.string()) ||
          stdfs::equivalent(*s.record_path, r, ec)) {
        return unexpected("DATA.DELETE.IN_USE: 关联复盘记录正在项目 " + std::to_string(s.project_id) +
                          " 中使用，请先关闭后再删除。");
      }
    }
  }
  return {};
}

std::string delete_operation_id(const std::string& data_path) {
  return std::to_string(::getpid()) + "-" + std::to_string(now_ms()) + "-" +
         hex16(fnv1a64(catalog::normalized_path_key(data_path)));
}

stdfs::path delete_journal_path(const stdfs::path& repository, std::string_view operation_id) {
  return repository / std::string(kDeletionsFolder) / (std::string(operation_id) + ".json");
}

// Entries renamed before a failure stay renamed; the caller has to pass the same list to
// rollback_staged_entries.
Status stage_delete_entries(const std::vector<DeleteEntry>& entries) {
  for (const auto& e : entries) {
    struct stat st {};
    // A POSIX rename replaces an existing file without asking, so a taken staged path must be
    // found first.
    if (lookup(e.staged_path, st)) return unexpected("DATA.DELETE.STAGING_EXISTS: 临时删除路径已存在 " + e.staged_path);
    std::error_code ec;
    stdfs::rename(e.original_path, e.staged_path, ec);
    if (ec) {
      return unexpected("DATA.DELETE.STAGE_FAILED: " + e.original_path + " -> " + e.staged_path + ": " + os_text(ec));
    }
    testing_hooks::run_stage_hook("staging");
  }
  return {};
}

Result<DeleteResult, std::string> delete_local_data(const DeletionPlaces& places,
                                                    const std::function<std::vector<OpenSessionData>()>& sessions,
                                                    const std::string& data_path_text) {
  // Held until return, so two deletions in this process can't overlap, and the recovery below
  // can't take the journal of another running deletion for a leftover.
  std::unique_lock lock(data_deletion_lock());
  VD_TRY(recover_delete_journals(places, false));

  const std::string text(platform::trim_unicode_whitespace(data_path_text));
  if (text.empty()) return unexpected(std::string("DATA.DELETE.INVALID_PATH: 本地行情路径不能为空。"));
  stdfs::path data_path = text;
  if (!data_path.is_absolute()) {
    return unexpected("DATA.DELETE.INVALID_PATH: 只允许删除绝对路径指向的本地行情：" + text);
  }
  // A package may be named by its manifest: /repo/pack/Manifest.json becomes /repo/pack.
  // /manifest.json is refused, since its parent is the root folder.
  if (platform::ascii_lower(data_path.filename().string()) == "manifest.json") {
    if (!data_path.has_parent_path() || data_path.parent_path() == data_path.root_path()) {
      return unexpected(std::string("DATA.DELETE.INVALID_PATH: manifest 缺少父目录。"));
    }
    data_path = data_path.parent_path();
  }
  const std::string data_text = path_text(data_path);

  const std::string symbol = local_data::symbol_for_data_path(data_path);
  VD_ASSIGN_OR_RETURN(auto guard, resource_locks::acquire({resource_locks::ResourceKey::asset(symbol),
                                                resource_locks::ResourceKey::target(data_path)}));
  (void)guard;
  const std::vector<std::string> targets{data_text};

  VD_ASSIGN_OR_RETURN(auto records, find_projects_using_data(places.projects, data_text));
  VD_TRY(check_data_not_in_use(sessions ? sessions() : std::vector<OpenSessionData>{}, data_text, records));

  DeleteResult result;
  struct stat st {};
  const bool exists = lookup(data_path, st);
  const bool managed = exists && local_data::is_repository_managed_data(places.roots, data_path);
  // Data outside the roots is left where it is and only counted; its project records and catalog
  // rows are still removed.
  if (exists && !managed) result.preserved_external_files = 1;

  const stdfs::path catalog = places.repository / std::string(catalog::kCatalogFileName);
  VD_ASSIGN_OR_RETURN(auto plan, plan_catalog_cleanup(catalog, targets));

  DeleteJournal journal;
  journal.operation_id = delete_operation_id(data_text);
  const stdfs::path journal_path = delete_journal_path(places.repository, journal.operation_id);
  for (const auto& record : records) {
    VD_ASSIGN_OR_RETURN(auto staged, staged_delete_path(record, journal.operation_id));
    journal.entries.push_back({DeleteEntry::Kind::ProjectFile, path_text(record), staged, false});
  }
  if (managed) {
    VD_ASSIGN_OR_RETURN(auto staged, staged_delete_path(data_path, journal.operation_id));
    // st is filled here, as managed implies exists. The directory flag later chooses between
    // removing a whole tree and removing one file.
    journal.entries.push_back({DeleteEntry::Kind::MarketData, data_text, staged, S_ISDIR(st.st_mode)});
  }
  // With nothing to rename and no rows to remove, no journal is written. The result can still
  // report one preserved external file.
  if (journal.entries.empty() && plan.empty()) return result;

  const stdfs::path folder = journal_path.parent_path();
  if (auto made = fs::create_directories(folder); !made) {
    return unexpected("DATA.DELETE.JOURNAL_DIR: 创建删除恢复目录失败 " + folder.string() + ": " + made.error().text);
  }
  journal.stage = std::string(kStagePrepared);
  journal.target_tickbins = targets;
  journal.catalog_plan = plan;
  journal.created_at_ms = journal.updated_at_ms = now_ms();
  // Must be on disk before the first rename; otherwise a stop in between would leave renamed files
  // that no journal knows about. A half-done list is no problem at this stage, because rollback
  // skips entries with no staged file.
  VD_TRY(write_delete_journal(journal_path, journal));
  testing_hooks::run_stage_hook(kStagePrepared);

  if (auto staged = stage_delete_entries(journal.entries); !staged) {
    auto rolled = rollback_staged_entries(journal.entries);
    const std::string error = rolled ? staged.error() : staged.error() + "；回滚失败: " + rolled.error();
    (void)update_delete_journal(journal_path, journal, kStagePrepared, error);
    // With three entries and a failed rename of the second, rollback restores the first and finds
    // nothing to do for the rest. The journal goes only once that worked; if not, it stays for the
    // next recovery.
    if (rolled) {
      std::error_code ec;
      stdfs::remove(journal_path, ec);
    }
    return unexpected(error);
  }
  VD_TRY(set_delete_stage(journal_path, journal, kStageStaged, places));
  // From here until the committed stage is written, the journal alone can't say whether the
  // catalog changed, so recovery looks for the planned rows.
  VD_TRY(set_delete_stage(journal_path, journal, kStageCommitPending, places));

  auto committed = commit_delete_catalog(catalog, journal.catalog_plan);
  if (!committed) {
    auto recovered = recover_delete_journals(places, false);
    if (recovered) return unexpected("DATA.DELETE.CATALOG_FAILED: " + committed.error() + "；文件已安全恢复。");
    return unexpected("DATA.DELETE.CATALOG_FAILED: " + committed.error() + "；" + recovered.error() + "；恢复事务：" +
                      journal.operation_id);
  }
  // The point of no return: from this stage on, recovery removes staged files and no longer puts
  // them back.
  VD_TRY(set_delete_stage(journal_path, journal, kStageCommitted, places));
  for (const auto& e : journal.entries) {
    if (e.kind == DeleteEntry::Kind::ProjectFile) {
      ++result.deleted_project_files;
    } else {
      result.deleted_tickbin = true;
    }
  }
  result.deleted_catalog_assets = committed->assets;
  result.deleted_chunk_states = committed->chunk_states;

  VD_TRY(set_delete_stage(journal_path, journal, kStagePurging, places));
  // The catalog change stands even when this fails. The journal stays at the purging stage, so a
  // later recovery tries the removal again.
  if (auto purged = purge_staged_entries(journal.entries); !purged) {
    (void)update_delete_journal(journal_path, journal, kStagePurging, purged.error());
    return unexpected("DATA.DELETE.PENDING_CLEANUP: 数据已从 catalog 和项目列表移除，但暂存文件清理失败；事务 " +
                      journal.operation_id + " 会在下次启动或仓库清理时重试：" + purged.error());
  }
  testing_hooks::run_stage_hook("purged");
  std::error_code ec;
  // remove gives false without an error when the journal is already gone, which counts as success.
  if (!stdfs::remove(journal_path, ec) && ec) {
    return unexpected("删除完成但清理恢复日志 " + journal_path.string() + " 失败: " + os_text(ec));
  }
  return result;
}

Result<DeletionPlaces, std::string> deletion_places(const MaintenanceDeps& deps) {
  auto repository = deps.repository_dir();
  if (!repository) return unexpected(repository.error());
  auto app = deps.app_data_dir();
  if (!app) return unexpected(app.error());
  return DeletionPlaces{*repository, *app / "projects", {*repository}};
}

}  // namespace vd::maintenance
