/*
 * Turns a path's native string into text through utf8_lossy.
 */
#include "common/path_text.hpp"

#include "common/utf8.hpp"

namespace vd {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace vd
