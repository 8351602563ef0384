// Reading the members of a JSON object into fields with the strict layer's
// value readers and texts: a plain field is required ("missing field `x`"),
// an optional one may be absent or null.
//
// Include this header only from .cpp files: nlohmann/json is heavy to compile.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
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

// ---- records read as an object or as an array of their fields in order ----

using Keys = std::span<const std::string_view>;

// "`a`", "`a` or `b`", "`a`, `b`, `c`".
std::string quoted_list(Keys names);

// How a record's two forms are checked beyond their keys.
struct RecordForm {
  // An object's keys outside the record are skipped instead of refused
  // ("unknown field `x`, expected one of `a`, `b`, `c`").
  bool ignore_unknown = false;
  // An array may stop after this many elements (the rest read as absent);
  // by default it holds every field.
  std::optional<std::size_t> least_elements;
  // An array that is too long names the record's length like a short one
  // does, instead of "expected fewer elements in array".
  bool long_names_length = false;
};

// The members of record `record` (named as in texts: "struct X") by
// declaration index, nullptr where absent. Neither an object nor an array is
// "invalid type: ..., expected <record>"; an array of the wrong length is
// "invalid length N, expected <record> with K elements".
Result<std::vector<const Json*>, std::string> record_fields(const Json& v, std::string_view record, Keys keys,
                                                            RecordForm form = {});

// Reads the fields of one record in declaration order and keeps the first
// failure; later calls do nothing once one failed.
class FieldReader {
 public:
  FieldReader(std::vector<const Json*> fields, Keys keys) : fields_(std::move(fields)), keys_(keys) {}

  // Present and readable; absent is a missing field.
  template <class T, class Read>
  void required(std::size_t i, T& out, Read read) {
    if (failed()) return;
    if (fields_[i] == nullptr) return fail(missing_field(keys_[i]));
    take(read(*fields_[i]), out);
  }
  // Absent keeps the default; null is a value like any other.
  template <class T, class Read>
  void with_default(std::size_t i, T& out, Read read) {
    if (failed() || fields_[i] == nullptr) return;
    take(read(*fields_[i]), out);
  }
  // Absent or null keeps the default.
  template <class T, class Read>
  void or_default(std::size_t i, T& out, Read read) {
    if (failed() || fields_[i] == nullptr || fields_[i]->is_null()) return;
    take(read(*fields_[i]), out);
  }
  // Absent or null gives none.
  template <class T, class Read>
  void optional(std::size_t i, std::optional<T>& out, Read read) {
    if (failed() || fields_[i] == nullptr || fields_[i]->is_null()) return;
    T value{};
    take(read(*fields_[i]), value);
    if (!failed()) out = std::move(value);
  }

  template <class T>
  Result<T, std::string> finish(T&& record) {
    if (error_) return unexpected(std::move(*error_));
    return std::forward<T>(record);
  }

 private:
  bool failed() const { return error_.has_value(); }
  void fail(std::string message) { error_ = std::move(message); }
  template <class T, class R>
  void take(R&& read, T& out) {
    if (!read) return fail(std::move(read).error());
    out = std::move(read).value();
  }

  std::vector<const Json*> fields_;
  Keys keys_;
  std::optional<std::string> error_;
};

}  // namespace vd::json
