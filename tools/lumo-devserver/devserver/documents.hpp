// The built-in demo documents of the devserver's JSON endpoints.
#pragma once

#include <string>

namespace quelta::devserver {

std::string demoNews();
// Up, with a player count.
std::string demoStatus();
// Points the launcher at this server's own addresses (webBase and the shop).
std::string demoClientConfig(const std::string& webBase);

}  // namespace quelta::devserver
