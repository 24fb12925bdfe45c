/*
 * Turns SDL's event queue into window actions. Opening starts SDL's controller subsystem; each
 * poll then drains the queue, opening and closing controllers as they come and go and translating
 * button presses. The map of open controllers is shared by polling, counting and the destructor.
 */
#include <SDL.h>

#include <map>

#include "gamepad/gamepad.hpp"

namespace quelta::gamepad {

std::optional<Action> actionOf(int button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return Action::Previous;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return Action::Next;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return Action::Left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return Action::Right;
    case SDL_CONTROLLER_BUTTON_A:
      return Action::Accept;
    case SDL_CONTROLLER_BUTTON_B:
      return Action::Back;
    case SDL_CONTROLLER_BUTTON_START:
      return Action::Play;
    default:
      return std::nullopt;
  }
}

// Keyed by instance ID, which stays with a controller while it is attached; removal events name
// it.
struct Reader::Open {
  std::map<SDL_JoystickID, SDL_GameController*> controllers;
};

Result<std::unique_ptr<Reader>> Reader::open() {
  // Set before the subsystem starts, as SDL reads this hint during initialization.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window is the toolkit's, never SDL's: without this no event would come while SDL
  // thinks the program is in the background.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
    return Unexpected(errorf("gamepad: {}", SDL_GetError()));
  // Created only after SDL started, so the destructor's quit matches a successful start.
  std::unique_ptr<Reader> r(new Reader);
  r->open_ = std::make_unique<Open>();
  return r;
}

Reader::~Reader() {
  // Controllers are closed while the subsystem still runs.
  for (auto& [id, controller] : open_->controllers) SDL_GameControllerClose(controller);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

std::vector<Action> Reader::poll() {
  std::vector<Action> actions;
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    switch (e.type) {
      case SDL_CONTROLLERDEVICEADDED:
        // For an added device, which is a device index, not an instance ID, so the key is asked
        // from the opened controller.
        if (SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which))
          open_->controllers[SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c))] = c;
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        if (auto it = open_->controllers.find(e.cdevice.which); it != open_->controllers.end()) {
          SDL_GameControllerClose(it->second);
          open_->controllers.erase(it);
        }
        break;
      case SDL_CONTROLLERBUTTONDOWN:
        if (auto action = actionOf(e.cbutton.button)) actions.push_back(*action);
        break;
      default:
        break;
    }
  }
  return actions;
}

size_t Reader::controllers() const { return open_->controllers.size(); }

}  // namespace quelta::gamepad
