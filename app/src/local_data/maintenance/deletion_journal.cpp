/*
 * Records a deletion as JSON and, after a stop, brings it to one of two ends: staged files renamed
 * back, or staged files removed. Recovery goes through the journal folder, reads and checks each
 * journal, picks the action from its stage and removes the journal once the action has worked;
 * otherwise the journal stays for a later run. The deletion itself uses the same naming, rollback
 * and purge routines, which share one rule: an entry with no staged file needs no work. The shared
 * mutex is handed out here, but none of these functions locks it.
 */
#include "local_data/maintenance/deletion_journal.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/atomic_file.hpp"
#include "common/checked.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "local_data/maintenance/file_texts.hpp"
#include "platform/text.hpp"
#include "project/paths.hpp"
#include "common/result.hpp"

namespace vd::maintenance {
namespace {

using ojson = nlohmann::ordered_json;
constexpr std::uint64_t kMaxJournalBytes = 64ull << 20;

std::function<void(std::string_view)>& stage_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "；";
    out += p;
  }
  return out;
}

// lstat sees a dangling link that a test following links would miss; rollback must notice it at
// the original path, or its rename could replace it.
bool lexists(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Gives the part after the last dot, without the dot: a.tar.gz gives gz. A leading dot marks a
// hidden name, not an extension, so .json gives an empty text.
std::string extension_of(const stdfs::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// These names are stored on disk and read back by journal_from_json, so both must change together.
std::string_view kind_name(DeleteEntry::Kind k) { return k == DeleteEntry::Kind::ProjectFile ? "projectFile" : "marketData"; }

// Finds a member and tests its type through the given json predicate. It throws, since
// journal_from_json turns exceptions into its error result. The returned reference points into the
// parsed document and must not outlive it.
const ojson& member(const ojson& object, const char* key, bool (ojson::*is)() const noexcept) {
  const auto it = object.find(key);
  if (it == object.end()) throw std::runtime_error(std::string("missing field `") + key + "`");
  if (!((*it).*is)()) throw std::runtime_error(std::string("invalid type for `") + key + "`");
  return *it;
}

std::string text_member(const ojson& o, const char* key) { return member(o, key, &ojson::is_string).get<std::string>(); }

std::vector<std::string> texts(const ojson& array) {
  std::vector<std::string> out;
  for (const auto& v : array) {
    if (!v.is_string()) throw std::runtime_error("invalid type: expected a string");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A journal is file content and could name any path, so an entry has to pass these tests before
// recovery renames or removes its files.
Status validate_entry(const DeleteJournal& journal, const DeleteEntry& entry, const DeletionPlaces& places) {
  const stdfs::path original = entry.original_path;
  VD_ASSIGN_OR_RETURN(auto expected, staged_delete_path(original, journal.operation_id));
  // The staged path is worked out again from the original path and the operation id; a stored path
  // that differs, as one from another operation would, is refused.
  if (catalog::normalized_path_key(expected) != catalog::normalized_path_key(entry.staged_path)) {
    return unexpected("DATA.DELETE.INVALID_JOURNAL: 暂存路径不匹配 " + entry.staged_path);
  }
  if (entry.kind == DeleteEntry::Kind::ProjectFile) {
    std::error_code ec;
    const auto projects = stdfs::canonical(places.projects, ec);
    if (ec) return unexpected("canonicalize projects dir: " + os_text(ec));
    if (!original.has_parent_path() || original.filename().empty()) {
      return unexpected(std::string("DATA.DELETE.INVALID_JOURNAL: 项目文件缺少父目录"));
    }
    // Only the parent is resolved, because the file itself may already be renamed away and
    // canonical needs an existing path. The parent must be the projects folder itself, so a record
    // in a subfolder is refused.
    const auto parent = stdfs::canonical(original.parent_path(), ec);
    if (ec) return unexpected("canonicalize project parent: " + os_text(ec));
    const std::string name = original.filename().string();
    if (parent != projects || !name.ends_with(project::kProjectFileSuffix)) {
      return unexpected("DATA.DELETE.INVALID_JOURNAL: 非法项目文件 " + entry.original_path);
    }
    return {};
  }
  const std::string ext = platform::ascii_lower(extension_of(original));
  bool form = false;
  if (entry.was_dir) {
    // The folder can be at either path, depending on where the deletion stopped, so the manifest
    // is looked for in both.
    form = ext == "tickpack" || fs::exists(original / "manifest.json") || fs::exists(stdfs::path(entry.staged_path) / "manifest.json");
  } else {
    form = ext == "tickbin";
  }
  bool inside = false;
  for (const auto& root : places.roots) {
    if (path_within_root(original, root) && path_within_root(entry.staged_path, root)) {
      inside = true;
      break;
    }
  }
  if (!form || !inside) return unexpected("DATA.DELETE.INVALID_JOURNAL: 非法行情暂存项 " + entry.staged_path);
  return {};
}

}  // namespace

// Not recursive: delete_local_data calls recover_delete_journals while holding it, so recovery
// must not lock it again. Recovery run without it could act on the journal of a deletion still
// under way.
std::mutex& data_deletion_lock() {
  static std::mutex lock;
  return lock;
}

std::string journal_to_json(const DeleteJournal& j) {
  ojson plan = ojson::object();
  plan["asset_symbols"] = ojson::array();
  for (const auto& s : j.catalog_plan.asset_symbols) plan["asset_symbols"].push_back(s);
  plan["chunk_keys"] = ojson::array();
  for (const auto& [s, p] : j.catalog_plan.chunk_keys) plan["chunk_keys"].push_back(ojson::array({s, p}));
  plan["local_asset_ids"] = ojson::array();
  for (const auto& s : j.catalog_plan.local_asset_ids) plan["local_asset_ids"].push_back(s);
  ojson entries = ojson::array();
  for (const auto& e : j.entries) {
    ojson o = ojson::object();
    o["kind"] = kind_name(e.kind);
    o["originalPath"] = e.original_path;
    o["stagedPath"] = e.staged_path;
    o["wasDir"] = e.was_dir;
    entries.push_back(std::move(o));
  }
  ojson out = ojson::object();
  out["version"] = j.version;
  out["operationId"] = j.operation_id;
  out["stage"] = j.stage;
  out["targetTickbins"] = j.target_tickbins;
  out["catalogPlan"] = std::move(plan);
  out["entries"] = std::move(entries);
  out["createdAtMs"] = j.created_at_ms;
  out["updatedAtMs"] = j.updated_at_ms;
  out["lastError"] = j.last_error ? ojson(*j.last_error) : ojson(nullptr);
  // By default dump throws on text that isn't UTF-8; replace writes a substitute character
  // instead, so an odd system error text can't keep the journal from being saved.
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads strictly: bad JSON, a wrong type or a missing required member ends in an error, so no
// half-filled journal reaches recovery. Unknown extra members are ignored.
Result<DeleteJournal, std::string> journal_from_json(std::string_view text) {
  try {
    const ojson doc = ojson::parse(text);
    if (!doc.is_object()) return unexpected(std::string("invalid type: expected a journal object"));
    DeleteJournal j;
    const auto& version = member(doc, "version", &ojson::is_number_unsigned);
    // Checked before narrowing to 32 bits: 4294967297 would otherwise become 1 and pass for the
    // supported version.
    if (version.get<std::uint64_t>() > 0xffffffffu) return unexpected(std::string("invalid value for `version`"));
    j.version = version.get<std::uint32_t>();
    j.operation_id = text_member(doc, "operationId");
    j.stage = text_member(doc, "stage");
    j.target_tickbins = texts(member(doc, "targetTickbins", &ojson::is_array));
    const auto& plan = member(doc, "catalogPlan", &ojson::is_object);
    for (auto& s : texts(member(plan, "asset_symbols", &ojson::is_array))) j.catalog_plan.asset_symbols.insert(s);
    for (const auto& pair : member(plan, "chunk_keys", &ojson::is_array)) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return unexpected(std::string("invalid chunk key: expected two texts"));
      }
      j.catalog_plan.chunk_keys.emplace(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    for (auto& s : texts(member(plan, "local_asset_ids", &ojson::is_array))) j.catalog_plan.local_asset_ids.insert(s);
    for (const auto& e : member(doc, "entries", &ojson::is_array)) {
      if (!e.is_object()) return unexpected(std::string("invalid type: expected an entry object"));
      DeleteEntry entry;
      const std::string kind = text_member(e, "kind");
      if (kind == "projectFile") {
        entry.kind = DeleteEntry::Kind::ProjectFile;
      } else if (kind == "marketData") {
        entry.kind = DeleteEntry::Kind::MarketData;
      } else {
        return unexpected("unknown variant `" + kind + "`, expected `projectFile` or `marketData`");
      }
      entry.original_path = text_member(e, "originalPath");
      entry.staged_path = text_member(e, "stagedPath");
      entry.was_dir = member(e, "wasDir", &ojson::is_boolean).get<bool>();
      j.entries.push_back(std::move(entry));
    }
    j.created_at_ms = member(doc, "createdAtMs", &ojson::is_number_unsigned).get<std::uint64_t>();
    j.updated_at_ms = member(doc, "updatedAtMs", &ojson::is_number_unsigned).get<std::uint64_t>();
    // The one member that may be missing or null; both mean that no error was recorded.
    if (auto it = doc.find("lastError"); it != doc.end() && !it->is_null()) {
      if (!it->is_string()) return unexpected(std::string("invalid type for `lastError`"));
      j.last_error = it->get<std::string>();
    }
    return j;
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

Status write_delete_journal(const stdfs::path& journal_path, const DeleteJournal& journal) {
  std::string text;
  try {
    text = journal_to_json(journal);
  } catch (const std::exception& e) {
    return unexpected("serialize local data delete journal: " + std::string(e.what()));
  }
  if (auto w = atomic_write(journal_path, std::move(text)); !w) {
    return unexpected("DATA.DELETE.JOURNAL_WRITE: " + journal_path.string() + ": " + w.error());
  }
  return {};
}

// Changes the journal in memory before writing it, so after a failed write the object is ahead of
// the disk. Passing no error clears an earlier one.
Status update_delete_journal(const stdfs::path& journal_path, DeleteJournal& journal, std::string_view stage,
                             std::optional<std::string> last_error) {
  journal.stage = std::string(stage);
  journal.updated_at_ms = now_ms();
  journal.last_error = std::move(last_error);
  return write_delete_journal(journal_path, journal);
}

// A stage counts only once it is on disk, and the hook runs after that. If the write fails,
// recovery acts at once on the last stored stage. The result is an error even when that recovery
// works, so the caller must stop: its entries may already have been moved back or removed.
Status set_delete_stage(const stdfs::path& journal_path, DeleteJournal& journal, std::string_view stage,
                        const DeletionPlaces& places) {
  auto written = update_delete_journal(journal_path, journal, stage, std::nullopt);
  if (written) {
    testing_hooks::run_stage_hook(stage);
    return {};
  }
  auto recovered = recover_delete_journals(places, false);
  if (recovered) {
    return unexpected("DATA.DELETE.JOURNAL_WRITE: " + written.error() + "；事务 " + journal.operation_id +
                      " 已按最后持久化阶段自动恢复。");
  }
  return unexpected("DATA.DELETE.JOURNAL_WRITE: " + written.error() + "；" + recovered.error() + "；恢复事务：" +
                    journal.operation_id);
}

// Works on the text alone and touches no file. The staged name is a hidden sibling in the same
// folder: x.tickbin becomes a dot, x.tickbin, a fixed marker and the operation id. The name must
// be UTF-8 because it is stored as JSON text.
Result<std::string, std::string> staged_delete_path(const stdfs::path& original, std::string_view operation_id) {
  const std::string name = original.filename().string();
  if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name)) {
    return unexpected("DATA.DELETE.INVALID_PATH: 无法读取文件名 " + original.string());
  }
  return (original.parent_path() / ("." + name + ".vomar-delete-" + std::string(operation_id))).string();
}

// Undoes the renames in reverse order and goes on after a failure, so one stuck file doesn't hold
// back the others.
Status rollback_staged_entries(const std::vector<DeleteEntry>& entries) {
  std::vector<std::string> failures;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // Either never staged or already put back; skipping it lets a rollback be repeated.
    if (!lexists(it->staged_path)) continue;
    // Something new may have taken the original path, and rename could replace it, so both are
    // kept and the conflict is reported.
    if (lexists(it->original_path)) {
      failures.push_back("原路径和暂存路径同时存在，未覆盖：" + it->original_path + " / " + it->staged_path);
      continue;
    }
    std::error_code ec;
    stdfs::rename(it->staged_path, it->original_path, ec);
    if (ec) failures.push_back("恢复 " + it->staged_path + " -> " + it->original_path + " 失败: " + os_text(ec));
  }
  if (!failures.empty()) return unexpected(join(failures));
  return {};
}

// Touches staged paths only, so new data at an original path survives. Entries already gone are
// skipped, which lets a failed purge be tried again.
Status purge_staged_entries(const std::vector<DeleteEntry>& entries) {
  std::vector<std::string> failures;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!lexists(it->staged_path)) continue;
    std::error_code ec;
    if (it->was_dir) {
      stdfs::remove_all(it->staged_path, ec);
    } else {
      stdfs::remove(it->staged_path, ec);
    }
    if (ec) failures.push_back("清理暂存项 " + it->staged_path + " 失败: " + os_text(ec));
  }
  if (!failures.empty()) return unexpected(join(failures));
  return {};
}

// True means that at least one planned row is still in the catalog, which recovery takes as not
// committed; false means that none is left. A catalog that can't be read gives an error, not an
// answer.
Result<bool, std::string> verify_delete_committed(const stdfs::path& catalog, const CatalogCleanupPlan& plan) {
  // With no planned rows none can remain, so the deletion counts as committed without opening the
  // catalog.
  if (plan.empty()) return false;
  // A missing catalog holds no rows either, but that proves nothing about the commit.
  if (!fs::exists(catalog)) {
    return unexpected("DATA.DELETE.CATALOG_UNVERIFIED: 无法确认删除事务是否已提交，catalog 不存在：" + catalog.string());
  }
  VD_ASSIGN_OR_RETURN(auto db, open_prepared_catalog(catalog));
  auto exists_row = [&](std::string_view sql, const std::vector<std::string>& values) -> Result<bool, std::string> {
    auto st = db.prepare(sql);
    if (!st) return unexpected(st.error().text);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (auto b = st->bind(static_cast<int>(i + 1), values[i]); !b) return unexpected(b.error().text);
    }
    auto row = st->step();
    if (!row) return unexpected(row.error().text);
    // SELECT EXISTS gives one row holding 0 or 1, so the value decides, not the presence of a row.
    return *row && st->column_int64(0) != 0;
  };
  VD_ASSIGN_OR_RETURN(auto has_assets, catalog::table_exists(db, "assets"));
  if (has_assets) {
    for (const auto& s : plan.asset_symbols) {
      auto r = exists_row("SELECT EXISTS(SELECT 1 FROM assets WHERE symbol = ?1)", {s});
      if (!r) return unexpected("check catalog asset " + s + ": " + r.error());
      if (*r) return true;
    }
  }
  VD_ASSIGN_OR_RETURN(auto has_chunks, catalog::table_exists(db, "tickpack_chunks"));
  if (has_chunks) {
    for (const auto& [s, p] : plan.chunk_keys) {
      auto r = exists_row("SELECT EXISTS(SELECT 1 FROM tickpack_chunks WHERE symbol = ?1 AND package_name = ?2)", {s, p});
      if (!r) return unexpected("check tickpack states " + s + "/" + p + ": " + r.error());
      if (*r) return true;
    }
  }
  // A table that doesn't exist holds no planned row, and querying it would fail, so it is skipped.
  // The name is joined into the SQL from this fixed list because a table name can't be a bound
  // parameter.
  for (std::string_view table : {"bar_caches", "local_chunks", "local_assets"}) {
    VD_ASSIGN_OR_RETURN(auto has, catalog::table_exists(db, table));
    if (!has) continue;
    const std::string sql = "SELECT EXISTS(SELECT 1 FROM " + std::string(table) + " WHERE asset_id = ?1)";
    for (const auto& id : plan.local_asset_ids) {
      auto r = exists_row(sql, {id});
      if (!r) return unexpected("check " + std::string(table) + " row " + id + ": " + r.error());
      if (*r) return true;
    }
  }
  return false;
}

// Tests whether the folder that holds path is root or lies below it, with links resolved. path
// itself need not exist, and a link in its last part is not followed. root itself is refused, as
// its parent lies above it.
bool path_within_root(const stdfs::path& path, const stdfs::path& root) {
  if (!path.has_parent_path() || path.filename().empty()) return false;
  std::error_code e1, e2;
  const auto parent = stdfs::canonical(path.parent_path(), e1);
  const auto base = stdfs::canonical(root, e2);
  if (e1 || e2) return false;
  auto p = parent.begin();
  for (auto r = base.begin(); r != base.end(); ++r, ++p) {
    if (r->empty()) continue;
    // Compares part by part: /data/repo2/x is outside /data/repo, though the texts begin the same.
    if (p == parent.end() || *p != *r) return false;
  }
  return true;
}

Status validate_delete_entries(const DeleteJournal& journal, const DeletionPlaces& places) {
  for (const auto& entry : journal.entries) VD_TRY(validate_entry(journal, entry, places));
  return {};
}

// Settles the .json journals in the folder and returns how many were settled. One that fails stays
// in place while the others are still handled, but a single failure makes the whole call an error
// without the count.
Result<std::uint64_t, std::string> recover_delete_journals(const DeletionPlaces& places, bool catalog_rebuilt) {
  const stdfs::path folder = places.repository / std::string(kDeletionsFolder);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::uint64_t{0};
  const stdfs::path catalog = places.repository / std::string(catalog::kCatalogFileName);
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return unexpected("读取数据删除恢复目录 " + folder.string() + " 失败: " + os_text(ec));
  std::uint64_t resolved = 0;
  std::vector<std::string> failures;
  for (stdfs::directory_iterator end; it != end;) {
    const stdfs::path path = it->path();
    if (extension_of(path) == "json") {
      // A lambda, so that return leaves only this journal and the loop still moves on.
      [&] {
        auto bytes = fs::read_file(path, kMaxJournalBytes);
        if (!bytes) {
          failures.push_back("读取 " + path.string() + " 失败: " + bytes.error().text);
          return;
        }
        auto parsed = journal_from_json(*bytes);
        if (!parsed) {
          failures.push_back("解析 " + path.string() + " 失败: " + parsed.error());
          return;
        }
        DeleteJournal& j = *parsed;
        if (j.version != 1) {
          failures.push_back(path.string() + " 使用不支持的删除日志版本 " + std::to_string(j.version));
          return;
        }
        if (auto valid = validate_delete_entries(j, places); !valid) {
          failures.push_back(valid.error());
          return;
        }
        Status action;
        // The catalog commit comes after these stages, so the planned rows were not yet removed
        // and the files go back.
        if (j.stage == kStagePrepared || j.stage == kStageStaged) {
          action = rollback_staged_entries(j.entries);
        } else if (j.stage == kStageCommitPending) {
          // Rows of a rebuilt catalog say nothing about the earlier commit, so they are not
          // consulted and the files go back.
          if (catalog_rebuilt) {
            action = rollback_staged_entries(j.entries);
          } else {
            auto remains = verify_delete_committed(catalog, j.catalog_plan);
            // Without an answer from the catalog the files are put back: a restored file can be
            // deleted again, but a purged one can't be brought back.
            if (!remains) {
              auto rolled = rollback_staged_entries(j.entries);
              if (rolled) {
                std::error_code rm;
                if (!stdfs::remove(path, rm) && rm) {
                  failures.push_back("catalog 状态无法确认，数据已恢复，但删除恢复日志 " + path.string() + " 失败: " + os_text(rm));
                } else {
                  log::warn(kCommandsLogTarget, "catalog state for deletion " + j.operation_id + " could not be verified (" +
                                                    remains.error() + "); staged data was restored");
                  resolved = saturating_add(resolved, std::uint64_t{1});
                }
              } else {
                // The text is saved with the stage unchanged, so the next run comes back to the
                // same choice.
                const std::string text = "确认 catalog 状态失败: " + remains.error() + "；恢复暂存数据失败: " + rolled.error();
                (void)update_delete_journal(path, j, j.stage, text);
                failures.push_back("删除事务 " + j.operation_id + " 无法安全恢复: " + text);
              }
              return;
            }
            action = *remains ? rollback_staged_entries(j.entries) : purge_staged_entries(j.entries);
          }
        } else if (j.stage == kStageCommitted || j.stage == kStagePurging) {
          action = purge_staged_entries(j.entries);
        } else {
          // Neither direction can be chosen, so the files and the journal stay as they are.
          failures.push_back("删除事务 " + j.operation_id + " 的阶段未知: " + j.stage);
          return;
        }
        if (action) {
          std::error_code rm;
          // Comes after the files are settled. If a stop falls in between, the next run finds no
          // staged file and has only the journal left to remove.
          if (!stdfs::remove(path, rm) && rm) {
            failures.push_back("删除恢复日志 " + path.string() + " 失败: " + os_text(rm));
          } else {
            resolved = saturating_add(resolved, std::uint64_t{1});
          }
        } else {
          (void)update_delete_journal(path, j, j.stage, action.error());
          failures.push_back("恢复删除事务 " + j.operation_id + " 失败: " + action.error());
        }
      }();
    }
    it.increment(ec);
    if (ec) {
      failures.push_back("读取删除恢复项失败: " + os_text(ec));
      break;
    }
  }
  if (!failures.empty()) return unexpected("DATA.DELETE.RECOVERY_REQUIRED: " + join(failures));
  return resolved;
}

namespace testing_hooks {
void set_stage_hook(std::function<void(std::string_view stage)> hook) { stage_hook() = std::move(hook); }
void run_stage_hook(std::string_view stage) {
  // Calling an empty std::function throws, so with no hook set this does nothing.
  if (stage_hook()) stage_hook()(stage);
}
}  // namespace testing_hooks

}  // namespace vd::maintenance
