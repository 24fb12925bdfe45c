// `lumo-cli server` and `lumo-cli multi-client`: the two launcher choices of the settings
// dialog, shown and stored under the dialog's rules.
//
//   server [--json]          the server in effect and the choices the dialog offers
//   server NAME [--json]     stores production, staging or dev for the next start; dev only in
//                            developer mode, and no change where the dialog offers no choice
//   multi-client [--json]    on or off
//   multi-client on|off      stores the choice
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "app/app.hpp"

namespace lumo_cli {

struct ChoiceCommands {
  CLI::App* server = nullptr;
  CLI::App* multiClient = nullptr;
  std::string serverName;
  std::string multiValue;
  bool json = false;
};

// Adds both subcommands to cli; the returned record receives their arguments.
std::unique_ptr<ChoiceCommands> addChoices(CLI::App& cli);

// Runs whichever of them was parsed on a; exit status 0, 1 (refused or not stored) or 2 (usage).
int runChoices(const ChoiceCommands& command, const quelta::app::App& a);

}  // namespace lumo_cli
