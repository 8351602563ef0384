// Updating an installed TickPack without ever mixing two versions. The new
// version's chunks are installed into a staging folder in the repository's
// "temp" folder while the installed version stays exactly as it was; only
// when every chunk is in and verified is the staging folder completed (the
// installed files it does not replace are linked in, the new manifest is
// written) and swapped with the installed folder in one rename. A failed or
// cancelled update leaves the staging folder for the next run to continue.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::data_center {

// "<repository>/temp/tickpack-update/<package name>".
std::filesystem::path tickpack_staging_folder(const std::filesystem::path& repository, std::string_view package_name);

// Removes a staging folder that holds a manifest: it is the old version that
// a switch interrupted before its clean-up, never a new one to continue.
void discard_switched_staging(const std::filesystem::path& staging);

// Completes `staging` from `installed` and the manifest text, then swaps the
// two folders in one step and removes the old version.
Status switch_to_staged_version(const std::filesystem::path& staging, const std::filesystem::path& installed,
                                const std::string& manifest_text);

}  // namespace vd::data_center
