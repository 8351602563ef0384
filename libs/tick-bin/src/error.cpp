/*
 * Builds the readable text of a TickBinError. The kind selects the wording and decides which
 * stored fields are read: the text, the two counts, the two prices or the two times.
 */
#include "common/float_text.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

std::string TickBinError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "io: " + text_;
    case Kind::Json:
      return "json: " + text_;
    case Kind::BadMagic:
      return "bad magic: not a tickbin file or wrong endianness";
    case Kind::UnknownVersion:
      return "unknown version " + std::to_string(a_) + " (this build only understands v1)";
    case Kind::Truncated:
      return "truncated file: header claims " + std::to_string(a_) + " ticks but only " + std::to_string(b_) +
             " bytes of data present";
    case Kind::SymbolTooLong:
      return "symbol longer than 31 bytes";
    case Kind::NonFiniteQuote:
      // The two escaped bytes are the plus-minus sign in UTF-8. The second escape ends before the
      // I, which is no hex digit.
      return "non-finite bid or ask (NaN or \xC2\xB1Inf)";
    case Kind::InvalidQuote:
      return "invalid quote: bid " + format_shortest(bid_) + " / ask " + format_shortest(ask_) +
             " (prices must be positive and bid <= ask)";
    case Kind::OutOfOrder:
      return "time_ns out of order: " + std::to_string(prev_) + " -> " + std::to_string(next_);
    case Kind::InvalidHeader:
      return "invalid header: " + text_;
    case Kind::InvalidTickpack:
      return "invalid tickpack: " + text_;
  }
  // Reached only when kind_ matches no case above; the stored text is then returned without a
  // prefix.
  return text_;
}

}  // namespace vd::tickbin
