// A path as text for replies, messages and logs: its bytes as UTF-8, every
// byte that does not start a well-formed sequence replaced by U+FFFD (overlong
// forms, surrogates and values above U+10FFFF are not well-formed).
#pragma once

#include <filesystem>
#include <string>

namespace vd {

std::string path_text(const std::filesystem::path& path);

}  // namespace vd
