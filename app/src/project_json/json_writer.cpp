/*
 * Builds JSON text front to back in one string, with a stack of open levels that decides where
 * commas, line breaks and indentation go. Every value passes through before_value, which either
 * completes a pending key or separates the value from its predecessor in the level. Errors do not
 * interrupt the writing: the first one is kept, later calls carry on, and finish hands out the
 * error in place of the text. Each begin call needs its matching end, and a key needs an open
 * object.
 */
#include "project_json/json_writer.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/float_text.hpp"
#include "common/json_string.hpp"

namespace vd::project {

JsonWriter::JsonWriter(JsonLayout layout, std::size_t reserve) : layout_(layout) {
  out_.reserve(reserve);
  stack_.reserve(16);
}

void JsonWriter::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

void JsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * stack_.size(), ' ');
}

void JsonWriter::before_value() {
  // The value belongs right behind its key, which has already written the comma and the
  // indentation.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (!top.first) out_.push_back(',');
  top.first = false;
  if (layout_ == JsonLayout::Pretty) newline_indent();
}

void JsonWriter::key(std::string_view name) {
  Level& top = stack_.back();
  if (!top.first) out_.push_back(',');
  top.first = false;
  if (layout_ == JsonLayout::Pretty) newline_indent();
  // Stored before the name is quoted, so that a refused key is reported under its own name.
  last_key_.assign(name);
  quoted(name);
  out_.append(layout_ == JsonLayout::Pretty ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  // Pushed only after before_value, whose comma and indentation belong to the parent level.
  stack_.push_back({true, false});
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({true, true});
}

void JsonWriter::end_object() {
  const bool empty = stack_.back().first;
  // Popped before the line break so that the bracket lines up with the parent's members; the flag
  // had to be read first.
  stack_.pop_back();
  if (!empty && layout_ == JsonLayout::Pretty) newline_indent();
  out_.push_back('}');
}

void JsonWriter::end_array() {
  const bool empty = stack_.back().first;
  stack_.pop_back();
  if (!empty && layout_ == JsonLayout::Pretty) newline_indent();
  out_.push_back(']');
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void JsonWriter::u64(std::uint64_t v) {
  before_value();
  // The longest 64-bit values take 20 characters, sign included, so the conversion always fits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    fail("cannot write a non-finite number in `" + last_key_ + "`");
    // The placeholder keeps the text well formed, but the recorded error still makes finish refuse
    // it.
    out_.append("null");
    return;
  }
  append_json_number(out_, v);
}

void JsonWriter::string(std::string_view v) {
  before_value();
  quoted(v);
}

void JsonWriter::quoted(std::string_view v) {
  // last_key_ is the latest key written, so an array element is reported under the key that came
  // before it.
  if (!is_valid_utf8(v)) fail("cannot write text that is not valid UTF-8 in `" + last_key_ + "`");
  json_text::append_quoted(out_, v);
}

void JsonWriter::opt_string(const std::optional<std::string>& v) {
  if (v) {
    string(*v);
  } else {
    null();
  }
}

void JsonWriter::opt_f64(const std::optional<double>& v) {
  if (v) {
    f64(*v);
  } else {
    null();
  }
}

void JsonWriter::opt_u64(const std::optional<std::uint64_t>& v) {
  if (v) {
    u64(*v);
  } else {
    null();
  }
}

void JsonWriter::opaque(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      null();
      break;
    case T::boolean:
      boolean(v.get<bool>());
      break;
    case T::number_unsigned:
      u64(v.get<std::uint64_t>());
      break;
    case T::number_integer:
      i64(v.get<std::int64_t>());
      break;
    case T::number_float:
      f64(v.get<double>());
      break;
    case T::string:
      string(v.get_ref<const std::string&>());
      break;
    case T::array:
      begin_array();
      for (const auto& e : v) opaque(e);
      end_array();
      break;
    case T::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        opaque(it.value());
      }
      end_object();
      break;
    default:
      fail("cannot write a binary value in `" + last_key_ + "`");
      null();
  }
}

// Moves the text or the error out, so the writer is spent afterwards.
Result<std::string, std::string> JsonWriter::finish() && {
  if (!error_.empty()) return unexpected(std::move(error_));
  return std::move(out_);
}

}  // namespace vd::project
