// The writer of the project record's JSON: one streaming writer with two
// layouts that differ only in white space.
//
// Pretty: every member or element on a line of its own, two spaces per
// nesting level, ": " after a key, "{}" / "[]" when empty, no final newline.
// Compact: no white space at all.
//
// Numbers: integers in plain decimal; a float in the shortest form that reads
// back to the same value, in plain notation with at least one digit after the
// point when its magnitude is in [0.00001, 1e16) or it is zero, otherwise in
// exponent notation with a signed exponent (1e-7, 2.5e-6, 1e+16). A float that
// is not finite is refused: it would make the record unreadable, so the
// writer records an error instead of writing it. Strings are written in UTF-8
// with only the quote, the backslash and control characters escaped; a string
// that is not valid UTF-8 is refused for the same reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "common/utf8.hpp"  // is_valid_utf8

namespace vd::project {

enum class JsonLayout { Pretty, Compact };

class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout, std::size_t reserve = 0);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void string(std::string_view v);
  void opt_string(const std::optional<std::string>& v);
  void opt_f64(const std::optional<double>& v);
  void opt_u64(const std::optional<std::uint64_t>& v);
  // Objects in ascending key order, numbers in the kind they hold.
  void opaque(const nlohmann::json& v);

  // The first refusal, if any ("cannot write a non-finite number in `price`").
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The document, or the first refusal.
  Result<std::string, std::string> finish() &&;

 private:
  void before_value();
  void quoted(std::string_view v);
  void newline_indent();
  void fail(std::string message);

  std::string out_;
  JsonLayout layout_;
  struct Level {
    bool first = true;
    bool is_array = false;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
  std::string last_key_;
  std::string error_;
};

}  // namespace vd::project
