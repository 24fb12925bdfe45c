// `lumo-cli wine`: the Wine runner the Windows client runs under, its prefix and the wrappers
// the client starts under, the way the window's settings dialog shows them.
//
//   wine runners [--json]               every runner with its version, the chosen one marked
//   wine use NAME|system|PATH [--json]  chooses a runner that answers its version
//   wine info [--json]                  runner, version, prefix and its size, the wrappers
//   wine winecfg | kill | reset         winecfg, wineserver -k, the prefix moved to a backup
//   wine gamemode|mangohud on|off, wine gamescope WxH|on|off, wine wrapper [--none] [--] ARG...
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace lumo_cli {

struct WineCommand {
  CLI::App* wine = nullptr;
  CLI::App* runners = nullptr;
  CLI::App* use = nullptr;
  CLI::App* info = nullptr;
  CLI::App* winecfg = nullptr;
  CLI::App* kill = nullptr;
  CLI::App* reset = nullptr;
  CLI::App* gamemode = nullptr;
  CLI::App* mangohud = nullptr;
  CLI::App* gamescope = nullptr;
  CLI::App* wrapper = nullptr;
  bool json = false;
  std::string value;  // the runner's name, on or off, the gamescope size
  std::vector<std::string> wrapperArgs;
  bool noWrapper = false;

  bool parsed() const { return wine->parsed(); }
};

// Adds the subcommand to cli; the returned record receives its arguments.
std::unique_ptr<WineCommand> addWine(CLI::App& cli);

// Runs the parsed subcommand on a; exit status 0, 1 (a failure) or 2 (usage).
int runWine(const WineCommand& command, const quelta::app::App& a);

}  // namespace lumo_cli
