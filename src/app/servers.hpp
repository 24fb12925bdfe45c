// The game servers a player may switch between: the environments offered, their labels and
// descriptions, and when the choice is offered at all. The window's settings dialog and
// lumo-cli show the same choices under the same rules.
#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

class App;

// A game service: "production", "staging" or "dev"; any other name is not valid.
using Environment = config::Environment;
// The live server, in effect unless another is chosen.
using config::Production;

struct ServerChoice {
  config::Environment Environment;
  std::string Label;        // in the drop-down list: "Live server", "Test server", "Dev (...)"
  std::string Description;  // shown under the list
  std::string Name;         // in the restart messages: "Live server", "Test server", "Dev server"
};

// The description and restart name of any environment; "production" for unknown ones.
ServerChoice DescribeServer(const config::Environment& env);

// "production" and "staging", then "dev" in developer mode (prefs::IsDev).
std::vector<ServerChoice> ServerChoices();

// The choice is offered in developer mode, away from "production" (as preferences has it),
// or while the configuration says the test server is open. Otherwise the environment stays
// as it is.
bool ServerChoiceShown(const config::Config& cfg, const prefs::Store& preferences);
// The same for a's configuration and preferences.
bool ServerChoiceShown(const App& a);

// Whether env may be used on this machine: every environment but "dev", which only in
// developer mode (QUELTA_DEV).
bool EnvironmentEnabled(const Environment& env);

// The server in effect as a's preferences have it (Store::EffectiveEnvironment).
Environment ServerInEffect(const App& a);
// Stores env in a's preferences as the server of the launcher's next start.
Error StoreServer(const App& a, const Environment& env);

}  // namespace quelta::app
