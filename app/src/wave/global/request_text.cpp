// The quick reader accepts a strict subset of what the usual reader accepts
// and must produce the same record for it. The rules that keep it so:
// - Numbers follow the JSON grammar and are classed as the JSON library
//   classes them: a token without fraction or exponent is an unsigned integer,
//   or a signed one when it starts with '-'; one out of range gives up (the
//   library would make it a float). Integers read into a double field are
//   converted as the usual reader converts them ("-0" gives +0.0). Floats are
//   read correctly rounded, as the library's own conversion does; one out of
//   range gives up.
// - Strings are printable ASCII without escapes; anything else gives up.
// - Every key appears at most once; a repeated, unknown (except in a prior
//   pivot, where a scalar value is skipped) or missing required key gives up.
// - Only white space may follow the value.
// Nesting is fixed by the record, so no depth bound is needed.
#include "wave/global/request_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wave/commands/requests.hpp"

namespace vd::wave_global {
namespace {

struct Number {
  enum Kind { Unsigned, Signed, Float } kind = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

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
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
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

 private:
  const char* p_;
  const char* end_;
};

bool has_all(std::uint32_t seen, std::uint32_t required) { return (seen & required) == required; }

bool no_unknown(std::string_view) { return false; }

bool read_bar_text(Reader& in, WaveGlobalBarDto& bar) {
  static constexpr std::array<std::string_view, 6> kKeys{"timeMs", "open", "high", "low", "close", "tickCount"};
  auto seen = in.object(kKeys, [&](std::size_t i) {
    switch (i) {
      case 0: return in.i64(bar.time_ms);
      case 1: return in.f64(bar.open);
      case 2: return in.f64(bar.high);
      case 3: return in.f64(bar.low);
      case 4: return in.f64(bar.close);
      default: return in.u64(bar.tick_count);
    }
  }, no_unknown);
  return seen && has_all(*seen, 0b111111);
}

bool read_pivot_text(Reader& in, WaveGlobalPivotDto& p) {
  static constexpr std::array<std::string_view, 8> kKeys{"id",   "scale", "timeMs",        "price",
                                                         "kind", "state", "confirmedAtMs", "strengthAtr"};
  // Keys an earlier reply may add are skipped, but a repeated one is refused
  // by the usual reader like any duplicate.
  std::vector<std::string_view> others;
  auto seen = in.object(kKeys, [&](std::size_t i) {
    switch (i) {
      case 0: return in.string(p.id);
      case 1: return in.string(p.scale);
      case 2: return in.i64(p.time_ms);
      case 3: return in.f64(p.price);
      case 4: return in.string(p.kind);
      case 5: return in.string(p.state);
      case 6: return in.optional_i64(p.confirmed_at_ms);
      default: return in.f64(p.strength_atr);
    }
  }, [&](std::string_view key) {
    for (std::string_view k : others) {
      if (k == key) return false;
    }
    others.push_back(key);
    return in.skip_scalar();
  });
  return seen && has_all(*seen, 0b10111111);
}

// Bars and pivots are about a hundred bytes of text each; reserving by that
// spares most regrowth without trusting the text for more than it holds.
template <class T, class ReadItem>
bool read_list(Reader& in, std::vector<T>& out, std::size_t limit, ReadItem read_item) {
  out.reserve(std::min(in.remaining() / 96, limit + 1));
  return in.array([&] {
    T item;
    if (!read_item(in, item)) return false;
    out.push_back(std::move(item));
    return true;
  });
}

bool read_granularity(Reader& in, tickbin::Granularity& out) {
  std::string label;
  if (!in.string(label)) return false;
  auto g = wave_commands::read_granularity_label(nlohmann::json(std::move(label)));
  if (!g) return false;
  out = *g;
  return true;
}

bool read_request(Reader& in, WaveGlobalStructureRequest& out) {
  static constexpr std::array<std::string_view, 20> kKeys{
      "projectId",           "symbol",             "dataRevision",         "cursorIndex",     "cursorTimeMs",
      "visibleEndExclusiveMs", "granularity",      "ruleSet",              "tickSize",        "chunkStartMs",
      "chunkEndExclusiveMs", "priorSourceStartMs", "priorScannedBarCount", "priorChunkCount", "overlapBarCount",
      "includeDeveloping",   "reachedHistoryStart", "truncated",           "priorPivots",     "bars"};
  auto seen = in.object(kKeys, [&](std::size_t i) {
    switch (i) {
      case 0: return in.u64(out.project_id);
      case 1: return in.string(out.symbol);
      case 2: return in.string(out.data_revision);
      case 3: return in.u64(out.cursor_index);
      case 4: return in.i64(out.cursor_time_ms);
      case 5: return in.i64(out.visible_end_exclusive_ms);
      case 6: return read_granularity(in, out.granularity);
      case 7: return in.string(out.rule_set);
      case 8: return in.f64(out.tick_size);
      case 9: return in.i64(out.chunk_start_ms);
      case 10: return in.i64(out.chunk_end_exclusive_ms);
      case 11: return in.optional_i64(out.prior_source_start_ms);
      case 12: return in.u64(out.prior_scanned_bar_count);
      case 13: return in.u64(out.prior_chunk_count);
      case 14: return in.u64(out.overlap_bar_count);
      case 15: return in.boolean(out.include_developing);
      case 16: return in.boolean(out.reached_history_start);
      case 17: return in.boolean(out.truncated);
      case 18: return read_list(in, out.prior_pivots, kMaxPriorPivots, read_pivot_text);
      default: return read_list(in, out.bars, kMaxChunkBars, read_bar_text);
    }
  }, no_unknown);
  // Every key but the rule set (defaulted) and the prior source start (optional).
  constexpr std::uint32_t kRequired = ((std::uint32_t{1} << 20) - 1) & ~(std::uint32_t{1} << 7) & ~(std::uint32_t{1} << 11);
  return seen && has_all(*seen, kRequired);
}

}  // namespace

std::optional<WaveGlobalStructureRequest> read_request_text_quick(std::string_view text) {
  Reader in(text);
  WaveGlobalStructureRequest out;
  if (!read_request(in, out) || !in.at_end()) return std::nullopt;
  return out;
}

std::optional<WaveGlobalStructureRequest> read_request_payload_quick(std::string_view payload, std::string_view key) {
  Reader in(payload);
  std::string_view k;
  WaveGlobalStructureRequest out;
  if (!in.take('{') || !in.string(k) || k != key || !in.take(':') || !read_request(in, out) || !in.take('}') ||
      !in.at_end()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace vd::wave_global
