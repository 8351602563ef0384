// The deletion journal: what a deletion of local data will move and which
// catalog rows it removes, and the stage it has reached, so that a crash at
// any point is finished or rolled back by the recovery.
//
// Journals live in "<repository>/.deletions/<operation id>.json" and are only
// ever written through the crash-safe replace. Every item of a journal moves
// between its original path and a hidden sibling (its staged path) in the
// same folder. Before acting on a journal the recovery checks each entry: a
// project record must lie directly in the projects folder, market data inside
// a local data root, and the staged path must follow the naming rule, so a
// tampered journal can never move or remove anything else.
//
// Every journal write and every recovery run happens under the data-deletion
// lock (data_deletion_lock()).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "local_data/maintenance/catalog_plan.hpp"

namespace vd::maintenance {

inline constexpr std::string_view kDeletionsFolder = ".deletions";
inline constexpr std::string_view kStagePrepared = "prepared";
inline constexpr std::string_view kStageStaged = "staged";
inline constexpr std::string_view kStageCommitPending = "catalogCommitPending";
inline constexpr std::string_view kStageCommitted = "catalogCommitted";
inline constexpr std::string_view kStagePurging = "purging";

struct DeleteEntry {
  enum class Kind { ProjectFile, MarketData };
  Kind kind = Kind::ProjectFile;
  std::string original_path;
  std::string staged_path;
  bool was_dir = false;
  friend bool operator==(const DeleteEntry&, const DeleteEntry&) = default;
};

struct DeleteJournal {
  std::uint32_t version = 1;
  std::string operation_id;
  std::string stage;
  std::vector<std::string> target_tickbins;
  CatalogCleanupPlan catalog_plan;
  std::vector<DeleteEntry> entries;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::string> last_error;
};

// Where a deletion may act: the repository (its journals and catalog), the
// projects folder, and the roots inside which market data may be removed.
struct DeletionPlaces {
  stdfs::path repository;
  stdfs::path projects;
  std::vector<stdfs::path> roots;
};

// The one mutex that serialises deletions, recoveries and the start-up repair.
std::mutex& data_deletion_lock();

std::string journal_to_json(const DeleteJournal& journal);
// Errors name the missing or ill-typed member.
Result<DeleteJournal, std::string> journal_from_json(std::string_view text);

Status write_delete_journal(const stdfs::path& journal_path, const DeleteJournal& journal);
// Sets the stage, "updatedAtMs" (now) and "lastError", then writes.
Status update_delete_journal(const stdfs::path& journal_path, DeleteJournal& journal, std::string_view stage,
                             std::optional<std::string> last_error);
// update_delete_journal; on failure runs the recovery and reports both.
Status set_delete_stage(const stdfs::path& journal_path, DeleteJournal& journal, std::string_view stage,
                        const DeletionPlaces& places);

// "<dir>/.<file name>.vomar-delete-<operation id>".
Result<std::string, std::string> staged_delete_path(const stdfs::path& original, std::string_view operation_id);

Status rollback_staged_entries(const std::vector<DeleteEntry>& entries);
Status purge_staged_entries(const std::vector<DeleteEntry>& entries);
// True when some row of the plan is still in the catalog.
Result<bool, std::string> verify_delete_committed(const stdfs::path& catalog, const CatalogCleanupPlan& plan);
// The canonical parent of `path` is the canonical root or lies inside it.
bool path_within_root(const stdfs::path& path, const stdfs::path& root);
// The first entry that may not be acted on, as its error text.
Status validate_delete_entries(const DeleteJournal& journal, const DeletionPlaces& places);

// Finishes or rolls back every journal in "<repository>/.deletions"; the
// number resolved, or "DATA.DELETE.RECOVERY_REQUIRED: " + every failure.
Result<std::uint64_t, std::string> recover_delete_journals(const DeletionPlaces& places, bool catalog_rebuilt);

namespace testing_hooks {
// Called after each stage of a deletion was written (and after the purge,
// with "purged"); tests end the process there to stand for a crash.
void set_stage_hook(std::function<void(std::string_view stage)> hook);
void run_stage_hook(std::string_view stage);
}  // namespace testing_hooks

}  // namespace vd::maintenance
