// SDL's virtual game controller for a test (SDL2 must be linked by the test program): every
// standard button, attached while it lives, pressed one button at a time.
#pragma once

#include <SDL.h>

#include <initializer_list>

namespace quelta::testing {

class VirtualController {
 public:
  // SDL's game controller part must be started already (gamepad::Reader::open does).
  VirtualController() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "test controller";
    index_ = SDL_JoystickAttachVirtualEx(&desc);
    if (index_ >= 0) joystick_ = SDL_JoystickOpen(index_);
  }
  ~VirtualController() { unplug(); }
  VirtualController(const VirtualController&) = delete;
  VirtualController& operator=(const VirtualController&) = delete;

  bool attached() const { return joystick_ != nullptr; }
  // Presses and lets go of each button in turn, one SDL update apart.
  void press(std::initializer_list<SDL_GameControllerButton> buttons) {
    for (SDL_GameControllerButton b : buttons) {
      SDL_JoystickSetVirtualButton(joystick_, b, SDL_PRESSED);
      SDL_JoystickUpdate();
      SDL_JoystickSetVirtualButton(joystick_, b, SDL_RELEASED);
      SDL_JoystickUpdate();
    }
  }
  void unplug() {
    if (joystick_ == nullptr) return;
    SDL_JoystickClose(joystick_);
    SDL_JoystickDetachVirtual(index_);
    joystick_ = nullptr;
  }

 private:
  int index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

}  // namespace quelta::testing
