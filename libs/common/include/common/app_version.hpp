// The application's version: shown in the log's start line, stamped into the
// program file for the update check, and written into diagnostics bundles.
// This line is the one place the version is written: CMake reads it, and the
// page's package.json must say the same (a page test checks it).
#pragma once

#include <string_view>

#define VD_APP_VERSION_TEXT "0.2.159"

namespace vd {
inline constexpr std::string_view kAppVersion = VD_APP_VERSION_TEXT;
inline constexpr std::string_view kAppName = "Vomardesk";
}  // namespace vd
