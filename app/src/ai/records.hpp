// Reading the assistant's records (its settings file and its command
// arguments) with the usual record rules: keys matched exactly, unknown keys
// ignored, "missing field `k`" for an absent required key, duplicate keys
// refused by the strict parser, and the positional form (an array of the
// values in field order) accepted too.
//
// These records carry an API key, so no text here quotes a string value: a
// text where a number belongs reads "invalid type: string, expected u64", and
// a syntax error drops the parser's "last read" excerpt.
//
// Include only from .cpp files (nlohmann/json).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vd::ai {

using Json = nlohmann::json;

struct RecordField {
  std::string_view key;
  bool required = true;
  std::function<Status(const Json&)> read;
};

// One record named `name` ("struct <name>" in type errors); optional fields
// follow the required ones.
Status read_record(const Json& value, std::string_view name, std::span<const RecordField> fields);

// The strict parser's document, its error as "<message> at line L column C".
Result<Json, std::string> parse_record_text(std::string_view text);

Result<std::uint32_t, std::string> read_u32(const Json& v);
Result<std::uint64_t, std::string> read_u64(const Json& v);
Result<std::string, std::string> read_text(const Json& v);
Result<bool, std::string> read_flag(const Json& v);
// Null reads as absent.
Result<std::optional<std::string>, std::string> read_optional_text(const Json& v);

// A field that stores what `reader` reads into `out`.
template <class T, class Reader>
RecordField field(std::string_view key, T& out, Reader reader, bool required = true) {
  return {key, required, [&out, reader](const Json& v) -> Status {
            auto r = reader(v);
            if (!r) return unexpected(std::move(r).error());
            out = std::move(*r);
            return {};
          }};
}

}  // namespace vd::ai
