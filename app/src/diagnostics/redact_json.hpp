// Redaction of a JSON value in place (the diagnostics bundle is cleaned with it
// before it is written). Include only from .cpp files: it pulls in nlohmann/json.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vd::diagnostics {

// With a member name that names a secret (contains "token", "secret",
// "password", "apikey", "api_key", "authorization", "jwt" or "credential", or
// is exactly "key", any letter case) the value becomes "[REDACTED]" whatever
// its type. Otherwise texts are redacted as free text, list elements without a
// name, object members with their own names; numbers, booleans and null stay.
// Member names never change.
void redact_diagnostic_value(std::optional<std::string_view> member_name, nlohmann::json& value);
void redact_diagnostic_value(std::optional<std::string_view> member_name, nlohmann::ordered_json& value);

}  // namespace vd::diagnostics
