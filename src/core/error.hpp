// Errors are values: a text, an optional wrapped cause, an optional system kind, a category
// set where the error is made, and an identity that sentinels are recognised by through any
// depth of wrapping.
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

// What went wrong, in the terms a player or a script acts on. The code that makes an error
// sets it (the HTTP client from libcurl's result, Error::system from errno, a package on its
// sentinels), so nothing downstream reads the text to find out.
//
// Rule for chains: an error's category is the one set nearest the outside of its chain. A
// wrapper that sets none (Error::wrap, wrapf, a plain Error::wrapping) passes its cause's
// category on; one that sets a category speaks for the whole chain. An instance made with
// ofType has its sentinel's category.
enum class Category {
  None,  // not set here: the cause's, or Other when no error in the chain has one
  Network,
  Tls,
  Http,  // an unwanted answer; httpStatus() gives its status
  DiskFull,
  Permission,
  Busy,
  NotInstalled,
  Cancelled,
  BadManifest,
  Auth,
  BadSignature,  // a signed document that does not check out, or a file its release does not list
  Other,
};

// What the number in code() is.
enum class CodeKind { None, Errno, ExitStatus, Signal, Windows, Number };

class [[nodiscard]] Error {
 public:
  // The empty error means success.
  Error() = default;

  // A new error with this text. Every call makes a distinct identity, so a package-level
  // constant made with it is a sentinel.
  static Error make(std::string text, Category category = Category::None);
  // An error with its own full text that wraps a cause (for texts like "x: %w, 3 attempts").
  static Error wrapping(std::string text, Error cause, Category category = Category::None);
  // An error of a kind named by a sentinel: is(err, kindSentinel) holds for it, while its
  // cause() is the wrapped error (an error type with a fixed text and a Cause field).
  // code() gives code (a number the kind defines, such as an exit status), codeKind() what
  // it is; the category is the sentinel's.
  static Error ofType(const Error& kindSentinel, std::string text, Error cause, int code = 0,
                      CodeKind codeKind = CodeKind::Number);
  // An answer with an unwanted HTTP status: category Http, httpStatus() gives status; cause
  // may be a sentinel that callers recognise (is() finds it).
  static Error httpStatus(std::string text, int status, Error cause = {});
  // "prefix: " + cause's text, wrapping the cause. An empty cause gives the empty error.
  static Error wrap(Error cause, std::string_view prefix);
  // A failure of the operating system: "op path: reason", kind and category taken from errno,
  // code() the errno.
  static Error system(int errnum, std::string_view op, std::string_view path);
  static Error fromCode(const std::error_code& code, std::string_view op, std::string_view path);
  // A failure with its own text and a number that says what it is, such as a Windows code
  // that has no errno.
  static Error withCode(std::string text, int code, CodeKind codeKind);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  // The whole message, causes included ("" for success).
  const std::string& text() const;
  // The wrapped cause, or the empty error.
  Error cause() const;
  ErrorKind kind() const;
  int code() const;
  CodeKind codeKind() const;
  // This error's own category (Category::None when it leaves it to its cause; see
  // categoryOf for the chain's) and, for Category::Http, its status.
  Category category() const;
  int httpStatus() const;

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
// The category of err's chain by the rule above: Category::Other for a failure no error in
// the chain names, Category::None only for success.
Category categoryOf(const Error& err);
// The HTTP status of the error that decides err's category when that is Category::Http, else 0.
int httpStatusOf(const Error& err);
// The errno that caused err (the first in its chain whose code() is an errno), or 0: an exit
// status or a Windows code never reads as one.
int errnoOf(const Error& err);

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
