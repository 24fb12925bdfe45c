/*
 * Thin forwarding calls give the front ends the desktop session, its toolkit platform and Steam's
 * on-screen keyboard.
 */
#include "app/desktop.hpp"

#include "platform/process.hpp"

namespace quelta::app {

DesktopSession CurrentDesktop() { return desktop::current(); }

std::string ToolkitPlatform(const DesktopSession& session) {
  return desktop::toolkitPlatform(session);
}

Error OpenOnScreenKeyboard() { return platform::openWithDesktop(desktop::steamKeyboardLink); }

}  // namespace quelta::app
