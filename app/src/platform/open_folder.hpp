// Shows a folder (or opens a file) with the desktop's default application,
// through GIO; when GIO cannot, through `xdg-open` started with an argument
// vector. No shell is ever involved, so no path can become a command.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"

namespace vd::platform {

// Fails with the reason as text (the caller words the message): the path's
// metadata cannot be read, or neither GIO nor xdg-open could start a viewer.
Status open_folder(const std::filesystem::path& path);

// Opens an http(s) link in the default browser; other schemes are refused.
Status open_link(const std::string& url);

// What the folder commands call; tests pass a recorder instead.
using FolderOpener = std::function<Status(const std::filesystem::path&)>;

}  // namespace vd::platform
