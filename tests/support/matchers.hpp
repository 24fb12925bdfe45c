// GoogleTest matchers for errors: a test names the error it expects, never just "it failed".
#pragma once

#include <gmock/gmock.h>

#include "core/error.hpp"

namespace quelta::testing {

// The error is, or wraps, the sentinel.
MATCHER_P(ErrorIs, sentinel, "is or wraps the error \"" + sentinel.text() + "\"") {
  *result_listener << "its text is \"" << arg.text() << "\"";
  return quelta::is(arg, sentinel);
}

// The error's text is exactly this.
MATCHER_P(ErrorText, text, std::string("has the text \"") + text + "\"") {
  *result_listener << "its text is \"" << arg.text() << "\"";
  return static_cast<bool>(arg) && arg.text() == text;
}

// The error's text contains this.
MATCHER_P(ErrorHas, part, std::string("has a text containing \"") + part + "\"") {
  *result_listener << "its text is \"" << arg.text() << "\"";
  return static_cast<bool>(arg) && arg.text().find(part) != std::string::npos;
}

MATCHER(Succeeded, "is the empty error") {
  *result_listener << "its text is \"" << arg.text() << "\"";
  return !arg;
}

}  // namespace quelta::testing
