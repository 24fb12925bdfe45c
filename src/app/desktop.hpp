// The desktop the window runs on, for the front ends: the session kind (desktop::Session)
// and Steam's on-screen keyboard. The screen's size is PrimaryScreenSize (app/system.hpp).
#pragma once

#include <string>

#include "core/error.hpp"
#include "desktop/desktop.hpp"

namespace quelta::app {

using DesktopSession = desktop::Session;

// This process's session (desktop::current).
DesktopSession CurrentDesktop();
// Its toolkit back end list (desktop::toolkitPlatform).
std::string ToolkitPlatform(const DesktopSession& session);

// Asks Steam, through the desktop's opener, to show its on-screen keyboard.
Error OpenOnScreenKeyboard();

}  // namespace quelta::app
