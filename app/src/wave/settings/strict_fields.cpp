/*
 * Turns a JSON record, given as an object or as an array, into a list of field pointers in the
 * order of its declared keys. Unknown keys and wrong array lengths fail here, while absent object
 * members stay nullptr for FieldReader to judge.
 */
#include "wave/settings/strict_fields.hpp"

#include <algorithm>

namespace vd::project::strict_fields {

std::string quoted_list(Keys names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only a list of exactly two names is joined by " or "; longer lists use commas throughout.
    if (i > 0) out += (i + 1 == names.size()) ? (names.size() == 2 ? " or " : ", ") : ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

Result<std::vector<const nlohmann::json*>, std::string> record_fields(const nlohmann::json& v,
                                                                      std::string_view record, Keys keys,
                                                                      bool ignore_unknown) {
  std::vector<const nlohmann::json*> out;
  out.reserve(keys.size());
  if (v.is_array()) {
    if (v.size() < keys.size()) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(record) + " with " +
                        std::to_string(keys.size()) + " elements");
    }
    if (v.size() > keys.size()) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    // These pointers refer into v, so v has to outlive the returned list and any reader built on
    // it.
    for (const nlohmann::json& e : v) out.push_back(&e);
    return out;
  }
  if (!v.is_object()) return unexpected(json::invalid_type(v, record));
  out.assign(keys.size(), nullptr);
  for (auto it = v.begin(); it != v.end(); ++it) {
    const auto k = std::find(keys.begin(), keys.end(), it.key());
    if (k != keys.end()) {
      // Stored at the key's declared position, so the order of members in the object does not
      // matter.
      out[static_cast<std::size_t>(k - keys.begin())] = &*it;
    } else if (!ignore_unknown) {
      return unexpected("unknown field " + vd::json::quote_excerpt(it.key()) + ", expected " + (keys.size() > 2 ? "one of " : "") +
                        quoted_list(keys));
    }
  }
  return out;
}

}  // namespace vd::project::strict_fields
