// Loopback ports for tests: one that nothing listens on right now (for a refused connection,
// or for a server started with it).
#pragma once

#include "core/error.hpp"

namespace quelta::testing {

// A port of 127.0.0.1 the system just handed out and took back.
Result<int> unusedLoopbackPort();

}  // namespace quelta::testing
