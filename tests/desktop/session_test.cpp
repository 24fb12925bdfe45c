#include <gmock/gmock.h>

#include <map>

#include "desktop/desktop.hpp"
#include "support/scoped_env.hpp"

namespace quelta::desktop {
namespace {

using quelta::testing::ScopedEnv;

// Every variable the session is read from, unset unless a case sets it.
constexpr const char* sessionVariables[] = {"DISPLAY",
                                            "WAYLAND_DISPLAY",
                                            "SteamDeck",
                                            "XDG_CURRENT_DESKTOP",
                                            "XDG_SESSION_DESKTOP",
                                            "DESKTOP_SESSION",
                                            "GAMESCOPE_WAYLAND_DISPLAY",
                                            "SteamGameId",
                                            "SteamAppId",
                                            "SteamClientLaunch",
                                            "QT_QPA_PLATFORM",
                                            "XDG_ACTIVATION_TOKEN"};

Session sessionOf(const std::map<std::string, std::string>& vars) {
  ScopedEnv env;
  for (const char* name : sessionVariables) env.unset(name);
  for (const auto& [name, value] : vars) env.set(name, value);
  return current();
}

struct Case {
  const char* what;
  std::map<std::string, std::string> env;
  bool gamescope;
  bool steam;
  std::string platform;
};

TEST(Session, GamescopeSteamAndTheToolkitBackEndComeFromTheEnvironment) {
  const Case cases[] = {
      {"nothing", {}, false, false, ""},
      {"an X desktop", {{"DISPLAY", ":0"}}, false, false, ""},
      {"a Wayland desktop with Xwayland",
       {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       false,
       false,
       "wayland;xcb"},
      {"Wayland alone", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, false, "wayland;xcb"},
      {"the Deck",
       {{"SteamDeck", "1"}, {"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "gamescope-0"}},
       true,
       true,
       "xcb"},
      {"SteamDeck other than 1", {{"SteamDeck", "0"}, {"DISPLAY", ":1"}}, false, false, ""},
      {"gamescope as the desktop",
       {{"XDG_CURRENT_DESKTOP", "gamescope"}, {"DISPLAY", ":1"}},
       true,
       true,
       "xcb"},
      {"gamescope in a desktop list",
       {{"XDG_CURRENT_DESKTOP", "KDE:Gamescope"}, {"DISPLAY", ":1"}},
       true,
       true,
       "xcb"},
      {"a desktop that only contains the word",
       {{"XDG_CURRENT_DESKTOP", "notgamescopes"}},
       false,
       false,
       ""},
      {"gamescope as the session",
       {{"XDG_SESSION_DESKTOP", "gamescope-wayland"}, {"DISPLAY", ":1"}},
       true,
       true,
       "xcb"},
      {"gamescope's own display",
       {{"GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0"}, {"DISPLAY", ":1"}},
       true,
       true,
       "xcb"},
      {"gamescope without an X display",
       {{"SteamDeck", "1"}, {"WAYLAND_DISPLAY", "gamescope-0"}},
       true,
       true,
       "wayland;xcb"},
      {"Steam on a desktop", {{"SteamGameId", "123"}, {"DISPLAY", ":0"}}, false, true, ""},
      {"the player's back end",
       {{"SteamDeck", "1"}, {"DISPLAY", ":1"}, {"QT_QPA_PLATFORM", "offscreen"}},
       true,
       true,
       "offscreen"},
      {"a blank back end is none",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", " "}},
       false,
       false,
       "wayland;xcb"},
  };
  for (const Case& c : cases) {
    Session s = sessionOf(c.env);
    EXPECT_EQ(s.gamescope, c.gamescope) << c.what;
    EXPECT_EQ(s.steam, c.steam) << c.what;
    EXPECT_EQ(toolkitPlatform(s), c.platform) << c.what;
  }
}

TEST(Session, CarriesTheActivationToken) {
  EXPECT_EQ(sessionOf({{"XDG_ACTIVATION_TOKEN", "weston-123"}}).activationToken, "weston-123");
  EXPECT_EQ(sessionOf({}).activationToken, "");
}

}  // namespace
}  // namespace quelta::desktop
