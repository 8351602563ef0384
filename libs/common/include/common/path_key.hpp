// Path keys compare and index paths: backslashes become slashes and letter
// case is kept, because on a case-sensitive file system "A.tickbin" and
// "a.tickbin" are two files. This is the one path key of the program; a key
// that folded case would let one file's derived data answer for another's.
// Path-derived file names are the FNV-1a 64 of a path key in 16 lower-case
// hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/hex.hpp"  // hex16

namespace vd {

std::string path_key(std::string_view path);
std::uint64_t fnv1a64(std::string_view bytes);
std::string path_hash_name(std::string_view path);  // hex16(fnv1a64(path_key(path)))

}  // namespace vd
