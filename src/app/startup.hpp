// The launcher's start-up up to the window, shared by the window program and lumo-cli:
//
//   1. environment    the one chosen for this run, else Preferences.EffectiveEnvironment
//                     (launcher.json, the developer switch)
//   2. configuration  config::For(environment), the manifest address chosen for this run,
//                     GameDir = the folder chosen for this run, else
//                     config::ResolveGameDirFor(environment)
//   3. application    New(no authenticator, configuration), its preferences
//                     (App::usePreferences) and download cap
//   4. remote config  RefreshConfig under its own RemoteConfigLimit (5 s)
//
// A failed step 4 leaves the configuration of step 2 in force; its outcome is kept for a
// caller that shows it and is otherwise ignored without a word.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::app {

struct Started {
  config::Environment environment;
  std::shared_ptr<App> app;
  // What the service's client configuration changed and the values it gave that were
  // refused (remotecfg::Outcome), or why it was not applied.
  std::vector<std::string> remoteApplied;
  std::vector<std::string> remoteRefused;
  Error remoteError;
};

// Whether step 2 creates a missing game folder (ResolveGameDirFor) or only names it
// (GameDirFor), for commands that must change nothing or only act on an existing install.
enum class GameFolder { Create, AsIs };

// What the player named for this run (lumo-cli's flags), in front of the QUELTA_* variables
// and launcher.json; an empty field leaves them in force.
struct StartOptions {
  std::string gameDir;          // before QUELTA_GAME_DIR; created under GameFolder::Create
  std::string manifestURL;      // before QUELTA_MANIFEST_URL
  std::string configDir;        // the folder of launcher.json
  std::optional<config::Environment> environment;  // before the stored one; launcher.json unchanged
  bool allowUnsigned = false;   // App::Trust.AllowUnsigned (developer mode only)
};

// Steps 1 to 3: no request is made.
Started Prepare(const StartOptions& options = {}, GameFolder folder = GameFolder::Create);

// Steps 1 to 4. ctx can end step 4 early (Ctrl-C); it never takes longer than
// RemoteConfigLimit.
Started StartUp(const Context& ctx, const StartOptions& options = {}, GameFolder folder = GameFolder::Create);

}  // namespace quelta::app
