// The updater's view of versions: the running program's own version, the
// ordering of version texts (Semantic Versioning precedence after trimming
// and one leading lower-case "v", build metadata ignored) and the gate that
// lets only a newer version be downloaded or installed.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "common/app_version.hpp"
#include "common/result.hpp"
#include "update_helper/file_version.hpp"

namespace vd::updater {

inline constexpr std::string_view kCurrentVersion = kAppVersion;

// "UPDATE.VERSION_INVALID: <text>: <parser's description>" with the text as given.
Result<update_helper::SemVer, std::string> parse_update_version(std::string_view text);

// The first parse error (of `a`, then `b`) or their order.
Result<std::strong_ordering, std::string> compare_versions(std::string_view a, std::string_view b);

// Success when `target` orders above `current`; else (also when `target`
// cannot be parsed) "UPDATE.VERSION_NOT_NEWER: target version <target> must
// be newer than current version <current>".
Status require_newer_version(std::string_view target, std::string_view current = kCurrentVersion);

}  // namespace vd::updater
