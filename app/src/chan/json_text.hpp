// Small pieces of JSON text for the Chan documents' writers.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/reply.hpp"

namespace vd::chan::json_text {

// `"k":` — keys are fixed camelCase words.
inline void key(std::string& out, std::string_view k) {
  out += '"';
  out += k;
  out += "\":";
}

template <std::integral T>
void integer(std::string& out, T value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// Ids and enumeration words: built from fixed ASCII words and numbers, so they
// need no escaping; other texts go through string().
inline void word(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}
// A list as an array, each item by `write_item`.
template <class List, class F>
void array(std::string& out, const List& items, F&& write_item) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write_item(item);
  }
  out += ']';
}
// A list of ids as an array.
template <class List>
void words(std::string& out, const List& texts) {
  array(out, texts, [&](const auto& t) { word(out, t); });
}
// A list of indices as an array.
template <class List>
void integers(std::string& out, const List& values) {
  array(out, values, [&](const auto& v) { integer(out, v); });
}
inline void string(std::string& out, std::string_view text) { out += dispatch::json_quote(text); }

// The shortest digits that read back to the same value (std::to_chars picks
// plain or exponent form, whichever is shorter); not finite: null.
inline void number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

template <class T>
void optional_integer(std::string& out, const std::optional<T>& value) {
  if (value) {
    integer(out, *value);
  } else {
    out += "null";
  }
}

inline void optional_word(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    word(out, *value);
  } else {
    out += "null";
  }
}

// `,"k":` then the value.
template <class F>
void member(std::string& out, std::string_view k, F&& write_value) {
  out += ',';
  key(out, k);
  write_value();
}

}  // namespace vd::chan::json_text
