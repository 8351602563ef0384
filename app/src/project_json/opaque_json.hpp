// A JSON value that the backend keeps for the page without looking inside:
// held as a parsed tree whose objects keep their members in ascending byte
// order of the key, and whose numbers keep their kind (unsigned, signed or
// floating point). Copyable; the tree lives on the heap so that this header
// stays light (only nlohmann's forward declarations).
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace vd::project {

class OpaqueJson {
 public:
  OpaqueJson();  // null
  explicit OpaqueJson(nlohmann::json value);
  ~OpaqueJson();
  OpaqueJson(const OpaqueJson& other);
  OpaqueJson& operator=(const OpaqueJson& other);
  OpaqueJson(OpaqueJson&& other) noexcept;
  OpaqueJson& operator=(OpaqueJson&& other) noexcept;

  static OpaqueJson empty_array();
  static OpaqueJson empty_object();

  const nlohmann::json& value() const { return *value_; }
  nlohmann::json& value() { return *value_; }

  // Equal content with equal number kinds: 1 and 1.0 differ, a signed and an
  // unsigned integer of the same value do not; floats compare bit for bit
  // apart from NaN payloads.
  friend bool operator==(const OpaqueJson& a, const OpaqueJson& b);

 private:
  std::unique_ptr<nlohmann::json> value_;
};

// The equality of OpaqueJson on plain trees.
bool same_json(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace vd::project
