/*
 * Tidies a data repository in three steps: finishing journalled deletions, deleting catalog rows
 * whose local path is blank or fails stat, then walking the tree for download leftovers.
 * cleanup_local_data_warehouse runs them in that order and gathers the counts in one CleanupReply,
 * which cleanup_reply_json serialises. An error in the journal or catalog step ends the run, while
 * a failed file removal is only noted in the reply's errors and the walk goes on.
 */
#include "local_data/maintenance/warehouse_cleanup.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/checked.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "local_data/maintenance/file_texts.hpp"
#include "platform/text.hpp"
#include "common/result.hpp"

namespace vd::maintenance {
namespace {

bool has_part_extension(const std::string& name) {
  // The text after the last dot decides: "clip.PART" matches, "clip.part.txt" does not, and a bare
  // ".part" is a hidden name without an extension (dot == 0).
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  return platform::ascii_lower(name.substr(dot + 1)) == "part";
}

}  // namespace

std::string cleanup_reply_json(const CleanupReply& r) {
  nlohmann::ordered_json o;
  o["checkedAtMs"] = r.checked_at_ms;
  o["repositoryDir"] = r.repository_dir;
  o["deletedCatalogAssets"] = r.deleted_catalog_assets;
  o["deletedChunkStates"] = r.deleted_chunk_states;
  o["deletedPartFiles"] = r.deleted_part_files;
  o["deletedDownloadDirs"] = r.deleted_download_dirs;
  o["errors"] = r.errors;
  // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default strict one
  // would throw and lose the reply.
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::uint64_t, std::string> resume_pending_deletions(const DeletionPlaces& places) {
  std::lock_guard lock(data_deletion_lock());
  return recover_delete_journals(places, false);
}

Result<CleanupCounts, std::string> cleanup_missing_catalog_assets(const stdfs::path& catalog,
                                                                 const std::vector<std::string>& paths) {
  if (paths.empty() || !fs::exists(catalog)) return CleanupCounts{};
  VD_ASSIGN_OR_RETURN(auto db, open_prepared_catalog(catalog));
  VD_ASSIGN_OR_RETURN(auto plan, build_catalog_cleanup_plan(db, paths));
  if (plan.empty()) return CleanupCounts{};
  return delete_plan_rows_at_once(db, plan, "replay catalog cleanup");
}

void remove_stale_download_files(const stdfs::path& folder, std::vector<std::string>& errors,
                                 std::uint64_t& part_files, std::uint64_t& download_dirs) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) {
    errors.push_back("无法读取目录 " + path_text(folder));
    return;
  }
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const stdfs::path path = it->path();
    std::error_code type_ec;
    // symlink_status reports a link as a link, so a linked folder is not entered. It falls to the
    // extension test below, where stdfs::remove deletes the link and leaves its target.
    const auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    const std::string name = path.filename().string();
    if (status.type() == stdfs::file_type::directory) {
      // A matching folder goes whole and counts once; ".part" files inside it are not added to
      // part_files.
      if (platform::ascii_lower(name) == ".downloads") {
        std::error_code rm;
        stdfs::remove_all(path, rm);
        if (rm) {
          errors.push_back("删除 " + path_text(path) + " 失败: " + os_text(rm));
        } else {
          download_dirs = saturating_add(download_dirs, std::uint64_t{1});
        }
      } else {
        // Counters and error list are shared down the recursion, so an unreadable subfolder adds
        // one error and its siblings are still visited.
        remove_stale_download_files(path, errors, part_files, download_dirs);
      }
    } else if (has_part_extension(name)) {
      std::error_code rm;
      stdfs::remove(path, rm);
      if (rm) {
        errors.push_back("删除 " + path_text(path) + " 失败: " + os_text(rm));
      } else {
        part_files = saturating_add(part_files, std::uint64_t{1});
      }
    }
  }
}

Result<CleanupReply, std::string> cleanup_local_data_warehouse(const DeletionPlaces& places) {
  VD_TRY(resume_pending_deletions(places));
  CleanupReply reply;
  reply.checked_at_ms = now_ms();
  reply.repository_dir = path_text(places.repository);
  const stdfs::path catalog = places.repository / std::string(catalog::kCatalogFileName);
  if (fs::exists(catalog)) {
    std::vector<std::string> missing;
    {
      // The enclosing block destroys this connection before cleanup_missing_catalog_assets opens
      // its own on the same file.
      VD_ASSIGN_OR_RETURN(auto db, open_prepared_catalog(catalog));
      VD_ASSIGN_OR_RETURN(auto has_assets, catalog::table_exists(db, "assets"));
      if (has_assets) {
        VD_ASSIGN_OR_RETURN(auto rows, read_catalog_asset_rows(db));
        for (const auto& row : rows) {
          const std::string_view local = platform::trim_unicode_whitespace(row.local_path);
          struct stat st {};
          // Trimming serves the blank test alone; the path is statted and listed exactly as the
          // row stores it.
          if (local.empty() || ::stat(std::string(row.local_path).c_str(), &st) != 0) missing.push_back(row.local_path);
        }
      }
    }
    VD_ASSIGN_OR_RETURN(auto counts, cleanup_missing_catalog_assets(catalog, missing));
    reply.deleted_catalog_assets = counts.assets;
    reply.deleted_chunk_states = counts.chunk_states;
  }
  struct stat st {};
  // Without this test an absent repository would be reported as an unreadable folder.
  if (::stat(places.repository.c_str(), &st) == 0) {
    remove_stale_download_files(places.repository, reply.errors, reply.deleted_part_files, reply.deleted_download_dirs);
  }
  return reply;
}

}  // namespace vd::maintenance
