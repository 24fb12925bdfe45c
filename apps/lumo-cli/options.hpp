// `lumo-cli options`: the game's display mode and graphics options, the multi-client switch and
// the server, shown and changed the way the window's settings dialog does it.
//
//   options [--json]                     one "key: value" line per setting, or one JSON object
//   options set KEY=VALUE ... [--json]   checks every pair first (a bad one: exit 2, nothing
//                                        written), then saves in the dialog's order
//   options fit [--screen WxH]           fits the stored display mode to the screen
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace lumo_cli {

struct OptionsCommand {
  CLI::App* options = nullptr;
  CLI::App* set = nullptr;
  CLI::App* fit = nullptr;
  bool json = false;
  std::vector<std::string> pairs;
  std::string screen;

  bool parsed() const { return options->parsed(); }
};

// Adds the subcommand to cli; the returned record receives its arguments.
std::unique_ptr<OptionsCommand> addOptions(CLI::App& cli);

// Runs the parsed subcommand on a; exit status 0, 1 (a failed step or a note) or 2 (usage).
int runOptions(const OptionsCommand& command, quelta::app::App& a);

// After a successful update run: fits the stored display mode to the primary screen as the
// window does. Prints the change (or an error, on standard error) unless quiet.
void fitAfterUpdate(const quelta::app::App& a, bool quiet);

}  // namespace lumo_cli
