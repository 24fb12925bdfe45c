// The built-in demo documents of the devserver's JSON endpoints.
#pragma once

#include <string>

namespace quelta::devserver {

std::string demoNews();
// Up, with a player count.
std::string demoStatus();
// Points the launcher at this server's own addresses (webBase and the shop).
std::string demoClientConfig(const std::string& webBase);

// A JSON object grown to size bytes by a filler key placed before its own keys (as it is
// when it is that long already, or is not an object).
std::string oversized(const std::string& document, int64_t size);
// The first half of the document.
std::string cutInHalf(const std::string& document);

}  // namespace quelta::devserver
