// The members of the broker's compact JSON (the account view the page shows
// and the preview engine's state): each member is written with a trailing
// comma, and close() turns the last comma into the closing bracket. Names
// and texts are the program's own (nothing to escape). Header-only: the
// WebAssembly preview engine writes the same members.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/float_text.hpp"

namespace vd::broker::json_members {

inline void key(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

// `"name":number,` in one append: an account event holds dozens of numbers.
inline void number_or_null(std::string& out, std::string_view name, const double* v) {
  char buf[64 + kMaxJsonNumberChars];
  if (name.size() > 48) {  // no member name is this long; kept correct all the same
    key(out, name);
    if (v) {
      append_json_number(out, *v);
    } else {
      out += "null";
    }
    out += ',';
    return;
  }
  char* p = buf;
  *p++ = '"';
  p = std::copy(name.begin(), name.end(), p);
  *p++ = '"';
  *p++ = ':';
  if (v) {
    p = write_json_number(p, *v);
  } else {
    p = std::copy_n("null", 4, p);
  }
  *p++ = ',';
  out.append(buf, p);
}

inline void number(std::string& out, std::string_view name, double v) { number_or_null(out, name, &v); }

template <class I>
  requires std::is_integral_v<I>
void integer(std::string& out, std::string_view name, I v) {
  key(out, name);
  out += std::to_string(v);
  out += ',';
}

// A number or an integer, null when absent.
template <class T>
void optional(std::string& out, std::string_view name, const std::optional<T>& v) {
  if constexpr (std::is_floating_point_v<T>) {
    number_or_null(out, name, v ? &*v : nullptr);
  } else {
    key(out, name);
    out += v ? std::to_string(*v) : "null";
    out += ',';
  }
}

inline void text(std::string& out, std::string_view name, std::string_view v) {
  key(out, name);
  out += '"';
  out += v;
  out += "\",";
}

inline void boolean(std::string& out, std::string_view name, bool v) {
  key(out, name);
  out += v ? "true," : "false,";
}

// Replaces the trailing comma of the last member with the closing bracket.
inline void close(std::string& out, char bracket) {
  if (!out.empty() && out.back() == ',') {
    out.back() = bracket;
  } else {
    out += bracket;
  }
}

}  // namespace vd::broker::json_members
