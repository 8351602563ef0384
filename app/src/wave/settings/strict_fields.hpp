// Reading a record with fixed keys from a JSON object or from an array of
// all its fields in order, with the texts the wave layer answers: unknown
// keys name the record's keys, a missing required key is named, an array of
// the wrong length names the record. Shared by the stored wave settings and
// the wave command requests, whose constraint records read the same way.
//
// Include this header only from .cpp files: nlohmann/json is heavy to compile.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "common/result.hpp"

namespace vd::project::strict_fields {

using Keys = std::span<const std::string_view>;

// "`a`", "`a` or `b`", "`a`, `b`, `c`".
std::string quoted_list(Keys names);

// The members by declaration index, nullptr where absent. An object may hold
// only the declared keys (others are ignored when `ignore_unknown`); an array
// must hold exactly one element per key.
Result<std::vector<const nlohmann::json*>, std::string> record_fields(const nlohmann::json& v,
                                                                      std::string_view record, Keys keys,
                                                                      bool ignore_unknown = false);

// Reads the fields of one record in declaration order and keeps the first
// failure; later calls do nothing once one failed.
class FieldReader {
 public:
  FieldReader(std::vector<const nlohmann::json*> fields, Keys keys) : fields_(std::move(fields)), keys_(keys) {}

  // Present and readable; absent is a missing field.
  template <class T, class Read>
  void required(std::size_t i, T& out, Read read) {
    if (failed()) return;
    if (fields_[i] == nullptr) return fail(json::missing_field(keys_[i]));
    take(read(*fields_[i]), out);
  }
  // Absent keeps the default; null is a value like any other.
  template <class T, class Read>
  void with_default(std::size_t i, T& out, Read read) {
    if (failed() || fields_[i] == nullptr) return;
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

  std::vector<const nlohmann::json*> fields_;
  Keys keys_;
  std::optional<std::string> error_;
};

}  // namespace vd::project::strict_fields
