#pragma once

#include "platform/platform.hpp"

namespace quelta::platform {

// The size of the compositor's output at 0,0 (else its first one) in physical pixels; 0x0
// without WAYLAND_DISPLAY, without a compositor, or when no output reports a mode.
ScreenSize waylandScreenSize();

}  // namespace quelta::platform
