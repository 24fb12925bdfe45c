// The kind of desktop the launcher runs on, read from the environment: an X display, a
// Wayland compositor, gamescope (the Steam Deck's game mode and Steam's own compositor), a
// start by Steam. The window picks its toolkit back end, its size and its hand-over rule
// from it.
#pragma once

#include <string>

namespace quelta::desktop {

struct Session {
  bool x11 = false;        // DISPLAY is set
  bool wayland = false;    // WAYLAND_DISPLAY is set
  bool gamescope = false;  // SteamDeck=1, or gamescope named as the desktop or the session
  bool steam = false;      // started by Steam (its game id in the environment) or in gamescope
  // QT_QPA_PLATFORM as the player set it; "" when unset.
  std::string chosenPlatform;
  // XDG_ACTIVATION_TOKEN: the compositor's permission, handed to this process by whoever
  // started it, to bring a window forward.
  std::string activationToken;
};

// The session of this process's environment.
Session current();

// The toolkit back end list for QT_QPA_PLATFORM ("" leaves the toolkit's own choice): the
// player's choice first; in gamescope the X back end, the only one gamescope offers; with a
// Wayland compositor the Wayland back end, X as its fallback.
std::string toolkitPlatform(const Session& s);

// Steam's link that opens its on-screen keyboard.
inline constexpr const char* steamKeyboardLink = "steam://open/keyboard";

}  // namespace quelta::desktop
