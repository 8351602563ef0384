// Small pieces of JSON text for the Chan documents' writers.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/float_text.hpp"
#include "common/large_text.hpp"
#include "dispatch/reply.hpp"

namespace vd::chan {

// The text of a document being written into a string. The string's buffer
// grows in large steps and is filled through a cursor, so that the many
// short pieces of a document (keys, punctuation, numbers) are copied inline
// with one bounds test each instead of a library call per piece. The string
// holds exactly the text written once finish() ran or the writer is gone.
class JsonOut {
 public:
  explicit JsonOut(std::string& text) : text_(text), used_(text.size()) {}
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;
  ~JsonOut() { finish(); }

  void finish() { text_.resize(used_); }

  // Sets aside memory for `n` more bytes, so that a writer that knows about
  // its size moves the text at most once.
  void reserve(std::size_t n) {
    text_.resize(used_);
    reserve_large_text(text_, n);
  }

  [[gnu::always_inline]] JsonOut& operator+=(char c) {
    room(1)[0] = c;
    ++used_;
    return *this;
  }
  // Literals: their length is known where the writer is inlined.
  template <std::size_t N>
  [[gnu::always_inline]] JsonOut& operator+=(const char (&literal)[N]) {
    return put(literal, N - 1);
  }
  JsonOut& operator+=(std::string_view text) { return put(text.data(), text.size()); }
  JsonOut& operator+=(const std::string& text) { return put(text.data(), text.size()); }
  // Runtime C strings (a choice between literals).
  template <class T>
    requires std::same_as<T, const char*>
  JsonOut& operator+=(T text) {
    return put(text, std::strlen(text));
  }

  // Lets `append(std::string&)` add to the text itself, then writes on after it.
  template <class F>
  void append_through(F&& append) {
    finish();
    append(text_);
    used_ = text_.size();
  }

  // At least `n` writable bytes at the cursor; `commit` moves the cursor to
  // `end` within them.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (text_.size() - used_ < n) grow(n);
    return text_.data() + used_;
  }
  [[gnu::always_inline]] void commit(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }

 private:
  static constexpr std::size_t kStep = std::size_t{1} << 16;

  [[gnu::always_inline]] JsonOut& put(const char* data, std::size_t n) {
    // An empty view may carry no pointer at all, which memcpy must not see.
    if (n == 0) return *this;
    std::memcpy(room(n), data, n);
    used_ += n;
    return *this;
  }
  // The room is opened a step at a time within the memory set aside (the
  // string fills it with zeros, best done just before it is written over),
  // and the memory doubles when it runs out.
  [[gnu::noinline]] void grow(std::size_t n) {
    std::size_t want = used_ + std::max(n, kStep);
    if (want > text_.capacity()) want = std::max(want, text_.capacity() * 2);
    text_.resize(want);
  }

  std::string& text_;
  std::size_t used_;  // bytes of text; the string's size beyond it is room
};

namespace json_text {

// `"k":` — keys are fixed camelCase words.
inline void key(JsonOut& out, std::string_view k) {
  out += '"';
  out += k;
  out += "\":";
}
// A literal key: its text, quotes and colon are copied in one piece of known length.
template <std::size_t N>
[[gnu::always_inline]] inline void key(JsonOut& out, const char (&k)[N]) {
  char* at = out.room(N + 2);
  at[0] = '"';
  std::memcpy(at + 1, k, N - 1);
  at[N] = '"';
  at[N + 1] = ':';
  out.commit(at + N + 2);
}

template <std::integral T>
[[gnu::always_inline]] inline void integer(JsonOut& out, T value) {
  char* at = out.room(kMaxJsonNumberChars);
  if constexpr (std::is_signed_v<T>) {
    out.commit(write_chars_integer(at, static_cast<std::int64_t>(value)));
  } else {
    out.commit(write_chars_integer(at, static_cast<std::uint64_t>(value)));
  }
}

// Ids and enumeration words: built from fixed ASCII words and numbers, so they
// need no escaping; other texts go through string().
[[gnu::always_inline]] inline void word(JsonOut& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}
// A list as an array, each item by `write_item`.
template <class List, class F>
void array(JsonOut& out, const List& items, F&& write_item) {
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
void words(JsonOut& out, const List& texts) {
  array(out, texts, [&](const auto& t) { word(out, t); });
}
// A list of indices as an array.
template <class List>
void integers(JsonOut& out, const List& values) {
  array(out, values, [&](const auto& v) { integer(out, v); });
}
inline void string(JsonOut& out, std::string_view text) { out += dispatch::json_quote(text); }

// The shortest digits that read back to the same value (std::to_chars picks
// plain or exponent form, whichever is shorter); not finite: null.
[[gnu::always_inline]] inline void number(JsonOut& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char* at = out.room(kMaxJsonNumberChars);
  out.commit(write_chars_number(at, value));
}

template <class T>
void optional_integer(JsonOut& out, const std::optional<T>& value) {
  if (value) {
    integer(out, *value);
  } else {
    out += "null";
  }
}

inline void optional_word(JsonOut& out, const std::optional<std::string>& value) {
  if (value) {
    word(out, *value);
  } else {
    out += "null";
  }
}

// `,"k":` then the value.
template <class F>
void member(JsonOut& out, std::string_view k, F&& write_value) {
  out += ',';
  key(out, k);
  write_value();
}
template <std::size_t N, class F>
[[gnu::always_inline]] inline void member(JsonOut& out, const char (&k)[N], F&& write_value) {
  char* at = out.room(N + 3);
  at[0] = ',';
  at[1] = '"';
  std::memcpy(at + 2, k, N - 1);
  at[N + 1] = '"';
  at[N + 2] = ':';
  out.commit(at + N + 3);
  write_value();
}

}  // namespace json_text
}  // namespace vd::chan
