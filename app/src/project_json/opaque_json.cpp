/*
 * Gives a heap-held JSON tree value semantics and defines its equality. Copies duplicate the tree,
 * while moves pass pointers around and leave both objects with a tree, which the copy operations
 * and value() rely on when they dereference without a test. Comparison goes through same_json,
 * which recurses through arrays and objects and treats numbers by kind.
 */
#include "project_json/opaque_json.hpp"

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace vd::project {

OpaqueJson::OpaqueJson() : value_(std::make_unique<nlohmann::json>()) {}
OpaqueJson::OpaqueJson(nlohmann::json value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
// Defined here because destroying the tree needs the complete nlohmann type, which the header only
// declares.
OpaqueJson::~OpaqueJson() = default;
OpaqueJson::OpaqueJson(const OpaqueJson& other) : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
OpaqueJson& OpaqueJson::operator=(const OpaqueJson& other) {
  if (this != &other) *value_ = *other.value_;
  return *this;
}
// A moved-from value is null again, never empty.
OpaqueJson::OpaqueJson(OpaqueJson&& other) noexcept
    : value_(std::exchange(other.value_, std::make_unique<nlohmann::json>())) {}
OpaqueJson& OpaqueJson::operator=(OpaqueJson&& other) noexcept {
  // The source receives this object's former tree, so neither pointer becomes null.
  if (this != &other) std::swap(value_, other.value_);
  return *this;
}

OpaqueJson OpaqueJson::empty_array() { return OpaqueJson(nlohmann::json::array()); }
OpaqueJson OpaqueJson::empty_object() { return OpaqueJson(nlohmann::json::object()); }

bool operator==(const OpaqueJson& a, const OpaqueJson& b) { return same_json(*a.value_, *b.value_); }

namespace {

bool is_integer(const nlohmann::json& v) { return v.is_number_integer(); }  // signed or unsigned

bool same_integer(const nlohmann::json& a, const nlohmann::json& b) {
  const bool au = a.is_number_unsigned();
  const bool bu = b.is_number_unsigned();
  if (au && bu) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!au && !bu) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const auto& u = au ? a : b;
  const auto& s = au ? b : a;
  const std::int64_t sv = s.get<std::int64_t>();
  // The sign test must come first: cast to unsigned, -1 would equal 18446744073709551615.
  return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
}

}  // namespace

bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  // Must precede the type test, since signed and unsigned integers have different types and 5
  // would differ from 5.
  if (is_integer(a) && is_integer(b)) return same_integer(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
      // Comparing the bits keeps 0.0 and -0.0 apart, which == would not.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case nlohmann::json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Walking both in step works because the sizes are equal and the members are sorted by key.
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !same_json(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace vd::project
