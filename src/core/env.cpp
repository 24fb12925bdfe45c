/*
 * Reads one environment variable, turning getenv's null into an empty string.
 */
#include "core/env.hpp"

#include <cstdlib>

namespace quelta {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace quelta
