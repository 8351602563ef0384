// Temporary files that a killed writer left behind, and their removal.
//
// Writers of this program name their temporaries after the final file, their
// process id and a time stamp, in one of two styles (temporary_name() makes
// both, and reading a name back accepts only what it makes). A temporary is
// abandoned when its writer process no longer exists; one whose writer lives
// is in use and stays, whoever looks. A sweep removes only the temporaries
// that a folder's own writers make, so a user's file of a like shape stays,
// as do final files and ".bak" or ".corrupt" copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd {

enum class TemporaryStyle {
  Replace,  // "<final>.<pid>.<unix ms>.<suffix>": the crash-safe replace
  Hidden,   // ".<final>.<pid>.<unix ns>.<suffix>": bar caches and import outputs, out of listings
};

// The sibling name of a temporary of `final_name` ("tmp" unless the writer
// sets the file aside under another suffix).
std::string temporary_name(std::string_view final_name, std::uint32_t pid, std::uint64_t stamp, TemporaryStyle style,
                           std::string_view suffix = "tmp");

struct TemporaryName {
  std::string final_name;  // the name the temporary was to be renamed to
  std::uint32_t writer_pid = 0;
};

// The parts of a ".tmp" name of `style`: only a name that temporary_name()
// gives back exactly (no leading zeros, a process id above 0); none for any
// other name.
std::optional<TemporaryName> read_temporary_name(std::string_view file_name, TemporaryStyle style);

// Whether a process with this id exists (one of another user counts).
bool process_exists(std::uint32_t pid);

// The temporaries that a folder's writers make: their style and the final
// names they are made for.
struct OwnTemporaries {
  TemporaryStyle style;
  std::function<bool(std::string_view final_name)> final_name;
};

// Removes from `dir` (not below it) the regular files that are temporaries
// of one of `kinds`, whose writer no longer exists and whose last change is at
// least `min_age` old. Returns the removed file names. Never fails: what
// cannot be listed or removed stays.
std::vector<std::string> remove_abandoned_temporaries(const std::filesystem::path& dir,
                                                      std::span<const OwnTemporaries> kinds,
                                                      std::chrono::seconds min_age);

}  // namespace vd
