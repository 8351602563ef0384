// What the upkeep steps share about files: the system's text for an error
// code, and the name of a tick package's manifest.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "common/fs.hpp"
#include "platform/text.hpp"

namespace vd::maintenance {

inline std::string os_text(const std::error_code& ec) { return fs::IoError::from_errno(ec.value()).text; }

// "manifest.json" in any letter case.
inline bool is_manifest_name(const std::filesystem::path& p) {
  return platform::ascii_lower(p.filename().string()) == "manifest.json";
}

}  // namespace vd::maintenance
