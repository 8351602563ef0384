// A reader of JSON text for the quick readers of large requests: each takes
// a strict subset of what the usual, tree-building reader takes and must give
// the same record for it, and gives up (answers none) on anything else so the
// usual reader runs and every error text stays its own. What keeps it so:
// - Numbers follow the JSON grammar and are classed as the JSON library
//   classes them: a token without fraction or exponent is an unsigned integer,
//   or a signed one when it starts with '-'; one out of range gives up (the
//   library would make it a float). Integers read into a double field are
//   converted as the usual reader converts them ("-0" gives +0.0). Floats are
//   read correctly rounded, as the library's own conversion does; one out of
//   range gives up.
// - Strings are printable ASCII without escapes; anything else gives up.
// - object() reads each known key at most once and leaves other keys to the
//   caller, which must refuse a repeated one as the usual reader does.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vd::json {

struct Number {
  enum Kind { Unsigned, Signed, Float } kind = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // The next character after white space is `c`; consumes it.
  bool take(char c) {
    space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool peek(char c) {
    space();
    return p_ != end_ && *p_ == c;
  }
  bool at_end() {
    space();
    return p_ == end_;
  }

  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20 || c == '\\' || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }
  bool string(std::string& out) {
    std::string_view v;
    if (!string(v)) return false;
    out.assign(v);
    return true;
  }

  bool literal(std::string_view word) {
    space();
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool null() { return literal("null"); }
  bool boolean(bool& out) {
    space();
    if (literal("true")) return out = true, true;
    if (literal("false")) return out = false, true;
    return false;
  }

  bool number(Number& out) {
    space();
    const char* start = p_;
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    // The whole part's value, exact while it has at most 19 digits.
    std::uint64_t whole_value = 0;
    std::size_t whole_digits = 1;
    if (*p_ == '0') {
      ++p_;
    } else {
      whole_value = static_cast<std::uint64_t>(*p_++ - '0');
      for (; p_ != end_ && is_digit(*p_); ++p_, ++whole_digits) {
        whole_value = whole_value * 10 + static_cast<std::uint64_t>(*p_ - '0');
      }
    }
    bool integral = true;
    const char* point = nullptr;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      point = p_;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    // A plain decimal of at most 15 digits with at most 22 after the point
    // is an integer below 2^53 divided by an exact power of ten: one
    // correctly rounded division gives the correctly rounded value (the
    // classic fast path), as from_chars would.
    if (point != nullptr && (p_ == end_ || (*p_ != 'e' && *p_ != 'E'))) {
      const char* digits = start + (negative ? 1 : 0);
      const auto whole = static_cast<std::size_t>(point - digits);
      const auto fraction = static_cast<std::size_t>(p_ - point - 1);
      if (whole + fraction <= 15 && fraction <= 22) {
        std::uint64_t m = 0;
        for (const char* c = digits; c != p_; ++c) {
          if (c != point) m = m * 10 + static_cast<std::uint64_t>(*c - '0');
        }
        static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const double v = static_cast<double>(m) / kPowers[fraction];
        out.kind = Number::Float;
        out.d = negative ? -v : v;
        return true;
      }
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    // An integer of at most 19 digits (18 with a sign) fits as it was read.
    if (integral && whole_digits <= (negative ? 18u : 19u)) {
      if (negative) {
        out.kind = Number::Signed;
        out.i = -static_cast<std::int64_t>(whole_value);
      } else {
        out.kind = Number::Unsigned;
        out.u = whole_value;
      }
      return true;
    }
    std::from_chars_result r{};
    if (!integral) {
      out.kind = Number::Float;
      r = std::from_chars(start, p_, out.d);
    } else if (negative) {
      out.kind = Number::Signed;
      r = std::from_chars(start, p_, out.i);
    } else {
      out.kind = Number::Unsigned;
      r = std::from_chars(start, p_, out.u);
    }
    return r.ec == std::errc() && r.ptr == p_;
  }
  bool u64(std::uint64_t& out) {
    Number n;
    if (!number(n) || n.kind != Number::Unsigned) return false;
    out = n.u;
    return true;
  }
  bool i64(std::int64_t& out) {
    Number n;
    if (!number(n)) return false;
    if (n.kind == Number::Signed) return out = n.i, true;
    if (n.kind == Number::Unsigned && n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return out = static_cast<std::int64_t>(n.u), true;
    }
    return false;
  }
  bool f64(double& out) {
    Number n;
    if (!number(n)) return false;
    switch (n.kind) {
      case Number::Unsigned: out = static_cast<double>(n.u); break;
      case Number::Signed: out = static_cast<double>(n.i); break;
      case Number::Float: out = n.d; break;
    }
    return true;
  }
  // Absent stays none; null is none.
  bool optional_i64(std::optional<std::int64_t>& out) {
    if (null()) return out.reset(), true;
    std::int64_t v = 0;
    if (!i64(v)) return false;
    out = v;
    return true;
  }

  // A scalar value of a key the record ignores.
  bool skip_scalar() {
    space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        std::string_view s;
        return string(s);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        Number n;
        return number(n);
      }
    }
  }

  // An object of keys from `keys`, each at most once, each value read by
  // `field(index)`; `unknown(key)` decides about others. Returns the keys seen.
  template <std::size_t N, class Field, class Unknown>
  std::optional<std::uint32_t> object(const std::array<std::string_view, N>& keys, Field field, Unknown unknown) {
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    if (!take('{')) return std::nullopt;
    if (take('}')) return seen;
    do {
      std::string_view key;
      if (!string(key) || !take(':')) return std::nullopt;
      std::size_t i = 0;
      while (i < N && keys[i] != key) ++i;
      if (i == N) {
        if (!unknown(key)) return std::nullopt;
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << i;
      if ((seen & bit) != 0 || !field(i)) return std::nullopt;
      seen |= bit;
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return seen;
  }

  template <class Item>
  bool array(Item item) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      if (!item()) return false;
    } while (take(','));
    return take(']');
  }

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  // Where the reading stands, and a jump ahead to where another reader of
  // the same text stopped (a part read elsewhere); `p` lies in [position(), end).
  const char* position() const { return p_; }
  void move_to(const char* p) { p_ = p; }

 private:
  const char* p_;
  const char* end_;
};

inline bool has_all(std::uint32_t seen, std::uint32_t required) { return (seen & required) == required; }

}  // namespace vd::json
