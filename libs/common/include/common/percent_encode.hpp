// Percent-encoding of the parts of a URL, "%" and two upper-case digits per
// byte. Each part has its own set of bytes to encode, and the sets nest: a URL
// parser leaves a query's "&" and "=" and a path's "/" as they are, because
// they give the part its shape, while one value placed in a query
// (application/x-www-form-urlencoded) encodes everything but letters, digits
// and "*-._", and writes a blank as "+". Bytes outside printable ASCII are
// encoded in every set.
#pragma once

#include <string>
#include <string_view>

namespace vd {

// The special query's and the path's sets grow the query's, the userinfo's
// grows the path's, and the form value's holds every other one.
enum class PercentSet {
  Fragment,      // blank " < > `
  Query,         // blank " # < >
  SpecialQuery,  // the query's set and ' (http, https, ws, wss, ftp, file)
  Path,          // the query's set and ? ^ ` { }
  Userinfo,      // the path's set and / : ; = @ [ \ ] |
  FormValue,     // all but letters, digits and * - . _ (a blank becomes "+")
};

inline bool percent_encodes(unsigned char c, PercentSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto among = [c](std::string_view bytes) { return bytes.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case PercentSet::Fragment: return among(" \"<>`");
    case PercentSet::Query: return among(" \"#<>");
    case PercentSet::SpecialQuery: return among(" \"#<>'");
    case PercentSet::Path: return among(" \"#<>?^`{}");
    case PercentSet::Userinfo: return among(" \"#<>?^`{}/:;=@[\\]|");
    case PercentSet::FormValue:
      return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || among("*-._"));
  }
  return true;
}

inline std::string percent_encode(std::string_view text, PercentSet set) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (set == PercentSet::FormValue && c == ' ') {
      out += '+';
    } else if (percent_encodes(c, set)) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vd
