// A text in double quotation marks as error messages show it (not JSON):
// '"' and '\\' escaped by a backslash, \n \r \t, other control bytes and DEL
// as \u{hex} (lower-case, no leading zeros); every other byte, UTF-8 or not,
// as it is. NUL is \u{0}, or \0 where a message has always printed it so.
#pragma once

#include <string>
#include <string_view>

namespace vd {

enum class NulForm { Braced, Backslash0 };

inline std::string display_quoted(std::string_view text, NulForm nul = NulForm::Braced) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == 0 && nul == NulForm::Backslash0) {
          out += "\\0";
        } else if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vd
