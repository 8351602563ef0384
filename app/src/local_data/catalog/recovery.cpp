/*
 * Moves a damaged catalog aside, puts a fresh one in its place and tracks the rebuild that must
 * follow. Two JSON files carry that state: an evidence record inside the recovery folder and a
 * marker beside the catalog, whose presence means that a rebuild is pending. Quarantine writes the
 * evidence before the marker and undoes its moves when a step fails. Reading a marker checks the
 * paths it names before they are used, and completion updates the evidence before it removes the
 * marker.
 */
#include "local_data/catalog/recovery.hpp"

#include <unistd.h>

#include <system_error>

#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/json_members.hpp"
#include "common/json_strict.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace vd::catalog {
namespace {

using json::Json;
using json::OrderedJson;

// Upper limit of 16 MiB, or 16777216 bytes, for reading a marker or an evidence file into memory.
constexpr std::uint64_t kMaxRecoveryFileBytes = 16 * 1024 * 1024;

stdfs::path marker_path_of(const stdfs::path& folder) { return folder / std::string(kRebuildMarkerName); }

std::string invalid_marker(std::string_view detail) { return "CATALOG.RECOVERY_MARKER_INVALID: " + std::string(detail); }

// Pretty-printed with two spaces, no newline after the closing brace.
Status write_recovery_file(const stdfs::path& target, const OrderedJson& value) {
  const stdfs::path folder = target.parent_path();
  if (!folder.empty()) {
    if (auto made = fs::create_directories(folder); !made) {
      return unexpected("create recovery evidence directory " + path_text(folder) + ": " + made.error().text);
    }
  }
  std::string content;
  try {
    // Paths may hold bytes that are not valid UTF-8. The replace handler writes a substitute
    // character for them where the default one would throw; other non-ASCII text is written as it
    // is, not escaped.
    content = value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return unexpected(std::string("serialize catalog recovery evidence: ") + e.what());
  }
  return atomic_write(target, std::move(content));
}

Result<Json, std::string> parse_object(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return unexpected(doc.error().display());
  if (!doc->is_object()) return unexpected(json::invalid_type(*doc, "a map"));
  return std::move(*doc);
}

// Removes the recovery folder of a failed quarantine, unless a quarantined
// file could not be moved back: then it is the only copy and stays.
void remove_recovery_folder(const stdfs::path& dir, const QuarantineMoves& moves) {
  // Must run after rollback_quarantine_moves: a file still at its new path is one that the
  // rollback could not return.
  for (const auto& [old_path, new_path] : moves) {
    if (fs::exists(new_path)) {
      log::error(kLogTarget, "catalog file " + path_text(new_path) + " could not be moved back to " + path_text(old_path) +
                                 "; the recovery folder " + path_text(dir) + " is kept");
      // Only the evidence file goes, since it describes a quarantine that did not take effect.
      std::error_code ec;
      stdfs::remove(dir / std::string(kRecoveryEvidenceName), ec);
      return;
    }
  }
  // The error code is ignored because the caller is already reporting the failure that led here.
  std::error_code ec;
  stdfs::remove_all(dir, ec);
}

}  // namespace

// SQLite forms the companion names by appending to the full file name, as in "catalog.sqlite-wal".
// The three belong together: the log may hold committed changes that the main file does not have
// yet.
std::array<stdfs::path, 3> catalog_file_set(const stdfs::path& catalog) {
  std::string name = catalog.filename().native();
  if (name.empty() || !platform::is_valid_utf8(name)) name = std::string(kCatalogFileName);
  const stdfs::path folder = catalog.parent_path();
  return {catalog, folder / (name + "-wal"), folder / (name + "-shm")};
}

void rollback_quarantine_moves(const QuarantineMoves& moves) {
  // Undone in reverse, so the main file, moved first, comes back last, after its companions.
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    const auto& [old_path, new_path] = *it;
    // An occupied old path is never overwritten, so a fresh catalog has to be deleted before this
    // runs. A failed rename is not reported here; remove_recovery_folder notices the file left
    // behind.
    if (!fs::exists(new_path) || fs::exists(old_path)) continue;
    (void)fs::rename_replace(new_path, old_path);
  }
}

// Takes no lock of its own; prepare_catalog calls it while holding the preparation lock. On
// success the catalog path holds a new database in WAL mode, and the old files lie in the recovery
// folder.
Result<CatalogPreparation, std::string> quarantine_catalog(const stdfs::path& catalog, std::string_view reason) {
  const stdfs::path folder = catalog.parent_path();
  if (folder.empty()) return unexpected("catalog path has no parent: " + path_text(catalog));
  // The name joins the time in milliseconds and the process id, for example "1700000000000-4321",
  // so two processes acting in the same millisecond get different folders.
  const stdfs::path dir = folder / std::string(kRecoveryRootName) /
                          (std::to_string(now_ms()) + "-" + std::to_string(static_cast<long>(::getpid())));
  if (auto made = fs::create_directories(dir); !made) {
    return unexpected("create catalog recovery directory " + path_text(dir) + ": " + made.error().text);
  }

  QuarantineMoves moves;
  for (const auto& path : catalog_file_set(catalog)) {
    // The log and shared-memory files are often absent, and even the main file may be.
    if (!fs::exists(path)) continue;
    // A path ending in a slash has an empty last part, and joining that to `dir` would name the
    // recovery folder itself as the target.
    if (path.filename().empty()) {
      rollback_quarantine_moves(moves);
      remove_recovery_folder(dir, moves);
      return unexpected("catalog recovery source has no file name: " + path_text(path));
    }
    const stdfs::path target = dir / path.filename();
    if (auto moved = fs::rename_replace(path, target); !moved) {
      rollback_quarantine_moves(moves);
      remove_recovery_folder(dir, moves);
      return unexpected("CATALOG.QUARANTINE_FAILED: " + path_text(path) + " -> " + path_text(target) + ": " +
                        moved.error().text);
    }
    // Recorded only after the rename succeeded, so a rollback handles just the files that really
    // moved.
    moves.emplace_back(path, target);
  }
  // With nothing moved there is nothing to recover, and the call fails before a fresh database is
  // created.
  if (moves.empty()) {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
    return unexpected("CATALOG.QUARANTINE_EMPTY: 未找到需要隔离的 catalog 文件 " + path_text(catalog));
  }

  const stdfs::path evidence_path = dir / std::string(kRecoveryEvidenceName);
  // Collects the steps after the moves in one place, so that a failure in one of them leads to the
  // same rollback below.
  const auto set_up = [&]() -> Status {
    {
      // The enclosing block closes this connection before the evidence is written, so the database
      // is no longer open here if a later failure deletes its files.
      auto db = open_catalog(catalog);
      if (!db) return unexpected(std::move(db).error());
      VD_TRY(enable_wal(*db, catalog));
    }
    CatalogRecoveryEvidence evidence;
    evidence.status = std::string(kStatusRebuildRequired);
    evidence.detected_at_ms = now_ms();
    evidence.original_path = path_text(catalog);
    evidence.recovery_dir = path_text(dir);
    for (const auto& move : moves) evidence.quarantined_files.push_back(path_text(move.second));
    evidence.reason = std::string(reason);
    // Written before the marker, because validation resolves the evidence path on disk and would
    // refuse a marker whose evidence does not exist.
    VD_TRY(write_recovery_evidence(evidence_path, evidence));

    CatalogRecoveryMarker marker;
    // read_rebuild_marker compares this with the path it is asked about, so the marker holds for
    // this catalog only.
    marker.catalog_path = path_text(catalog);
    marker.recovery_dir = path_text(dir);
    marker.evidence_path = path_text(evidence_path);
    marker.created_at_ms = now_ms();
    return write_rebuild_marker(marker_path_of(folder), marker);
  };
  if (auto ready = set_up(); !ready) {
    // The fresh files go first, since the rollback skips an old path that is still occupied. If
    // one cannot be deleted, the original stays in the recovery folder, and that folder is then
    // kept.
    for (const auto& path : catalog_file_set(catalog)) {
      if (fs::exists(path)) (void)fs::remove_file(path);
    }
    rollback_quarantine_moves(moves);
    remove_recovery_folder(dir, moves);
    return unexpected("CATALOG.RECOVERY_SETUP_FAILED: " + ready.error() + "；原 catalog 已回滚。");
  }

  log::error(kLogTarget, "catalog " + path_text(catalog) + " failed integrity validation and was quarantined to " +
                             path_text(dir) + ": " + std::string(reason));
  CatalogPreparation out;
  out.recovery_dir = dir;
  out.rebuild_required = true;
  return out;
}

// Checks only the JSON shape and member types. Version, catalog path and folder rules are tested
// by read_rebuild_marker.
Result<CatalogRecoveryMarker, std::string> parse_rebuild_marker(std::string_view text) {
  VD_ASSIGN_OR_RETURN(const Json doc, parse_object(text));
  CatalogRecoveryMarker m;
  VD_TRY(json::read_member(doc, "version", m.version, json::read_u32));
  VD_TRY(json::read_member(doc, "catalogPath", m.catalog_path, json::read_string));
  VD_TRY(json::read_member(doc, "recoveryDir", m.recovery_dir, json::read_string));
  VD_TRY(json::read_member(doc, "evidencePath", m.evidence_path, json::read_string));
  VD_TRY(json::read_member(doc, "createdAtMs", m.created_at_ms, json::read_u64));
  return m;
}

Result<CatalogRecoveryEvidence, std::string> parse_recovery_evidence(std::string_view text) {
  VD_ASSIGN_OR_RETURN(const Json doc, parse_object(text));
  CatalogRecoveryEvidence e;
  VD_TRY(json::read_member(doc, "version", e.version, json::read_u32));
  VD_TRY(json::read_member(doc, "status", e.status, json::read_string));
  VD_TRY(json::read_member(doc, "detectedAtMs", e.detected_at_ms, json::read_u64));
  VD_TRY(json::read_member(doc, "originalPath", e.original_path, json::read_string));
  VD_TRY(json::read_member(doc, "recoveryDir", e.recovery_dir, json::read_string));
  VD_TRY(json::read_member(doc, "quarantinedFiles", e.quarantined_files, json::read_string_list));
  VD_TRY(json::read_member(doc, "reason", e.reason, json::read_string));
  VD_TRY(json::read_member(doc, "completedAtMs", e.completed_at_ms, json::read_u64));
  // The summary is carried as JSON text without being interpreted, so its structure can vary. When
  // the member is absent the field keeps its default.
  if (const Json* s = json::find_member(doc, "rebuildSummary"); s != nullptr) e.rebuild_summary_json = s->dump();
  return e;
}

Status write_recovery_evidence(const stdfs::path& target, const CatalogRecoveryEvidence& e) {
  OrderedJson summary;
  // Parsed before anything is written, so a summary that is not valid JSON fails the call and
  // leaves an existing evidence file untouched.
  try {
    summary = OrderedJson::parse(e.rebuild_summary_json);
  } catch (const std::exception& ex) {
    return unexpected(std::string("serialize catalog recovery evidence: ") + ex.what());
  }
  // The ordered type keeps insertion order, so the assignments below fix the order of the members
  // in the file.
  OrderedJson o = OrderedJson::object();
  o["version"] = e.version;
  o["status"] = e.status;
  o["detectedAtMs"] = e.detected_at_ms;
  // Null until complete_catalog_recovery has set a time.
  o["completedAtMs"] = e.completed_at_ms ? OrderedJson(*e.completed_at_ms) : OrderedJson(nullptr);
  o["originalPath"] = e.original_path;
  o["recoveryDir"] = e.recovery_dir;
  o["quarantinedFiles"] = e.quarantined_files;
  o["reason"] = e.reason;
  o["rebuildSummary"] = std::move(summary);
  return write_recovery_file(target, o);
}

Status write_rebuild_marker(const stdfs::path& target, const CatalogRecoveryMarker& m) {
  OrderedJson o = OrderedJson::object();
  o["version"] = m.version;
  o["catalogPath"] = m.catalog_path;
  o["recoveryDir"] = m.recovery_dir;
  o["evidencePath"] = m.evidence_path;
  o["createdAtMs"] = m.created_at_ms;
  return write_recovery_file(target, o);
}

// Has three outcomes: an empty optional when no marker exists, the marker when it passes the
// checks, and an error when it exists but cannot be used.
Result<std::optional<CatalogRecoveryMarker>, std::string> read_rebuild_marker(const stdfs::path& catalog) {
  const stdfs::path folder = catalog.parent_path();
  if (folder.empty()) return unexpected("catalog path has no parent: " + path_text(catalog));
  const stdfs::path marker_path = marker_path_of(folder);
  if (!fs::exists(marker_path)) return std::optional<CatalogRecoveryMarker>{};
  auto bytes = fs::read_file(marker_path, kMaxRecoveryFileBytes);
  if (!bytes) return unexpected("read catalog recovery marker " + path_text(marker_path) + ": " + bytes.error().text);
  auto marker = parse_rebuild_marker(*bytes);
  if (!marker) return unexpected("parse catalog recovery marker " + path_text(marker_path) + ": " + marker.error());
  // Keys are compared so that the slash style does not matter: "D:\d\catalog.sqlite" equals
  // "D:/d/catalog.sqlite". A marker copied along with its folder to another place still names the
  // old path and is refused.
  if (marker->version != 1 ||
      normalized_path_key(marker->catalog_path) != normalized_path_key(path_text(catalog))) {
    return unexpected(invalid_marker(path_text(marker_path)));
  }
  VD_TRY(validate_rebuild_marker(catalog, *marker, marker_path));
  return std::optional<CatalogRecoveryMarker>(std::move(*marker));
}

// Holds the paths in a marker to the layout that quarantine_catalog creates. Resolving needs them
// to exist, so a deleted recovery folder or evidence file makes the marker unusable.
Status validate_rebuild_marker(const stdfs::path& catalog, const CatalogRecoveryMarker& marker,
                               const stdfs::path& marker_path) {
  const auto resolve = [&](const stdfs::path& p) -> Result<stdfs::path, std::string> {
    auto canonical = platform::canonicalize(p);
    if (!canonical) {
      return unexpected(invalid_marker("canonicalize " + path_text(p) + " referenced by " + path_text(marker_path) + ": " +
                                       canonical.error().text));
    }
    return std::move(*canonical);
  };
  auto root = resolve(catalog.parent_path() / std::string(kRecoveryRootName));
  if (!root) return unexpected(std::move(root).error());
  auto dir = resolve(stdfs::path(marker.recovery_dir));
  if (!dir) return unexpected(std::move(dir).error());
  // The folder must be a direct child of the recovery root: root/a passes, while root/a/b and the
  // root itself fail. Both sides are canonical, so ".." parts and links are resolved before the
  // comparison.
  if (!dir->has_parent_path() || dir->parent_path() != *root || dir->filename().empty()) {
    return unexpected(invalid_marker("recovery directory escapes " + path_text(*root) + ": " + path_text(*dir)));
  }
  auto evidence = resolve(stdfs::path(marker.evidence_path));
  if (!evidence) return unexpected(std::move(evidence).error());
  // Completion overwrites the file at the evidence path, so only this one name inside the recovery
  // folder is accepted.
  const stdfs::path expected = *dir / std::string(kRecoveryEvidenceName);
  if (normalized_path_key(path_text(*evidence)) != normalized_path_key(path_text(expected))) {
    return unexpected(invalid_marker("evidence path must be " + path_text(expected)));
  }
  return {};
}

// Called once the rebuild has succeeded; `summary_json` must be valid JSON text. Without a marker
// it succeeds and changes nothing, so a repeated call does no harm.
Status complete_catalog_recovery(const stdfs::path& catalog, std::string_view summary_json) {
  const stdfs::path marker_path = marker_path_of(catalog.parent_path());
  const auto remove_marker = [&]() -> Status {
    if (auto removed = fs::remove_file(marker_path); !removed) {
      return unexpected("remove catalog recovery marker " + path_text(marker_path) + ": " + removed.error().text);
    }
    return {};
  };
  auto marker = read_rebuild_marker(catalog);
  if (!marker) {
    // Without a parent folder the marker path would be relative to the current directory, and
    // removing it could hit a file unrelated to this catalog.
    if (catalog.parent_path().empty()) return unexpected(std::move(marker).error());
    log::warn(kLogTarget, "removing unusable catalog rebuild marker after the rebuild: " + marker.error());
    // An unusable marker gives no dependable evidence path, so no evidence is updated before it is
    // removed.
    return remove_marker();
  }
  if (!marker->has_value()) return {};

  const stdfs::path evidence_path((*marker)->evidence_path);
  auto bytes = fs::read_file(evidence_path, kMaxRecoveryFileBytes);
  if (!bytes) return unexpected("read catalog recovery evidence " + path_text(evidence_path) + ": " + bytes.error().text);
  auto evidence = parse_recovery_evidence(*bytes);
  if (!evidence) return unexpected("parse catalog recovery evidence " + path_text(evidence_path) + ": " + evidence.error());
  // Status, completion time and summary are replaced; the other parsed members are written back
  // with the values read.
  evidence->status = std::string(kStatusRebuildCompleted);
  evidence->completed_at_ms = now_ms();
  evidence->rebuild_summary_json = std::string(summary_json);
  // The evidence must be saved before the marker goes. If this write fails, the marker stays, the
  // catalog still counts as needing a rebuild, and completion can be tried again.
  VD_TRY(write_recovery_evidence(evidence_path, *evidence));
  return remove_marker();
}

}  // namespace vd::catalog
