// The options use case: the game's display mode and graphics options, the multi-client switch
// and the server, read, changed and saved the one way the window's settings dialog and
// `lumo-cli options` both show them. The front ends render what is read and the failures
// returned; the sentences a player reads about them are written here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/servers.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "mco/mco.hpp"
#include "qxd9/qxd9.hpp"

namespace quelta::app {

// The records of the game's option files, under the names the front ends use.
using DisplayMode = mco::Mode;
using DisplayResolution = mco::Resolution;
using DisplayFit = mco::FitResult;
using DisplayLoaded = mco::Loaded;
using GraphicsSettings = qxd9::Settings;

// What is shown when the display mode file is not usable.
inline constexpr DisplayMode DefaultDisplayMode{1920, 1080, true};

// The graphics settings cannot be saved: the wrapper they belong to is not in the game folder.
extern const Error ErrNoGraphicsWrapper;

// Everything the options show, read afresh.
struct Options {
  std::string GameDir;
  mco::Loaded StoredDisplay;  // the display mode file as read; mode is zeros when not ok
  GraphicsInfo Graphics;      // app::Graphics, with its note on a read error
  bool MultiClient = false;
  config::Environment Server;  // the one in effect
  bool ServerShown = false;    // whether a choice of server is offered at all

  // The stored mode, or DefaultDisplayMode when the file is not usable.
  mco::Mode Display() const { return StoredDisplay.ok ? StoredDisplay.mode : DefaultDisplayMode; }
};

Options ReadOptions(const App& a);
// Whether several game clients may run at once, as a's preferences store it.
bool MultiClientAllowed(const App& a);
// Stores whether several game clients may run at once in a's preferences.
Error AllowMultiClient(const App& a, bool on);

// The display mode table, with mode first when it is not one of the table's.
std::vector<mco::Resolution> ResolutionChoices(const mco::Mode& mode);

// The graphics choices and defaults as Graphics gives them, without reading the game
// folder (Available false, Settings the defaults).
GraphicsInfo GraphicsChoices();

// Whether a server may be chosen here: "production" always, "dev" only in developer mode,
// "staging" where the choice is offered.
bool ServerOffered(const App& a, const config::Environment& env);

// What one save changes; an unset field is left as stored.
struct OptionsChange {
  std::optional<bool> MultiClient;
  std::optional<GraphicsSettings> Graphics;  // ErrNoGraphicsWrapper without the wrapper
  std::optional<DisplayResolution> Resolution;  // with Fullscreen: over the stored mode, or
  std::optional<bool> Fullscreen;             // DefaultDisplayMode when it is not usable
  bool RewriteSettingsFile = false;  // the game settings file, written back unchanged
  std::optional<config::Environment> Server;  // stored when it differs from the one in effect
};

// The files an options save writes, in the order it writes them.
enum class OptionsPart { MultiClient, Graphics, Display, SettingsFile, Server };

struct OptionsFailure {
  OptionsPart Part;
  Error Err;
};

struct OptionsSaved {
  std::vector<OptionsFailure> Failures;  // in the order the parts were saved
  bool ServerStored = false;             // another server was stored
};

// Saves the parts change sets, in the order of OptionsPart; a part that fails is reported
// and the rest are still saved.
OptionsSaved SaveOptions(const App& a, const OptionsChange& change);

// Stores a pack's choice and keeps the graphics options in step with it (PackSwitched).
Error SwitchPack(const App& a, const std::string& id, bool on);

// The sentence a player reads for a failed part: "Could not save the ... : " and the error,
// or, for a display mode file not there yet, that it can only be saved after the download.
std::string FailureText(const OptionsFailure& failure);
// "Could not save the setting: " and the error, for a switch such as a pack's.
std::string SettingFailureText(const Error& err);

// Fits the stored display mode to a screen of that size (mco::FitToScreen on the game folder).
mco::FitResult FitDisplayMode(const App& a, int screenWidth, int screenHeight);
// "resolution: could not fit to WxH: ..." for a failed fit.
std::string FitFailureText(const mco::FitResult& r, int screenWidth, int screenHeight);
// "resolution: WxH does not fit a WxH screen, now WxH" for a changed one.
std::string FitChangeText(const mco::FitResult& r, int screenWidth, int screenHeight);

}  // namespace quelta::app
