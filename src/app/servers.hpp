// The game servers a player may switch between: the environments offered, their labels and
// descriptions, and when the choice is offered at all. The window's settings dialog and
// lumo-cli show the same choices under the same rules.
#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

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

}  // namespace quelta::app
