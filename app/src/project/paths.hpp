// Where project records live and what they are called. Pure naming: nothing
// here touches the disk.
//
// A data file's record is "<projects folder>/<stem>_<hash>.tarvik-project.json"
// where the stem is the sanitised stem of the data file's name and the hash is
// FNV-1a 64 of the data path's bytes exactly as given, in 16 lower-case
// hexadecimal digits. Paths are not case-folded: on Linux two files whose
// names differ only in case are different files with different records.
//
// A record path supplied by the page is never used as given: only its file
// name is taken, inside the projects folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::project {

inline constexpr std::string_view kProjectFileSuffix = ".tarvik-project.json";

// The folder of project records inside the application data folder.
std::filesystem::path projects_folder(const std::filesystem::path& app_data_dir);

// FNV-1a 64 over the bytes.
std::uint64_t path_hash(std::string_view bytes);

// The last component of a path ("/" and "\" both separate; trailing
// separators and "." components are set aside); none for a root, an empty
// path or one ending in "..".
std::optional<std::string_view> last_component(std::string_view path);

// The part before the last "."; the whole name when there is no dot or the
// only dot is the first character.
std::string_view file_stem(std::string_view name);

// Keeps ASCII letters, digits, "-" and "_"; turns "." and white space into
// "_"; drops everything else; trims "_" at both ends; keeps 48 characters;
// "data" when nothing is left.
std::string sanitize_file_name(std::string_view text);

// The record path of a data file.
std::filesystem::path project_file_path_for(const std::filesystem::path& app_data_dir, std::string_view data_path);

// The record path to use for a path the page supplied. Errors:
// "invalid project file path", "invalid project file extension".
Result<std::filesystem::path, std::string> resolve_project_file_path(const std::filesystem::path& app_data_dir,
                                                                     std::string_view supplied);

}  // namespace vd::project
