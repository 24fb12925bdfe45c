// Opening web addresses in the user's browser.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quelta::gui {

// True for an absolute http or https address with a host: the only kind the window opens,
// since the server's client configuration can set the website address.
bool webAddress(std::string_view address);

// Hands a web address to the desktop's opener (xdg-open) as one argument, without a shell and
// without waiting; anything that is not a web address is ignored, and so is every failure.
void openURL(const std::string& address);
// The same, with the reason when it cannot: not a web address, or no opener.
Error openLink(const std::string& address);

}  // namespace quelta::gui
