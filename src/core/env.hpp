// The process's own environment, read one variable at a time.
#pragma once

#include <string>

namespace quelta {

// The value of the environment variable name; "" when it is unset (or set to "").
std::string envValue(const char* name);

}  // namespace quelta
