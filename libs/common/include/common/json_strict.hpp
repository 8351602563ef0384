// Strict JSON reading: one layer over nlohmann/json for records whose format
// matters. Duplicate keys are rejected, only white space may follow the value,
// nesting is bounded, and errors carry a line and a column. Field readers give
// "missing field `x`" and "invalid type: ..., expected ..." texts.
//
// Include this header only from .cpp files: nlohmann/json is heavy to compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vd::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct JsonError {
  std::string message;     // "duplicate field `a`"
  std::size_t line = 0;    // 1-based; 0 when unknown
  std::size_t column = 0;  // 1-based
  // For a duplicate key or too deep nesting inside the value of a member of
  // the root object: that member's key, so a caller can tell which of its
  // arguments is at fault.
  std::optional<std::string> root_member;

  // "duplicate field `a` at line 1 column 12" (without position when unknown).
  std::string display() const;
};

inline constexpr std::size_t kMaxDepth = 256;

// An input iterator over the text that remembers how far the parser has read,
// so that errors raised from inside the SAX handler get a position.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char* base = nullptr;
  std::size_t* consumed = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    *consumed = static_cast<std::size_t>(p - base);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};


Result<Json, JsonError> parse_strict(std::string_view text);
Result<OrderedJson, JsonError> parse_strict_ordered(std::string_view text);

// 1-based line and column of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset);

// "null", "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Json& value);

// A value quoted in a reading error between backticks: whole up to
// kMaxQuotedBytes, else its first bytes (cut on a character boundary), "…" and
// its length, so a huge value never comes back whole in its own error:
// "`abc`", "`aaaa…` (10485760 bytes)".
inline constexpr std::size_t kMaxQuotedBytes = 256;
std::string quote_excerpt(std::string_view text);
// The same for a text written as a JSON string: "\"abc\"", "\"aaaa…\" (10485760 bytes)".
std::string quote_json_string(std::string_view text);

std::string missing_field(std::string_view name);                  // "missing field `name`"
std::string invalid_type(const Json& value, std::string_view expected);   // "invalid type: ..., expected ..."
std::string invalid_value(const Json& value, std::string_view expected);  // "invalid value: ..., expected ..."

// Readers of one value with the texts above. The expected names follow the
// usual words: "u64", "u32", "u8", "i64", "i32", "f64", "a string", "a boolean".
Result<std::uint64_t, std::string> read_u64(const Json& v);
Result<std::uint32_t, std::string> read_u32(const Json& v);
Result<std::uint8_t, std::string> read_u8(const Json& v);
Result<std::int64_t, std::string> read_i64(const Json& v);
Result<std::int32_t, std::string> read_i32(const Json& v);
Result<double, std::string> read_f64(const Json& v);
Result<bool, std::string> read_bool(const Json& v);
Result<std::string, std::string> read_string(const Json& v);

// The member `key` of an object, or nullptr when absent.
const Json* find_member(const Json& object, std::string_view key);

}  // namespace vd::json
