// Game controllers (SDL2's game controller API) as a way to move through the window: each
// button press becomes one of the few actions the window knows, which it turns into the keys
// a keyboard player would press.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace quelta::gamepad {

enum class Action {
  Previous,  // D-pad up: Shift+Tab
  Next,      // D-pad down: Tab
  Left,      // D-pad left: the left arrow
  Right,     // D-pad right: the right arrow
  Accept,    // A: Enter
  Back,      // B: Escape
  Play,      // Start: PLAY
};

// The action of a controller button (an SDL_GameControllerButton); none for the others.
std::optional<Action> actionOf(int button);

// The controllers attached now and later, read without a window of SDL's own (so in the
// background as well). One per process.
class Reader {
 public:
  // SDL's game controller part, without its signal handlers (the launcher takes SIGINT and
  // SIGTERM itself). An error when SDL cannot start it.
  static Result<std::unique_ptr<Reader>> open();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The actions of the button presses since the last call, in order; controllers that were
  // plugged in meanwhile are opened, unplugged ones closed. Does not wait.
  std::vector<Action> poll();
  // The controllers open now.
  size_t controllers() const;

 private:
  Reader() = default;
  struct Open;
  std::unique_ptr<Open> open_;
};

}  // namespace quelta::gamepad
