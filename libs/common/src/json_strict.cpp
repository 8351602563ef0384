/*
 * Parses JSON text into a tree, refusing duplicate keys and too deep nesting, and turns parsed
 * values into typed results. parse_impl runs nlohmann's SAX parser over a counting iterator,
 * StrictBuilder assembles the tree from its events, and a failure becomes a JsonError whose line
 * and column are computed from a byte offset. The readers then check a value's kind and range,
 * building their messages from describe. record_fields maps an object or an array onto a fixed
 * list of keys.
 */
#include "common/json_strict.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "common/float_text.hpp"
#include "common/json_members.hpp"

namespace vd::json {
namespace {

// Receives the parser's events and builds the tree in root_. The stack holds pointers to the
// containers still open, outermost first. They stay valid because a container gains elements only
// while it is the innermost open one, so any reallocation moves only finished values. A handler
// that returns false stops the parse.
template <class BasicJson>
class StrictBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  explicit StrictBuilder(BasicJson& root) : root_(root) {}

  bool null() { return put(BasicJson(nullptr)); }
  bool boolean(bool v) { return put(BasicJson(v)); }
  bool number_integer(number_integer_t v) { return put(BasicJson(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(BasicJson(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(BasicJson(v)); }
  bool string(string_t& v) { return put(BasicJson(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    // Checked before the push, so exactly kMaxDepth containers may be open at once, arrays and
    // objects counted together.
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    BasicJson* v = place(BasicJson(nlohmann::detail::value_t::object));
    stack_.push_back(v);
    return true;
  }
  bool key(string_t& k) {
    BasicJson* obj = stack_.back();
    if (stack_.size() == 1) root_key_ = k;
    // Must come before operator[], which inserts the key with a null value and would make every
    // key look like a duplicate. The next value event then fills the slot that pending_ points to.
    if (obj->contains(k)) return fail("duplicate field " + quote_excerpt(k));
    pending_ = &(*obj)[k];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    BasicJson* v = place(BasicJson(nlohmann::detail::value_t::array));
    stack_.push_back(v);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  // Handles syntax errors found by the parser itself. Unlike fail, it records an offset, and
  // parse_impl uses the presence of that offset to tell the two apart.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (message_.empty()) {
      std::string what = ex.what();
      // nlohmann's texts start with "[json.exception.parse_error.101] parse error at line 1, column 2: ".
      if (auto colon = what.find(": "); colon != std::string::npos && what.rfind("[json.exception", 0) == 0) {
        what = what.substr(colon + 2);
      }
      message_ = what;
      error_offset_ = position;
    }
    return false;
  }

  const std::string& message() const { return message_; }
  const std::optional<std::string>& failed_root_member() const { return failed_root_member_; }
  std::optional<std::size_t> error_offset() const { return error_offset_; }

 private:
  bool fail(std::string msg) {
    message_ = std::move(msg);
    // Deeper than the root object's own members: inside one member's value.
    if (stack_.size() >= 2 && root_key_ && stack_.front()->is_object()) failed_root_member_ = root_key_;
    return false;
  }
  // Puts a value where the document has reached: the root when nothing is open, the end of an open
  // array, or the slot that key prepared. Returns its final address, which the start handlers push
  // on the stack.
  BasicJson* place(BasicJson&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    BasicJson* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *pending_ = std::move(v);
    return pending_;
  }
  bool put(BasicJson&& v) {
    place(std::move(v));
    return true;
  }

  // Belongs to parse_impl and is filled in place, so after a failure it holds a partial tree that
  // parse_impl does not return.
  BasicJson& root_;
  std::vector<BasicJson*> stack_;
  BasicJson* pending_ = nullptr;
  std::string message_;
  std::optional<std::size_t> error_offset_;
  std::optional<std::string> root_key_;  // the root object's member being read
  std::optional<std::string> failed_root_member_;
};

template <class BasicJson>
Result<BasicJson, JsonError> parse_impl(std::string_view text) {
  BasicJson root;
  StrictBuilder<BasicJson> builder(root);
  // Shared through its address by both iterators and any copies the parser makes. It serves as the
  // error position when the builder recorded none.
  std::size_t consumed = 0;
  CountingIterator first{text.data(), text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), text.data(), &consumed};
  bool ok = false;
  try {
    // The true makes anything but whitespace after the value an error; the false makes comments
    // errors as well.
    ok = BasicJson::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    JsonError err{e.what()};
    std::tie(err.line, err.column) = line_column(text, consumed);
    return unexpected(std::move(err));
  }
  if (!ok) {
    JsonError err{builder.message().empty() ? std::string("invalid JSON") : builder.message()};
    err.root_member = builder.failed_root_member();
    std::size_t at = builder.error_offset().value_or(consumed);
    if (at > 0 && builder.error_offset()) --at;  // nlohmann counts one past the offending character
    std::tie(err.line, err.column) = line_column(text, at == 0 && consumed > 0 && !builder.error_offset() ? consumed : at);
    return unexpected(std::move(err));
  }
  return root;
}

}  // namespace

std::string JsonError::display() const {
  // Lines count from 1, so 0 means that no position was set.
  if (line == 0) return message;
  // nlohmann's own syntax messages already name their position.
  if (message.find("at line ") != std::string::npos) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column == 0 ? 1 : column};
}

Result<Json, JsonError> parse_strict(std::string_view text) { return parse_impl<Json>(text); }
Result<OrderedJson, JsonError> parse_strict_ordered(std::string_view text) { return parse_impl<OrderedJson>(text); }

// Names a value for error messages. Scalars show their content, while arrays and objects show only
// their kind, which keeps the message short.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      std::string s = format_shortest(v.get<double>());
      // Text such as 3 becomes 3.0, so the message cannot be mistaken for one about an integer.
      if (s.find('.') == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case Json::value_t::string:
      return "string " + quote_json_string(v.get_ref<const Json::string_t&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {

// The first bytes of an over-long text, cut before a continuation byte so the
// excerpt stays valid UTF-8, and the note of its length; the whole text and no
// note when it is short enough.
std::pair<std::string_view, std::string> excerpt(std::string_view text) {
  if (text.size() <= kMaxQuotedBytes) return {text, {}};
  // text[cut] is the first byte left out, and it exists because the text is longer than the limit.
  // If it is the second byte of a two-byte character, cut moves back by one and the whole
  // character is left out.
  std::size_t cut = kMaxQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return {text.substr(0, cut), " (" + std::to_string(text.size()) + " bytes)"};
}

}  // namespace

std::string quote_excerpt(std::string_view text) {
  auto [part, note] = excerpt(text);
  std::string out = "`";
  out.append(part);
  if (!note.empty()) out.append("\u2026");
  return out.append("`").append(note);
}

std::string quote_json_string(std::string_view text) {
  auto [part, note] = excerpt(text);
  // dump adds the quotes and escapes, and throws on invalid UTF-8; this is why excerpt must not
  // split a character.
  std::string out = Json(std::string(part)).dump();
  // Goes before the closing quote, so the mark reads as part of the shortened string; the length
  // note follows outside.
  if (!note.empty()) out.insert(out.size() - 1, "\u2026");
  return out.append(note);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

namespace {

template <class T>
Result<T, std::string> read_unsigned(const Json& v, std::string_view name) {
  // nlohmann's parser stores non-negative integers as unsigned and negative ones as signed.
  // is_number_integer is true for both, so the unsigned test has to come first. For u8, 256 and -1
  // are an invalid value, while 1.0 is an invalid type.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max()) return unexpected(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) return unexpected(invalid_value(v, name));  // negative
  return unexpected(invalid_type(v, name));
}

template <class T>
Result<T, std::string> read_signed(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared as unsigned before the cast, since a large value would otherwise wrap to a negative
    // one. For i32, 2147483647 passes and 2147483648 is refused.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return unexpected(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
      return unexpected(invalid_value(v, name));
    }
    return static_cast<T>(i);
  }
  return unexpected(invalid_type(v, name));
}

}  // namespace

Result<std::uint64_t, std::string> read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
Result<std::uint32_t, std::string> read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint8_t, std::string> read_u8(const Json& v) { return read_unsigned<std::uint8_t>(v, "u8"); }
Result<std::int64_t, std::string> read_i64(const Json& v) { return read_signed<std::int64_t>(v, "i64"); }
Result<std::int32_t, std::string> read_i32(const Json& v) { return read_signed<std::int32_t>(v, "i32"); }

// Accepts integers too. Those beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
Result<double, std::string> read_f64(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return unexpected(invalid_type(v, "f64"));
}

Result<bool, std::string> read_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return unexpected(invalid_type(v, "a boolean"));
}

Result<std::string, std::string> read_string(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return unexpected(invalid_type(v, "a string"));
}

// Null means that the key is absent or the value is no object; a member holding JSON null gives a
// valid pointer. The pointer refers into object and must not outlive it.
const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Two names read `a` or `b`; three read `a`, `b`, `c`.
std::string quoted_list(Keys names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? (names.size() == 2 ? " or " : ", ") : ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

Result<std::vector<const Json*>, std::string> record_fields(const Json& v, std::string_view record, Keys keys,
                                                            RecordForm form) {
  // Slot i belongs to keys[i] and stays null when the input lacks it. That is not an error here,
  // so the caller must check the slots it requires. The pointers refer into v.
  std::vector<const Json*> out(keys.size(), nullptr);
  if (v.is_array()) {
    // With 3 keys and a least of 2, an array of 2 leaves the last slot null and an array of 1
    // fails. Without a least value, all keys must be present.
    const std::size_t least = form.least_elements.value_or(keys.size());
    const bool too_long = v.size() > keys.size();
    if (v.size() < least || (too_long && form.long_names_length)) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(record) + " with " +
                        std::to_string(keys.size()) + " elements");
    }
    // Reached only when long_names_length is off; the check above has already refused the other
    // long arrays. It also keeps the loop below within out.
    if (too_long) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return unexpected(invalid_type(v, record));
  // Fields match by name, so their order in the object does not matter.
  for (auto it = v.begin(); it != v.end(); ++it) {
    const auto k = std::find(keys.begin(), keys.end(), it.key());
    if (k != keys.end()) {
      out[static_cast<std::size_t>(k - keys.begin())] = &*it;
    } else if (!form.ignore_unknown) {
      return unexpected("unknown field " + quote_excerpt(it.key()) + ", expected " + (keys.size() > 2 ? "one of " : "") +
                        quoted_list(keys));
    }
  }
  return out;
}

}  // namespace vd::json
