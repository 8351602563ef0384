// A raw deflate stream (RFC 1951) at the fastest level, for the pieces of a
// large reply: greedy matches of at least 4 bytes found through a small hash
// table of recent positions in a 32 KiB window, blocks of a bounded number of
// symbols each coded with its own Huffman codes (or the fixed ones, or kept
// as stored bytes, whichever is shortest). The bytes depend on the input
// alone: the same text and dictionary always give the same stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd::wave_commands {

// How a stream of a piece ends: with the final block, or with an empty
// stored block on a byte boundary (a sync flush) so that the next piece's
// stream can follow it as part of one deflate stream.
enum class DeflateEnd { Final, Flush };

// The raw deflate of text[from, end), primed with up to 32 KiB of the text
// right before `from` as the window a match may reach into (only bytes of
// text[from - 32 KiB, end) are read). Inputs of 1 GiB or more are not taken:
// the result is empty then (every stream is at least one byte). Throws
// std::bad_alloc when memory runs out.
std::string deflate_fast_level(std::string_view text, std::size_t from, DeflateEnd end);

// The code lengths the encoder gives symbols seen `counts` times (at most
// 288 symbols): a complete prefix code of at most `limit` bits (2..15), as
// short as such a code can be when no length reaches the limit. Symbols
// never seen get none, unless fewer than two are seen: then two get 1 bit.
std::vector<std::uint8_t> deflate_code_lengths(const std::vector<std::uint32_t>& counts, unsigned limit);

}  // namespace vd::wave_commands
