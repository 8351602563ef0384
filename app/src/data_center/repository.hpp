// The data repository as the data center uses it: its folder skeleton and
// the replay catalog (every table of the shared catalog schema plus the
// download-task table), the download-task rows, the set of cancelled
// downloads and the download rate limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"

namespace vd::data_center {

inline constexpr std::string_view kChunksFolder = "chunks";

// Creates "chunks", "indexes", "temp" and "logs" under `repository`, then
// prepares the catalog and makes sure its schema is complete. Errors:
// "create replay data dir <path>: ...", "open replay catalog <path>: ...",
// and those of the schema steps.
Status open_replay_catalog(const std::filesystem::path& repository);

// The same steps, keeping the connection for the caller.
Result<sqlite::Connection, std::string> connect_replay_catalog(const std::filesystem::path& repository);

// A count as a stored SQLite integer: past the signed range, its largest value.
std::int64_t saturate(std::uint64_t v);
std::optional<std::int64_t> saturate(const std::optional<std::uint64_t>& v);

// Binds `values` to ?1, ?2, ... in order; the first failure ends it.
template <class... V>
sqlite::SqlResult<void> bind_all(sqlite::Statement& stmt, const V&... values) {
  int index = 0;
  sqlite::SqlResult<void> result;
  ((result ? (void)(result = stmt.bind(++index, values)) : (void)0), ...);
  return result;
}

// Error: "init data center download task schema: ...".
Status ensure_download_task_schema(sqlite::Connection& db);

struct DownloadTaskRecord {
  std::string id;
  std::string symbol;
  std::string package_name;
  std::string data_format;
  std::optional<std::string> catalog_version;
  std::optional<std::string> manifest_url;
  std::string local_path;
  std::string status;
  std::optional<std::uint64_t> total_chunks;
  std::optional<std::uint64_t> completed_chunks;
  std::optional<std::uint64_t> failed_chunks;
  std::optional<std::uint64_t> part_bytes;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::string> last_error;
  friend bool operator==(const DownloadTaskRecord&, const DownloadTaskRecord&) = default;
};

// The first write of an id fixes created_at_ms; later writes replace the rest.
Status upsert_download_task(const std::filesystem::path& repository, const DownloadTaskRecord& task);

// Marks the unfinished rows of `symbol` (other than `keep_id`) "superseded":
// a newer run or a complete install carries the product now, so they are
// no longer listed nor offered to resume.
Status supersede_download_tasks(const std::filesystem::path& repository, std::string_view symbol,
                                const std::optional<std::string>& keep_id);

// At start-up no download runs yet: rows a killed process left running
// become "interrupted" (keeping an earlier error). No catalog file: nothing.
inline constexpr std::string_view kInterruptedDownloadNote = "DATA_CENTER.INTERRUPTED: 程序退出时下载尚未完成，可以继续下载";
Status mark_interrupted_download_tasks(const std::filesystem::path& repository);

// Unfinished tasks, newest first, at most 80; running states read "paused",
// superseded ones are left out.
Result<std::vector<DownloadTaskRecord>, std::string> list_download_tasks(const std::filesystem::path& repository);
std::string download_tasks_json(const std::vector<DownloadTaskRecord>& tasks);

inline constexpr std::string_view kDeleteTaskInvalidText = "DATA_CENTER.DOWNLOAD_TASK_INVALID: 缺少要移除的下载任务";
// Removes unfinished rows by id, by symbol or both, holding the symbol's
// data-task lock (the busy error when another task holds it).
Status delete_download_tasks(const std::filesystem::path& repository, const std::optional<std::string>& task_id,
                             const std::optional<std::string>& symbol);

// The process-wide set of cancelled downloads, by normalised symbol.
inline constexpr std::string_view kCancelSymbolText = "DATA_CENTER.CANCEL_SYMBOL: 品种代码无效";
Status cancel_download(std::string_view symbol);
bool is_download_cancelled(std::string_view symbol);
// Marks the moment a download request arrives; a cancellation made after it
// survives clear_download_cancellation.
std::uint64_t download_start_mark();
// A new download of the symbol starts: the cancellations made before `mark` are spent.
void clear_download_cancellation(std::string_view symbol, std::uint64_t mark);

// Bytes per second for each download run (the transfers of a TickPack run
// split it); 0: unlimited.
void set_download_rate_limit(std::uint64_t bytes_per_second);
std::uint64_t download_rate_limit();

}  // namespace vd::data_center
