#include "project_json/json_writer.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/float_text.hpp"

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
  last_key_.assign(name);
  quoted(name);
  out_.append(layout_ == JsonLayout::Pretty ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, false});
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({true, true});
}

void JsonWriter::end_object() {
  const bool empty = stack_.back().first;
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
  if (!valid_utf8(v)) fail("cannot write text that is not valid UTF-8 in `" + last_key_ + "`");
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\t': out_.append("\\t"); break;
      case '\n': out_.append("\\n"); break;
      case '\f': out_.append("\\f"); break;
      case '\r': out_.append("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(esc, 6);
      }
    }
  }
  out_.append(v.data() + run, v.size() - run);
  out_.push_back('"');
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

Result<std::string, std::string> JsonWriter::finish() && {
  if (!error_.empty()) return unexpected(std::move(error_));
  return std::move(out_);
}

bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= n) return false;
    for (int k = 1; k <= n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    p += n + 1;
  }
  return true;
}

}  // namespace vd::project
