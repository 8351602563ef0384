#include "ai/records.hpp"

#include "common/json_strict.hpp"

namespace vd::ai {
namespace {

// json::invalid_type without the text of a string value.
std::string wrong_type(const Json& v, std::string_view expected) {
  if (v.is_string()) return "invalid type: string, expected " + std::string(expected);
  return json::invalid_type(v, expected);
}

template <class T>
Result<T, std::string> unquoted(const Json& v, Result<T, std::string> (*read)(const Json&), std::string_view expected) {
  if (v.is_string()) return unexpected(wrong_type(v, expected));
  return read(v);
}

}  // namespace

Status read_record(const Json& value, std::string_view name, std::span<const RecordField> fields) {
  std::size_t required = 0;
  while (required < fields.size() && fields[required].required) ++required;
  const std::string record = "struct " + std::string(name);
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                        std::to_string(fields.size()) + " elements in sequence");
    }
    if (value.size() < required) {
      return unexpected("invalid length " + std::to_string(value.size()) + ", expected " + record + " with " +
                        std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) VD_TRY(fields[i].read(value[i]));
    return {};
  }
  if (!value.is_object()) return unexpected(wrong_type(value, record));
  for (const auto& f : fields) {
    const Json* member = json::find_member(value, f.key);
    if (member == nullptr) {
      if (f.required) return unexpected(json::missing_field(f.key));
      continue;
    }
    VD_TRY(f.read(*member));
  }
  return {};
}

Result<Json, std::string> parse_record_text(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (doc) return std::move(*doc);
  json::JsonError error = std::move(doc).error();
  // nlohmann quotes the characters it read last, which may be part of a key.
  if (auto at = error.message.find("; last read:"); at != std::string::npos) error.message.resize(at);
  return unexpected(error.display());
}

Result<std::uint32_t, std::string> read_u32(const Json& v) { return unquoted(v, &json::read_u32, "u32"); }
Result<std::uint64_t, std::string> read_u64(const Json& v) { return unquoted(v, &json::read_u64, "u64"); }
Result<bool, std::string> read_flag(const Json& v) { return unquoted(v, &json::read_bool, "a boolean"); }

Result<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return unexpected(wrong_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>, std::string> read_optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto text = read_text(v);
  if (!text) return unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace vd::ai
