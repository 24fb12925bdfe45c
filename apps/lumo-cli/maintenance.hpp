// The maintenance commands of lumo-cli: clean, uninstall and switching an optional pack.
//
//   clean [--dry-run] [--yes]     lists the files outside the manifest with their sizes; removes
//                                 them with --yes, or after "Remove N file(s), SIZE? [y/N]" when
//                                 standard input is a terminal; otherwise only lists (exit 0)
//   uninstall --yes | --dry-run   deletes (or lists) the top-level entries of the game folder
//   packs enable|disable ID       stores the choice; enable refuses an id the manifest does not
//                                 offer, and stores it with a warning when the manifest cannot
//                                 be fetched
#pragma once

#include <string>

#include "app/app.hpp"
#include "core/context.hpp"

namespace lumo_cli {

struct CleanOptions {
  bool json = false;
  bool dryRun = false;
  bool yes = false;
};
int runClean(const quelta::Context& ctx, quelta::app::App& a, const CleanOptions& o);

struct UninstallOptions {
  bool json = false;
  bool dryRun = false;
  bool yes = false;
};
int runUninstall(quelta::app::App& a, const UninstallOptions& o);

// a is started (remote configuration applied) when enabling, so the manifest can be asked.
int runPackSwitch(const quelta::Context& ctx, quelta::app::App& a, const std::string& id, bool on, bool json);

}  // namespace lumo_cli
