// Reading the members of a JSON object into fields with the strict layer's
// value readers and texts: a plain field is required ("missing field `x`"),
// an optional one may be absent or null.
//
// Include this header only from .cpp files: nlohmann/json is heavy to compile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_strict.hpp"

namespace vd::json {

// The member `key` read with `read`: absent or null gives nothing; a value of
// another type gives the reader's error.
template <class T>
Result<std::optional<T>, std::string> read_optional_member(const Json& object, std::string_view key,
                                                           Result<T, std::string> (*read)(const Json&)) {
  const Json* v = find_member(object, key);
  if (v == nullptr || v->is_null()) return std::optional<T>();
  auto r = read(*v);
  if (!r) return unexpected(std::move(r).error());
  return std::optional<T>(std::move(*r));
}
// The member `key` read with `read`; absent gives "missing field `key`".
template <class T>
Result<T, std::string> read_required_member(const Json& object, std::string_view key,
                                            Result<T, std::string> (*read)(const Json&)) {
  const Json* v = find_member(object, key);
  if (v == nullptr) return unexpected(missing_field(key));
  return read(*v);
}
// The same into a field: a plain field is required, an optional one may be
// absent or null.
template <class T>
Result<void, std::string> read_member(const Json& object, std::string_view key, T& out,
                                      Result<T, std::string> (*read)(const Json&)) {
  auto r = read_required_member(object, key, read);
  if (!r) return unexpected(std::move(r).error());
  out = std::move(*r);
  return {};
}
template <class T>
Result<void, std::string> read_member(const Json& object, std::string_view key, std::optional<T>& out,
                                      Result<T, std::string> (*read)(const Json&)) {
  auto r = read_optional_member(object, key, read);
  if (!r) return unexpected(std::move(r).error());
  out = std::move(*r);
  return {};
}

// The same with the reader's error followed by " for field `key`" (a missing
// member is "missing field `key`" either way): the form of records whose
// texts name the member a bad value stands in.
template <class T>
Result<T, std::string> read_required_named(const Json& object, std::string_view key,
                                           Result<T, std::string> (*read)(const Json&)) {
  const Json* v = find_member(object, key);
  if (v == nullptr) return unexpected(missing_field(key));
  auto r = read(*v);
  if (!r) return unexpected(std::move(r).error() + " for field `" + std::string(key) + "`");
  return std::move(r).value();
}
template <class T>
Result<std::optional<T>, std::string> read_optional_named(const Json& object, std::string_view key,
                                                          Result<T, std::string> (*read)(const Json&)) {
  const Json* v = find_member(object, key);
  if (v == nullptr || v->is_null()) return std::optional<T>();
  auto r = read(*v);
  if (!r) return unexpected(std::move(r).error() + " for field `" + std::string(key) + "`");
  return std::optional<T>(std::move(r).value());
}

// An optional value as a member of a written record: the value, or null.
template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// A sequence of strings; the first element that is not one gives its error.
inline Result<std::vector<std::string>, std::string> read_string_list(const Json& v) {
  if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = read_string(item);
    if (!s) return unexpected(std::move(s).error());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace vd::json
