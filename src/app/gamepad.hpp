// Game controllers for the window (package gamepad): the reader and the actions of its
// buttons. Only where SDL2 is built (not on Windows).
#pragma once

#include "gamepad/gamepad.hpp"

namespace quelta::app {

using GamepadAction = gamepad::Action;
using GamepadReader = gamepad::Reader;

}  // namespace quelta::app
