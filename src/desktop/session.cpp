/*
 * Turns environment variables into a Session, and a Session into a toolkit back end list.
 * current() does the reading; toolkitPlatform() looks only at the Session it is given, where the
 * first rule that matches wins.
 */
#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/env.hpp"
#include "core/text.hpp"
#include "desktop/desktop.hpp"

namespace quelta::desktop {

namespace {

std::string lower(std::string s) {
  // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which is
  // undefined.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("gamescope", "KDE:gamescope").
bool listNames(const std::string& list, std::string_view name) {
  std::string_view rest = list;
  while (!rest.empty()) {
    size_t end = rest.find(':');
    // Only the list's side is lowered, so name must be lowercase. "KDE:gamescope" fails on "KDE",
    // drops four characters, then matches.
    if (lower(std::string(rest.substr(0, end))) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

bool inGamescope() {
  if (envValue("SteamDeck") == "1") return true;
  if (listNames(envValue("XDG_CURRENT_DESKTOP"), "gamescope")) return true;
  // A substring is enough here, so "gamescope-session" counts too.
  for (const char* name : {"XDG_SESSION_DESKTOP", "DESKTOP_SESSION"})
    if (lower(envValue(name)).find("gamescope") != std::string::npos) return true;
  return !envValue("GAMESCOPE_WAYLAND_DISPLAY").empty();
}

bool startedBySteam() {
  for (const char* name : {"SteamGameId", "SteamAppId", "SteamClientLaunch"})
    if (!envValue(name).empty()) return true;
  return false;
}

}  // namespace

Session current() {
  Session s;
  s.x11 = !envValue("DISPLAY").empty();
  s.wayland = !envValue("WAYLAND_DISPLAY").empty();
  s.gamescope = inGamescope();
  s.steam = s.gamescope || startedBySteam();
  s.chosenPlatform = envValue("QT_QPA_PLATFORM");
  s.activationToken = envValue("XDG_ACTIVATION_TOKEN");
  return s;
}

std::string toolkitPlatform(const Session& s) {
  // Blanks alone count as unset; any other choice is returned untrimmed.
  if (!trimSpace(s.chosenPlatform).empty()) return s.chosenPlatform;
  // Without DISPLAY, gamescope falls through to the Wayland test.
  if (s.gamescope && s.x11) return "xcb";
  if (s.wayland) return "wayland;xcb";
  return "";
}

}  // namespace quelta::desktop
