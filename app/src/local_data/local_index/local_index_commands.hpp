// The local-data commands of the catalog index: a note on a piece of local
// data (jvr_set_local_data_note), the synchronous bar-cache rebuild of an
// imported package (jvr_rebuild_v4_local_bar_caches) and the quick local data
// list (jvr_list_local_data_files_quick).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "local_data/local_index/background_bars.hpp"

namespace vd::local_index {

inline constexpr std::size_t kMaxNoteChars = 160;

struct LocalIndexDeps {
  std::function<Result<std::filesystem::path, std::string>()> repository_dir;
  EventEmitter emit;
  // Where project records and settings live; this user's folder when unset.
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
};

// Trimmed and cut to its first 160 characters (Unicode scalar values).
std::string stored_note(std::string_view note);

// Writes the note into every local_assets and assets row whose path has the
// path's local-data key; whether a row changed.
Result<bool, std::string> set_local_data_note(sqlite::Connection& db, std::string_view path, const std::string& note);

Status attach_local_index_commands(dispatch::Dispatcher& dispatcher, LocalIndexDeps deps);

}  // namespace vd::local_index
