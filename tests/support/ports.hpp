// Loopback ports for tests: one that nothing listens on right now (for a refused connection,
// or for a server started with it).
#pragma once

#include <netinet/in.h>

#include "core/error.hpp"

namespace quelta::testing {

// 127.0.0.1 with this port (0: any free one, for bind).
sockaddr_in loopbackAddress(int port = 0);

// A port of 127.0.0.1 the system just handed out and took back.
Result<int> unusedLoopbackPort();

}  // namespace quelta::testing
