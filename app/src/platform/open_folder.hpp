// Shows a folder (or opens a file) with the desktop's default application,
// through GIO; when GIO cannot, through `xdg-open` started with an argument
// vector. No shell is ever involved, so no path can become a command.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::platform {

// Fails with the reason as text (the caller words the message): the path's
// metadata cannot be read, or neither GIO nor xdg-open could start a viewer.
Status open_folder(const std::filesystem::path& path);

// Opens an http(s) link in the default browser; other schemes are refused.
Status open_link(const std::string& url);

// What the folder commands call; tests pass a recorder instead.
using FolderOpener = std::function<Status(const std::filesystem::path&)>;

// The folder commands' common steps: create `folder` with its parents
// (failure: create_msg + error), show it (failure: open_msg + path + ": " +
// error), and reply its path as text.
Result<std::string, std::string> create_and_show_folder(const std::filesystem::path& folder, std::string_view create_msg,
                                                        std::string_view open_msg, const FolderOpener& opener);

}  // namespace vd::platform
