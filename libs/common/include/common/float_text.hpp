// Decimal text of binary64 values: the shortest digits that read back to the
// same value, never in exponent form, integral values without a fraction.
// Shared with the WebAssembly build, whose library has no floating-point
// to_chars/from_chars, so every float that is written or parsed goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd {

// "1", "0.1", "-2.5", "100000000000000000000", "0.000001". NaN gives "NaN",
// infinities "inf"/"-inf" (callers that write files reject those first).
std::string format_shortest(double value);

// Appends format_shortest(value) to out.
void append_shortest(std::string& out, double value);

// A JSON number as the records and replies of this system write it: the
// shortest round-trip digits, positional with ".0" for integral values when
// the decimal exponent lies in [-5, 16), otherwise "d.ddde+X"/"d.ddde-X"
// ("10000.0", "0.00001", "1e-6", "1e+16"). Non-finite values give "null".
void append_json_number(std::string& out, double value);
// The same into a buffer with room for kMaxJsonNumberChars; returns the end.
// Bytes past the end, within that room, may be overwritten (the digits are
// moved in fixed-size runs).
inline constexpr std::size_t kMaxJsonNumberChars = 48;
char* write_json_number(char* out, double value);
// write_json_number(out, static_cast<double>(value)) for a whole number, with
// the same room: its digits need no shortest-digits search below 2^53.
char* write_json_whole_number(char* out, std::int64_t value);

// The text std::to_chars(out, end, value) writes, in the same room as
// write_json_number, made without the library's general search for the
// values documents are made of (prices, times, computed indicator values):
// the shortest round-trip digits in plain or exponent form, whichever is
// shorter, plain on a tie ("1.25", "1e+05", "0.001", "1.5e-05", "-0").
#if !defined(__EMSCRIPTEN__)
char* write_chars_number(char* out, double value);
#endif
// The text std::to_chars writes for an integer, in the same room.
char* write_chars_integer(char* out, std::uint64_t value);
char* write_chars_integer(char* out, std::int64_t value);

// Parses a whole decimal number (optional sign, digits, fraction, exponent).
// No leading or trailing blanks; none on anything else.
std::optional<double> parse_double(std::string_view text);

}  // namespace vd
