// JSON string text written by hand (the writers that build replies and
// records without the JSON library). One policy for every writer:
//   - '"' and '\\' are escaped with a backslash; '/' and DEL are not escaped;
//   - control bytes as \b \f \n \r \t where JSON has a short form and as
//     \u00xx (lower-case digits) otherwise, or, with ControlEscapes::Unicode,
//     every control byte as \u00xx (the form of replies that were always
//     written so);
//   - bytes that are not well-formed UTF-8 become U+FFFD, one per byte, so the
//     text is always valid JSON. A record whose reader must refuse such text
//     checks it with is_valid_utf8 before it writes.
// A sink has put(char) and write(std::string_view); StringSink appends to a
// std::string. Header-only: the page's WebAssembly builds write JSON too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace vd::json_text {

enum class ControlEscapes { Short, Unicode };

struct StringSink {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void write(std::string_view bytes) { out.append(bytes); }
};

// Length of the run of bytes that need no escaping and are plain ASCII.
// Eight bytes are tested at once: a lane is flagged when it is below 0x20,
// at or above 0x80, or equal to '"' or '\\' (the usual zero-lane tricks on a
// 64-bit word); the flagged block is then walked byte by byte.
inline std::size_t plain_run(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto zero_lane = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    const std::uint64_t flagged = ((x - kOnes * 0x20) & ~x & kHigh) | (x & kHigh) |
                                  zero_lane(x ^ (kOnes * '"')) | zero_lane(x ^ (kOnes * '\\'));
    if (flagged != 0) break;
  }
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
    ++i;
  }
  return i;
}

template <class Sink>
void write_escape(Sink& sink, unsigned char c, ControlEscapes controls = ControlEscapes::Short) {
  if (c == '"') return sink.write("\\\"");
  if (c == '\\') return sink.write("\\\\");
  if (controls == ControlEscapes::Short) {
    switch (c) {
      case '\b': return sink.write("\\b");
      case '\f': return sink.write("\\f");
      case '\n': return sink.write("\\n");
      case '\r': return sink.write("\\r");
      case '\t': return sink.write("\\t");
      default: break;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  sink.write({esc, 6});
}

// The escaped text of s, without the quotes.
template <class Sink>
void write_escaped(Sink& sink, std::string_view s, ControlEscapes controls = ControlEscapes::Short) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  while (n > 0) {
    const std::size_t run = plain_run(p, n);
    if (run > 0) {
      sink.write({reinterpret_cast<const char*>(p), run});
      p += run;
      n -= run;
      continue;
    }
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(p, n);
      if (len == 0) {
        sink.write(kReplacementCharacter);
        ++p;
        --n;
      } else {
        sink.write({reinterpret_cast<const char*>(p), len});
        p += len;
        n -= len;
      }
      continue;
    }
    write_escape(sink, c, controls);
    ++p;
    --n;
  }
}

template <class Sink>
void write_quoted(Sink& sink, std::string_view s, ControlEscapes controls = ControlEscapes::Short) {
  sink.put('"');
  write_escaped(sink, s, controls);
  sink.put('"');
}

inline void append_escaped(std::string& out, std::string_view s, ControlEscapes controls = ControlEscapes::Short) {
  StringSink sink{out};
  write_escaped(sink, s, controls);
}

inline void append_quoted(std::string& out, std::string_view s, ControlEscapes controls = ControlEscapes::Short) {
  StringSink sink{out};
  write_quoted(sink, s, controls);
}

// A JSON string literal of s, quotes included.
inline std::string quoted(std::string_view s, ControlEscapes controls = ControlEscapes::Short) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s, controls);
  return out;
}

}  // namespace vd::json_text
