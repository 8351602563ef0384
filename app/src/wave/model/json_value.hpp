// A general JSON value for the members of the wave result that are values by
// nature (evidence "actual" and "expected", projection zones, diagnostics,
// variant contexts). Objects are sorted maps: a key is kept in ascending
// byte order wherever it was inserted, and inserting a present key replaces
// its value, so the written text never depends on the order of building.
// Unsigned, signed and floating numbers keep their own form when written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "wave/model/json_writer.hpp"

namespace vd::wave_types {

// The wire code of an engine enumeration.
inline std::uint8_t code_of(auto e) { return static_cast<std::uint8_t>(e); }

class JsonValue;
struct JsonMember;

using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;  // ascending by key bytes, each key once

class JsonValue {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
                               JsonObject>;

  JsonValue() : v_(nullptr) {}
  JsonValue(std::nullptr_t) : v_(nullptr) {}  // NOLINT: implicit like a literal
  JsonValue(bool b) : v_(b) {}                // NOLINT
  JsonValue(std::uint64_t u) : v_(u) {}       // NOLINT
  JsonValue(std::uint32_t u) : v_(std::uint64_t{u}) {}  // NOLINT
  JsonValue(std::uint16_t u) : v_(std::uint64_t{u}) {}  // NOLINT
  JsonValue(std::int64_t i) : v_(i) {}                  // NOLINT
  JsonValue(std::int8_t i) : v_(std::int64_t{i}) {}     // NOLINT
  JsonValue(double d) : v_(d) {}                        // NOLINT
  JsonValue(std::string s) : v_(std::move(s)) {}        // NOLINT
  JsonValue(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  JsonValue(const char* s) : v_(std::string(s)) {}       // NOLINT
  JsonValue(JsonArray a) : v_(std::move(a)) {}           // NOLINT
  JsonValue(JsonObject o);                               // NOLINT: sorts the members

  static JsonValue object() { return JsonValue(JsonObject{}); }
  // An empty object with room for `members` members: one allocation for an
  // object whose size is known.
  static JsonValue object(std::size_t members) {
    JsonValue v;
    JsonObject o;
    o.reserve(members);
    v.v_ = std::move(o);
    return v;
  }
  static JsonValue array() { return JsonValue(JsonArray{}); }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_object() const { return std::holds_alternative<JsonObject>(v_); }
  bool is_array() const { return std::holds_alternative<JsonArray>(v_); }

  // On an object: inserts or replaces the member. Returns *this for chaining.
  JsonValue& set(std::string_view key, JsonValue value);
  // On an array: appends.
  JsonValue& push(JsonValue value);
  // On an object: the member's value, or nullptr.
  const JsonValue* find(std::string_view key) const;

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  friend bool operator==(const JsonValue&, const JsonValue&);

 private:
  Storage v_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

inline bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

template <class Sink>
void write_value(JsonWriter<Sink>& w, const JsonValue& value) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          w.null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.boolean(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.u64(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.i64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          w.number(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.string(v);
        } else if constexpr (std::is_same_v<T, JsonArray>) {
          w.begin_array();
          for (const JsonValue& item : v) write_value(w, item);
          w.end_array();
        } else {
          w.begin_object();
          for (const JsonMember& m : v) {
            w.key_text(m.key);
            write_value(w, m.value);
          }
          w.end_object();
        }
      },
      value.storage());
}

// The compact text of a value.
std::string json_text(const JsonValue& value);

}  // namespace vd::wave_types
