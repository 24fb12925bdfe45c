// Inside the package: what the lock tells the activation socket.
#pragma once

#include <string>

namespace quelta::instance {

// The runtime folder whose lock this process holds; empty when it holds none.
std::string heldLockDir();

}  // namespace quelta::instance
