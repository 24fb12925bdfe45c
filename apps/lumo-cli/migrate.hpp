// lumo-cli migrate: moves an old launcher's install into the game folder, brings the game up
// to date and removes the old launcher; or shows what it would do; or hands the install over
// to the published launcher build as the window program does.
#pragma once

#include <cstdio>
#include <string>

#include "app/app.hpp"
#include "core/context.hpp"

namespace lumo_cli {

struct MigrateOptions {
  std::string from;  // the old install's folder; empty: the launcher's folder
  bool dryRun = false;
  bool install = false;
  bool elevate = false;
  bool json = false;
  std::string gameProcess;  // empty: "Client.exe"
};

// Exit 0 when there is nothing to migrate or everything finished (or, with install, the
// installed launcher was started); 1 with the error and "reason: CODE" on standard error.
int runMigrate(const quelta::Context& ctx, quelta::app::App& a, const MigrateOptions& o, std::FILE* out);

}  // namespace lumo_cli
