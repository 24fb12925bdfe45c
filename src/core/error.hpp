// Errors are values: a text, an optional wrapped cause, an optional system kind, and an
// identity that sentinels are recognised by through any depth of wrapping.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/expected.hpp"

namespace quelta {

// Kinds of system failure that callers test for, whatever the operation was.
enum class ErrorKind { None, NotExist, Exists, Permission, IsDir, NotDir, Other };

class [[nodiscard]] Error {
 public:
  // The empty error means success.
  Error() = default;

  // A new error with this text. Every call makes a distinct identity, so a package-level
  // constant made with it is a sentinel.
  static Error make(std::string text);
  // An error with its own full text that wraps a cause (for texts like "x: %w, 3 attempts").
  static Error wrapping(std::string text, Error cause);
  // An error of a kind named by a sentinel: is(err, kindSentinel) holds for it, while its
  // cause() is the wrapped error (an error type with a fixed text and a Cause field).
  // code() gives code (a number the kind defines, such as an exit status).
  static Error ofType(const Error& kindSentinel, std::string text, Error cause, int code = 0);
  // "prefix: " + cause's text, wrapping the cause. An empty cause gives the empty error.
  static Error wrap(Error cause, std::string_view prefix);
  // A failure of the operating system: "op path: reason", kind taken from errno.
  static Error system(int errnum, std::string_view op, std::string_view path);
  static Error fromCode(const std::error_code& code, std::string_view op, std::string_view path);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  // The whole message, causes included ("" for success).
  const std::string& text() const;
  // The wrapped cause, or the empty error.
  Error cause() const;
  ErrorKind kind() const;
  int code() const;

  // Identity: true when both are the same error value (not merely equal texts).
  bool sameAs(const Error& other) const { return node_ == other.node_; }

 private:
  friend bool is(const Error& err, const Error& target);
  friend Error findError(const Error& err, const Error& target);
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// The system's message for an errno value in lower case, as Error::system ends its text:
// "permission denied", "read-only file system".
std::string systemMessage(int errnum);

// True when err or any error it wraps is target (by identity).
bool is(const Error& err, const Error& target);
// The outermost error of err's chain that is target (by identity or kind), or the empty
// error: where is() answers whether, this gives the matching error's own code().
Error findError(const Error& err, const Error& target);
// True when err or any error it wraps has this system kind.
bool isKind(const Error& err, ErrorKind kind);
inline bool isNotExist(const Error& err) { return isKind(err, ErrorKind::NotExist); }
inline bool isExist(const Error& err) { return isKind(err, ErrorKind::Exists); }
inline bool isPermission(const Error& err) { return isKind(err, ErrorKind::Permission); }

// Drops an error on purpose, saying why it does not matter here (never a bare (void)). A
// non-empty error goes with its reason to the sink set by setDroppedErrorSink (the programs
// point it at their debug log); nothing happens without a sink. An error the sink itself
// drops is not handed to it again.
void ignoreError(const Error& err, std::string_view why);
using DroppedErrorSink = void (*)(const Error& err, std::string_view why);
// Sets (or, with nullptr, clears) the sink; safe to call while other threads drop errors.
void setDroppedErrorSink(DroppedErrorSink sink);

// Formats like fmt::format, then wraps cause: errorf(cause, "patch {}", path) gives
// "patch data/a.bin: " + cause's text.
template <class... Args>
Error wrapf(Error cause, fmt::format_string<Args...> prefix, Args&&... args) {
  return Error::wrap(std::move(cause), fmt::format(prefix, std::forward<Args>(args)...));
}
template <class... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::make(fmt::format(format, std::forward<Args>(args)...));
}

// Code uses only has_value, operator bool, *, ->, value, value_or and error on a Result, and
// Unexpected(err) to return a failure, so the fuzz build's stand-in serves too.
template <class T>
using Result = detail::expected<T, Error>;
using Unexpected = detail::unexpected<Error>;

}  // namespace quelta

template <>
struct fmt::formatter<quelta::Error> : fmt::formatter<std::string_view> {
  auto format(const quelta::Error& err, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.text(), ctx);
  }
};
