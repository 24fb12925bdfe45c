// The Wine use case: the runner a Windows client runs under, its prefix and the tools on it,
// and the wrappers every client starts under, for the window's settings dialog and
// `lumo-cli wine` alike. The settings are the player's, per environment, in "wine.json" beside
// launcher.json (wine/settings.hpp); the runners and prefixes live in the user's data folder
// (wine/runners.hpp, wine/prefix.hpp).
//
//   choose      ListWineRunners, UseWineRunner: every runner with its version, one chosen
//   tune        ChangeWineSettings: GameMode, MangoHud, gamescope, the player's own wrapper
//   tools       OpenWinecfg, StopWinePrefix, ResetWinePrefix, WineInfo on the chosen prefix
//   play        CheckWineLaunch before the sign-in; clientWrapping in App::startClient
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "wine/prefix.hpp"
#include "wine/runners.hpp"
#include "wine/settings.hpp"

namespace quelta::app {

class App;

using WineRunner = wine::Runner;
using WineSettings = wine::Settings;

// The settings of the environment in effect; a damaged "wine.json" is an error.
Result<WineSettings> LoadWineSettings(const App& a);
// Changes and stores them. Fails, storing nothing, when the file is damaged or a gamescope
// size is out of range.
Error ChangeWineSettings(const App& a, const std::function<void(WineSettings&)>& change);

struct WineRunners {
  std::vector<WineRunner> Runners;  // the system's Wine first, then by name; each asked its version
  std::string Chosen;               // Name of the chosen one ("system" when none was chosen)
  Error ChosenMissing;              // the chosen runner's error when it is no longer there
};
Result<WineRunners> ListWineRunners(const App& a);

// Chooses the runner choice names ("system", a runner's folder name, or a wine program's
// path) for the environment in effect, once it answered its version: the runner. Fails,
// storing nothing, with wine::ErrNoRunner or wine::ErrBrokenRunner.
Result<WineRunner> UseWineRunner(const App& a, const std::string& choice);

struct WinePrefixInfo {
  WineRunner Runner;   // with its version, or broken
  std::string Prefix;  // WINEPREFIX of the player when set, else the runner's own
  bool Exists = false;
  int64_t Size = 0;    // bytes of its files
};
Result<WinePrefixInfo> WineInfo(const App& a);

// Starts winecfg in the chosen prefix; waits until it is closed when wait is true (its end as
// an error), else leaves it running.
Error OpenWinecfg(const App& a, bool wait);
// Ends the chosen prefix's wineserver and everything running in it ("wineserver -k").
Error StopWinePrefix(const App& a);
// Moves the chosen prefix aside to a dated backup (wine::Reset), so the next launch makes a
// fresh one: the backup's path. Refused with ErrClientRunning while a client this launcher
// started runs, and with wine::ErrNoPrefix when there is none yet.
Result<std::string> ResetWinePrefix(const App& a);

// The file open on fd starts with "MZ": a Windows program, which runs through Wine.
bool windowsProgram(int fd);

// What a press of PLAY checks before it signs in: the settings file is readable, every
// wrapper switched on is installed, and, for a Windows client, the chosen runner answers its
// version. The first failure; none when the launch can go ahead.
Error CheckWineLaunch(const App& a);

// How App::startClient wraps the client's command: the wrappers' command line (wine/wrappers.hpp)
// and, through Wine, the chosen runner's wine program and prefix (the player's WINEPREFIX
// wins). Fails like CheckWineLaunch, without asking the runner anything; a system without
// Wine leaves Wine empty.
struct ClientWrapping {
  std::vector<std::string> Wrappers;
  std::string Wine;
  std::string Prefix;
};
Result<ClientWrapping> clientWrapping(const App& a, bool throughWine);

}  // namespace quelta::app
