/*
 * Names paths by a 64-bit FNV-1a hash in which a\b equals a/b.
 */
#include "common/path_key.hpp"

namespace vd {

std::string path_key(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Unsigned, so bytes above 0x7f do not sign-extend into h.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string path_hash_name(std::string_view path) { return hex16(fnv1a64(path_key(path))); }

}  // namespace vd
