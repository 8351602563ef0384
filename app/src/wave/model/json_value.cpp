#include "wave/model/json_value.hpp"

#include <algorithm>

namespace vd::wave_types {
namespace {

bool key_less(const JsonMember& m, std::string_view key) { return std::string_view(m.key) < key; }

}  // namespace

JsonValue::JsonValue(JsonObject o) : v_(JsonObject{}) {
  for (JsonMember& m : o) set(m.key, std::move(m.value));
}

JsonValue& JsonValue::set(std::string_view key, JsonValue value) {
  auto& members = std::get<JsonObject>(v_);
  // Members are usually added in key order already: try the end first.
  // Most objects hold a handful of members: room for four at the first
  // saves the growth steps of one, two and four.
  if (members.capacity() == 0) members.reserve(4);
  if (members.empty() || std::string_view(members.back().key) < key) {
    members.push_back(JsonMember{std::string(key), std::move(value)});
    return *this;
  }
  auto it = std::lower_bound(members.begin(), members.end(), key, key_less);
  if (it != members.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    members.insert(it, JsonMember{std::string(key), std::move(value)});
  }
  return *this;
}

JsonValue& JsonValue::push(JsonValue value) {
  std::get<JsonArray>(v_).push_back(std::move(value));
  return *this;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const auto* members = std::get_if<JsonObject>(&v_);
  if (members == nullptr) return nullptr;
  auto it = std::lower_bound(members->begin(), members->end(), key, key_less);
  return it != members->end() && it->key == key ? &it->value : nullptr;
}

std::string json_text(const JsonValue& value) {
  return write_json_text([&](JsonWriter<ByteBuffer>& w) { write_value(w, value); });
}

}  // namespace vd::wave_types
