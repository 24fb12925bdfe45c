// Result<T> is std::expected<T, Error>. Compilers whose standard library lacks <expected>
// (clang 14 with libstdc++ 12, used for the fuzz build) get this small stand-in with the
// same interface subset: has_value, operator bool, *, ->, value, value_or, error.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace quelta::detail {
template <class T, class E>
using expected = std::expected<T, E>;
template <class E>
using unexpected = std::unexpected<E>;
}  // namespace quelta::detail
#else
#include <cstdlib>
#include <utility>
#include <variant>

namespace quelta::detail {

// A separate type for failures lets a function return one without it being taken for a value, even
// when E could convert to T.
template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};

// One variant holds either the value at index 0 or the error at index 1. Construction picks the
// side by index, not by type, so T and E may even be the same type.
template <class T, class E>
class expected {
 public:
  expected() : v_(std::in_place_index<0>) {}
  template <class U = T>
  expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // Reading the side that is not held, through *, -> or error(), makes std::get throw
  // std::bad_variant_access.
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return check(), std::get<0>(v_); }
  const T& value() const& { return check(), std::get<0>(v_); }
  T&& value() && { return check(), std::get<0>(std::move(v_)); }
  // Copies the held value even from a temporary, so T must be copyable.
  template <class U>
  T value_or(U&& fallback) const& { return has_value() ? **this : static_cast<T>(std::forward<U>(fallback)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  // value() runs this first through the comma operator, so asking a failure for its value ends the
  // program instead of throwing.
  void check() const {
    if (!has_value()) std::abort();
  }
  std::variant<T, E> v_;
};

// With no value to store, failed_ alone decides the state: a failure built from an empty error is
// still a failure. err_ exists on success too, so E must be default constructible.
template <class E>
class expected<void, E> {
 public:
  expected() = default;
  template <class G>
  expected(unexpected<G> u) : err_(std::move(u).error()), failed_(true) {}
  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void operator*() const {}
  void value() const {
    if (failed_) std::abort();
  }
  const E& error() const& { return err_; }

 private:
  E err_{};
  bool failed_ = false;
};

}  // namespace quelta::detail
#endif
