/*
 * Hashes tag, what and text in one pass, with zero bytes between them so that "ab", "c" differs
 * from "a", "bc".
 */
#include "wave/session/sha256_stream.hpp"

namespace vd::wave_session {

std::string tagged_digest_hex(std::string_view tag, std::string_view what, std::string_view text) {
  vd::Sha256 sha;
  sha.update(tag);
  // The explicit length keeps the zero byte; a view of the bare literal would be empty.
  sha.update(std::string_view("\0", 1));
  sha.update(what);
  sha.update(std::string_view("\0", 1));
  sha.update(text);
  return sha.finish_hex();
}

}  // namespace vd::wave_session
