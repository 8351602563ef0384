// Temporary files that a killed writer left behind, and their removal.
//
// Writers of this program name their temporaries after the final file, their
// process id and a time stamp: "<final>.<pid>.<stamp>.tmp" (the crash-safe
// replace) or ".<final>.<pid>.<stamp>.tmp" (bar caches). A temporary is
// abandoned when its writer process no longer exists; one whose writer lives
// is in use and stays, whoever looks. Only names ending in ".tmp" qualify, so
// final files and ".bak" or ".corrupt" copies are never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd {

struct TemporaryName {
  std::string final_name;  // the name the temporary was to be renamed to
  std::uint32_t writer_pid = 0;
};

// The parts of a temporary's file name; none for any other name.
std::optional<TemporaryName> read_temporary_name(std::string_view file_name);

// Whether a process with this id exists (one of another user counts).
bool process_exists(std::uint32_t pid);

// Removes from `dir` (not below it) the temporaries whose final name `ours`
// accepts, whose writer no longer exists and whose last change is at least
// `min_age` old. Returns the removed file names. Never fails: what cannot be
// listed or removed stays.
std::vector<std::string> remove_abandoned_temporaries(const std::filesystem::path& dir,
                                                      const std::function<bool(std::string_view final_name)>& ours,
                                                      std::chrono::seconds min_age);

}  // namespace vd
