// Field readers shared by the manifest and chunk-file parsers. Every failure is
// a TickBinError of kind Json whose text names the field.
#pragma once

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_members.hpp"
#include "common/json_strict.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin::detail {

using json::Json;

inline TickBinError json_error(std::string text) { return TickBinError::json(std::move(text)); }

// Parses one JSON object; only white space may follow it.
inline TbResult<Json> parse_object(std::string_view text, std::string_view record) {
  // Valid JSON is not enough: the text [1] parses but is turned down below, with record naming the
  // expected structure in the message.
  auto parsed = json::parse_strict(text);
  if (!parsed) return unexpected(json_error(parsed.error().display()));
  if (!parsed->is_object()) {
    return unexpected(json_error(json::invalid_type(*parsed, "struct " + std::string(record))));
  }
  return std::move(parsed).value();
}

// The reader passed in decides type and range; this wrapper only turns its plain text error into a
// TickBinError, so that callers can pass failures on unchanged.
template <class T>
TbResult<T> read_required(const Json& obj, std::string_view key, Result<T, std::string> (*read)(const Json&)) {
  auto r = json::read_required_named<T>(obj, key, read);
  if (!r) return unexpected(json_error(std::move(r).error()));
  return std::move(r).value();
}

// Absent and null both read as nothing.
template <class T>
TbResult<std::optional<T>> read_optional(const Json& obj, std::string_view key,
                                         Result<T, std::string> (*read)(const Json&)) {
  auto r = json::read_optional_named<T>(obj, key, read);
  if (!r) return unexpected(json_error(std::move(r).error()));
  return std::move(r).value();
}

// These short forms fix the value type and its reader together. T is spelled out at each call, and
// the req_ forms fail on an absent key where the opt_ forms give an empty optional.
inline TbResult<std::uint64_t> req_u64(const Json& o, std::string_view k) { return read_required<std::uint64_t>(o, k, json::read_u64); }
inline TbResult<std::uint32_t> req_u32(const Json& o, std::string_view k) { return read_required<std::uint32_t>(o, k, json::read_u32); }
inline TbResult<std::int64_t> req_i64(const Json& o, std::string_view k) { return read_required<std::int64_t>(o, k, json::read_i64); }
inline TbResult<std::string> req_str(const Json& o, std::string_view k) { return read_required<std::string>(o, k, json::read_string); }
inline TbResult<std::optional<std::uint64_t>> opt_u64(const Json& o, std::string_view k) { return read_optional<std::uint64_t>(o, k, json::read_u64); }
inline TbResult<std::optional<std::uint32_t>> opt_u32(const Json& o, std::string_view k) { return read_optional<std::uint32_t>(o, k, json::read_u32); }
inline TbResult<std::optional<std::int64_t>> opt_i64(const Json& o, std::string_view k) { return read_optional<std::int64_t>(o, k, json::read_i64); }
inline TbResult<std::optional<std::string>> opt_str(const Json& o, std::string_view k) { return read_optional<std::string>(o, k, json::read_string); }


// ASCII helpers used by the format-name comparisons.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compares without allocating, folding only A to Z: "ZSTD" equals "zstd", while texts of different
// length differ at once.
inline bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Plain comparisons need no locale and also hold for negative char values, which std::isspace must
// not be given.
inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text and must not outlive it; a text of nothing but white
// space gives an empty view.
inline std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Trims Unicode white space (UTF-8) at both ends.
std::string_view trim_unicode(std::string_view s);

// Needs four readable bytes at p, at any alignment, since memcpy does the load. The bytes are
// taken in host order: on a little-endian machine 01 02 00 00 gives 513.
inline std::uint32_t read_u32_le(const std::byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A view of the same bytes, neither copied nor checked as UTF-8, and not null-terminated; the
// bytes must outlive it.
inline std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// For content that parses but breaks a rule of the pack; json_error is the counterpart for text or
// fields that can't be read.
inline TickBinError invalid(std::string message) { return TickBinError::invalid_tickpack(std::move(message)); }

}  // namespace vd::tickbin::detail
