/*
 * Cleans a JSON tree in place, depth first, through one template that both public overloads share.
 * A secret member name is tested before the value's type, so a whole subtree under such a name is
 * replaced and never walked. Otherwise strings go through redact_diagnostic_text, and containers
 * are descended into.
 */
#include "diagnostics/redact_json.hpp"

#include <array>
#include <string>

#include "diagnostics/redact.hpp"

namespace vd::diagnostics {
namespace {

constexpr std::array<std::string_view, 8> kSecretKeyFragments = {
    "token", "secret", "password", "apikey", "api_key", "authorization", "jwt", "credential"};

// Fragments match anywhere in the lowered name, but "key" must be the whole of it: "apiKey"
// matches through "apikey", while "keys" and "monkey" stay.
bool is_secret_member(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "key") return true;
  for (std::string_view f : kSecretKeyFragments) {
    if (lower.find(f) != std::string::npos) return true;
  }
  return false;
}

template <class Json>
void redact_value(std::optional<std::string_view> name, Json& value) {
  if (name && is_secret_member(*name)) {
    value = std::string(kRedacted);
    return;
  }
  if (value.is_string()) {
    const auto& text = value.template get_ref<const std::string&>();
    // text refers into value, so the result is built apart before the assignment replaces that
    // string.
    std::string redacted = redact_diagnostic_text(text);
    if (redacted != text) value = std::move(redacted);
  } else if (value.is_array()) {
    for (auto& element : value) redact_value<Json>(std::nullopt, element);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) redact_value<Json>(std::string_view(it.key()), it.value());
  }
}

}  // namespace

void redact_diagnostic_value(std::optional<std::string_view> member_name, nlohmann::json& value) {
  redact_value(member_name, value);
}

void redact_diagnostic_value(std::optional<std::string_view> member_name, nlohmann::ordered_json& value) {
  redact_value(member_name, value);
}

}  // namespace vd::diagnostics
