// The Wine program the launcher starts Windows programs with.
#pragma once

#include <string>

#include "platform/process.hpp"

namespace quelta::app {

// QUELTA_WINE when set (a path, or a name on PATH), else wine, else wine64 on PATH; "" when
// none is found.
std::string findWine(const platform::Environ& env);

}  // namespace quelta::app
