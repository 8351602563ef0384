// Crash-safe file replace: the one way to publish a durable file.
//
// The new content goes to a sibling temporary file, is flushed to the disk and
// renamed over the target, and the folder is synced, so a crash leaves either
// the old or the new content. When the plain rename is refused while the
// target exists, the target is moved aside under a backup name first and put
// back if the second rename fails too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd {

// <dir>/<file name>.<pid>.<unix ms>.<suffix>; "tarvik-state" when the target
// has no final component (the name is then appended to the target path).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::string_view suffix);

// Writes `content` durably to `target`. Error texts: "create_dir_all: ...",
// "create <tmp>: ...", "write <tmp>: ...", "sync <tmp>: ...", and those of
// atomic_replace. On every failure the temporary is removed again (a full
// disk must not keep what it refused) and the target keeps its old content.
Status atomic_write(const std::filesystem::path& target, std::string content);

// The failure of atomic_write with the system's own error text on its own,
// for callers that name the target themselves ("write <target>: <cause>").
struct AtomicWriteFailure {
  std::string text;   // as atomic_write reports it
  std::string cause;  // the system's error text, e.g. "No space left on device (os error 28)"
};
Result<void, AtomicWriteFailure> atomic_write_with_cause(const std::filesystem::path& target, std::string content);

// Moves an already written and closed temporary file over `target`. Error
// texts: "rename <target>: ...", "replace <target>: E1; backup failed: E2".
Status atomic_replace(const std::filesystem::path& target, const std::filesystem::path& temporary);

}  // namespace vd
