// The launcher's start-up up to the window, shared by the window program and lumo-cli:
//
//   1. environment    prefs::EffectiveEnvironment (launcher.json, the developer switch)
//   2. configuration  config::For(environment), GameDir = config::ResolveGameDirFor(environment)
//   3. application    New(no authenticator, configuration)
//   4. remote config  RefreshConfig under its own RemoteConfigLimit (5 s)
//
// A failed step 4 leaves the configuration of step 2 in force; its outcome is kept for a
// caller that shows it and is otherwise ignored without a word.
#pragma once

#include <memory>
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

// Steps 1 to 3: no request is made.
Started Prepare(GameFolder folder = GameFolder::Create);

// Steps 1 to 4. ctx can end step 4 early (Ctrl-C); it never takes longer than
// RemoteConfigLimit.
Started StartUp(const Context& ctx, GameFolder folder = GameFolder::Create);

}  // namespace quelta::app
