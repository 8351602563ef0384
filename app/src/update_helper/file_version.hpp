// The version stamped into the program file, and the check that an installer
// really replaced the installation with the requested version.
//
// Linux executables carry no version resource, so the program embeds a marker
// "VOMARDESK-FILE-VERSION:" followed by "major.minor.patch" and a NUL byte;
// the check reads it from the file on disk (not from the running process).
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::update_helper {

// Defines the marker in the program that includes it (the executable).
#define VD_FILE_VERSION_MARKER(version) "VOMARDESK-FILE-VERSION:" version

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers after "-", empty when none
  std::string build;  // build metadata after "+", empty when none

  bool operator==(const SemVer&) const = default;
  std::string to_string() const;
};

// Semantic version 2.0 text: three numbers without leading zeros, optional
// "-pre" and "+build" identifiers.
Result<SemVer, std::string> parse_semver(std::string_view text);

// Semantic Versioning 2.0 precedence: numbers first, a release above its
// pre-releases, pre-release identifiers one by one (numeric below
// alphanumeric); build metadata is ignored.
std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b);

// The version stamped into a program file (16-bit parts, no pre-release).
// Errors: "cannot read file version for <path>" (file unreadable),
// "file version resource is missing for <path>" (no marker),
// "cannot load file version for <path>" (marker unreadable).
Result<SemVer, std::string> read_file_version(const std::filesystem::path& program);

// Success when the program file's version equals `requested` in all five
// parts; else the reading error, "invalid requested update version <v>: ...",
// or "installer exited successfully but the active application at <path> is
// still v<installed> (expected v<requested>); the update was not applied to
// this installation".
Status verify_installed_version(const std::filesystem::path& program, std::string_view requested);

}  // namespace vd::update_helper
