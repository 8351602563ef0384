// Where the application keeps its files on Linux, from the XDG base folders:
// the application data folder is the application identifier under the XDG
// data folder; the runtime folder holds the single-instance socket; known
// folders (documents, downloads, ...) come from the user's XDG user-dirs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::platform {

namespace stdfs = std::filesystem;

// Names the application data folder and the runtime folder's entries.
inline constexpr std::string_view kAppIdentifier = "com.qelvani.vomar.replay";

// $XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share.
Result<stdfs::path, std::string> data_home();

// data_home() / kAppIdentifier. Failure: "app_local_data_dir: " + reason.
// Creates nothing.
Result<stdfs::path, std::string> app_local_data_dir();

// $XDG_RUNTIME_DIR when set to an absolute path, else a private folder
// /tmp/vomardesk-<uid> (created with mode 0700 and checked to be ours).
Result<stdfs::path, std::string> runtime_dir();

enum class KnownFolder { Home, Desktop, Documents, Downloads };

// The folder from $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." forms
// expanded), falling back to $HOME/<Desktop|Documents|Downloads>.
std::optional<stdfs::path> known_folder(KnownFolder folder);

}  // namespace vd::platform
