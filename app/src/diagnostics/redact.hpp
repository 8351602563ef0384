// Redaction of diagnostic texts: everything that enters the in-memory
// diagnostics (and the log line on standard error) passes through here first.
// It removes the values of secret-named keys ("password=...", "api_key: ..."),
// token-like runs of characters, the user's home folder, and a text that is one
// whole local path (only its file name is kept). Total on any input; never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/white_space.hpp"

namespace vd::diagnostics {

inline constexpr std::string_view kRedacted = "[REDACTED]";
inline constexpr std::string_view kUserHome = "[USER_HOME]";
inline constexpr std::string_view kLocalPath = "[LOCAL_PATH]/";

// Part of every name of the application's own project records (and their
// quarantined and backup copies): such names are never taken for tokens.
inline constexpr std::string_view kOwnRecordMarker = ".tarvik-project.json";
inline constexpr std::size_t kMaxApplicationFolders = 8;

// Redacts with the home folder named by USERPROFILE, or HOME when that is
// unset, and the registered application folders. Redacting a redacted text
// changes nothing.
std::string redact_diagnostic_text(std::string_view text);

// The same with an explicit home folder (none: the home phase is skipped) and
// explicit application folders: a text that is a path inside one of them is
// not searched for tokens.
std::string redact_diagnostic_text_with_home(std::string_view text, std::optional<std::string_view> home,
                                             const std::vector<std::string>& own_folders = {});

// Registers a folder of the application (data folder, data repository) for
// redact_diagnostic_text; the newest kMaxApplicationFolders are kept.
void add_application_folder(std::string folder);
std::vector<std::string> application_folders();

// Whether a text (trimmed of white space, none inside) looks like a secret
// token: long enough (40 bytes, or 16 with a known secret prefix) and at least
// 90% token characters (ASCII letters, digits, "-", ".", "=", "_").
bool looks_like_secret_token(std::string_view text);

// Replaces every non-overlapping occurrence of needle, compared without regard
// to ASCII letter case, by replacement.
std::string replace_ignore_ascii_case(std::string_view text, std::string_view needle, std::string_view replacement);

// The home folder that redaction replaces (USERPROFILE, else HOME), or none.
std::optional<std::string> diagnostic_home_folder();

// Unicode white space as UTF-8 (kept here for the callers of this module).
using vd::white_space_length_at;

}  // namespace vd::diagnostics
