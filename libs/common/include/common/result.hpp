// Result<T, E>: a value or an error, shaped like std::expected (which the
// WebAssembly toolchain's standard library lacks). Errors are values in this
// code base; exceptions from third-party code are caught where it is called.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vd {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  Result(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT: implicit like expected
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result> && !std::is_same_v<std::decay_t<U>, std::in_place_t>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u.error)) {}  // NOLINT
  template <class G>
    requires std::is_constructible_v<E, const G&>
  Result(const Unexpected<G>& u) : v_(std::in_place_index<1>, u.error) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(v_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // Provided, not defaulted: `return {};` value-initializes, and with a
  // defaulted constructor that first zero-fills the whole error's storage on
  // every successful return.
  constexpr Result() noexcept {}  // NOLINT(modernize-use-equals-default)
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G>&& u) : err_(std::in_place, std::move(u.error)) {}  // NOLINT
  template <class G>
    requires std::is_constructible_v<E, const G&>
  Result(const Unexpected<G>& u) : err_(std::in_place, u.error) {}  // NOLINT

  bool has_value() const noexcept { return !err_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { assert(has_value()); }

  E& error() & { assert(!has_value()); return *err_; }
  const E& error() const& { assert(!has_value()); return *err_; }
  E&& error() && { assert(!has_value()); return std::move(*err_); }

 private:
  std::optional<E> err_;
};

using Status = Result<void, std::string>;

}  // namespace vd

// Returns the error of a failed Result from the enclosing function.
#define VD_TRY(expr)                                              \
  do {                                                            \
    auto&& vd_try_result_ = (expr);                               \
    if (!vd_try_result_) return ::vd::unexpected(std::move(vd_try_result_).error()); \
  } while (0)

// Binds the value of a successful Result to `lhs` (a declaration such as
// `auto x` or `const auto& x`, or a place such as `s.field`), or returns its
// error from the enclosing function. The Result's value is moved into lhs.
#define VD_ASSIGN_OR_RETURN(lhs, expr) VD_ASSIGN_OR_RETURN_IMPL_(VD_RESULT_CAT_(vd_assign_result_, __LINE__), lhs, expr)
#define VD_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)                  \
  auto&& tmp = (expr);                                             \
  if (!tmp) return ::vd::unexpected(std::move(tmp).error());       \
  lhs = std::move(tmp).value()
#define VD_RESULT_CAT_(a, b) VD_RESULT_CAT2_(a, b)
#define VD_RESULT_CAT2_(a, b) a##b
